#include "KQLib/settings/IniText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/StationCounters.h"
#include "platform/FileSave.h"

int IniLineCursor = 0;
int IniWorkLength = 0;

namespace {

struct Texts {
    std::string setting, settingWork, tmc, para, mem, extra;
    // After a set the work text equals the settings text: it is copied when next asked for, not
    // after every set (a save sets several hundred keys in a row).
    bool workIsSetting = false;
};

// The texts as the set keeps them: the settings text may lack the key lines of the last section
// set that are still to go in at its end (SettleSetLines).
Texts& RawTexts() {
    static Texts t;
    return t;
}

void SettleSetLines();

// The texts as everything but the set sees them: whole.
Texts& T() {
    SettleSetLines();
    return RawTexts();
}

std::string& WorkText() {
    Texts& t = T();
    if (t.workIsSetting) {
        t.settingWork = t.setting;
        t.workIsSetting = false;
    }
    return t.settingWork;
}

// Every text as the rest of the engine sees it; only the setters work on the settings text
// without this.
std::string& TextRef(IniTextId id) {
    Texts& t = RawTexts();
    switch (id) {
        case IniTextId::Tmc:
            return t.tmc;
        case IniTextId::Para:
            return t.para;
        case IniTextId::Mem:
            return t.mem;
        case IniTextId::Extra:
            return t.extra;
        case IniTextId::Setting:
        case IniTextId::SettingWork:
            break;
    }
    // The work text is taken from the settings text before either is used (WorkText).
    WorkText();
    return id == IniTextId::SettingWork ? t.settingWork : t.setting;
}

// The lines of a text as the lookups see them, with where each section starts, so that a lookup
// walks only its own section instead of the text from the top. Built on the first lookup after the
// text changed; every change of a text goes through Changed().
struct LineIndex {
    struct Line {
        std::string_view text;  // CRs dropped
        size_t next = 0;        // the offset after the line
    };
    bool valid = false;
    const char* data = nullptr;  // the text indexed, as a check besides Changed()
    size_t size = 0;
    std::vector<Line> lines;
    std::deque<std::string> withoutCr;                 // the lines that held a CR
    std::unordered_map<std::string, size_t> sections;  // "[name]" in lower case -> its first line's index
    // Per section (by its first line's index), found at its first lookup: the hash of the name each
    // line answers to (LineKeyName) and the line's index, sorted by hash, lines of one hash in text
    // order (one block per section, not a node per key: a read looks up several hundred keys after
    // each load, and hashes compare faster than names).
    std::unordered_map<size_t, std::vector<std::pair<size_t, size_t>>> keys;
    // The section last asked for, as asked, and what the lookup found: the readers ask for one
    // section's keys one after another, each asking for its section by the same name.
    struct Asked {
        bool valid = false;
        std::string section;
        bool found = false;
        size_t first = 0;  // the index of the line after its header
        // Its key list in keys, once made (the map's nodes do not move).
        std::vector<std::pair<size_t, size_t>>* keys = nullptr;
    } asked;
};

LineIndex& IndexOf(IniTextId id) {
    static LineIndex indexes[6];
    return indexes[static_cast<size_t>(id) % 6];
}

void LookupsChanged(IniTextId id) {
    LineIndex& index = IndexOf(id);
    // Nothing indexed since the last change (a save's sets come one after another).
    if (!index.valid && index.lines.empty()) return;
    index.valid = false;
    index.lines.clear();
    index.withoutCr.clear();
    index.sections.clear();
    index.keys.clear();
    index.asked.valid = false;
}

// ASCII letters in lower case, through a table rather than compares per byte: every lookup and
// set folds its section's and key's names.
constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> t{};
    for (size_t c = 0; c < t.size(); ++c)
        t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();
char LowerAscii(char c) {
    return static_cast<char>(kLower[static_cast<unsigned char>(c)]);
}

// A key name's hash, for the sorted key lists: names are found without regard to letter case.
size_t HashOfName(std::string_view name) {
    return IniNameHash(name);
}

// "[name]" in lower case, the form the section indexes keep, into out.
void NormalHeaderInto(std::string_view name, std::string& out) {
    out.resize(name.size() + 2);
    out[0] = '[';
    for (size_t i = 0; i < name.size(); ++i) out[i + 1] = LowerAscii(name[i]);
    out[name.size() + 1] = ']';
}

bool HashLess(const std::pair<size_t, size_t>& a, const std::pair<size_t, size_t>& b) {
    return a.first < b.first;
}

// Maps keyed by std::string that are asked with a string_view or a C string, without a copy.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// Key lines by name, for one section: an open table of (name's hash, line's offset) slots, a name
// found from its hash's slot on. No node per key, and adding one moves no other (a save adds a
// whole section's keys to a text that lacks it).
class KeySlots {
public:
    static constexpr size_t kFree = SIZE_MAX;

    // Empty, with room for about expected keys, or for as many as it ever held.
    void Reset(size_t expected) {
        size_t n = 64;
        while (n < 2 * expected || 2 * n <= slots_.capacity()) n *= 2;
        slots_.assign(n, {0, kFree});
        used_ = 0;
    }
    // The offset of the key whose hash it is and for whose offset isName says yes; nullptr if none.
    template <typename IsName>
    size_t* Find(size_t hash, IsName isName) {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            auto& [h, offset] = slots_[i];
            if (offset == kFree) return nullptr;
            if (h == hash && isName(offset)) return &offset;
        }
    }
    // A key not there yet.
    void Add(size_t hash, size_t offset) {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<std::pair<size_t, size_t>> old = std::move(slots_);
            Reset(used_ + 1);
            for (const auto& [h, o] : old)
                if (o != kFree) Put(h, o);
        }
        Put(hash, offset);
    }
    // Every key line after offset at moved by delta bytes.
    void ShiftAfter(size_t at, std::ptrdiff_t delta) {
        for (auto& [h, offset] : slots_)
            if (offset != kFree && offset > at) offset += static_cast<size_t>(delta);
    }

private:
    void Put(size_t hash, size_t offset) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].second != kFree) i = (i + 1) & mask;
        slots_[i] = {hash, offset};
        ++used_;
    }

    std::vector<std::pair<size_t, size_t>> slots_;
    size_t used_ = 0;
};

