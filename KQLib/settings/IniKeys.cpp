#include "KQLib/settings/IniKeys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/IniText.h"

void IniField::Store(i64 v) const {
    switch (size) {
        case 1:
            *static_cast<u8*>(ptr) = static_cast<u8>(v);
            break;
        case 2:
            *static_cast<u16*>(ptr) = static_cast<u16>(v);
            break;
        case 4:
            *static_cast<u32*>(ptr) = static_cast<u32>(v);
            break;
        case 8:
            *static_cast<u64*>(ptr) = static_cast<u64>(v);
            break;
        default:
            break;
    }
}

i64 IniField::Load() const {
    switch (size) {
        case 1:
            return isSigned ? *static_cast<i8*>(ptr) : *static_cast<u8*>(ptr);
        case 2:
            return isSigned ? *static_cast<i16*>(ptr) : *static_cast<u16*>(ptr);
        case 4:
            return isSigned ? *static_cast<i32*>(ptr) : *static_cast<u32*>(ptr);
        case 8:
            return *static_cast<i64*>(ptr);
        default:
            return 0;
    }
}

namespace {

// A lookup default that no value can equal: values never hold a line end.
constexpr std::string_view kMissing = "\n";

IniTextId TextOf(const IniKeyDef& k, IniTextId text) {
    // The 64-bit getter always reads the settings text.
    return k.getter == IniGetter::Int64 ? IniTextId::Setting : text;
}

std::string_view TrimBlanks(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool IsDec(char c) {
    return c >= '0' && c <= '9';
}
int HexDigit(char c) {
    if (IsDec(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number as the text holds it: its magnitude and sign, or why it is none.
struct ParsedNumber {
    bool ok = false;
    bool tooLarge = false;
    bool negative = false;
    u64 magnitude = 0;
};

// Digits only (decimal, or hexadecimal after "0x"), the whole text.
ParsedNumber ParseDigits(std::string_view v, int base) {
    ParsedNumber p;
    if (v.empty()) return p;
    for (char c : v) {
        const int d = base == 16 ? HexDigit(c) : (IsDec(c) ? c - '0' : -1);
        if (d < 0) return p;
        if (p.magnitude > (UINT64_MAX - static_cast<u64>(d)) / static_cast<u64>(base)) p.tooLarge = true;
        p.magnitude = p.magnitude * static_cast<u64>(base) + static_cast<u64>(d);
    }
    p.ok = true;
    return p;
}

ParsedNumber ParseSignedDecimal(std::string_view v) {
    const bool negative = !v.empty() && v.front() == '-';
    if (negative) v.remove_prefix(1);
    ParsedNumber p = ParseDigits(v, 10);
    p.negative = negative && p.magnitude != 0;
    return p;
}

ParsedNumber ParseHex(std::string_view v) {
    if (!v.starts_with("0x")) return {};
    return ParseDigits(v.substr(2), 16);
}

// The number the value holds as the key's getter reads it, or (ok false) none.
ParsedNumber ParseFor(IniGetter g, std::string_view v) {
    switch (g) {
        case IniGetter::Int:
            return ParseSignedDecimal(v);
        case IniGetter::Hex:
            return ParseHex(v);
        case IniGetter::HexOrDec:
            return v.starts_with("0x") ? ParseHex(v) : ParseSignedDecimal(v);
        case IniGetter::Int64:
            return ParseSignedDecimal(v);
        case IniGetter::String:
            break;
    }
    return {};
}

const char* HowWritten(IniGetter g) {
    switch (g) {
        case IniGetter::Hex:
            return "is not written as 0x and hexadecimal digits";
        case IniGetter::HexOrDec:
            return "is not a decimal number, nor 0x and hexadecimal digits";
        default:
            return "is not a whole decimal number";
    }
}

// The values the field holds as its writer writes them back to the same bits: unsigned fields of
// 8 and 16 bits as their unsigned value (a 16-bit one written signed also from -32768), 32-bit
// ones read as decimal also from -2^31 (2^31 and above are written negative); signed fields as
// their signed value.
void FieldBounds(const IniKeyDef& k, i64& lo, i64& hi) {
    const IniField& f = k.field;
    const int bits = 8 * f.size;
    if (f.isSigned) {
        lo = bits >= 64 ? INT64_MIN : -(i64{1} << (bits - 1));
        hi = bits >= 64 ? INT64_MAX : (i64{1} << (bits - 1)) - 1;
        return;
    }
    lo = 0;
    hi = bits >= 64 ? INT64_MAX : (i64{1} << bits) - 1;
    if (f.size == 2 && k.form == IniWriteForm::Signed16) lo = INT16_MIN;
    if (f.size == 4 && (k.getter == IniGetter::Int || k.getter == IniGetter::HexOrDec)) lo = INT32_MIN;
}

std::string ChoiceList(u64 choices) {
    std::string out;
    for (int v = 0; v < 64; ++v) {
        if (!((choices >> v) & 1)) continue;
        const int from = v;
        while (v + 1 < 64 && ((choices >> (v + 1)) & 1)) ++v;
        if (!out.empty()) out += ", ";
        out += std::to_string(from);
        if (v > from) out += (v == from + 1 ? ", " : " to ") + std::to_string(v);
    }
    return out;
}

// Why a present number value is not used, or "" when it is (value then holds it).
std::string NumberProblem(const IniKeyDef& k, std::string_view raw, i64& value) {
    const std::string_view v = TrimBlanks(raw);
    const ParsedNumber p = ParseFor(k.getter, v);
    if (!p.ok) return HowWritten(k.getter);
    const bool wide = k.field.size == 8 && !k.field.isSigned;
    // A negative number past 64 bits is too large for every field, as it is for a 64-bit one:
    // negated as a 64-bit number it would come out positive (or overflow).
    if (p.tooLarge || ((!wide || p.negative) && p.magnitude > static_cast<u64>(INT64_MAX))) return "is too large";
    if (wide && !p.negative) {
        value = static_cast<i64>(p.magnitude);  // all 64 bits
        return {};
    }
    value = p.negative ? -static_cast<i64>(p.magnitude) : static_cast<i64>(p.magnitude);
    if (value == k.def) return {};
    i64 lo = 0, hi = 0;
    FieldBounds(k, lo, hi);
    if (k.limited) lo = std::max(lo, k.lo), hi = std::min(hi, k.hi);
    if (value < lo) return value < 0 && lo >= 0 ? "is negative" : "is below " + std::to_string(lo);
    if (value > hi) return "is above " + std::to_string(hi);
    if (k.choices && (value < 0 || value > 63 || !((k.choices >> value) & 1)))
        return "is not one of " + ChoiceList(k.choices);
    if (k.usedBits && (static_cast<u64>(value) & ~k.usedBits & (wide ? UINT64_MAX : static_cast<u64>(hi))))
        return StrFormat("sets bits outside 0x%llX", static_cast<unsigned long long>(k.usedBits));
    return {};
}

void StoreDefault(const IniKeyDef& k) {
    switch (k.getter) {
        case IniGetter::Hex:
            k.field.Store(static_cast<u32>(k.def));
            break;
        case IniGetter::Int64:
            k.field.Store(k.def);
            break;
        default:
            k.field.Store(static_cast<i32>(k.def));
            break;
    }
}

// A name as the engine compares it: ASCII letters in lower case. Folded through a table rather
// than compared per byte: a read and a save fold every key's names several times.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();
char FoldedChar(char c) {
    return static_cast<char>(kFold[static_cast<unsigned char>(c)]);
}
// name folded into a buffer kept by the caller (no allocation once it is large enough).
const std::string& FoldedInto(std::string_view name, std::string& out) {
    out.assign(name);
    for (char& c : out) c = FoldedChar(c);
    return out;
}
std::string Folded(std::string_view name) {
    std::string out;
    FoldedInto(name, out);
    return out;
}

// A record's id hash from its names' hashes (IniNameHash): the key tables keep their names' hashes,
// so that a read and a save hash only the section's name, once per section.
size_t IdHashOf(size_t sectionHash, size_t keyHash) {
    return (sectionHash * 0x9E3779B97F4A7C15ULL) ^ keyHash;
}

// Keys are found in any letter case, so their ids are folded (KeptId).
// A key of the maps below, "section\nkey", as its two names and the hash its id has: a read and a
// save look up every key of the file in them, and an id string put together per lookup cost more
// than the lookup.
struct KeyRef {
    std::string_view section, key;
    size_t hash;
    KeyRef(std::string_view s, std::string_view k)
        : section(s), key(k), hash(IdHashOf(IniNameHash(s), IniNameHash(k))) {}
    KeyRef(std::string_view s, size_t sectionHash, IniHashedKey k)
        : section(s), key(k.name), hash(IdHashOf(sectionHash, k.hash)) {}
};
// A record's id as kept: the names folded, "section\nkey", with the hash its names give.
struct StoredId {
    std::string text;
    size_t hash;
};
// Whether an id is the one the names make. Ids are kept folded; the names are compared as they fold.
bool SameId(std::string_view id, const KeyRef& r) {
    if (id.size() != r.section.size() + 1 + r.key.size()) return false;
    size_t i = 0;
    for (const char c : r.section)
        if (id[i++] != FoldedChar(c)) return false;
    if (id[i++] != '\n') return false;
    for (const char c : r.key)
        if (id[i++] != FoldedChar(c)) return false;
    return true;
}
struct IdHash {
    using is_transparent = void;
    size_t operator()(const KeyRef& r) const { return r.hash; }
    size_t operator()(const StoredId& id) const { return id.hash; }
};
struct IdEqual {
    using is_transparent = void;
    bool operator()(const StoredId& a, const StoredId& b) const { return a.text == b.text; }
    bool operator()(const StoredId& a, const KeyRef& b) const { return SameId(a.text, b); }
    bool operator()(const KeyRef& a, const StoredId& b) const { return SameId(b.text, a); }
};
template <typename T>
using HashedById = std::unordered_map<StoredId, T, IdHash, IdEqual>;
StoredId KeptId(const char* section, const char* key) {
    return {Folded(std::string(section) + '\n' + key), KeyRef(section, key).hash};
}

// Lines kept by the writers, by "section\nkey": the value, in the writer's form, for which the
// file's line stays as it was.
HashedById<std::string>& KeptLines() {
    static HashedById<std::string> m;
    return m;
}

// Refusals that stop START, by "section\nkey", with the fields that took their stand-ins and the
// files that hold them counted as they come and go: a save asks for every key it writes whether
// its field holds a stand-in, and that is then one lookup, not a walk of every refusal.
class RefusalRecords {
public:
    bool empty() const { return byId_.empty(); }
    bool Has(const KeyRef& r) const { return !byId_.empty() && byId_.find(r) != byId_.end(); }
    void Put(StoredId id, RefusedIniKey r) {
        const auto at = byId_.find(id);
        if (at != byId_.end()) {
            Count(at->second, -1);
            at->second = std::move(r);
            Count(at->second, 1);
            return;
        }
        Count(r, 1);
        byId_.emplace(std::move(id), std::move(r));
    }
    void Erase(const KeyRef& r) {
        if (byId_.empty()) return;
        const auto at = byId_.find(r);
        if (at == byId_.end()) return;
        Count(at->second, -1);
        byId_.erase(at);
    }
    template <typename Pred>
    void EraseIf(Pred pred) {
        for (auto it = byId_.begin(); it != byId_.end();) {
            if (!pred(it->second)) {
                ++it;
                continue;
            }
            Count(it->second, -1);
            it = byId_.erase(it);
        }
    }
    bool HoldsField(const void* ptr) const { return byField_.contains(ptr); }
    // Changes each time a refusal comes or goes.
    u64 Version() const { return version_; }
    bool StandFor(IniTextId text) const { return perText_[Slot(text)] > 0; }
    // In the order of their ids, the order in which refusals on the same line are listed.
    std::vector<const RefusedIniKey*> InIdOrder() const {
        std::vector<std::pair<std::string_view, const RefusedIniKey*>> byId;
        byId.reserve(byId_.size());
        for (const auto& [id, r] : byId_) byId.emplace_back(id.text, &r);
        std::sort(byId.begin(), byId.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<const RefusedIniKey*> out;
        out.reserve(byId.size());
        for (const auto& entry : byId) out.push_back(entry.second);
        return out;
    }

private:
    static size_t Slot(IniTextId text) { return static_cast<size_t>(text); }
    void Count(const RefusedIniKey& r, int delta) {
        ++version_;
        perText_[Slot(r.text)] += delta;
        if (!r.field) return;
        const auto at = byField_.try_emplace(r.field, 0).first;
        at->second += delta;
        if (at->second == 0) byField_.erase(at);
    }

    HashedById<RefusedIniKey> byId_;
    std::unordered_map<const void*, int> byField_;  // refusals per field
    std::array<int, static_cast<size_t>(IniTextId::Extra) + 1> perText_{};
    u64 version_ = 0;
};

RefusalRecords& StartRefusals() {
    static RefusalRecords m;
    return m;
}

// A key read again: what its last read left (a kept line, a refusal) goes.
void ForgetKeyRecords(const KeyRef& ref) {
    if (KeptLines().empty()) return StartRefusals().Erase(ref);
    if (const auto at = KeptLines().find(ref); at != KeptLines().end()) KeptLines().erase(at);
    StartRefusals().Erase(ref);
}

std::string FieldText(const IniField& f) {
    return std::string(f.Text(), strnlen(f.Text(), f.size));
}

void StoreText(const IniField& f, std::string_view text) {
    std::memset(f.ptr, 0, f.size);
    std::memcpy(f.ptr, text.data(), std::min<size_t>(text.size(), f.size - 1u));
}

// A refused value's record, unless the key only changes what the window shows.
void RecordRefusal(const char* section, const IniKeyDef& k, const std::string& why, IniTextId text) {
    if (OnlyChangesWhatIsShown(section, k.key)) return;
    StopStartWhileRefused(section, k.key, why, k.field.ptr, k.runUses, text);
}

// A text not used as it stands: noted, the field takes the default (or the key's substitute), and
// the file keeps its line while the field holds that.
void RefuseText(const char* section, const IniKeyDef& k, const std::string& why, IniTextId text) {
    const char* instead = k.refusedText ? k.refusedText : k.defText;
    std::string note = StrFormat("[%s] %s %s", section, k.key, why.c_str());
    note += *instead ? StrFormat("; \"%s\" is used instead.", instead) : std::string("; it is not used.");
    NoteIniValue(note);
    StoreText(k.field, instead);
    KeepIniLineWhile(section, k.key, FieldText(k.field));
    RecordRefusal(section, k, why, text);
}

// Why a text holds a control character (a TAB, a form feed, a vertical tab), or "".
std::string ControlCharacterProblem(std::string_view v) {
    for (const char c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return StrFormat("holds a control character (0x%02X), which would be part of the text",
                             static_cast<unsigned>(static_cast<unsigned char>(c)));
    return {};
}

// Why an identity text is not written or compared as it stands, or "" when it is.
std::string IdentityProblem(std::string_view v) {
    if (v.empty()) return "is empty";
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t')
        return "has blanks before or after the text";
    if (v.front() == '"' || v.front() == '\'' || v.back() == '"' || v.back() == '\'')
        return "is in quotes, which would be part of the text";
    if (v.find(';') != std::string_view::npos || v.find(" #") != std::string_view::npos ||
        v.find("\t#") != std::string_view::npos || v.starts_with("//") ||
        v.find(" //") != std::string_view::npos)
        return "holds a remark (\";\", or \"#\" or \"//\" after a blank), which would be part of the text";
    if (const std::string why = ControlCharacterProblem(v); !why.empty()) return why;
    return {};
}

// Why a file or folder name is not used as it stands, or "" when it is: a remark after it or a
// control character would become part of the name.
std::string PathProblem(std::string_view v) {
    if (const std::string why = ControlCharacterProblem(v); !why.empty()) return why;
    for (const char* remark : {";", "//", "#"}) {
        const size_t at = v.find(remark);
        if (at != std::string_view::npos && (at == 0 || v[at - 1] == ' '))
            return StrFormat("holds a remark (\"%s\"), which would be part of the name", remark);
    }
    return {};
}

// The keys each section's readers asked for, by file text and section (names folded): a line of a
// section read whose name is none of them, but one edit from one, names no key.
struct AskedKey {
    std::string name;             // as the reader spells it
    const void* field = nullptr;  // the settings file's field that receives it
};
using AskedKeysOfSection = std::unordered_map<std::string, AskedKey>;
std::mutex gAskedMutex;
std::map<std::pair<IniTextId, std::string>, AskedKeysOfSection>& AskedKeys() {
    static std::map<std::pair<IniTextId, std::string>, AskedKeysOfSection> m;
    return m;
}
// Counts the keys noted (under gAskedMutex): a walk's copy of the keys asked stands while it holds.
u64 gAskedKeysNoted = 0;
void NoteKeysAsked(const char* section, std::span<const IniKeyDef> keys, IniTextId text) {
    std::lock_guard lock(gAskedMutex);
    AskedKeysOfSection& asked = AskedKeys()[{text, Folded(section)}];
    if (asked.size() >= keys.size() && !keys.empty() && asked.contains(Folded(keys.back().key))) return;
    for (const IniKeyDef& k : keys) {
        const void* field = text == IniTextId::Setting ? k.field.ptr : nullptr;
        if (asked.try_emplace(Folded(k.key), AskedKey{k.key, field}).second) ++gAskedKeysNoted;
    }
}
void NoteKeyAsked(const char* section, const char* key, IniTextId text) {
    std::lock_guard lock(gAskedMutex);
    if (AskedKeys()[{text, Folded(section)}].try_emplace(Folded(key), AskedKey{key, nullptr}).second)
        ++gAskedKeysNoted;
}
// The keys asked of one file text by section (names folded), copied out of AskedKeys(): the walk
// looks up every line's name without the lock. Kept per thread until a key is noted, so that each
// read of the settings file does not copy every key again.
using AskedKeysBySection = std::map<std::string, AskedKeysOfSection>;
std::shared_ptr<const AskedKeysBySection> AskedKeysOf(IniTextId id) {
    struct Copy {
        std::shared_ptr<const AskedKeysBySection> keys;
        IniTextId id{};
        u64 noted = 0;
    };
    thread_local Copy copy;
    std::lock_guard lock(gAskedMutex);
    if (!copy.keys || copy.id != id || copy.noted != gAskedKeysNoted) {
        auto keys = std::make_shared<AskedKeysBySection>();
        for (const auto& [at, asked] : AskedKeys())
            if (at.first == id) (*keys)[at.second] = asked;
        copy = {std::move(keys), id, gAskedKeysNoted};
    }
    return copy.keys;
}

IniReadNotes*& CurrentNotes() {
    static IniReadNotes* notes = nullptr;
    return notes;
}

}  // namespace

IniReadNotes::IniReadNotes() : outer_(CurrentNotes()) {
    CurrentNotes() = this;
}

IniReadNotes::~IniReadNotes() {
    CurrentNotes() = outer_;
}

void NoteIniValue(const std::string& line) {
    if (IniReadNotes* notes = CurrentNotes()) {
        notes->Add(line);
        return;
    }
    ShowSettingsWarning(line + "\nThe settings file keeps its line until the value is changed here.");
}

void ShowIniReadNotes(const std::string& heading, const IniReadNotes& notes, const std::string& closing) {
    if (notes.lines().empty()) return;
    // Put together in one buffer: a fuzzed or much-edited file gives hundreds of notes.
    size_t size = heading.size() + 3 + closing.size();
    for (const std::string& line : notes.lines()) size += 1 + line.size();
    std::string text;
    text.reserve(size);
    text.append(heading).append("\n");
    for (const std::string& line : notes.lines()) text.append("\n").append(line);
    text.append("\n\n").append(closing);
    ShowSettingsWarning(text);
}

void KeepIniLineWhile(const char* section, const char* key, std::string written) {
    KeptLines().insert_or_assign(KeptId(section, key), std::move(written));
}

void MoveKeptIniLine(const char* section, const char* key, std::string written) {
    if (KeptLines().empty()) return;
    const auto at = KeptLines().find(KeyRef(section, key));
    if (at != KeptLines().end()) at->second = std::move(written);
}

void ForgetKeptIniLine(const char* section, const char* key) {
    if (KeptLines().empty()) return;
    if (const auto at = KeptLines().find(KeyRef(section, key)); at != KeptLines().end()) KeptLines().erase(at);
}

namespace {

// Fields holding values worked out from a file whose refusals stand, by that file's text.
std::map<IniTextId, std::vector<const void*>>& HeldFields() {
    static std::map<IniTextId, std::vector<const void*>> m;
    return m;
}

// The keys whose value changes nothing but what the window shows.
constexpr ShownOnlyKey kShownOnly[] = {
    {"Setting", "ProductModel", "read and saved only; nothing else reads it"},
    {"Setting", "EnPanelStyle", "chooses list or block rows for the port panels"},
    {"Setting", "EnShowFreeBlkInfo", "shows the free-block figures on the port panels"},
    {"Setting", "WatermarkLocation", "places the watermark in the window"},
};

std::string_view TrimmedValue(std::string_view line) {
    std::string_view v = line.substr(line.find('=') + 1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return TrimBlanks(v);
}

// A line of a file by the name it gives (a section's or a key's), within a group (its section).
struct NamedLine {
    int group = 0;
    std::string_view name;   // as the file writes it
    int number = 0;          // the line's, from 1
    std::string_view value;  // a key's, blanks around it dropped
    int own = 0;             // a section's: the group of its keys
};

// The first line of each name in its group, names found without regard to ASCII letter case: an
// open table over lines kept from one read to the next, so that a walk of a file's lines does not
// allocate per line. Names and values are views of the text walked.
class FirstLines {
public:
    void Clear() {
        lines_.clear();
        std::fill(slots_.begin(), slots_.end(), std::pair<size_t, u32>{0, kFree});
    }
    // The first line of the name in its group, and whether that is the one given (now added).
    std::pair<const NamedLine*, bool> FirstOrAdd(const NamedLine& line) {
        if (2 * (lines_.size() + 1) > slots_.size()) Grow();
        const size_t hash = HashOf(line);
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i].second != kFree; i = (i + 1) & mask) {
            const NamedLine& first = lines_[slots_[i].second];
            if (slots_[i].first == hash && first.group == line.group && SameName(first.name, line.name))
                return {&first, false};
        }
        slots_[i] = {hash, static_cast<u32>(lines_.size())};
        lines_.push_back(line);
        return {&lines_.back(), true};
    }

private:
    static constexpr u32 kFree = UINT32_MAX;
    static size_t HashOf(const NamedLine& line) {
        return IdHashOf(static_cast<size_t>(static_cast<u32>(line.group)), IniNameHash(line.name));
    }
    static bool SameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (FoldedChar(a[i]) != FoldedChar(b[i])) return false;
        return true;
    }
    void Grow() {
        slots_.assign(std::max<size_t>(64, 2 * slots_.size()), {0, kFree});
        const size_t mask = slots_.size() - 1;
        for (u32 n = 0; n < lines_.size(); ++n) {
            const size_t hash = HashOf(lines_[n]);
            size_t i = hash & mask;
            while (slots_[i].second != kFree) i = (i + 1) & mask;
            slots_[i] = {hash, n};
        }
    }

    std::vector<NamedLine> lines_;
    std::vector<std::pair<size_t, u32>> slots_;  // a name's hash and its line's place in lines_
};

bool NameOutsideAscii(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

namespace {

// The groups each derived key belongs to, by its id: a save asks for every key it writes.
struct DerivedLinesIndex {
    std::span<const IniDerivedLines> groups;  // the groups indexed
    HashedById<std::vector<size_t>> byId;     // derived key -> the places of its groups
    // Per group, whether one of its sources stood refused when the refusals were last as counted:
    // the answer holds for every derived key of the group until a refusal comes or goes.
    std::vector<std::pair<u64, bool>> sourceRefused;
};
DerivedLinesIndex& DerivedIndex() {
    static DerivedLinesIndex index;
    return index;
}

// Whether the section stands refused as a whole: missing or empty where a run reads it, written
// under a name no reader takes, or under a "[" line that is no header. None of its lines is
// written, and nothing worked out from its keys (which hold their defaults) is saved.
// A file without any section (a new one) is written whole: its sections are the tool's to write.
bool SectionStandsRefused(std::string_view section, size_t sectionHash) {
    static const IniHashedKey header = IniHashedKey::Of(kIniHeaderRefusal);
    static const IniHashedKey whole = IniHashedKey::Of(kIniSectionRefusal);
    return StartRefusals().Has(KeyRef(section, sectionHash, header)) ||
           (SettingIniSectionsFixed() && StartRefusals().Has(KeyRef(section, sectionHash, whole)));
}

bool DerivedFromRefused(const KeyRef& ref) {
    // A save asks this for every key it writes; a file without refusals, the usual one, ends here.
    DerivedLinesIndex& index = DerivedIndex();
    if (StartRefusals().empty() || index.byId.empty()) return false;
    const auto at = index.byId.find(ref);
    if (at == index.byId.end()) return false;
    const u64 version = StartRefusals().Version();
    for (const size_t g : at->second) {
        auto& [asOf, refused] = index.sourceRefused[g];
        if (asOf != version) {
            const auto& sources = index.groups[g].sources;
            refused = std::any_of(sources.begin(), sources.end(), [](const IniKeyName& source) {
                return StartRefusals().Has(KeyRef(source.section, source.key)) ||
                       SectionStandsRefused(source.section, IniNameHash(source.section));
            });
            asOf = version;
        }
        if (refused) return true;
    }
    return false;
}

}  // namespace

void SetIniDerivedLines(std::span<const IniDerivedLines> groups) {
    DerivedLinesIndex& index = DerivedIndex();
    // Every read of the settings file sets the same groups, which live as long as the program.
    if (index.groups.data() == groups.data() && index.groups.size() == groups.size()) return;
    index.groups = groups;
    index.byId.clear();
    index.sourceRefused.assign(groups.size(), {UINT64_MAX, false});
    for (size_t g = 0; g < groups.size(); ++g)
        for (const IniKeyName& n : groups[g].derived) index.byId[KeptId(n.section, n.key)].push_back(g);
}

bool IniLineDerivedFromRefused(const char* section, const char* key) {
    return DerivedFromRefused(KeyRef(section, key));
}

std::span<const ShownOnlyKey> KeysThatOnlyChangeWhatIsShown() {
    return kShownOnly;
}

bool OnlyChangesWhatIsShown(const char* section, const char* key) {
    return std::any_of(std::begin(kShownOnly), std::end(kShownOnly), [&](const ShownOnlyKey& k) {
        return std::strcmp(k.section, section) == 0 && std::strcmp(k.key, key) == 0;
    });
}

namespace {

// IniLineKept for a key whose names' hashes are known.
bool LineKept(const char* section, size_t sectionHash, IniHashedKey key, const std::string& written) {
    // A save asks this for every key it writes; a file read as it stands, the usual one, ends here.
    if (StartRefusals().empty() && KeptLines().empty()) return false;
    const KeyRef ref(section, sectionHash, key);
    if (DerivedFromRefused(ref)) return true;
    if (StartRefusals().Has(ref) || SectionStandsRefused(section, sectionHash)) return true;
    if (KeptLines().empty()) return false;
    auto it = KeptLines().find(ref);
    if (it == KeptLines().end()) return false;
    if (it->second == written) return true;
    KeptLines().erase(it);
    return false;
}

}  // namespace

bool IniLineKept(const char* section, const char* key, const std::string& written) {
    return LineKept(section, IniNameHash(section), IniHashedKey::Of(key), written);
}

void ForgetKeptIniLines() {
    KeptLines().clear();
    ForgetRefusalsStoppingStart(IniTextId::Setting);
}

void StopStartWhileRefused(const char* section, const char* key, std::string reason, const void* field,
                           bool (*runUses)(), IniTextId text) {
    RefusedIniKey r;
    r.section = section;
    r.key = key;
    r.text = text;
    r.lineNumber = IniKeyLine(section, key, text, &r.line);
    r.reason = std::move(reason);
    r.field = field;
    r.runUses = runUses;
    StartRefusals().Put(KeptId(section, key), std::move(r));
}

void ForgetRefusalStoppingStart(const char* section, const char* key) {
    StartRefusals().Erase(KeyRef(section, key));
}

void ForgetRefusalsStoppingStart(IniTextId text) {
    StartRefusals().EraseIf([text](const RefusedIniKey& r) { return r.text == text; });
    HeldFields().erase(text);
}

void LiftRefusalsOfEnteredField(const void* ptr) {
    if (!ptr || !StartRefusals().HoldsField(ptr)) return;
    std::vector<std::pair<std::string, std::string>> lifted;
    for (const RefusedIniKey* r : StartRefusals().InIdOrder())
        if (r->field == ptr) lifted.emplace_back(r->section, r->key);
    for (const auto& [section, key] : lifted) {
        DebugLogPrint("[%s] %s: a value was entered; its refusal is lifted\n", section.c_str(), key.c_str());
        ForgetKeptIniLine(section.c_str(), key.c_str());
        StartRefusals().Erase(KeyRef(section, key));
    }
}

void HoldFieldsWhileRefused(IniTextId text, std::vector<const void*> fields) {
    HeldFields()[text] = std::move(fields);
}

bool IniFieldHoldsRefusedValue(const void* ptr) {
    if (!ptr) return false;
    if (StartRefusals().HoldsField(ptr)) return true;
    for (const auto& [text, fields] : HeldFields())
        if (StartRefusals().StandFor(text) && std::find(fields.begin(), fields.end(), ptr) != fields.end())
            return true;
    return false;
}

namespace {

// The refusals standing for the run, of one text or (nullopt) of every one, as START names them.
std::vector<std::string> StartRefusalLines(std::optional<IniTextId> only) {
    std::vector<const RefusedIniKey*> standing = StartRefusals().InIdOrder();
    // By file, the settings file first, and in each file's order, as the operator corrects them.
    std::stable_sort(standing.begin(), standing.end(), [](const RefusedIniKey* a, const RefusedIniKey* b) {
        if (a->text != b->text) return a->text < b->text;
        return a->lineNumber < b->lineNumber;
    });
    std::vector<std::string> lines;
    if (!only || *only == IniTextId::Setting)
        if (std::string whole = SettingIniTextNotWhole(); !whole.empty()) lines.push_back(std::move(whole));
    if (!only || *only == IniTextId::Para)
        if (std::string para = IniTextNotWhole(IniTextId::Para); !para.empty())
            lines.push_back("The parameter file " + para + ".");
    for (const RefusedIniKey* p : standing) {
        const RefusedIniKey& r = *p;
        if (only && r.text != *only) continue;
        if (r.runUses && !r.runUses()) continue;
        std::string text = StrFormat("[%s] %s", r.section.c_str(), r.key.c_str());
        if (r.lineNumber > 0)
            text += StrFormat(", line %d \"%s\"", r.lineNumber, IniNoteValue(r.line).c_str());
        if (r.text == IniTextId::Para) text += " (parameter file)";
        lines.push_back(text + ": " + r.reason);
    }
    return lines;
}

}  // namespace

std::vector<std::string> RefusalsStoppingStart() {
    return StartRefusalLines(std::nullopt);
}

std::vector<std::string> RefusalsStoppingStart(IniTextId text) {
    return StartRefusalLines(text);
}

std::vector<RefusedIniKey> RecordedRefusalsStoppingStart() {
    std::vector<RefusedIniKey> out;
    for (const RefusedIniKey* r : StartRefusals().InIdOrder()) out.push_back(*r);
    return out;
}

std::string IniNoteValue(std::string_view raw) {
    constexpr size_t kShown = 32;
    const std::string_view v = TrimBlanks(raw);
    if (v.size() <= kShown) return std::string(v);
    return std::string(v.substr(0, kShown)) + "...";
}

bool HasNonAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace {

// The hashed names of the entries when they are (a part of) a table kept for the program's life
// (KeepKeyTableIndex); nullptr otherwise.
const IniHashedKey* KeptHashedKeys(std::span<const IniKeyDef> keys);

// ReadIniKey with the names' hashes known.
void ReadKey(const char* section, size_t sectionHash, const IniKeyDef& k, IniHashedKey key, IniTextId text) {
    const std::string raw = IniGetText(section, key, kMissing, TextOf(k, text));
    if (k.getter == IniGetter::String) {
        if (raw != kMissing && k.identity)
            if (const std::string why = IdentityProblem(raw); !why.empty())
                return RefuseText(section, k, why, text);
        if (raw != kMissing && k.path)
            if (const std::string why = PathProblem(raw); !why.empty())
                return RefuseText(section, k, why, text);
        if (raw != kMissing && HasNonAscii(raw))
            return RefuseText(section, k, "holds characters outside ASCII", text);
        if (raw != kMissing && k.refuseTooLong && raw.size() >= k.field.size)
            return RefuseText(section, k,
                              StrFormat("holds %zu characters, more than the %d its field takes", raw.size(),
                                        k.field.size - 1),
                              text);
        ForgetKeyRecords(KeyRef(section, sectionHash, key));
        // The value just read, or the default where the key is missing, as IniGetString copies it.
        StoreText(k.field, raw != kMissing ? std::string_view(raw) : std::string_view(k.defText ? k.defText : ""));
        return;
    }
    ForgetKeyRecords(KeyRef(section, sectionHash, key));
    // A missing key gives the default. An empty value is no number: a switch or threshold left
    // empty is not taken for its default (0 turns most tests off).
    if (raw == kMissing) return StoreDefault(k);
    i64 value = 0;
    const std::string why = TrimBlanks(raw).empty() ? std::string("is empty") : NumberProblem(k, raw, value);
    if (why.empty()) return k.field.Store(value);
    StoreDefault(k);
    NoteIniValue(StrFormat("[%s] %s=%s %s; %s is used instead.", section, k.key, IniNoteValue(raw).c_str(),
                           why.c_str(), IniKeyValueText(k).c_str()));
    KeepIniLineWhile(section, k.key, IniKeyValueText(k));
    RecordRefusal(section, k, why, TextOf(k, text));
}

}  // namespace

void ReadIniKey(const char* section, const IniKeyDef& k, IniTextId text) {
    NoteKeysAsked(section, std::span<const IniKeyDef>(&k, 1), text);
    ReadKey(section, IniNameHash(section), k, IniHashedKey::Of(k.key), text);
}

void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, IniTextId text,
                 const IniReadHooks& hooks) {
    NoteKeysAsked(section, keys, text);
    const IniHashedKey* hashed = KeptHashedKeys(keys);
    const size_t sectionHash = IniNameHash(section);
    for (size_t i = 0; i < keys.size(); ++i) {
        const IniKeyDef& k = keys[i];
        if (hooks.before && !hooks.before(k)) continue;
        ReadKey(section, sectionHash, k, hashed ? hashed[i] : IniHashedKey::Of(k.key), text);
        if (hooks.after) hooks.after(k);
    }
}

namespace {

// A number as "%d" or "%llu" writes it.
template <typename T>
std::string DecimalText(T v) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// A number as "0x%X" writes it, with at least width digits ("0x%04X" for 4).
std::string HexText(u32 v, size_t width) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
    const size_t n = static_cast<size_t>(end - digits);
    std::string text = "0x";
    if (n < width) text.append(width - n, '0');
    for (const char* p = digits; p != end; ++p) text += *p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p;
    return text;
}

}  // namespace

std::string IniKeyValueText(const IniKeyDef& k) {
    // Put together without printf: a save writes several hundred values.
    if (k.getter == IniGetter::String) return FieldText(k.field);
    const i64 v = k.field.Load();
    if (k.getter == IniGetter::Int64) return DecimalText(static_cast<u64>(v));
    switch (k.form) {
        case IniWriteForm::Hex4:
            return HexText(static_cast<u32>(v), 4);
        case IniWriteForm::Hex8:
            return HexText(static_cast<u32>(v), 8);
        case IniWriteForm::Signed16:
            return DecimalText(static_cast<i16>(v));
        case IniWriteForm::Plain:
            break;
    }
    return k.getter == IniGetter::Hex ? HexText(static_cast<u32>(v), 0) : DecimalText(static_cast<i32>(v));
}

namespace {

// WriteIniKey with the names' hashes known.
void WriteKey(const char* section, size_t sectionHash, const IniKeyDef& k, IniHashedKey key) {
    const std::string value = IniKeyValueText(k);
    if (k.writeOnlyIfSet && (k.getter == IniGetter::String ? value.empty() : k.field.Load() == 0)) return;
    // A stand-in, or a value worked out from a refused one, is never saved over a line.
    if (IniFieldHoldsRefusedValue(k.field.ptr)) return;
    if (LineKept(section, sectionHash, key, value)) return;
    if (k.getter == IniGetter::Int64)
        IniSetInt64(section, k.key, static_cast<u64>(k.field.Load()));
    else
        IniSetString(section, key, value.c_str());
}

}  // namespace

void WriteIniKey(const char* section, const IniKeyDef& k) {
    WriteKey(section, IniNameHash(section), k, IniHashedKey::Of(k.key));
}

void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys) {
    const IniHashedKey* hashed = KeptHashedKeys(keys);
    const size_t sectionHash = IniNameHash(section);
    for (size_t i = 0; i < keys.size(); ++i)
        WriteKey(section, sectionHash, keys[i], hashed ? hashed[i] : IniHashedKey::Of(keys[i].key));
}

const IniKeyDef* FindIniKey(std::span<const IniKeyDef> table, const char* key) {
    for (const IniKeyDef& k : table)
        if (std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

namespace {

// The table's entries sorted by name (a name's first entry first), so that each name of a write
// order is found without a scan of the whole table.
std::vector<const IniKeyDef*> SortedByName(std::span<const IniKeyDef> table) {
    std::vector<const IniKeyDef*> byName(table.size());
    for (size_t i = 0; i < table.size(); ++i) byName[i] = &table[i];
    std::stable_sort(byName.begin(), byName.end(),
                     [](const IniKeyDef* a, const IniKeyDef* b) { return std::strcmp(a->key, b->key) < 0; });
    return byName;
}

// The indexes of the tables that live as long as the program. Their storage is never freed, so
// no other table can ever stand at the same place; an index, once kept, never moves.
struct KeptIndex {
    const IniKeyDef* data;
    size_t size;
    std::unordered_map<std::string_view, const IniKeyDef*> byName;  // a name's first entry
    std::vector<IniHashedKey> hashed;                                // each entry's name with its hash
};
std::mutex gKeptMutex;
std::deque<KeptIndex>& Kept() {
    static std::deque<KeptIndex> kept;
    return kept;
}

}  // namespace

void KeepKeyTableIndex(std::span<const IniKeyDef> table) {
    std::unordered_map<std::string_view, const IniKeyDef*> byName;
    byName.reserve(table.size());
    std::vector<IniHashedKey> hashed;
    hashed.reserve(table.size());
    for (const IniKeyDef& k : table) {
        byName.try_emplace(k.key, &k);
        hashed.push_back(IniHashedKey::Of(k.key));
    }
    std::lock_guard lock(gKeptMutex);
    Kept().push_back({table.data(), table.size(), std::move(byName), std::move(hashed)});
}

namespace {

const IniHashedKey* KeptHashedKeys(std::span<const IniKeyDef> keys) {
    if (keys.empty()) return nullptr;
    const std::less<const IniKeyDef*> before;
    std::lock_guard lock(gKeptMutex);
    for (const KeptIndex& k : Kept())
        if (!before(keys.data(), k.data) && !before(k.data + k.size, keys.data() + keys.size()))
            return k.hashed.data() + (keys.data() - k.data);
    return nullptr;
}

}  // namespace

void WriteIniKeysInOrder(const char* section, std::span<const IniKeyDef> table,
                         std::span<const char* const> order) {
    const KeptIndex* kept = nullptr;
    {
        std::lock_guard lock(gKeptMutex);
        for (const KeptIndex& k : Kept())
            if (k.data == table.data() && k.size == table.size()) kept = &k;
    }
    // A table kept for the program's life is looked up by name; another is sorted for this write.
    std::vector<const IniKeyDef*> byName;
    if (!kept) byName = SortedByName(table);
    const auto find = [&](const char* name) -> const IniKeyDef* {
        if (kept) {
            const auto at = kept->byName.find(name);
            return at == kept->byName.end() ? nullptr : at->second;
        }
        const auto at =
            std::lower_bound(byName.begin(), byName.end(), name,
                             [](const IniKeyDef* a, const char* b) { return std::strcmp(a->key, b) < 0; });
        return at != byName.end() && std::strcmp((*at)->key, name) == 0 ? *at : nullptr;
    };
    // The entry each place of the order named last time, for a kept table: the writers write the
    // same orders at every save, often from a list made anew for it, so an order is known by its
    // table, its first name and its length, not by where it stands. The table is its kept entry,
    // not where its entries start: a table kept with fewer entries at the same place never takes
    // an entry beyond its own. An entry is taken again only when its name is the one at that place
    // now; an order that changed finds its entries anew.
    std::vector<const IniKeyDef*>* found = nullptr;
    if (kept && !order.empty()) {
        thread_local std::map<std::tuple<const KeptIndex*, const char*, size_t>, std::vector<const IniKeyDef*>> byOrder;
        constexpr size_t kOrdersKept = 64;
        if (byOrder.size() > kOrdersKept) byOrder.clear();
        found = &byOrder[{kept, order.front(), order.size()}];
        found->resize(order.size());
    }
    const size_t sectionHash = IniNameHash(section);
    for (size_t i = 0; i < order.size(); ++i) {
        const char* name = order[i];
        const IniKeyDef* k = found ? (*found)[i] : nullptr;
        if (!k || std::strcmp(k->key, name) != 0) k = find(name);
        if (found) (*found)[i] = k;
        if (k)
            WriteKey(section, sectionHash, *k, kept ? kept->hashed[static_cast<size_t>(k - kept->data)] : IniHashedKey::Of(k->key));
        else
            DebugLogPrint("[%s] %s: no such key to write\n", section, name);
    }
}

IniListValues ReadIniList(const char* section, const char* key, const char* defText, size_t textSize,
                          int maxPieces, const char* what, i64 maxValue,
                          const std::function<std::optional<i64>(std::string_view)>& parse) {
    NoteKeyAsked(section, key, IniTextId::Setting);
    const std::string text = IniGetText(section, key, defText, IniTextId::Setting);
    IniListValues out;
    out.values.reserve(static_cast<size_t>(std::max(maxPieces, 0)));
    std::string why;
    if (HasNonAscii(text)) why = "holds characters outside ASCII";
    // A list cut to its field would lose its last pieces, or end in half of one.
    else if (text.size() >= textSize)
        why = StrFormat("holds %zu characters, more than the %zu its field takes", text.size(), textSize - 1);
    // A piece past the last entry would be dropped without a word.
    int pieces = 0;
    ForEachIniListPiece(text, maxPieces + 1, [&](int, std::string_view) { ++pieces; });
    if (why.empty() && pieces > maxPieces)
        why = StrFormat("holds more than the %d values it takes", maxPieces);
    ForEachIniListPiece(text, maxPieces, [&](int n, std::string_view piece) {
        if (!why.empty()) return;
        const std::optional<i64> v = parse(piece);
        if (v && *v >= 0 && *v <= maxValue) {
            out.values.push_back(*v);
            return;
        }
        why = StrFormat("holds \"%s\" (value %d), which is not %s of 0 to %lld", IniNoteValue(piece).c_str(),
                        n + 1, what, static_cast<long long>(maxValue));
    });
    if (why.empty()) {
        ForgetRefusalStoppingStart(section, key);
        return out;
    }
    // Like every refused value, a refused list stops START (the reader may name its field).
    if (!OnlyChangesWhatIsShown(section, key)) StopStartWhileRefused(section, key, why);
    NoteIniValue(StrFormat("[%s] %s %s; the list \"%s\" is used instead.", section, key, why.c_str(),
                           IniNoteValue(defText).c_str()));
    out.values.clear();
    out.refused = true;
    out.why = why;
    ForEachIniListPiece(defText, maxPieces, [&](int, std::string_view piece) {
        if (const std::optional<i64> v = parse(piece)) out.values.push_back(*v);
    });
    return out;
}

std::vector<IniLineNotRead> NoteIniLinesNotRead(IniTextId id, const char* (*sectionRead)(std::string_view)) {
    const std::string& text = IniText(id);
    std::vector<IniLineNotRead> notRead;
    // Sections (group -1) and, in each section's group (the ordinal of its header), its keys.
    static thread_local FirstLines firstLines;
    firstLines.Clear();
    constexpr int kSectionsGroup = -1;
    int group = 0;
    std::string_view section;    // the header line of the section walked
    const char* read = nullptr;  // the section as the tool reads it, when it does
    bool counted = false;        // the lines walked are a section's keys
    int keysGroup = 0;           // the group of the section's first header
    int repeatOf = 0;            // the line of the first header, in a section written again
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        ++number;
        if (IniLineEndsSection(line)) {
            const size_t opens = line.find_first_not_of(" \t");
            ++group;
            section = line;
            std::string_view name;
            if (!IniHeaderName(line, &name)) {
                // Not a header ("[TestItems] ; steps", an indented one): no reader takes the keys
                // below it for its section's, whose defaults (tests off) would stand in for them, and
                // it ends the section above it. Named where either is a section that is read.
                std::string_view inner = line.substr(opens + 1);
                inner = inner.substr(0, inner.find(']'));
                const char* known = sectionRead(TrimBlanks(inner));
                if (known || read) {
                    const std::string why = StrFormat(
                        "line %d \"%s\" is not read as a section header: a header stands alone on its "
                        "line, \"[\" first",
                        number, IniNoteValue(line).c_str());
                    NoteIniValue(why + ".");
                    notRead.push_back({known ? known : read, kIniHeaderRefusal, why});
                }
                counted = false;
                read = nullptr;
                continue;
            }
            const auto [at, first] = firstLines.FirstOrAdd({kSectionsGroup, name, number, {}, group});
            // A section written again is not read: its keys are held against the first one's.
            counted = true;
            keysGroup = at->own;
            repeatOf = first ? 0 : at->number;
            read = sectionRead(name);
            if (!first)
                NoteIniValue(StrFormat("%s appears again on line %d (first on line %d): only the first is read.",
                                       std::string(section).c_str(), number, at->number));
            continue;
        }
        std::string_view name;
        if (!counted || !IniLineKeyName(line, &name)) continue;
        if (read && NameOutsideAscii(name)) {
            const std::string why = StrFormat(
                "line %d \"%s\" names a key with a character outside ASCII (a no-break space?), which no "
                "key answers to",
                number, IniNoteValue(line).c_str());
            NoteIniValue(std::string(section) + " " + why + ".");
            // Named as the key it was meant for, whose lines are then kept as they are (no line of
            // its default is added).
            std::string meant;
            for (char c : name)
                if (static_cast<unsigned char>(c) < 0x80) meant += c;
            meant = std::string(TrimBlanks(meant));
            notRead.push_back({read, meant.empty() ? std::string(name) : meant, why});
            continue;
        }
        const auto [at, first] = firstLines.FirstOrAdd({keysGroup, name, number, TrimmedValue(line)});
        if (first) {
            // Only in a section written again: no reader reads it, and its key's default stands in.
            if (read && repeatOf)
                notRead.push_back(
                    {read, std::string(name),
                     StrFormat("line %d \"%s\" stands in a section written again (first on line %d), "
                               "which is not read",
                               number, IniNoteValue(line).c_str(), repeatOf)});
            continue;
        }
        const std::string as = name == at->name ? std::string() : " as \"" + std::string(name) + "\"";
        NoteIniValue(StrFormat("%s %s appears again on line %d%s (first on line %d): only the first is read.",
                               std::string(section).c_str(), std::string(at->name).c_str(), number, as.c_str(),
                               at->number));
        if (read && TrimmedValue(line) != at->value)
            notRead.push_back({read, std::string(at->name),
                               StrFormat("is written again on line %d \"%s\" with another value", number,
                                         IniNoteValue(line).c_str())});
    }
    return notRead;
}

std::vector<IniLineNotRead> NoteIniLinesNotRead(IniTextId text, const char* section) {
    static thread_local const char* only = nullptr;
    only = section;
    return NoteIniLinesNotRead(
        text, [](std::string_view name) { return IniNamesEqual(name, only) ? only : nullptr; });
}

void StopStartForLinesNotRead(const std::vector<IniLineNotRead>& lines, IniTextId text) {
    for (const IniLineNotRead& l : lines)
        if (!OnlyChangesWhatIsShown(l.section.c_str(), l.key.c_str()))
            StopStartWhileRefused(l.section.c_str(), l.key.c_str(), l.reason, l.field, l.runUses, text);
}

namespace {

// Whether a and b (ASCII letters in any case) are one edit apart: a character added, dropped,
// changed, or two neighbours swapped.
bool OneEditApart(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && FoldedChar(a[i]) == FoldedChar(b[i])) ++i;
    if (i == a.size()) return a.size() != b.size();
    const auto same = [](std::string_view x, std::string_view y) {
        if (x.size() != y.size()) return false;
        for (size_t n = 0; n < x.size(); ++n)
            if (FoldedChar(x[n]) != FoldedChar(y[n])) return false;
        return true;
    };
    if (a.size() < b.size()) return same(a.substr(i), b.substr(i + 1));
    if (same(a.substr(i + 1), b.substr(i + 1))) return true;
    return i + 1 < a.size() && FoldedChar(a[i]) == FoldedChar(b[i + 1]) &&
           FoldedChar(a[i + 1]) == FoldedChar(b[i]) && same(a.substr(i + 2), b.substr(i + 2));
}

// The line with what no reader sees taken out (an encoding mark, a no-break or zero-width space)
// and full-width brackets read as brackets, blanks around it dropped.
std::string AsSeen(std::string_view line) {
    static constexpr std::pair<std::string_view, std::string_view> kSeenAs[] = {
        {"\xEF\xBB\xBF", ""},  {"\xC2\xA0", ""},      {"\xE2\x80\x8B", ""},  {"\xE2\x80\x8C", ""},
        {"\xE2\x80\x8D", ""},  {"\xE2\x81\xA0", ""},  {"\xEF\xBC\xBB", "["}, {"\xEF\xBC\xBD", "]"},
        {"\xE3\x80\x90", "["}, {"\xE3\x80\x91", "]"},
    };
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kSeenAs)
            if (line.substr(i).starts_with(from)) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        if (!replaced) out += line[i++];
    }
    return std::string(TrimBlanks(out));
}

// The name of a line that looks like a header once seen as a reader does not see it ("[name]",
// blanks after it), or nothing.
std::optional<std::string> LooksLikeHeader(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('[') == std::string_view::npos && line.find('\xEF') == std::string_view::npos &&
        line.find('\xE3') == std::string_view::npos)
        return std::nullopt;
    const std::string seen = AsSeen(line);
    std::string_view name;
    if (!IniHeaderName(seen, &name)) return std::nullopt;
    return std::string(name);
}

// Calls fn(number, line) for each line of the text, CR dropped.
template <typename Fn>
void ForEachLine(const std::string& text, Fn&& fn) {
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(++number, line);
    }
}

}  // namespace

