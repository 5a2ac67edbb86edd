// Fields of AP_INIState that section [RDSetting] fills (engineering switches; never saved).
#pragma once

#include "KQLib/records/KQTypes.h"

struct _RDSettingKeys {
    u8 En_RDUI;
    u8 En_EngineeringUI;
    u8 EnBinEraseBuild;
    u8 EnLoadDefectFromFile;
    u8 Enassign_CB;
    u8 DieMapLocation[4][8];  // loader block per channel and bank, for Enassign_CB
    u8 En_CodeCompare;
    u8 forceNANDtype;
    u16 RdPerPlaneBad;  // key PerPlaneBad
    u8 AutoTestMode;
    u8 FunBitMap;  // always has bit 0x40
    u16 MptFunBitMap;
    u16 wMptCusFunBitMap;  // key MptCusFunBitMap
    u16 DisableMptLog;
    u8 CheckCH0CE0;
    u16 delaySec;  // milliseconds, despite the name
    u16 ScanUSBdelaySec;
    u8 delayDieCondition;
    u8 RSAtype;
    u8 ThrottleTHRD;
    u8 ThrottleDiv;
    u8 InheritIdentify;
    u16 EraseDelaySec;
    u8 CheckCBLoop;
    u16 ChangeFWDelay;
    u32 SKIP_CB;
    u32 LDR_PatchDrv0;
    u32 LDR_PatchDrv1;
    u8 EnKeepFormResult;
    u8 EnBinClassUI;
    u8 EnRemapPartialGoodInSLC;
};
