// What a run leaves in the log folder once its ports have ended: the execution log with its error
// files (ExecutionLog.h), then the yield counters "ZARSSD.log" ([TestRecord] TotalTestCount and
// NumberOfPass). The order is the point: the counters are saved only after the log holds the run's
// lines, so a program killed between the two has never counted a run that its log lacks. What they
// will be is written before the log ([RunInLog]), so that the next start brings counters a kill
// left behind the log up to it (SettleYieldCounters).
//
// How the window uses it, after a run (window thread):
//   end = WriteRunEndFiles(input, log, startedPorts, {TotalTestCount, NumberOfPass});
//   show end.files.message when it is not empty, and say so when !end.countersSaved; when
//   !end.RecordKept() name end.LostFiles(): the run does not end as a pass.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/ExecutionLog.h"

inline constexpr const char* kYieldFileName = "ZARSSD.log";
// The lock file of the log folder: the copy of the tool that holds it (platform/FolderLock.h) is
// the one that writes the folder's records, so that two stations whose settings name one log
// folder never count, number or clean up over each other.
inline constexpr const char* kLogFolderLockName = ".ZARSSD.log.lock";

struct YieldCounters {
    u32 total = 0;  // [TestRecord] TotalTestCount
    u32 pass = 0;   // [TestRecord] NumberOfPass
};
// The counters in "ZARSSD.log" of the log folder: 0 / 0 when the file is missing, or holds only
// the pending counters of a first run ([RunInLog]). A file that is there and cannot be read whole
// (no access, an I/O error, another encoding, a torn header, no counters, a count missing, torn or
// not a whole number) gives nothing, and *refusal names the file and what to do: counting on from
// 0 would save over the station's totals at the next save. Every reader of the file reads it here.
std::optional<YieldCounters> ReadYieldCounters(const std::filesystem::path& logFolder, std::string* refusal);
// Writes both counters whole (other lines of the file stay) and drops a run's pending counters, each
// copy of them; false (error set) when it failed.
[[nodiscard]] bool WriteYieldCounters(const std::filesystem::path& logFolder, const YieldCounters& c,
                                      std::string* error);
// Before a run's log lines: the counters once the run is counted ([RunInLog] TotalTestCount and
// NumberOfPass), with the logs' last "No." before the run ([RunInLog] LastNumber).
[[nodiscard]] bool WritePendingYieldCounters(const std::filesystem::path& logFolder,
                                             const YieldCounters& after, int lastLoggedNumber,
                                             std::string* error);
// At start: the counters, brought up to a run whose lines the log holds but whose counters a kill
// kept from being saved (the pending counters, when the logs' last "No." went past their mark);
// a pending record of a run the log lacks is dropped. Saves the result when there was a record;
// *error says why that save failed (the counters returned are right all the same, and the run's
// end saves them). Nothing, with *refusal said, when the file cannot be read (ReadYieldCounters,
// a torn pending record included); nothing is saved then.
std::optional<YieldCounters> SettleYieldCounters(const std::filesystem::path& logFolder, std::string* refusal,
                                                 std::string* error);

struct RunEndFiles {
    RunFilesResult files;
    bool countersSaved = false;
    std::string countersFile;   // the counters' file
    std::string countersError;  // why they were not saved
    // Whether the run's whole record is on disk: its log lines, error files and counters.
    bool RecordKept() const { return countersSaved && files.lostFiles.empty(); }
    // Each file of the record that was lost, "<path>: <why>" (the counters' file last).
    std::vector<std::string> LostFiles() const;
};
// The run's files (WriteRunFilesForPorts), then the counters into in.logFolder.
[[nodiscard]] RunEndFiles WriteRunEndFiles(const RunFilesInput& in, ExecutionLogName& log,
                                           std::span<const u8> runPorts, const YieldCounters& counters);
