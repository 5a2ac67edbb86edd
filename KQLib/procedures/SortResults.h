// Reading back what a sorting (RDT) run left in the drive's result blocks, one block per die, with
// the drive running the diagnostic program: the verdict on the whole drive, the per-die summary,
// and the bin class of each die and channel. What is read goes into the port's own records and
// run context (PortRunContext.h), never into the settings.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "KQLib/records/KQTypes.h"

struct _DieSummary;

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

// The bad-block limits a drive was sorted with (its own whole-info page) and one die's counts, as
// every judge of a sorting run's result reads them: the scan, and the detail window's readers, so
// that the window never passes a die the scan fails.
struct DieBadBlockLimits {
    u16 perPlane = 0, perDie = 0;
    u16 perDrive = 0;  // not 0: the drive was sorted "by drive", and only its total counts
};
struct DieBadBlockCounts {
    std::array<u32, 4> plane{};
    u32 die = 0;
    u32 driveTotal = 0;  // the drive's total of bad blocks (mark page); its low 16 bits are judged
};
// Which limits the die reached: a drive sorted by plane fails a die with a plane (of the first
// `planes`) at its per-plane limit or a total at its per-die limit; a drive sorted by drive fails
// when its total reaches the per-drive limit. A limit is reached when the count is at least it (a
// limit of 0 is always reached, as the sorting program compares).
struct DieLimitHits {
    std::array<bool, 4> plane{};
    bool die = false, drive = false;
    bool Any() const { return die || drive || plane[0] || plane[1] || plane[2] || plane[3]; }
};
DieLimitHits DieBadBlockLimitHits(const DieBadBlockLimits& limits, const DieBadBlockCounts& counts,
                                  u8 planes);

// The result bits of a die as the scan judges it. Every reader of a sorting run's result blocks
// (the scan, the detail window, save-all, the die-information files, the bins) judges a die with
// this one rule, so that none reads a die better than the scan's row: the die's own bits (its
// record's, 0 where the reader has none), the drive's result byte for the die (DriveDieResult) and
// kDieBadBlocksOverSpec when a bad-block count reached the drive's own limit. 0 passed.
inline constexpr u8 kDieBadBlocksOverSpec = 0x02;  // "P05"
struct DieJudgement {
    u8 result = 0;
    DieLimitHits hits;
};
DieJudgement JudgeDieResult(u8 own, u8 driveResult, const DieBadBlockLimits& limits,
                            const DieBadBlockCounts& counts, u8 planes);
// The drive's result byte for die ordinal `ordinal` (the mark page's die tag) from its per-die
// result bytes (whole-info page, offset 80, 64 bytes): 0xFF past them. An ordinal the table does
// not hold names no result of the die, and the die fails.
inline constexpr size_t kDriveDieResults = 64;
u8 DriveDieResult(std::span<const u8> dieResults, size_t ordinal);
// A die record's counts as the judges take them: its plane counts, its total (never less than the
// planes' sum) and the drive's total from the mark page.
DieBadBlockCounts RecordBadBlockCounts(const std::array<u32, 4>& planes, u32 total, u32 driveTotal);

// Called with the port's progress in percent (30 once the blocks are known, 100 at the end).
using SortProgress = std::function<void(int)>;

// Asks the controller for the result blocks into the port's rows (AP_RDT_Param.wRsltBlk); false,
// rows cleared, when the command fails.
bool ScanResultBlocks(u8 port);
// The drive's verdict. Fills the port's result-block rows, RDT summary and the run context's
// thresholds.
u8 fn_GetEasySortResult(u8 port, const SortProgress& progress = {});
// Fills the port's result-block rows and DieSummary (0xFF where a die gave no information). A die
// summary's bResult is the die's result as the scan judges it (JudgeDieResult): a pair whose mark
// page carries no "SORT", or whose mark, whole-info or die-info page cannot be read, gets none.
int ReadPortDieInfo(u8 port);
// 1 when the plane counts meet the bin level (class type t, level value L).
int BinLevelPass(u8 classType, u16 level, u16 p0, u16 p1, u16 p2, u16 p3);
// 98 for a failed die (or one without information), 1-10 the first bin level met, 0 none.
u8 GetDieBinClass(u8 port, u8 channel, u8 ce);
u8 DieBinClass(const _DieSummary& d);
// Reads the port's dies as ReadPortDieInfo does, into a summary of its own (the port's shared
// summary and result-block rows stay as they are: the device scan asks it on its own thread), and
// writes the worst class of each physical channel k below the flash's channel count into
// out[[FwSetting] MPFwChannelSet k] (entries the caller filled with 99 stay for other channels).
// Returns 1.
int fn_Sorting_BinClass(u8 port, std::span<u8, 4> out);
