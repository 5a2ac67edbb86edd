// Fields of AP_INIState that section [TestItems] fills. Its test-item switches fill entries of
// AP_INIState.TestItemEnable instead.
#pragma once

#include "KQLib/records/KQTypes.h"

// No field has a default, so a bare local object holds indeterminate values until it is
// value-initialised or filled. The compiler pads before wider fields, for instance three bytes
// between the nine leading single bytes and Smartbitmap, so compare or store it field by field,
// not as raw bytes.
struct _TestItemsKeys {
    u8 EnSMARTCheck;
    u8 EnFactoryBad;
    u8 EnInheritFW;
    u8 EnEraseSearch;
    u8 EnInheritRDT;
    u8 EnInheritSORTING;
    u8 EnAutoInherit;
    u8 EnResetSmart;
    u8 EnSetSmart;
    u32 Smartbitmap;
    u32 Smart_0C_Value;
    u32 Smart_C0_Value;
    u32 Smart_09_Value;
    u32 Smart_E9_Value;
    u32 Smart_EA_Value;
    u32 Smart_F1_Value;
    u32 Smart_F2_Value;
    u32 Smart_A8_Value;
    u32 Smart_B1_Value;
    u32 Smart_05_Value;
    u8 EnCheckFlashID;
    u8 EnCheckModuleCHCE;
    u8 EnCheckNandReset;
    u8 CheckBusIF;
    u8 CheckGPIO;
    u8 EnCheckSectorBuf;
    u8 EnCheckLDPCEngine;
    u8 NandSweepFirst;
    u8 EnCheckDlyRange;
    u8 EnCheckDataPath;
    u8 FlashTestDataPathThreshold;
    u32 CacheTestLoop;
    u16 CacheTestBLK;
    u8 ChecktProg;
    // 32 bits wide, unlike AssignBLKChecktM26N28: 65536 fits here but would wrap to 0 there.
    u32 AssignBLK;
    u8 ChecktM26N28;
    u8 SelectM26N28;
    u8 IntelN28Type;
    u16 AssignBLKChecktM26N28;
    u8 EnModifyMN;
    u8 EnModifyFWV;
    u8 EnModifyWWN;
    u8 EnModifySN;
    u8 CheckTableFunBit;
    u8 ForceInheritRDT;
    u8 EnCheckRemap;
    // Room for 259 characters and the terminator.
    char CopyImagePath[260];
    u8 EnGenImage;
    u16 CheckPowerBLK;
    u16 CheckPowerEndBLK;
    u16 CheckPowerEraseTH;
    u16 CheckPowerProTH;
    u16 CheckPowerReadTH;
    u8 EnCheckCacheTest;
    u8 CacheTestThreshold;
    u8 TestDA;
    u8 CheckFlashParam;
    u8 FlashParamThreshold;
    u8 EnCheckUNIC;
    u8 EnCheckVID;
    u8 VIDThreshold[5];  // VIDThreshold_0 to VIDThreshold_4
    u32 TProgramTimeThreshold;
};
