// The RDT-mode result reader: the error-record and factory-unit texts, the judging texts, and whole
// readings of simulated drives whose RDT program left results shaped for each case (failed and
// skipped dies, unreadable pages, blocks the program never finished, hostile tags, more error
// records than 255).
#include "KQLib/results/RdtResultReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/FactoryUnits.h"
#include "KQLib/results/RdtErrorRecords.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/transport/DeviceAccess.h"
#include "RdtReaderFixture.h"
#include "SortResultFixture.h"
#include "drivesim/SimRdtResults.h"
#include "drivesim/Station.h"

namespace {

using namespace results;
namespace fs = std::filesystem;

ErrorRecord RdtResultReaderRecord(u8 type, u8 planes, u16 unit, u8 errorBits = 0, u8 action = 0) {
    ErrorRecord r;
    r.type = type;
    r.planes = planes;
    r.unit = unit;
    r.errorBits = errorBits;
    r.action = action;
    return r;
}

TEST(RdtErrorRecordTexts, DecodedAsTheWindowShowsThem) {
    struct Case {
        const char* what;
        ErrorRecord r;
        u8 planes;
        const char* maskText;
        std::vector<std::string> blocks;  // BLK(P0)..BLK(P3)
        const char* maxEcc;
        const char* type;
        const char* action;
        u32 counted;
    };
    const Case cases[] = {
        {"planes 0 and 2 of unit 0x123",
         RdtResultReaderRecord(2, 0x5, 0x0123),
         4,
         "0101",
         {"0x048c", "", "0x048e", ""},
         "0",
         "PROGRAM",
         "Post Read",
         2},
        {"over threshold shows its error bits",
         RdtResultReaderRecord(0, 0x1, 7, 37),
         4,
         "0001",
         {"0x001c", "", "", ""},
         "37",
         "ERR_BIT_OVER_F",
         "Post Read",
         1},
        {"a program fail hides them",
         RdtResultReaderRecord(2, 0x1, 7, 37, 1),
         4,
         "0001",
         {"0x001c", "", "", ""},
         "0",
         "PROGRAM",
         "Program",
         1},
        {"an undefined type counts nothing",
         RdtResultReaderRecord(12, 0xF, 1, 0, 2),
         2,
         "1111",
         {"0x0002", "0x0003", "0x0004", "0x0005"},
         "0",
         "Undefine Type",
         "Erase",
         0},
        {"an undefined action is named so",
         RdtResultReaderRecord(1, 0x8, 2, 0, 11),
         4,
         "1000",
         {"", "", "", "0x000b"},
         "0",
         "UNC_F",
         "Undefine Action",
         1},
        {"no failing plane",
         RdtResultReaderRecord(3, 0x0, 9),
         4,
         "",
         {"", "", "", ""},
         "0",
         "ERASE",
         "Post Read",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlaneMaskText(c.r.planes), c.maskText);
        const std::vector<std::string> row = ErrorRecordRow(c.r, 1, 0, 0, 0, 2, c.planes);
        ASSERT_EQ(row.size(), 17u);
        EXPECT_EQ(std::vector<std::string>(row.begin() + 5, row.begin() + 9), c.blocks);
        EXPECT_EQ(row[10], c.maxEcc);
        EXPECT_EQ(row[11], c.type);
        EXPECT_EQ(row[12], c.action);
        EXPECT_EQ(CountedPlanes(c.r), c.counted);
    }
}

TEST(RdtErrorRecordTexts, LineAndTime) {
    ErrorRecord r = RdtResultReaderRecord(0, 0x3, 0x10, 21, 6);
    r.bank = 3;  // LUN 1, bank 1 with 2 banks
    r.channel = 1;
    r.page = 0x1AB;
    r.slc = true;
    r.readLoop = 4;
    r.thermal = 50;
    r.errorLoop = 12;
    r.time = 1440400;
    EXPECT_EQ(ErrorRecordLine(r, 2, 2),
              "\t3(1),\t\t    1,   1,\t  0x0010,  0011,\t        0,  1AB,\t 01:00:01,      6,      21 ,      "
              "12(SLC),    4,   50\r\n");
    EXPECT_EQ(ErrorTimeText(1440400), " 01:00:01");
    // Hours are never cut: 300 hours stay 300.
    EXPECT_EQ(ErrorTimeText(300u * 3600 * 400), " 300:00:00");
    EXPECT_EQ(RunTimeClock(1440000), "01:00:00");
    // A drive with no banks reads as one bank: no division by zero.
    EXPECT_EQ(ViewOf(r, 0, 2).lun, 3);
}

TEST(RdtJudgingTexts, FailureAndCodeTexts) {
    struct Case {
        u8 bits;
        const char* failure;
        const char* code;
    };
    const Case cases[] = {
        {0x81, "[P07] ECC fail Occur", "[P07]Not Finish"},
        {0x40, "[33] Dram Fail", "Dram fail"},
        {0x03, "[P07] ECC fail Occur", "[P07][P05]"},
        {0x20, "[P34] Data path fail", "DataPathFail"},
        {0x80, "[P35] Not Finish", "Not Finish"},  // the code the die's label names, never "[]"
        {0x00, "", ""},
        // All eight: the code text is never cut.
        {0xFF, "[P07] ECC fail Occur", "[P07][P05][P22][P23][P31]DataPathFailNot FinishDram fail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureText(c.bits), c.failure) << int(c.bits);
        EXPECT_EQ(ResultCodeText(c.bits), c.code) << int(c.bits);
    }
}

TEST(RdtFactoryUnits, LinesAndRows) {
    struct Case {
        const char* what;
        u8 planes;
        size_t at;
        u8 byte;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"0x21 with 4 planes",
         4,
         3,
         0x21,
         {"Bank:1 Ch:0 LUN:0\tunit:0x0006  block:0x0018\r\n",
          "Bank:1 Ch:0 LUN:0\tunit:0x0007  block:0x001d\r\n"}},
        {"0xFF with 2 planes",
         2,
         0,
         0xFF,
         {"Bank:1 Ch:0 LUN:0\tunit:0x0000  block:0x0000,0x0001\r\n",
          "Bank:1 Ch:0 LUN:0\tunit:0x0001  block:0x0002,0x0003\r\n",
          "Bank:1 Ch:0 LUN:0\tunit:0x0002  block:0x0004,0x0005\r\n",
          "Bank:1 Ch:0 LUN:0\tunit:0x0003  block:0x0006,0x0007\r\n"}},
        {"0x81 at offset 1 with 1 plane",
         1,
         1,
         0x81,
         {"Bank:1 Ch:0 LUN:0\tunit:0x0008  block:0x0008\r\n",
          "Bank:1 Ch:0 LUN:0\tunit:0x000f  block:0x000f\r\n"}},
        {"three planes of one unit",
         4,
         0,
         0x0E,
         {"Bank:1 Ch:0 LUN:0\tunit:0x0000  block:0x0001,0x0002,0x0003\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> area(784, 0);
        area[c.at] = c.byte;
        std::vector<std::string> lines;
        for (FactoryUnit& u : DecodeFactoryRegion(area, 0, 0, 784, c.planes))
            lines.push_back(FactoryUnitLine({0, 1, 0, 0, std::move(u), c.planes}));
        EXPECT_EQ(lines, c.lines);
    }
    PlacedFactoryUnit p{1, 2, 0, 4, {5, {20, 22}}, 4};
    EXPECT_EQ(FactoryUnitRow(p, 3),
              (std::vector<std::string>{"3", "2", "1", "0", "0x0005", "0x0014", "", "0x0016", ""}));
}

TEST(RdtReportTexts, CapacitySettingPagesWithPureSlc) {
    testsupport::ResetSettingsRecords();
    struct Case {
        u8 pureSlc, cellType;
        const char* pages;
    };
    for (const Case& c :
         {Case{1, 3, "wPagesNum=384\n"}, Case{1, 2, "wPagesNum=512\n"}, Case{0, 3, "wPagesNum=1536\n"}}) {
        AP_FlashSet.wPages = 1536;
        AP_INIState.PureSLC = c.pureSlc;
        AP_FlashSet.ucCellType = c.cellType;
        EXPECT_NE(CapacitySettingText().find(c.pages), std::string::npos) << c.pages;
    }
    testsupport::ResetSettingsRecords();
}

TEST(RdtReportTexts, ProgramVersionLine) {
    struct Case {
        int end;  // offset of the 0xAA byte, 0 for none
        const char* line;
    };
    const Case cases[] = {
        {70, "Sorting FIRMWARE VERSION : ABCDEF\r\n"},   {71, "Sorting FIRMWARE VERSION : ABCDEFG\r\n"},
        {72, "Sorting FIRMWARE VERSION : ABCDEFGH\r\n"}, {73, "Sorting FIRMWARE VERSION : ABCDEFGHI\r\n"},
        {0, "Sorting FIRMWARE VERVION : ABCDEF\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<u8> whole(kWholeInfoPageBytes, 0);
        std::memcpy(&whole[64], "ABCDEFGHIJ", 10);
        if (c.end) whole[static_cast<size_t>(c.end)] = 0xAA;
        std::string label;
        const std::string log = SortingLogHead(whole, DieRecord{}, {}, {}, label, 0);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.end;
        EXPECT_TRUE(label.empty());
    }
}

// ---- Whole readings of simulated drives.

TEST_F(RdtReaderTest, PassingDriveIsGreenEverywhere) {
    drivesim::SimRdtResult r = Passing();
    ASSERT_TRUE(Read(r));
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(Colour(CellControl("SR_Die_Shape", ch, b)), kColourGreen);
            const DieSummary& s = st_.dieSummary[b * 2u + ch];
            EXPECT_TRUE(s.judged);
            EXPECT_EQ(s.wBadBlockCount, 3 + ch + 2 * b);
            EXPECT_EQ(Text(CellControl("SR_Sample_TBB", ch, b)), "TBB:" + std::to_string(3 + ch + 2 * b));
        }
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourGreen);
    EXPECT_EQ(Colour("RDT_Bad_Shape"), kColourGreen);
    EXPECT_EQ(Text("Total_Time_View"), "01:00:00");
    EXPECT_EQ(Text("RDT_BadCount_LE"), "0");
    EXPECT_EQ(Text("Total_Fail_View"), "0");
    EXPECT_TRUE(Rows("RDT_View").empty());
    // Bad blocks per bank, summed over the LUNs, on the die map's places.
    ASSERT_EQ(Rows("BB_infoView").size(), 4u);
    EXPECT_EQ(Rows("BB_infoView")[1],
              (std::vector<std::string>{"CH1", "4", "6", "0", "0", "0", "0", "0", "0"}));
    // Every pair's sorting log sits in the OK folder, named with the serial number made safe.
    EXPECT_TRUE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK1(0)CH1.ms1"));
    EXPECT_TRUE(fs::exists(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1"));
    EXPECT_TRUE(fs::exists(st_.folders.openFileTime + "CapacitySetting.ms1"));
    EXPECT_TRUE(fs::exists(st_.folders.rawData + "Sorting_CH00_BK00_MarkPage.raw"));
    // Only the first good block is read.
    EXPECT_FALSE(fs::exists(st_.folders.rawData + "Sorting_CH01_BK00_MarkPage.raw"));
}

TEST_F(RdtReaderTest, FailedDiesAndErrorRecordsMatchTheGoldenLog) {
    drivesim::SimRdtResult r = Passing();
    r.version = "RD12345A";
    r.sfr = {{3, 0x0102}, {-2, 7}};
    r.setting[66] = 1;
    r.setting[69] = 10;  // total loops, unaligned
    r.setting[110] = 4;  // SLC loops
    FailDie1(r);
    r.dies[2].result = 0x80;  // ch 0 bank 1: not finished
    r.dieResults = {{1, 0x03}, {2, 0x80}};
    AddErrorRecords(r).type = 6;  // data path: not in the total
    ASSERT_TRUE(Read(r));

    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 0)), kColourRed);
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 1)), kColourYellow);
    // 6 bad blocks past the drive's limit of 5: failed as the scan fails it, though its record passed.
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), kColourRed);
    EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 1, 1)), "Err:P05");
    EXPECT_EQ(st_.dieSummary[1 * 2 + 1].bResult, kBadBlocksOverSpec);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
    EXPECT_EQ(Text("SsdErrorCode"), "[P05] BadBlock over spec");  // the last failed die's text
    EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 1, 0)), "Err:P07");
    EXPECT_EQ(st_.fontColours[CellControl("SR_Sample_TBB", 1, 0)], kColourRed);
    // The drive's own limits, for the die map; the station's stay as they were.
    EXPECT_EQ(st_.sortLimits.maxBadPerDie, 5);
    EXPECT_EQ(AP_RDT_Param.wRdtMaxBadBlockPerDie, 0);
    EXPECT_EQ(st_.fontColours.count(CellControl("SR_Sample_TBB", 0, 0)), 0u);
    EXPECT_EQ(Text("RDT_BadCount_LE"), "[C0,B0]:3\n");
    EXPECT_EQ(Text("Pg_Fail_View"), "2");
    EXPECT_EQ(Text("ECC_Fail_Thd_View"), "1");
    EXPECT_EQ(Text("Data_Path_Fail_View"), "1");
    EXPECT_EQ(Text("Total_Fail_View"), "3");
    ASSERT_EQ(Rows("RDT_View").size(), 3u);
    EXPECT_EQ(Rows("RDT_View")[0][0], "01");
    EXPECT_EQ(Rows("RDT_View")[2][0], "03");
    // Rows go pair by pair (channel, then chip enable), in page order inside a pair.
    EXPECT_EQ(Rows("RDT_View")[0][11], "DATA_PATH");
    EXPECT_EQ(Rows("RDT_View")[1][11], "PROGRAM");
    EXPECT_EQ(Rows("RDT_View")[2][10], "37");
    ASSERT_EQ(Rows("Factory_View").size(), 2u);
    EXPECT_EQ(Rows("Factory_View")[1],
              (std::vector<std::string>{"2", "0", "1", "0", "0x000a", "", "0x0015", "", ""}));
    EXPECT_EQ(st_.nFactoryBadCnt[1][0], 2u);
    EXPECT_EQ(st_.nLunFactoryBadCnt[0][1][0], 2u);

    const std::string log = testsupport::ReadFile(st_.folders.sortingLogNG + "SN_.._RDT01_S_BK0(0)CH1.ms1");
    const fs::path golden = fs::path(FENMORA_TEST_DATA) / "rdt-results";
    EXPECT_EQ(log, testsupport::Golden(golden / "failed-die-sorting-log.ms1", log));
    const std::string total = testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
    EXPECT_EQ(total, testsupport::Golden(golden / "failed-die-total-result.ms1", total));
    EXPECT_TRUE(fs::exists(st_.folders.factoryNG + "SN_.._RDT01_F_Bk0(0)Ch1.ms0"));
    EXPECT_TRUE(fs::exists(st_.folders.sortingLogNG + "SN_.._RDT01_S_BK1(0)CH0.ms1"));
    EXPECT_TRUE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK0(0)CH0.ms1"));
}

