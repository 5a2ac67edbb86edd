/*
 * Takes a zip held in memory apart from its tail, and reads a sheet's cells out of XML text. The
 * end-of-directory record gives the directory's start and entry count, DirectoryEntry steps from
 * one entry to the next, and PartBytes turns an entry into checked bytes; the zip functions share
 * this walk. The XML side uses plain searches: XmlDocumentWhole checks the nesting, while NextTag
 * and Attribute pick out strings and cells. No state lives between calls, and the views point into
 * the caller's buffer, which must stay unchanged during a call. Failure comes back as false or an
 * empty result.
 */
#include "KQLib/results/ZipPartsCheck.h"

#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"

namespace results {

namespace {

// The signatures are compared as little-endian numbers, so 0x06054b50 stands in the buffer as the
// bytes 50 4b 05 06.
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
// The three record lengths cover the fixed fields only; names, extra fields and comments of
// varying length follow them and are added where a record is stepped over.
constexpr size_t kEndOfDirectoryBytes = 22;
constexpr size_t kDirectoryEntryBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// No part of a workbook of this tool comes near it; a stated size beyond it is not believed.
constexpr uint32_t kMaxPartBytes = 256u << 20;

// Reads from the highest byte down, so the bytes 34 12 give 0x12 first and then 0x1234. The index
// is not checked here: the caller must have made sure that at + bytes lies inside b, and more than
// four bytes would not fit the result.
uint32_t Le(std::string_view b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// Inflates in one call into a buffer of exactly the stated size, so a stream that holds more than
// it states runs out of room and one that holds less fails the total_out test. The caller limits
// size beforehand, because the whole buffer is allocated before a byte is read.
bool Inflated(std::string_view in, uint32_t size, std::string& out) {
    out.assign(size, '\0');
    z_stream z{};
    // The negative window size asks zlib for a raw deflate stream; zip parts carry no zlib header
    // or trailer, and the default mode would refuse them.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    // Both halves are needed: Z_STREAM_END shows that the stream reached its own end, and
    // total_out that it filled the stated size. The result is kept in a variable so that
    // inflateEnd runs on success and failure alike.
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
    // Starts one past the last possible place because at-- compares first and then steps down.
    // With 22 bytes, at begins at 1, passes the test against 0 and is examined as 0; the next test
    // ends the loop, so the unsigned index is never used after wrapping.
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
    // The start may come straight from a field of the zip, so it is held against end before
    // anything is read; && and || order matters here, as Le does not check its range.
    if (at + kDirectoryEntryBytes > end || Le(b, at, 4) != kDirectoryEntry) return false;
    e.method = static_cast<uint16_t>(Le(b, at + 10, 2));
    e.crc = Le(b, at + 16, 4);
    e.packed = Le(b, at + 20, 4);
    e.size = Le(b, at + 24, 4);
    const size_t nameLength = Le(b, at + 28, 2);
    // An entry is its 46 fixed bytes, the name, the extra field and the comment. An entry at 1000
    // with a 19-character name and nothing else gives 1000 + 46 + 19 = 1065 for the next one.
    e.next = at + kDirectoryEntryBytes + nameLength + Le(b, at + 30, 2) + Le(b, at + 32, 2);
    e.local = Le(b, at + 42, 4);
    // Comes before the name is copied: once next is known to lie within end, the name does too.
    if (e.next > end) return false;
    e.name.assign(b.substr(at + kDirectoryEntryBytes, nameLength));
    return true;
}

// The entry's part, inflated whole to its stated size and matching its stated checksum.
bool PartBytes(std::string_view b, const Entry& e, std::string& part) {
    // The stated size is limited before Inflated allocates it, and the local header must lie
    // wholly inside the buffer before its signature is read.
    if (e.size > kMaxPartBytes || e.local + kLocalHeaderBytes > b.size() || Le(b, e.local, 4) != kLocalHeader)
        return false;
    // The name and extra lengths are taken from the local header and not from the directory entry,
    // since a zip may give the two different extra fields. With the header at 0, a 19-character
    // name and no extra field, the data starts at 30 + 19 = 49.
    const size_t data = e.local + kLocalHeaderBytes + Le(b, e.local + 26, 2) + Le(b, e.local + 28, 2);
    // The first test keeps b.size() - data from wrapping below zero in the second.
    if (data > b.size() || e.packed > b.size() - data) return false;
    // Sizes come from the directory entry, as a local header may leave its own at zero when they
    // are written after the data. A stored part must state the same size twice, and a method other
    // than these two is refused.
    if (e.method == kDeflated) {
        if (!Inflated(b.substr(data, e.packed), e.size, part)) return false;
    } else if (e.method == kStored && e.packed == e.size) {
        part.assign(b.substr(data, e.packed));
    } else {
        return false;
    }
    // The checksum is taken over the unpacked bytes. On a mismatch part still holds them, so a
    // caller that hands part on has to clear it, as ZipPart does.
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(part.data()),
                            static_cast<uInt>(part.size()));
    return sum == e.crc;
}

}  // namespace

// Keeps a stack of the open element names and wants it empty at the end with one root seen.
// "<a><b/></a>" pushes a, leaves the self-closing b out and pops a, so it is whole; "<a><b>" ends
// with two names open and is not. Attributes and the text inside elements are not examined.
bool XmlDocumentWhole(std::string_view x) {
    std::vector<std::string_view> open;
    bool root = false;
    size_t at = 0;
    for (;;) {
        const size_t lt = x.find('<', at);
        // Only blanks may follow the root's end; text outside an element is not XML.
        const std::string_view text = x.substr(at, lt == std::string_view::npos ? x.size() - at : lt - at);
        if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos) return false;
        // Tested after the text check, so that what follows the last tag is examined too before
        // the loop ends.
        if (lt == std::string_view::npos) break;
        const size_t gt = x.find('>', lt);
        if (gt == std::string_view::npos) return false;
        std::string_view tag = x.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        if (tag.starts_with('?') || tag.starts_with('!')) continue;
        if (tag.starts_with('/')) {
            tag.remove_prefix(1);
            // An end tag may have blanks before its ">", which are not part of the name. It must
            // match the innermost open name, so crossed tags such as "<a><b></a></b>" fail at
            // "</a>".
            const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
            continue;
        }
        if (open.empty() && root) return false;  // a second root
        root = true;
        // The slash also ends the name, so "<b/>" gives b. A tag without a name is refused.
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name.empty()) return false;
        if (!tag.ends_with('/')) open.push_back(name);
    }
    return root && open.empty();
}

