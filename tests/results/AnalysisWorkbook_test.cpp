// The RDT analysis workbook: which files of a folder are taken, the workbook's name, and the
// workbook itself, opened again and read back cell by cell.
#include "KQLib/results/AnalysisWorkbook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/ZipPartsCheck.h"
#include "TestSupport.h"
#include "XlsxSheet.h"

namespace fs = std::filesystem;

namespace {

using namespace results;
using testsupport::ReadSheet;
using testsupport::Sheet;

void WriteRecord(const fs::path& p, const DieTestInfoRecord& r, size_t bytes = kDieTestInfoBytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(bytes));
}

DieRecord AnalysisWorkbookDie(u8 result, std::array<u16, 4> planes) {
    DieRecord d;
    d.badBlocks = static_cast<u16>(planes[0] + planes[1] + planes[2] + planes[3]);
    d.eraseFail = 1;
    d.programFail = 2;
    d.eccFail = 3;
    d.factoryBad = 300;  // 16-bit at an odd offset
    d.planeBad = planes;
    d.result = result;
    d.tEraseSlc = 4;
    d.tErase = 5;
    d.tProgSlc = 600;
    d.tReadSlc = 70;
    d.tProg = 1800;
    d.tRead = 90;
    return d;
}

// Every part of a zip by its name, as unzip reads them.
std::map<std::string, std::string> UnzippedParts(const fs::path& book) {
    std::map<std::string, std::string> out;
    const std::string q = "'" + book.string() + "'";
    std::istringstream names(testsupport::Run("unzip -Z1 " + q));
    for (std::string name; std::getline(names, name);) {
        std::string pattern;  // unzip reads "[" as a wildcard
        for (char c : name) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
        out[name] = testsupport::Run("unzip -p " + q + " '" + pattern + "'");
    }
    return out;
}

class AnalysisWorkbookTest : public testsupport::SettingsTest {};

TEST_F(AnalysisWorkbookTest, TheFolderIsListedAndTheWorkbookReadsBack) {
    const fs::path folder = dir_->path() / "AnalysisData";
    fs::create_directories(folder);
    WriteRecord(folder / "a.bin", MakeDieTestInfo(1 | 2 << 2, AnalysisWorkbookDie(0, {3, 9, 9, 2}), "SN-A"));
    WriteRecord(folder / "b.BIN", MakeDieTestInfo(0, AnalysisWorkbookDie(0x04, {3, 1, 2, 7}), "SN-B"));
    WriteRecord(folder / "c.bin", MakeDieTestInfo(1 << 5, AnalysisWorkbookDie(0, {0, 0, 0, 0}), ""));
    WriteRecord(folder / ".hidden.bin", MakeDieTestInfo(0, AnalysisWorkbookDie(0, {}), "H"));
    WriteRecord(folder / "short.bin", MakeDieTestInfo(0, AnalysisWorkbookDie(0, {}), "S"), 40);
    WriteRecord(folder / "notes.txt", MakeDieTestInfo(0, AnalysisWorkbookDie(0, {}), "T"));
    fs::create_directories(folder / "folder.bin");

    const AnalysisFileList list = LoadAnalysisFile(folder);
    ASSERT_EQ(list.files.size(), 3u);
    EXPECT_EQ(list.files[1].filename(), "b.BIN");
    EXPECT_EQ(list.skipped.size(), 2u);  // the short file and the folder, each said why

    const fs::path book = folder / "book.xlsx";
    const WorkbookOutcome out = ParsingAnalysisRawFile(list.files, book);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.rows, 3);
    EXPECT_FALSE(fs::exists(book.string() + ".partial"));
    const Sheet s = ReadSheet(book);
    const char* headers[] = {"SN.",         "TestResult",   "Channel",        "Bank",       "Lun",
                             "TotalBadNum", "EraseFailNum", "ProgramFailNum", "ECCFailNum", "FactoryBadNum",
                             "Plane0Num",   "Plane1Num",    "Plane2Num",      "Plane3Num",  "PlaneMaxBad",
                             "tErase_SLC",  "tErase",       "tProg_SLC",      "tProg",      "tRead_SLC",
                             "tRead",       "File"};
    const double widths[] = {20, 9, 8, 6, 6, 13, 13, 15, 12, 15, 10, 10, 10, 10, 12, 10, 6, 10, 6, 10, 6, 60};
    for (int c = 0; c < 22; ++c) {
        const std::string ref = std::string(1, static_cast<char>('A' + c)) + "1";
        EXPECT_EQ(s.cells.at(ref), headers[c]) << ref;
        ASSERT_TRUE(s.widths.count(c + 1)) << c + 1;
        EXPECT_NEAR(s.widths.at(c + 1), widths[c], 1.0) << headers[c];
    }
    // Row 2: columns 18-21 are tProg_SLC, tProg, tRead_SLC, tRead; PlaneMaxBad 9 of 3, 9, 9, 2.
    const std::map<std::string, std::string> row2 = {
        {"A2", "SN-A"}, {"B2", "Pass"}, {"C2", "1"},  {"D2", "2"},    {"E2", "0"}, {"F2", "23"},
        {"G2", "1"},    {"H2", "2"},    {"I2", "3"},  {"J2", "300"},  {"K2", "3"}, {"L2", "9"},
        {"M2", "9"},    {"N2", "2"},    {"O2", "9"},  {"P2", "4"},    {"Q2", "5"}, {"R2", "600"},
        {"S2", "1800"}, {"T2", "70"},   {"U2", "90"}, {"V2", "a.bin"}};
    for (const auto& [ref, v] : row2) EXPECT_EQ(s.cells.at(ref), v) << ref;
    EXPECT_EQ(s.cells.at("B3"), "4");    // a failed die's result bits as a number
    EXPECT_EQ(s.cells.at("O3"), "7");    // plane 3 the largest
    EXPECT_EQ(s.cells.at("E4"), "1");    // LUN 1
    EXPECT_EQ(s.cells.count("A4"), 0u);  // an empty serial number is an empty cell
    EXPECT_EQ(s.cells.count("A5"), 0u);
}

