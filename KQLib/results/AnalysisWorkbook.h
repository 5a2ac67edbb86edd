// The RDT analysis workbook: a folder of die-information files (DieInfoFiles.h) becomes one
// spreadsheet, one row per file and one column per record field, plus the largest per-plane
// bad-block count. The workbook is an .xlsx file written here (no spreadsheet program is driven).
//
// Sheet 1, row 1 the headers, row i + 2 the file listed i-th:
//   SN. | TestResult ("Pass", or the result bits as a number) | Channel | Bank | Lun | TotalBadNum |
//   EraseFailNum | ProgramFailNum | ECCFailNum | FactoryBadNum | Plane0Num .. Plane3Num | PlaneMaxBad |
//   tErase_SLC | tErase | tProg_SLC | tProg | tRead_SLC | tRead
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace results {

// The die-information files of a folder: regular files named "*.bin" (any case), not hidden, of at
// least 80 bytes, in name order. What else looked like one is named in `skipped`.
struct AnalysisFileList {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> skipped;
};
AnalysisFileList LoadAnalysisFile(const std::filesystem::path& folder);

// The workbook's path in the folder of the chosen file: "MMDD_hhmmss_RDTAnalysis.xlsx" when no name
// was typed, else the typed name with the ".xlsx" extension. A typed name that holds a folder
// separator or is no file name is refused with the reason in `error`.
struct WorkbookPath {
    std::filesystem::path path;
    std::string error;
};
WorkbookPath AnalysisWorkbookPath(const std::filesystem::path& folder, const std::string& typed,
                                  const std::tm& t);

struct WorkbookOutcome {
    int rows = 0;       // data rows written
    std::string error;  // empty when the workbook was written
    // Listed files that could not be read when the workbook was written: they have no row.
    std::vector<std::filesystem::path> unread;
};
// Writes the workbook of `files` at `path` (replacing a file there: the caller asks first). The
// file appears whole or not at all: the written file is read back, every part whole and its sheet
// holding exactly the rows and cells written, before it takes its name; otherwise the error names
// it and says why. The half-written workbooks (".xlsx.partial") and the library's temporaries
// (".xlsx.parts" folders) that stopped saves left in its folder are removed first.
WorkbookOutcome ParsingAnalysisRawFile(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& path);
// Tests: called with the written workbook's bytes before they are read back, to change them as a
// write the library did not see fail would have; an empty hook ends it.
void SetWorkbookWrittenHook(std::function<void(std::string& bytes)> hook);
// The message a written workbook ends with: "Create <path> done", then each listed file that had
// no row because it could not be read.
std::string WorkbookDoneMessage(const std::filesystem::path& path, const WorkbookOutcome& out);

}  // namespace results
