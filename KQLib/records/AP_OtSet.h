// Run identity and a few switches of the settings file.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _AP_OtSet {
    char MPProfile[260];
    char DPDFile[260];
    u8 IsAutoDetect;
    u8 ModifyGDPBin;
    u8 DBG;
    u8 CurSataBusMode;
    // The capacity calculation's results: SBUs the firmware needs for its fixed SLC and system
    // areas, and data SBUs per die the capacity needs. Both 0 until that calculation has run.
    u16 wFwNeedBU;
    u32 dwTotalNeedDataBU;
    char ToolVersion[16];  // run identity texts that a drive's MP information page keeps
    char GdpVersion[16];
    char RunTime[16];
    u8 ucRunOption[16];     // run option block (filled when the controls are shown)
    u8 ucFwSizeRecord[16];  // 0-3 system firmware bytes (big-endian), 4 pages of the run's file
    // The two 64-byte-aligned 256 KB work buffers (AllocPortBuffers): diagnostic-program image and
    // RDT image.
    u8* pGdpImageBuf;
    u8* pRdtImageBuf;
};

extern _AP_OtSet AP_OtSet;
