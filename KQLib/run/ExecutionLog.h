// The files a run leaves in the log folder once every port's work has ended:
// - the execution log: one text file per family and day, "MPT_yyyymmdd_nnn.txt" (tool modes MPT,
//   QC, MDI and Updater) or "SORT_yyyymmdd_nnn.txt" (SORT), where the date is the program's start
//   date. A header line, then one line per port the run started; once a file holds 83,000 bytes
//   the next run goes on in the file with the next index, which then stays the family's current one.
//   A run's lines go in at once (the file written whole and renamed into place), so a kill never
//   leaves a cut line; a file that ends inside a line gets a line end before them.
// - an error report file ("Error_yyyymmddhhmm_pp_<SN>_<No.>.txt") for each port that failed in the
//   module test (1), the preformat (9) or the download (10), made from the port's error detail
//   block, saved before the log's lines and never over another report.
//
// How the window uses it:
//   at start-up    m_mptLog = FindExecutionLog(folder, "MPT_", today); m_sortLog likewise "SORT_";
//   after a run    WriteRunFiles(input, toolMode is SORT ? m_sortLog : m_mptLog) once every started port's
//                  work has ended and its yield has been counted (through WriteRunEndFiles, which saves
//                  the yield counters after it, RunEndFiles.h); show result.message in an error box
//                  ("Error") when it is not empty, and name result.lostFiles (the run's record was not
//                  kept: its rows say so, a headless run ends with exit code 1); give
//                  result.failedDownloadSns to the reuse list (PortHandOut.h).
// Texts that come from drives and scanners (serial number, WWN, PPID) are made printable before
// they reach a line, so a TAB, CR or LF in them cannot shift a column or forge a line; a serial
// number in a file name keeps only [A-Za-z0-9._-]. Window thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ExecutionLogName.h"

// The file of the log folder that names every number a run gave a port and did not write (the port
// ended before the step that carries it), a line per port: the run's start time, "Port(n)" and why.
inline constexpr const char* kNumbersNotWrittenFile = "NumbersNotWritten.txt";

// "SORT_" in SORT mode (ToolMode 1), "MPT_" in every other mode.
const char* ExecutionLogKind(u8 toolMode);

// What the columns of the log depend on.
struct ExecutionLogSettings {
    u8 toolMode = 0;                        // [Setting] ToolMode
    bool enPPID = false;                    // [Setting] EnPPID: a PPID column
    bool nandSweepFirst = false;            // [TestItems] NandSweepFirst
    bool enKeepTMC = false;                 // [FwSetting] EnKeepTMC
    bool enCheckDlyRange = false;           // [TestItems] EnCheckDlyRange
    std::vector<std::string> testItemList;  // every line of the test-item list, in list order
    bool rewrite = false;                   // Fenmora-rewrite's columns (see below)
    std::string oui;                        // [DeviceSetting] OUI: a UID is logged as its whole WWN
};
ExecutionLogSettings ExecutionLogSettingsOf(const _AP_INIState& s, std::vector<std::string> testItemList,
                                            bool rewrite = false);

// The test items that have a column, in column order: MPT 1, 9, 10, 12, 13; SORT 1, 8, 10, 15;
// other modes (and every mode of Fenmora-rewrite) the items named by the test-item list in list
// order. An item without a column text gets no column (nor a result in the lines).
std::vector<int> ExecutionLogItems(const ExecutionLogSettings& s);
// The header line, CR LF included. Fenmora-rewrite's log has wider time columns, the PPID before
// the WWN, and ends with "Result" and "Free"; a failed port's line ends with "-1" and its code.
std::string ExecutionLogHeader(const ExecutionLogSettings& s);

struct ExecutionLogLineFacts {
    int number = 0;             // the "No." column
    std::string startTimeText;  // Execute's start stamp, "%04d/%02d/%02d %02d:%02d:%02d\t"
    std::tm endTime{};
};
// One port's line, CR LF included. The record is taken as it stands (corrected for the log).
std::string ExecutionLogLine(const ExecutionLogSettings& s, const ExecutionLogLineFacts& facts,
                             const _PortDevInfo& record, u8 port);

// The error report file of a port whose error code is 1, 9 or 10: its name in the log folder
// (hour and minute of the run's end time, port + 1, the serial number cut to 40 characters and
// kept to safe characters) and its text. Codes 1 and 9 give the error-log records of the detail
// block decoded (records from byte 34 for the module test, which leaves them there, and from byte 1
// for the preformat, byte 0 holding the count); the decoder's error code goes to *logErrorCode.
// Code 10 gives the compare heading and one page of the block from byte 2 in rows of 8 bytes.
// number is the "No." of the port's line, so that each report has a name of its own (a second
// failure of a port within the minute included) and its line names it (RunNumbersAfter numbers
// past every report saved). A name taken already is never replaced: the report steps to "-2", "-3"...
bool HasErrorReportFile(int code);
std::string ErrorReportFileName(const std::tm& endTime, u8 port, std::string_view sn, int number);
// Removes the temporaries that killed saves of error reports left in the log folder (their names
// change with each run, so no later save of the same name meets them), and those of the folder's
// own files (the execution logs, NumbersNotWritten.txt, the yield counters), which a run may not
// save again. At a run's start, before any record of it is saved, by the copy holding the folder.
void RemoveStaleErrorReportTemporaries(const std::filesystem::path& logFolder);
std::string ErrorReportText(int code, std::span<const u8> detail, u8 port, int sectorsPerPage,
                            int* logErrorCode);

