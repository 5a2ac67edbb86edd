// The chip-ID tokens that bridges report at byte 36 of their INQUIRY answer, with the family each
// names. The simulated bridges answer with the same table, so both sides agree by construction.
// The order matters: the first entry that matches wins, and the three-character entries compare
// bytes 37-39 only.
#pragma once

#include <array>

struct ChipIdToken {
    const char* token;  // 4 characters (offset 36) or 3 (offset 37)
    int offset;
    int family;
};

// The two digits of a 4-character token name its family.
inline constexpr std::array<ChipIdToken, 23> kChipIdTokens = {{
    {"ZB01", 36, 1},  {"ZB04", 36, 4},  {"ZB07", 36, 7},  {"ZC07", 36, 7},  {"ZB08", 36, 8},
    {"ZB09", 36, 9},  {"ZB10", 36, 10}, {"ZC10", 36, 10}, {"ZD10", 36, 10}, {"ZB13", 36, 13},
    {"Y31", 37, 13},  {"Y32", 37, 13},  {"Y33", 37, 13},  {"Y34", 37, 13},  {"ZC13", 36, 13},
    {"ZD13", 36, 13}, {"Y35", 37, 13},  {"ZE10", 36, 10}, {"ZF10", 36, 10}, {"ZB11", 36, 11},
    {"ZB12", 36, 12}, {"ZC12", 36, 12}, {"ZB14", 36, 14},
}};
