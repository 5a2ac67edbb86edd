// Fields of AP_INIState that section [DeviceSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _DeviceSettingKeys {
    u8 LunNumCount;  // dies enabled in the die map
};
