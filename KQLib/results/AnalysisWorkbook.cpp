#include "KQLib/results/AnalysisWorkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ZipPartsCheck.h"
#include "platform/FileSave.h"

namespace fs = std::filesystem;

namespace results {

namespace {

struct Column {
    const char* header;
    double width;
};
// The last column names the file a row comes from: its name carries the port and the time of its
// run, which tell apart two drives of one serial number and two runs of one drive.
constexpr std::array<Column, 22> kColumns = {
    {{"SN.", 20},        {"TestResult", 9},     {"Channel", 8},       {"Bank", 6},
     {"Lun", 6},         {"TotalBadNum", 13},   {"EraseFailNum", 13}, {"ProgramFailNum", 15},
     {"ECCFailNum", 12}, {"FactoryBadNum", 15}, {"Plane0Num", 10},    {"Plane1Num", 10},
     {"Plane2Num", 10},  {"Plane3Num", 10},     {"PlaneMaxBad", 12},  {"tErase_SLC", 10},
     {"tErase", 6},      {"tProg_SLC", 10},     {"tProg", 6},         {"tRead_SLC", 10},
     {"tRead", 6},       {"File", 60}}};
constexpr size_t kSnAt = 32, kSnBytes = 48;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The serial number as a cell shows it: up to its first NUL; bytes a cell cannot hold as text
// become "?".
std::string SerialText(const DieTestInfoRecord& r) {
    std::string out;
    for (size_t i = 0; i < kSnBytes && r[kSnAt + i] != 0; ++i) {
        const u8 c = r[kSnAt + i];
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out;
}

bool ReadRecord(const fs::path& p, DieTestInfoRecord& r) {
    std::ifstream f(p, std::ios::binary);
    f.read(reinterpret_cast<char*>(r.data()), static_cast<std::streamsize>(r.size()));
    return f.gcount() == static_cast<std::streamsize>(r.size());
}

}  // namespace

AnalysisFileList LoadAnalysisFile(const fs::path& folder) {
    AnalysisFileList out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.starts_with(".") || Lower(p.extension().string()) != ".bin") continue;
        std::error_code e2;
        // Only regular files: a link, a folder or a pipe named ".bin" is no die-information file.
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) {
            out.skipped.push_back(name + ": not a regular file");
            continue;
        }
        if (it->file_size(e2) < kDieTestInfoBytes) {
            out.skipped.push_back(name + ": shorter than a die-information record");
            continue;
        }
        out.files.push_back(p);
    }
    std::sort(out.files.begin(), out.files.end());
    for (const std::string& s : out.skipped) DebugLogPrint("AnalysisFile skipped: %s\n", s.c_str());
    DebugLogPrint("AnalysisFile Num = %zu \n", out.files.size());
    DebugLogPrint("1.Analysis_ListView->Items(0) = %s \n", out.files.empty() ? "" : out.files[0].c_str());
    return out;
}

WorkbookPath AnalysisWorkbookPath(const fs::path& folder, const std::string& typed, const std::tm& t) {
    WorkbookPath out;
    if (typed.empty()) {
        out.path = folder / StrFormat("%02d%02d_%02d%02d%02d_RDTAnalysis.xlsx", t.tm_mon + 1, t.tm_mday,
                                      t.tm_hour, t.tm_min, t.tm_sec);
        return out;
    }
    if (typed.find_first_of("/\\") != std::string::npos) {
        out.error =
            "The Excel file name is a name only, without a folder: the workbook goes beside the chosen file.";
        return out;
    }
    std::string name = typed;
    const std::string ext = Lower(fs::path(name).extension().string());
    if (ext == ".xls" || ext == ".xlsx") name.resize(name.size() - ext.size());
    if (name.empty() || name.starts_with(".") ||
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; })) {
        out.error = "\"" + typed + "\" is not a file name (nor a hidden one).";
        return out;
    }
    out.path = folder / (name + ".xlsx");
    return out;
}

namespace {

// The folder a save gives the library for its temporary files: "<workbook>.xlsx.parts".
constexpr const char* kPartsFolderEnd = ".parts";

// Removes a save's parts folder with the library's temporary files ("tmp." and eight characters)
// in it; anything else in it stays, and so does the folder then.
void RemovePartsFolder(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code e2;
        if (name.starts_with("tmp.") && it->is_regular_file(e2) && !it->is_symlink(e2))
            fs::remove(it->path(), e2);
    }
    if (!fs::remove(folder, ec) && ec)
        DebugLogPrint("The workbook's parts folder %s is not removed: %s\n", folder.c_str(),
                      ec.message().c_str());
}

