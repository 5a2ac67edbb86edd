// The per-port device and run record of the main window; the library reads the fields below.
#pragma once

#include "KQLib/records/FlashTiming.h"
#include "KQLib/records/KQTypes.h"

struct _PortDevInfo {
    _FLASH_TIMING PreTMC;  // timing of the firmware the drive carried before this run
    u32 dwNandSweep_DQSI;  // nibble i: best DQS input delay of channel i from the NAND sweep
    u32 dwNandSweep_DQSO;  // nibble i: best DQS output delay of channel i
};

extern _PortDevInfo tbl_PortDevInfo[kMaxPorts];