// Goes through the directory in order and stops at the first part that fails, holding one unpacked
// part in memory at a time.
bool ZipPartsWhole(std::string_view b, std::string& why) {
    // Set ahead, so the returns before the first entry has been read already carry their reason.
    why = "it is not a whole zip";
    size_t end = 0;
    if (!EndOfDirectory(b, end)) return false;
    const uint32_t entries = Le(b, end + 10, 2);
    size_t at = Le(b, end + 16, 4);
    // A zip without entries is well formed but holds no workbook, and the loop below would let it
    // through.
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

// Reads the directory only and unpacks nothing, so a name in the list says nothing about the state
// of its part. One unreadable entry gives an empty list and not the names gathered so far.
std::vector<std::string> ZipPartNames(std::string_view b) {
    std::vector<std::string> names;
    size_t end = 0;
    if (!EndOfDirectory(b, end)) return names;
    size_t at = Le(b, end + 16, 4);
    for (uint32_t n = Le(b, end + 10, 2); n > 0; --n) {
        Entry e;
        if (!DirectoryEntry(b, at, end, e)) return {};
        names.push_back(e.name);
        at = e.next;
    }
    return names;
}

namespace {

// The value of attribute `name` in a tag's text (between "<" and ">"), as written; nothing when the
// tag has no such attribute.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name) {
    // The name may also turn up inside a longer name or a value, so each hit must follow a blank
    // and be followed by ="; a search for Count in uniqueCount="3" goes on past that hit. Only
    // double-quoted values with no blank around the equals sign are found.
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        const size_t q = at + name.size();
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                       tag[at - 1] == '\r');
        if (!starts || tag.substr(q, 2) != "=\"") continue;
        const size_t close = tag.find('"', q + 2);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(q + 2, close - q - 2);
    }
    return std::nullopt;
}