// The next pair's block is read in full. A block the scan fails the drive for (its mark or
// whole-info page unreadable, its mark unsigned or naming no pair) fails its pair here too: red,
// named on its label, in "Error Code" and its result line, however the other block judges its die.
TEST_F(RdtReaderTest, PairsThatGiveNoGoodBlockArePassedOver) {
    struct Case {
        const char* what;
        void (*spoil)(drivesim::SimRdtPair&);
        PairFault fault;
    };
    const Case cases[] = {
        {"mark page without SORT", [](drivesim::SimRdtPair& p) { p.noMark = true; }, PairFault::Unsigned},
        {"unreadable mark page", [](drivesim::SimRdtPair& p) { p.unreadable.insert(drivesim::kRdtMarkSlot); },
         PairFault::Unreadable},
        {"unreadable whole-info page",
         [](drivesim::SimRdtPair& p) { p.unreadable.insert(drivesim::kRdtWholeInfoSlot); },
         PairFault::Unreadable},
        {"unreadable die-info page (the scan reads the die's record)",
         [](drivesim::SimRdtPair& p) { p.unreadable.insert(drivesim::kRdtDieInfoSlot); },
         PairFault::Unreadable},
        {"tags that name no pair",
         [](drivesim::SimRdtPair& p) {
             p.tags = std::array<u8, 3>{0x40, 0xFF, 0xC8};
         },
         PairFault::Unsigned},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ReadCase(first, [&](drivesim::SimRdtResult& r) { c.spoil(r.pairs[0]); }));
        // The next pair's block (channel 0, bank 1) carries the whole drive.
        EXPECT_TRUE(fs::exists(st_.folders.rawData + "Sorting_CH00_BK01_MarkPage.raw"));
        EXPECT_TRUE(fs::exists(st_.folders.rawData + "Sorting_CH00_BK01_DieInfo_Page16.raw"));
        EXPECT_TRUE(st_.dieSummary[0].judged);
        EXPECT_EQ(st_.dieSummary[0].fault, c.fault);
        const bool failed = c.fault != PairFault::None;
        EXPECT_EQ(Colour("SR_Total_Shape"), failed ? kColourRed : kColourGreen);
        EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 0)), failed ? kColourRed : kColourGreen);
        EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 0, 0)), failed ? FaultLabel(c.fault) : "<none>");
        EXPECT_EQ(Text("SsdErrorCode"), failed ? FaultText(c.fault, 0, 0, 0) : "<none>");
        const std::string total =
            testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
        EXPECT_EQ(total.find("Fail\t0\t0(0)") != std::string::npos, failed) << total;
        if (failed) EXPECT_NE(total.find(std::string(FaultCode(c.fault)) + "\t\r\n"), std::string::npos);
        EXPECT_EQ(fs::exists(st_.folders.sortingLogNG + "SN_.._RDT01_S_BK0(0)CH0.ms1"), failed);
    }
}

