// Run identity and a few switches of the settings file.
#pragma once

#include "KQLib/KQTypes.h"

struct _AP_OtSet {
    char MPProfile[260];
    char DPDFile[260];
    u8 IsAutoDetect;
    u8 ModifyGDPBin;
    u8 DBG;
    u8 CurSataBusMode;
};

extern _AP_OtSet AP_OtSet;
