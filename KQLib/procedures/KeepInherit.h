// What a drive that comes back to the line already holds, looked at before the preformat of an MPT
// run: an earlier sorting result, an RDT program or a system firmware in the code block. As the
// settings ask, its serial number, WWN, model number, SMART page, erase counts and flash timing are
// kept for the new firmware. Each step runs on the port's worker, in this order, and writes only
// the port's own records and run context (PortRunContext.h); false ends the drive's run (the worker
// shows "Sorting Result" after the first step, "Keep Info Fail" after the others).
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

// Error codes these steps set.
inline constexpr i32 kErrSortingResult = 49;
inline constexpr i32 kErrGetSmartInfo = 48;
inline constexpr i32 kErrCheckEraseCount = 47;
inline constexpr i32 kErrCheckRdtResult = 81;
// Detail bytes of the error-49 block: a die without a result block, a die whose result failed.
inline constexpr u8 kDetailNoResultBlock = 0xE0;
inline constexpr u8 kDetailResultFail = 0xE1;

// The drive's earlier sorting result, when one of EnInheritRDT, EnInheritSORTING, EnAutoInherit is
// set: every die of the CE map must have a passed result block. The blocks and flags are those
// every reader takes (ScanInheritResultBlocks): a drive whose SORT run failed never passes here.
bool CheckRdtResult(u8 port, _PortDevInfo& dev);
// An RDT program in the code block: its serial number and WWN (SNInherit, UIDInherit).
bool KeepRdtInfo(u8 port, _PortDevInfo& dev);
// A system firmware in the code block: its serial number, WWN, model, parameter block, SMART page
// and erase counts.
bool InheritFwInfo(u8 port, _PortDevInfo& dev);
// The flash timing of the program found, or of the sorting result (EnKeepTMC).
bool KeepTmcInfo(u8 port, _PortDevInfo& dev);

// The mark and whole-information pages of one die's result block (VP_GetSortingWholeInfoPage): 1
// when the sorting result passed, else the run engine's error code: 81 unreadable or unmarked, else
// that of the first set flag in kSortResultFlags, the one table every reader judges the flags by.
// runFlags: what the port's SORT run adds to the drive's flags (ScanInheritResultBlocks).
u8 SortingWholeInfoResult(u8 port, u8 channel, u8 bank, u16 block, u8 runFlags = 0);