TEST_F(RdtReaderTest, NothingReadableReportsFailure) {
    drivesim::SimRdtResult r = Passing();
    for (drivesim::SimRdtPair& p : r.pairs) p.noMark = true;
    EXPECT_FALSE(Read(r));
    // Every block unsigned: the scan fails the drive, and the window says why.
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
    EXPECT_EQ(Text("SsdErrorCode"), "[NoMark] CH0 BK0(0): mark page without SORT");
    for (const DieSummary& s : st_.dieSummary) EXPECT_FALSE(s.judged);
    EXPECT_EQ(st_.dieSummary[1 * 2 + 1].fault, PairFault::Unsigned);
    // The reports hold their headers only.
    EXPECT_EQ(testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalBadInfo.ms1"),
              TotalBadInfoOpening());
    EXPECT_EQ(testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_RDTBad_Result.ms1"),
              RdtBadOpening());

    // No result block at all.
    Fresh();
    drivesim::SimRdtResult none = Passing();
    none.pairs.clear();
    EXPECT_FALSE(Read(none));
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), kColourSilver);
}

TEST_F(RdtReaderTest, NoErrorPagesNoRecords) {
    drivesim::SimRdtResult r = Passing();
    r.errorPages = 0;
    ASSERT_TRUE(Read(r));
    EXPECT_TRUE(Rows("RDT_View").empty());
    EXPECT_EQ(Text("RDT_BadCount_LE"), "0");
    EXPECT_EQ(Text("Total_Fail_View"), "0");
}

