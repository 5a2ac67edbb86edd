// The table generator's data: the bad-block entry, the per-port geometry and settings it works
// from, the bad-block list held in a port buffer, and the in-memory model (_VectorInfo) that the
// remap passes edit and the table pages are written from.
//
// Everything here belongs to one port's worker. The geometry and the settings are copied out of
// the process-wide records once, when a port starts its table work (vRM_MakeRemapEnv), so a flash
// record that another port refills from its drive never changes the numbers under this port.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/KQTypes.h"

// ---------------------------------------------------------------------------------------------
// BadBlockRec: 32-bit entry, little-endian. Bits 0-15 block unit (SBU), 16-19 good-plane mask,
// 20-23 flags, 24-29 bank, 30-31 channel. A list ends with an entry of value 0.

inline constexpr u8 BB_FLAG_DEFECT = 0x20;
inline constexpr u8 BB_FLAG_LATER = 0x40;
inline constexpr u8 BB_FLAG_PADDED = 0x80;
inline constexpr u32 kBadRecKeyMask = 0xFF00FFFFu;  // die byte and block unit

inline constexpr u16 BadRecBU(u32 e) {
    return static_cast<u16>(e & 0xFFFF);
}
inline constexpr u8 BadRecGid(u32 e) {
    return static_cast<u8>((e >> 16) & 0xFF);
}
inline constexpr u8 BadRecDie(u32 e) {
    return static_cast<u8>(e >> 24);
}
inline constexpr u8 BadRecCh(u32 e) {
    return static_cast<u8>(e >> 30);
}
inline constexpr u8 BadRecBank(u32 e) {
    return static_cast<u8>((e >> 24) & 0x3F);
}
inline constexpr u8 DieByte(u8 ch, u8 bank) {
    return static_cast<u8>((ch << 6) | (bank & 0x3F));
}
inline constexpr u32 MakeBadRec(u16 bu, u8 gid, u8 ch, u8 bank) {
    return static_cast<u32>(bu) | (static_cast<u32>(gid) << 16) | (static_cast<u32>(DieByte(ch, bank)) << 24);
}

// ---------------------------------------------------------------------------------------------
// Block states of one plane block (SuperBlockBadInfo::ucState).

enum : u8 {
    BLK_BAD = 0,
    BLK_GOOD = 1,
    BLK_REMAPPED = 2,
    BLK_EXT_REMAPPED = 3,
    BLK_VREMAPPED = 4,
    BLK_REMAP_TARGET = 5,
    BLK_VREMAP_TARGET = 6,
    BLK_REMAP_FAILED = 7,
    BLK_TARGET_VREMAPPED = 8,
    BLK_SPARE = 12,
};

// States that count against their own SBU: unreplaced bad blocks, blocks given away as
// replacements, and bad blocks whose remap did not fit.
inline constexpr bool vRM_StateCountsBad(u8 st) {
    return st == BLK_BAD || st == BLK_REMAP_TARGET || st == BLK_VREMAP_TARGET || st == BLK_REMAP_FAILED;
}

inline constexpr int kRmMaxCh = 4;
inline constexpr int kRmMaxBank = 16;
inline constexpr int kRmMaxPlane = 4;
// Banks of one LUN: the firmware's bank table (FwBankSet, Bank_rmp) has 8 entries.
inline constexpr int kRmMaxLunBanks = 8;
// Plane blocks of one LUN (extended range included) that the tables can describe.
inline constexpr u32 kRmMaxLunBlocks = 8192;

// ---------------------------------------------------------------------------------------------
// Per-port geometry and settings of one table generation.

struct RemapGeometry {
    u8 C = 0;          // channels (AP_FlashSet ucChannel)
    u8 ucBankNum = 0;  // banks per LUN
    u8 Luns = 0;       // AP_Flash LUNs
    u8 K = 0;          // banks per channel = ucBankNum x LUNs, LUN-major
    u8 P = 0;          // planes
    u16 TotalBlock = 0;
    u16 S = 0;  // SBUs of the normal range of one LUN
    u16 E = 0;  // extended blocks per CE
    u16 N = 0;  // SBUs including the extended range: (TotalBlock / Luns + E) / P
    u16 U = 0;  // block-unit offset of LUN 1 (wLun1BuOffset)
    u8 SectorPerPage = 0;
    u8 ucCEMap[64] = {};  // index bank x 4 + channel, 0xFF = no die
    u8 FwBankSet[8] = {};
    u8 bBank_Ch_Remap[4][8] = {};  // current die/channel remap setting, 0xFF = no die
    bool SuperDie = false;