TEST_F(AnalysisWorkbookTest, EveryFileBecomesARow) {
    const fs::path folder = dir_->path() / "many";
    fs::create_directories(folder);
    for (int i = 0; i < 300; ++i)
        WriteRecord(folder / ("d" + std::to_string(1000 + i) + ".bin"),
                    MakeDieTestInfo(0, AnalysisWorkbookDie(0, {1, 1, 1, 1}), "SN" + std::to_string(i)));
    const AnalysisFileList list = LoadAnalysisFile(folder);
    ASSERT_EQ(list.files.size(), 300u);
    const WorkbookOutcome out = ParsingAnalysisRawFile(list.files, folder / "all.xlsx");
    EXPECT_EQ(out.rows, 300);
    const Sheet s = ReadSheet(folder / "all.xlsx");
    EXPECT_EQ(s.cells.at("A301"), "SN299");
    // Each row names the file it comes from (its port and time tell apart drives of one serial number).
    EXPECT_EQ(s.cells.at("V2"), "d1000.bin");
    EXPECT_EQ(s.cells.at("V301"), "d1299.bin");
}

// A listed file that cannot be read when the workbook is written has no row and is named in the
// closing message; the half-written workbooks that stopped saves left in the folder go.
TEST_F(AnalysisWorkbookTest, UnreadFilesAreNamedAndStalePartialsGo) {
    const fs::path folder = dir_->path() / "AnalysisData";
    fs::create_directories(folder);
    WriteRecord(folder / "a.bin", MakeDieTestInfo(0, AnalysisWorkbookDie(0, {1, 1, 1, 1}), "SN-A"));
    WriteRecord(folder / "b.bin", MakeDieTestInfo(0, AnalysisWorkbookDie(0, {1, 1, 1, 1}), "SN-B"));
    const AnalysisFileList list = LoadAnalysisFile(folder);
    ASSERT_EQ(list.files.size(), 2u);
    fs::remove(folder / "b.bin");  // gone between the listing and the writing
    testsupport::WriteFile(folder / "book.xlsx.partial", "cut short");
    testsupport::WriteFile(folder / "lot6.xlsx.partial", "cut short");
    testsupport::WriteFile(folder / "notes.partial", "not a workbook");
    // The library's temporaries that a killed save left in its parts folder; an operator's own
    // file in such a folder keeps it.
    fs::create_directories(folder / "lot6.xlsx.parts");
    testsupport::WriteFile(folder / "lot6.xlsx.parts" / "tmp.Ab3dE6gH", "a part");
    fs::create_directories(folder / "lot7.xlsx.parts");
    testsupport::WriteFile(folder / "lot7.xlsx.parts" / "tmp.Zz9yY8xX", "a part");
    testsupport::WriteFile(folder / "lot7.xlsx.parts" / "mine.txt", "an operator's");
    const fs::path book = folder / "book.xlsx";
    const WorkbookOutcome out = ParsingAnalysisRawFile(list.files, book);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.rows, 1);
    EXPECT_EQ(out.unread, std::vector<fs::path>{folder / "b.bin"});
    EXPECT_FALSE(fs::exists(folder / "book.xlsx.partial"));
    EXPECT_FALSE(fs::exists(folder / "lot6.xlsx.partial"));
    EXPECT_TRUE(fs::exists(folder / "notes.partial"));
    EXPECT_FALSE(fs::exists(folder / "lot6.xlsx.parts"));
    EXPECT_FALSE(fs::exists(folder / "lot7.xlsx.parts" / "tmp.Zz9yY8xX"));
    EXPECT_TRUE(fs::exists(folder / "lot7.xlsx.parts" / "mine.txt"));
    EXPECT_FALSE(fs::exists(folder / "book.xlsx.parts"));  // this save's own
    EXPECT_EQ(ReadSheet(book).cells.at("A2"), "SN-A");
    EXPECT_EQ(WorkbookDoneMessage(book, out), "Create " + book.string() +
                                                  " done\n1 listed file could not be read and has no row:\n" +
                                                  (folder / "b.bin").string());
    EXPECT_EQ(WorkbookDoneMessage(book, WorkbookOutcome{}), "Create " + book.string() + " done");
}

