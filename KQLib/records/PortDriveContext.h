// What a port learnt from its drive's system firmware when it read the drive back: the version
// texts and the copies of the parameter and timing blocks that the device information window
// shows, the drive's loader-block map and where its valid loader page was found. One record per
// port, written only by that port's worker (or by the window's thread between runs): a drive read
// on one port never changes what another port reads.
#pragma once

#include "KQLib/records/KQTypes.h"

inline constexpr size_t kSysDpdParamBytes = 540;
inline constexpr size_t kSysTimingBytes = 160;
// "%04X" of a 32-bit identifier: four digits, or up to eight for identifiers above 0xFFFF.
inline constexpr size_t kVersionTextBytes = 9;

struct _AP_Variable {
    char SyS_FM_CUSTOMIZE_Ver[kVersionTextBytes];
    char SyS_FM_CUSTOMIZE_FEATURE_Ver[kVersionTextBytes];
    u8 DpdParam[kSysDpdParamBytes];   // layout _DPD_PARAM_SYS
    u8 FlashTiming[kSysTimingBytes];  // layout _FLASH_TIMING
};

struct _PortDriveContext {
    _AP_Variable Variable;
    u8 ldrblk[32];  // [channel x 8 + bank]: bit k set when block k holds the loader
    u8 ucLdBKCH;    // channel and bank of the valid loader page last found
    u8 ucLdBKBK;
    bool bCodeBlockFound;  // the last code-block search of the port found a valid loader page
};

extern _PortDriveContext PortDriveContext[kMaxPorts];
