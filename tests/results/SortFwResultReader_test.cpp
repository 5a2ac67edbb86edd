// The sorting-firmware result reader: every pair's own block judged for its own die, the report
// texts of this mode, and the faults a drive's own bytes can cause (die tags past the records,
// hostile tags, unreadable pages, absent pairs).
#include "KQLib/results/SortFwResultReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/forms/RdtDieMap.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/results/AnalysisWorkbook.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/RdtErrorRecords.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/SaveAllSortResults.h"
#include "RdtReaderFixture.h"
#include "ReportFields.h"
#include "TestSupport.h"
#include "XlsxSheet.h"
#include "platform/Clock.h"

namespace {

using namespace results;
namespace fs = std::filesystem;

TEST(SortFwReportTexts, BlanksWhereTheRdtReportsHaveTabs) {
    ErrorRecord r;
    r.bank = 3;
    r.channel = 1;
    r.planes = 0x3;
    r.unit = 0x10;
    r.page = 0x1AB;
    r.errorBits = 21;
    r.action = 6;
    r.errorLoop = 12;
    r.readLoop = 4;
    r.thermal = 50;
    r.time = 1440400;
    std::array<u32, 11> counts{};
    counts[0] = 1;
    counts[10] = 2;
    struct Case {
        const char* what;
        std::string got, want;
    };
    const Case cases[] = {
        {"error record line", ErrorRecordLine(r, 2, 2, ReportStyle::SortFw),
         "   3(1),           1,   1,    0x0010,  0011,          0,  1AB,   01:00:01,      6,      21 ,      "
         "12(TLC),    4,   50\r\n"},
        {"RDT bad opening", RdtBadOpening(ReportStyle::SortFw),
         "====RDT Bad====\r\nBank( L/ P), Channel, LUN, BlockUnit, Plane, Error type, Page, \t  time, "
         "Action, ECC "
         "Information,  ErrLoop , ReadLoop , thermal\r\n"},
        {"total bad info opening", TotalBadInfoOpening(ReportStyle::SortFw),
         "Bk, Ch , LUN    Total    Erase  Pro   ECC   Fac   P0    P1    P2    P3\r\n"},
        {"total result line",
         TotalResultLine("Fail", {1, 2, 0}, 7, 300, counts, "[P07]", ReportStyle::SortFw),
         "Fail\t1\t2(0)\t     7\t\t     300\t    1     0\t  0\t   0\t    0     0\t\t   0\t\t       0\t\t\t   "
         "  "
         "0\t\t\t  0\t\t\t  2 \t\t   [P07]\t\r\n" +
             std::string(217, '-') + "\r\n"},
        {"test result memo line", TestResultMemoLine("Pass", {1, 2, 0}, 7, 300, ReportStyle::SortFw),
         "Pass\t 1   2(0)\t        7\t\t 300\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

class SortFwReaderTest : public RdtReaderTest {
protected:
    bool Show(ResultPageSource& pages, const RdtReadOptions& options) override {
        return ShowSortingResult(st_, pages, options);
    }
    // Every pair's block names its own die: tags (bank, channel, the die's record).
    drivesim::SimRdtResult PerPair() {
        drivesim::SimRdtResult r = Passing();
        for (size_t k = 0; k < r.pairs.size(); ++k)
            r.pairs[k].tags = std::array<u8, 3>{r.pairs[k].bank, r.pairs[k].channel, static_cast<u8>(k)};
        return r;
    }
    std::string File(const std::string& path) { return testsupport::ReadFile(path); }

    // Four dies (index bank x 2 + channel) left by the sorting firmware's writer as the case shapes
    // them; the scan's verdict of the drive (the row's).
    using Dies = std::array<drivesim::SimSortDie, 4>;
    using ShapeDies = void (*)(drivesim::SimSortRun&, Dies&);
    // drivePlanes: DrivePlanes.
    u8 WriteDiesAndScan(ShapeDies shape, drivesim::SimSortRun run = {}, u8 drivePlanes = 2) {
        DrivePlanes(drivePlanes);
        Dies dies;
        for (u8 b = 0; b < 2; ++b)
            for (u8 ch = 0; ch < 2; ++ch) dies[b * 2u + ch] = Die(ch, b);
        shape(run, dies);
        for (const auto& d : dies) Write(run, d);
        return fn_GetEasySortResult(kPort);
    }
    // The detail window's reading of the blocks the scan found, by the sorting-firmware reader or
    // by the RDT-mode one.
    void ShowScanned(bool byRdt = false) {
        st_.ClearOutputs();
        for (int ch = 0; ch < 4; ++ch)
            for (int e = 0; e < 16; ++e) st_.wPortRsltBlk[ch][e] = AP_RDT_Param.wRsltBlk[kPort][ch][e];
        DriveResultPages pages(kPort);
        if (byRdt)
            ShowRDTResult(st_, pages);
        else
            ShowSortingResult(st_, pages);
    }
    // A drive whose sorting program counted its dies' records by one plane (drivePlanes 1): the die
    // at channel 1, bank 0 has three bad blocks on plane 1 in its table, none in its record; the
    // run's limit per die is 3.
    static void DisagreeingDie(drivesim::SimSortRun& run, Dies& d) {
        run.maxBadPerDie = 3;
        d[1].badBlocks = {{100, 2}, {101, 2}, {102, 2}};
    }
    // The same with one bad block on plane 1, under every limit: the disagreement alone fails it.
    static void DisagreeingDieUnderTheLimits(drivesim::SimSortRun&, Dies& d) { d[1].badBlocks = {{100, 2}}; }
    // How good a verdict reads: pass, then without a result, then failed.
    static int RowRank(u8 verdict) {
        return verdict == kSortVerdictFail ? 2 : verdict == kSortVerdictPass ? 0 : 1;
    }
    static int WindowRank(u32 colour) { return colour == kColourGreen ? 0 : colour == kColourSilver ? 1 : 2; }
    size_t MemoCount(const char* memo, const std::string& part) {
        size_t n = 0;
        for (const std::string& l : st_.lines[memo]) n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(SortFwReaderTest, PassingDriveJudgesEveryPairsOwnDie) {
    drivesim::SimRdtResult r = PerPair();
    ASSERT_TRUE(Read(r));
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(StrFormat("CH%d BK%d", ch, b));
            EXPECT_EQ(Colour(CellControl("SR_Die_Shape", ch, b)), kColourGreen);
            const DieSummary& s = st_.dieSummary[b * 2u + ch];
            EXPECT_TRUE(s.judged);
            EXPECT_EQ(s.wBadBlockCount, 3 + ch + 2 * b);
            EXPECT_EQ(Text(CellControl("SR_Sample_TBB", ch, b)), "TBB:" + std::to_string(3 + ch + 2 * b));
            EXPECT_TRUE(
                fs::exists(st_.folders.sortingLogOK + StrFormat("SN_.._RDT01_S_BK%d(0)CH%d.ms1", b, ch)));
            EXPECT_TRUE(
                fs::exists(st_.folders.factoryOK + StrFormat("SN_.._RDT01_F_Bk%d(0)Ch%d.ms0", b, ch)));
            EXPECT_EQ(st_.nLunAllBadCnt[0][ch][b], 3u + ch + 2 * b);
        }
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourGreen);
    EXPECT_EQ(Colour("RDT_Bad_Shape"), kColourGreen);
    // The die list holds the records of the first pair only.
    EXPECT_EQ(MemoCount("Die_info_Memo", "***** Die(0) ****"), 1u);
    EXPECT_EQ(st_.lines["TestResult_Memo"].size(), 5u);
    EXPECT_EQ(Rows("BB_infoView")[1][1], "4");
    EXPECT_EQ(st_.currentDie, 0);
}

// A failed die, a not-finished die whose bits 0x81 also carry an ECC failure, error records of two
// pairs, factory-bad blocks in the failed pair's region; the sorting log and the total report are
// compared byte for byte.
TEST_F(SortFwReaderTest, FailedDieMatchesTheGoldenLog) {
    drivesim::SimRdtResult r = PerPair();
    r.version = "SF12345A";
    FailDie1(r);
    r.dies[2].result = 0x81;  // ch 0 bank 1: not finished, with an ECC failure
    r.dieResults = {{1, 0x03}, {2, 0x81}};
    AddErrorRecords(r).type = 6;
    ASSERT_TRUE(Read(r));

    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 0)), kColourRed);
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 1)), kColourYellow);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
    EXPECT_EQ(Colour("RDT_Bad_Shape"), kColourRed);
    // 0x81 is yellow, and its type text is that of its first bit in the judging order. The last pair
    // (6 bad blocks, past the drive's limit of 5) fails as the scan fails it: its text stands.
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), kColourRed);
    EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 1, 1)), "Err:P05");
    EXPECT_EQ(Text("SsdErrorCode"), "[P05] BadBlock over spec");
    EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 1, 0)), "Err:P07");
    EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 0, 1)), "Err:P35");
    EXPECT_EQ(st_.fontColours[CellControl("SR_Sample_TBB", 1, 0)], kColourRed);
    EXPECT_EQ(st_.fontColours.count(CellControl("SR_Sample_TBB", 0, 0)), 0u);
    // Every pair's records are those its tags name; the more records, the label's pair.
    EXPECT_EQ(Text("RDT_BadCount_LE"), "[C0,B0]:3");
    ASSERT_EQ(Rows("RDT_View").size(), 3u);
    EXPECT_EQ(Rows("RDT_View")[0][11], "DATA_PATH");
    EXPECT_EQ(Rows("RDT_View")[1][0], "02");
    EXPECT_EQ(Rows("RDT_View")[2][10], "37");
    EXPECT_EQ(Text("Total_Fail_View"), "3");
    ASSERT_EQ(Rows("Factory_View").size(), 2u);
    EXPECT_EQ(Rows("Factory_View")[1][0], "2");
    EXPECT_EQ(st_.nFactoryBadCnt[1][0], 2u);
    const DieSummary& s = st_.dieSummary[1];
    EXPECT_TRUE(s.judged);
    EXPECT_EQ(s.bResult, 0x03);

    const fs::path data = fs::path(FENMORA_TEST_DATA) / "sortfw-results";
    const std::string log = File(st_.folders.sortingLogNG + "SN_.._RDT01_S_BK0(0)CH1.ms1");
    EXPECT_EQ(log, testsupport::Golden(data / "failed-die-sorting-log.ms1", log));
    const std::string total = File(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
    EXPECT_EQ(total, testsupport::Golden(data / "failed-die-total-result.ms1", total));
    EXPECT_TRUE(fs::exists(st_.folders.factoryNG + "SN_.._RDT01_F_Bk0(0)Ch1.ms0"));
    EXPECT_TRUE(fs::exists(st_.folders.sortingLogNG + "SN_.._RDT01_S_BK1(0)CH0.ms1"));
    EXPECT_NE(File(st_.folders.openFileTime + "SN_.._RDT01_TotalBadInfo.ms1")
                  .find("Bk, Ch , LUN    Total    Erase  Pro"),
              std::string::npos);
}