// Where the sections of the settings text lie and where each key line stands in its section, as
// the splice of a set finds them, so that a set edits the text in place instead of scanning and
// copying it whole. Valid while the text is in the splice's form (LF only, its last line ended) and
// changes only through sets; built at the first set after any other change.
struct SetIndex {
    struct Section {
        size_t body = 0;  // the offset after the header line
        // The offset after the section's last line that is not blank (where a new key goes), and
        // of the line that ends it (IniLineEndsSection) or the text's end: blank lines belong to
        // the section, and only blank lines stand between the two.
        size_t end = 0;
        size_t stop = 0;
        // The section's header stands once, and the hashes of the names written twice in it (in
        // text order of their second lines): a set of any other key has one line to change. A set
        // of a name written twice, or into a section whose header is repeated, goes through the
        // rebuild, which sets every line of the key; the other keys of that section are set in
        // place, so that one repeated line does not make a save rebuild the text once per key.
        bool headerOnce = true;
        std::vector<size_t> twice;
        bool keysFound = false;
        // The section's key lines, as offsets from body, sorted by the name before each line's "="
        // (blanks before the "=" dropped); a name's first line only. Lines without "=" answer no
        // key. Offsets, not names: the text moves under them as keys are set.
        KeySlots keys;
    };
    bool valid = false;
    size_t size = 0;                // the text's size, as a check
    std::vector<Section> sections;  // in text order
    ByName<size_t> byHeader;        // header line (first appearance) -> section
    // The key tables of sections gone, for the next ones to reuse: the index is built again after
    // every load, and a table's room would otherwise be taken afresh each time.
    std::vector<KeySlots> spare;
    // The section of the last set, as asked, and its place in sections: a save sets one section's
    // keys one after another.
    std::string askedSection;
    size_t askedAt = SIZE_MAX;  // SIZE_MAX: none
    // Key lines new to the section at pendingAt, in the order set, that belong at its end but are
    // not in the text yet: a save adds most of a section's keys to a file that lacks them, and
    // putting each in at once would move the rest of the text once per key. Their offsets in the
    // section's key table are the ones they get when they go in (SettleSetLines), which happens
    // before anything else reads or changes the text.
    std::string pending;
    size_t pendingAt = SIZE_MAX;

    static constexpr size_t kSpareTables = 64;

    void Clear() {
        valid = false;
        askedAt = SIZE_MAX;
        pending.clear();
        pendingAt = SIZE_MAX;
        for (Section& s : sections)
            if (spare.size() < kSpareTables) spare.push_back(std::move(s.keys));
        sections.clear();
        byHeader.clear();
    }
    // A key table for a section, empty, with room for about expected keys.
    void NewKeys(Section& s, size_t expected) {
        if (!spare.empty()) {
            s.keys = std::move(spare.back());
            spare.pop_back();
        }
        s.keys.Reset(expected);
    }
};

SetIndex& SettingSetIndex() {
    static SetIndex index;
    return index;
}

void Changed(IniTextId id) {
    LookupsChanged(id);
    if (id == IniTextId::Setting) {
        SettingSetIndex().Clear();
    }
}

// The lines of the text, a last one without its line end too. Only a header's first appearance is
// found.
LineIndex& Indexed(IniTextId id) {
    LineIndex& index = IndexOf(id);
    const std::string& text = TextRef(id);
    if (index.valid && index.data == text.data() && index.size == text.size()) return index;
    Changed(id);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool ended = end != std::string::npos;
        if (!ended) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = ended ? end + 1 : end;
        if (line.find('\r') != std::string_view::npos) {
            std::string& copy = index.withoutCr.emplace_back(line);
            std::erase(copy, '\r');
            line = copy;
        }
        index.lines.push_back({line, pos});
        if (std::string_view name; IniHeaderName(line, &name)) {
            std::string header;
            NormalHeaderInto(name, header);
            index.sections.emplace(std::move(header), index.lines.size());
        }
    }
    index.valid = true;
    index.data = text.data();
    index.size = text.size();
    return index;
}

enum class ReadResult { Whole, CutAtZero, Utf16, TooLarge, Unreadable };

// Why each text holds less than its file (IniTextNotWhole); empty when it holds all of it.
std::string& NotWhole(IniTextId id) {
    static std::string why[6];
    return why[static_cast<size_t>(id) % 6];
}

// Buffers of this thread kept from one load or save to the next: the texts are read and saved
// whole, often, at a size that changes little. One grown past this is given back after use.
constexpr size_t kKeptBufferBytes = 256 * 1024;
void GiveBackIfLarge(std::string& buffer) {
    if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

// raw with line ends as WithLfLineEnds gives them, into out (whose room is reused).
void LfLineEndsInto(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    const std::string_view lineEnd = IniLineEndOf(raw);
    if (lineEnd == "\r") {
        // Each CR (or CR LF) and each lone LF ends one line: a run of CRs is a run of blank lines.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\r') {
                out += '\n';
                if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            } else {
                out += raw[i];
            }
        }
        return;
    }
    if (lineEnd == "\n\r") {
        // Each LF CR ends one line; what other line ends the file holds read as below.
        thread_local std::string lfOnly;
        lfOnly.clear();
        lfOnly.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            lfOnly += raw[i];
            if (raw[i] == '\n' && i + 1 < raw.size() && raw[i + 1] == '\r') ++i;
        }
        raw = lfOnly;
    }
    // The text between CRs goes over whole, not a byte at a time: every load passes through here.
    for (size_t i = 0; i < raw.size();) {
        size_t cr = raw.find('\r', i);
        if (cr == std::string_view::npos) cr = raw.size();
        out.append(raw, i, cr - i);
        if (cr == raw.size()) break;
        i = raw.find_first_not_of('\r', cr);
        if (i == std::string_view::npos) i = raw.size();
        // A run of CRs ends one line; an LF after it is that line's end and comes with the next piece.
        if (i == raw.size() || raw[i] != '\n') out += '\n';
    }
}

// Reads a file whole, as text, with LF line ends (WithLfLineEnds), into out. The text ends
// at its first zero byte, as the engine's texts do; that is a cut, said in the log. A file larger
// than kMaxIniFileBytes is not read at all (every lookup scans its text from the top). A UTF-8
// byte-order mark at the start (as desktop editors save) is no part of the text; bom says whether
// there was one.
ReadResult ReadWhole(const std::string& path, std::string& out, bool* bom = nullptr, size_t* cutAt = nullptr,
                     std::string* lineEnd = nullptr) {
    out.clear();
    if (bom) *bom = false;
    if (lineEnd) *lineEnd = "\r\n";
    thread_local std::string raw;
    const StationFileRead read = ReadStationFile(path, kMaxIniFileBytes, raw);
    if (read == StationFileRead::TooLarge) {
        GiveBackIfLarge(raw);
        ShowSettingsWarning("The file " + path + " is larger than 1 MB; it is not read.");
        return ReadResult::TooLarge;
    }
    if (read != StationFileRead::Whole) return ReadResult::Unreadable;
    ReadResult result = ReadResult::Whole;
    const size_t nul = raw.find('\0');
    if (LooksLikeUtf16(raw)) {
        // Read byte by byte it would be a text of a few characters; nothing of it is used.
        DebugLogPrint("%s is UTF-16 text: it is not read\n", path.c_str());
        raw.clear();
        GiveBackIfLarge(raw);
        return ReadResult::Utf16;
    }
    if (nul != std::string::npos) {
        if (cutAt) *cutAt = nul;
        DebugLogPrint("%s holds a zero byte at offset %zu: only the text before it is read\n", path.c_str(),
                      nul);
        raw.resize(nul);
        result = ReadResult::CutAtZero;
    }
    std::string_view text = raw;
    if (text.starts_with(kUtf8ByteOrderMark)) {
        text.remove_prefix(kUtf8ByteOrderMark.size());
        if (bom) *bom = true;
    }
    if (lineEnd) *lineEnd = IniLineEndOf(text);
    LfLineEndsInto(text, out);
    GiveBackIfLarge(raw);
    return result;
}

