// Fields of AP_INIState that section [RDT] fills; its other keys land in AP_RDT_Param.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _RDTKeys {
    char Pos_ChCe[4][8][10];  // location labels, keys Pos_Ch0Ce0 to Pos_Ch3Ce7
};
