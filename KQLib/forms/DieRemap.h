// The die remap tables: from the die map of the settings (which dies exist, which take part, how
// many LUNs each has, which LUN boxes are checked) to the tables the run and the drive images use:
// the logical-to-physical die map, the power table, the CH/CE enables and orders, the geometry's
// channel and CE counts, the LUN count, the firmware's die order and die index, and the
// diagnostic program's die slots.
//
// BuildDieRemapTables is pure; SetDieReMapPara takes its inputs from the settings record and
// stores its tables there, or stores nothing when the selection does not fit the tables.
#pragma once

#include <string>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"

// Die map bytes: no die at this channel and CE; a die present but left out by the operator.
inline constexpr u8 kDieAbsent = 0xFF;
inline constexpr u8 kDieLeftOut = 0xEE;
// The die tables hold 64 dies, 16 in each of the diagnostic program's four channel slots.
inline constexpr int kMaxDies = 64;
inline constexpr int kMaxDiesPerChannelSlot = 16;

struct DieMapSelection {
    u8 ph[4][8] = {};      // Bank_Ch_Ph ([FlashSetting] DiePh): 0xFF no die
    u8 ui[4][8] = {};      // Bank_Ch_UI ([FlashSetting] DieReMap): 0xFF no die, 0xEE left out
    u8 lunMap[4][8] = {};  // bLunMap ([FlashSetting] LunMap): LUNs of each die, 0xFF none
    u32 lunMask[4] = {};   // the LUN boxes per channel, bit CE x 4 + LUN
};

struct DieRemapTables {
    u8 remap[4][8];  // bBank_Ch_Remap: physical channel << 4 | CE per logical channel and CE
    u8 power[4][8];  // Bank_Ch_Power: channels with a die on that CE, 0xFF where none
    u8 chMapEn[4];
    u8 ceMapEn[8];
    u8 mpChannel, mpBank;
    u8 fwChannelSet[4];  // enabled channels ascending, then 0xFF
    u8 fwBankSet[8];     // enabled CEs ascending, then 0xFF
    u8 channels, banks;  // MAXCH, MAXBK: the geometry's ucChannel and ucBankNum
    u32 lunMask[4];      // LunMapSet
    u8 lunCount;         // LunNumCount: checked LUN boxes
    u8 dieToPosFW[64];   // b_die_2_cech_FW: packed LUN << 5 | CE << 2 | channel, 0xFF after the last
    u8 posToDieFW[128];  // b_cech_2_die_FW[LUN x 32 + CE x 4 + channel], 0xFF none
    u8 gdp[64];          // b_die_2_cech_GDP: 16 rows of four channel slots, packed positions
};

struct DieRemapResult {
    bool ok = true;
    std::string message;  // why the selection was refused
    DieRemapTables tables{};
    std::string summary;  // the remap summary: one line per channel, " (n)O " / " (n)X " per CE
};

// Builds every table from the selection and logs each as it is produced (after the map it
// replaces, when given).
DieRemapResult BuildDieRemapTables(const DieMapSelection& in, const u8 (*previousRemap)[8] = nullptr);

// The selection as the settings record holds it.
DieMapSelection DieMapSelectionOf(const _AP_INIState& s);

// Rebuilds the tables of the settings record and the flash geometry's channel and CE counts.
// False, with nothing stored, when the selection does not fit the tables (the reason in
// *message when given).
bool SetDieReMapPara(_AP_INIState& s, _AP_FlashSet& flash, std::string* message = nullptr,
                     std::string* summary = nullptr);
