// Fields of AP_INIState that section [FlashSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _FlashSettingKeys {};
