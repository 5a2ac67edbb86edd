// Fields of AP_INIState that section [TestItems] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _TestItemsKeys {
    u8 IntelN28Type;
};
