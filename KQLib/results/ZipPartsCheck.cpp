#include "KQLib/results/ZipPartsCheck.h"

#include <zlib.h>

#include <cstdint>
#include <string>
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

// Where the end-of-directory record starts: the last one, before a comment of at most 64 KB.
bool EndOfDirectory(std::string_view b, size_t& end) {
    if (b.size() < kEndOfDirectoryBytes) return false;
    const size_t lowest =
        b.size() > kEndOfDirectoryBytes + kMaxComment ? b.size() - kEndOfDirectoryBytes - kMaxComment : 0;
    for (size_t at = b.size() - kEndOfDirectoryBytes + 1; at-- > lowest;)
        if (Le(b, at, 4) == kEndOfDirectory) {
            end = at;
            return true;
        }
    return false;
}

// One entry of the directory, as it states its part.
struct Entry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    size_t local = 0;  // where the part's local header starts
    size_t next = 0;   // where the next entry starts
};

// The directory entry at `at`, which must end before the end-of-directory record at `end`.
bool DirectoryEntry(std::string_view b, size_t at, size_t end, Entry& e) {
    if (at + kDirectoryEntryBytes > end || Le(b, at, 4) != kDirectoryEntry) return false;
    e.method = static_cast<uint16_t>(Le(b, at + 10, 2));
    e.crc = Le(b, at + 16, 4);
    e.packed = Le(b, at + 20, 4);
    e.size = Le(b, at + 24, 4);
    const size_t nameLength = Le(b, at + 28, 2);
    e.next = at + kDirectoryEntryBytes + nameLength + Le(b, at + 30, 2) + Le(b, at + 32, 2);
    e.local = Le(b, at + 42, 4);
    if (e.next > end) return false;
    e.name.assign(b.substr(at + kDirectoryEntryBytes, nameLength));
    return true;
}

// The entry's part, inflated whole to its stated size and matching its stated checksum.
bool PartBytes(std::string_view b, const Entry& e, std::string& part) {
    if (e.size > kMaxPartBytes || e.local + kLocalHeaderBytes > b.size() || Le(b, e.local, 4) != kLocalHeader)
        return false;
    const size_t data = e.local + kLocalHeaderBytes + Le(b, e.local + 26, 2) + Le(b, e.local + 28, 2);
    if (data > b.size() || e.packed > b.size() - data) return false;
    if (e.method == kDeflated) {
        if (!Inflated(b.substr(data, e.packed), e.size, part)) return false;
    } else if (e.method == kStored && e.packed == e.size) {
        part.assign(b.substr(data, e.packed));
    } else {
        return false;
    }
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.data()),
                            static_cast<uInt>(part.size()));
    return sum == e.crc;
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
    size_t end = 0;
    if (!EndOfDirectory(b, end)) return false;
    const uint32_t entries = Le(b, end + 10, 2);
    size_t at = Le(b, end + 16, 4);
    if (entries == 0) return false;
    for (uint32_t n = 0; n < entries; ++n) {
        Entry e;
        if (!DirectoryEntry(b, at, end, e)) return false;
        why = "its part " + e.name + " is not whole";
        std::string part;
        if (!PartBytes(b, e, part)) return false;
        if (IsXmlPart(e.name) && !XmlDocumentWhole(part)) {
            why = "its part " + e.name + " is cut short";
            return false;
        }
        at = e.next;
    }
    why.clear();
    return true;
}

bool ZipPart(std::string_view b, std::string_view name, std::string& part) {
    part.clear();
    size_t end = 0;
    if (!EndOfDirectory(b, end)) return false;
    size_t at = Le(b, end + 16, 4);
    for (uint32_t n = Le(b, end + 10, 2); n > 0; --n) {
        Entry e;
        if (!DirectoryEntry(b, at, end, e)) return false;
        if (e.name == name) {
            if (PartBytes(b, e, part)) return true;
            part.clear();
            return false;
        }
        at = e.next;
    }
    return false;
}

}  // namespace results
