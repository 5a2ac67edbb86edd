/*
 * One byte-wise shift serves both directions, subtracting key codes to read a value and adding
 * them to store it.
 */
#include "KQLib/settings/SortIniScramble.h"

namespace {

std::string Shift(std::string_view in, int sign) {
    std::string out(in);
    if (in.size() < 2) return out;
    for (size_t p = 0; p < out.size(); ++p) {
        const int k = static_cast<unsigned char>(kSortIniScrambleKey[p % kSortIniScrambleKey.size()]);
        // The mask also wraps a negative sum: byte 0x10 less key code 0x37 becomes 0xD9.
        out[p] = static_cast<char>((static_cast<unsigned char>(out[p]) + sign * k) & 0xFF);
    }
    return out;
}

}  // namespace

std::string UnscrambleSortValue(std::string_view stored) {
    return Shift(stored, -1);
}

std::optional<std::string> ScrambleSortValue(std::string_view plain) {
    std::string out = Shift(plain, +1);
    for (char c : out)
        if (c == '\0' || c == '\n' || c == '\r') return std::nullopt;
    return out;
}