// Where the settings text came from, and whether it holds less than that file: a save over the
// file would then lose the rest.
struct SettingSource {
    std::string path;
    bool cut = false;
    bool bom = false;              // the file starts with a byte-order mark, written back on saving
    std::string lineEnd = "\r\n";  // the file's line end, written back on saving
    // The text came from a file that holds sections: a set adds none to it.
    bool sectionsFixed = false;
    // The work text is a settings page read back from a drive, not the text read from path.
    bool workFromImage = false;
    // The file's last line has no line end: a save that leaves that line last leaves it so.
    bool lastLineOpen = false;
    std::string openLastLine;
};

SettingSource& Source() {
    static SettingSource s;
    return s;
}

// Whether a text holds the header of section (any section when section is nullptr).
bool HoldsSection(std::string_view text, const char* section) {
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name;
        if (IniHeaderName(text.substr(pos, end - pos), &name) && (!section || IniNamesEqual(name, section)))
            return true;
        pos = end + 1;
    }
    return false;
}

bool HoldsASection(std::string_view text) {
    return HoldsSection(text, nullptr);
}

// The section last refused to a set since the text was loaded, so that a save's sets into it
// are logged once.
std::string& RefusedSection() {
    static std::string section;
    return section;
}

bool SameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    // Two files that both exist and are not one are two, whatever their names: the names are put
    // in canonical form (dearer, and asked at every save) only when one of them is missing.
    std::error_code xa, xb;
    if (!ec && fs::exists(a, xa) && fs::exists(b, xb)) return false;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// Why a file read as r holds less than the file, for the start's refusal; empty when it is whole.
std::string NotWholeReason(const std::string& path, ReadResult r, size_t cutAt) {
    switch (r) {
        case ReadResult::Whole:
            return {};
        case ReadResult::CutAtZero:
            return StrFormat("%s holds a zero byte at offset %zu: only the text before it was read",
                             path.c_str(), cutAt);
        case ReadResult::Utf16:
            return path + " is UTF-16 text, which is not read: please save it as UTF-8 or ANSI text";
        case ReadResult::TooLarge:
            return path + " is larger than 1 MB: it was not read";
        case ReadResult::Unreadable:
            return path + " cannot be read (no access, or not a file)";
    }
    return {};
}

int LoadInto(IniTextId id, const std::string& path) {
    size_t cutAt = 0;
    const ReadResult r = ReadWhole(path, TextRef(id), nullptr, &cutAt);
    Changed(id);
    NotWhole(id) = NotWholeReason(path, r, cutAt);
    return r == ReadResult::Whole || r == ReadResult::CutAtZero ? 1 : 0;
}

std::string Header(const char* section) {
    return std::string("[") + section + "]";
}

// The header of a section as the indexes find it ("[name]" in lower case), in a buffer kept for
// the next lookup or set: they run by the thousand in a row.
const std::string& HeaderOf(const char* section) {
    static std::string header;
    NormalHeaderInto(section, header);
    return header;
}

// Where the section's lines start in the index (the index of the line after its header); false
// when the text has no such section.
bool SectionStart(LineIndex& index, const char* section, size_t& first) {
    LineIndex::Asked& asked = index.asked;
    if (!asked.valid || std::strcmp(asked.section.c_str(), section) != 0) {
        const auto at = index.sections.find(HeaderOf(section));
        asked.section.assign(section);
        asked.found = at != index.sections.end();
        asked.first = asked.found ? at->second : 0;
        asked.keys = nullptr;
        asked.valid = true;
    }
    first = asked.first;
    return asked.found;
}

bool LineKeyName(std::string_view line, std::string_view* name) {
    return IniLineKeyName(line, name);
}

// A line answers for a key when the name before its first "=" is the key (IniLineKeyName): "DevicePortNum_1"
// is not answered by "DevicePortNum_10=...". Returns the value (what follows the first "=") through value.
bool LineMatchesKey(std::string_view line, const char* key, std::string_view* value = nullptr) {
    std::string_view name, wanted(key);
    while (!wanted.empty() && (wanted.front() == ' ' || wanted.front() == '\t')) wanted.remove_prefix(1);
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\t')) wanted.remove_suffix(1);
    if (!IniLineKeyName(line, &name) || !IniNamesEqual(name, wanted)) return false;
    if (value) *value = line.substr(line.find('=') + 1);
    return true;
}

bool BlankLine(std::string_view line) {
    return IniLineBlank(line);
}

// A key that answers exactly the lines whose name it is (LineMatchesKey): no "=" in it, no blank
// at either end (a line's name is read without them), and not starting with "[" (its line would
// then end the section, or be a header).
bool PlainKey(std::string_view key) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !key.empty() && key[0] != '[' && key.find('=') == std::string_view::npos && !blank(key.front()) &&
           !blank(key.back());
}

// Finds the value of key in section of a text; false when the section or key is missing. Only
// the section's own lines are looked at: it ends at the next line that starts with "[".
bool Lookup(IniTextId id, const char* section, IniHashedKey hashedKey, std::string& value) {
    const char* key = hashedKey.name;
    IniLineCursor = 0;
    LineIndex& index = Indexed(id);
    size_t first = 0;
    if (!SectionStart(index, section, first)) return false;
    if (PlainKey(key)) {
        bool fresh = false;
        if (!index.asked.keys) {
            auto [keys, made] = index.keys.try_emplace(first);
            index.asked.keys = &keys->second;
            fresh = made;
        }
        auto& byHash = *index.asked.keys;
        if (fresh) {
            size_t end = first;
            while (end < index.lines.size() && !IniLineEndsSection(index.lines[end].text)) ++end;
            byHash.reserve(end - first);
            for (size_t i = first; i < end; ++i) {
                std::string_view name;
                if (LineKeyName(index.lines[i].text, &name)) byHash.emplace_back(HashOfName(name), i);
            }
            // By hash, lines of one hash in text order (the pairs' second halves rise).
            std::sort(byHash.begin(), byHash.end());
        }
        // The first line of the name among those of its hash.
        const std::string_view wanted(key);
        const auto [from, to] = std::equal_range(byHash.begin(), byHash.end(),
                                                 std::make_pair(hashedKey.hash, size_t{0}), HashLess);
        auto found = from;
        for (std::string_view name; found != to; ++found)
            if (LineKeyName(index.lines[found->second].text, &name) && IniNamesEqual(name, wanted)) break;
        if (found == to) return false;
        const std::string_view line = index.lines[found->second].text;
        value.assign(line.substr(line.find('=') + 1));
        return true;
    }
    for (size_t i = first; i < index.lines.size(); ++i) {
        const std::string_view line = index.lines[i].text;
        if (IniLineEndsSection(line)) return false;
        std::string_view v;
        if (LineMatchesKey(line, key, &v)) {
            value.assign(v);
            return true;
        }
    }
    return false;
}