TEST_F(SortFwReaderTest, ATieOfErrorRecordsKeepsTheEarlierPair) {
    drivesim::SimRdtResult r = PerPair();
    drivesim::SimRdtError e;
    e.planes = 1;
    for (u8 ch = 0; ch < 2; ++ch) {
        e.channel = ch;
        r.errors.push_back(e);
    }
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(Text("RDT_BadCount_LE"), "[C0,B0]:2");
    // Each pair lists only its own record, numbered on.
    ASSERT_EQ(Rows("RDT_View").size(), 2u);
    EXPECT_EQ(Rows("RDT_View")[1][0], "02");
}

TEST_F(SortFwReaderTest, NoResultBlockAnywhere) {
    ASSERT_FALSE(Read(drivesim::SimRdtResult{}));
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch) EXPECT_EQ(Colour(CellControl("SR_Die_Shape", ch, b)), kColourSilver);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourSilver);
    EXPECT_EQ(File(st_.folders.openFileTime + "SN_.._RDT01_TotalBadInfo.ms1"),
              TotalBadInfoOpening(ReportStyle::SortFw));
    EXPECT_EQ(File(st_.folders.openFileTime + "SN_.._RDT01_RDTBad_Result.ms1"),
              RdtBadOpening(ReportStyle::SortFw));
    EXPECT_EQ(File(st_.folders.openFileTime + "TproTime.ms1"), TproTimeOpening());
    EXPECT_EQ(st_.lines["TestResult_Memo"].size(), 1u);
    // Each of the four dies has its line in the drive's report, saying it has no result.
    const std::string total = File(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
    size_t nulls = 0;
    for (size_t at = total.find("Null\t"); at != std::string::npos; at = total.find("Null\t", at + 1))
        ++nulls;
    EXPECT_EQ(nulls, 4u) << total;
    for (const auto& row : Rows("BB_infoView"))
        for (size_t i = 1; i < row.size(); ++i) EXPECT_EQ(row[i], "0");
}

