// The detail window's views on their own: the result folder's name and tree, the bad-block table
// view and its files, the settings view and the per-die sorting log, each over a page source
// whose pages and outcomes the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/RdtBadBlockView.h"
#include "KQLib/results/RdtResultFolders.h"
#include "KQLib/results/RdtSettingsView.h"
#include "KQLib/results/RdtSortingDetail.h"
#include "RdtDetailFixture.h"
#include "TestSupport.h"

namespace {

using namespace results;
using testsupport::BbPage;
using testsupport::StubPageSource;
using testsupport::WholeInfoFields;
using testsupport::WholeInfoPage;
namespace fs = std::filesystem;

// Drives folder naming, bad-block listing, settings display and log lookup, and compares the exact
// text, rows and files they leave. The naming and packing tests call pure functions on tables of
// cases, while the folder tests work in a temporary directory. The view tests script pages by
// channel, chip enable and slot, pass them with one shared window state to SaveBBTable or
// ShowSetting, then read the results back from that state, the captured log and the disk. The
// folder tree has to be created first, because the paths for written files come from the state's
// folders. This helper takes months from 1, whereas tm_mon counts from 0, so March is stored as 2.
std::tm RdtDetailViewsAt(int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

TEST(RdtResultFolderName, NamesFromTimePortSerialAndIndexTexts) {
    struct Case {
        const char* what;
        bool enIndex, skipSN;
        const char* serial;
        std::array<std::string, 4> index;
        const char* name;
    };
    // Each part goes after an underscore, and a part that would be empty or just dots becomes one
    // underscore. That is why an empty serial ends in two underscores, and the index texts "..",
    // "/", "x", "y" after SN1 give "___x___y". Turning the index texts on brings the serial back
    // even when it is to be skipped, as the third row shows.
    const Case cases[] = {
        {"serial skipped", false, true, "SN1", {}, "0302_090507_Port03"},
        {"serial", false, false, "SN1", {}, "0302_090507_Port03_SN1"},
        {"index texts No.0, No.2, No.1, No.3; empty is xx",
         true,
         true,
         "SN1",
         {"A0", "", "C2", "D3"},
         "0302_090507_Port03_SN1_A0_C2_xx_D3"},
        {"a serial that climbs out stays inside",
         false,
         false,
         "../../etc",
         {},
         "0302_090507_Port03_.._.._etc"},
        {"a serial of slashes and blanks", false, false, "a/b\\c d", {}, "0302_090507_Port03_a_b_c_d"},
        {"an index text '..'", true, false, "SN1", {"..", "/", "x", "y"}, "0302_090507_Port03_SN1___x___y"},
        {"an empty serial", false, false, "", {}, "0302_090507_Port03__"},
    };
    for (const Case& c : cases) {
        ResultFolderNaming n;
        n.enNandIndex = c.enIndex;
        n.dirSkipSN = c.skipSN;
        n.nandIndex = c.index;
        EXPECT_EQ(PortFolderName(RdtDetailViewsAt(3, 2, 9, 5, 7), 3, c.serial, n), c.name) << c.what;
    }
}

// Only the properties that keep a part inside its parent folder are checked here, not the
// replacement text: never empty, never a dot name, never holding a slash. The exact spellings are
// held by the table of names above.
TEST(RdtResultFolderName, SafePartsNeverNameAFolderAbove) {
    for (const char* text : {"", ".", "..", "../", "/", "a\x01b", "\xC3\xA9"}) {
        const std::string part = SafeNamePart(text);
        EXPECT_NE(part, "..") << text;
        EXPECT_NE(part, ".") << text;
        EXPECT_FALSE(part.empty()) << text;
        EXPECT_EQ(part.find('/'), std::string::npos) << text;
    }
}

class RdtFolderTree : public testsupport::SettingsTest {};

// The tree is made under another name and takes its own once the showing's files are written: a
// showing that is killed leaves no folder that looks complete.
TEST_F(RdtFolderTree, CreatesTheNineFoldersAndNamesThemOnceWritten) {
    RdtDetailState s;
    ASSERT_TRUE(CreateResultFolders(s, dir_->path(), "0302_090507_Port03_SN1", MakeFolderOnDisk, nullptr));
    const fs::path root = dir_->path() / "Sorting_Log", port = root / "0302_090507_Port03_SN1";
    // The state points at the working name until completion, so files written in between land in
    // the folder that is later renamed. Folder paths end in a slash, which lets callers append a
    // file name directly.
    EXPECT_EQ(s.folders.openFileTime, (root / ".unfinished-0302_090507_Port03_SN1").string() + "/");
    EXPECT_FALSE(fs::exists(port));
    std::string message;
    // Completion has to change every stored path as well as the folder on disk; the checks below
    // would catch a path still holding the working name.
    ASSERT_TRUE(CompleteResultFolders(s, &message)) << message;
    EXPECT_EQ(s.folders.openFileTime, port.string() + "/");
    EXPECT_EQ(s.folders.uartLog, s.folders.openFileTime);
    // Seven leaf folders are enough to prove all nine, since Sorting_OK and Sorting_NG must exist
    // as parents of the last four.
    for (const char* sub : {"Raw_Data", "ECC_INFO", "All_BadBlock", "Sorting_OK/Factory_OK",
                            "Sorting_OK/SortingLog_OK", "Sorting_NG/Factory_NG", "Sorting_NG/SortingLog_NG"})
        EXPECT_TRUE(fs::is_directory(port / sub)) << sub;
    EXPECT_EQ(s.folders.sortingLogNG, (port / "Sorting_NG" / "SortingLog_NG").string() + "/");
    EXPECT_EQ(s.folders.factoryOK, (port / "Sorting_OK" / "Factory_OK").string() + "/");
    EXPECT_EQ(s.folders.eccInfo, (port / "ECC_INFO").string() + "/");
    EXPECT_TRUE(CompleteResultFolders(s, &message)) << "a second call changes nothing";
    EXPECT_EQ(s.folders.openFileTime, port.string() + "/");
    // A second showing in the same second keeps the first one's folder.
    RdtDetailState again;
    ASSERT_TRUE(
        CreateResultFolders(again, dir_->path(), "0302_090507_Port03_SN1", MakeFolderOnDisk, nullptr));
    ASSERT_TRUE(CompleteResultFolders(again, &message)) << message;
    EXPECT_EQ(again.folders.openFileTime, (root / "0302_090507_Port03_SN1_2").string() + "/");
    EXPECT_TRUE(fs::is_directory(port / "Raw_Data"));
}

TEST_F(RdtFolderTree, EachFailingStepEndsTheTreeWithItsLine) {
    // Eleven folders are made in all: Sorting_Log, the port folder and the nine below it. Each
    // pass makes a different one fail, so a folder added to the tree needs this bound and the step
    // numbers changed with it.
    for (int failAt = 0; failAt <= 10; ++failAt) {
        testsupport::LogCapture log;
        RdtDetailState s;
        int made = 0;
        // Every pass gets a root of its own, so folders left by an earlier pass cannot affect the
        // count or the outcome.
        const fs::path root = dir_->path() / std::to_string(failAt);
        fs::create_directory(root);
        // The counter goes up on every call, the failing one included. With failAt at 2 the third
        // call fails, made ends at 3 and the line carries step 03.
        auto make = [&](const fs::path& p) { return made++ == failAt ? false : MakeFolderOnDisk(p); };
        EXPECT_FALSE(CreateResultFolders(s, root, "P", make, nullptr));
        // Steps are 00 (Sorting_Log), 01 (the port folder), then 03 .. 11: 02 is the length check.
        const int step = failAt == 0 ? 0 : failAt == 1 ? 1 : failAt + 1;
        const std::string line = StrFormat("create dir Fail(%02d) !!\n", step);
        EXPECT_TRUE(log.contains(line)) << line;
        const auto& memo = s.lines["RRT_Memo"];
        EXPECT_EQ(memo.back(), line);
        EXPECT_EQ(made, failAt + 1) << "nothing is made after the failure";
    }
}

TEST_F(RdtFolderTree, APathOverTwoHundredCharactersMakesNoPortFolder) {
    RdtDetailState s;
    std::string message;
    // The base counts the path up to and including the slash before the port name. Adding the name
    // and its closing slash gives exactly 200 characters for the first name and 201 for the
    // second. The base must stay below 200, because these are unsigned sizes and the subtraction
    // would wrap.
    const size_t base = (dir_->path() / "Sorting_Log").string().size() + 1;
    const std::string fits(200 - base - 1, 'a'), over(201 - base - 1, 'b');  // + the closing '/'
    // The limit is measured on the final name. The working name is 12 characters longer, so this
    // tree is built at 212 characters and is still accepted.
    EXPECT_TRUE(CreateResultFolders(s, dir_->path(), fits, MakeFolderOnDisk, &message));
    EXPECT_TRUE(CompleteResultFolders(s, &message));
    EXPECT_EQ(s.folders.openFileTime.size(), 200u);
    EXPECT_FALSE(CreateResultFolders(s, dir_->path(), over, MakeFolderOnDisk, &message));
    EXPECT_EQ(message, "Path length too long!");
    EXPECT_FALSE(fs::exists(dir_->path() / "Sorting_Log" / over));
    EXPECT_EQ(s.lines["RRT_Memo"].back(), "create dir Fail(02) !!\n");
}

TEST(RdtBadBlockRec, EntriesAndResultBlock) {
    struct Case {
        const char* what;
        u32 value, expected;
    };
    // The top byte holds the channel in its upper two bits and the chip enable below, so channel 1
    // with chip enable 2 gives 0x42. The next byte is 0x40 for a table entry or 0xE0 for a result
    // block, plus a mask of the planes still good; the low half is the unit. Block 0x123 on four
    // planes is unit 0x48, plane 3, leaving good planes 0111 and so 0x42E70048. Bad mask 5 leaves
    // 1010, hence 0x4A.
    const Case cases[] = {
        {"P4 result block 0x123 ch1 ce2", BadBlockRecResultBlock(0x123, 4, 1, 2), 0x42E70048},
        {"P4 unit 0x10 mask 5 ch1 ce2", BadBlockRecEntry({0x10, 5}, 4, 1, 2), 0x424A0010},
        {"P2 unit 7 mask 1", BadBlockRecEntry({7, 1}, 2, 0, 0), 0x00420007},
        {"P2 result block 9: plane 1 taken", BadBlockRecResultBlock(9, 2, 3, 1), 0xC1E10004},
        // One plane: a bad unit has no good plane left.
        {"P1 entry", BadBlockRecEntry({0x20, 1}, 1, 0, 0), 0x00400020},
        {"P1 result block", BadBlockRecResultBlock(0x30, 1, 0, 0), 0x00E00030},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.what << StrFormat(" %08X", c.value);
}

TEST(RdtBadBlockReport, LineFormatsByMask) {
    // A block number is the unit times the plane count plus the plane. Unit 0x10 on four planes
    // starts at 0x40, and mask 5 picks planes 0 and 2, giving 0x40 and 0x42.
    EXPECT_EQ(BadBlockReportLine({0x10, 5}, 4, 1, 0, 0),
              "Bank:1 Ch:0 LUN:0\tunit:0x0010  block:0x0040,0x0042\r\n");
    EXPECT_EQ(BadBlockReportLine({0x10, 1}, 4, 1, 0, 0), "Bank:1 Ch:0 LUN:0\tunit:0x0010  block:0x0040\r\n");
    EXPECT_EQ(BadBlockReportLine({0x1, 15}, 4, 0, 1, 1),
              "Bank:0 Ch:1 LUN:1\tunit:0x0001  block:0x0004,0x0005,0x0006,0x0007\r\n");
    // Mask bits are not cut to the plane count: with two planes, bit 2 of unit 1 still prints
    // block 1 x 2 + 2 = 4.
    EXPECT_EQ(BadBlockReportLine({0x1, 7}, 2, 0, 0, 0),
              "Bank:0 Ch:0 LUN:0\tunit:0x0001  block:0x0002,0x0003,0x0004\r\n");
    // A mask of 0, or one above 15, gives no line at all, so callers can append the result without
    // checking it.
    EXPECT_EQ(BadBlockReportLine({0x1, 0}, 4, 0, 0, 0), "");
    EXPECT_EQ(BadBlockReportLine({0x1, 16}, 4, 0, 0, 0), "");
}

// Two channels x two chip enables, four planes, 64 blocks a die, identity page map and CE map.
class RdtViewsTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 4;
        AP_Flash.ucLun = 1;
        AP_Flash.ucSectorPerPage = 32;
        AP_Flash.wTotalBlock = 64;
        AP_Flash.wCEExtendBlock = 0;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        // 0xFF marks a place without a die. The map has four channels to a row, so only the two by
        // two corner filled below counts as present.
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 2; ++ch) {
                AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
                // Each die gets a different non-zero result block, 0x20 to 0x23, so a listed block
                // can be traced to its die. Zero would mean that the die has no result block.
                s_.wPortRsltBlk[ch][b] = static_cast<u16>(0x20 + ch * 2 + b);
            }
        s_.ucPlaneCount = 4;
        ASSERT_TRUE(CreateResultFolders(s_, dir_->path(), "F", MakeFolderOnDisk, nullptr));
    }
    RdtDetailState s_;
    StubPageSource src_;
};

