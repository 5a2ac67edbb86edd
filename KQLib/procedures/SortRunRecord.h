// What a port's SORT run left for the readers of its result blocks: which blocks the drive already
// held when the run began, and whether the run got as far as starting its sorting program. Every
// reader (the scan's row, the detail window, save-all, the die-information files, the bins) takes
// its blocks through ScanRunResultBlocks / KeepRunResultBlocks (SortResults.h), which apply this
// one record, so that none of them shows a result the run did not leave.
//
// No clock decides: a block present at the run's start is an earlier one, whatever run time it
// records, and a run that ended before its sorting program ran left no result at all.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/SortStatusTable.h"

// One result block as the run's start found it: its number and a fingerprint of the pages every
// reader judges it by (BlockFingerprint), so that a block the sorting program wrote again in the
// same place is told from the one it replaced. No fingerprint: its pages could not be read, and
// nothing can tell that block from one written anew: it stays an earlier one.
struct EarlierResultBlock {
    u16 block = 0;  // 0: the pair had none
    std::optional<u64> pages;
    bool operator==(const EarlierResultBlock&) const = default;
};

// What a drive says of itself (SortRunDriveNow): its serial number and its WWN (IDENTIFY words
// 108-111, 16 hexadecimal digits), each as far as it was read. An empty field was not said: a
// blank serial number, a WWN of zeros, or a source that does not carry it (the serial number a
// sorting program recorded in its blocks comes without a WWN).
struct SortDriveIdentity {
    std::string serial, wwn;
    bool SaysNothing() const { return serial.empty() && wwn.empty(); }
    bool operator==(const SortDriveIdentity&) const = default;
};
// Two identities compared on what both say: a field both say that differs tells another drive;
// else a field both say tells the same; with none in common nothing can be told.
enum class SameDrive { Yes, No, CannotTell };
SameDrive CompareDrives(const SortDriveIdentity& a, const SortDriveIdentity& b);
// "SN x, WWN y" for the log ("-" for a field not said).
std::string SortDriveIdentityText(const SortDriveIdentity& id);

struct SortRunRecord {
    // The START the record was begun at (NewSortRunStart): the ports of one run share it.
    u64 start = 0;
    // The drive the run sorted, by what it says of itself (SortRunDriveNow): each identity it
    // gave at the run's start and at the end of the run's work on it (the run may have written
    // a serial number, and a program booted from what the run wrote names the drive by it; behind
    // a bridge that passes no IDENTIFY it names itself only once its sorting program recorded
    // it). Until it gave one no result block is the run's: a drive that cannot be told from
    // another is never taken for the run's.
    std::vector<SortDriveIdentity> drive;
    // Whether `now` is the drive the record names: another when it says a WWN and the drive gave
    // WWNs but never that one; else the same as one identity it gave, else another when it differs
    // from one, else nothing can be told.
    SameDrive Names(const SortDriveIdentity& now) const;
    // The blocks present when the run began were noted (the result-block scan answered); until
    // then nothing the drive holds can be told to be the run's.
    bool earlierNoted = false;
    std::array<std::array<EarlierResultBlock, 16>, 4> earlier{};  // [channel][chip enable]
    // The run started its sorting program (its jump passed, or its download started it).
    bool sortingProgramRan = false;
    // The run failed once its sorting program ran (a later step failed, the watchdog ended it), or
    // that program reported its own verdict "finished, fail": whatever its blocks say, the drive
    // passes in no reader.
    bool failed = false;
    // The run was stopped (the operator, closing the program) once its sorting program ran: the
    // program may have gone on and written blocks or a verdict the run never saw. The run has no
    // verdict of its own, and the drive passes in no reader either. Not a fault of the drive: the
    // run's steps and counters take it as a stop.
    bool stopped = false;
    // No reader passes the drive, whatever its blocks say (SortRunResultFlags).
    bool PassesNowhere() const { return Leaves() && (failed || stopped); }
    // Whether a result block the drive holds now can be one of the run's.
    bool Leaves() const { return earlierNoted && sortingProgramRan; }
};

// START of a SORT run on the port: a fresh record (nothing noted, nothing ran). A connected port
// the run does not take gets one too and keeps it as it is: it has no result of the run.
void BeginSortRunRecord(u8 port);
// A new START: the records begun from now on belong to one run (until the next).
void NewSortRunStart();
// Any other run on the port: no record, the blocks are read as they are. A drive put on the port
// after the run keeps the record (it is told apart by what it says of itself, not by its node).
void ForgetSortRunRecord(u8 port);
// The run's worker: the blocks found before the sorting program ran; that program started.
void NoteEarlierResultBlocks(u8 port, const std::array<std::array<EarlierResultBlock, 16>, 4>& blocks);
void NoteSortingProgramRan(u8 port);
// The run's worker: what its drive says of itself, at its start or at the end of its work.
void NoteSortRunDrive(u8 port, const SortDriveIdentity& drive);
// The records of the other ports of the port's run (the same START) that name the drive `now` as
// theirs, whether or not their sorting program ran: drives that say the same of themselves, which
// their identity cannot tell apart.
std::vector<SortRunRecord> TwinSortRuns(u8 port, const SortRunRecord& run, const SortDriveIdentity& now);
// The run failed, or its sorting program reported "finished, fail" (logged with why); it holds
// only once that program ran: a run that failed before left no result at all.
void NoteSortRunFailed(u8 port, const char* why);
// The run was stopped (logged with why); it holds only once its sorting program ran: a run stopped
// before left no result at all.
void NoteSortRunStopped(u8 port, const char* why);
// The port's record now; none without a SORT run since the drive came.
std::optional<SortRunRecord> PortSortRunRecord(u8 port);

// The port has a record whose run can have left no result block (nothing noted at its start, or
// its sorting program never ran): no reader shows any. Sends no command.
bool SortRunLeftNoResult(u8 port);

// The result flags every reader adds to the drive's own (JudgePairPages): the flag "test not
// finished" when the port's SORT run failed or was stopped after its sorting program ran, else none.
u8 SortRunResultFlags(u8 port);
// The sorting program's status byte as the port's run reads it (the status poll, the device scan):
// its meaning (MeaningOfSortStatus), except that a program that reports "finished, pass" for a run
// that passes nowhere (SortRunResultFlags) finishes "fail".
SortStatusMeaning SortRunStatusMeaning(u8 port, u8 status);

// A fingerprint of pages as read (FNV-1a over their bytes), page after page.
u64 PagesFingerprint(u64 h, const u8* page, size_t bytes);
inline constexpr u64 kFingerprintStart = 14695981039346656037ull;
