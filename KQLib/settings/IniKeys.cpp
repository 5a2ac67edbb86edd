#include "KQLib/settings/IniKeys.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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
    if (p.tooLarge || (!wide && p.magnitude > static_cast<u64>(INT64_MAX))) return "is too large";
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

// A name as the engine compares it: ASCII letters in lower case.
char FoldedChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = FoldedChar(c);
    return out;
}

// Keys are found in any letter case, so their ids are folded (KeptId).
// A key of the maps below, "section\nkey", as its two names: a read and a save look up every key
// of the file in them, and an id string put together per lookup cost more than the lookup.
struct KeyRef {
    std::string_view section, key;
};
// How an id compares with the id the names would make: <0, 0 or >0. Ids are kept folded; the
// names are compared as they fold, byte by byte as std::string compares.
int CompareId(std::string_view id, const KeyRef& r) {
    size_t i = 0;
    for (const std::string_view piece : {r.section, std::string_view("\n"), r.key}) {
        for (const char c : piece) {
            if (i == id.size()) return -1;
            const auto a = static_cast<unsigned char>(id[i++]), b = static_cast<unsigned char>(FoldedChar(c));
            if (a != b) return a < b ? -1 : 1;
        }
    }
    return i == id.size() ? 0 : 1;
}
struct IdLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    bool operator()(const std::string& a, const KeyRef& b) const { return CompareId(a, b) < 0; }
    bool operator()(const KeyRef& a, const std::string& b) const { return CompareId(b, a) > 0; }
};
// The same for a hash table: an id hashes as its two names do.
struct IdHash {
    using is_transparent = void;
    size_t operator()(const KeyRef& r) const {
        // FNV-1a over the folded names, so that an id and its names hash alike.
        size_t h = 14695981039346656037ULL;
        const auto add = [&h](char c) {
            h = (h ^ static_cast<unsigned char>(FoldedChar(c))) * 1099511628211ULL;
        };
        for (const char c : r.section) add(c);
        add('\n');
        for (const char c : r.key) add(c);
        return h;
    }
    size_t operator()(std::string_view id) const {
        const size_t nl = id.find('\n');
        return (*this)(
            KeyRef{id.substr(0, nl), nl == std::string_view::npos ? std::string_view() : id.substr(nl + 1)});
    }
};
struct IdEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(std::string_view a, const KeyRef& b) const { return CompareId(a, b) == 0; }
    bool operator()(const KeyRef& a, std::string_view b) const { return CompareId(b, a) == 0; }
};
// Refusals are listed in id order where their lines tie; kept lines are only looked up.
template <typename T>
using ById = std::map<std::string, T, IdLess>;
template <typename T>
using HashedById = std::unordered_map<std::string, T, IdHash, IdEqual>;
std::string KeptId(const char* section, const char* key) {
    return Folded(std::string(section) + '\n' + key);
}
// Erases the entry of [section] key, if there is one.
template <typename Map>
void EraseId(Map& m, const char* section, const char* key) {
    if (m.empty()) return;
    const auto at = m.find(KeyRef{section, key});
    if (at != m.end()) m.erase(at);
}

// Lines kept by the writers, by "section\nkey": the value, in the writer's form, for which the
// file's line stays as it was.
HashedById<std::string>& KeptLines() {
    static HashedById<std::string> m;
    return m;
}

