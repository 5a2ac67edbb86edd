// Fields of AP_INIState that section [FlashSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _FlashSettingKeys {
    u8 NandClass;  // NAND class code; 24 selects the type-24 tail handling
};
