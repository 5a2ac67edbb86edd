// The system parameter page: page 0 of the system firmware, from which the firmware reads its
// timing, its parameter block and the flash geometry. The builders overwrite their regions with
// this run's and this port's values; every other byte keeps the firmware image's default.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/FlashTiming.h"
#include "KQLib/records/KQTypes.h"

inline constexpr size_t SYS_IDENTIFY_START = 96;
inline constexpr size_t SYS_FW_INFO_START = 720;
inline constexpr size_t SYS_FW_INFO_SIZE = 64;
inline constexpr size_t SYS_TIMING_START = 784;
inline constexpr size_t SYS_DPD_PARAM_START = 944;
inline constexpr size_t SYS_DPD_PARAM_SIZE = 540;
inline constexpr size_t SYS_GEOMETRY_START = 1484;
inline constexpr size_t SYS_GEOMETRY_SIZE = 20;
// The shortest page the builders and the parser accept: everything up to the geometry's end.
inline constexpr size_t kSysParamPageMinBytes = SYS_GEOMETRY_START + SYS_GEOMETRY_SIZE;
// Byte 46-51 of the firmware information name the controller.
inline constexpr size_t kFwInfoControllerPos = 46;
inline constexpr const char* kControllerName = "DR2203";

#pragma pack(push, 1)
struct _DPD_PARAM_SYS {
    u8 bIdleFlushTime;                 // 0
    u8 bRefreshFreq;                   // 1
    u8 bThermalSensorType;             // 2
    u8 bMaxThermal;                    // 3
    u8 bMinThermal;                    // 4
    u8 bCurThermal;                    // 5
    u8 bDiePageRaid;                   // 6
    u8 bEnCodeBlkSlcMode;              // 7
    u8 bLimitSATASpeed;                // 8
    u8 bcut_type;                      // 9
    u8 bLPS;                           // 10
    u8 bLunNumCount;                   // 11: dies in use
    u8 bVDPerLun;                      // 12
    u8 bLunNum;                        // 13: LUNs per CE
    u16 wScanBlockUnit;                // 14
    u8 Bank_rmp[8];                    // 16
    u8 Ch_rmp[4];                      // 24
    u8 ldrblk[32];                     // 28: [channel x 8 + bank]
    u8 bRsvd60[32];                    // 60
    u16 wRsvdRate;                     // 92
    u16 wdef_percentage;               // 94
    u16 wCloseBlockRefreshThreshold;   // 96
    u16 wHeaderBlockRefreshThreshold;  // 98
    u16 wCEExtendBlock;                // 100
    u16 wIdleHandleTime;               // 102
    u16 wecnt_thrshd[4];               // 104
    u16 wldpc_Read_Empty_Threshold;    // 112
    u16 wHSPDCapacity;                 // 114
    u16 wHSPD_BLK_Qnty;                // 116
    u16 wGoodSuperBlocknum;            // 118
    u16 wCodeBlockThreshold;           // 120
    u16 wManufactureID;                // 122
    u16 wProductionID;                 // 124
    u16 wNormal_BLK_Qnty;              // 126
    u32 dwEndurance;                   // 128
    u32 dwCustomerID;                  // 132
    u32 dwFunctionEnable;              // 136
    u32 dwCapacitySectorLow;           // 140
    u32 dwCapacitySectorHigh;          // 144
    u32 dwfunction_0;                  // 148
    u32 dwfunction_1;                  // 152
    u32 dwRead_Disturb;                // 156
    u16 wSWLThreshold;                 // 160
    u16 wswith_ec_Threshold;           // 162
    u32 G1_Emphasis;                   // 164
    u32 G1_Amplitude;                  // 168
    u32 G2_Emphasis;                   // 172
    u32 G2_Amplitude;                  // 176
    u32 G3_Emphasis;                   // 180
    u32 G3_Amplitude;                  // 184
    u8 bthrottle_max_dies;             // 188
    u8 bthrottle_lv_high;              // 189
    u8 bthrottle_lv_mid;               // 190
    u8 bthrottle_HYST;                 // 191
    u32 dwFeatureID;                   // 192
    u8 bDieOrder[64];                  // 196: die << 5 | bank << 2 | channel, 0xFF after the last
    u8 bDieIndex[128];                 // 260: [die x 32 + bank x 4 + channel] position, 0xFF absent
    u16 wThermalReadingBase;           // 388
    i8 bThermalDegreeBase;             // 390
    u8 bRsvd391;                       // 391
    u32 dwDramType;                    // 392
    u32 dwVDLevel1;                    // 396
    u32 dwVDLevel2;                    // 400
    u32 dwReadDisturbCount;            // 404
    u8 bEqStep;                        // 408
    u8 bRsvd409[3];                    // 409
    u16 wFixHSPDBadBlk;                // 412
    u16 wNormalFactor;                 // 414
    u32 dwReadDisturbOpenBlock;        // 416
    u16 wDCO;                          // 420
    u16 wPerformanceSet;               // 422
    u8 bDieMap[64];                    // 424: [bank x 4 + channel], 0xFF absent
    u8 ConnectorType;                  // 488
    u8 bRsvd489;                       // 489
    u16 wRmp_Partial_Thr;              // 490
    u8 bInternalMinThermal;            // 492
    u8 bInternalMaxThermal;            // 493
    u8 bInternalThermalScale;          // 494
    u8 bRsvd495;                       // 495
    u16 wLogBlkUnit;                   // 496
    u8 bRsvd498[2];                    // 498
    u32 dwCusFunction;                 // 500
    u8 bRsvd504[36];                   // 504
};

