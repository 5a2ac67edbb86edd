// Settings of the firmware that a run writes into a drive, as the image builders and the
// production steps read them: copies of [FwSetting] keys made when a flash type is applied, the
// few keys that land here directly, the flash facts the module test checks, and what the
// firmware-file checks find.
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/TmcTiming.h"

inline constexpr int kFlashIdListEntries = 8;
inline constexpr int kMaxCodeParts = 16;

// One code part of the firmware that a loader block carries: where it lies in the firmware file,
// what the loader is told of it, and the loader-block pages the info page gives it.
struct _CodePart {
    u32 dwFileOffset;  // byte offset of the part inside the run's firmware file
    u32 dwOffset;      // the code map's offset value, handed to the loader unchanged
    u32 dwLenth;       // bytes
    u16 wFirstPage;    // first logical loader-block page (set by the info page)
    u16 wPageCount;    // pages (set by the info page)
};

struct _AP_FwSet {
    u16 DefPercentage;  // tenths of a percent
    u16 ResPercentage;  // tenths of a percent
    u8 ThermalSensorType;
    u8 ucFlashID[6];               // flash ID of the chosen flash type
    u8 ucFwInfo[64];               // firmware information text of the system firmware found on a drive
    u8 bSetFeatureSettingProfile;  // [FwSetting] SetFeatureSettingProfile
    u8 ucFlashIFCode;
    u8 EnSPI;
    u8 SPI_IPC_Config;
    u32 dwDQSO;
    u32 dwDQSI;
    u16 IdleHandleTime;   // at least 5
    _TMC_TIMING BestTMC;  // timing the system firmware runs with
    _TMC_TIMING InitTMC;  // timing the diagnostic program starts with
    u8 EnOPAL;
    u8 EnAES;
    u8 EnSM4;
    u8 EnATA_SECURITY;
    u8 ExThermalSensorType;
    u16 LDPCRate1ReadEmptyThreshold;  // bits, LDPC modes 0 to 3
    u16 LDPCRate2ReadEmptyThreshold;
    u16 LDPCRate3ReadEmptyThreshold;
    u16 LDPCRate4ReadEmptyThreshold;
    u8 bCodeCount;
    _CodePart CodePart[kMaxCodeParts];  // the code map of the run's firmware file
    u8 EnIEEE;
    u8 KeyMode;
    u8 AESMode;
    u8 FlashIdList[kFlashIdListEntries][7];  // flash IDs the module test accepts (6 bytes used)
    u8 ucFlashIdCount;
};

extern _AP_FwSet AP_FwSet;