TEST_F(AnalysisWorkbookTest, WorkbookNames) {
    const fs::path folder = "/data/run";
    std::tm t{};
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 1;
    t.tm_min = 2;
    t.tm_sec = 3;
    struct Case {
        const char* typed;
        const char* path;  // empty: refused
    };
    const Case cases[] = {
        {"", "/data/run/1215_010203_RDTAnalysis.xlsx"},
        {"lot7", "/data/run/lot7.xlsx"},
        {"lot7.xls", "/data/run/lot7.xlsx"},
        {"lot7.XLSX", "/data/run/lot7.xlsx"},
        {"lot.7", "/data/run/lot.7.xlsx"},
        {"../up", ""},
        {"/tmp/x", ""},
        {"a\\b", ""},
        {"..", ""},
        {".xls", ""},
    };
    for (const Case& c : cases) {
        const WorkbookPath p = AnalysisWorkbookPath(folder, c.typed, t);
        if (*c.path) {
            EXPECT_EQ(p.path, c.path) << c.typed;
            EXPECT_EQ(p.error, "") << c.typed;
        } else {
            EXPECT_NE(p.error, "") << c.typed;
        }
    }
}

TEST_F(AnalysisWorkbookTest, AWorkbookThatCannotBeWrittenIsAnError) {
    const WorkbookOutcome out = ParsingAnalysisRawFile({}, dir_->path() / "missing" / "x.xlsx");
    EXPECT_NE(out.error, "");
    EXPECT_FALSE(fs::exists(dir_->path() / "missing"));
}