    bool Present(int ch, int b) const { return ucCEMap[b * 4 + ch] != 0xFF; }
    u8 PlaneMask() const { return static_cast<u8>((1u << P) - 1); }
    // Entries a list read from the drive may hold: one page of entries less the terminator.
    size_t PageEntries() const { return SectorPerPage * 512u / 4u - 1u; }
};

struct RemapSettings {
    u16 RemapFilter = 0;
    u16 RemapThreshold = 0;
    u16 VirtRemapThreshold = 0;
    u16 RmpPartialTHR = 0;
    u8 PartialRemapPolicy = 0;
    u8 EnPartialGood = 0;
    u8 LunNumCount = 0;
    u8 NandClass = 0;
    u8 EnN38ALast3BUBad = 0;
    u16 DisableMptLog = 0;
    u16 RdPerPlaneBad = 0;  // [RDSetting] PerPlaneBad
    u8 EnLoadDefectFromFile = 0;
    u8 DumpPftFile = 0;
    u8 RemapEnable = 1;  // the copy of [FwSetting] RemapEnable in AP_FwFunc
    // Remap passes, fixed SLC region, reserve blocks and checks. The defaults are those of the
    // settings reader.
    u16 MptFunBitMap = 0;            // [RDSetting]; bit 0: donors on the SBU's side of the bound
    u8 EnRemapPartialGoodInSLC = 0;  // [RDSetting]
    u16 FwPerPlaneBad = 40;          // [FwSetting] PerPlaneBad: the early-ratio criterion
    u8 QBT_Qnty = 3;                 // [FwSetting]
    u16 FwLogBlkUnitQnty = 0;        // [FwSetting]
    u16 FWblkQnty = 21;              // [FwSetting]
    u16 HspdSbuCount = 0;            // the HSPD SBU count of the run (0 under PureTLC)
    u8 LastBadRation = 10;           // [FwSetting]
    u8 RmpPoolRatio = 50;            // [FwSetting]
    // From the capacity calculation (AP_OtSet wFwNeedBU and dwTotalNeedDataBU). Both 0: not
    // calculated, and partial-good mode, whose capacity check needs them, is refused.
    u16 FwNeedBU = 0;         // SBUs of the firmware's fixed SLC and system areas
    u32 TotalNeedDataBU = 0;  // data SBUs per die the capacity needs

    bool CapacityNeedsKnown() const { return FwNeedBU != 0 || TotalNeedDataBU != 0; }
};

struct RemapEnv {
    int port = 0;
    std::string sDriveSN;                 // the "%s" of the per-port log names
    std::filesystem::path programFolder;  // where "ZV_DEF_LIST.log" and "log" lie
    RemapGeometry geo;
    RemapSettings set;

    // NandClass 24 with EnN38ALast3BUBad: the last three units are always bad.
    bool Type24Tail() const { return set.NandClass == 24 && set.EnN38ALast3BUBad == 1; }
    // PFT lines (table maps, headers, counts) are written unless DisableMptLog bit 0 is set.
    bool PftLines() const { return (set.DisableMptLog & 0x01) == 0; }
    // Per-entry table lines are written unless DisableMptLog bit 2 is set.
    bool EntryLines() const { return (set.DisableMptLog & 0x04) == 0; }
};

// Copies the chosen flash type, the die map and the table generator's settings out of the
// process-wide records. False (with a logged reason) when the geometry is outside what the
// tables can describe: no channel, bank, LUN or plane, more than 4 channels, 8 banks per LUN,
// 16 banks per channel or 4 planes, an SBU count of 0, or more than 8,192 plane blocks per LUN.
bool vRM_MakeRemapEnv(int port, std::string_view driveSN, RemapEnv& env);
// Checks a geometry filled by hand (tests) the same way and derives K and N from it.
bool vRM_CheckGeometry(RemapGeometry& geo);

// vRM_IsSuperDie on the process-wide records: EnSuperDie is 1 and the flash has more than one LUN.
bool vRM_IsSuperDie();

// ---------------------------------------------------------------------------------------------
// BadList: a zero-terminated list of BadBlockRec in a port buffer, with the buffer's capacity.
// The list never grows past its buffer: the last word always stays free for the terminator.