TEST_F(RdtViewsTest, BadBlockTablesGiveRowsReportsAndTheDriveList) {
    src_.Set(0, 0, kBbTableSlot, BbPage({{0x10, 5}, {0x11, 0}}));
    src_.Set(1, 0, kBbTableSlot, BbPage({}));               // N = 0
    src_.Set(0, 1, kBbTableSlot, BbPage({{0x3, 15}}, 65));  // N = L + 1
    src_.Set(1, 1, kBbTableSlot, BbPage({{0x2, 2}}, 64));   // N = L is taken
    EXPECT_EQ(SaveBBTable(s_, src_, 0), 1);
    const auto& rows = s_.rows["ALLBB_View"];
    // Die (0,0) gives two rows, the empty table none, the overflowing one none, and the full one
    // 64, although only its first entry has a bad plane.
    ASSERT_EQ(rows.size(), 2u + 64u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"1", "0", "0", "0", "0x0010", "0x0040", " ", "0x0042", " "}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "0", "0", "0", "0x0011", " ", " ", " ", " "}));
    EXPECT_EQ(rows[2][0], "3") << "row numbers run on across dies";
    EXPECT_EQ(rows[2][1], "1");
    const std::string report =
        testsupport::ReadFile(fs::path(s_.folders.allBadBlock) / "AllBB_BK0(L0)CH0.ms0");
    // The entry with mask 0 has a row in the view but no line in the report.
    EXPECT_EQ(report,
              "TOTAL CH: 2, TOTAL BK: 2, 4 Plane, 1 LUN, TOTAL BLK: 64, EXTEND BLK: 0\r\n"
              "====================All Bad====================\r\n"
              "Bank:0 Ch:0 LUN:0\tunit:0x0010  block:0x0040,0x0042\r\n");
    // A table that reads well but holds no entry still gets its report, with the two heading lines
    // only.
    EXPECT_EQ(testsupport::ReadFile(fs::path(s_.folders.allBadBlock) / "AllBB_BK0(L0)CH1.ms0"),
              "TOTAL CH: 2, TOTAL BK: 2, 4 Plane, 1 LUN, TOTAL BLK: 64, EXTEND BLK: 0\r\n"
              "====================All Bad====================\r\n");
    EXPECT_FALSE(fs::exists(fs::path(s_.folders.allBadBlock) / "AllBB_BK1(L0)CH0.ms0"))
        << "overflowing table";
    EXPECT_TRUE(fs::exists(fs::path(s_.folders.rawData) / "Sorting_CH00_BK01_Lun00_AllBadBlock.raw"))
        << "the raw page of an overflowing table stays";
    // The raw file holds the whole page: 32 sectors of 512 bytes.
    EXPECT_EQ(fs::file_size(fs::path(s_.folders.rawData) / "Sorting_CH00_BK00_Lun00_AllBadBlock.raw"),
              16384u);
    const std::string list = testsupport::ReadFile(fs::path(s_.folders.openFileTime) / "Sorting_AllBB.ms1");
    // (0,0): two entries and its block 0x20; (1,0): its block 0x22 only; (1,1): 64 entries and 0x23.
    EXPECT_EQ(list.substr(0, 27), "004A0010\n004F0011\n00EE0008\n");
    EXPECT_NE(list.find("\n40EB0008\n"), std::string::npos);
    // The count is 3 for (0,0), 1 for (1,0) and 65 for (1,1). The overflowing die adds nothing,
    // not even its own result block.
    EXPECT_NE(list.find("\nCOUNT=69\n"), std::string::npos);
    EXPECT_EQ(s_.lines["RRT_Memo"].back(), "Bank:1 Ch:1 LUN:0\tunit:0x0002  block:0x0009\r\n");
}

