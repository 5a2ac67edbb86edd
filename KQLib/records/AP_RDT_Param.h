// Settings of NAND sorting and of the reliability test (RDT), with the run-time tables that the
// sorting steps share: result blocks, sorting-result states, the read-retry table and the module
// test's die check lists.
#pragma once

#include "KQLib/records/KQTypes.h"

inline constexpr int kModuleScanEntries = 64;
inline constexpr int kRetryTableSize = 2048;

// One die whose flash ID did not match, as the module test records it (10 bytes).
struct _MODULE_SCAN_RESULT {
    u8 bKind;  // 0x66 from the module test; the error-log decoder also knows 0x55
    u8 bChannel;
    u8 bBank;
    u8 bCount;
    u8 bFlashID[5];
    u8 bReserved;
};
static_assert(sizeof(_MODULE_SCAN_RESULT) == 10);

// Per-port sorting-result states (SortResultState).
inline constexpr u8 kSortResultReading = 255;

struct _AP_RDT_Param {
    u8 bTestFactoryBB;
    u8 bSkipTestBB;
    u16 wTestBBReserved;
    u16 SortMaxBadBlockPerPlane;
    u16 wRdtMaxBadBlockPerDie;  // key SortMaxBadBlockPerDie
    u16 SortMaxReadFailBlock;
    u16 SortPgFailPerPlane;
    u16 SortEraseFailPerPlane;
    u16 wRDTBadperDrive;  // key AllBadperDrive
    u16 ProgramBadperDrive;
    u16 EraseBadperDrive;
    u16 LDPCTLCThreshold;
    u16 LDPCSLCThreshold;
    u16 LDPCMLCThreshold;
    u16 LDPCSLC_MThreshold;
    u8 LED_Feature;
    // The RDT settings page takes these six as one run.
    u16 RunLightOn_10MilliSec;
    u16 RunLightOff_10MilliSec;
    u16 PassLightOn_10MilliSec;
    u16 PassLightOff_10MilliSec;
    u16 FailLightOn_10MilliSec;
    u16 FailLightOff_10MilliSec;
    u16 LED_AddLoopThFail_LightOn;
    u16 LED_AddLoopThFail_LightOff;
    u16 LED_OnlyLoopThFail_LightOn;
    u16 LED_OnlyLoopThFail_LightOff;
    u8 LED_lastLoopCheck;
    u8 bPattern_Index4UI;
    u8 Pattern_Feature;
    u16 Test_Pattern_Value1;
    u16 Test_Pattern_Value2;
    u16 Test_Pattern_Value3;
    u16 Test_Pattern_Value4;
    u16 Test_Pattern_Value5;
    u8 EnRDTTask;
    u8 EnScanFactoryBad;
    u8 EnEraseAll;
    u8 EnRDTSetRunTime;
    u16 NANDTestTime;
    u16 NANDTestLoops;
    u16 NANDSLCTestLoops;
    u8 EnNANDTest;
    u8 FastRDTSort;
    u8 SkipEraseStatus;
    u8 SkipProgStatus;
    // Die check lists of the module test, one per port: ports run their module tests at the same
    // time, and the error-log decoder reports on one port's entries.
    _MODULE_SCAN_RESULT ModuleScanResult[kMaxPorts][kModuleScanEntries];
    u8 ucAssignChannel;
    u8 ucAssignBank;
    u8 EnECCInfo;
    u8 EnSaveLocation;
    u8 DieLocation[32];  // entry channel x banks + bank
    u16 wSpecialTestCase;
    u8 RDTSearchRange;
    u16 wFactoryBadBlockPerDie;
    u8 DumpRAWFile;
    u8 bLED_OP;
    u16 ReadLoop;
    u16 SLCReadLoop;
    u8 RunSortingMode;  // 0 "Classic", 1 "Connect", 6 "SPI"
    u8 ShowNandStatus;
    u16 tProgThreshold;
    u8 TLCShiftReadCnt;
    u8 SLCShiftReadCnt;
    u8 RetryTable[kRetryTableSize];
    u8 Retrytype;
    u16 TLCtProgThreshold;
    u8 EntProgTh;
    u8 EnPagetProgTh;
    u16 TLCtProgThAssigmPage;
    u16 TLCtProgPageStart;
    u16 TLCtProgPageEnd;
    u8 Block_RW;
    u8 EnDummyRead;
    u8 EnNandIndex;
    u8 ErrorBit_TH;
    char NandIndexText[4][6];  // an empty entry is kept as "xx"
    u8 EnPECycle;
    u16 PEBlockUStart;
    u16 PEBlockUEnd;
    u16 SLC_CustomPageLevel;
    u16 TLC_CustomPageLevel;
    u16 CustomFullBlockUStar;
    u16 CustomFullBlockUEnd;
    u8 FBB_Level;
    u8 PowerThrottle;
    u8 EnSuperDie;
    u8 MarkCacheFailDie;
    u16 wRsltBlk[kMaxPorts][4][16];  // result block per port, channel and chip enable; 0 = none
    u16 BlockUnitStageWR;
    u8 EnRefineLDPCTh;  // [FwSetting]
    u8 SetRefineLDPCTh;  // [FwSetting]
    u8 EnFastBlockCheck;
    u16 FastBlockCheckLoop;
    u8 FastBlock_CSBits;
    u8 StepTestCheck;
    u8 RetryTableIndex;
    u8 N18ReclaimCheck;
    u8 RTbySize;
    u16 DelaySectoRun;
    u8 RecordLastLoop;
    u8 RecordMinErrBit;
    u8 ChecktproCount;
    u16 TproBlock[10];  // keys TproBlock1 to TproBlock10; 0xFFFF skips an entry
    u8 EnableUartLog;
    u8 GDPGetResult;
    u8 BadBlockOverstop;
    u8 RDTStop;
    u8 Advance_TH;
    u16 wAdvBadBlockPerDieS;
    u16 wAdvBadBlockPerDieL;
    u16 wAdvProgramFailPerDie;
    u16 wAdvTProgramPerDieS;
    u16 wAdvTProgramPerDieL;
    u8 SkipCheckFlashID;
    u8 EnableCache;
    u8 InheritFailResult;
    u16 Advance_PF;
    u16 Advance_ES;
    u16 Advance_ECC;
    u16 Advance_BBP;
    u16 Advance_BBD;
    u16 Advance_BBDr;
    u16 Advance_Thremal;
    u32 dwRdtReserveBU;
    u8 DirSkipSN;
    // Per port: kSortResultReading while the result is read, then 0 pass, 1 fail, 2 result
    // lost, 3 no result, 4 warning.
    u8 SortResultState[kMaxPorts];
    u8 AdjustBBThreshold;
    u8 ResultFilter;
    u8 AutoSorting;
    u8 Level1_Bin;
    u8 Level2_Bin;
    u8 Level3_Bin;
    u8 Level4_Bin;
    u8 Level5_Bin;
    u8 RDT_Bin;
    u16 MaxPlane;
    u8 bBinClassBy;  // key BinClassBy
    u16 Level1_Value;
    u16 Level2_Value;
    u16 Level3_Value;
    u16 Level4_Value;
    u16 Level5_Value;
    u16 Level6_Value;
    u16 Level7_Value;
    u16 Level8_Value;
    u16 Level9_Value;
    u16 Level10_Value;
    u8 Bin1ClassType;
    u8 Bin2ClassType;
    u8 Bin3ClassType;
    u8 Bin4ClassType;
    u8 Bin5ClassType;
    u8 Bin6ClassType;
    u8 Bin7ClassType;
    u8 Bin8ClassType;
    u8 Bin9ClassType;
    u8 Bin10ClassType;
    u8 bEraseAllCheckBad;  // [TestItems] EraseAllCheckBad
    u8 CommandMode;
    u8 ThermalType;
};

extern _AP_RDT_Param AP_RDT_Param;
