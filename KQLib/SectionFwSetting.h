// Fields of AP_INIState that section [FwSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _FwSettingKeys {
    u8 EnPartialGood;
    u8 PartialRemapPolicy;  // derived while reading: 0 without EnPartialGood, 0 read as 2 with it
    u8 EnSuperDie;
    u8 FwBankSet[8];  // keys MPFwBankSet0 to MPFwBankSet7
    u16 RmpPartialTHR;
    u16 RemapFilter;
    u16 RemapThreshold;
    u16 VirtRemapThreshold;
    u8 EnN38ALast3BUBad;
};