TEST_F(RdtViewsTest, BadBlockTablesThatCannotBeReadLeaveAnEmptyList) {
    src_.Fail(0, 0, kBbTableSlot, PageOutcome::CommandFailed);
    src_.Fail(1, 0, kBbTableSlot, PageOutcome::StatusNotDone);
    src_.Set(0, 1, kBbTableSlot, std::vector<u8>(16, 0x11));  // no "BB"
    testsupport::LogCapture log;
    SaveBBTable(s_, src_, 0);
    EXPECT_TRUE(s_.rows["ALLBB_View"].empty());
    // All four dies have result blocks here, yet none is listed: a die's block enters the list
    // only when its table was accepted.
    EXPECT_EQ(testsupport::ReadFile(fs::path(s_.folders.openFileTime) / "Sorting_AllBB.ms1"), "\nCOUNT=0\n");
    EXPECT_TRUE(log.contains("Read command fail (01)\n"));
    EXPECT_TRUE(log.contains("Read C:1 B:0 Page:0 Sts Command Fail(SORTING BBTABLE_PAGE_NO)\n"));
    // No page was set for channel 1, chip enable 1, and the stub reports that as a failed status,
    // so this line covers the fourth die.
    EXPECT_TRUE(log.contains("Read C:1 B:1 Page:0 Status Fail(SORTING BBTABLE_PAGE_NO)\n"));
}

