/*
 * Holds constant tables and the small lookups over them. The page maps are computed from a
 * formula, while the name lists and the file-name letters are written out by hand. The name
 * functions all go through one bounds-checked helper, so an index outside a list gives an empty
 * text. Nothing here changes after start-up, so the lookups need no lock.
 */
#include "KQLib/records/BuiltinTables.h"

#include <cstring>

namespace {

// The odd map keeps page 0 and then takes odd pages: i = 0, 1, 2, 127 give 0, 1, 3, 253. The even
// map gives 0, 2, 4, 254 for the same entries.
constexpr u16 PageOf(int map, int i) {
    switch (map) {
        case kPageMapOdd:
            return static_cast<u16>(i == 0 ? 0 : 2 * i - 1);
        case kPageMapEven:
            return static_cast<u16>(2 * i);
        default:
            return static_cast<u16>(i);
    }
}

constexpr std::array<std::array<u16, kPageMapEntries>, 3> MakePageMaps() {
    std::array<std::array<u16, kPageMapEntries>, 3> maps{};
    // m is both the row and the map PageOf builds, so the rows follow the PageMapIndex values.
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < kPageMapEntries; ++i) maps[m][i] = PageOf(m, i);
    return maps;
}

const char* const kVendorNames[] = {"Micron", "Samsung", "Toshiba", "Hynix", "Intel", "SanDisk", "YMTC"};
const char* const kCellTypeNames[] = {"SLC", "MLC", "TLC", "QLC"};
const char* const kEccModeNames[] = {"LDPC Rate 1", "LDPC Rate 2", "LDPC Rate 3", "LDPC Rate 4"};
// Keep this order in step with kFlashIFTypeOfChoice, which is read by the same position.
const char* const kFlashIFNames[] = {"Legacy",    "Toggle 2.0",           "Legacy to Toggle 1.0",
                                     "ONFI 3.0",  "Legacy to Toggle 2.0", "ONFI 4.0",
                                     "Toggle 1.0"};

template <size_t N>
const char* NameAt(const char* const (&names)[N], int index) {
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "";
}

}  // namespace

// dst needs room for tag.width bytes. "SORT" has width 4, so no terminating zero is written after
// it.
void CopyFixedTag(void* dst, const FixedTag& tag) {
    std::memcpy(dst, tag.text, tag.width);
}

const std::array<std::array<u16, kPageMapEntries>, 3> tbl_PageMapInit = MakePageMaps();

const u16* PageMapForId(u8 pageMapId) {
    // The ids are not PageMapIndex values: id 1 is the even map, though kPageMapEven is 2.
    // Indexing the table by id would swap the two.
    switch (pageMapId) {
        case 1:
            return tbl_PageMapInit[kPageMapEven].data();
        case 2:
            return tbl_PageMapInit[kPageMapOdd].data();
        default:
            return tbl_PageMapInit[kPageMapIdentity].data();
    }
}

// Rows as the firmware files are named; two values share a letter in places (Q and R of the
// blocks column), and a later matching row wins.
const _FlashNameCode FlashNameCodeTable[3][kFlashNameCodeRows] = {
    {
        {'A', 0, 1024}, {'B', 0, 2048}, {'C', 0, 4096}, {'D', 0, 8192}, {'E', 0, 16384}, {'F', 0, 1008},
        {'G', 0, 3912}, {'H', 0, 3944}, {'I', 0, 2956}, {'J', 0, 2016}, {'K', 0, 5916},  {'L', 0, 2540},
        {'M', 0, 2192}, {'N', 0, 1516}, {'O', 0, 944},  {'P', 0, 2944}, {'Q', 0, 4276},  {'Q', 0, 2132},
        {'R', 0, 4212}, {'R', 0, 4252}, {'S', 0, 2148}, {'T', 0, 3916}, {'U', 0, 7836},  {'V', 0, 1980},
        {'W', 0, 1352}, {'X', 0, 2852}, {'Y', 0, 5088}, {'Z', 0, 1968}, {'1', 0, 2012},  {'2', 0, 3816},
        {'3', 0, 5752}, {'4', 0, 2004}, {'5', 0, 1032}, {'6', 0, 5736},
    },
    {
        {'A', 0, 64},
        {'B', 0, 128},
        {'C', 0, 256},
        {'D', 0, 512},
        {'E', 0, 1024},
        {'F', 0, 1536},
        {'G', 0, 2048},
        {'H', 0, 2304},
        {'I', 0, 576},
        {'J', 0, 768},
        {'K', 0, 1728},
        {'L', 0, 5184},
        {'M', 0, 3072},
        {'N', 0, 1152},
        {'O', 0, 3456},
        {'P', 0, 4608},
        {'Q', 0, 1104},
        {'R', 0, 9216},
    },
    {
        {'A', 0, 4},
        {'B', 0, 8},
        {'C', 0, 16},
        {'D', 0, 32},
    },
};

// The counts are typed by hand and must change with the arrays above.
const _FlashInfoNameTables FlashInfoNameTables = {
    kVendorNames, 7, kCellTypeNames, 4, kEccModeNames, 4, kFlashIFNames, 7,
};

// Position 3, "ONFI 3.0", is stored as type 8.
const u8 kFlashIFTypeOfChoice[7] = {0, 1, 3, 8, 9, 10, 7};

const char* FlashVendorName(u8 vendor) {
    return NameAt(kVendorNames, vendor);
}
const char* FlashCellTypeName(u8 cellType) {
    return NameAt(kCellTypeNames, cellType);
}
const char* FlashEccModeName(u8 eccMode) {
    return NameAt(kEccModeNames, eccMode);
}
// Takes the list position, not the stored type: type 8 would give "" here.
const char* FlashIFChoiceName(int position) {
    return NameAt(kFlashIFNames, position);
}
