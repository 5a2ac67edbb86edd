// Key tables: a settings section is read (and written) by walking a table of its keys, each
// naming its getter, the field that receives it and its default. Adding a section is a matter of
// writing its table.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/IniText.h"

enum class IniGetter : u8 {
    Int,       // IniGetInt, decimal
    Hex,       // IniGetHex, "0x" and hexadecimal digits
    HexOrDec,  // IniGetHexOrDec
    Int64,     // IniGetInt64
    String,    // IniGetString into a char[n] field
};

// A field of a record: where it is, how wide, whether signed (numbers) or its size (texts).
struct IniField {
    void* ptr = nullptr;
    u16 size = 0;  // bytes of a number (1, 2, 4, 8), or of a text field
    bool isSigned = false;
    bool isText = false;

    static IniField Of(u8& f) { return {&f, 1, false, false}; }
    static IniField Of(i8& f) { return {&f, 1, true, false}; }
    static IniField Of(u16& f) { return {&f, 2, false, false}; }
    static IniField Of(i16& f) { return {&f, 2, true, false}; }
    static IniField Of(u32& f) { return {&f, 4, false, false}; }
    static IniField Of(i32& f) { return {&f, 4, true, false}; }
    static IniField Of(u64& f) { return {&f, 8, false, false}; }
    static IniField Of(i64& f) { return {&f, 8, true, false}; }
    template <size_t N>
    static IniField Of(char (&f)[N]) {
        static_assert(N <= 0xFFFF);
        return {f, static_cast<u16>(N), false, true};
    }

    // Stores the low bits of v that fit the field.
    void Store(i64 v) const;
    // The field's value, sign-extended for signed fields.
    i64 Load() const;
    char* Text() const { return static_cast<char*>(ptr); }
};

// How a writer formats a number. Plain: "%d" of the field's value (unsigned for u8 and u16,
// signed for 32-bit fields), unsigned decimal for 64-bit fields, "0x%X" for hex keys.
enum class IniWriteForm : u8 {
    Plain,
    Signed16,  // "%d" of the field taken as a signed 16-bit number
    Hex4,      // "0x%04X"
    Hex8,      // "0x%08X"
};

struct IniKeyDef {
    const char* key;
    IniGetter getter;
    IniField field;
    i64 def = 0;
    const char* defText = "";
    IniWriteForm form = IniWriteForm::Plain;
    // Written only when the field is not empty (texts) or not zero (numbers); otherwise the
    // file's line stays as it was.
    bool writeOnlyIfSet = false;
    // A text too long for its field is refused (with a message) instead of being cut: the field
    // takes the default (or refusedText when set), and the file's line is kept on saving while the
    // field still holds it.
    bool refuseTooLong = false;
    const char* refusedText = nullptr;

    IniKeyDef WrittenAs(IniWriteForm f) const {
        IniKeyDef k = *this;
        k.form = f;
        return k;
    }
    IniKeyDef WrittenOnlyIfSet() const {
        IniKeyDef k = *this;
        k.writeOnlyIfSet = true;
        return k;
    }
    IniKeyDef RefusingTooLong(const char* useInstead = nullptr) const {
        IniKeyDef k = *this;
        k.refuseTooLong = true;
        k.refusedText = useInstead;
        return k;
    }
};

// Table helpers: IniKeyDef{ "Key", IniGetter::Int, IniField::Of(rec.Field), 10 }.
template <typename T>
IniKeyDef IntKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef HexKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Hex, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef HexOrDecKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::HexOrDec, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef Int64Key(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int64, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <size_t N>
IniKeyDef TextKey(const char* key, char (&field)[N], const char* def = "") {
    return {key, IniGetter::String, IniField::Of(field), 0, def, IniWriteForm::Plain, false, false};
}

// Hooks of a section reader around single keys (every key of the table is passed to them).
struct IniReadHooks {
    // False: the key is not read and its field keeps its value.
    std::function<bool(const IniKeyDef&)> before;
    // Runs after the key was read: values derived from it.
    std::function<void(const IniKeyDef&)> after;
};

// Builds, once, the index by name that WriteIniKeysInOrder uses for a table that lives as long as
// the program (KeyTableOf's); other tables are indexed at each write.
void KeepKeyTableIndex(std::span<const IniKeyDef> table);

// The table a builder gives, built once for each program variant: a read and a save walk every
// section's table, and a table differs only by the variant (its fields are the records', its
// defaults fixed). Safe to call from any thread.
template <std::vector<IniKeyDef> (*Build)()>
std::span<const IniKeyDef> KeyTableOf() {
    static std::vector<IniKeyDef> tables[2];
    static std::once_flag built[2];
    const size_t v = CurrentProgramVariant() == ProgramVariant::Rewrite ? 1 : 0;
    std::call_once(built[v], [v] {
        tables[v] = Build();
        KeepKeyTableIndex(tables[v]);
    });
    return tables[v];
}

// Reads one key into its field from the given text. A number that is not written as its getter
// expects is logged with the value the engine gave it.
void ReadIniKey(const char* section, const IniKeyDef& k, IniTextId text);
// Reads every key of the table, in table order.
void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, IniTextId text,
                 const IniReadHooks& hooks = {});

// The field's value as the writer sets it (see IniWriteForm; texts as they stand).
std::string IniKeyValueText(const IniKeyDef& k);
// Writes one key from its field into the settings text.
void WriteIniKey(const char* section, const IniKeyDef& k);
void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys);
// Writes the keys named in order, each from the first entry of the table with its name.
void WriteIniKeysInOrder(const char* section, std::span<const IniKeyDef> table,
                         std::span<const char* const> order);
// The first entry of the table named key, or nullptr.
const IniKeyDef* FindIniKey(std::span<const IniKeyDef> table, const char* key);

// Calls fn(index, piece) for the non-empty pieces of a comma list ("5,0x0A,,3"), index counting
// only those, for at most maxPieces pieces.
void ForEachIniListPiece(std::string_view text, int maxPieces,
                         const std::function<void(int, std::string_view)>& fn);