TEST_F(RdtReaderTest, AFailedErrorPageYieldsNoRecords) {
    drivesim::SimRdtResult r = Passing();
    drivesim::SimRdtError e;
    e.planes = 1;
    r.errors.assign(3, e);
    r.errorPages = 2;
    r.pairs[0].unreadable.insert(drivesim::kRdtFirstErrorSlot);
    ASSERT_TRUE(Read(r));
    EXPECT_TRUE(Rows("RDT_View").empty());
    EXPECT_EQ(Text("Total_Fail_View"), "0");
    EXPECT_EQ(Text("RDT_BadCount_LE"), "0");
    // Its zeros were not listed under the pair (0, 0).
    const std::string log = testsupport::ReadFile(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK0(0)CH0.ms1");
    EXPECT_EQ(log.find("(TLC)"), std::string::npos);
}

TEST_F(RdtReaderTest, MoreThan255ErrorRecordsAreAllListed) {
    drivesim::SimRdtResult r = Passing();
    drivesim::SimRdtError e;
    e.channel = 1;
    e.bank = 1;
    e.type = 1;
    e.planes = 0x3;
    r.errors.assign(300, e);
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(Rows("RDT_View").size(), 300u);
    EXPECT_EQ(Rows("RDT_View")[299][0], "300");
    EXPECT_EQ(Text("RDT_BadCount_LE"), "[C0,B0]:300\n");
    EXPECT_EQ(Text("ECC_Fail_View"), "600");
    EXPECT_EQ(Text("Total_Fail_View"), "600");
}

TEST_F(RdtReaderTest, ReportsTakeTheRecordThatNamesThePair) {
    // The program skipped a die and listed the others in another order: each pair still gets its
    // own record, and the pair without one has no result.
    drivesim::SimRdtResult r = Passing();
    r.dies = {r.dies[3], r.dies[1], r.dies[0]};  // (1,1), (1,0), (0,0); (0,1) skipped
    r.dies[0].result = 0x02;
    r.dies[1].result = 0x04;  // its per-die result byte stays 0
    r.dieResults = {{0, 0x02}};
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(Text(CellControl("SR_Sample_TBB", 1, 1)), "TBB:6");
    EXPECT_EQ(Text(CellControl("SR_Sample_TBB", 0, 1)), "TBB:0");
    EXPECT_FALSE(st_.dieSummary[1 * 2 + 0].judged);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
    const std::string total = testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
    EXPECT_NE(total.find("Fail\t1\t1(0)"), std::string::npos);
    EXPECT_NE(total.find("Null\t0\t1(0)"), std::string::npos);
    EXPECT_NE(total.find("[P05]"), std::string::npos);
    // A failed die whose per-die result byte is 0 shows its record's code.
    const size_t line = total.find("Fail\t1\t0(0)");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(total.substr(total.find('\n', line) - 12, 13), "\t\t   [P22]\t\r\n");
}

TEST_F(RdtReaderTest, TotalShowsTheWorstColour) {
    // A passing drive with one die the program skipped ends silver, not green.
    drivesim::SimRdtResult r = Passing();
    r.dies.pop_back();
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), 0xFFFFFFFFu);  // left as the window made it
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourSilver);
    EXPECT_EQ(Colour("RDT_Bad_Shape"), kColourSilver);

    // Sorted by drive: every judged cell ends clInfoBk with template fonts; the failed die keeps
    // the total red.
    Fresh();
    st_.bSortByDrive = true;
    drivesim::SimRdtResult d = Passing();
    d.dies[0].result = 0x02;
    d.dies[0].badBlocks = 500;
    ASSERT_TRUE(Read(d));
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 0)), kColourInfoBk);
    EXPECT_EQ(st_.fontColours.count(CellControl("SR_Sample_TBB", 0, 0)), 0u);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
}

