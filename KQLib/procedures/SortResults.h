// Reading back what a sorting (RDT) run left in the drive's result blocks, one block per die, with
// the drive running the diagnostic program: the verdict on the whole drive, the per-die summary,
// and the bin class of each die and channel. What is read goes into the port's own records and
// run context (PortRunContext.h), never into the settings.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr int kSortFirstErrorSlot = 3, kSortErrorSlots = 4;      // error records
inline constexpr int kSortFirstFactorySlot = 7, kSortFactorySlots = 8;  // factory-bad blocks
inline constexpr int kSortWholeInfoSlot = 15;
inline constexpr int kSortDieInfoSlot = 16;
inline constexpr int kSortEccInfoSlot = 17;
inline constexpr int kSortEndSlot = 19;
// Every page of a result block that a reader judges (JudgePairPages) or shows (the detail window's
// error and factory lists, save-all's files, the ECC views), in slot order: the readers' pages,
// and what tells a block written again in its place from the one it replaced (BlockFingerprint).
inline constexpr std::array<int, 6 + kSortErrorSlots + kSortFactorySlots> kSortReadSlots = [] {
    std::array<int, 6 + kSortErrorSlots + kSortFactorySlots> list{};
    size_t n = 0;
    list[n++] = kSortBadTableSlot;
    list[n++] = kSortMarkSlot;
    for (int i = 0; i < kSortErrorSlots; ++i) list[n++] = kSortFirstErrorSlot + i;
    for (int i = 0; i < kSortFactorySlots; ++i) list[n++] = kSortFirstFactorySlot + i;
    list[n++] = kSortWholeInfoSlot;
    list[n++] = kSortDieInfoSlot;
    list[n++] = kSortEccInfoSlot;
    list[n++] = kSortEndSlot;
    return list;
}();

// The bad-block limits a drive was sorted with (its own whole-info page) and one die's counts, as
// every judge of a sorting run's result reads them: the scan, save-all, the die-information files,
// the bins and the detail window's readers, so that none reads a die better than the scan's row.
struct DieBadBlockLimits {
    u16 perPlane = 0, perDie = 0;
    u16 perDrive = 0;  // not 0: the drive was sorted "by drive", and only its total counts
};

// A die's bad blocks as one source counts them: per plane (0-3) and in all.
struct BadBlockTally {
    std::array<u32, 4> plane{};
    u32 die = 0;
};
// A die record's: its plane counts and its total, never less than the planes' sum.
BadBlockTally RecordBadBlockTally(const std::array<u32, 4>& planes, u32 total);
// A bad-block table page's (slot 0: "BB", u16 entry count N at 2, entry n (1..N) at 4n: u16 block
// unit, u8 bad-plane mask): for each of the first `planes` planes the entries whose mask has its
// bit, the die total their sum. Nothing when the page cannot vouch for the die: no "BB", or a count
// the die cannot have (more than lunBlocks - 1) or the page cannot hold.
std::optional<BadBlockTally> TableBadBlockTally(std::span<const u8> page, u32 lunBlocks, u8 planes);
// The bound of that count: the flash type's blocks of one LUN (blocks per chip enable / LUNs).
u32 TableLunBlocks();
// The planes every reader counts a die's bad blocks on when it judges the die: the flash type's (at
// most 4), whatever plane count a window shows its pages with.
u8 JudgedPlanes();

// The counts a die is judged by: each the worse of what its record and its bad-block table say (a
// source the reader has not got counts nothing). Where the reader has both and they disagree on a
// plane's count (any of the four a record names, also one the flash type lacks), one of the two is
// wrong and neither can vouch for the die: it fails.
struct DieBadBlockCounts {
    std::array<u32, 4> plane{};
    u32 die = 0;
    u32 driveTotal = 0;  // the drive's total of bad blocks (mark page's 32-bit field), judged whole
    bool disagree = false;
    int disagreeingPlane = -1;    // the first plane whose counts differ
    BadBlockTally record, table;  // the two as read, to name a disagreement
};
DieBadBlockCounts JoinBadBlockCounts(const std::optional<BadBlockTally>& record,
                                     const std::optional<BadBlockTally>& table, u32 driveTotal, u8 planes);
// How a disagreement is named: "record 0, table 3 bad blocks", or, when the totals agree, the
// plane's counts ("plane 1: record 0, table 3 bad blocks"). Empty when they agree.
std::string BadBlockDisagreement(const DieBadBlockCounts& counts);

