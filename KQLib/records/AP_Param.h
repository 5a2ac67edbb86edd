// Full paths of the files a run uses.
#pragma once

#include "KQLib/records/KQTypes.h"

inline constexpr int kMaxPathText = 260;

struct _AP_Param {
    char sParaIni[kMaxPathText];         // parameter file in use
    char sSortIni[kMaxPathText];         // sorting settings "DAT/mem.ini"
    char sDramProfileIni[kMaxPathText];  // DRAM-profile file of the DRAM type choice
    char sCachePattern[kMaxPathText];    // the NAND sweep and flash-interface test pattern
    char sUcodePath[kMaxPathText];       // the microcode image ("DAT\" + [FlashSetting] ucode)
    char sTestBin[kMaxPathText];         // the RDT or SORT test program the engineering loads start
    char sSysFwBin[kMaxPathText];        // the system firmware file under "SYS/"
    char sRunFwBin[kMaxPathText];        // the run's firmware file (system or sorting firmware)
    char NandMENSDR[kMaxPathText];       // NAND interface table, SDR
    char NandMENDDR[kMaxPathText];       // NAND interface table, DDR
    char sOpalBin[kMaxPathText];         // "OPAL.bin"
    char sLDPCBin1[kMaxPathText];        // LDPC table files named by the settings (logged only)
    char sLDPCBin2[kMaxPathText];
    char sLDPCBin3[kMaxPathText];
};

extern _AP_Param AP_Param;
