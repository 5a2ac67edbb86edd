/*
 * Moves values between the settings file and record fields, driven by tables of key definitions.
 * Each IniKeyDef names its key, default, getter kind and field; the kind selects how text is
 * converted, while IniField handles the width of the memory behind it. Numbers pass through i64 in
 * both directions.
 */
#include "KQLib/IniKeys.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KQLib/IniText.h"

// Keeps only the low bytes that fit: 300 stored in a one-byte field becomes 44. Any other size
// leaves the memory untouched.
void IniField::Store(i64 v) const {
    switch (size) {
        case 1: *static_cast<u8*>(ptr) = static_cast<u8>(v); break;
        case 2: *static_cast<u16*>(ptr) = static_cast<u16>(v); break;
        case 4: *static_cast<u32*>(ptr) = static_cast<u32>(v); break;
        case 8: *static_cast<u64*>(ptr) = static_cast<u64>(v); break;
        default: break;
    }
}

// Signedness matters here, not in Store: the byte 0xFF loads as -1 when isSigned is set and as 255
// otherwise.
i64 IniField::Load() const {
    switch (size) {
        case 1: return isSigned ? *static_cast<i8*>(ptr) : *static_cast<u8*>(ptr);
        case 2: return isSigned ? *static_cast<i16*>(ptr) : *static_cast<u16*>(ptr);
        case 4: return isSigned ? *static_cast<i32*>(ptr) : *static_cast<u32*>(ptr);
        case 8: return *static_cast<i64*>(ptr);
        default: return 0;
    }
}

void ReadIniKey(const char* section, const IniKeyDef& k, std::string_view file) {
    switch (k.getter) {
        case IniGetter::Int:
            k.field.Store(IniGetInt(section, k.key, static_cast<i32>(k.def), file));
            break;
        case IniGetter::Hex:
            k.field.Store(IniGetHex(section, k.key, static_cast<u32>(k.def), file));
            break;
        case IniGetter::HexOrDec:
            k.field.Store(IniGetHexOrDec(section, k.key, static_cast<i32>(k.def), file));
            break;
        case IniGetter::Int64:
            k.field.Store(IniGetInt64(section, k.key, k.def));
            break;
        case IniGetter::String:
            // The field's size goes along as the buffer's capacity, so it must match the real
            // array.
            IniGetString(section, k.key, k.defText, k.field.Text(), k.field.size, file);
            break;
    }
}

void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, std::string_view file) {
    for (const IniKeyDef& k : keys) ReadIniKey(section, k, file);
}

void WriteIniKey(const char* section, const IniKeyDef& k) {
    switch (k.getter) {
        case IniGetter::Int:
        case IniGetter::HexOrDec:
            // HexOrDec keys are written by the plain integer setter, so the notation they had in
            // the file is not kept.
            IniSetInt(section, k.key, static_cast<i32>(k.field.Load()));
            break;
        case IniGetter::Hex: {
            char text[24];
            // The cast limits the text to eight digits, well within the buffer; 255 is written as
            // 0xFF.
            std::snprintf(text, sizeof text, "0x%X", static_cast<u32>(k.field.Load()));
            IniSetString(section, k.key, text);
            break;
        }
        case IniGetter::Int64:
            IniSetInt64(section, k.key, static_cast<u64>(k.field.Load()));
            break;
        case IniGetter::String: {
            // A text field is always terminated inside its size; never read past it.
            const char* t = k.field.Text();
            std::string value(t, strnlen(t, k.field.size));
            IniSetString(section, k.key, value.c_str());
            break;
        }
    }
}

void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys) {
    for (const IniKeyDef& k : keys) WriteIniKey(section, k);
}
