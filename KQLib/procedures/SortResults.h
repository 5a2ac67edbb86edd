// Reading back what a sorting (RDT) run left in the drive's result blocks, one block per die, with
// the drive running the diagnostic program: the verdict on the whole drive, the per-die summary,
// and the bin class of each die and channel. What is read goes into the port's own records and
// run context (PortRunContext.h), never into the settings.
#pragma once

#include <functional>
#include <span>

#include "KQLib/records/KQTypes.h"

// Verdicts of fn_GetEasySortResult (and SortResultState).
enum : u8 {
    kSortVerdictPass = 0,
    kSortVerdictFail = 1,
    kSortVerdictLost = 2,      // a die has no result block
    kSortVerdictNoResult = 3,  // no die has one
    kSortVerdictWarning = 4,
};
inline constexpr u8 kBinClassFailedDie = 98;
inline constexpr u8 kBinClassUnset = 99;

// Logical result-block pages (positions in the flash type's page map).
inline constexpr int kSortBadTableSlot = 0;
inline constexpr int kSortMarkSlot = 2;
inline constexpr int kSortWholeInfoSlot = 15;
inline constexpr int kSortDieInfoSlot = 16;

// Called with the port's progress in percent (30 once the blocks are known, 100 at the end).
using SortProgress = std::function<void(int)>;

// Asks the controller for the result blocks into the port's rows (AP_RDT_Param.wRsltBlk); false,
// rows cleared, when the command fails.
bool ScanResultBlocks(u8 port);
// The drive's verdict. Fills the port's result-block rows, RDT summary and the run context's
// thresholds.
u8 fn_GetEasySortResult(u8 port, const SortProgress& progress = {});
// Fills the port's result-block rows and DieSummary (0xFF where a die gave no information).
int ReadPortDieInfo(u8 port);
// 1 when the plane counts meet the bin level (class type t, level value L).
int BinLevelPass(u8 classType, u16 level, u16 p0, u16 p1, u16 p2, u16 p3);
// 98 for a failed die (or one without information), 1-10 the first bin level met, 0 none.
u8 GetDieBinClass(u8 port, u8 channel, u8 ce);
// Refreshes DieSummary and writes the worst class of each physical channel k below the flash's
// channel count into out[[FwSetting] MPFwChannelSet k] (entries the caller filled with 99 stay
// for other channels). Returns 1.
int fn_Sorting_BinClass(u8 port, std::span<u8, 4> out);