// Pairs whose own bytes give no die: each ends that pair only, with no reports but its result line.
// A die without a result (no record for its tag, a block never finished) leaves the drive silver;
// a block whose pages cannot be read, whose mark page is unsigned or names no pair, or whose tag
// names no record while the scan fails the pair (the drive's result byte for the tag, none past 64
// dies), fails the pair and the drive as the scan fails it, and is named on its label, in "Error
// Code" and its line.
TEST_F(SortFwReaderTest, PairsWithoutAJudgedDieArePassedOver) {
    struct Case {
        const char* what;
        void (*shape)(drivesim::SimRdtResult&);
        PairFault fault;
    };
    const Case cases[] = {
        {"die tag past the records, its result byte passed",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 10};
         },
         PairFault::None},
        {"die tag past the records, its result byte failed",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 10};
             r.dieResults[10] = 0x04;
         },
         PairFault::NoRecord},
        // The drive's 64 result bytes hold no result for the tag: the scan fails the pair.
        {"die tag past the 64 result bytes",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 100};
         },
         PairFault::NoRecord},
        {"die tag past the 128 records a page holds",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 0, 200};
         },
         PairFault::Unsigned},
        {"channel tag past the four channels",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{0, 9, 0};
         },
         PairFault::Unsigned},
        {"bank tag past sixteen",
         [](drivesim::SimRdtResult& r) {
             r.pairs[0].tags = std::array<u8, 3>{200, 0, 0};
         },
         PairFault::Unsigned},
        {"its record has no result", [](drivesim::SimRdtResult& r) { r.dies[0].hasResult = false; },
         PairFault::None},
        {"no SORT on its mark page", [](drivesim::SimRdtResult& r) { r.pairs[0].noMark = true; },
         PairFault::Unsigned},
        {"never finished", [](drivesim::SimRdtResult& r) { r.pairs[0].noEnd = true; }, PairFault::None},
        {"die-info page unreadable",
         [](drivesim::SimRdtResult& r) { r.pairs[0].unreadable = {drivesim::kRdtDieInfoSlot}; },
         PairFault::Unreadable},
        {"whole-info page unreadable",
         [](drivesim::SimRdtResult& r) { r.pairs[0].unreadable = {drivesim::kRdtWholeInfoSlot}; },
         PairFault::Unreadable},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Fresh();
        first = false;
        drivesim::SimRdtResult r = PerPair();
        c.shape(r);
        ASSERT_TRUE(Read(r));
        EXPECT_FALSE(st_.dieSummary[0].judged);
        EXPECT_FALSE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK0(0)CH0.ms1"));
        EXPECT_FALSE(fs::exists(st_.folders.factoryOK + "SN_.._RDT01_F_Bk0(0)Ch0.ms0"));
        EXPECT_TRUE(st_.dieSummary[1].judged);
        EXPECT_EQ(st_.lines["TestResult_Memo"].size(), 4u);
        EXPECT_EQ(st_.dieSummary[0].fault, c.fault);
        const bool failed = c.fault != PairFault::None;
        // The drive's report still has a line for the die, of the others' form, with the reason:
        // "Fail" where the scan fails the drive for the block, as its row does.
        const std::string total = File(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
        EXPECT_NE(total.find(std::string(failed ? "Fail" : "Null") + "\t0\t0(0)\t     0\t"),
                  std::string::npos)
            << total;
        EXPECT_NE(total.find(std::string(failed ? FaultCode(c.fault) : "NoResult") + "\t\r\n"),
                  std::string::npos);
        if (failed) {
            EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 0)), kColourRed);
            EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", 0, 0)), FaultLabel(c.fault));
            EXPECT_EQ(Text("SsdErrorCode"), FaultText(c.fault, 0, 0, 0));
            EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
        } else {
            EXPECT_EQ(st_.colours.count(CellControl("SR_Die_Shape", 0, 0)), 0u);
            EXPECT_EQ(Text("SsdErrorCode"), "<none>");
            // Green dies with one unknown: the drive is not shown as passed.
            EXPECT_EQ(Colour("SR_Total_Shape"), kColourSilver);
        }
    }
}