// Refusals that stop START, by "section\nkey".
ById<RefusedIniKey>& StartRefusals() {
    static ById<RefusedIniKey> m;
    return m;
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

// Why an identity text is not written or compared as it stands, or "" when it is.
std::string IdentityProblem(std::string_view v) {
    if (v.empty()) return "is empty";
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t')
        return "has blanks before or after the text";
    if (v.front() == '"' || v.front() == '\'' || v.back() == '"' || v.back() == '\'')
        return "is in quotes, which would be part of the text";
    if (v.find(';') != std::string_view::npos || v.find(" #") != std::string_view::npos ||
        v.find("\t#") != std::string_view::npos)
        return "holds a remark (\";\" or \"#\" after a blank), which would be part of the text";
    return {};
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
    std::string text = heading + "\n";
    for (const std::string& line : notes.lines()) text += "\n" + line;
    ShowSettingsWarning(text + "\n\n" + closing);
}

void KeepIniLineWhile(const char* section, const char* key, std::string written) {
    KeptLines().insert_or_assign(KeptId(section, key), std::move(written));
}

void MoveKeptIniLine(const char* section, const char* key, std::string written) {
    const auto at = KeptLines().find(KeyRef{section, key});
    if (at != KeptLines().end()) at->second = std::move(written);
}

void ForgetKeptIniLine(const char* section, const char* key) {
    EraseId(KeptLines(), section, key);
}

namespace {

// Fields holding values worked out from a file whose refusals stand, by that file's text.
std::map<IniTextId, std::vector<const void*>>& HeldFields() {
    static std::map<IniTextId, std::vector<const void*>> m;
    return m;
}

bool RefusalsStandFor(IniTextId text) {
    return std::any_of(StartRefusals().begin(), StartRefusals().end(),
                       [text](const auto& entry) { return entry.second.text == text; });
}

// The keys whose value changes nothing but what the window shows.
constexpr ShownOnlyKey kShownOnly[] = {
    {"Setting", "ProductModel", "read and saved only; nothing else reads it"},
    {"Setting", "EnPanelStyle", "chooses list or block rows for the port panels"},
    {"Setting", "EnShowFreeBlkInfo", "shows the free-block figures on the port panels"},
    {"Setting", "WatermarkLocation", "places the watermark in the window"},
};

std::string TrimmedValue(std::string_view line) {
    std::string_view v = line.substr(line.find('=') + 1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return std::string(TrimBlanks(v));
}

bool NameOutsideAscii(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// The groups each derived key belongs to, by its id: a save asks for every key it writes.
HashedById<std::vector<const IniDerivedLines*>>& DerivedIndex() {
    static HashedById<std::vector<const IniDerivedLines*>> index;
    return index;
}

void SetIniDerivedLines(std::span<const IniDerivedLines> groups) {
    DerivedIndex().clear();
    for (const IniDerivedLines& g : groups)
        for (const IniKeyName& n : g.derived) DerivedIndex()[KeptId(n.section, n.key)].push_back(&g);
}

bool IniLineDerivedFromRefused(const char* section, const char* key) {
    // A save asks this for every key it writes; a file without refusals, the usual one, ends here.
    if (StartRefusals().empty()) return false;
    const auto at = DerivedIndex().find(KeyRef{section, key});
    if (at == DerivedIndex().end()) return false;
    for (const IniDerivedLines* g : at->second)
        for (const IniKeyName& source : g->sources)
            if (StartRefusals().find(KeyRef{source.section, source.key}) != StartRefusals().end())
                return true;
    return false;
}

std::span<const ShownOnlyKey> KeysThatOnlyChangeWhatIsShown() {
    return kShownOnly;
}

bool OnlyChangesWhatIsShown(const char* section, const char* key) {
    return std::any_of(std::begin(kShownOnly), std::end(kShownOnly), [&](const ShownOnlyKey& k) {
        return std::strcmp(k.section, section) == 0 && std::strcmp(k.key, key) == 0;
    });
}

bool IniLineKept(const char* section, const char* key, const std::string& written) {
    if (IniLineDerivedFromRefused(section, key)) return true;
    if (StartRefusals().find(KeyRef{section, key}) != StartRefusals().end()) return true;
    if (StartRefusals().find(KeyRef{section, kIniHeaderRefusal}) != StartRefusals().end()) return true;
    auto it = KeptLines().find(KeyRef{section, key});
    if (it == KeptLines().end()) return false;
    if (it->second == written) return true;
    KeptLines().erase(it);
    return false;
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
    StartRefusals().insert_or_assign(KeptId(section, key), std::move(r));
}

void ForgetRefusalStoppingStart(const char* section, const char* key) {
    EraseId(StartRefusals(), section, key);
}

void ForgetRefusalsStoppingStart(IniTextId text) {
    std::erase_if(StartRefusals(), [text](const auto& entry) { return entry.second.text == text; });
    HeldFields().erase(text);
}

void LiftRefusalsOfEnteredField(const void* ptr) {
    if (!ptr) return;
    for (auto it = StartRefusals().begin(); it != StartRefusals().end();) {
        if (it->second.field != ptr) {
            ++it;
            continue;
        }
        DebugLogPrint("[%s] %s: a value was entered; its refusal is lifted\n", it->second.section.c_str(),
                      it->second.key.c_str());
        ForgetKeptIniLine(it->second.section.c_str(), it->second.key.c_str());
        it = StartRefusals().erase(it);
    }
}

void HoldFieldsWhileRefused(IniTextId text, std::vector<const void*> fields) {
    HeldFields()[text] = std::move(fields);
}

bool IniFieldHoldsRefusedValue(const void* ptr) {
    if (!ptr) return false;
    for (const auto& [id, r] : StartRefusals())
        if (r.field == ptr) return true;
    for (const auto& [text, fields] : HeldFields())
        if (std::find(fields.begin(), fields.end(), ptr) != fields.end() && RefusalsStandFor(text))
            return true;
    return false;
}

std::vector<std::string> RefusalsStoppingStart() {
    std::vector<const RefusedIniKey*> standing;
    for (const auto& [id, r] : StartRefusals()) standing.push_back(&r);
    // By file, the settings file first, and in each file's order, as the operator corrects them.
    std::stable_sort(standing.begin(), standing.end(), [](const RefusedIniKey* a, const RefusedIniKey* b) {
        if (a->text != b->text) return a->text < b->text;
        return a->lineNumber < b->lineNumber;
    });
    std::vector<std::string> lines;
    if (std::string whole = SettingIniTextNotWhole(); !whole.empty()) lines.push_back(std::move(whole));
    if (std::string para = IniTextNotWhole(IniTextId::Para); !para.empty())
        lines.push_back("The parameter file " + para + ".");
    for (const RefusedIniKey* p : standing) {
        const RefusedIniKey& r = *p;
        if (r.runUses && !r.runUses()) continue;
        std::string text = StrFormat("[%s] %s", r.section.c_str(), r.key.c_str());
        if (r.lineNumber > 0)
            text += StrFormat(", line %d \"%s\"", r.lineNumber, IniNoteValue(r.line).c_str());
        if (r.text == IniTextId::Para) text += " (parameter file)";
        lines.push_back(text + ": " + r.reason);
    }
    return lines;
}

std::vector<RefusedIniKey> RecordedRefusalsStoppingStart() {
    std::vector<RefusedIniKey> out;
    for (const auto& [id, r] : StartRefusals()) out.push_back(r);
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

void ReadIniKey(const char* section, const IniKeyDef& k, IniTextId text) {
    const std::string raw = IniGetText(section, k.key, kMissing, TextOf(k, text));
    if (k.getter == IniGetter::String) {
        if (raw != kMissing && k.identity)
            if (const std::string why = IdentityProblem(raw); !why.empty())
                return RefuseText(section, k, why, text);
        if (raw != kMissing && HasNonAscii(raw))
            return RefuseText(section, k, "holds characters outside ASCII", text);
        if (raw != kMissing && k.refuseTooLong && raw.size() >= k.field.size)
            return RefuseText(section, k,
                              StrFormat("holds %zu characters, more than the %d its field takes", raw.size(),
                                        k.field.size - 1),
                              text);
        ForgetKeptIniLine(section, k.key);
        ForgetRefusalStoppingStart(section, k.key);
        IniGetString(section, k.key, k.defText, k.field.Text(), k.field.size, text);
        return;
    }
    ForgetKeptIniLine(section, k.key);
    ForgetRefusalStoppingStart(section, k.key);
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

void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, IniTextId text,
                 const IniReadHooks& hooks) {
    for (const IniKeyDef& k : keys) {
        if (hooks.before && !hooks.before(k)) continue;
        ReadIniKey(section, k, text);
        if (hooks.after) hooks.after(k);
    }
}

std::string IniKeyValueText(const IniKeyDef& k) {
    if (k.getter == IniGetter::String) return FieldText(k.field);
    const i64 v = k.field.Load();
    char text[32];
    if (k.getter == IniGetter::Int64) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
        return text;
    }
    switch (k.form) {
        case IniWriteForm::Hex4:
            std::snprintf(text, sizeof text, "0x%04X", static_cast<u32>(v));
            break;
        case IniWriteForm::Hex8:
            std::snprintf(text, sizeof text, "0x%08X", static_cast<u32>(v));
            break;
        case IniWriteForm::Signed16:
            std::snprintf(text, sizeof text, "%d", static_cast<i16>(v));
            break;
        case IniWriteForm::Plain:
            if (k.getter == IniGetter::Hex)
                std::snprintf(text, sizeof text, "0x%X", static_cast<u32>(v));
            else
                std::snprintf(text, sizeof text, "%d", static_cast<i32>(v));
            break;
    }
    return text;
}

void WriteIniKey(const char* section, const IniKeyDef& k) {
    const std::string value = IniKeyValueText(k);
    if (k.writeOnlyIfSet && (k.getter == IniGetter::String ? value.empty() : k.field.Load() == 0)) return;
    // A stand-in, or a value worked out from a refused one, is never saved over a line.
    if (IniFieldHoldsRefusedValue(k.field.ptr)) return;
    if (IniLineKept(section, k.key, value)) return;
    if (k.getter == IniGetter::Int64)
        IniSetInt64(section, k.key, static_cast<u64>(k.field.Load()));
    else
        IniSetString(section, k.key, value.c_str());
}

void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys) {
    for (const IniKeyDef& k : keys) WriteIniKey(section, k);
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
    for (const IniKeyDef& k : table) byName.try_emplace(k.key, &k);
    std::lock_guard lock(gKeptMutex);
    Kept().push_back({table.data(), table.size(), std::move(byName)});
}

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
    for (const char* name : order) {
        if (const IniKeyDef* k = find(name))
            WriteIniKey(section, *k);
        else
            DebugLogPrint("[%s] %s: no such key to write\n", section, name);
    }
}

void ForEachIniListPiece(std::string_view text, int maxPieces,
                         const std::function<void(int, std::string_view)>& fn) {
    int n = 0;
    while (n < maxPieces) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) fn(n++, piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

IniListValues ReadIniList(const char* section, const char* key, const char* defText, size_t textSize,
                          int maxPieces, const char* what, i64 maxValue,
                          const std::function<std::optional<i64>(std::string_view)>& parse) {
    const std::string text = IniGetText(section, key, defText, IniTextId::Setting);
    IniListValues out;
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
    std::map<std::string, int> sections;  // folded section name -> its first line
    struct FirstLine {
        std::string name;
        int number;
        std::string value;
    };
    std::map<std::string, FirstLine> keys;  // folded key -> its first line
    std::string section;
    const char* read = nullptr;  // the section as the tool reads it, when it does
    bool counted = false;        // the section's keys are those of its first header
    int number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        ++number;
        const size_t opens = line.find_first_not_of(" \t");
        if (opens != std::string_view::npos && line[opens] == '[') {
            keys.clear();
            section = std::string(line);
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
            const auto [at, first] = sections.try_emplace(Folded(name), number);
            counted = first;
            read = first ? sectionRead(name) : nullptr;
            if (!first)
                NoteIniValue(
                    StrFormat("%s appears again on line %d (first on line %d): only the first is read.",
                              section.c_str(), number, at->second));
            continue;
        }
        std::string_view name;
        if (!counted || !IniLineKeyName(line, &name)) continue;
        if (read && NameOutsideAscii(name)) {
            const std::string why = StrFormat(
                "line %d \"%s\" names a key with a character outside ASCII (a no-break space?), which no "
                "key answers to",
                number, IniNoteValue(line).c_str());
            NoteIniValue(section + " " + why + ".");
            // Named as the key it was meant for, whose lines are then kept as they are (no line of
            // its default is added).
            std::string meant;
            for (char c : name)
                if (static_cast<unsigned char>(c) < 0x80) meant += c;
            meant = std::string(TrimBlanks(meant));
            notRead.push_back({read, meant.empty() ? std::string(name) : meant, why});
            continue;
        }
        const auto [at, first] =
            keys.try_emplace(Folded(name), FirstLine{std::string(name), number, TrimmedValue(line)});
        if (first) continue;
        const std::string as = name == at->second.name ? std::string() : " as \"" + std::string(name) + "\"";
        NoteIniValue(StrFormat("%s %s appears again on line %d%s (first on line %d): only the first is read.",
                               section.c_str(), at->second.name.c_str(), number, as.c_str(),
                               at->second.number));
        if (read && TrimmedValue(line) != at->second.value)
            notRead.push_back({read, at->second.name,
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
            StopStartWhileRefused(l.section.c_str(), l.key.c_str(), l.reason, nullptr, nullptr, text);
}