// The hexadecimal getters read at most this many characters of a value.
constexpr size_t kMaxNumberText = 15;

// The digit run at the start, as its low 32 bits (longer numbers wrap instead of overflowing).
u32 DecimalRun(std::string_view s) {
    u32 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10u + static_cast<u32>(c - '0');
    }
    return v;
}

u32 HexRun(std::string_view s) {
    u32 v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = (v << 4) | static_cast<u32>(d);
    }
    return v;
}

// "0x" followed by hexadecimal digits; anything else gives 0.
u32 ParseHex(std::string_view s) {
    if (s.size() < 2 || s[0] != '0' || s[1] != 'x') return 0;
    return HexRun(s.substr(2));
}

// Signed decimal with leading blanks and an optional sign.
i32 ParseSignedDecimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    const u32 v = DecimalRun(s.substr(i));
    return static_cast<i32>(neg ? 0u - v : v);
}

int CopyBounded(std::string_view src, char* out, int size) {
    if (!out || size <= 0) return 0;
    const size_t n = std::min(src.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, src.data(), n);
    std::memset(out + n, 0, static_cast<size_t>(size) - n);
    return static_cast<int>(std::strlen(out));
}

// A set writes its section, key and value as lines of the text: a line end inside them would
// make lines of its own.
bool HoldsALineEnd(const char* s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

std::string Printable(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c == '\r' || c == '\n') c = '?';
    return out;
}

}  // namespace

bool LooksLikeUtf16(std::string_view raw) {
    if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) return true;
    return raw.size() >= 2 && raw[0] != '\0' && raw[1] == '\0';
}

size_t IniNameHash(std::string_view name) {
    size_t h = 14695981039346656037ull;
    for (const char c : name) h = (h ^ kLower[static_cast<unsigned char>(c)]) * 1099511628211ull;
    return h;
}

bool IniNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names written as the tables spell them, the usual case, match without folding.
    if (a == b) return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool IniHeaderName(std::string_view line, std::string_view* name) {
    if (line.empty() || line[0] != '[') return false;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    if (line.find_first_not_of(" \t", close + 1) != std::string_view::npos) return false;
    std::string_view n = line.substr(1, close - 1);
    while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.remove_prefix(1);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.remove_suffix(1);
    *name = n;
    return true;
}

bool IniLineBlank(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r') continue;
        if (c == '\xC2' && i + 1 < line.size() && line[i + 1] == '\xA0') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

bool IniLineHoldsNothing(std::string_view line) {
    if (IniLineBlank(line)) return true;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ';';
}

bool IniLineEndsSection(std::string_view line) {
    const size_t opens = line.find_first_not_of(" \t");
    return opens != std::string_view::npos && line[opens] == '[';
}

std::string_view IniLineEndOf(std::string_view raw) {
    const size_t at = raw.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\r\n";
    if (raw[at] == '\n') return at + 1 < raw.size() && raw[at + 1] == '\r' ? "\n\r" : "\n";
    const size_t after = raw.find_first_not_of('\r', at);
    return after != std::string_view::npos && raw[after] == '\n' ? "\r\n" : "\r";
}

bool IniLineKeyName(std::string_view line, std::string_view* name) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    size_t from = 0, to = eq;
    while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
    while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
    *name = line.substr(from, to - from);
    return true;
}

StationFileRead ReadStationFile(const std::string& path, size_t maxBytes, std::string& out) {
    std::string why;
    const StationFileRead read = platform::ReadBoundedInto(path, maxBytes, out, why);
    if (read == StationFileRead::NotRegular) DebugLogPrint("%s; it is not read\n", why.c_str());
    return read;
}

std::string WithLfLineEnds(std::string_view raw) {
    std::string out;
    LfLineEndsInto(raw, out);
    return out;
}

int LoadSettingIniText(const std::string& path) {
    bool bom = false;
    size_t cutAt = 0;
    std::string lineEnd;
    const ReadResult r = ReadWhole(path, TextRef(IniTextId::Setting), &bom, &cutAt, &lineEnd);
    Changed(IniTextId::Setting);
    std::error_code ec;
    Source().path = path;
    Source().bom = bom;
    Source().lineEnd = lineEnd;
    const std::string& read = TextRef(IniTextId::Setting);
    Source().lastLineOpen = !read.empty() && read.back() != '\n';
    Source().openLastLine = Source().lastLineOpen ? read.substr(read.rfind('\n') + 1) : std::string();
    Source().sectionsFixed = HoldsASection(TextRef(IniTextId::Setting));
    RefusedSection().clear();
    Source().workFromImage = false;
    const bool exists = std::filesystem::exists(path, ec);
    Source().cut = r != ReadResult::Whole && (r != ReadResult::Unreadable || exists);
    NotWhole(IniTextId::Setting) = Source().cut ? NotWholeReason(path, r, cutAt) : std::string();
    if (r == ReadResult::CutAtZero)
        ShowSettingsWarning(
            "The settings file " + path +
            StrFormat(
                " holds a zero byte at offset %zu: only the text before it is read, the settings are not "
                "saved over it, and no run starts until the file is corrected.",
                cutAt));
    else if (r == ReadResult::Utf16)
        ShowSettingsWarning(
            "The settings file " + path +
            " is UTF-16 text, which is not read: every setting shows its default, the settings "
            "are not saved over it, and no run starts until it is saved as UTF-8 or ANSI text.");
    else if (r == ReadResult::Unreadable && Source().cut)
        ShowSettingsWarning(
            "The settings file " + path +
            " exists but cannot be read: every setting shows its default, the settings are not "
            "saved over it, and no run starts until it can be read.");
    return 1;
}

bool SettingIniTextCutFrom(const std::string& path) {
    return Source().cut && SameFile(Source().path, path);
}

bool SettingIniSectionsFixed() {
    return Source().sectionsFixed;
}

bool SettingIniTextCut() {
    return Source().cut;
}

