// The analysis workbook read back against what it was meant to hold: its cells equal the
// die-information files it was made from, or its save is refused and the old workbook stays. A
// written workbook is torn before it is read back (as a write the library did not see fail tears
// a part before the zip is made): a part cut mid-way, rows dropped from the middle, a number or a
// shared string changed, a string dropped, the content types cut or missing a part's type.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/results/AnalysisWorkbook.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ZipPartsCheck.h"
#include "TestSupport.h"
#include "WriteFaults.h"
#include "XlsxSheet.h"

namespace fs = std::filesystem;

namespace {

using namespace results;

constexpr const char* kWorkbookSheetPart = "xl/worksheets/sheet1.xml";
constexpr const char* kWorkbookStringsPart = "xl/sharedStrings.xml";
constexpr const char* kWorkbookTypesPart = "[Content_Types].xml";

// One way a part is torn before the zip is made.
struct WorkbookTear {
    const char* name;
    const char* part;
    std::function<std::string(const std::string&)> tear;
    const char* why;  // in the refusal
};

std::string WorkbookCutBetween(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from), b = text.find(to, a == std::string::npos ? 0 : a);
    return a == std::string::npos || b == std::string::npos ? text : text.substr(0, a) + text.substr(b);
}

// Each needs a workbook of at least six rows, the first die "Pass".
const std::vector<WorkbookTear>& WorkbookTears() {
    static const std::vector<WorkbookTear> tears = {
        {"the sheet cut mid-way", kWorkbookSheetPart,
         [](const std::string& t) { return t.substr(0, t.size() / 2); }, "cut short"},
        {"rows 3 to 5 dropped from the sheet", kWorkbookSheetPart,
         [](const std::string& t) { return WorkbookCutBetween(t, "<row r=\"3\"", "<row r=\"6\""); },
         "rows of the"},
        {"a number changed", kWorkbookSheetPart,
         [](const std::string& t) {
             std::string out = t;
             out.insert(out.find("</v>", out.find("<c r=\"C2\"")), "1");
             return out;
         },
         "cell C2"},
        {"a cell of the last row left out", kWorkbookSheetPart,
         [](const std::string& t) {
             const size_t cell = t.find("<c ", t.rfind("<row "));
             return t.substr(0, cell) + t.substr(t.find("</c>", cell) + 4);
         },
         "holds nothing"},
        {"a shared string changed", kWorkbookStringsPart,
         [](const std::string& t) {
             std::string out = t;
             out.replace(out.find(">Pass</t>"), 9, ">Pas</t>");
             return out;
         },
         "\"Pas\""},
        {"the last shared string dropped", kWorkbookStringsPart,
         [](const std::string& t) {
             const size_t last = t.rfind("<si>");
             return t.substr(0, last) + t.substr(t.find("</si>", last) + 5);
         },
         "strings"},
        {"the content types cut", kWorkbookTypesPart,
         [](const std::string& t) { return t.substr(0, t.size() - 20); }, "Content_Types"},
        {"the content types without the sheet's type", kWorkbookTypesPart,
         [](const std::string& t) {
             const size_t at = t.find("<Override PartName=\"/xl/worksheets/sheet1.xml\"");
             return at == std::string::npos ? t : t.substr(0, at) + t.substr(t.find("/>", at) + 2);
         },
         "sheet1.xml no type"},
    };
    return tears;
}

// The cells a die-information record gives its row (from 1), as the workbook's layout says.
void WorkbookRowOf(const DieTestInfoRecord& r, int row, const std::string& file,
                   std::map<std::string, std::string>& cells) {
    const auto at = [row](char column) { return std::string(1, column) + std::to_string(row + 1); };
    std::string sn;
    for (size_t i = 32; i < 80 && r[i] != 0; ++i)
        sn.push_back(r[i] >= 0x20 && r[i] < 0x7F ? char(r[i]) : '?');
    if (!sn.empty()) cells[at('A')] = sn;
    const u8* b = r.data();
    cells[at('B')] = b[21] == 0                  ? std::string("Pass")
                     : b[21] == kNoDieResultByte ? std::string(FaultCode(PairFault::NoRecord))
                                                 : std::to_string(b[21]);
    const int planes[] = {GetLe16(b + 13), GetLe16(b + 15), GetLe16(b + 17), GetLe16(b + 19)};
    const int values[] = {b[0],
                          b[1],
                          b[2],
                          GetLe16(b + 3),
                          GetLe16(b + 5),
                          GetLe16(b + 7),
                          GetLe16(b + 9),
                          GetLe16(b + 11),
                          planes[0],
                          planes[1],
                          planes[2],
                          planes[3],
                          *std::max_element(planes, planes + 4),
                          b[22],
                          b[23],
                          GetLe16(b + 24),
                          GetLe16(b + 28),
                          GetLe16(b + 26),
                          GetLe16(b + 30)};
    for (size_t k = 0; k < std::size(values); ++k) cells[at(char('C' + k))] = std::to_string(values[k]);
    cells[at('V')] = file;
}

struct WorkbookHookReset {
    ~WorkbookHookReset() { SetWorkbookWrittenHook({}); }
};

