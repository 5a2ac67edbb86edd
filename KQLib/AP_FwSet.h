// Firmware settings that a run writes into a drive, and the flash facts the module test checks.
#pragma once

#include "KQLib/KQTypes.h"

inline constexpr int kFlashIdListEntries = 8;

struct _AP_FwSet {
    u16 DefPercentage;  // tenths of a percent
    u16 ResPercentage;
    u8 ucFlashID[6];  // flash ID of the chosen flash type
    u8 ucFlashIFCode;
    u8 EnSPI;
    u8 EnOPAL;
    u8 EnAES;
    u8 EnSM4;
    u8 EnATA_SECURITY;
    u8 EnIEEE;
    u8 KeyMode;
    u8 AESMode;
    u8 FlashIdList[kFlashIdListEntries][7];  // flash IDs the module test accepts (6 bytes used)
    u8 ucFlashIdCount;
};

extern _AP_FwSet AP_FwSet;
