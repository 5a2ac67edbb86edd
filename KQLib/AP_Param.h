// Full paths of the files a run uses.
#pragma once

#include "KQLib/KQTypes.h"

inline constexpr int kMaxPathText = 260;

struct _AP_Param {
    char sParaIniPath[kMaxPathText];
    char sSortIniPath[kMaxPathText];
};

extern _AP_Param AP_Param;