namespace {

// The section and key asked under name in a section read other than the line's own (the first such
// in the sections' order), or none.
std::pair<const char*, const AskedKey*> KeyOfAnotherSection(const AskedKeysBySection& asked, const char* own,
                                                            std::string_view name,
                                                            const char* (*sectionRead)(std::string_view)) {
    const std::string folded = Folded(name);
    for (const auto& [section, keys] : asked) {
        const char* home = sectionRead(section);
        if (!home || home == own) continue;
        if (const auto at = keys.find(folded); at != keys.end()) return {home, &at->second};
    }
    return {nullptr, nullptr};
}

}  // namespace

std::vector<IniLineNotRead> NoteIniLinesNoKey(IniTextId id, const char* (*sectionRead)(std::string_view),
                                              bool aboveFirstHeader) {
    // The keys asked, copied: the walk looks up every line's name.
    const std::shared_ptr<const AskedKeysBySection> askedCopy = AskedKeysOf(id);
    const AskedKeysBySection& asked = *askedCopy;
    // The keys of the section last looked up (the walk goes section by section), and a buffer
    // for the folded names.
    const char* lastSection = nullptr;
    const AskedKeysOfSection* lastKeys = nullptr;
    std::string folded;
    const auto keyOf = [&](const char* section, std::string_view name) -> const AskedKey* {
        if (section != lastSection) {
            const auto keys = asked.find(FoldedInto(section, folded));
            lastSection = section;
            lastKeys = keys == asked.end() ? nullptr : &keys->second;
        }
        if (!lastKeys) return nullptr;
        const auto at = lastKeys->find(FoldedInto(name, folded));
        return at != lastKeys->end() ? &at->second : nullptr;
    };
    const auto nearKeyOf = [&](const char* section, std::string_view name) -> const AskedKey* {
        const auto keys = asked.find(Folded(section));
        if (keys == asked.end() || name.empty()) return nullptr;
        const AskedKey* near = nullptr;
        // A numbered key past the numbers read ("Level6_Value" where only 1 to 5 are) is another
        // program's key, or one of a row, not a misspelling.
        const auto numbered = [](std::string_view a, std::string_view b) {
            if (a.size() < b.size()) std::swap(a, b);
            size_t i = 0;
            while (i < b.size() && FoldedChar(a[i]) == FoldedChar(b[i])) ++i;
            const auto digit = [](char c) { return c >= '0' && c <= '9'; };
            if (a.size() > b.size()) return digit(a[i]);                              // a digit added
            return digit(a[i]) && digit(b[i]) && a.substr(i + 1) == b.substr(i + 1);  // one changed
        };
        const std::string own = Folded(name);
        for (const auto& [folded, key] : keys->second)
            if (OneEditApart(own, folded) && !numbered(own, folded) && (!near || key.name < near->name))
                near = &key;
        return near;
    };
    std::vector<IniLineNotRead> out;
    // The first block of each section the settings file's run reads: one whose lines name none of its
    // keys (remarks with "#", notes, keys commented out) runs every key of it on its default, as an
    // empty one would. (The parameter and timing files' section is held against their other
    // sections' keys by IniSectionLinesNotRead.)
    struct Block {
        const char* section = nullptr;
        int header = 0, firstLine = 0;
        std::string_view first;
        bool keyRead = false, refused = false;
    };
    std::vector<Block> blocks;
    Block* block = nullptr;
    const auto refuse = [&](const char* section, const std::string& key, const void* field, std::string why,
                            const char* home = nullptr) {
        NoteIniValue(StrFormat("[%s] %s.", section, why.c_str()));
        out.push_back({section, key, std::move(why), field, nullptr, home});
        if (block) block->refused = true;
    };
    std::vector<std::pair<int, std::string_view>> above;  // key lines above the first header
    const char* read = nullptr;
    bool headerSeen = false;
    ForEachLine(IniText(id), [&](int number, std::string_view line) {
        // Blank lines (form feeds, vertical tabs and no-break spaces too) and remarks are read as nothing.
        if (IniLineHoldsNothing(line)) return;
        const std::string_view t = TrimBlanks(line);
        if (IniLineEndsSection(line) || LooksLikeHeader(t)) {
            std::string_view name;
            if (!headerSeen) {
                headerSeen = true;
                const char* first = IniHeaderName(line, &name) ? sectionRead(name) : nullptr;
                for (const auto& [n, l] : above) {
                    std::string_view key;
                    IniLineKeyName(l, &key);
                    const char* section = first;
                    for (const auto& [folded, keys] : asked)
                        if (keys.contains(Folded(key)))
                            if (const char* s = sectionRead(folded)) section = s;
                    if (section)
                        refuse(section, std::string(key), nullptr,
                               StrFormat("line %d \"%s\" stands above the file's first section header, where "
                                         "no section reads it",
                                         n, IniNoteValue(l).c_str()));
                }
            }
            read = IniHeaderName(line, &name) ? sectionRead(name) : nullptr;
            block = nullptr;
            if (read && id == IniTextId::Setting && std::none_of(blocks.begin(), blocks.end(), [&](const Block& b) { return b.section == read; }))
                block = &blocks.emplace_back(Block{read, number, 0, {}, false, false});
            return;
        }
        if (block && block->firstLine == 0) block->first = line, block->firstLine = number;
        std::string_view name;
        const bool keyLine = IniLineKeyName(line, &name);
        if (!headerSeen) {
            if (aboveFirstHeader && keyLine) above.emplace_back(number, line);
            return;
        }
        // Names outside ASCII are named by NoteIniLinesNotRead.
        if (!read || (keyLine && NameOutsideAscii(name))) {
            if (block) block->refused = true;
            return;
        }
        if (keyLine && !name.empty() && keyOf(read, name)) {
            if (block) block->keyRead = true;
            return;
        }
        // A key of another section, written here: its own section's line (or default) would run,
        // and the line written here would be read by nobody.
        if (keyLine && !name.empty())
            if (const auto [home, key] = KeyOfAnotherSection(asked, read, name, sectionRead); key) {
                const std::string shown = IniNoteValue(line);
                std::string why =
                    StrFormat("line %d \"%s\" names a key of [%s], which the run reads only from [%s]",
                              number, shown.c_str(), home, home);
                if (std::string own; const int at = IniKeyLine(home, key->name.c_str(), id, &own))
                    why += StrFormat(" (line %d \"%s\")", at, IniNoteValue(own).c_str());
                why += ": no key reads it here; please move it into its own section";
                return refuse(read, std::string(name), key->field, std::move(why), home);
            }
        const std::string_view word = keyLine ? name : t.substr(0, t.find_first_of(" \t:"));
        const AskedKey* meant = keyLine ? nullptr : keyOf(read, word);
        if (!meant) meant = nearKeyOf(read, word);
        // A name far from every key is no key the tool reads, and none of its keys stands in for it.
        if (keyLine && !name.empty() && !meant) return;
        const std::string shown = IniNoteValue(line);
        std::string why = keyLine
                              ? StrFormat("line %d \"%s\" names no key of the section", number, shown.c_str())
                              : StrFormat("line %d \"%s\" is no \"key=value\" line", number, shown.c_str());
        if (meant) why += StrFormat(" (%s is one letter away)", meant->name.c_str());
        why += ": no key reads it";
        refuse(read, meant ? meant->name : std::string(word.empty() ? t : word),
               meant ? meant->field : nullptr, std::move(why));
    });
    block = nullptr;
    for (const Block& b : blocks)
        if (b.firstLine != 0 && !b.keyRead && !b.refused)
            refuse(b.section, kIniSectionRefusal, nullptr,
                   StrFormat("its header on line %d has no line of its keys under it (line %d \"%s\" "
                             "names none): it is read as a missing section, and every key of it would take "
                             "its default",
                             b.header, b.firstLine, IniNoteValue(b.first).c_str()));
    return out;
}