// The RDT program writes the whole drive into every block, but the scan judges each pair by its
// own block's tag, record and bad-block table: a pair whose tag the drive's result bytes fail (or do
// not hold: 64 or more), or whose record and table disagree, fails its die here too, whatever the
// block that was read says of it. Dies: index bank x 2 + channel, records in that order.
TEST_F(RdtReaderTest, EachPairsOwnBlockJudgesItsDieAsTheScanDoes) {
    struct Case {
        const char* what;
        void (*shape)(drivesim::SimRdtResult&);
        const char* label;      // channel 1, bank 1
        const char* code;       // its line's error code
        const char* errorCode;  // "Error Code"
        const char* totalBad;   // its line's "Total Bad" column
    };
    const Case cases[] = {
        {"its tag names die 70, past the drive's 64 result bytes",
         [](drivesim::SimRdtResult& r) {
             r.pairs[3].tags = std::array<u8, 3>{1, 1, 70};
         },
         // No counts vouch for a die the drive holds no result of.
         "Err:Tag", "\t   BadTag\t", "[BadTag] CH1 BK1(0): mark names a die without a result", "\t   0\t"},
        {"its tag names a die whose result byte failed",
         [](drivesim::SimRdtResult& r) {
             r.dieResults[2] = 0x04;
             r.pairs[3].tags = std::array<u8, 3>{1, 1, 2};
         },
         "Err:P22", "[P22]", "[P22] Program Over Spec", "\t   6\t"},
        {"its record (2 and 4 bad blocks on planes 0 and 1) and its table (2 and 7) disagree",
         [](drivesim::SimRdtResult& r) {
             r.pairs[3].badTable = {{{8, 3}, {9, 3}, {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}}};
         },
         "Err:BB", "[P05]BBDiff", "[BBDiff] CH1 BK1(0): record 6, table 9 bad blocks", "\t   9\t"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ReadCase(first, c.shape));
        EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), kColourRed);
        EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 1, 1)), c.label);
        EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 0)), kColourGreen);
        EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
        EXPECT_EQ(Text("SsdErrorCode"), c.errorCode);
        const std::string total =
            testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
        const size_t line = total.find("Fail\t1\t1(0)");
        ASSERT_NE(line, std::string::npos) << total;
        const std::string text = total.substr(line, total.find('\n', line) - line);
        EXPECT_NE(text.find(c.code), std::string::npos) << text;
        EXPECT_NE(text.find(c.totalBad), std::string::npos) << text;
    }
}

TEST_F(RdtReaderTest, DieRecordsOutsideTheDriveAreSkipped) {
    drivesim::SimRdtResult r = Passing();
    drivesim::SimRdtDie hostile;
    hostile.channel = 7;
    hostile.bank = 15;
    hostile.result = 0x01;
    r.dies.push_back(hostile);
    drivesim::SimRdtError e;
    e.channel = 6;
    e.bank = 9;
    r.errors.push_back(e);
    testsupport::LogCapture log;
    ASSERT_TRUE(Read(r));
    EXPECT_TRUE(log.contains("Die(4) names CH7 BK15, which the drive does not have: skipped"));
    EXPECT_TRUE(log.contains("Error record 0 names CH6 BK9, which the drive does not have: not listed"));
    EXPECT_TRUE(Rows("RDT_View").empty());
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourGreen);
    EXPECT_EQ(Text("SsdErrorCode"), "<none>");
}

