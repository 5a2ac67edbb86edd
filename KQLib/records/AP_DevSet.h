// Identity written into drives and the dump and transport switches.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _AP_DevSet {
    char FirmwareVer[10];
    char ModelNum[42];
    char OUI[8];
    char MSID[34];
    u8 EnNoCheckBridge;
    u8 SataBusMode;
    u8 DumpDebugFile;
    u8 DumpPftFile;
    // The code-to-memory dumps' counter is NextCodeDumpIndex (log/DebugLog.h): ports count it up
    // while they run, and this record is the window's.
};

extern _AP_DevSet AP_DevSet;
