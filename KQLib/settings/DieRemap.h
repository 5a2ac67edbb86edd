// The die remap tables: from the die map of the settings ([FlashSetting] DieReMap, DiePh, LunMap,
// LunSetC0-3) to the tables the run and the drive images use (bBank_Ch_Remap, DieRemapPower,
// CHMapEn/CEMapEn, MPChannel/MPBank, FwChannelSet/FwBankSet, LunNumCount, the firmware's die order
// and die index, and the diagnostic program's die slots in ucCEMap).
#pragma once

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"

// Die map bytes: no die at this channel and CE; a die present but left out by the operator.
inline constexpr u8 kDieAbsent = 0xFF;
inline constexpr u8 kDieLeftOut = 0xEE;

// Rebuilds every remap table from the die map and the LUN masks of the record, sets the flash
// geometry's channel and CE counts (ucChannel, ucBankNum) to the ones in use and logs each table.
// Die tables hold 64 dies: dies past the 64th are left out of them (and logged).
void SetDieReMapPara(_AP_INIState& s, _AP_FlashSet& flash);