// At page byte 1484.
struct _SYS_GEOMETRY {
    u8 ucVendor;         // 1484
    u8 ucCellType;       // 1485
    u16 wBlocks;         // 1486
    u16 wPages;          // 1488
    u16 wPageSizeKB;     // 1490
    u8 ucLunNum;         // 1492
    u8 ucPlanes;         // 1493
    u8 bRsvd;            // 1494: kept
    u8 ucEccMode;        // 1495
    u8 ucFlashCfg;       // 1496
    u8 ucChannel;        // 1497
    u8 ucBankNum;        // 1498
    u8 ucCENum;          // 1499
    u16 wDefPercentage;  // 1500
    u16 wDramFlags;      // 1502
};
#pragma pack(pop)

static_assert(sizeof(_DPD_PARAM_SYS) == SYS_DPD_PARAM_SIZE);
static_assert(offsetof(_DPD_PARAM_SYS, wScanBlockUnit) == 14);
static_assert(offsetof(_DPD_PARAM_SYS, ldrblk) == 28);
static_assert(offsetof(_DPD_PARAM_SYS, wRsvdRate) == 92);
static_assert(offsetof(_DPD_PARAM_SYS, wldpc_Read_Empty_Threshold) == 112);
static_assert(offsetof(_DPD_PARAM_SYS, wNormal_BLK_Qnty) == 126);
static_assert(offsetof(_DPD_PARAM_SYS, dwfunction_0) == 148);
static_assert(offsetof(_DPD_PARAM_SYS, G1_Emphasis) == 164);
static_assert(offsetof(_DPD_PARAM_SYS, bthrottle_max_dies) == 188);
static_assert(offsetof(_DPD_PARAM_SYS, bDieOrder) == 196);
static_assert(offsetof(_DPD_PARAM_SYS, bDieIndex) == 260);
static_assert(offsetof(_DPD_PARAM_SYS, wThermalReadingBase) == 388);
static_assert(offsetof(_DPD_PARAM_SYS, dwDramType) == 392);
static_assert(offsetof(_DPD_PARAM_SYS, bEqStep) == 408);
static_assert(offsetof(_DPD_PARAM_SYS, wFixHSPDBadBlk) == 412);
static_assert(offsetof(_DPD_PARAM_SYS, wDCO) == 420);
static_assert(offsetof(_DPD_PARAM_SYS, bDieMap) == 424);
static_assert(offsetof(_DPD_PARAM_SYS, ConnectorType) == 488);
static_assert(offsetof(_DPD_PARAM_SYS, wRmp_Partial_Thr) == 490);
static_assert(offsetof(_DPD_PARAM_SYS, wLogBlkUnit) == 496);
static_assert(offsetof(_DPD_PARAM_SYS, dwCusFunction) == 500);
static_assert(sizeof(_SYS_GEOMETRY) == SYS_GEOMETRY_SIZE);
static_assert(offsetof(_SYS_GEOMETRY, wDefPercentage) == 16);

// Switches packed into bits 0-22 of dwfunction_1, bit by bit (44 and 45 cross over).
inline constexpr u8 kFunction1Switches[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                            45, 44, 46, 47, 48, 49, 50, 51, 52, 53, 54};
// The switch of dwfunction_0 that a drive's page never changes (EnVD is the settings' own choice).
inline constexpr int kFunction0KeptSwitch = 16;

// The builders answer false (page unchanged, message logged) when the page is shorter than
// kSysParamPageMinBytes or the settings cannot form the block.
bool Write_SYS_FW_DPD_Param(u8 port, std::span<u8> page);
bool Write_SYS_FW_Geometry(u8 port, std::span<u8> page);
bool Write_SYS_FW_FTL_Param(u8 port, std::span<u8> page);
u32 Pack_dwfunction_0(const _AP_FlashSet& flash, const _AP_FwFunc& func);
u32 Pack_dwfunction_1(const _AP_FlashSet& flash, const _AP_FwFunc& func);
u16 Get_DramTypeFlags();
void Dump_TMC_File(u8 port, const _FLASH_TIMING& timing);

// ceil(value x 0.925), exactly, in integers.
inline constexpr u16 ScaleBy0925(u16 value) {
    return static_cast<u16>((value * 925u + 999u) / 1000u);
}

// Removes, from the "log" folder beside the program, the temporaries that killed saves left of the
// engineer's dumps whose names carry the minute they were made ("FWDPD_", "TMC_" parameter dumps,
// the DQS sweep's "DDLY_" delays, the remap lists' logs and the download's "TBLBAK_" tables backup): no later
// save has the same name, so none would meet them. Only temporaries of names those saves make go, never an
// operator's own files. At a run's start, before any port saves a dump; those saves then leave
// the folder unlisted (platform::StaleTemporaries::RemovedBeforeTheRun).
void RemoveStaleDumpTemporaries(const std::filesystem::path& programFolder);
