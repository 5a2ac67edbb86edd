// Key tables: a settings section is read (and written) by walking a table of its keys, each
// naming its getter, the field that receives it and its default. Adding a section is a matter of
// writing its table.
#pragma once

#include <cstring>
#include <span>
#include <string_view>

#include "KQLib/KQTypes.h"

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

struct IniKeyDef {
    const char* key;
    IniGetter getter;
    IniField field;
    i64 def = 0;
    const char* defText = "";
};

// Table helpers: IniKeyDef{ "Key", IniGetter::Int, IniField::Of(rec.Field), 10 }.
template <typename T>
IniKeyDef IntKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int, IniField::Of(field), def, ""};
}
template <typename T>
IniKeyDef HexKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Hex, IniField::Of(field), def, ""};
}
template <typename T>
IniKeyDef HexOrDecKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::HexOrDec, IniField::Of(field), def, ""};
}
template <typename T>
IniKeyDef Int64Key(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int64, IniField::Of(field), def, ""};
}
template <size_t N>
IniKeyDef TextKey(const char* key, char (&field)[N], const char* def = "") {
    return {key, IniGetter::String, IniField::Of(field), 0, def};
}

// Reads one key into its field from the text that fileName selects.
void ReadIniKey(const char* section, const IniKeyDef& k, std::string_view fileName);
// Reads every key of the table, in table order.
void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, std::string_view fileName);

// Writes one key from its field into the settings text: numbers with "%d" (IniSetInt) or, for
// 64-bit fields, unsigned decimal (IniSetInt64); hex keys as "0x%X"; texts as they stand.
void WriteIniKey(const char* section, const IniKeyDef& k);
void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys);
