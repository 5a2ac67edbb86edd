// Fields of AP_INIState that section [Setting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _SettingKeys {
    u8 ToolMode;  // 0 MPT, 1 SORT, 2 QC, 3 MDI, 4 Updater
    u8 EnChangeID_UI;
};
