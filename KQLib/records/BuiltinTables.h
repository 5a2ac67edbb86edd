// Read-only tables shared by the settings layer, the image builders and the windows: the fixed
// tags of loader pages and images, the page maps of the loader and result blocks, the letters of
// the system-firmware file name and the display names of flash properties.
#pragma once

#include <array>
#include <cstddef>

#include "KQLib/records/KQTypes.h"

// A tag copied by fixed width: some carry their terminating zero, some are cut before it.
struct FixedTag {
    const char* text;
    size_t width;  // bytes copied
};

struct _FixedTagTable {
    FixedTag LdbkBlocks;       // "LDBK BLOCKS V00" with its zero: first loader-block tag
    FixedTag LdbkConfig;       // "LDBK CONFIG V00" with its zero: loader information page
    FixedTag Sort;             // "SORT": RDT setting page
    FixedTag AutoGetNandInfo;  // flash auto-detect record and its table page
    FixedTag SpiTag;           // mark of the SPI firmware image
    FixedTag LdpcTable1;       // head of loader-block LDPC page 1
    FixedTag LdpcTable2;       // head of loader-block LDPC page 3
};

inline constexpr _FixedTagTable FixedTagTable = {
    {"LDBK BLOCKS V00", 16},  {"LDBK CONFIG V00", 16},  {"SORT", 4},
    {"AUTOGETNANDINFO", 15},  {"FM_SPI_TAG_V0001", 16}, {"LDBK LDPC TABLE1", 16},
    {"LDBK LDPC TABLE2", 16},
};

// Copies the tag's bytes (exactly its width) to dst.
void CopyFixedTag(void* dst, const FixedTag& tag);

// The three page maps: logical page 0-127 to physical page.
inline constexpr int kPageMapEntries = 128;
enum PageMapIndex { kPageMapIdentity = 0, kPageMapOdd = 1, kPageMapEven = 2 };
extern const std::array<std::array<u16, kPageMapEntries>, 3> tbl_PageMapInit;
// The map a page-map id selects: 1 the even-pages map, 2 the odd-pages map, any other the
// identity map.
const u16* PageMapForId(u8 pageMapId);

// Letters of the system-firmware file-name code: three columns (blocks per LUN, pages per block,
// page size in KB) of 45 rows; unused rows are zero.
struct _FlashNameCode {
    char ch;
    char zero;
    u16 value;
};
inline constexpr int kFlashNameCodeRows = 45;
enum FlashNameCodeColumn { kNameCodeBlocks = 0, kNameCodePages = 1, kNameCodePageSize = 2 };
extern const _FlashNameCode FlashNameCodeTable[3][kFlashNameCodeRows];

// Display names of flash properties.
struct _FlashInfoNameTables {
    const char* const* vendor;
    int vendorCount;
    const char* const* cellType;
    int cellTypeCount;
    const char* const* eccMode;
    int eccModeCount;
    const char* const* flashIF;  // order of the interface choice list
    int flashIFCount;
};
extern const _FlashInfoNameTables FlashInfoNameTables;
// Interface type stored for each position of the interface choice list.
extern const u8 kFlashIFTypeOfChoice[7];

// The name at index, or "" when the index is outside the list (ECC mode 4, for instance).
const char* FlashVendorName(u8 vendor);
const char* FlashCellTypeName(u8 cellType);
const char* FlashEccModeName(u8 eccMode);
const char* FlashIFChoiceName(int position);
