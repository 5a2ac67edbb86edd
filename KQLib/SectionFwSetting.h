// Fields of AP_INIState that section [FwSetting] fills.
#pragma once

#include "KQLib/KQTypes.h"

// Carries the firmware options of one settings section as plain one- and two-byte numbers, with no
// code of its own, so a value wider than its field cannot be held.
struct _FwSettingKeys {
    // Counted in tenths of a percent: the failure report divides it by 10.0, so 35 is shown as
    // 3.50%.
    u16 DefPercentage;
    u8 PureSLC;
    u8 EnVD;
    u8 EnableHIPM;
    u8 EnableDIPM;
    u8 EnPLD;
    u8 EnPLP;
    u8 EnDeviceSleep;
    u8 EnWriteProtect;
    u8 EnQuickErase;
    u8 EnKeepEraseCount;
    u8 EnableSmartC2;
    u8 EnSmart01Enable;
    u8 EnSmart05Enable;
    u8 EnSmartA9Enable;
    u8 EnSmartB1Enable;
    u8 EnSmartC4Enable;
    u8 EnSmartC5Enable;
    u8 EnSmartC7Enable;
    u8 EnSmart01_Display;
    u8 EnSmart05_Display;
    u8 EnSmartA9_Display;
    u8 EnSmartB1_Display;
    u8 EnSmartC4_Display;
    u8 EnSmartC5_Display;
    u8 EnSmartC7_Display;
    u8 EnIEEE;
    u8 RemapEnable;
    u8 EnSaveUncInfo;
    u8 EnVREFEnable;
    u8 Disable_copy_task_chk;
    u8 EnTrimCmd;
    u8 EnSaveLog;
    u8 EnCodeBlockLowPage;
    u8 EnSPI;
    u8 EnSkipPF;
    u8 EnSSC;
    u8 EnSuperDie;
    u8 FwBankSet[8];  // keys MPFwBankSet0 to MPFwBankSet7
    u8 PatchNandmem;
    u8 PatchPlane;
    u8 EnQuorbenSmartC7;
    u8 EnOPAL;
    u8 EnAES;
    u8 EnSM4;
    u8 EnATA_SECURITY;
    u8 EnPorDSDelay;
    u8 EnPldlockcpu;
    u8 EnAssertionHang;
    u8 EnThermalThrottle;
    u8 DisableAES_F0;
    u8 NoOpCode;
    u8 KeepSATASpeed;
    u8 KeyMode;
    u8 AESMode;
    u16 ResPercentage;
    // The failure report compares this with exactly 1, so another non-zero value gets the
    // defect-ratio wording, not the one about too few good blocks.
    u8 EnPartialGood;
    u8 PartialRemapPolicy;  // derived while reading: 0 without EnPartialGood, 0 read as 2 with it
    u16 RmpPartialTHR;
    u16 RemapFilter;
    u16 RemapThreshold;
    u16 VirtRemapThreshold;
    u8 EnN38ALast3BUBad;
};