std::string IniTextNotWhole(IniTextId id) {
    return NotWhole(id);
}

std::string SettingIniTextNotWhole() {
    const std::string& why = NotWhole(IniTextId::Setting);
    return why.empty() ? why
                       : "The settings file " + why +
                             "; it is not saved over, and no run starts until it is corrected.";
}
int LoadTmcIniText(const std::string& path) {
    return LoadInto(IniTextId::Tmc, path);
}
int LoadMemIniText(const std::string& path) {
    return LoadInto(IniTextId::Mem, path);
}
int LoadParaIniText(const std::string& path) {
    return LoadInto(IniTextId::Para, path);
}
int LoadExtraIniText(const std::string& path) {
    return LoadInto(IniTextId::Extra, path);
}

int SaveSettingIniText(const std::string& path) {
    // Every save of the settings text (the whole save, the run's counters, the window's own keys)
    // comes here: a file read only in part is never saved with that part, neither over itself nor
    // under another name (the keys it did not hold would be written as their defaults).
    if (Source().cut && !Source().workFromImage) {
        DebugLogPrint("SaveSettingIniText: %s was read only in part; the settings are not saved to %s\n",
                      Source().path.c_str(), path.c_str());
        return 0;
    }
    const std::string& text = WorkText();
    thread_local std::string disk;
    // The file keeps the mark it was read with, as the editor that wrote it expects.
    const std::string_view mark = Source().bom ? kUtf8ByteOrderMark : std::string_view();
    // The file keeps its line end, so that it keeps its lines (a CR-only file its blank ones).
    const std::string& lineEnd = Source().lineEnd;
    size_t lines = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) ++lines;
    // Sized once and filled line by line: a save writes several hundred lines.
    disk.resize(mark.size() + text.size() + lines * (lineEnd.size() - 1));
    char* out = disk.data();
    if (!mark.empty()) std::memcpy(out, mark.data(), mark.size());
    out += mark.size();
    // A last line the file holds without its end keeps it so while it stays the last line (the
    // sets end every line of the text they rebuild).
    const std::string& open = Source().openLastLine;
    const bool keepOpen = Source().lastLineOpen && !Source().workFromImage && text.size() > open.size() &&
                          text.back() == '\n' &&
                          (text.size() == open.size() + 1 || text[text.size() - open.size() - 2] == '\n') &&
                          text.compare(text.size() - open.size() - 1, open.size(), open) == 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        std::memcpy(out, text.data() + pos, lf - pos);
        out += lf - pos;
        if (lf == text.size() || (keepOpen && lf + 1 == text.size())) break;
        std::memcpy(out, lineEnd.data(), lineEnd.size());
        out += lineEnd.size();
        pos = lf + 1;
    }
    disk.resize(static_cast<size_t>(out - disk.data()));
    std::string error;
    // No save sets the station's counters back, whoever moved them on disk since.
    if (const std::string back = CountersFileSaveRefusal(path, disk); !back.empty()) {
        DebugLogPrint("SaveSettingIniText(%s) refused: %s\n", path.c_str(), back.c_str());
        GiveBackIfLarge(disk);
        return 0;
    }
    const bool saved = platform::SaveFileAtomically(path, disk, &error);
    GiveBackIfLarge(disk);
    if (!saved) {
        DebugLogPrint("SaveSettingIniText(%s) failed: %s\n", path.c_str(), error.c_str());
        return 0;
    }
    // What this program wrote into the counters file is what it knows of them.
    if (TheStationCounters().IsCountersFile(path)) (void)TheStationCounters().Reread(nullptr);
    return 1;
}

IniTextId IniTextForFile(std::string_view fileName) {
    const size_t slash = fileName.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    auto has = [&](const char* w) { return name.find(w) != std::string_view::npos; };
    if (has("TMC.ini") || has("TMC_")) return IniTextId::Tmc;
    if (has("Para")) return IniTextId::Para;
    if (has("mem")) return IniTextId::Mem;
    return IniTextId::Setting;
}

const std::string& IniText(IniTextId id) {
    return TextRef(id);
}

void SetIniText(IniTextId id, std::string_view text) {
    std::string& t = TextRef(id);
    t.assign(text.substr(0, text.find('\0')));
    Changed(id);
    NotWhole(id).clear();
    if (id == IniTextId::Setting) Source() = {};
    if (id == IniTextId::SettingWork) Source().workFromImage = false;
}

bool SettingIniImage(std::array<u8, kSettingIniImageSize>& image) {
    image.fill(0);
    const std::string& t = T().setting;
    if (t.size() >= kSettingIniImageSize) return false;
    std::memcpy(image.data(), t.data(), t.size());
    return true;
}

void SetSettingIniWorkImage(const u8* image, size_t size) {
    size_t n = 0;
    while (n < size && image[n] != 0) ++n;
    T().workIsSetting = false;
    T().settingWork.assign(reinterpret_cast<const char*>(image), n);
    Changed(IniTextId::SettingWork);
    Source().workFromImage = true;
}

int IniReadLine(const std::string& text, std::string& line) {
    line.clear();
    bool hasEquals = false;
    for (;;) {
        if (IniLineCursor < 0) IniLineCursor = 0;
        const size_t pos = static_cast<size_t>(IniLineCursor);
        const char c = pos < text.size() ? text[pos] : '\0';
        if (c == '\n') {
            ++IniLineCursor;
            return 1;
        }
        if (c == '\r') {
            ++IniLineCursor;
            continue;
        }
        if (c == '\0') return hasEquals ? 1 : 0;
        if (c == '=') hasEquals = true;
        line += c;
        ++IniLineCursor;
    }
}

bool IniSectionExists(const char* section, IniTextId id) {
    LineIndex& index = Indexed(id);
    size_t first = 0;
    bool found = SectionStart(index, section, first);
    if (found) {
        // An empty section is a missing one: a header alone, or with blank lines and remarks under it.
        size_t i = first;
        while (i < index.lines.size() && !IniLineEndsSection(index.lines[i].text) &&
               IniLineHoldsNothing(index.lines[i].text))
            ++i;
        found = i < index.lines.size() && !IniLineEndsSection(index.lines[i].text);
    }
    IniLineCursor = found ? static_cast<int>(index.lines[first - 1].next) : 0;
    return found;
}

int IniSectionHeaderLine(const char* section, IniTextId id) {
    LineIndex& index = Indexed(id);
    size_t first = 0;
    return SectionStart(index, section, first) ? static_cast<int>(first) : 0;
}

bool IniSectionExists(const char* section, std::string_view fileName) {
    return IniSectionExists(section, IniTextForFile(fileName));
}

namespace {
std::string_view AfterBlanks(std::string_view v) {
    const size_t from = v.find_first_not_of(" \t");
    return from == std::string_view::npos ? std::string_view() : v.substr(from);
}
}  // namespace