// Element content with its five XML escapes undone; nothing for an escape it does not know.
std::optional<std::string> Unescaped(std::string_view x) {
    std::string out;
    for (size_t at = 0; at < x.size(); ++at) {
        if (x[at] != '&') {
            out.push_back(x[at]);
            continue;
        }
        static constexpr std::pair<std::string_view, char> kEscapes[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (const auto& [escape, c] : kEscapes)
            if (x.substr(at, escape.size()) == escape) {
                out.push_back(c);
                // The loop adds the last step itself. In "a&lt;b" the escape starts at 1, at
                // becomes 4 and then 5, the b. Since the search goes on behind the escape,
                // "&amp;lt;" comes out as "&lt;" and is not undone twice.
                at += escape.size() - 1;
                known = true;
                break;
            }
        if (!known) return std::nullopt;
    }
    return out;
}

// Takes decimal digits only and the whole text: a sign, a blank, a trailing character or a value
// beyond 32 bits, such as 4294967296, gives nothing.
std::optional<uint32_t> Number(std::string_view text) {
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A tag of the XML text from `at`: the text between "<" and ">" and where the next one may start.
struct Tag {
    std::string_view text;
    size_t begin = 0;  // of "<"
    size_t next = 0;   // past ">"
    std::string_view Name() const { return text.substr(0, text.find_first_of(" \t\r\n/")); }
    bool SelfClosing() const { return text.ends_with('/'); }
};
// Gives nothing both at the end of the text and for a tag without its ">". Callers that must tell
// these apart run XmlDocumentWhole first.
std::optional<Tag> NextTag(std::string_view x, size_t at) {
    const size_t lt = x.find('<', at);
    if (lt == std::string_view::npos) return std::nullopt;
    const size_t gt = x.find('>', lt);
    if (gt == std::string_view::npos) return std::nullopt;
    return Tag{x.substr(lt + 1, gt - lt - 1), lt, gt + 1};
}

// The shared strings in order: each <si>'s texts (its <t> elements) joined.
bool SharedStrings(std::string_view x, std::vector<std::string>& out, std::string& why) {
    if (!XmlDocumentWhole(x)) {
        why = "its strings are cut short";
        return false;
    }
    std::optional<uint32_t> stated;
    std::string* current = nullptr;
    for (std::optional<Tag> t = NextTag(x, 0); t; t = NextTag(x, t->next)) {
        const std::string_view name = t->Name();
        if (name == "sst") {
            if (const auto unique = Attribute(t->text, "uniqueCount")) stated = Number(*unique);
        } else if (name == "si") {
            out.emplace_back();
            // Growing the vector may move its strings, so the pointer is taken anew after each
            // append. A self-closing <si/> still counts as one empty string, which keeps the
            // indexes of those after it right, but it takes no text.
            current = t->SelfClosing() ? nullptr : &out.back();
        } else if (name == "/si") {
            current = nullptr;
        } else if (name == "t" && !t->SelfClosing()) {
            const size_t end = x.find("</t>", t->next);
            const std::optional<std::string> text =
                end == std::string_view::npos ? std::nullopt : Unescaped(x.substr(t->next, end - t->next));
            // A text before the first <si>, without its end tag or with an unknown escape stops
            // the reading. The entry is already appended, so out.size() in the message counts from
            // 1.
            if (!current || !text) {
                why = StrFormat("its shared string %zu does not read", out.size());
                return false;
            }
            *current += *text;
        }
    }
    // A missing or unreadable uniqueCount is refused like a wrong one, for without it a lost
    // string could not be noticed.
    if (!stated || *stated != out.size()) {
        why = StrFormat("its strings part holds %zu strings of the %s it states", out.size(),
                        stated ? std::to_string(*stated).c_str() : "none");
        return false;
    }
    return true;
}

// "B12" as (11, 1).
bool CellPlace(std::string_view ref, uint32_t& row, uint32_t& column) {
    size_t letters = 0;
    uint64_t col = 0;
    while (letters < ref.size() && letters < 3 && ref[letters] >= 'A' && ref[letters] <= 'Z')
        col = col * 26 + static_cast<uint64_t>(ref[letters++] - 'A' + 1);
    const std::optional<uint32_t> r = Number(ref.substr(letters));
    // Up to three letters count as the column, so a fourth reaches Number and fails there. Looking
    // at ref[letters] last is what keeps it in range: by then Number has read at least one digit.
    // A leading zero is refused, so "B012" is no second spelling of "B12".
    if (letters == 0 || !r || *r == 0 || ref[letters] == '0') return false;
    row = *r - 1;
    column = static_cast<uint32_t>(col - 1);
    return true;
}

}  // namespace

// Column letters have no zero digit, hence the minus 1 at each step: column 27 gives c = 28, which
// yields B, then c = 1, which yields A, so "AB". The sums are 64 bits wide so that the highest
// column and row do not wrap to 0.
std::string CellName(uint32_t row, uint32_t column) {
    std::string letters;
    for (uint64_t c = uint64_t{column} + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(uint64_t{row} + 1);
}

// Collects the declared names and extensions first, so their order in the text does not matter. It
// does not check that types is whole XML; a cut text just yields fewer names.
bool ContentTypesNameEveryPart(std::string_view types, const std::vector<std::string>& parts,
                               std::string& why) {
    std::set<std::string, std::less<>> overrides, extensions;
    for (std::optional<Tag> t = NextTag(types, 0); t; t = NextTag(types, t->next)) {
        if (t->Name() == "Override") {
            if (const auto name = Attribute(t->text, "PartName")) overrides.emplace(*name);
        } else if (t->Name() == "Default") {
            if (const auto ext = Attribute(t->text, "Extension")) extensions.emplace(*ext);
        }
    }
    // A relationships part takes the type of its extension; every other part of a workbook needs
    // its own (the "xml" default is only plain XML, which no reader opens as a sheet or strings).
    for (const std::string& part : parts) {
        if (part == "[Content_Types].xml") continue;
        // The zip's directory names a part without a leading slash, PartName with one, so
        // "xl/workbook.xml" is looked up as "/xl/workbook.xml".
        const bool typed =
            part.ends_with(".rels") ? extensions.contains("rels") : overrides.contains("/" + part);
        if (!typed) {
            why = "its content types give " + part + " no type";
            return false;
        }
    }
    return true;
}

// Both results are emptied first, but on failure they keep what was read up to that point, so they
// count only when true comes back.
bool ReadSheetCells(std::string_view x, std::string_view strings, SheetCells& cells, std::set<uint32_t>& rows,
                    std::string& why) {
    cells.clear();
    rows.clear();
    std::vector<std::string> shared;
    // The strings are read before the sheet, because each text cell's index is held against their
    // number.
    if (!SharedStrings(strings, shared, why)) return false;
    if (!XmlDocumentWhole(x)) {
        why = "its sheet is cut short";
        return false;
    }
    std::optional<uint32_t> row;  // the row open, from 0
    for (std::optional<Tag> t = NextTag(x, 0); t; t = NextTag(x, t->next)) {
        const std::string_view name = t->Name();
        if (name == "row") {
            const std::optional<uint32_t> r = Number(Attribute(t->text, "r").value_or(""));
            // Row numbers must rise but may leave gaps: 1 then 3 passes, 3 then 3 fails. A missing
            // number reads as empty text and fails here as well.
            if (!r || *r == 0 || (!rows.empty() && *r - 1 <= *rows.rbegin())) {
                why = StrFormat("its sheet holds a row out of order after row %u",
                                rows.empty() ? 0u : *rows.rbegin() + 1);
                return false;
            }
            // Entered even for a row without cells, so rows can hold rows that do not appear in
            // cells.
            rows.insert(*r - 1);
            row = t->SelfClosing() ? std::nullopt : std::optional<uint32_t>(*r - 1);
        } else if (name == "/row") {
            row.reset();
        } else if (name == "c") {
            const std::string_view ref = Attribute(t->text, "r").value_or("");
            uint32_t r = 0, c = 0;
            if (!CellPlace(ref, r, c) || !row || r != *row) {
                why = "its sheet holds a cell \"" + std::string(ref) + "\" outside its row";
                return false;
            }
            // <c ...><v>value</v></c>, as the library writes every cell with a value.
            const size_t v = t->next, end = x.find("</v></c>", t->next);
            // The search for the end may run on into a later cell, so a "<" in between means that
            // this cell has no plain value of its own. The conditions stand in order: the last one
            // cuts out the value only after "<v>" and an end were found.
            if (t->SelfClosing() || x.substr(v, 3) != "<v>" || end == std::string_view::npos ||
                x.substr(v + 3, end - v - 3).find('<') != std::string_view::npos) {
                why = "its sheet's cell " + std::string(ref) + " holds no value";
                return false;
            }
            const std::string_view value = x.substr(v + 3, end - v - 3);
            const std::string_view type = Attribute(t->text, "t").value_or("n");
            SheetCell cell;
            if (type == "s") {
                const std::optional<uint32_t> index = Number(value);
                if (!index || *index >= shared.size()) {
                    why = "its sheet's cell " + std::string(ref) + " names no shared string";
                    return false;
                }
                cell.isText = true;
                cell.text = shared[*index];
            } else {
                const std::string text(value);
                char* stop = nullptr;
                // strtod needs a terminated text, hence the copy, and stop must reach its end, so
                // "1.5x" is refused. A cell without a type counts as "n"; types other than "s" and
                // "n" are refused even when their value would read as a number.
                cell.number = std::strtod(text.c_str(), &stop);
                if (type != "n" || text.empty() || stop != text.c_str() + text.size()) {
                    why = "its sheet's cell " + std::string(ref) + " holds no number";
                    return false;
                }
            }
            // emplace leaves an existing cell alone and reports it, which is how a repeated place
            // is noticed.
            if (!cells.emplace(std::pair(r, c), cell).second) {
                why = "its sheet holds the cell " + std::string(ref) + " twice";
                return false;
            }
        }
    }
    return true;
}

// The first entry with the name decides: if its part fails, the search does not go on to another
// of the same name. Only that part is unpacked, so the others may be broken without being noticed
// here.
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
