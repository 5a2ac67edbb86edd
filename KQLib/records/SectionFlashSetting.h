// Fields of AP_INIState that section [FlashSetting] fills.
#pragma once

#include "KQLib/records/KQTypes.h"

inline constexpr int kFlashUniNameSize = 10;  // at most 9 characters

struct _FlashSettingKeys {
    char ExtFlashFile[260];  // flash list, relative to the program folder
    char FlashUniName[kFlashUniNameSize];
    u8 NandClass;  // NAND class code; 24 selects the type-24 tail handling
    u8 MaxChNum;
    u8 MaxCENum;
    u8 DieReMap[32];
    u8 DiePh[32];
    u8 LunMap[32];
    u32 LunSetC0;
    u32 LunSetC1;
    u32 LunSetC2;
    u32 LunSetC3;
    u8 EnB0KB;
    u8 EnM26;
    u8 DefaultTiming;
    u8 IseTLC;
    u8 IsiTLC;
    i8 EnPureMLC;
    char ucode[260];  // microcode image
    u16 Clock;
    u8 EnSDML;
    u8 ChangeIDList;
    u8 EnONFI4;
    char FlashBINType[6];  // first four characters of FlashUniName, set when a flash is applied
};