i32 IniIntOf(std::string_view value, i32 def) {
    const std::string_view v = AfterBlanks(value);
    if (v.empty()) return def;
    if (v[0] == '-') return static_cast<i32>(0u - DecimalRun(v.substr(1)));
    return static_cast<i32>(DecimalRun(v));
}

u32 IniHexOf(std::string_view value) {
    return ParseHex(AfterBlanks(value).substr(0, kMaxNumberText));
}

i32 IniHexOrDecOf(std::string_view value) {
    const std::string_view v = AfterBlanks(value).substr(0, kMaxNumberText);
    if (v.starts_with("0x")) return static_cast<i32>(ParseHex(v));
    return ParseSignedDecimal(v);
}

i64 IniInt64Of(std::string_view value, i64 def) {
    const std::string_view v = AfterBlanks(value);
    if (v.empty()) return def;
    u64 r = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        r = r * 10u + static_cast<u64>(c - '0');
    }
    return static_cast<i64>(r);
}

i32 IniGetInt(const char* section, const char* key, i32 def, IniTextId id) {
    std::string v;
    return Lookup(id, section, IniHashedKey::Of(key), v) ? IniIntOf(v, def) : def;
}

i32 IniGetInt(const char* section, const char* key, i32 def, std::string_view fileName) {
    return IniGetInt(section, key, def, IniTextForFile(fileName));
}

i64 IniGetInt64(const char* section, const char* key, i64 def) {
    std::string v;
    return Lookup(IniTextId::Setting, section, IniHashedKey::Of(key), v) ? IniInt64Of(v, def) : def;
}

int IniGetString(const char* section, const char* key, const char* def, char* out, int size, IniTextId id) {
    std::string v;
    if (!Lookup(id, section, IniHashedKey::Of(key), v)) return CopyBounded(def ? def : "", out, size);
    return CopyBounded(v, out, size);
}

int IniGetString(const char* section, const char* key, const char* def, char* out, int size,
                 std::string_view fileName) {
    return IniGetString(section, key, def, out, size, IniTextForFile(fileName));
}

std::string IniGetText(const char* section, const char* key, std::string_view def, IniTextId id) {
    return IniGetText(section, IniHashedKey::Of(key), def, id);
}

std::string IniGetText(const char* section, IniHashedKey key, std::string_view def, IniTextId id) {
    std::string v;
    if (!Lookup(id, section, key, v)) return std::string(def);
    return v;
}

int IniKeyLine(const char* section, const char* key, IniTextId id, std::string* line) {
    LineIndex& index = Indexed(id);
    size_t first = 0;
    if (!SectionStart(index, section, first)) return 0;
    for (size_t i = first; i < index.lines.size(); ++i) {
        const std::string_view text = index.lines[i].text;
        if (IniLineEndsSection(text)) return 0;
        if (!LineMatchesKey(text, key)) continue;
        if (line) line->assign(text);
        return static_cast<int>(i) + 1;
    }
    return 0;
}

u32 IniGetHex(const char* section, const char* key, u32 def, IniTextId id) {
    std::string v;
    return Lookup(id, section, IniHashedKey::Of(key), v) ? IniHexOf(v) : def;
}

u32 IniGetHex(const char* section, const char* key, u32 def, std::string_view fileName) {
    return IniGetHex(section, key, def, IniTextForFile(fileName));
}

i32 IniGetHexOrDec(const char* section, const char* key, i32 def, IniTextId id) {
    std::string v;
    return Lookup(id, section, IniHashedKey::Of(key), v) ? IniHexOrDecOf(v) : def;
}

i32 IniGetHexOrDec(const char* section, const char* key, i32 def, std::string_view fileName) {
    return IniGetHexOrDec(section, key, def, IniTextForFile(fileName));
}

namespace ini_detail {

void LinesAsReadInto(const std::string& src, std::string& out) {
    const std::string_view text(src.data(), std::min(src.size(), src.find('\0')));
    out.clear();
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) cr = text.size();
        out.append(text, i, cr - i);
        i = cr + 1;
    }
    // A last line without its line end is a line like any other (a remark, a header): it gets its
    // line end, and no save drops it.
    if (!out.empty() && out.back() != '\n') out += '\n';
}

namespace {

// The set on a text in the splice form (LF only, its last line ended) or empty, into work: every
// line of the key in the section, and in a repeated header of it, becomes keyLine; a section
// without one gets keyLine after its last line that is not blank; a text without the section gets
// a blank line, the header and keyLine at its end.
void RebuildSpliceForm(std::string_view src, std::string& work, const char* section, const char* key,
                       std::string_view keyLine) {
    const std::string header = Header(section);
    work.clear();
    if (src.empty()) {
        work.reserve(header.size() + 1 + keyLine.size());
        work += header;
        work += '\n';
        work += keyLine;
        return;
    }
    work.reserve(src.size() + keyLine.size() + header.size() + 2);
    bool seen = false;     // the section's first header was passed
    bool inFirst = false;  // in the lines of its first header
    bool inAgain = false;  // in the lines of a repeated header of it
    bool placed = false;   // the first section holds keyLine
    size_t insertAt = 0;   // in work: after the first section's last line that is not blank
    const auto endFirst = [&] {
        if (inFirst && !placed) work.insert(insertAt, keyLine);
        placed = placed || inFirst;
        inFirst = false;
    };
    for (size_t pos = 0; pos < src.size();) {
        const size_t end = src.find('\n', pos);
        const std::string_view line = src.substr(pos, end - pos);
        pos = end + 1;
        if (IniLineEndsSection(line)) {
            endFirst();
            std::string_view name;
            const bool ours = IniHeaderName(line, &name) && IniNamesEqual(name, section);
            inAgain = ours && seen;
            work.append(line);
            work += '\n';
            if (ours && !seen) {
                seen = inFirst = true;
                insertAt = work.size();
            }
            continue;
        }
        if ((inFirst || inAgain) && LineMatchesKey(line, key)) {
            work += keyLine;
            placed = placed || inFirst;
        } else {
            work.append(line);
            work += '\n';
        }
        if (inFirst && !BlankLine(line)) insertAt = work.size();
    }
    endFirst();
    if (!seen) {
        work += '\n';
        work += header;
        work += '\n';
        work += keyLine;
    }
}

std::string KeyLineOf(const char* key, const char* value) {
    return std::string(key) + "=" + (value ? value : "") + "\n";
}

}  // namespace

// The rebuild line by line, as the reader sees the text: CRs dropped, every line ended by LF (a
// last line without its line end too).
void RebuildByLines(const std::string& src, std::string& work, const char* section, const char* key,
                    const char* value) {
    IniLineCursor = 0;
    std::string asRead;
    LinesAsReadInto(src, asRead);
    RebuildSpliceForm(asRead, work, section, key, KeyLineOf(key, value));
    IniWorkLength = static_cast<int>(work.size());
}

