// Fields of AP_INIState that section [Setting] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _SettingKeys {};