class BadList {
public:
    BadList(u32* words, size_t wordCount) : w_(words), size_(wordCount) {}
    u32* data() { return w_; }
    const u32* data() const { return w_; }
    size_t words() const { return size_; }
    size_t Capacity() const { return size_ ? size_ - 1 : 0; }
    u32& operator[](size_t i) { return w_[i]; }
    u32 operator[](size_t i) const { return w_[i]; }
    // Entries up to the terminating zero (or the capacity).
    size_t Count() const;
    // Stores e at position count and keeps the list terminated; false when the list is full.
    bool AppendAt(size_t count, u32 e);
    bool Append(u32 e) { return AppendAt(Count(), e); }

private:
    u32* w_;
    size_t size_;
};

// Bytes of the port worker's bad-list buffer.
inline constexpr size_t kBadListBufBytes = 128 * 1024;

// ---------------------------------------------------------------------------------------------
// Model records.

struct MptDefRecord {
    u16 wBlockUnit;
    u8 bGid;
    u8 ucChBank;
    u8 ucReserved;
};

struct SuperBlockBadInfo {
    u16 wSbu;
    u16 wBadCount;
    u8 ucState[kRmMaxCh][kRmMaxBank][kRmMaxPlane];
    u16 wBadCountL0;
    u16 wBadCountL1;
};

struct RmpRecord {
    u16 wGoodBU;
    u16 wDefectBU;
    u8 ucChBank;
    u8 ucPlane;
};

// Pair counts of the remap and virtual-remap pages, zeroed by the remap process before the
// generators run and read by the remap amount check.
struct RemapCountSet {
    u16 wValidRemap;
    u16 wReserveRemap;
    u16 wChReserveRemap[kRmMaxCh];
    u16 wValidVirtRemap;
    u16 wReserveVirtRemap;
    u16 wChReserveVirtRemap[kRmMaxCh];
};

// The firmware remap hash: 2048 buckets of 4 entries each.
inline constexpr int kRemapHashBuckets = 2048;
inline constexpr int kRemapHashDepth = 4;
using RemapHashCounters = std::array<u8, kRemapHashBuckets>;

// The model. Created empty for one remap process or one inherit operation, on the worker's stack
// or heap; emptied by vRM_ClearVectorInfo.
struct _VectorInfo {
    std::vector<MptDefRecord> vDefect[kRmMaxCh][kRmMaxBank];     // block unit below S
    std::vector<MptDefRecord> vExtDefect[kRmMaxCh][kRmMaxBank];  // block unit S or more
    std::vector<SuperBlockBadInfo> vSbuInfo;
    std::vector<SuperBlockBadInfo> vExtSbuInfo;
    std::vector<RmpRecord> vRemap[kRmMaxCh][kRmMaxBank][kRmMaxPlane];
    std::vector<RmpRecord> vVirtRemap[kRmMaxCh][kRmMaxBank];
    std::vector<RmpRecord> vReserveRemap[kRmMaxCh][kRmMaxBank][kRmMaxPlane];
    u8 ucVirtualInfo[2048] = {};
    std::FILE* pPftLog = nullptr;
    // True while every record's bad counts match its states: set by a full recount, cleared by the
    // library's state setters and by building the records. vRM_RefreshSbuBad skips the recount
    // while it holds.
    bool countsCurrent = false;
    // True when PFT lines are on and would reach the port's PFT file or a log reader: the state
    // maps and other costly sections are only built then.
    bool PftWanted() const { return env.PftLines() && DebugLogFileWanted(pPftLog); }
    u8 ucLdrBlock[2] = {};
    u16 wPrevHspdBound = 0;
    u16 wLaterRsvBU[64] = {};
    u16 wSlcGoodBU[64] = {};
    u16 wSlcEndBU = 0;

    // The port's geometry and settings for this model.
    RemapEnv env;

    // Position of each SBU's first record in vSbuInfo (position + 1, 0 = none). Rebuilt by
    // vRM_IndexSbuInfo; a lookup that finds the index out of step rebuilds it.
    std::vector<u32> sbuPos;
    size_t sbuPosSize = 0;
};

// Empties every vector of the model (the plain members and the environment stay).
void vRM_ClearVectorInfo(_VectorInfo& m);

// Rebuilds the SBU index of vSbuInfo. Lookups rebuild it themselves when they notice it out of
// step; a pass that sorts a vector holding one SBU twice must call it after the sort.
void vRM_IndexSbuInfo(_VectorInfo& m);
// The first vSbuInfo record with that SBU, or null.
SuperBlockBadInfo* vRM_FindSbuInfo(_VectorInfo& m, u16 sbu);
// The first vExtSbuInfo record with that SBU, or null.
SuperBlockBadInfo* vRM_FindExtSbuInfo(_VectorInfo& m, u16 sbu);