// The same result blocks read by the scan (the row's verdict) and by the detail window: the window's
// total, the die's lamp and label, the die map and the drive's report never read the drive better
// than its row. Dies: index bank x 2 + channel.
TEST_F(SortFwReaderTest, TheWindowNeverReadsADriveBetterThanItsRow) {
    struct Case {
        const char* what;
        void (*shape)(drivesim::SimSortRun&, Dies&);
        u8 verdict;  // the scan's (the row's)
        u32 total;   // the window's total
        int odd;     // the die the case is about
        const char* label;
        u32 lamp;
        size_t passes;       // "Pass" lines in the drive's report
        u8 drivePlanes = 2;  // WriteDiesAndScan
    };
    const Case cases[] = {
        {"every die passes", [](drivesim::SimSortRun&, Dies&) {}, kSortVerdictPass, kColourGreen, 0, "<none>",
         kColourGreen, 4},
        {"every die at the drive's own limit (maxbbdie=3, 4 bad blocks a die)",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.maxBadPerDie = 3;
             for (auto& die : d) die.badBlocks = {{100, 1}, {101, 2}, {102, 1}, {103, 2}};
         },
         kSortVerdictFail, kColourRed, 0, "Err:P05", kColourRed, 0},
        {"a plane at the drive's own limit",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.maxBadPerPlane = 2;
             d[1].badBlocks = {{100, 1}, {102, 1}};
         },
         kSortVerdictFail, kColourRed, 1, "Err:P05", kColourRed, 3},
        {"sorted by drive, the drive's total at its limit",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.allBadPerDrive = 10;
             for (auto& die : d) die.tbb = 10;
         },
         kSortVerdictFail, kColourRed, 0, "Err:P05", kColourRed, 0},
        {"a die's mark page unsigned", [](drivesim::SimSortRun&, Dies& d) { d[2].unsignedMark = true; },
         kSortVerdictFail, kColourRed, 2, "Err:Mark", kColourRed, 3},
        {"a die's pages unreadable", [](drivesim::SimSortRun&, Dies& d) { d[3].damaged = true; },
         kSortVerdictFail, kColourRed, 3, "Err:Read", kColourRed, 3},
        {"a die lost its block", [](drivesim::SimSortRun&, Dies& d) { d[1].lost = true; }, kSortVerdictLost,
         kColourSilver, 1, "<none>", kColourSilver, 3},
        {"a die failed its test", [](drivesim::SimSortRun&, Dies& d) { d[0].testResult = 0x04; },
         kSortVerdictFail, kColourRed, 0, "Err:P22", kColourRed, 3},
        {"a die did not finish", [](drivesim::SimSortRun&, Dies& d) { d[2].testResult = 0x80; },
         kSortVerdictFail, kColourRed, 2, "Err:P35", kColourYellow, 3},
        {"a die's record and table disagree (record 0, table 3 bad blocks on plane 1; maxbbdie=3)",
         DisagreeingDie, kSortVerdictFail, kColourRed, 1, "Err:BB", kColourRed, 3, 1},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Fresh();
        first = false;
        const u8 verdict = WriteDiesAndScan(c.shape, {}, c.drivePlanes);
        EXPECT_EQ(verdict, c.verdict);
        ShowScanned();
        EXPECT_EQ(Colour("SR_Total_Shape"), c.total);
        EXPECT_EQ(Colour("RDT_Bad_Shape"), c.total);
        EXPECT_GE(WindowRank(c.total), RowRank(verdict));
        const int ch = c.odd % 2, b = c.odd / 2;
        EXPECT_EQ(Text(CellControl("SR_Die_Msg_Label", ch, b)), c.label);
        const u32 lamp = Colour(CellControl("SR_Die_Shape", ch, b));
        EXPECT_EQ(lamp == 0xFFFFFFFFu ? kColourSilver : lamp, c.lamp);
        // The die map the window draws shows the same.
        for (u8 mb = 0; mb < 2; ++mb)
            for (u8 mc = 0; mc < 2; ++mc) AP_INIState.bBank_Ch_Remap[mc][mb] = static_cast<u8>(mc << 4 | mb);
        forms::RdtDieMap map(st_);
        map.Build();
        map.DiePanelClick(0, true);
        const forms::DieCell& cell = *map.CellAt(ch, b);
        EXPECT_EQ(cell.message, std::string(c.label) == "<none>" ? forms::kNoErrorLabel : c.label);
        EXPECT_EQ(cell.lamp, c.lamp == kColourYellow  ? forms::clYellow
                             : c.lamp == kColourRed   ? forms::clRed
                             : c.lamp == kColourGreen ? forms::clGreen
                                                      : forms::clSilver);
        // The drive's report passes no die the row fails for.
        const std::string total = File(st_.folders.openFileTime + "SN_.._RDT01_TotalResult.ms1");
        size_t passes = 0;
        for (size_t at = total.find("Pass\t"); at != std::string::npos; at = total.find("Pass\t", at + 1))
            ++passes;
        EXPECT_EQ(passes, c.passes) << total;
        if (c.verdict == kSortVerdictFail) EXPECT_NE(Text("SsdErrorCode"), "<none>");
        if (c.drivePlanes == 1) {
            // The disagreement is named where the die's error is: "Error Code" and the die's entry.
            EXPECT_EQ(Text("SsdErrorCode"), "[BBDiff] CH1 BK0(0): record 0, table 3 bad blocks");
            EXPECT_EQ(FaultText(st_.dieSummary[1]), Text("SsdErrorCode"));
            EXPECT_EQ(Text(CellControl("SR_Sample_TBB", ch, b)), "TBB:3");
            EXPECT_EQ(Text(CellControl("SR_Sample_P1", ch, b)), "P1:3");
        }
    }
}