// The same rebuild for a text that is already in that form (LF only, last line ended), without
// putting it in that form first.
bool RebuildBySplice(const std::string& src, std::string& work, const char* section, const char* key,
                     const char* value) {
    if (src.empty() || src.back() != '\n' || src.find('\r') != std::string::npos) return false;
    RebuildSpliceForm(src, work, section, key, KeyLineOf(key, value));
    return true;
}

}  // namespace ini_detail

namespace {

// Whether sets can splice the text: LF line ends only, its last line ended.
bool InSpliceForm(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find('\r') == std::string::npos;
}

// The offset where the line starting at pos ends (after its LF); the text is in splice form.
size_t NextLine(const std::string& text, size_t pos) {
    return text.find('\n', pos) + 1;
}

void SettleSetLines(std::string& text, SetIndex& index);

bool BuildSetIndex(std::string& text, SetIndex& index) {
    SettleSetLines(text, index);
    index.Clear();
    if (!InSpliceForm(text)) return false;
    // Room for a save's sets: a save writes every section's keys, a settings file's worth of text,
    // and a text that grows a line at a time would otherwise move each time it doubles.
    text.reserve(text.size() + kSettingIniImageSize);
    for (size_t pos = 0; pos < text.size();) {
        const size_t next = NextLine(text, pos);
        const std::string_view line(text.data() + pos, next - 1 - pos);
        std::string_view name;
        std::string header;
        if (IniHeaderName(line, &name)) {
            NormalHeaderInto(name, header);
            const auto [at, first] = index.byHeader.emplace(std::move(header), index.sections.size());
            if (!first) {
                index.sections[at->second].headerOnce = false;
            } else {
                SetIndex::Section& s = index.sections.emplace_back();
                s.body = next;
                s.end = next;
                for (s.stop = next; s.stop < text.size();) {
                    const size_t after = NextLine(text, s.stop);
                    const std::string_view l(text.data() + s.stop, after - 1 - s.stop);
                    if (IniLineEndsSection(l)) break;
                    if (!BlankLine(l)) s.end = after;
                    s.stop = after;
                }
            }
        }
        pos = next;
    }
    index.size = text.size();
    index.valid = true;
    return true;
}

// The name the key line at offset (from the section's body) answers to; a line still to go in
// at the section's end is read where it waits.
std::string_view NameAt(const std::string& text, const SetIndex::Section& s, size_t offset) {
    const SetIndex& index = SettingSetIndex();
    const std::string* in = &text;
    size_t pos = s.body + offset;
    if (!index.pending.empty() && &s == &index.sections[index.pendingAt] && pos >= s.end) {
        in = &index.pending;
        pos -= s.end;
    }
    std::string_view name;
    LineKeyName(std::string_view(in->data() + pos, NextLine(*in, pos) - 1 - pos), &name);
    return name;
}

// The offset of the section's first line for the name, or nullptr.
size_t* KeyAt(const std::string& text, SetIndex::Section& s, std::string_view name, size_t hash) {
    return s.keys.Find(hash, [&](size_t offset) { return IniNamesEqual(NameAt(text, s, offset), name); });
}

void FindKeys(const std::string& text, SetIndex& index, SetIndex::Section& s) {
    index.NewKeys(s, (s.end - s.body) / 16);
    for (size_t pos = s.body; pos < s.end;) {
        const size_t next = NextLine(text, pos);
        std::string_view name;
        if (LineKeyName(std::string_view(text.data() + pos, next - 1 - pos), &name)) {
            const size_t hash = HashOfName(name);
            if (!KeyAt(text, s, name, hash))
                s.keys.Add(hash, pos - s.body);
            else
                s.twice.push_back(hash);  // written twice: its sets go through the rebuild
        }
        pos = next;
    }
    s.keysFound = true;
}

// Everything from section i on moved by delta bytes.
void ShiftSectionsFrom(SetIndex& index, size_t i, std::ptrdiff_t delta) {
    for (; i < index.sections.size(); ++i) {
        index.sections[i].body += static_cast<size_t>(delta);
        index.sections[i].end += static_cast<size_t>(delta);
        index.sections[i].stop += static_cast<size_t>(delta);
    }
}

// The key lines waiting for their section's end put in, in one move.
void SettleSetLines(std::string& text, SetIndex& index) {
    if (index.pending.empty()) return;
    SetIndex::Section& s = index.sections[index.pendingAt];
    const size_t added = index.pending.size();
    text.insert(s.end, index.pending);
    s.end += added;
    s.stop += added;
    ShiftSectionsFrom(index, index.pendingAt + 1, static_cast<std::ptrdiff_t>(added));
    index.size = text.size();
    index.pending.clear();
    index.pendingAt = SIZE_MAX;
}

enum class InPlace { Set, Rebuild, NoSection };

// Whether a set may add the section: only to a text that came from no file, or from one without
// any section. Logged once for each section refused in a row.
bool MayAddSection(const char* section) {
    if (!Source().sectionsFixed) return true;
    if (RefusedSection() != section) {
        RefusedSection() = section;
        DebugLogPrint("IniSetString: the settings file %s has no [%s]; no section is added to it\n",
                      Source().path.c_str(), section);
    }
    return false;
}

// The set as the splice does it, in place on the settings text. Rebuild when the index cannot
// answer for this key or text (the caller then rebuilds), NoSection when the text lacks the
// section and may not get it.
// Whether a key line holds value: the text after its "=" without the blanks around it.
bool SameValue(std::string_view line, std::string_view value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view held = line.substr(eq + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!held.empty() && blank(held.front())) held.remove_prefix(1);
    while (!held.empty() && blank(held.back())) held.remove_suffix(1);
    return held == value;
}

// Whether every line of key, in every section of that name, holds value (SameValue); the text is in
// splice form.
bool EveryLineHolds(const std::string& text, const char* section, const char* key, std::string_view value) {
    bool in = false;
    for (size_t pos = 0; pos < text.size(); pos = NextLine(text, pos)) {
        const std::string_view line(text.data() + pos, NextLine(text, pos) - pos - 1);
        if (IniLineEndsSection(line)) {
            std::string_view name;
            in = IniHeaderName(line, &name) && IniNamesEqual(name, section);
            continue;
        }
        if (in && LineMatchesKey(line, key) && !SameValue(line, value)) return false;
    }
    return true;
}

InPlace SetInPlace(std::string& text, const char* section, IniHashedKey hashedKey,
                   const std::string& keyLine) {
    const char* key = hashedKey.name;
    SetIndex& index = SettingSetIndex();
    if (!PlainKey(key)) {
        SettleSetLines(text, index);
        return InPlace::Rebuild;
    }
    if ((!index.valid || index.size != text.size()) && !BuildSetIndex(text, index)) return InPlace::Rebuild;
    if (index.askedAt == SIZE_MAX || std::strcmp(index.askedSection.c_str(), section) != 0) {
        SettleSetLines(text, index);
        const auto at = index.byHeader.find(HeaderOf(section));
        index.askedSection.assign(section);
        index.askedAt = at == index.byHeader.end() ? SIZE_MAX : at->second;
    }
    const size_t sectionAt = index.askedAt;
    if (sectionAt == SIZE_MAX) {
        if (!MayAddSection(section)) return InPlace::NoSection;
        const std::string& header = HeaderOf(section);
        text.reserve(text.size() + header.size() + keyLine.size() + 2);
        text += '\n';
        text += Header(section);
        text += '\n';
        SetIndex::Section& s = index.sections.emplace_back();
        s.body = text.size();
        text += keyLine;
        s.end = s.stop = text.size();
        s.keysFound = true;
        index.NewKeys(s, 0);
        s.keys.Add(hashedKey.hash, 0);
        index.byHeader.emplace(header, index.sections.size() - 1);
        index.askedAt = index.sections.size() - 1;
        index.size = text.size();
        return InPlace::Set;
    }
    SetIndex::Section& s = index.sections[sectionAt];
    if (!s.keysFound) FindKeys(text, index, s);
    const std::string_view name(key);
    const size_t hash = hashedKey.hash;
    if (!s.headerOnce || std::find(s.twice.begin(), s.twice.end(), hash) != s.twice.end()) {
        SettleSetLines(text, index);
        // Every line of the key already holding the value (a save in which it did not change):
        // nothing to set, and no rebuild of the whole text.
        const std::string_view value(keyLine.data() + name.size() + 1, keyLine.size() - name.size() - 2);
        if (KeyAt(text, s, name, hash) && EveryLineHolds(text, section, key, value)) return InPlace::Set;
        return InPlace::Rebuild;
    }
    const size_t* line = KeyAt(text, s, name, hash);
    if (!line) {
        // The new line goes at the section's end, so that every offset already there stays; it
        // waits there with the section's other new lines until something else comes.
        if (index.pending.empty()) index.pendingAt = sectionAt;
        s.keys.Add(hash, s.end - s.body + index.pending.size());
        index.pending += keyLine;
        return InPlace::Set;
    }
    if (s.body + *line >= s.end) {
        // A line still waiting is set again: it goes in first.
        SettleSetLines(text, index);
        line = KeyAt(text, s, name, hash);
    }
    std::ptrdiff_t delta;
    {
        const size_t at = *line;
        const size_t pos = s.body + at;
        const size_t oldSize = NextLine(text, pos) - pos;
        // A line that already holds the value is left as written (its spacing around "=", its
        // key's letter case): a save in which nothing changed writes the file as it was.
        if (SameValue(std::string_view(text).substr(pos, oldSize),
                      std::string_view(keyLine).substr(std::strlen(key) + 1,
                                                       keyLine.size() - std::strlen(key) - 2)))
            return InPlace::Set;
        text.replace(pos, oldSize, keyLine);
        delta = static_cast<std::ptrdiff_t>(keyLine.size()) - static_cast<std::ptrdiff_t>(oldSize);
        if (delta != 0) s.keys.ShiftAfter(at, delta);
    }
    s.end += static_cast<size_t>(delta);
    s.stop += static_cast<size_t>(delta);
    ShiftSectionsFrom(index, sectionAt + 1, delta);
    index.size = text.size();
    return InPlace::Set;
}

void SettleSetLines() {
    SettleSetLines(RawTexts().setting, SettingSetIndex());
}

}  // namespace