TEST_F(RdtReaderTest, FactoryRegionSizeFollowsTheFlashFamily) {
    struct Case {
        const char* family;
        u8 cellType;
        size_t at;  // first byte of the region of channel 1, chip enable 1
    };
    bool first = true;
    for (const Case& c : {Case{"BIC4", 3, 17000}, Case{"BIC4", 2, 13328}, Case{"N18A", 3, 13328}}) {
        SCOPED_TRACE(c.family);
        if (!first) Fresh();
        first = false;
        std::strncpy(AP_INIState.FlashBINType, c.family, 4);
        AP_FlashSet.ucCellType = c.cellType;
        drivesim::SimRdtResult r = Passing();
        r.factoryPages = 2;
        r.factoryBytes = {{c.at, 0x01}};
        ASSERT_TRUE(Read(r));
        EXPECT_EQ(st_.nFactoryBadCnt[1][1], 1u);
        ASSERT_EQ(Rows("Factory_View").size(), 1u);
        EXPECT_EQ(Rows("Factory_View")[0][2], "1");  // CH
    }
}

// A bitmap with every block of every pair bad: each of the four pairs' regions (784 bytes, four
// units of two planes a byte) gives 3,136 units, all listed and numbered in order.
TEST_F(RdtReaderTest, AFullFactoryBitmapListsEveryUnitInOrder) {
    drivesim::SimRdtResult r = Passing();
    r.factoryPages = 8;
    const size_t regions[] = {0, 1, 16, 17};  // (channel, chip enable) 0,0 0,1 1,0 1,1
    for (size_t region : regions)
        for (size_t j = 0; j < 784; ++j) r.factoryBytes[region * 784 + j] = 0xFF;
    ASSERT_TRUE(Read(r));
    const auto& rows = Rows("Factory_View");
    ASSERT_EQ(rows.size(), 4u * 3136u);
    for (u8 c = 0; c < 2; ++c)
        for (u8 e = 0; e < 2; ++e) EXPECT_EQ(st_.nFactoryBadCnt[c][e], 784u * 8u);
    EXPECT_EQ(rows.front(),
              (std::vector<std::string>{"1", "0", "0", "0", "0x0000", "0x0000", "0x0001", "", ""}));
    // The last unit of channel 1, chip enable 1 (shown bank 1, channel 1): blocks 6270 and 6271.
    EXPECT_EQ(rows.back(),
              (std::vector<std::string>{"12544", "1", "1", "0", "0x0c3f", "0x187e", "0x187f", "", ""}));
    for (size_t i = 0; i < rows.size(); i += 997) EXPECT_EQ(rows[i][0], std::to_string(i + 1));
    const std::vector<std::string>& memo = st_.lines["RRT_Memo"];
    EXPECT_NE(std::find(memo.begin(), memo.end(), "Factory BB unit total count = 12544 \n"), memo.end());
}

TEST_F(RdtReaderTest, AbsentPairsGetNoReports) {
    AP_INIState.ucCEMap[1 * 4 + 1] = 0xFF;  // no die at channel 1, bank 1
    drivesim::SimRdtResult r = Passing();
    ASSERT_TRUE(Read(r));
    EXPECT_FALSE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK7(3)CH3.ms1"));
    EXPECT_FALSE(fs::exists(st_.folders.factoryOK + "SN_.._RDT01_F_Bk7(3)Ch3.ms0"));
    EXPECT_EQ(st_.texts.count(CellControl("SR_Sample_TBB", 3, 7)), 0u);
}

TEST_F(RdtReaderTest, EccStepRunsPerPairWhenEnabled) {
    AP_RDT_Param.EnECCInfo = 1;
    int calls = 0;
    RdtReadOptions options;
    options.eccStep = [&](RdtDetailState&, ResultPageSource&, u8 c, u8 e, u16) {
        ++calls;
        return !(c == 1 && e == 1);  // gives up for one pair: its total step is skipped
    };
    drivesim::SimRdtResult r = Passing();
    r.dies[3].result = 0;
    ASSERT_TRUE(Read(r, options));
    EXPECT_EQ(calls, 4);
    AP_RDT_Param.EnECCInfo = 0;
}

TEST_F(RdtReaderTest, NoBlocksPerDieGuardsTheShare) {
    AP_Flash.wTotalBlock = 0;
    drivesim::SimRdtResult r = Passing();
    ASSERT_TRUE(Read(r));
    const std::string log = testsupport::ReadFile(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK0(0)CH0.ms1");
    EXPECT_NE(log.find("\tBad Blocks:0003(0.0%) \r\n"), std::string::npos);
}

// The drive's pages with one read made to fail the way a test says.
class FaultyPages : public ResultPageSource {
public:
    FaultyPages(u8 port, int slot, PageOutcome outcome) : drive_(port), slot_(slot), outcome_(outcome) {}
    size_t PageBytes() const override { return drive_.PageBytes(); }
    PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) override {
        failed_ = slot == slot_ && channel == 0 && ce == 0;
        return failed_ ? outcome_ : drive_.Read(channel, ce, block, slot);
    }
    std::span<const u8> Page(u8 channel) const override {
        return failed_ ? std::span<const u8>(zeros_).first(PageBytes()) : drive_.Page(channel);
    }

private:
    DriveResultPages drive_;
    int slot_;
    PageOutcome outcome_;
    bool failed_ = false;
    std::vector<u8> zeros_ = std::vector<u8>(1 << 17, 0);
};

