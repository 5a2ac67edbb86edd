/*
 * Turns text into a 32-bit integer in one left-to-right pass: the prefix fixes the base, base and
 * sign fix the limit, and DigitValue rejects characters outside that base.
 */
#include "KQLib/settings/StrToInt.h"

namespace {

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

}  // namespace

std::optional<i32> StrToIntChecked(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < t.size() && (t[i] == 'x' || t[i] == 'X')) {
        base = 16;
        ++i;
    }
    // Refuses blank text, a lone sign and a bare prefix such as "0x".
    if (i == t.size()) return std::nullopt;
    const u64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    u64 value = 0;
    for (; i < t.size(); ++i) {
        const int d = DigitValue(t[i], base);
        if (d < 0) return std::nullopt;
        value = value * static_cast<u64>(base) + static_cast<u64>(d);
        // Checked after each digit, so value fits 32 bits before the next multiply and long text
        // cannot wrap the u64.
        if (value > limit) return std::nullopt;
    }
    // Negating as unsigned avoids signed overflow: "-2147483648" stays 0x80000000, and
    // "-0xFFFFFFFF" gives 1.
    const u32 bits = negative ? static_cast<u32>(0u - static_cast<u32>(value)) : static_cast<u32>(value);
    return static_cast<i32>(bits);
}