// The library's writes of the workbook's parts failed at every size in turn, as a full disk fails
// them (a limit on the size of a file the process may write): the workbook is named only with
// every part as a run without a limit writes it; otherwise the old one stays and the error says why.
TEST_F(AnalysisWorkbookTest, AWorkbookWithAPartCutShortNeverTakesItsName) {
    const fs::path folder = dir_->path() / "AnalysisData";
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(folder / ("d" + std::to_string(i) + ".bin"));
        WriteRecord(files.back(), MakeDieTestInfo(static_cast<u8>(i), AnalysisWorkbookDie(0, {1, 2, 3, 4}),
                                                  "SN-" + std::to_string(i)));
    }
    const fs::path reference = folder / "reference.xlsx";
    ASSERT_EQ(ParsingAnalysisRawFile(files, reference).error, "");
    auto parts = [](const fs::path& book) {
        std::map<std::string, std::string> out = UnzippedParts(book);
        // The creation time differs from run to run: its part is compared by its length.
        if (auto core = out.find("docProps/core.xml"); core != out.end())
            core->second = std::to_string(core->second.size());
        return out;
    };
    const std::map<std::string, std::string> whole = parts(reference);
    ASSERT_GE(whole.size(), 8u);
    const fs::path book = folder / "book.xlsx";
    int named = 0, refused = 0;
    // From a limit that cuts every part to one that cuts none, through each part's size.
    for (const rlim_t limit : {512, 1024, 1536, 2048, 3072, 4096, 5120, 6144, 7168, 8192, 12288, 65536}) {
        SCOPED_TRACE(limit);
        testsupport::WriteFile(book, "the old workbook");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
            const WorkbookOutcome out = ParsingAnalysisRawFile(files, book);
            ::_exit(out.error.empty() ? 0 : out.error.find(book.string()) != std::string::npos ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2);
        if (WEXITSTATUS(status) == 0) {
            ++named;
            EXPECT_EQ(parts(book), whole);
        } else {
            ++refused;
            EXPECT_EQ(testsupport::ReadFile(book), "the old workbook");
        }
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.ends_with(".bin") || name == "reference.xlsx" || name == "book.xlsx") << name;
        }
    }
    EXPECT_GT(named, 0);
    EXPECT_GT(refused, 0);
}

// One part read from a written workbook (as the tests read its sheets) is what unzip reads, for every
// part; a name it does not hold, and a workbook cut short or with a byte changed, read no part.
TEST_F(AnalysisWorkbookTest, EveryPartReadsAsUnzipReadsIt) {
    const fs::path die = dir_->path() / "d0.bin";
    WriteRecord(die, MakeDieTestInfo(0, AnalysisWorkbookDie(1, {5, 0, 2, 9}), "SN-A"));
    const fs::path book = dir_->path() / "book.xlsx";
    ASSERT_EQ(ParsingAnalysisRawFile({die}, book).error, "");
    const std::string bytes = testsupport::ReadFile(book);
    const std::map<std::string, std::string> unzipped = UnzippedParts(book);
    ASSERT_GE(unzipped.size(), 8u);
    std::string part;
    for (const auto& [name, text] : unzipped) {
        EXPECT_TRUE(ZipPart(bytes, name, part)) << name;
        EXPECT_EQ(part, text) << name;
    }
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // A byte of the sheet's data changed: its local header (30 bytes, then its name and extra field)
    // comes before the directory, which names it again.
    const size_t nameAt = bytes.find(sheet);
    ASSERT_GE(nameAt, 30u);
    const size_t extra = static_cast<unsigned char>(bytes[nameAt - 2]) |
                         static_cast<size_t>(static_cast<unsigned char>(bytes[nameAt - 1])) << 8;
    std::string changed = bytes;
    changed[nameAt + sheet.size() + extra] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
    } unread[] = {
        {"a name the workbook does not hold", bytes, "xl/worksheets/sheet9.xml"},
        {"the name in another letter case", bytes, "XL/worksheets/sheet1.xml"},
        {"the workbook cut by one byte", bytes.substr(0, bytes.size() - 1), sheet},
        {"the workbook cut to half", bytes.substr(0, bytes.size() / 2), sheet},
        {"nothing", "", sheet},
    };
    for (const auto& c : unread) {
        part = "left over";
        EXPECT_FALSE(ZipPart(c.bytes, c.name, part)) << c.what;
        EXPECT_EQ(part, "") << c.what;
    }
    // That part alone no longer reads.
    for (const auto& [name, text] : unzipped) EXPECT_EQ(ZipPart(changed, name, part), name != sheet) << name;
}

// A part that does not end its root element is cut; a whole one, with its declaration, is not.
TEST(ZipPartsCheck, XmlCutAnywhereIsNotWhole) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet a=\"1\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"
        "<pageMargins left=\"0.7\"/></worksheet>\n";
    EXPECT_TRUE(XmlDocumentWhole(xml));
    const size_t rootEnd = xml.rfind('>') + 1;
    for (size_t n = 0; n < rootEnd; ++n) EXPECT_FALSE(XmlDocumentWhole(xml.substr(0, n))) << n;
    EXPECT_FALSE(XmlDocumentWhole(xml + "<x/>"));
    std::string why;
    EXPECT_FALSE(ZipPartsWhole("PK", why));
    EXPECT_NE(why, "");
}

}  // namespace
