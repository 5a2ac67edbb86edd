#include "KQLib/settings/IniKeys.h"

#include <algorithm>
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
        case 1: *static_cast<u8*>(ptr) = static_cast<u8>(v); break;
        case 2: *static_cast<u16*>(ptr) = static_cast<u16>(v); break;
        case 4: *static_cast<u32*>(ptr) = static_cast<u32>(v); break;
        case 8: *static_cast<u64*>(ptr) = static_cast<u64>(v); break;
        default: break;
    }
}

i64 IniField::Load() const {
    switch (size) {
        case 1: return isSigned ? *static_cast<i8*>(ptr) : *static_cast<u8*>(ptr);
        case 2: return isSigned ? *static_cast<i16*>(ptr) : *static_cast<u16*>(ptr);
        case 4: return isSigned ? *static_cast<i32*>(ptr) : *static_cast<u32*>(ptr);
        case 8: return *static_cast<i64*>(ptr);
        default: return 0;
    }
}

namespace {

// A lookup default that no value can equal: values never hold a line end.
constexpr std::string_view kMissing = "\n";

IniTextId TextOf(const IniKeyDef& k, IniTextId text) {
    // The 64-bit getter always reads the settings text.
    return k.getter == IniGetter::Int64 ? IniTextId::Setting : text;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsSignedDecimal(std::string_view v) {
    if (!v.empty() && v[0] == '-') v.remove_prefix(1);
    return AllOf(v, IsDec);
}
bool IsHexValue(std::string_view v) { return v.starts_with("0x") && AllOf(v.substr(2), IsHex); }

// Whether a present, non-empty value is written the way the key's getter reads it whole (blanks
// after the "=" are skipped by every number getter).
bool IsCleanNumber(IniGetter g, std::string_view v) {
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
    if (v.empty()) return true;
    switch (g) {
        case IniGetter::Int: return IsSignedDecimal(v);
        case IniGetter::Hex: return IsHexValue(v);
        case IniGetter::HexOrDec: {
            if (IsHexValue(v)) return true;
            while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
            if (!v.empty() && v[0] == '+') v.remove_prefix(1);
            return IsSignedDecimal(v);
        }
        case IniGetter::Int64: return AllOf(v, IsDec);
        case IniGetter::String: return true;
    }
    return true;
}

// Texts refused as too long, by "section\nkey": what the field was given instead. While the
// field still holds that, the writer leaves the file's line alone.
std::map<std::string, std::string>& Refused() {
    static std::map<std::string, std::string> m;
    return m;
}
std::string RefusedId(const char* section, const char* key) { return std::string(section) + '\n' + key; }

std::string FieldText(const IniField& f) { return std::string(f.Text(), strnlen(f.Text(), f.size)); }

void StoreText(const IniField& f, std::string_view text) {
    std::memset(f.ptr, 0, f.size);
    std::memcpy(f.ptr, text.data(), std::min<size_t>(text.size(), f.size - 1u));
}

// A text that does not fit its field: refused with a message, the field takes the default.
bool RefuseTooLongText(const char* section, const IniKeyDef& k, IniTextId text) {
    const std::string raw = IniGetText(section, k.key, kMissing, text);
    if (raw == kMissing || raw.size() < k.field.size) {
        Refused().erase(RefusedId(section, k.key));
        return false;
    }
    const char* instead = k.refusedText ? k.refusedText : k.defText;
    std::string message = StrFormat("[%s] %s holds %zu characters, more than the %d its field takes.\n",
                                    section, k.key, raw.size(), k.field.size - 1);
    if (*instead)
        message +=
            StrFormat("The value is not used (\"%s\" is used instead) and the file keeps it.", instead);
    else
        message += "The value is not used and the file keeps it.";
    ShowSettingsWarning(message);
    StoreText(k.field, instead);
    Refused()[RefusedId(section, k.key)] = FieldText(k.field);
    return true;
}

// A number read from a value not written the way its getter reads it whole is logged.
void LogUncleanNumber(const char* section, const IniKeyDef& k, const std::string& raw) {
    if (raw.empty() || IsCleanNumber(k.getter, raw)) return;
    DebugLogPrint("[%s] %s=%s is not a number as the key is written; read as %lld\n", section, k.key,
                  raw.c_str(), static_cast<long long>(k.field.Load()));
}

}  // namespace

void ReadIniKey(const char* section, const IniKeyDef& k, IniTextId text) {
    if (k.getter == IniGetter::String) {
        if (k.refuseTooLong && RefuseTooLongText(section, k, text)) return;
        IniGetString(section, k.key, k.defText, k.field.Text(), k.field.size, text);
        return;
    }
    // A number: its value is looked up once, read as the key's getter reads it, and logged when
    // it is not written as that getter reads it whole.
    const std::string raw = IniGetText(section, k.key, kMissing, TextOf(k, text));
    if (raw == kMissing) {
        switch (k.getter) {
            case IniGetter::Hex: k.field.Store(static_cast<u32>(k.def)); break;
            case IniGetter::Int64: k.field.Store(k.def); break;
            default: k.field.Store(static_cast<i32>(k.def)); break;
        }
        return;
    }
    switch (k.getter) {
        case IniGetter::Int: k.field.Store(IniIntOf(raw, static_cast<i32>(k.def))); break;
        case IniGetter::Hex: k.field.Store(IniHexOf(raw)); break;
        case IniGetter::HexOrDec: k.field.Store(IniHexOrDecOf(raw)); break;
        case IniGetter::Int64: k.field.Store(IniInt64Of(raw, k.def)); break;
        case IniGetter::String: break;
    }
    LogUncleanNumber(section, k, raw);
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
        case IniWriteForm::Hex4: std::snprintf(text, sizeof text, "0x%04X", static_cast<u32>(v)); break;
        case IniWriteForm::Hex8: std::snprintf(text, sizeof text, "0x%08X", static_cast<u32>(v)); break;
        case IniWriteForm::Signed16: std::snprintf(text, sizeof text, "%d", static_cast<i16>(v)); break;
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
    if (k.refuseTooLong) {
        auto it = Refused().find(RefusedId(section, k.key));
        if (it != Refused().end()) {
            if (it->second == value) return;
            Refused().erase(it);
        }
    }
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
        const auto at = std::lower_bound(byName.begin(), byName.end(), name, [](const IniKeyDef* a, const char* b) {
            return std::strcmp(a->key, b) < 0;
        });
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
