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
    // The two 64-byte-aligned 256 KB work buffers (AllocPortBuffers): diagnostic-program image and
    // RDT image.
    u8* pGdpImageBuf;
    u8* pRdtImageBuf;
};

extern _AP_OtSet AP_OtSet;