TEST_F(RdtViewsTest, SettingsShowTheFirstGoodWholeInfoPage) {
    WholeInfoFields f;
    f.serial = "DRIVE-A";
    // Run time counts 400 ticks a second. Kept in 8 bits, 300 hours would show as 44.
    f.runTime = 400u * 3600u * 300u;  // 300 hours
    // A per-drive limit of zero selects sorting by plane; the next test sets 12 and gets sorting
    // by drive.
    f.perDriveBad = 0;
    src_.Fail(0, 0, kWholeInfoSlot, PageOutcome::CommandFailed);
    src_.Set(0, 1, kWholeInfoSlot, WholeInfoPage(f));
    // The byte 0xAA ends the list of die records, so this page is readable but holds none.
    src_.Set(0, 1, kDieInfoSlot, std::vector<u8>{0xAA});
    AP_RDT_Param.ErrorBit_TH = 60;
    AP_FlashSet.ucCellType = 1;
    // Ports are numbered from 0 here and from 1 in the text, which is why port 4 appears as Port 5
    // in the log line below.
    EXPECT_EQ(ShowSetting(s_, src_, 4), 1);
    EXPECT_EQ(s_.texts["SN_View"], " DRIVE-A");
    EXPECT_EQ(s_.texts["Total_Time_View"], " 300:00:00\r\n") << "hours are not cut to 8 bits";
    EXPECT_EQ(s_.texts["RDTFW_Version_View"], " R 1._00A  ") << "the version's end byte is no character";
    EXPECT_EQ(s_.texts["RDT_Result_View"], "This Sort by plane");
    EXPECT_EQ(s_.texts["ErrorBitTh_Edit1"], "60");
    EXPECT_FALSE(s_.bSortByDrive);
    const auto& memo = s_.lines["RDTSetting_Memo"];
    ASSERT_EQ(memo.size(), 31u);
    EXPECT_EQ(memo[0], "=== MPT: D.T.00.010 ===");
    EXPECT_EQ(memo[5], "Non-SLC Test Loop : = 7");
    EXPECT_EQ(memo[8], "MLC LDPC Threshold = 0");
    EXPECT_EQ(memo[11], "Max BB Th = 148");
    EXPECT_EQ(memo[20], "Thermal = 47'C ");
    // The die-information page read well: the walk ends with this pair.
    EXPECT_EQ(src_.reads.back(), std::make_tuple(u8{0}, u8{1}, kDieInfoSlot));
    const auto& dbg = s_.lines["RRT_Memo"];
    EXPECT_NE(std::find(dbg.begin(), dbg.end(), "Read command fail (00)\n"), dbg.end());
    EXPECT_NE(std::find(dbg.begin(), dbg.end(), "This disk (Port 5) is 1.x \n"), dbg.end());
    EXPECT_EQ(dbg.back(), "<<<Check result lost![E]\n");
}

