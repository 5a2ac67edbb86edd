// The remap process: one port's bad-block list in, the drive's NAND system tables out. It builds
// the table model, replaces bad blocks through the remap passes, checks defect ratios, capacity
// and table sizes, generates one page of each table per channel and places the pages in the
// port's system-table image, from which the preformat and the download write them to the drive.
#pragma once

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapModel.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapSlc.h"

inline constexpr size_t kSysTableImageBytes = 0xDC000;
inline constexpr size_t kRatioBufBytes = 512;
inline constexpr size_t kVirtualInfoBufBytes = 2048;

// Region offsets of the system-table image; channel ch's page lies at region + ch x 0x4000.
enum : u32 {
    kImgDefect = 0x00000,
    kImgEarly = 0x10000,
    kImgRemap = 0x20000,
    kImgVirtRemap = 0x30000,
    kImgSystem = 0x40000,
    kImgPartialGood = 0x50000,  // four pages at + i x 0x4000
};

// The port's buffers the process fills.
struct SysTableBufSet {
    u8* image = nullptr;        // kSysTableImageBytes: the table pages as they go to the drive
    u8* ratio = nullptr;        // kRatioBufBytes: the original DefRatioSet at 0, the early one at 256
    u8* virtualInfo = nullptr;  // kVirtualInfoBufBytes: the model's virtual information on success
};

// What the process reads of the port record and what it leaves there.
struct RemapPortState {
    u16 loaderBlock[2] = {0xFFFF, 0xFFFF};  // the port's loader blocks (0xFFFF = none)
    u16 prevHspdBound = 0;                  // fixed-SLC bound of the drive's previous system table
    FixSlcRegion slc;                       // out: the scan of the fixed SLC region
};

// The steps of the process that the library does by cheaper means than a whole-list scan or a
// recount per change (sorts, indexes, live counts). The benchmark runs the process once with
// these and once with straightforward versions of the same steps and compares the images.
struct RemapStepSet {
    bool (*countPlaneBadBlocks)(const RemapEnv&, BadList&) = vRM_CountPlaneBadBlocks;
    void (*buildDefRecords)(const BadList&, _VectorInfo&) = vRM_BuildDefRecords;
    void (*initSbuInfo)(_VectorInfo&) = vRM_InitSbuInfo;
    void (*sortSbuByBadCount)(_VectorInfo&, u8) = vRM_SortSbuByBadCount;
    void (*sortSbuByNumber)(_VectorInfo&) = vRM_SortSbuByNumber;
    void (*remapBadBlocks)(_VectorInfo&, RemapHashCounters&) = vRM_RemapBadBlocks;
    void (*remapBadBlocksSlcBoundary)(_VectorInfo&, RemapHashCounters&) = vRM_RemapBadBlocksSlcBoundary;
    void (*remapExtSbuPhase2)(_VectorInfo&, RemapHashCounters&) = vRM_RemapExtSbuPhase2;
    void (*virtualRemap)(_VectorInfo&, RemapHashCounters&, u16) = vRM_VirtualRemap;
    void (*revertNoUseRemap)(_VectorInfo&) = vRM_RevertNoUseRemap;
    void (*markSpareBlocks)(_VectorInfo&) = vRM_MarkSpareBlocks;
};

// The process on a port's own environment. The list is edited in place; once the model is built
// its buffer holds the error records of the checks. True when every region of the image holds
// this run's pages.
bool vRM_RemapProcess(const RemapEnv& env, BadList& list, const SysTableBufSet& bufSet, RemapPortState& port,
                      const RemapStepSet& steps = RemapStepSet{});

// The process for a port of the station: the environment from the chosen flash type and the
// settings, the loader blocks and HSPD bound from the port record, the fixed-SLC results written
// back into it.
bool vRM_RemapProcess(int port, BadList& list, const SysTableBufSet& bufSet);
