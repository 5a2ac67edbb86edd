// Fields of AP_INIState that section [CheckItems] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _CheckItemsKeys {
    char CheckModelNumberValue[42];
    char CheckFirmwareVersionValue[10];
};