// The same result blocks read by the scan (the row), save-all (its TotalResult report), the
// die-information files (their result byte), the analysis workbook made of them (TestResult), both
// readers of the detail window and the bins: none reads the drive, or the die the case is about,
// better than the row, and save-all prints the counts its verdict came from. The die the case is
// about is index bank x 2 + channel.
TEST_F(SortFwReaderTest, NoReaderJudgesADriveBetterThanItsRow) {
    struct Case {
        const char* what;
        void (*shape)(drivesim::SimSortRun&, Dies&);
        u8 verdict;        // the scan's (the row's)
        int odd;           // the die the case is about
        const char* word;  // its line in save-all's TotalResult
        const char* code;  // and the line's error code
        u32 totalBad;      // and its "Total Bad"
        int fileResult;    // its die-information file's result byte; -1: it has none
        const char* book;  // its workbook row's TestResult
        size_t passes;     // "Pass" lines in save-all's TotalResult
        u8 drivePlanes = 2;
    };
    const Case cases[] = {
        {"every die passes", [](drivesim::SimSortRun&, Dies&) {}, kSortVerdictPass, 0, "Pass", "[]", 0, 0,
         "Pass", 4},
        {"every die at the drive's own limit (maxbbdie=3, 4 bad blocks a die)",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.maxBadPerDie = 3;
             for (auto& die : d) die.badBlocks = {{100, 1}, {101, 2}, {102, 1}, {103, 2}};
         },
         kSortVerdictFail, 0, "Fail", "[P05]", 4, 0x02, "2", 0},
        {"a plane at the drive's own limit",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.maxBadPerPlane = 2;
             d[1].badBlocks = {{100, 1}, {102, 1}};
         },
         kSortVerdictFail, 1, "Fail", "[P05]", 2, 0x02, "2", 3},
        {"sorted by drive, the drive's total at its limit",
         [](drivesim::SimSortRun& run, Dies& d) {
             run.allBadPerDrive = 10;
             for (auto& die : d) die.tbb = 10;
         },
         kSortVerdictFail, 0, "Fail", "[P05]", 0, 0x02, "2", 0},
        {"a die's mark page unsigned", [](drivesim::SimSortRun&, Dies& d) { d[2].unsignedMark = true; },
         kSortVerdictFail, 2, "Fail", "NoMark", 0, -1, "", 3},
        {"a die's pages unreadable", [](drivesim::SimSortRun&, Dies& d) { d[3].damaged = true; },
         kSortVerdictFail, 3, "Fail", "Unread", 0, -1, "", 3},
        {"a die lost its block", [](drivesim::SimSortRun&, Dies& d) { d[1].lost = true; }, kSortVerdictLost,
         1, "Null", "NoResult", 0, -1, "", 3},
        {"a die failed its test", [](drivesim::SimSortRun&, Dies& d) { d[0].testResult = 0x04; },
         kSortVerdictFail, 0, "Fail", "[P22]", 0, 0x04, "4", 3},
        {"a die did not finish", [](drivesim::SimSortRun&, Dies& d) { d[2].testResult = 0x80; },
         kSortVerdictFail, 2, "Fail", "Not Finish", 0, 0x80, "128", 3},
        {"tag past the result bytes (a die's mark names die 70 of 64)",
         [](drivesim::SimSortRun&, Dies& d) { d[3].tagDie = 70; }, kSortVerdictFail, 3, "Fail", "BadTag", 0,
         kNoDieResultByte, "BadTag", 3},
        {"record and table disagree (record 0, table 3 bad blocks on plane 1; maxbbdie=3)", DisagreeingDie,
         kSortVerdictFail, 1, "Fail", "[P05]BBDiff", 3, 0x02, "2", 3, 1},
        {"record and table disagree under every limit (record 0, table 1)", DisagreeingDieUnderTheLimits,
         kSortVerdictFail, 1, "Fail", "[P05]BBDiff", 1, 0x02, "2", 3, 1},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) Fresh();
        first = false;
        AP_RDT_Param.Bin1ClassType = 1;
        AP_RDT_Param.Level1_Value = 100;  // every die that passes is in bin 1
        drivesim::SimSortRun run;
        run.serial = "SIMROW01";
        const u8 verdict = WriteDiesAndScan(c.shape, run, c.drivePlanes);
        EXPECT_EQ(verdict, c.verdict);
        const int ch = c.odd % 2, b = c.odd / 2;
        const bool oddFails = c.fileResult != 0;
        const u8 ports[] = {kPort};

        // Save-all: the odd die's line with the counts its verdict came from, and no more passed
        // dies than the window finds.
        SaveAllSettings settings;
        settings.root = dir_->path() / "Sorting_Log";
        const SaveAllOutcome saved = Get_SaveAllSR(ports, settings);
        ASSERT_EQ(saved.portFolders.size(), 1u);
        const std::string total = File((saved.portFolders[0] / "SIMROW01_TotalResult.ms1").string());
        const size_t at = total.find(StrFormat("%s\t%d\t%d(0)\t", c.word, ch, b));
        ASSERT_NE(at, std::string::npos) << total;
        const std::vector<std::string> fields = testsupport::TabFields(total, at);
        ASSERT_GE(fields.size(), 20u) << total;
        EXPECT_EQ(std::stoul(fields[6]), c.totalBad) << total;
        EXPECT_EQ(fields[fields.size() - 2].substr(fields[fields.size() - 2].find_first_not_of(' ')), c.code);
        size_t passes = 0;
        for (size_t p = total.find("Pass\t"); p != std::string::npos; p = total.find("Pass\t", p + 1))
            ++passes;
        EXPECT_EQ(passes, c.passes) << total;
        EXPECT_EQ(fs::exists(saved.portFolders[0] /
                             StrFormat("Sorting_OK/SortingLog_OK/SIMROW01_S_BK%d(0)CH%d.ms1", b, ch)),
                  !oddFails);
        const fs::path ngLog =
            saved.portFolders[0] / StrFormat("Sorting_NG/SortingLog_NG/SIMROW01_S_BK%d(0)CH%d.ms1", b, ch);
        if (fs::exists(ngLog))
            EXPECT_NE(File(ngLog.string()).find(StrFormat("\tBad Blocks:%04u(", c.totalBad)),
                      std::string::npos);

        // The die-information files and the workbook made of them.
        const DieInfoOutcome info = Get_SaveAllDieInfo(ports, settings.root);
        const fs::path folder = settings.root / "AnalysisData";
        const AnalysisFileList list = LoadAnalysisFile(folder);
        const std::string prefix = StrFormat("DieTestInfo_CH%d_BK%d(L0)_", ch, b);
        auto file = std::find_if(list.files.begin(), list.files.end(), [&](const fs::path& f) {
            return f.filename().string().starts_with(prefix);
        });
        EXPECT_EQ(file != list.files.end(), c.fileResult >= 0);
        const WorkbookOutcome book = ParsingAnalysisRawFile(list.files, folder / "rows.xlsx");
        ASSERT_TRUE(book.error.empty()) << book.error;
        const testsupport::Sheet sheet = testsupport::ReadSheet(folder / "rows.xlsx");
        for (size_t i = 0; i < list.files.size(); ++i) {
            const std::string bytes = File(list.files[i].string());
            ASSERT_EQ(bytes.size(), kDieTestInfoBytes);
            const u8 result = static_cast<u8>(bytes[21]);
            const std::string shown = sheet.cells.at(StrFormat("B%zu", i + 2));
            // A file reads "Pass" only for a drive whose row passes, or a die other than the odd one.
            if (result == 0 && verdict == kSortVerdictFail)
                EXPECT_NE(list.files.begin() + static_cast<long>(i), file);
            if (list.files.begin() + static_cast<long>(i) != file) continue;
            EXPECT_EQ(result, c.fileResult);
            EXPECT_EQ(shown, c.book);
            EXPECT_EQ(GetLe16(reinterpret_cast<const u8*>(bytes.data()) + 3), c.totalBad) << "TotalBadNum";
        }
        fs::remove_all(settings.root);

        // The detail window, by either reader.
        for (const bool byRdt : {false, true}) {
            SCOPED_TRACE(byRdt ? "By RDT" : "By Sorting");
            ShowScanned(byRdt);
            EXPECT_GE(WindowRank(Colour("SR_Total_Shape")), RowRank(verdict));
            const u32 lamp = Colour(CellControl("SR_Die_Shape", ch, b));
            if (oddFails && c.verdict == kSortVerdictFail)
                EXPECT_TRUE(lamp == kColourRed || lamp == kColourYellow) << std::hex << lamp;
        }

        // The bins: a die the row fails, or without a result, is "Fail" (98), never a bin.
        ReadPortDieInfo(kPort);
        EXPECT_EQ(GetDieBinClass(kPort, static_cast<u8>(ch), static_cast<u8>(b)),
                  oddFails ? kBinClassFailedDie : 1);
    }
    AP_RDT_Param.Bin1ClassType = 0;
    AP_RDT_Param.Level1_Value = 0;
}