// Which limits the die reached: a drive sorted by plane fails a die with a plane (of the first
// `planes`) at its per-plane limit or a total at its per-die limit; a drive sorted by drive fails
// when its total reaches the per-drive limit. A limit is reached when the count is at least it (a
// limit of 0 is always reached, as the sorting program compares). Every count is compared whole:
// a 16-bit limit is widened to the count, never the count cut to the limit's width.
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
// record's, 0 where the reader has none), the drive's result byte for the die (DriveDieResult;
// none for a tag past the drive's result bytes: every bit, kNoDieResultByte) and
// kDieBadBlocksOverSpec when a bad-block count reached the drive's own limit or the record and the
// table disagree. 0 passed.
inline constexpr u8 kDieBadBlocksOverSpec = 0x02;  // "P05"
inline constexpr u8 kNoDieResultByte = 0xFF;       // the die's tag names no result byte ("BadTag")
struct DieJudgement {
    u8 result = 0;
    DieLimitHits hits;
    DieBadBlockCounts counts;   // the counts the result came from
    bool noResultByte = false;  // the tag is past the drive's result bytes
};
DieJudgement JudgeDieResult(u8 own, std::optional<u8> driveResult, const DieBadBlockLimits& limits,
                            const DieBadBlockCounts& counts, u8 planes);
// The drive's result byte for die ordinal `ordinal` (the mark page's die tag) from its per-die
// result bytes (whole-info page, offset 80, 64 bytes); none past them. An ordinal the table does
// not hold names no result of the die, and the die fails.
inline constexpr size_t kDriveDieResults = 64;
std::optional<u8> DriveDieResult(std::span<const u8> dieResults, size_t ordinal);

// The sorting program's own verdict on the whole drive: the result flags of its whole-info page
// (byte 6, the bResult bits). MPT's inherit step and every reader of a sorting run's result blocks
// (the scan's row, the detail window, save-all, the die-information files, the workbook, the bins)
// judge them by this one table, so that a drive the program failed passes nowhere: each flag fails
// the drive with the run engine's error code MPT gives it and is named by its report code. A flag
// the run engine has no error of its own for (0x20 data path, 0x80 not finished) fails with the
// generic code of a sorting result that failed (kSortFlagOtherFail).
inline constexpr u8 kWholeInfoDriveResultAt = 6;
inline constexpr int kSortFlagOtherFail = 88;  // "RDT Log Result Fail"
inline constexpr u8 kSortFlagNotFinished = 0x80;
struct SortResultFlag {
    u8 bit;
    int errorCode;     // the run engine's error code (ErrorItemTable index)
    const char* code;  // the report code ("P22")
    const char* name;
};
// In the order MPT tests them: the first set flag names the drive's failure.
inline constexpr std::array<SortResultFlag, 8> kSortResultFlags = {{
    {0x01, 84, "P07", "ECC fail occurred"},
    {0x02, 83, "P05", "bad blocks over the limit"},
    {0x04, 96, "P22", "program fails over the limit"},
    {0x08, 97, "P23", "erase fails over the limit"},
    {0x40, 106, "P33", "DRAM fail"},
    {0x10, 104, "P31", "program time over the limit"},
    {0x20, kSortFlagOtherFail, "P34", "data path fail"},
    {kSortFlagNotFinished, kSortFlagOtherFail, "P35", "test not finished"},
}};
// The flag that names a drive result: the first set one in that order; nullptr when none is set
// (the program passed the drive).
const SortResultFlag* DriveResultFlag(u8 driveResult);
// The drive result of a whole-info page as read (0 when the page is too short to hold it).
u8 DriveResultOf(std::span<const u8> wholeInfo);
// "[P22] program fails over the limit" for a drive result with a flag; empty for 0.
std::string DriveResultText(u8 driveResult);
// A die's result as every reader reports it: what its block judged (JudgeDieResult) with the
// drive's result flags added, so that each die of a drive the program failed fails with the flag
// (as a drive sorted "by drive" fails each die at its total).
inline u8 WithDriveResult(u8 dieResult, u8 driveResult) {
    return static_cast<u8>(dieResult | driveResult);
}