// A drive the scan found that a run did not test.
struct NotTestedDrive {
    std::string devicePath;  // the record's DevicePath: the key of its result.ini line
    std::string reason;      // why it was not tested, in words
};

struct RunFilesInput {
    std::filesystem::path logFolder;
    ExecutionLogSettings log;
    // The tested-drive yield counter once this run's ports have been counted: the k-th line of a
    // run that writes n lines gets the "No." max(0, total - n, the logs' last "No.", the largest
    // "No." of the folder's error reports) + k (RunNumbersAfter), so that the numbers go on from
    // run to run without a repeat, whatever number of drives is connected, also after a kill
    // between the log and the counters (which leaves the counters a run behind), after a kill
    // between a report and its line, and after the yield's Reset.
    u32 totalTestCount = 0;
    std::string startTimeText;
    std::tm endTime{};
    int sectorsPerPage = 0;   // of the chosen flash: the page the download's error file shows
    bool snErrReuse = false;  // [DeviceSetting] SNErrReuse: collect the SNs of failed downloads
    // Fenmora-rewrite with [Setting] EnOutputAutoMPResult: also this file ("result.ini" in the
    // program folder), written whole each run under "[Result]": one line per device with its
    // latest result (this run's ports and the drives of notTested replace their lines, the others'
    // stay; a file that older runs appended to is folded to the latest line of each key); empty:
    // none. A file there that cannot be read (UTF-16 text, too large, no access) is moved aside
    // under a name of its own, which the result's message names, and this run's file is written.
    std::filesystem::path resultIni;
    // The drives the scan found that the run did not test (left out of the port sequence, or they
    // did not answer the vendor-command enable): each has its line in result.ini, "Not tested" and
    // why, never an earlier drive's verdict left standing for its port.
    std::vector<NotTestedDrive> notTested;
};

// The last "No." of the execution logs in the folder: of the last line of the newest file of each
// family ("MPT_", "SORT_", newest by date and index), the larger; 0 when there is none (no folder
// yet included). Nothing, with why, when the folder is there but cannot be listed: 0 would count
// as "nothing logged".
std::optional<int> LastLoggedNumber(const std::filesystem::path& logFolder, std::string* why = nullptr);

// The largest "No." a run's line or report may carry.
inline constexpr int kLastRunNumber = 999999999;
// The one decision of a run's numbers: its `lines` lines (and their error reports) are numbered
// after the returned "No.": past the tested-drive yield counter less this run's lines, the last
// line of the folder's execution logs and every error report saved in the folder, so that a report
// a kill kept from the log never names a row that another drive's line takes later. Nothing (why
// says why) when the folder cannot be listed, or the numbers would pass kLastRunNumber: the run's
// lines and reports are then not written, and named as lost.
[[nodiscard]] std::optional<int> RunNumbersAfter(const std::filesystem::path& logFolder, u32 totalTestCount,
                                                 size_t lines, std::string& why);

struct PortLogRecord {
    u8 port = 0;  // 0-based
    _PortDevInfo record{};
};

// Fenmora-rewrite's "result.ini" line of a port: "<device path>=(<code>) <step name> Fail" for a
// failed port, "<device path>=<result name>\t" for any other, ending with CR LF; the entry is its
// key and value.
std::string ResultIniLine(const _PortDevInfo& record);
std::pair<std::string, std::string> ResultIniEntry(const _PortDevInfo& record);
// The line's entry of a drive the run did not test: "<device path>=Not tested: <reason>".
std::pair<std::string, std::string> ResultIniEntry(const NotTestedDrive& drive);

struct RunFilesResult {
    std::string logFileName;  // the execution log written; empty when it could not be opened
    std::string message;      // "[0]Fail to open/create log file!" or "[1]..." for an error box
    std::vector<std::string> errorFiles;
    std::vector<std::string> failedDownloadSns;  // in port order, for the reuse list
    // Each file of the run's record that could not be written (the log, an error file,
    // "result.ini"): "<path>: <why>". A run whose record was not kept never ends as a pass.
    std::vector<std::string> lostFiles;
};

// After a run: corrects each connected port's record for the log (an item left running counts as
// failed and names the logged error code), writes the execution log into the family's current
// file (rolling over first when it has reached the roll size; log advances then) with one line per
// port in ascending port order, writes the error report files, and collects the serial numbers of
// the ports whose download failed. ports are sorted and corrected in place.
// The error files read the process-wide error details, or those of details.
[[nodiscard]] RunFilesResult WriteRunFiles(const RunFilesInput& in, ExecutionLogName& log,
                                           std::vector<PortLogRecord>& ports);
class ErrorDetailStore;
[[nodiscard]] RunFilesResult WriteRunFiles(const RunFilesInput& in, ExecutionLogName& log,
                                           std::vector<PortLogRecord>& ports,
                                           const ErrorDetailStore& details);

// The same over the process-wide records of the ports the run started (a connected port the run
// left out writes no line), each record taken and written back under its port's lock.
[[nodiscard]] RunFilesResult WriteRunFilesForPorts(const RunFilesInput& in, ExecutionLogName& log,
                                                   std::span<const u8> runPorts);