TEST_F(SortFwReaderTest, AbsentPairsGetNoReportsOrLabels) {
    AP_INIState.ucCEMap[1 * 4 + 1] = 0xFF;  // no die at channel 1, bank 1
    drivesim::SimRdtResult r = PerPair();
    ASSERT_TRUE(Read(r));
    EXPECT_FALSE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK7(3)CH3.ms1"));
    EXPECT_FALSE(fs::exists(st_.folders.factoryOK + "SN_.._RDT01_F_Bk7(3)Ch3.ms0"));
    EXPECT_EQ(st_.texts.count(CellControl("SR_Sample_TBB", 3, 7)), 0u);
    EXPECT_EQ(st_.lines["TestResult_Memo"].size(), 4u);
}

TEST_F(SortFwReaderTest, SortedByDriveTheLabelsKeepTheirColoursAndTheTotalStaysRed) {
    st_.bSortByDrive = true;
    drivesim::SimRdtResult r = PerPair();
    r.maxBadPerDie = 1;
    r.dies[3].result = 0x02;
    ASSERT_TRUE(Read(r));
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 1, 1)), kColourInfoBk);
    EXPECT_EQ(Colour(CellControl("SR_Die_Shape", 0, 0)), kColourInfoBk);
    for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v) EXPECT_EQ(st_.fontColours.count(CellControl("SR_Sample_TBB", u, v)), 0u);
    EXPECT_EQ(Colour("SR_Total_Shape"), kColourRed);
    EXPECT_EQ(Colour("RDT_Bad_Shape"), kColourRed);
}