TEST_F(RdtViewsTest, SettingsWalkOnPastADieInfoFailureAndAFailedWholeInfoPage) {
    WholeInfoFields first, second;
    first.serial = "FIRST";
    second.serial = "SECOND";
    second.perDriveBad = 12;
    second.totalLoops = 2;  // fewer than the SLC loops: a negative count
    // (0,0): whole info good, die info status 0: go on. (0,1): whole info status 0 but its die
    // information reads well: that must not end the walk. (1,0): good: replaces the first.
    src_.Set(0, 0, kWholeInfoSlot, WholeInfoPage(first));
    src_.Fail(0, 0, kDieInfoSlot, PageOutcome::StatusZero);
    src_.Fail(0, 1, kWholeInfoSlot, PageOutcome::StatusZero);
    src_.Set(0, 1, kDieInfoSlot, std::vector<u8>{0xAA});
    src_.Set(1, 0, kWholeInfoSlot, WholeInfoPage(second));
    src_.Set(1, 0, kDieInfoSlot, std::vector<u8>{0xAA});
    ShowSetting(s_, src_, 0);
    EXPECT_EQ(s_.texts["SN_View"], " SECOND");
    EXPECT_EQ(s_.texts["RDT_Result_View"], "This Sort by drive");
    EXPECT_TRUE(s_.bSortByDrive);
    EXPECT_EQ(s_.sortLimits.allBadPerDrive, 12);
    // The value is total loops less SLC loops, kept signed. Two loops giving -1 means the fixture
    // has 3 SLC loops, and the 7 in the previous test comes from its default total of 10.
    EXPECT_EQ(s_.lines["RDTSetting_Memo"][5], "Non-SLC Test Loop : = -1");
    EXPECT_EQ(std::count_if(src_.reads.begin(), src_.reads.end(),
                            [](const auto& r) { return std::get<0>(r) == 1 && std::get<1>(r) == 1; }),
              0)
        << "the walk ends after the second good page";
}

