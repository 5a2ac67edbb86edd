// Reading back the first sheet of an .xlsx file the tool wrote (its zip and the sheet's XML), for the
// tests of the analysis workbook.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace testsupport {

// The text a command prints.
inline std::string Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// The part `name` of the zip file `zip`, inflated and checked against its stated size and checksum;
// empty when the zip has no such part or it does not read back whole. Read in the process: a
// command per part (`unzip -p`) cost more than the checks that read the sheets.
inline std::string ZipPart(const std::filesystem::path& zip, const std::string& name) {
    std::ifstream in(zip, std::ios::binary);
    const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto le = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
        return v;
    };
    // The end-of-directory record (22 bytes), after which only a comment may stand.
    size_t end = std::string::npos;
    for (size_t at = b.size() >= 22 ? b.size() - 22 + 1 : 0; at-- > 0;)
        if (le(at, 4) == 0x06054b50) {
            end = at;
            break;
        }
    if (end == std::string::npos) return {};
    size_t at = le(end + 16, 4);
    for (uint32_t n = le(end + 10, 2); n > 0; --n) {
        if (at + 46 > end || le(at, 4) != 0x02014b50) return {};
        const uint32_t method = le(at + 10, 2), crc = le(at + 16, 4), packed = le(at + 20, 4),
                       size = le(at + 24, 4), nameBytes = le(at + 28, 2), local = le(at + 42, 4);
        const size_t next = at + 46 + nameBytes + le(at + 30, 2) + le(at + 32, 2);
        if (b.compare(at + 46, nameBytes, name) != 0 || nameBytes != name.size()) {
            at = next;
            continue;
        }
        if (local + 30 > b.size() || le(local, 4) != 0x04034b50) return {};
        const size_t data = local + 30 + le(local + 26, 2) + le(local + 28, 2);
        if (data > b.size() || packed > b.size() - data) return {};
        std::string part;
        if (method == 0 && packed == size) {
            part = b.substr(data, packed);
        } else if (method == 8) {
            part.assign(size, '\0');
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(part.data());
            z.avail_out = size;
            const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
            inflateEnd(&z);
            if (!whole) return {};
        } else {
            return {};
        }
        if (crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.data()),
                  static_cast<uInt>(part.size())) != crc)
            return {};
        return part;
    }
    return {};
}

// The first sheet of an .xlsx: cell reference ("A1") to its text, shared strings resolved.
struct Sheet {
    std::map<std::string, std::string> cells;
    std::map<int, double> widths;  // column (1-based) to width
};
inline Sheet ReadSheet(const std::filesystem::path& xlsx) {
    const std::string sheet = ZipPart(xlsx, "xl/worksheets/sheet1.xml");
    const std::string strings = ZipPart(xlsx, "xl/sharedStrings.xml");
    std::vector<std::string> shared;
    const std::regex si("<si><t[^>]*>([^<]*)</t></si>");
    for (std::sregex_iterator it(strings.begin(), strings.end(), si), end; it != end; ++it)
        shared.push_back((*it)[1]);
    Sheet out;
    const std::regex cell("<c r=\"([A-Z]+[0-9]+)\"( t=\"s\")?[^>]*><v>([^<]*)</v></c>");
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
        const std::string v = (*it)[3];
        out.cells[(*it)[1]] = (*it)[2].matched ? shared.at(std::stoul(v)) : v;
    }
    const std::regex col("<col min=\"([0-9]+)\" max=\"[0-9]+\" width=\"([0-9.]+)\"");
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), col), end; it != end; ++it)
        out.widths[std::stoi((*it)[1])] = std::stod((*it)[2]);
    return out;
}

}  // namespace testsupport
