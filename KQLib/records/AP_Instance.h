// The per-port record of the drive-access and procedure layers: how a port is reached, what was
// learnt from its drive, and its working buffers. Each port's worker writes only its own record.
#pragma once

#include <mutex>

#include "KQLib/records/KQTypes.h"

inline constexpr int kPortChannels = 4;
inline constexpr int kPortBanks = 8;
inline constexpr int kTimeSamples = 10;

// One die of the drive's sorting die-information page.
struct _DieSummary {
    u8 ucTagCH;
    u8 ucTagBK;
    u8 ucTagDie;
    u8 bResult;
    u16 wBadBlockCount;
    u16 wEccFailNum;
    u16 wProgramFailNum;
    u16 wEraseFailNum;
    u16 wFactoryBadNum;
    u16 wOtherCount;
    u16 wPlane0BBs;
    u16 wPlane1BBs;
    u16 wPlane2BBs;
    u16 wPlane3BBs;
};
static_assert(sizeof(_DieSummary) == 24);

struct _AP_Instance {
    // The port's device path is kept with its open device (transport/PortDevice.h).
    // 1: the drive sits behind a USB-to-SATA bridge (vendor commands travel as SCSI blocks).
    u8 bUsbBridge;
    // The SATA bus mode this port's vendor commands use, copied from the configured mode when the
    // port starts and changed only by this port's own steps, so one port's switch of mode never
    // reaches another port between its command and data phases.
    u8 ucSataBusMode;
    u16 aLoaderBlockNo[2];
    u8 ucLoaderBlockCount;
    u16 wScanBlockUnit;
    u8* pDefectTable;
    u8* pEarlyTable;
    u8* pRemapTable;
    u8* pVRemapTable;
    u8* pEraseCountBuf;
    u8* pKeptInfoBuf;
    u8 ucRdtMode;
    // What the run engine's inherit checks found on the drive: 1 a previous test (RDT) firmware,
    // 2 a previous system firmware, 0 neither.
    u8 ucInheritState;
    // The inherit checks found sorting results on a drive that holds neither firmware.
    u8 bSortResultOnly;
    u8 bEraseCountKept;
    u8 bKeptInfoValid;
    u8* pSysTableImage;
    u8* pDefRatioBuf;
    u8* pVectorCopyBuf;
    u16 wBadCount;
    u16 wTotalGoodBU;
    u16 wRdtRsltBlk;
    // From the sorting mark page: TBB, ECC, PF, EF, FBB.
    u32 dwRdtTotalBad;
    u32 dwRdtEccFail;
    u32 dwRdtProgFail;
    u32 dwRdtEraseFail;
    u32 dwRdtFactoryBad;
    // As the drive's firmware counts them: LBB, FBB, TBB.
    u32 dwFwLaterBad;
    u32 dwFwFactoryBad;
    u32 dwFwTotalBad;
    u8 ucRdtThreshold[2];
    u16 wRdtThreshold[4];
    u16 wMaxTemp;
    char szDriveSN[22];
    u32 dwProgramTime[kPortChannels][kPortBanks];
    u16 ldrblk[kPortChannels * kPortBanks];  // code-block masks [channel][bank], bit k = block k
    u16 ldrblkCopy[kPortChannels * kPortBanks];
    u8 LdrBlkStatus[kPortChannels][kPortBanks];     // the proposal the masks were chosen from
    u8 CodeBlockDieMap[kPortBanks][kPortChannels];  // the masks by [firmware bank][channel]
    u32 dwLdrBlkStatus[3][kPortChannels];
    u16 wHSPD_BLK_Qnty_Count;
    u8 ucModuleTable[kPortChannels][kPortBanks];
    u8 ucVIDFail[kPortChannels][kPortBanks];  // 0xFF: the die failed the VID check
    u16 wHSPDBound;
    char szInheritSN[22];
    u16 wRunCleared;
    u16 FixHSPD_BadBlkNum;
    u16 wFwLogBU;  // last firmware-log SBU of the fixed SLC region
    u32 dwEraseTime[kPortChannels][kPortBanks][kTimeSamples];
    u32 dwProgTime[kPortChannels][kPortBanks][kTimeSamples];
    u32 dwReadTime[kPortChannels][kPortBanks][kTimeSamples];
    u8 bKeepRdtInfo;
    char szInheritModel[41];
    char szInheritWWN[17];
    u32 dwTableValue;
    // Which firmware the code block holds: 0 none, 1 system firmware, 2 RDT firmware.
    u8 ucDriveFwKind;
    u8* pLaterTable;
    _DieSummary DieSummary[kPortChannels][16];
    // The step (1-39) at which this port's firmware R/W test failed last; written only when a step
    // fails. Kept per port, so the failure report shows this drive's step, not another port's.
    u8 ucRWTestFailStep;
    // The bad SBUs of this port's last defect ratio and the early-ratio criterion its drive was
    // checked against: the row shows their difference. Each port keeps its own pair (written and
    // copied under the shown-figures lock), so a row never shows another drive's criterion.
    u16 wBadSbuCnt;
    u16 wDefRatioCriteria;
};

extern _AP_Instance AP_Instance[kMaxPorts];

// What the window copies of a port's record while the port's work may be changing it (the RDT
// totals, the later bad blocks, the highest temperature, the RDT mode, the kind of firmware found,
// the bad-SBU count and its criterion) and the RDT summary of the port's run context are written
// and copied under this lock of the port's own. A port out of range gets the last port's.
std::mutex& ShownFiguresMutex(u8 port);
// Changes the port's record under that lock.
template <typename F>
void WriteShownFigures(u8 port, F&& change) {
    std::lock_guard lock(ShownFiguresMutex(port));
    change(AP_Instance[port < kMaxPorts ? port : kMaxPorts - 1]);
}
