// The sorting status poll of a "SORT-Link" run: the sorting firmware keeps running on each drive
// after the run, and the window asks every connected drive for its sorting status until none is
// still sorting. This unit is the poll without the window: the meaning of a status byte (one table
// for the poll, the port rows and the device scan), one poll of a list of ports on the calling
// thread (a worker of the window, never the window's thread), the finished-drive report with its
// factory-bad-block lists, and "sort_result.ini".
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/SortStatusTable.h"

namespace results {

// Port states the poll writes (nExecuteStatus and nSortLinkState).
inline constexpr i32 kSortStateRunning = kExecSortRunning;
inline constexpr i32 kSortStateFinished = kExecSortFinished;

// A name part made of outside text (a serial number, a device path): only letters, digits, ".",
// "_" and "-" stay, others become "_"; never empty, "." or ".."; at most maxChars characters.
std::string SafeNamePart(std::string_view text, size_t maxChars = 48);
// A "sort_result.ini" key: the text with "=", "[", "]", ";" and control characters replaced.
std::string SafeIniKey(std::string_view text);

// The factory-bad-block list lines of one (channel, bank, LUN) region of the status poll's
// gathered bitmap: "Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:0x%04x[,0x%04x...]\r\n".
std::vector<std::string> FactoryListLines(std::span<const u8> area, u8 channel, u8 bank, u8 lun, u8 luns,
                                          size_t regionBytes, u8 planes);

struct SortPollSettings {
    bool autoSorting = false;     // [RDT] AutoSorting: finished-drive report and result lines
    bool writeResultIni = false;  // [Setting] EnOutputAutoSORTResult
    bool dumpDebugFiles = false;  // [RDSetting] DumpDebugFile: raw dumps and factory lists
    bool rewrite = false;         // the rewrite program: the die list ends at 0xEE only
    int maxBusyPolls = 20;        // a drive that stays busy is given up after this many polls
    u8 channels = 4, banks = 1, luns = 1, planes = 2;
    size_t pageBytes = 16384;  // the flash page length P (at most 16,384)
    size_t regionBytes = 784;
    std::filesystem::path folder;  // where the report files and "sort_result.ini" go
    u32 waitAfterPortMs = 100;
};
SortPollSettings SortPollSettingsFromRecords(const std::filesystem::path& folder);

struct SortPollOutcome {
    bool anyRunning = false;              // a connected drive is still sorting: poll again
    std::vector<std::string> resultText;  // "[Result]" and one line per finished drive
    std::vector<u8> reportedNow;          // drives whose report this poll wrote
    bool iniWritten = false;
    std::string iniError;  // why "sort_result.ini" could not be written
    // A stop request ended the poll before every port was read: "sort_result.ini" is not written.
    bool stopped = false;
};

// One poll after the other; keeps which drives were reported, so a finished drive is reported
// once, and their result lines, so every "sort_result.ini" lists every finished drive.
class SortStatusPoll {
public:
    // Polls ports (the connected ones, in port order) on the calling thread; writes each port's
    // nExecuteStatus, nSortLinkState and nSortStatus. Ends early on a stop request.
    SortPollOutcome Poll(const SortPollSettings& s, std::span<const u8> ports);
    // A new run starts the reports afresh.
    void Reset();

private:
    void Report(const SortPollSettings& s, u8 port, const std::string& serial);
    void FinishedWithoutResult(const SortPollSettings& s, u8 port, const std::string& key,
                               SortPollOutcome& out);

    std::set<std::pair<u8, std::string>> reported_;
    std::map<u8, std::string> lines_;
};

}  // namespace results