// Writes the workbook of the records with a tear (or none) and checks it: named with exactly the
// records' cells, or refused with the old workbook left and the folder as it was.
void WorkbookWrittenOrRefused(const std::vector<DieTestInfoRecord>& records, const WorkbookTear* tear) {
    testsupport::TempDir dir;
    std::vector<fs::path> files;
    std::map<std::string, std::string> meant;
    const char* headers[] = {"SN.",         "TestResult",   "Channel",        "Bank",       "Lun",
                             "TotalBadNum", "EraseFailNum", "ProgramFailNum", "ECCFailNum", "FactoryBadNum",
                             "Plane0Num",   "Plane1Num",    "Plane2Num",      "Plane3Num",  "PlaneMaxBad",
                             "tErase_SLC",  "tErase",       "tProg_SLC",      "tProg",      "tRead_SLC",
                             "tRead",       "File"};
    for (size_t c = 0; c < std::size(headers); ++c) meant[std::string(1, char('A' + c)) + "1"] = headers[c];
    for (size_t i = 0; i < records.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "die%03zu.bin", i);
        files.push_back(dir.path() / name);
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(records[i].data()), std::streamsize(records[i].size()));
        WorkbookRowOf(records[i], int(i) + 1, name, meant);
    }
    const fs::path book = dir.path() / "book.xlsx";
    testsupport::WriteFile(book, "the old workbook");
    const auto before = testsupport::FilesUnder(dir.path());
    const WorkbookHookReset reset;
    if (tear)
        SetWorkbookWrittenHook([tear](std::string& bytes) {
            std::string part;
            RC_ASSERT(ZipPart(bytes, tear->part, part));
            bytes = testsupport::ZipWithPart(bytes, tear->part, tear->tear(part));
        });
    const WorkbookOutcome out = ParsingAnalysisRawFile(files, book);
    if (!tear) {
        RC_ASSERT(out.error == "");
        RC_ASSERT(out.rows == int(records.size()));
        RC_ASSERT(testsupport::ReadSheet(book).cells == meant);
    } else {
        RC_ASSERT(out.error.find(book.string()) != std::string::npos);
        RC_ASSERT(out.error.find(tear->why) != std::string::npos);
        RC_ASSERT(testsupport::FilesUnder(dir.path()) == before);
    }
    // Nothing of the save is left beside the workbook: its half-written file, the library's temporaries.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        RC_ASSERT(name.ends_with(".bin") || name == "book.xlsx");
    }
}

// A die-information record of any bytes, its serial number of any printable text (the markup
// characters among them) or none, its result "Pass", "BadTag" or bits.
rc::Gen<DieTestInfoRecord> WorkbookRecord() {
    return rc::gen::map(
        rc::gen::tuple(rc::gen::container<std::vector<u8>>(kDieTestInfoBytes, rc::gen::arbitrary<u8>()),
                       rc::gen::container<std::string>(
                           rc::gen::element('A', 'z', '0', '&', '<', '>', '"', '\'', ' ', '-', '\x01')),
                       rc::gen::element<u8>(0, 0, kNoDieResultByte, 1, 0x80)),
        [](const auto& t) {
            const auto& [bytes, sn, result] = t;
            DieTestInfoRecord r{};
            std::copy(bytes.begin(), bytes.end(), r.begin());
            std::fill(r.begin() + 32, r.begin() + 80, u8{0});
            std::copy_n(sn.begin(), std::min<size_t>(sn.size(), 48), r.begin() + 32);
            r[21] = result;
            return r;
        });
}

}  // namespace

// Each tear of the table refused, named with the workbook and why; the same workbook untouched named.
TEST(AnalysisWorkbookReadBack, EveryTearIsRefusedAndTheOldWorkbookStays) {
    std::vector<DieTestInfoRecord> records;
    for (u8 i = 0; i < 8; ++i) {
        DieRecord d;
        d.result = i == 0 ? 0 : i;
        d.planeBad = {i, 1, 2, 3};
        d.factoryBad = static_cast<u16>(300 + i);
        records.push_back(MakeDieTestInfo(i, d, "SN&<" + std::to_string(i)));
    }
    WorkbookWrittenOrRefused(records, nullptr);
    for (const WorkbookTear& t : WorkbookTears()) {
        SCOPED_TRACE(t.name);
        WorkbookWrittenOrRefused(records, &t);
    }
}

RC_GTEST_PROP(AnalysisWorkbookReadBack, CellsEqualTheDieFilesOrTheSaveIsRefused, ()) {
    // Six rows or more when torn, so that each tear has what it tears.
    const bool torn = *rc::gen::arbitrary<bool>();
    // Up to a dozen rows: a row is a row, whatever its number (a table test takes 300).
    const size_t count = *rc::gen::inRange<size_t>(0, 13);
    auto records = *rc::gen::container<std::vector<DieTestInfoRecord>>(count, WorkbookRecord());
    if (torn) {
        records.insert(records.begin(), MakeDieTestInfo(0, DieRecord{}, "PASSING"));
        while (records.size() < 6) records.push_back(*WorkbookRecord());
    }
    const auto& tears = WorkbookTears();
    const WorkbookTear* tear = torn ? &tears[*rc::gen::inRange<size_t>(0, tears.size())] : nullptr;
    if (tear) RC_TAG(tear->name);
    WorkbookWrittenOrRefused(records, tear);
}
