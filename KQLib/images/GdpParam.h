// The diagnostic program's 768-byte parameter block: flash geometry, die map, loader blocks and the
// flash-interface timing, as the diagnostic and RDT programs read them at fixed byte offsets.
#pragma once

#include <cstddef>

#include "KQLib/records/KQTypes.h"

#pragma pack(push, 1)
struct _DPD_PARAM_GDP {
    u8 ucVendor;          // 0
    u8 ucCellType;        // 1
    u16 wBlocks;          // 2: blocks per CE
    u16 wExtendBlocks;    // 4
    u16 wPages;           // 6: pages per block
    u16 wPageSizeKB;      // 8
    u8 ucLunNum;          // 10
    u8 ucPlanes;          // 11
    u16 wLun1BuOffset;    // 12
    u8 ucEccMode;         // 14
    u8 ucFlashIF;         // 15
    u8 bMaxChans;         // 16: highest enabled channel + 1
    u8 bMaxBanks;         // 17: highest enabled bank + 1
    u16 wDefPercentage;   // 18
    u8 bLdrBlockNo[32];   // 20: [channel x 8 + bank], 0xEE = no loader block
    u8 bCwFormat[7];      // 52
    u8 bSortingMode;      // 59
    u8 bRsvd60[12];       // 60
    u16 wLdpcDecSize;     // 72
    u16 wLdpcEncSize;     // 74
    u8 bAutoDetect;       // 76
    u8 bRsvd77[91];       // 77
    u8 InitTiming[140];   // 168: bytes 0-139 of the initial timing
    u8 bRsvd308[20];      // 308
    u8 BestTiming[140];   // 328: bytes 0-139 of the best timing, sweep delays merged
    u8 bRsvd468[21];      // 468
    u16 wOpCmdType;       // 489
    u8 bBlockShift;       // 491
    u8 bPageShift;        // 492
    u8 bFunBitMap;        // 493
    u8 bChannel;          // 494
    u8 bBank;             // 495
    u8 bForceNandType;    // 496
    u32 dwModuleCECHMap;  // 497: bit (channel x 8 + bank) per enabled die
    u8 bB0KB;             // 501
    u8 bNandClass;        // 502
    u8 bOpCmdType2;       // 503
    u8 bIDListChange;     // 504
    u8 bSuperDie;         // 505
    u8 bThrottleTHRD;     // 506
    u8 bThrottleDiv;      // 507
    u8 bM26;              // 508
    u16 wPageLength;      // 509
    u8 bRsvd511[257];     // 511
};
#pragma pack(pop)

inline constexpr size_t kGdpDpdParamSize = 768;
static_assert(sizeof(_DPD_PARAM_GDP) == kGdpDpdParamSize);
static_assert(offsetof(_DPD_PARAM_GDP, wDefPercentage) == 18);
static_assert(offsetof(_DPD_PARAM_GDP, bLdrBlockNo) == 20);
static_assert(offsetof(_DPD_PARAM_GDP, bCwFormat) == 52);
static_assert(offsetof(_DPD_PARAM_GDP, bSortingMode) == 59);
static_assert(offsetof(_DPD_PARAM_GDP, wLdpcDecSize) == 72);
static_assert(offsetof(_DPD_PARAM_GDP, bAutoDetect) == 76);
static_assert(offsetof(_DPD_PARAM_GDP, InitTiming) == 168);
static_assert(offsetof(_DPD_PARAM_GDP, BestTiming) == 328);
static_assert(offsetof(_DPD_PARAM_GDP, wOpCmdType) == 489);
static_assert(offsetof(_DPD_PARAM_GDP, dwModuleCECHMap) == 497);
static_assert(offsetof(_DPD_PARAM_GDP, bM26) == 508);
static_assert(offsetof(_DPD_PARAM_GDP, wPageLength) == 509);

inline constexpr u8 kNoLoaderBlock = 0xEE;

// Fills the 768 bytes at dst for the port from the settings records and the port's records.
// Refuses (false, message logged, dst untouched) when the channel or bank lists cannot form a die
// map. It only reads the settings records, so any port's worker may call it while others run.
bool Write_GDP_DPD(u8 port, u8* dst);
// Stores the highest channel and bank counts that every parameter block carries (offsets 16 and
// 17) into [FlashSetting] MaxChNum and MaxCENum, where the erase step and the settings file take
// them. The window calls it when a run starts, before any port works, so that no port's worker
// writes the settings record while the others read it. False (records unchanged, the reason
// logged) when the lists cannot form a die map.
bool StoreGdpMaxCounts();