std::vector<IniLineNotRead> NoteIniLinesNoKey(IniTextId text, const char* section) {
    static thread_local const char* only = nullptr;
    only = section;
    return NoteIniLinesNoKey(
        text, [](std::string_view name) { return IniNamesEqual(name, only) ? only : nullptr; }, false);
}

std::vector<IniLineNotRead> IniSectionLinesNotRead(IniTextId id, const char* section,
                                                   std::span<const IniKeyDef> keysRead,
                                                   std::vector<std::string>* sameRepeats) {
    std::vector<IniLineNotRead> out;
    if (!IniSectionExists(section, id)) {
        const int header = IniSectionHeaderLine(section, id);
        std::string why =
            header > 0 ? StrFormat(
                             "its header on line %d has no key line under it: an empty section is read as a "
                             "missing one, and every key of it would take its default",
                             header)
                       : std::string("is missing from the file: every key of it would take its default");
        out.push_back({section, kIniSectionRefusal, std::move(why)});
        return out;
    }
    {
        // The walk notes repeats that harm nothing as well: those are kept apart.
        IniReadNotes scan;
        out = NoteIniLinesNotRead(id, section);
        // The walk notes every repeat of the file; those of this section that no line returned
        // names (the same value written again) are kept apart.
        for (const std::string& note : sameRepeats ? scan.lines() : std::vector<std::string>{}) {
            const size_t again = note.find(" appears again on line ");
            const std::string header = note.substr(0, note.find(']') + 1);
            std::string_view name;
            if (again == std::string::npos || !IniHeaderName(header, &name) || !IniNamesEqual(name, section))
                continue;
            const std::string at = note.substr(again + 15, note.find_first_of(" (", again + 23) - again - 15);
            const bool named = std::any_of(out.begin(), out.end(), [&](const IniLineNotRead& l) {
                return l.reason.find(at + " ") != std::string::npos;
            });
            if (!named) sameRepeats->push_back(note);
        }
    }
    for (const IniLineNotRead& l : out)
        NoteIniValue(StrFormat("[%s] %s %s.", l.section.c_str(), l.key.c_str(), l.reason.c_str()));
    for (IniLineNotRead& l : NoteIniLinesNoKey(id, section)) out.push_back(std::move(l));
    // A key the section lacks, written in another section of the file: the line meant for this
    // section (moved or pasted under the wrong header) is read by nobody, and the key's default runs.
    std::vector<const IniKeyDef*> lacking;
    for (const IniKeyDef& k : keysRead)
        if (IniKeyLine(section, k.key, id, nullptr) == 0) lacking.push_back(&k);
    if (lacking.empty()) return out;
    struct Elsewhere {
        int number = 0;
        std::string line, header;
        bool repeat = false;  // the key written again in that section: the likelier line moved
    };
    std::vector<Elsewhere> found(lacking.size());
    std::string header;
    std::vector<std::string> seen;  // the folded names of the section walked
    ForEachLine(IniText(id), [&](int number, std::string_view line) {
        std::string_view name;
        if (IniLineEndsSection(line)) {
            header = std::string(TrimBlanks(line));
            seen.clear();
            return;
        }
        if (header.empty() || !IniLineKeyName(line, &name)) return;
        std::string_view own;
        if (IniHeaderName(header, &own) && IniNamesEqual(own, section)) return;
        const std::string folded = Folded(name);
        const bool again = std::find(seen.begin(), seen.end(), folded) != seen.end();
        seen.push_back(folded);
        for (size_t i = 0; i < lacking.size(); ++i) {
            if (!IniNamesEqual(name, lacking[i]->key)) continue;
            Elsewhere& e = found[i];
            if (e.number == 0 || (again && !e.repeat)) e = {number, std::string(line), header, again};
        }
    });
    for (size_t i = 0; i < lacking.size(); ++i) {
        const Elsewhere& e = found[i];
        if (e.number == 0) continue;
        out.push_back(
            {section, lacking[i]->key,
             StrFormat("is not in [%s], while line %d \"%s\" under %s%s writes it: the run reads it "
                       "only from [%s], where its default would stand in; please move the line into "
                       "its section",
                       section, e.number, IniNoteValue(e.line).c_str(), IniNoteValue(e.header).c_str(),
                       e.repeat ? " (a second time there)" : "", section)});
        NoteIniValue(StrFormat("[%s] %s %s.", section, out.back().key.c_str(), out.back().reason.c_str()));
    }
    return out;
}

std::vector<IniHeaderLookAlike> IniHeaderLookAlikes(IniTextId id, std::span<const char* const> sections) {
    std::vector<IniHeaderLookAlike> out;
    ForEachLine(IniText(id), [&](int number, std::string_view line) {
        const std::optional<std::string> name = LooksLikeHeader(line);
        if (!name) return;
        std::string_view proper;
        const bool header = IniHeaderName(line, &proper);
        // A line that opens with "[" but is no header on its own is named where it stands.
        std::string_view inner;
        if (!header && IniLineEndsSection(line)) {
            inner = line.substr(line.find('[') + 1);
            inner = TrimBlanks(inner.substr(0, inner.find(']')));
        }
        for (const char* section : sections)
            if ((header && IniNamesEqual(proper, section)) || IniNamesEqual(inner, section)) return;
        for (const char* section : sections) {
            const size_t distance = IniNamesEqual(*name, section) ? 0 : OneEditApart(*name, section) ? 1 : 2;
            if (distance > 1) continue;
            out.push_back({section, number, std::string(line), distance});
            return;
        }
    });
    return out;
}
