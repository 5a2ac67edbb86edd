// Fields of AP_INIState that section [FwSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _FwSettingKeys {};
