// Identity written into drives and the dump and transport switches.
#pragma once

#include "KQLib/KQTypes.h"

struct _AP_DevSet {
    u8 EnNoCheckBridge;
    u8 SataBusMode;
    u8 DumpDebugFile;
    u8 DumpPftFile;
};

extern _AP_DevSet AP_DevSet;