TEST_F(RdtViewsTest, SettingsDumpTheDieRecordsSignExtended) {
    // A die record is 48 bytes, so this is two records. The marked bytes sit at the start of each
    // and at the very end, offset 95.
    std::vector<u8> dies(96, 0);
    dies[0] = 0x80;
    dies[1] = 0x2C;
    dies[48] = 0x81;
    dies[96 - 48 + 47] = 0xFF;
    dies.push_back(0xAA);  // the third record ends the list
    src_.Set(0, 0, kWholeInfoSlot, WholeInfoPage({}));
    src_.Set(0, 0, kDieInfoSlot, dies);
    ShowSetting(s_, src_, 0);
    const auto& dbg = s_.lines["RRT_Memo"];
    const auto start = std::find(dbg.begin(), dbg.end(), std::string(64, '>') + " Die info bin data [S]\n");
    ASSERT_NE(start, dbg.end());
    // Eight lines are the opening line, six rows of 16 bytes for the 96 bytes, and the closing
    // line. The terminating 0xAA is not dumped.
    ASSERT_GE(dbg.end() - start, 8);
    // Bytes print as signed values widened to 32 bits: 0x80 becomes ffffff80, while 0x2C stays 2c.
    EXPECT_EQ(start[1], "00000000 - ffffff80,2c,0,0,0,0,0,0 - 0,0,0,0,0,0,0,0 \n");
    EXPECT_EQ(start[6], "00000050 - 0,0,0,0,0,0,0,0 - 0,0,0,0,0,0,0,ffffffff \n");
    EXPECT_EQ(start[7], std::string(64, '>') + " Die info bin data [E]\n");
}

TEST_F(RdtViewsTest, NoResultBlockShowsNothingButTheClosingLines) {
    s_.wPortRsltBlk = {};
    // Drops whatever the set-up logged, so the exact comparison below sees only what ShowSetting
    // adds.
    s_.lines.clear();
    ShowSetting(s_, src_, 0);
    EXPECT_TRUE(src_.reads.empty());
    EXPECT_EQ(s_.texts.count("SN_View"), 0u);
    EXPECT_EQ(s_.lines["RRT_Memo"], std::vector<std::string>{"<<<Check result lost![E]\n"});
    // The threshold comes from the station's settings and not from a page, so it is filled in even
    // when nothing was read.
    EXPECT_EQ(s_.texts["ErrorBitTh_Edit1"], "0");
}

TEST_F(RdtViewsTest, SortingLogOkBeforeNgAndNoneIsSaid) {
    s_.driveSN = "SN/1";
    const std::string name = SortingLogName(s_.driveSN, 1, 2, 2);
    EXPECT_EQ(name, "SN_1_S_BK2(2)CH1.ms1");
    // With a log in the NG folder only, the lookup has to fall through to it. The OK log written
    // later must win while this file is still there.
    testsupport::WriteFile(fs::path(s_.folders.sortingLogNG) / name, "ng line\r\n");
    auto log = LoadSortingLog(s_, 1, 2, 2);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->lines, std::vector<std::string>{"ng line"});
    testsupport::WriteFile(fs::path(s_.folders.sortingLogOK) / name, "ok 1\r\nok 2\r\n");
    log = LoadSortingLog(s_, 1, 2, 2);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"ok 1", "ok 2"}));
    // A pair with no file in either folder gives no log at all, which callers can tell from a log
    // without lines.
    EXPECT_FALSE(LoadSortingLog(s_, 0, 0, 0));
}

}  // namespace
