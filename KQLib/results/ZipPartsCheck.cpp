#include "KQLib/results/ZipPartsCheck.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace results {

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndOfDirectoryBytes = 22;
constexpr size_t kDirectoryEntryBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// No part of a workbook of this tool comes near it; a stated size beyond it is not believed.
constexpr uint32_t kMaxPartBytes = 256u << 20;

uint32_t Le(std::string_view b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

bool Inflated(std::string_view in, uint32_t size, std::string& out) {
    out.assign(size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    const bool whole = r == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return whole;
}

bool IsXmlPart(std::string_view name) {
    return name.ends_with(".xml") || name.ends_with(".rels");
}

}  // namespace

bool XmlDocumentWhole(std::string_view x) {
    std::vector<std::string_view> open;
    bool root = false;
    size_t at = 0;
    for (;;) {
        const size_t lt = x.find('<', at);
        // Only blanks may follow the root's end; text outside an element is not XML.
        const std::string_view text = x.substr(at, lt == std::string_view::npos ? x.size() - at : lt - at);
        if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos) return false;
        if (lt == std::string_view::npos) break;
        const size_t gt = x.find('>', lt);
        if (gt == std::string_view::npos) return false;
        std::string_view tag = x.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        if (tag.starts_with('?') || tag.starts_with('!')) continue;
        if (tag.starts_with('/')) {
            tag.remove_prefix(1);
            const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
            continue;
        }
        if (open.empty() && root) return false;  // a second root
        root = true;
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name.empty()) return false;
        if (!tag.ends_with('/')) open.push_back(name);
    }
    return root && open.empty();
}

bool ZipPartsWhole(std::string_view b, std::string& why) {
    why = "it is not a whole zip";
    if (b.size() < kEndOfDirectoryBytes) return false;
    // The end-of-directory record, before a comment of at most 64 KB.
    size_t end = std::string_view::npos;
    const size_t lowest =
        b.size() > kEndOfDirectoryBytes + kMaxComment ? b.size() - kEndOfDirectoryBytes - kMaxComment : 0;
    for (size_t at = b.size() - kEndOfDirectoryBytes + 1; at-- > lowest;)
        if (Le(b, at, 4) == kEndOfDirectory) {
            end = at;
            break;
        }
    if (end == std::string_view::npos) return false;
    const uint32_t entries = Le(b, end + 10, 2);
    size_t at = Le(b, end + 16, 4);
    if (entries == 0) return false;
    for (uint32_t n = 0; n < entries; ++n) {
        if (at + kDirectoryEntryBytes > end || Le(b, at, 4) != kDirectoryEntry) return false;
        const uint16_t method = static_cast<uint16_t>(Le(b, at + 10, 2));
        const uint32_t crc = Le(b, at + 16, 4);
        const uint32_t packed = Le(b, at + 20, 4);
        const uint32_t size = Le(b, at + 24, 4);
        const size_t nameLength = Le(b, at + 28, 2);
        const size_t next = at + kDirectoryEntryBytes + nameLength + Le(b, at + 30, 2) + Le(b, at + 32, 2);
        const size_t local = Le(b, at + 42, 4);
        if (next > end) return false;
        const std::string name(b.substr(at + kDirectoryEntryBytes, nameLength));
        why = "its part " + name + " is not whole";
        if (size > kMaxPartBytes || local + kLocalHeaderBytes > b.size() || Le(b, local, 4) != kLocalHeader)
            return false;
        const size_t data = local + kLocalHeaderBytes + Le(b, local + 26, 2) + Le(b, local + 28, 2);
        if (data > b.size() || packed > b.size() - data) return false;
        std::string part;
        if (method == kDeflated) {
            if (!Inflated(b.substr(data, packed), size, part)) return false;
        } else if (method == kStored && packed == size) {
            part.assign(b.substr(data, packed));
        } else {
            return false;
        }
        const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.data()),
                                static_cast<uInt>(part.size()));
        if (sum != crc) return false;
        if (IsXmlPart(name) && !XmlDocumentWhole(part)) {
            why = "its part " + name + " is cut short";
            return false;
        }
        at = next;
    }
    why.clear();
    return true;
}

}  // namespace results