TEST_F(SortFwReaderTest, AFailedEccStepEndsThePairBeforeItsClose) {
    AP_RDT_Param.EnECCInfo = 1;
    std::vector<std::pair<u8, u8>> calls;
    RdtReadOptions options;
    options.eccStep = [&](RdtDetailState&, ResultPageSource&, u8 c, u8 e, u16) {
        calls.emplace_back(c, e);
        return !(c == 1 && e == 1);
    };
    drivesim::SimRdtResult r = PerPair();
    ASSERT_TRUE(Read(r, options));
    AP_RDT_Param.EnECCInfo = 0;
    EXPECT_EQ(calls.size(), 4u);
    // The pair still has its reports: the ECC step comes after them.
    EXPECT_TRUE(fs::exists(st_.folders.sortingLogOK + "SN_.._RDT01_S_BK1(0)CH1.ms1"));
    EXPECT_EQ(MemoCount("RRT_Memo", "Break result Main flow"), 3u);
}

// A scan after a SORT run takes only the result blocks that run left: those the drive held when
// the run began are earlier ones, whatever run time or serial number they record, and a run that
// ended before its sorting program ran left none. A die without one of the run's blocks has no
// result; a drive without any has none at all.
TEST_F(SortFwReaderTest, ScanTakesOnlyTheBlocksTheRunLeft) {
    enum class Start { NoRecord, Noted, NotNoted };
    struct Case {
        const char* what;
        Start start;
        u32 earlierDies;  // bit k: die k's block was on the drive at the run's start
        u32 earlierRunTime;
        const char* earlierSerial;
        u32 rewrittenInPlace;  // bit k: the program wrote die k again in its earlier block
        bool sortingRan;
        u8 verdict;
    };
    constexpr u32 kHourTicks = 1'440'000;
    const Case cases[] = {
        {"no SORT run on the port: every block is taken", Start::NoRecord, 0xF, kHourTicks, "SIMSORT0001", 0,
         false, kSortVerdictPass},
        {"every block written by the run", Start::Noted, 0, kHourTicks, "SIMSORT0001", 0, true,
         kSortVerdictPass},
        {"every block earlier, a short earlier run", Start::Noted, 0xF, 400, "SIMSORT0001", 0, true,
         kSortVerdictNoResult},
        {"every block earlier, an hour's run", Start::Noted, 0xF, kHourTicks, "SIMSORT0001", 0, true,
         kSortVerdictNoResult},
        {"every block earlier, the longest run time", Start::Noted, 0xF, 0xFFFFFFFF, "SIMSORT0001", 0, true,
         kSortVerdictNoResult},
        {"every block earlier, another drive's", Start::Noted, 0xF, 400, "QV_0123456789", 0, true,
         kSortVerdictNoResult},
        {"two dies earlier", Start::Noted, 0xC, 400, "SIMSORT0001", 0, true, kSortVerdictLost},
        {"every block written again in its place", Start::Noted, 0xF, kHourTicks, "SIMSORT0001", 0xF, true,
         kSortVerdictPass},
        {"one die written again in its place, the others earlier", Start::Noted, 0xF, kHourTicks,
         "SIMSORT0001", 0x1, true, kSortVerdictLost},
        {"the run ended before its sorting program ran", Start::Noted, 0xF, 400, "SIMSORT0001", 0, false,
         kSortVerdictNoResult},
        {"the run ended before its sorting program ran, no earlier block", Start::Noted, 0, 400,
         "SIMSORT0001", 0, false, kSortVerdictNoResult},
        {"nothing noted at the run's start", Start::NotNoted, 0, 400, "SIMSORT0001", 0, true,
         kSortVerdictNoResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drivesim::ResetNand(*drive_, Nand().Geometry(), 7);  // a fresh drive each case
        ForgetSortRunRecord(kPort);
        drivesim::SimSortRun earlier;
        earlier.runTime = c.earlierRunTime;
        earlier.serial = c.earlierSerial;
        earlier.result = 0;
        for (u8 k = 0; k < 4; ++k)
            if (c.earlierDies >> k & 1) Write(earlier, Die(k % 2, k / 2));
        if (c.start != Start::NoRecord) BeginSortRunRecord(kPort);
        if (c.start == Start::Noted) {
            ASSERT_TRUE(NoteRunStartResultBlocks(kPort));
        }
        platform::clock().SleepMs(3'600'000);  // an hour since the run's start
        drivesim::SimSortRun now;
        now.runTime = kHourTicks - 400;
        if (c.start != Start::NoRecord)
            for (u8 k = 0; k < 4; ++k) {
                drivesim::SimSortDie d = Die(k % 2, k / 2);
                if (c.rewrittenInPlace >> k & 1) {
                    (void)Nand().Erase(d.channel, d.bank, d.block);
                } else if (c.earlierDies >> k & 1) {
                    continue;
                }
                Write(now, d);
            }
        if (c.sortingRan) NoteSortingProgramRan(kPort);
        EXPECT_EQ(fn_GetEasySortResult(kPort), c.verdict);
    }
    ForgetSortRunRecord(kPort);
}

}  // namespace
