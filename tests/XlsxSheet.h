// Reading back the first sheet of an .xlsx file the tool wrote (its zip and the sheet's XML), for the
// tests of the analysis workbook.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/results/ZipPartsCheck.h"
#include "TestSupport.h"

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

// Element content with the XML escapes a writer uses undone.
inline std::string XmlUnescaped(const std::string& x) {
    std::string out = x;
    for (const auto& [escape, c] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&quot;", "\""},
                                    {"&apos;", "'"},
                                    {"&amp;", "&"}})
        for (size_t at = out.find(escape); at != std::string::npos; at = out.find(escape, at + 1))
            out.replace(at, escape.size(), c);
    return out;
}

// The zip of bytes with the part `name` replaced by `part` (added when it has none), every part
// stored as it reads, with its checksum: a part torn before the zip was made, as the library would
// zip it.
inline std::string ZipWithPart(const std::string& bytes, const std::string& name, const std::string& part) {
    std::vector<std::pair<std::string, std::string>> parts;
    for (const std::string& n : results::ZipPartNames(bytes)) {
        std::string text;
        static_cast<void>(results::ZipPart(bytes, n, text));
        parts.emplace_back(n, n == name ? part : text);
    }
    const auto le = [](std::string& out, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string zip, directory;
    for (const auto& [n, text] : parts) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        const uint32_t at = static_cast<uint32_t>(zip.size());
        for (std::string* h : {&zip, &directory}) {
            const bool local = h == &zip;
            le(*h, local ? 0x04034b50 : 0x02014b50, 4);
            if (!local) le(*h, 20, 2);                              // made by
            for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) le(*h, v, 2);  // needed, flags, stored, time, date
            for (uint32_t v : {crc, uint32_t(text.size()), uint32_t(text.size())}) le(*h, v, 4);
            le(*h, static_cast<uint32_t>(n.size()), 2);
            le(*h, 0, 2);  // extra field
            if (!local) {
                for (int i = 0; i < 4; ++i) le(*h, 0, 2);  // comment, disk, internal, external (low)
                le(*h, 0, 2);                              // external (high)
                le(*h, at, 4);
            }
            *h += n;
        }
        zip += text;
    }
    const uint32_t directoryAt = static_cast<uint32_t>(zip.size());
    zip += directory;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 4);
    le(zip, static_cast<uint32_t>(parts.size()), 2);
    le(zip, static_cast<uint32_t>(parts.size()), 2);
    le(zip, static_cast<uint32_t>(directory.size()), 4);
    le(zip, directoryAt, 4);
    le(zip, 0, 2);
    return zip;
}

// The first sheet of an .xlsx: cell reference ("A1") to its text, shared strings resolved.
struct Sheet {
    std::map<std::string, std::string> cells;
    std::map<int, double> widths;  // column (1-based) to width
};
inline Sheet ReadSheet(const std::filesystem::path& xlsx) {
    const std::string zip = ReadFile(xlsx);
    std::string sheet, strings;
    // A part missing or not whole reads as empty (ZipPart leaves it so): the checks on its cells
    // then fail.
    static_cast<void>(results::ZipPart(zip, "xl/worksheets/sheet1.xml", sheet));
    static_cast<void>(results::ZipPart(zip, "xl/sharedStrings.xml", strings));
    std::vector<std::string> shared;
    const std::regex si("<si><t[^>]*>([^<]*)</t></si>");
    for (std::sregex_iterator it(strings.begin(), strings.end(), si), end; it != end; ++it)
        shared.push_back(XmlUnescaped((*it)[1]));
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