void RemoveStalePartials(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code removed;
        if (name.ends_with(std::string(".xlsx") + kPartsFolderEnd) && it->is_directory(removed) &&
            !it->is_symlink(removed)) {
            DebugLogPrint("A stopped save's %s is removed\n", it->path().c_str());
            RemovePartsFolder(it->path());
            continue;
        }
        if (!name.ends_with(".xlsx.partial") || !it->is_regular_file(removed)) continue;
        if (fs::remove(it->path(), removed))
            DebugLogPrint("A stopped save's %s is removed\n", it->path().c_str());
    }
}

// What the sheet was meant to hold: its rows (the header's included) and every cell written.
struct SheetMeant {
    std::set<uint32_t> rows;
    SheetCells cells;
};

// The library builds the zip from whatever reached its temporary files, so a part torn in the
// middle (a write that failed and was not seen) can still be a whole zip entry with a closing root
// tag. The parts are read back against what was written: the content types give every part its
// type, and the sheet holds exactly the rows and cells written, each with its value or text.
bool PartsHoldWhatWasMeant(std::string_view bytes, const SheetMeant& meant, std::string& why) {
    std::string types, sheet, strings;
    if (!ZipPart(bytes, "[Content_Types].xml", types) || !ZipPart(bytes, "xl/worksheets/sheet1.xml", sheet) ||
        !ZipPart(bytes, "xl/sharedStrings.xml", strings)) {
        why = "a part of it is missing";
        return false;
    }
    if (!XmlDocumentWhole(types) || !ContentTypesNameEveryPart(types, ZipPartNames(bytes), why)) {
        if (why.empty()) why = "its content types are cut short";
        return false;
    }
    SheetCells cells;
    std::set<uint32_t> rows;
    if (!ReadSheetCells(sheet, strings, cells, rows, why)) return false;
    if (rows != meant.rows) {
        why = StrFormat("its sheet holds %zu rows of the %zu written", rows.size(), meant.rows.size());
        return false;
    }
    const auto said = [](const SheetCell& c) {
        return c.isText ? "\"" + c.text + "\"" : StrFormat("%g", c.number);
    };
    for (const auto& [at, cell] : meant.cells) {
        const auto read = cells.find(at);
        if (read == cells.end() || !(read->second == cell)) {
            why = "its sheet's cell " + CellName(at.first, at.second) + " holds " +
                  (read == cells.end() ? std::string("nothing") : said(read->second)) + ", not " + said(cell);
            return false;
        }
    }
    if (cells.size() != meant.cells.size()) {
        why = StrFormat("its sheet holds %zu cells of the %zu written", cells.size(), meant.cells.size());
        return false;
    }
    return true;
}

std::function<void(std::string&)>& WrittenHook() {
    static std::function<void(std::string&)> hook;
    return hook;
}

}  // namespace