// What a pair's own result block says of its die: the one rule by which every reader of a sorting
// run's result blocks (the scan's row, the detail window's two readers, save-all, the
// die-information files and the bins) names a die, so that none gives a die another verdict, count
// or reason than the others.
enum class PairKind : u8 {
    Judged,    // the die's result as JudgeDieResult gives it
    NoResult,  // a block never finished (no end page signed "SORT"), or no record of the die while
               // the drive's result byte for it passed: "Null ... NoResult", and the drive never passes
    Unread,    // a page the verdict needs could not be read, or a bad-block table that cannot vouch
    NoMark,    // a mark page without "SORT", or with tags that name no pair
    BadTag,    // a tag past the drive's result bytes, or no record of the die while its byte failed
};
// The pages of the pair's block as read: each one read good, or nothing.
struct PairPages {
    std::optional<std::span<const u8>> table, mark, wholeInfo, dieInfo, end;
};
struct PairVerdict {
    PairKind kind = PairKind::Unread;
    u8 tagDie = 0;
    // The die's record in the die-info page (its offset), when it has one with a result.
    std::optional<size_t> recordAt;
    // Judged: the result (the drive's result flags added: WithDriveResult) and the counts it came
    // from; BadTag: every bit, no counts.
    DieJudgement judged;
    u8 driveResult = 0;  // the whole-info page's drive result flags
    bool Fails() const { return kind != PairKind::Judged || judged.result != 0; }
};
// lunBlocks: the bound of the table's entries (TableLunBlocks); planes: the flash type's; runFlags:
// result flags the port's SORT run adds to the drive's own (SortRunResultFlags: a run that failed
// after its sorting program ran), so that such a drive passes in no reader.
PairVerdict JudgePairPages(const PairPages& pages, u32 lunBlocks, u8 planes, u8 runFlags);
// The pages the rule reads, each a copy of the page as read good, or nothing.
struct PairPageCopies {
    std::optional<std::vector<u8>> table, mark, wholeInfo, dieInfo, end;
    PairPages View() const;
};
// Reads them with `read` (a slot: the page as read good, or nothing; it logs its own failures) and
// judges the pair by the rule above.
using PairPageRead = std::function<std::optional<std::vector<u8>>(int slot)>;
PairVerdict ReadAndJudgePair(const PairPageRead& read, u32 lunBlocks, u8 planes, u8 runFlags,
                             PairPageCopies& copies);

// Called with the port's progress in percent (30 once the blocks are known, 100 at the end).
using SortProgress = std::function<void(int)>;

