// "Check Tables", second half: the blocks the drive's system firmware has found failing since the
// download, counted by kind, and the consistency of the table pages read back into the port's
// buffers (every block unit with more unusable plane blocks than allowed is in the early-bad table,
// and so is every reserve entry of the remap table).
//
// The pages come from the drive: every walk stops at the end of its page, and counts, banks and
// planes the model cannot hold are skipped.
#pragma once

#include <vector>

#include "KQLib/images/V_RemapModel.h"
#include "KQLib/records/KQTypes.h"

// Counts of the firmware's bad-block table; the caller hands them in cleared. Word 0 is not
// written here; words 1-4 are the erase, program, uncorrectable and ECC failures.
struct FwBadCounts {
    u32 dw[5];
};
static_assert(sizeof(FwBadCounts) == 20);

using UtilityEarlyBadInfo = u16;

struct _UtilityVectorInfo {
    std::vector<MptDefRecord> vDefect[kRmMaxCh][kRmMaxBank];
    std::vector<SuperBlockBadInfo> vSbuInfo;
    std::vector<UtilityEarlyBadInfo> vEarlyBad;
};

// Reply codes of the second half (32-bit values at the buffer's start), apart from the page codes
// and the jump and code-block codes of the first half.
inline constexpr u32 kCheckTablesReadFail = 48;      // the table pages could not be read back
inline constexpr u32 kCheckTablesBadTableFail = 49;  // the firmware's bad-block table was not read
inline constexpr u32 kCheckTablesEarlyNotSync = 50;  // bytes 4-5: the block unit missing from the table
inline constexpr u32 kCheckTablesReserveNotEarly = 51;

// Records of one bad-block table reply: the count is clamped to what the reply holds.
inline constexpr u32 kFwBadTableSectors = 64;
inline constexpr u32 kFwBadTableBytes = kFwBadTableSectors * 512;
inline constexpr u32 kFwBadRecordBytes = 12;
inline constexpr u32 kFwBadMaxRecords = (kFwBadTableBytes - 4) / kFwBadRecordBytes;
inline constexpr u16 kFwBadMaxSbu = 4096;

// 1 pass, 0 fail (reply code in the buffer).
u8 VP_PROC_CheckTableFun(u8 port, u8* buffer128k, FwBadCounts& counts);
bool VP_FwBadProcess(u8 port, u8* buffer128k, FwBadCounts& counts, _UtilityVectorInfo& m);
void VP_DefectTblProcess(u8 port, _UtilityVectorInfo& m);
void VP_RemapTblProcess(u8 port, _UtilityVectorInfo& m);
void VP_EarlyBadTblProcess(u8 port, _UtilityVectorInfo& m);
// True when in sync; the first block unit that is not is stored in *missing when given.
bool VP_CheckEarlyBadSync(u8 port, _UtilityVectorInfo& m, u16* missing = nullptr);
u8 VP_CheckReservedRemap(u8 port, _UtilityVectorInfo& m);

void VP_AddDefectRecord(_UtilityVectorInfo& m, u8 ch, u8 bank, u16 sbu, u8 goodPlanes);
bool VP_IsDefectPlane(u8 ch, u8 bank, u8 plane, u16 sbu, const _UtilityVectorInfo& m);
void VP_AddEarlyBadBU(_UtilityVectorInfo& m, u16 sbu);
void VP_BuildSbuInfo(u8 port, _UtilityVectorInfo& m);
void VP_SortSbuInfo(_UtilityVectorInfo& m);
void VP_SetSbuState(_UtilityVectorInfo& m, u8 ch, u8 bank, u8 plane, u16 sbu, u8 state);
void VP_CountSbuBad(u8 port, _UtilityVectorInfo& m);
void VP_ClearUtilityVectorInfo(_UtilityVectorInfo& m);
