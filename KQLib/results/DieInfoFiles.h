// "Save All Device Die Info": one die-information file per tested die of every connected drive, in
// "Sorting_Log/AnalysisData/". A file is the die's 80-byte record (DieTestInfoRecord below), the
// input of the RDT analysis workbook.
//
// DieTestInfoRecord, little-endian, no padding (several 16-bit fields sit at odd offsets):
//   0 channel   1 bank   2 LUN (as the chip-enable map shows the die)
//   3 total bad   5 erase fails   7 program fails   9 ECC fails   11 factory bad
//   13/15/17/19 bad blocks of planes 0-3 (the total and plane counts are those the result came
//   from: the worse of the die's record's and its bad-block table's)   21 test result (0 passed):
//   the die's result as the scan judges it (JudgeDie: its record's bits, the drive's result byte
//   for it, 0x02 "P05" when a bad-block count reached the drive's own limit or its record and table
//   disagree; every bit, kNoDieResultByte, when its tag is past the drive's result bytes: "BadTag")
//   22 tErase SLC   23 tErase   24 tProg SLC   26 tRead SLC   28 tProg   30 tRead
//   32 the drive's serial number, up to 48 bytes, zero-filled
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultPages.h"

namespace results {

inline constexpr size_t kDieTestInfoBytes = 80;
using DieTestInfoRecord = std::array<u8, kDieTestInfoBytes>;

inline constexpr const char* kDieTestInfoPrefix = "DieTestInfo_";

DieTestInfoRecord MakeDieTestInfo(u8 ceMapByte, const DieRecord& d, const std::string& serial);

// "DieTestInfo_CH%01d_BK%01d(L%01d)_%02d%02d_%02d%02d%02d_Port%02d_DeviceNum%02d_%s" (without the
// extension): shown channel, bank and LUN, the time of the press, the 0-based port twice, and the
// serial number made safe for a file name.
std::string DieTestInfoName(u8 ceMapByte, const std::tm& t, u8 port, const std::string& serial);

struct DieInfoOutcome {
    std::vector<std::filesystem::path> files;
    int portsAnswered = 0;              // drives that answered the result-block scan
    std::vector<std::string> messages;  // what the operator must be shown
};

// What the operator is told when a press wrote no file: no drive answered the result-block scan
// (a drive answers it while it runs the GDP or sorting program), or none of their dies has a result.
inline constexpr const char* kNoDriveAnsweredScan =
    "No die-information file was written: no drive answered the result-block scan. A drive answers it "
    "while it runs the GDP or sorting program: press \"Scan Sort Result  \" first (it loads the GDP "
    "program and reads the results), then \"Save All Device Die Info\" again.";
inline constexpr const char* kNoDieHasAResult =
    "No die-information file was written: the drives answered the result-block scan, but no die has a "
    "result there. Sort the drives first, then press \"Scan Sort Result  \" to check their results.";

// Scans each port's result blocks again (into AP_RDT_Param.wRsltBlk) and writes a file for every
// die whose record has a result. `root` is the "Sorting_Log" folder. A press that writes no file
// says why (kNoDriveAnsweredScan, kNoDieHasAResult). Runs on a worker.
[[nodiscard]] DieInfoOutcome Get_SaveAllDieInfo(std::span<const u8> ports, const std::filesystem::path& root);

}  // namespace results