TEST_F(RdtReaderTest, FailedPageReadsAreShownAndTheReadingGoesOn) {
    struct Case {
        int slot;
        PageOutcome outcome;
        const char* box;        // the message shown, "" for none
        const char* readFrom;   // the pair whose block was read in full
        bool fails = false;     // a page the scan reads: the pair (and the drive) failed
        bool noResult = false;  // its block's end page: the die has no result
    };
    const Case cases[] = {
        {drivesim::kRdtMarkSlot, PageOutcome::CommandFailed, "Sorting Page read: fail. Block:%u  Page: 2",
         "CH00_BK01", true},
        {drivesim::kRdtEndSlot, PageOutcome::CommandFailed, "RDT Page read: fail. Block:%u  Page:19",
         "CH00_BK01", false, true},
        {drivesim::kRdtWholeInfoSlot, PageOutcome::CommandFailed, "RDT Page read: fail. Block:%u  Page:15",
         "CH00_BK01", true},
        {drivesim::kRdtDieInfoSlot, PageOutcome::CommandFailed, "RDT Page read: fail. Block:%u  Page:16",
         "CH00_BK01", true},
        {drivesim::kRdtDieInfoSlot, PageOutcome::StatusNotDone, "", "CH00_BK01", true},
        // The bad-block table is not the drive's result: its block is still read in full, but the
        // scan counts the die's bad blocks from it and fails a die it cannot read.
        {drivesim::kRdtBbTableSlot, PageOutcome::CommandFailed, "", "CH00_BK00", true},
        {drivesim::kRdtMarkSlot, PageOutcome::StatusZero, "", "CH00_BK01", true},
        // A factory or error page that fails leaves the block read in full.
        {drivesim::kRdtFirstFactorySlot, PageOutcome::CommandFailed,
         "Factory Page read: fail. Block:%u  Page:7", "CH00_BK00"},
        {drivesim::kRdtFirstErrorSlot, PageOutcome::CommandFailed, "Error Page read: fail. Block:%u  Page:3",
         "CH00_BK00"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        if (!first) Fresh();
        first = false;
        prompt_.prompt().clear();
        drivesim::SimRdtResult r = Passing();
        drivesim::SimRdtError e;
        e.planes = 1;
        r.errors.push_back(e);
        r.factoryBytes = {{0, 0x01}};
        std::string error;
        ASSERT_TRUE(drivesim::WriteRdtResult(*drive_, r, error)) << error;
        for (const drivesim::SimRdtPair& p : r.pairs) st_.wPortRsltBlk[p.channel][p.bank] = p.block;
        FaultyPages pages(kPort, c.slot, c.outcome);
        EXPECT_TRUE(ShowRDTResult(st_, pages));
        const std::vector<std::string> shown = prompt_.texts();
        if (*c.box) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], StrFormat(c.box, r.pairs[0].block));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_TRUE(fs::exists(st_.folders.rawData + "Sorting_" + c.readFrom + "_DieInfo_Page16.raw"));
        EXPECT_EQ(Colour("SR_Total_Shape"), c.fails ? kColourRed : c.noResult ? kColourSilver : kColourGreen);
        EXPECT_EQ(st_.dieSummary[0].fault, c.fails ? PairFault::Unreadable : PairFault::None);
        // A failed factory page reads as no factory-bad block; a failed error page as no record.
        if (c.slot == drivesim::kRdtFirstFactorySlot) {
            EXPECT_TRUE(Rows("Factory_View").empty());
        }
        if (c.slot == drivesim::kRdtFirstErrorSlot) {
            EXPECT_TRUE(Rows("RDT_View").empty());
        }
    }
    // Without the message boxes the failure only goes to the log.
    Fresh();
    prompt_.prompt().clear();
    drivesim::SimRdtResult r = Passing();
    std::string error;
    ASSERT_TRUE(drivesim::WriteRdtResult(*drive_, r, error)) << error;
    for (const drivesim::SimRdtPair& p : r.pairs) st_.wPortRsltBlk[p.channel][p.bank] = p.block;
    FaultyPages pages(kPort, drivesim::kRdtMarkSlot, PageOutcome::CommandFailed);
    RdtReadOptions quiet;
    quiet.showMsgBox = false;
    EXPECT_TRUE(ShowRDTResult(st_, pages, quiet));
    EXPECT_TRUE(prompt_.texts().empty());
}

TEST_F(RdtReaderTest, ADieWithoutAResultLeavesItsCell) {
    drivesim::SimRdtResult r = Passing();
    r.dies[2].hasResult = false;  // channel 0, bank 1
    ASSERT_TRUE(Read(r));
    const std::vector<std::string>& memo = st_.lines["Die_info_Memo"];
    EXPECT_NE(std::find(memo.begin(), memo.end(), "\n***** Die(2) is no result *****\n\n"), memo.end());
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 1)), 0xFFFFFFFFu);
    EXPECT_FALSE(st_.dieSummary[1 * 2 + 0].judged);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourSilver);
    const std::string total = testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
    EXPECT_NE(total.find("Null\t0\t1(0)"), std::string::npos);
}

