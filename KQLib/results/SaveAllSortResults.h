// "Save Sort Result": after a sort-result scan, every result page of every connected drive is read
// once more and filed under "Sorting_Log/" beside the program, one dated folder per drive:
//
//   <MMDD_hhmmss>_Port<nn>_<serial>/            the four per-port reports (and Sorting_AllBB.ms1)
//     Raw_Data/      raw page dumps ([RDT] DumpRAWFile)
//     ECC_INFO/      worst error bits per block ([RDT] DumpRAWFile)
//     All_BadBlock/  each die's bad-block table
//     Sorting_OK/Factory_OK/, Sorting_OK/SortingLog_OK/   factory lists and sorting logs of passed dies
//     Sorting_NG/Factory_NG/, Sorting_NG/SortingLog_NG/   the same for failed dies
//
// A die is judged as the scan judges it, from the same pages (JudgeDie: the drive's result byte
// for it, its bad-block counts, the worse of its table's and its record's, against the drive's own
// limits, and its record's bits; a record and table that disagree fail it, "BBDiff"); its files go
// to the OK or NG folder by that same result, so the folders agree with the drive's TotalResult
// report and its row, and its lines print the counts the result came from. A block whose pages
// cannot be read, whose mark page does not carry "SORT" (a block the program never finished, or a
// stale one), or whose mark names a die past the drive's result bytes is not filed: its
// TotalResult line reads "Fail" with the reason ("Unread", "NoMark", "BadTag"), as its row fails.
// The drive's limits are only reported: they never replace the station's settings.
//
// The command runs on a worker (it sends drive commands) and only logs; what the operator must see
// comes back in the outcome.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultFiles.h"

namespace results {

struct SaveAllSettings {
    std::filesystem::path root;  // the "Sorting_Log" folder
    bool dumpRaw = false;        // [RDT] DumpRAWFile: raw page dumps
    bool bbRecords = false;      // [RDSetting] DumpPftFile: "Sorting_AllBB.ms1"
    bool eccInfo = false;        // [RDT] EnECCInfo: the ECC information page is read
    bool rewrite = false;        // the rewrite program never reads the ECC information page
};
// From the settings records, with the root beside the program.
SaveAllSettings SaveAllSettingsFromRecords();

// Folders longer than this are refused ("Path length too long!").
inline constexpr size_t kMaxResultPathChars = 200;

struct SaveAllOutcome {
    std::vector<std::filesystem::path> portFolders;  // one per drive filed
    int blocksFiled = 0;                             // result blocks written to a TotalResult line
    std::vector<std::string> messages;               // what the operator must be shown
};

// Writes every port's results; ports that are not connected are skipped by the caller. A drive's
// folder is filled under a hidden name (".unfinished-<name>") and takes its name once its reports
// are written and closed; such a folder that a killed save left is removed at the next save.
[[nodiscard]] SaveAllOutcome Get_SaveAllSR(std::span<const u8> ports, const SaveAllSettings& s);

}  // namespace results