int IniSetString(const char* section, const char* key, const char* value) {
    return IniSetString(section, IniHashedKey::Of(key), value);
}

int IniSetString(const char* section, IniHashedKey hashedKey, const char* value) {
    const char* key = hashedKey.name;
    if (HoldsALineEnd(section) || HoldsALineEnd(key) || HoldsALineEnd(value)) {
        DebugLogPrint("IniSetString: [%s] %s: a line end in the section, key or value; not set\n",
                      Printable(section).c_str(), Printable(key).c_str());
        return 0;
    }
    Texts& t = RawTexts();
    IniLineCursor = 0;
    static std::string keyLine;  // kept for the next set: a save sets several hundred keys
    const size_t keyLength = std::strlen(key), valueLength = value ? std::strlen(value) : 0;
    keyLine.resize(keyLength + 1 + valueLength + 1);
    std::memcpy(keyLine.data(), key, keyLength);
    keyLine[keyLength] = '=';
    if (valueLength) std::memcpy(keyLine.data() + keyLength + 1, value, valueLength);
    keyLine.back() = '\n';
    InPlace inPlace = SetInPlace(t.setting, section, hashedKey, keyLine);
    if (inPlace == InPlace::Rebuild && !InSpliceForm(t.setting)) {
        // A text with CRs or a last line without its line end is put once in the form the
        // line-by-line rebuild reads it in, and every set after this one is made in place (a save
        // sets several hundred keys). An empty text rebuilds as before.
        static std::string asRead;
        ini_detail::LinesAsReadInto(t.setting, asRead);
        if (!asRead.empty()) {
            t.setting.swap(asRead);
            SettingSetIndex().valid = false;
            inPlace = SetInPlace(t.setting, section, hashedKey, keyLine);
        }
    }
    if (inPlace == InPlace::Rebuild && !HoldsSection(t.setting, section) && !MayAddSection(section))
        inPlace = InPlace::NoSection;
    if (inPlace == InPlace::NoSection) return 0;
    if (inPlace == InPlace::Rebuild) {
        t.workIsSetting = false;
        std::string& work = t.settingWork;
        if (!ini_detail::RebuildBySplice(t.setting, work, section, key, value))
            ini_detail::RebuildByLines(t.setting, work, section, key, value);
        t.setting = work;
        SettingSetIndex().valid = false;
    }
    t.workIsSetting = true;
    Source().workFromImage = false;
    IniWorkLength = static_cast<int>(t.setting.size() + SettingSetIndex().pending.size());
    LookupsChanged(IniTextId::Setting);
    LookupsChanged(IniTextId::SettingWork);
    return 1;
}

int IniSetInt(const char* section, const char* key, i32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return IniSetString(section, key, text);
}

int IniSetInt64(const char* section, const char* key, u64 value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return IniSetString(section, key, text);
}

int LineLength(const char* text) {
    int n = 0;
    if (!text) return 0;
    while (text[n] != '\0' && text[n] != '\n') ++n;
    return n;
}