// Asks the controller for the result blocks into the port's rows (AP_RDT_Param.wRsltBlk); false,
// rows cleared, when the command fails.
bool ScanResultBlocks(u8 port);
// Asks the controller for the port's result blocks into `rows` and keeps only those of the port's
// SORT run (KeepRunResultBlocks); false, rows cleared, when the command fails. Every reader of a
// sorting run's result takes its blocks this way (or applies KeepRunResultBlocks to the rows the
// scan left), so that a die the row has no result for has none in any window or file.
bool ScanRunResultBlocks(u8 port, u16 (&rows)[4][16]);
// Clears every block of `rows` that is not the port's SORT run's (SortRunRecord.h): all of them
// when the run noted no blocks at its start or ended before its sorting program ran, or when the
// drive on the port is not the run's (SortRunDriveIsHere); else each block the drive held at the
// run's start, unless its pages read otherwise now (the program wrote it again in the same place:
// BlockFingerprint). A page not read, then or now, is no difference: the block stays an earlier
// one. Without a record nothing is cleared.
void KeepRunResultBlocks(u8 port, u16 (&rows)[4][16]);
// What the drive on the port says of itself, the one identity the SORT run records at its start
// and at its end and every reader compares: the serial number and WWN of its IDENTIFY data (behind
// a bridge that passes no IDENTIFY, what its system firmware's device information carries), else
// the serial number the sorting program recorded in the first of runRows' blocks that names one.
// None when it says nothing.
struct SortDriveIdentity;
std::optional<SortDriveIdentity> SortRunDriveNow(u8 port, const u16 (&runRows)[4][16]);
// The one check every reader of a SORT run's result blocks makes (KeepRunResultBlocks), and MPT's
// inherit step and Erase All Data's target with it: the drive on the port now is the run's drive,
// by what it says of itself (runRows: the blocks the run wrote). False (logged) when the run
// noted no drive, or the drive says nothing of itself now (a guard that cannot read refuses), or
// says another.
struct SortRunRecord;
bool SortRunDriveIsHere(u8 port, const SortRunRecord& run, const u16 (&runRows)[4][16]);
// The port's SORT run named its drive, and the drive on the port now names itself (by IDENTIFY)
// otherwise (a drive put on the port since), or the same as a drive of another port of the run
// that nothing tells it from: its sorting status is no verdict of the run. False when there is no
// such record or the drive says nothing of itself now (nothing tells it apart).
bool AnotherDriveThanTheSortRuns(u8 port);
// The same check, told apart: the run's drive, another that says who it is, a drive (or a run)
// that said nothing of itself, or a drive that says the same of itself as the drive of another
// port of the run (twins) and that nothing else the record holds tells apart. Twins are told
// apart by the result blocks each port's drive held at the run's start: a drive is the port's
// only when it still holds one of its port's (that no twin port noted too) and none of a twin's.
enum class SortRunDrive { Here, Another, Unknown, NotToldApart };
SortRunDrive SortRunDriveOnPort(u8 port, const SortRunRecord& run, const u16 (&runRows)[4][16]);
// The status poll's check: the drive on the port against the port's SORT run; none when the port
// has no record (its status is read as it is). By what the drive says of itself by IDENTIFY; with
// byBlocks, where that says nothing (behind a bridge that passes no IDENTIFY), by the serial number
// the sorting program recorded in the run's result blocks, scanned and kept as every reader keeps
// them, so that a drive is told as the readers tell it.
std::optional<SortRunDrive> SortRunDriveForStatus(u8 port, bool byBlocks);
// MPT's "Inherit Sorting BB": the port's result blocks into `rows` by the same record as every
// reader. The SORT run's drive gets only the run's blocks (KeepRunResultBlocks) and runFlags the
// flags every reader adds to its own (SortRunResultFlags: a run that failed never passes); a drive
// that says it is another, or a port without a record, gets its blocks as it holds them and no
// flags; a drive that cannot be told from the run's (it, or the run's, said nothing of itself)
// gets none. False, rows cleared, when the scan command fails.
bool ScanInheritResultBlocks(u8 port, u16 (&rows)[4][16], u8& runFlags);
// The run's worker, at the end of its work on the drive: notes what the drive says of itself now
// (the serial number the run may have written; behind a bridge that passes no IDENTIFY, the one
// its sorting program recorded in the run's blocks) beside what it said at the start.
void NoteSortRunDriveAtEnd(u8 port);
// MPT's start on the port: the drive on it is the port's SORT run's (SortRunDriveOnPort, with the
// run's blocks), whose run left results. Sends commands only when the port has such a record.
bool SortRunsDriveOnPort(u8 port);
// The end of MPT's work on a drive that was the SORT run's at its start (SortRunsDriveOnPort):
// what it says of itself now (the serial number and WWN MPT wrote) is noted as the run's drive.
void NoteSortRunDriveRenamed(u8 port);
// The run's worker, at its start (diagnostic program loaded, sorting program not yet run): notes
// what the drive says of itself (whether or not its blocks scan) and the result blocks it holds
// as earlier ones, each with its fingerprint. A scan that fails is asked again, and so is a block
// whose pages did not read (one that still does not is an earlier block). False when every scan
// failed: then nothing the drive holds later is the run's.
bool NoteRunStartResultBlocks(u8 port);
inline constexpr int kStartScanTries = 3;
// The fingerprint of the pages of a pair's block that the readers judge or show (kSortReadSlots):
// a page the drive reports unreadable counts as such; none when a read or its status request did
// not complete (nothing is known of the page).
std::optional<u64> BlockFingerprint(u8 port, u8 channel, u8 ce, u16 block);
// The drive's verdict. Fills the port's result-block rows (the run's only: ScanRunResultBlocks),
// RDT summary and the run context's thresholds; the figures of an earlier read are cleared first.
// A die whose block is not the run's has no result: a drive none of whose blocks is the run's has
// no result, one with some has lost some.
u8 fn_GetEasySortResult(u8 port, const SortProgress& progress = {});
// Fills the port's result-block rows and DieSummary (0xFF where a die gave no information). A die
// summary's bResult is the die's result as the scan judges it (JudgeDieResult), and its bad-block
// counts those it was judged by: a pair whose mark page carries no "SORT", or whose mark,
// whole-info, bad-block-table or die-info page cannot be read, gets none.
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
// The serial number the sorting program recorded for the drive in its result blocks: that of the
// first whole-info page, in the dies' reading order, of a block with the "SORT" mark that reads
// (as the result readers name a drive on every bridge, also where no IDENTIFY passes). Empty when
// no block gives one. Like fn_Sorting_BinClass, it keeps the port's shared rows as they are.
std::string SortingRecordedSerial(u8 port);
