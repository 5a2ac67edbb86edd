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

inline constexpr std::array<ChipIdToken, 23> kChipIdTokens = {{
    {"FQ1S", 36, 1},  {"FQ4S", 36, 4},  {"FQ7A", 36, 7},  {"FQ7B", 36, 7},  {"FQ8S", 36, 8},
    {"FQ9S", 36, 9},  {"FUA1", 36, 10}, {"FUA2", 36, 10}, {"FUA3", 36, 10}, {"FDAX", 36, 13},
    {"D31", 37, 13},  {"D32", 37, 13},  {"D33", 37, 13},  {"D34", 37, 13},  {"FDBX", 36, 13},
    {"FDCX", 36, 13}, {"D35", 37, 13},  {"FUB1", 36, 10}, {"FUB2", 36, 10}, {"FQBS", 36, 11},
    {"FQCA", 36, 12}, {"FQCB", 36, 12}, {"FQES", 36, 14},
}};