// A die the program left out of its records altogether (its pair's mark names a record the block
// does not hold), or whose own block was never finished: it has no result ("Null"), and the
// drive's total is not green.
TEST_F(RdtReaderTest, ADieMissingFromTheRecordsHasNoResult) {
    const struct {
        const char* what;
        void (*shape)(drivesim::SimRdtResult&);
    } cases[] = {
        {"the die left out of the records", [](drivesim::SimRdtResult& r) { r.dies.pop_back(); }},
        {"its mark names record 6 of 4 (a result byte that passed)",
         [](drivesim::SimRdtResult& r) {
             r.pairs[3].tags = std::array<u8, 3>{1, 1, 6};
         }},
        // Another block holds the die's record, but its own block was never finished.
        {"its block never finished", [](drivesim::SimRdtResult& r) { r.pairs[3].noEnd = true; }},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ReadCase(first, c.shape));
        EXPECT_NE(Colour("SR_Total_Shape"), kColourGreen);
        const DieSummary& d = st_.dieSummary[1 * 2 + 1];
        EXPECT_FALSE(d.judged && d.bResult == 0 && d.fault == PairFault::None) << "never a die that passed";
        const std::string total =
            testsupport::ReadFile(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
        EXPECT_EQ(total.find("Pass\t1\t1(0)"), std::string::npos) << total;
        EXPECT_NE(total.find("Null\t1\t1(0)"), std::string::npos) << total;
        // The scan's row never passes the drive on it: its result is lost.
        EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictLost);
    }
}

// A station description leaves the RDT program's results on a drive, as the demo station does.
class RdtStationTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 256;
        AP_Flash.ucLun = 1;
        AP_Flash.ucSectorPerPage = 32;
        AP_Flash.wTotalBlock = 256;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 2; ++ch) AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
    }
    void TearDown() override {
        SetPortDevicePath(0, nullptr);
        AP_Instance[0] = {};
        station_.reset();
        SettingsTest::TearDown();
    }
    std::unique_ptr<drivesim::Station> Make(const std::string& lines, std::string& error) {
        return drivesim::Station::FromDescription(
            "seed 3\nnand channels=2 ces=2 luns=1 blocks=256 pages=128 pagekb=16 planes=2\nport sata\n"
            "drive serial=RDT1 mode=rdt vendorlock=0\n" +
                lines,
            &error, "rdtstation:");
    }
    std::unique_ptr<drivesim::Station> station_;
};

TEST_F(RdtStationTest, StatementsShapeTheResultBlocks) {
    std::string error;
    station_ = Make(
        "rdtrun serial=RDT1 time=1440000 maxbbdie=50\n"
        "rdtdie ch=0 bank=0\nrdtdie ch=1 bank=0 result=2 tbb=60\nrdtdie ch=0 bank=1 noresult\nrdtdie ch=1 "
        "bank=1\n"
        "rdterror ch=1 bank=0 type=2 planes=3 unit=16 count=260\n"
        "rdtfactory at=784 byte=0x21\n"
        "rdtblock ch=0 bank=0 block=40 nomark\nrdtblock ch=1 bank=0 block=41\nrdtblock ch=0 bank=1 block=42\n"
        "rdtblock ch=1 bank=1 block=43\n",
        error);
    ASSERT_TRUE(station_) << error;
    const std::string path = station_->DevicePath(0);
    SetPortDevicePath(0, path.c_str());
    RdtDetailState st;
    st.ucPlaneCount = 2;
    st.wPortRsltBlk[0][0] = 40;
    st.wPortRsltBlk[1][0] = 41;
    st.wPortRsltBlk[0][1] = 42;
    st.wPortRsltBlk[1][1] = 43;
    testsupport::ScriptedPromptScope prompt;
    ASSERT_TRUE(ShowRDTResult(st, true));
    EXPECT_EQ(st.colours[CellControl("SR_Die_Shape", 1, 0)], kColourRed);
    // The unsigned block fails its pair, as the scan fails the drive for it.
    EXPECT_EQ(st.colours[CellControl("SR_Die_Shape", 0, 0)], kColourRed);
    EXPECT_EQ(st.texts[CellControl("SR_Die_Msg_Label", 0, 0)], "Err:Mark");
    EXPECT_EQ(st.colours.count(CellControl("SR_Die_Shape", 0, 1)), 0u);
    EXPECT_EQ(st.colours["SR_Total_Shape"], kColourRed);
    EXPECT_EQ(st.rows["RDT_View"].size(), 260u);
    EXPECT_EQ(st.texts["Pg_Fail_View"], "520");
    EXPECT_EQ(st.rows["Factory_View"].size(), 2u);
    EXPECT_EQ(st.texts["Total_Time_View"], "01:00:00");
    EXPECT_EQ(st.fontColours[CellControl("SR_Sample_TBB", 1, 0)], kColourRed);

    struct Bad {
        const char* lines;
        const char* error;
    };
    for (const Bad& b : {Bad{"rdtdie ch=0 bank=0 colour=1\n", "unknown key 'colour'"},
                         Bad{"rdtblock ch=0 bank=0\n", "rdtblock needs ch=, bank= and block="},
                         Bad{"rdtblock ch=0 bank=0 block=40 twice\n", "unknown rdtblock word 'twice'"},
                         Bad{"rdterror ch=9 bank=0\n", "ch needs a number up to 7"}}) {
        error.clear();
        EXPECT_FALSE(Make(b.lines, error)) << b.lines;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

}  // namespace