WorkbookOutcome ParsingAnalysisRawFile(const std::vector<fs::path>& files, const fs::path& path) {
    WorkbookOutcome out;
    DebugLogPrint("ucRawFileNum = %zu , Excelname = %s \n", files.size(), path.c_str());
    // Written beside its place and renamed over it at the end: a failed write leaves no half file.
    // A save stopped half-way (the program killed) left its own: they go now.
    RemoveStalePartials(path.parent_path());
    const fs::path partial = path.string() + ".partial";
    // The library's temporary files (one per part) go in a folder of this save's own beside the
    // workbook, not the temporary folder: a full disk there is the one the workbook is saved to,
    // and shows below. The library unlinks each as it makes it, unchecked; whatever it leaves goes
    // with the folder when the save ends, on every path (or at the next save after a kill).
    std::string tmpdir = path.string() + kPartsFolderEnd;
    std::error_code made;
    if (!fs::create_directory(tmpdir, made)) {
        out.error = "The workbook " + path.string() +
                    " cannot be created: " + (made ? made.message() : tmpdir + " is in the way");
        return out;
    }
    const struct PartsFolder {
        fs::path folder;
        ~PartsFolder() { RemovePartsFolder(folder); }
    } parts{tmpdir};
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();
    lxw_workbook* wb = workbook_new_opt(partial.c_str(), &options);
    if (wb == nullptr) {
        out.error = "The workbook " + path.string() + " cannot be created.";
        return out;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    SheetMeant meant;
    meant.rows.insert(0);
    const auto text = [&](lxw_row_t row, lxw_col_t col, const std::string& t) {
        worksheet_write_string(ws, row, col, t.c_str(), nullptr);
        meant.cells[{row, col}] = {true, t, 0};
    };
    const auto number = [&](lxw_row_t row, lxw_col_t col, double n) {
        worksheet_write_number(ws, row, col, n, nullptr);
        meant.cells[{row, col}] = {false, {}, n};
    };
    for (lxw_col_t c = 0; c < kColumns.size(); ++c) {
        worksheet_set_column(ws, c, c, kColumns[c].width, nullptr);
        text(0, c, kColumns[c].header);
    }
    const std::string stars(130, '*');
    for (size_t i = 0; i < files.size(); ++i) {
        DieTestInfoRecord r{};
        if (!ReadRecord(files[i], r)) {
            DebugLogPrint("Analysis_ListView->Items(%zu) = %s cannot be read\n", i, files[i].c_str());
            out.unread.push_back(files[i]);
            continue;
        }
        const lxw_row_t row = static_cast<lxw_row_t>(++out.rows);
        meant.rows.insert(row);
        const u8* b = r.data();
        DebugLogPrint("%s \n", stars.c_str());
        DebugLogPrint("Analysis_ListView->Items(%zu) = %s \n", i, files[i].c_str());
        DebugLogPrint("TestResult = %d \n", b[21]);
        DebugLogPrint("[SORT]######## - Ch = %d, Bank = %d, LUN = %d\n", b[0], b[1], b[2]);
        u16 plane[4];
        for (int p = 0; p < 4; ++p) plane[p] = GetLe16(b + 13 + 2 * p);
        DebugLogPrint(
            "[SORT]######## - TotalBadNum = %d, EraseFailNum = %d, ProgramFailNum = %d, ECCFailNum = %d, "
            "FactoryBadNum = %d \n",
            GetLe16(b + 3), GetLe16(b + 5), GetLe16(b + 7), GetLe16(b + 9), GetLe16(b + 11));
        DebugLogPrint("[SORT]######## - Plane0Num = %d, Plane1Num = %d, Plane2Num = %d, Plane3Num = %d\n",
                      plane[0], plane[1], plane[2], plane[3]);
        const u16 maxBad = *std::max_element(plane, plane + 4);
        if (maxBad > plane[3]) DebugLogPrint("[SORT]######## - wPlaneMaxBad = %d\n", maxBad);
        // An empty serial number leaves its cell out.
        if (const std::string sn = SerialText(r); !sn.empty()) text(row, 0, sn);
        // A die whose tag names no result of the drive carries every bit: it reads as the detail
        // window and save-all name it.
        if (b[21] == 0)
            text(row, 1, "Pass");
        else if (b[21] == kNoDieResultByte)
            text(row, 1, FaultCode(PairFault::NoRecord));
        else
            number(row, 1, b[21]);
        const double values[] = {double(b[0]),
                                 double(b[1]),
                                 double(b[2]),
                                 double(GetLe16(b + 3)),
                                 double(GetLe16(b + 5)),
                                 double(GetLe16(b + 7)),
                                 double(GetLe16(b + 9)),
                                 double(GetLe16(b + 11)),
                                 double(plane[0]),
                                 double(plane[1]),
                                 double(plane[2]),
                                 double(plane[3]),
                                 double(maxBad),
                                 double(b[22]),
                                 double(b[23]),
                                 double(GetLe16(b + 24)),
                                 double(GetLe16(b + 28)),
                                 double(GetLe16(b + 26)),
                                 double(GetLe16(b + 30))};
        for (size_t k = 0; k < std::size(values); ++k) number(row, static_cast<lxw_col_t>(k + 2), values[k]);
        std::string file;
        for (const char c : files[i].filename().string())
            file.push_back(
                static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?');
        text(row, static_cast<lxw_col_t>(kColumns.size() - 1), file);
    }
    DebugLogPrint("%s \n", stars.c_str());
    const lxw_error e = workbook_close(wb);
    std::error_code ec;
    if (e != LXW_NO_ERROR) {
        fs::remove(partial, ec);
        out.error = "The workbook " + path.string() + " cannot be written: " + lxw_strerror(e);
        return out;
    }
    // Into its place through the atomic save, as every file of the tool: whole and synced, or the
    // old workbook stays. What the library wrote beside it goes either way.
    std::string bytes, why = "the written workbook cannot be read back";
    bool read = false;
    {
        std::ifstream in(partial, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = in.good() || in.eof();
    }
    fs::remove(partial, ec);
    if (WrittenHook()) WrittenHook()(bytes);
    // The library does not see a write of a part fail: each part is read back whole before the
    // workbook takes its name, or the old one stays.
    if (!read || !ZipPartsWhole(bytes, why) || !PartsHoldWhatWasMeant(bytes, meant, why) ||
        !platform::SaveFileAtomically(path.string(), bytes, &why))
        out.error = "The workbook " + path.string() + " cannot be written: " + why;
    return out;
}

void SetWorkbookWrittenHook(std::function<void(std::string& bytes)> hook) {
    WrittenHook() = std::move(hook);
}

std::string WorkbookDoneMessage(const fs::path& path, const WorkbookOutcome& out) {
    std::string m = "Create " + path.string() + " done";
    if (out.unread.empty()) return m;
    m += StrFormat("\n%zu listed file%s could not be read and %s no row:", out.unread.size(),
                   out.unread.size() == 1 ? "" : "s", out.unread.size() == 1 ? "has" : "have");
    for (const fs::path& f : out.unread) m += "\n" + f.string();
    return m;
}

}  // namespace results
