// Fields of AP_INIState that section [RDT] fills.
#pragma once

#include "KQLib/KQTypes.h"

struct _RDTKeys {};
