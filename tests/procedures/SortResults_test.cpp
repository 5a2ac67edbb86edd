// The drive verdict and the bin classes read back from simulated drives carrying result blocks.
#include "KQLib/procedures/SortResults.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/run/PortPanelRender.h"
#include "SortResultFixture.h"

namespace {

using drivesim::SimSortDie;
using drivesim::SimSortRun;

class SortVerdict : public testsupport::SortResultDriveTest {
public:
    using SortResultDriveTest::Die;
    using SortResultDriveTest::DrivePlanes;
    using SortResultDriveTest::Write;
    using SortResultDriveTest::WriteAll;
};

// Writes the four dies in bank-major order, each after change(index, die).
void each(SortVerdict& t, const SimSortRun& r, const std::function<void(int, SimSortDie&)>& change) {
    int i = 0;
    for (u8 b = 0; b < 2; ++b)
        for (u8 ch = 0; ch < 2; ++ch, ++i) {
            SimSortDie d = t.Die(ch, b);
            change(i, d);
            t.Write(r, d);
        }
}

// Writes the four dies, changing the one with index `odd`.
void allBut(SortVerdict& t, const SimSortRun& r, int odd, const std::function<void(SimSortDie&)>& change) {
    each(t, r, [&](int i, SimSortDie& d) {
        if (i == odd) change(d);
    });
}

TEST_F(SortVerdict, VerdictTable) {
    struct Case {
        const char* what;
        std::function<void(SortVerdict&)> setUp;
        u8 verdict;
    };
    const SimSortRun run;  // 1.x drive: 40 bad blocks a plane, 80 a die
    const std::vector<Case> cases = {
        {"no result block at all", [](SortVerdict&) {}, kSortVerdictNoResult},
        {"every die passes", [&](SortVerdict& t) { t.WriteAll(run); }, kSortVerdictPass},
        {"one die lost", [&](SortVerdict& t) { allBut(t, run, 2, [](SimSortDie& d) { d.lost = true; }); },
         kSortVerdictLost},
        {"lost and failed: fail wins",
         [&](SortVerdict& t) {
             each(t, run, [](int i, SimSortDie& d) {
                 d.lost = i == 2;
                 if (i == 3) d.testResult = 1;
             });
         },
         kSortVerdictFail},
        {"die RDT test failed",
         [&](SortVerdict& t) { allBut(t, run, 1, [](SimSortDie& d) { d.testResult = 3; }); },
         kSortVerdictFail},
        {"thresholds 0: no bad block still fails (0 >= 0)",
         [](SortVerdict& t) {
             SimSortRun zero;
             zero.maxBadPerPlane = zero.maxBadPerDie = 0;
             t.WriteAll(zero);
         },
         kSortVerdictFail},
        {"plane count at its threshold",
         [](SortVerdict& t) {
             SimSortRun r;
             r.maxBadPerPlane = 3;
             allBut(t, r, 0, [](SimSortDie& d) { d.badBlocks = {{100, 1}, {102, 1}, {104, 3}}; });
         },
         kSortVerdictFail},
        {"plane counts below, die count at its threshold",
         [](SortVerdict& t) {
             SimSortRun r;
             r.maxBadPerPlane = 3;
             r.maxBadPerDie = 4;
             allBut(t, r, 0, [](SimSortDie& d) { d.badBlocks = {{100, 3}, {102, 1}, {104, 2}}; });
         },
         kSortVerdictFail},
        {"300 bad blocks in one plane are not counted modulo 256",
         [](SortVerdict& t) {
             SimSortRun r;
             r.maxBadPerPlane = 280;
             r.maxBadPerDie = 2000;
             allBut(t, r, 0, [](SimSortDie& d) {
                 for (u16 k = 0; k < 300; ++k) d.badBlocks.emplace_back(static_cast<u16>(100 + k), 1);
             });
         },
         kSortVerdictFail},
        {"mark page without its signature: the pair cannot be placed",
         [&](SortVerdict& t) { allBut(t, run, 3, [](SimSortDie& d) { d.unsignedMark = true; }); },
         kSortVerdictFail},
        {"die ordinal past the 64 per-die results: no result of its own",
         [&](SortVerdict& t) { allBut(t, run, 2, [](SimSortDie& d) { d.tagDie = 100; }); }, kSortVerdictFail},
        {"bad-table count past the blocks of a die",
         [](SortVerdict& t) {
             AP_FlashSet.wBlocks = 200;
             SimSortRun r;
             r.maxBadPerPlane = r.maxBadPerDie = 2000;
             allBut(t, r, 0, [](SimSortDie& d) {
                 for (u16 k = 0; k < 200; ++k) d.badBlocks.emplace_back(static_cast<u16>(100 + k), 0);
             });
         },
         kSortVerdictFail},
        {"a die's record and its bad-block table disagree, under every limit (the drive's program "
         "counted one plane)",
         [&](SortVerdict& t) {
             t.DrivePlanes(1);
             allBut(t, run, 1, [](SimSortDie& d) { d.badBlocks = {{100, 2}}; });
         },
         kSortVerdictFail},
        {"record and table agree on the plane the program counted",
         [&](SortVerdict& t) {
             t.DrivePlanes(1);
             allBut(t, run, 1, [](SimSortDie& d) { d.badBlocks = {{100, 1}}; });
         },
         kSortVerdictPass},
        {"damaged result pages",
         [&](SortVerdict& t) { allBut(t, run, 3, [](SimSortDie& d) { d.damaged = true; }); },
         kSortVerdictFail},
        {"BBB drive under its total",
         [](SortVerdict& t) {
             SimSortRun r;
             r.allBadPerDrive = 100;
             r.maxBadPerPlane = r.maxBadPerDie = 0;  // not used for a BBB drive
             allBut(t, r, 0, [](SimSortDie& d) { d.tbb = 99; });
         },
         kSortVerdictPass},
        {"BBB drive at its total",
         [](SortVerdict& t) {
             SimSortRun r;
             r.allBadPerDrive = 100;
             allBut(t, r, 3, [](SimSortDie& d) { d.tbb = 100; });
         },
         kSortVerdictFail},
        {"advanced: 55 degrees below 60 warns",
         [](SortVerdict& t) {
             AP_RDT_Param.Advance_TH = 1;
             AP_RDT_Param.Advance_Thremal = 60;
             SimSortRun r;
             r.maxTemp = 55;
             t.WriteAll(r);
         },
         kSortVerdictWarning},
        {"advanced: 60 degrees does not warn",
         [](SortVerdict& t) {
             AP_RDT_Param.Advance_TH = 1;
             AP_RDT_Param.Advance_Thremal = 60;
             SimSortRun r;
             r.maxTemp = 60;
             t.WriteAll(r);
         },
         kSortVerdictPass},
        {"advanced: program fails at Advance_PF warn",
         [](SortVerdict& t) {
             AP_RDT_Param.Advance_TH = 1;
             AP_RDT_Param.Advance_PF = 5;
             allBut(t, SimSortRun{}, 1, [](SimSortDie& d) { d.pf = 5; });
         },
         kSortVerdictWarning},
        {"advanced thresholds switched off: no warning",
         [](SortVerdict& t) {
             AP_RDT_Param.Advance_PF = 5;
             allBut(t, SimSortRun{}, 1, [](SimSortDie& d) { d.pf = 5; });
         },
         kSortVerdictPass},
        {"advanced warning and a lost die: lost",
         [](SortVerdict& t) {
             AP_RDT_Param.Advance_TH = 1;
             AP_RDT_Param.Advance_Thremal = 60;
             SimSortRun r;
             r.maxTemp = 20;
             allBut(t, r, 0, [](SimSortDie& d) { d.lost = true; });
         },
         kSortVerdictLost},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        AP_RDT_Param.Advance_TH = 0;
        AP_RDT_Param.Advance_Thremal = 0;
        AP_RDT_Param.Advance_PF = 0;
        c.setUp(*this);
        std::vector<int> progress;
        EXPECT_EQ(fn_GetEasySortResult(kPort, [&](int p) { progress.push_back(p); }), c.verdict) << c.what;
        const std::vector<int> wantProgress =
            c.verdict == kSortVerdictNoResult ? std::vector<int>{30} : std::vector<int>{30, 100};
        EXPECT_EQ(progress, wantProgress) << c.what;
    }
}

// One rule judges a die for every reader: the worse of its record's and its table's counts, a
// failure where the two disagree, and every bit for a tag the drive's result bytes do not hold.
TEST(DieJudging, RecordTableAndResultByte) {
    const std::array<u8, 64> bytes{};
    const DieBadBlockLimits limits = {40, 80, 0};
    struct Case {
        const char* what;
        std::optional<BadBlockTally> record, table;
        size_t tag;
        u8 result;
        u32 die;            // the count judged
        const char* named;  // BadBlockDisagreement
    };
    const Case cases[] = {
        {"agree", BadBlockTally{{1, 2, 0, 0}, 3}, BadBlockTally{{1, 2, 0, 0}, 3}, 0, 0, 3, ""},
        {"a record's total over its planes' sum agrees", BadBlockTally{{1, 2, 0, 0}, 5},
         BadBlockTally{{1, 2, 0, 0}, 3}, 0, 0, 5, ""},
        {"record 0, table 3 on plane 1", BadBlockTally{}, BadBlockTally{{0, 3, 0, 0}, 3}, 0, 0x02, 3,
         "record 0, table 3 bad blocks"},
        {"equal totals on other planes", BadBlockTally{{3, 0, 0, 0}, 3}, BadBlockTally{{0, 3, 0, 0}, 3}, 0,
         0x02, 3, "plane 0: record 3, table 0 bad blocks"},
        {"a record counting on a plane the flash lacks (plane 2 of two)", BadBlockTally{{1, 1, 2, 0}, 4},
         BadBlockTally{{1, 1, 0, 0}, 2}, 0, 0x02, 4, "record 4, table 2 bad blocks"},
        {"a record counting on planes 2-3 of two, its table none", BadBlockTally{{0, 0, 2, 2}, 4},
         BadBlockTally{}, 0, 0x02, 4, "record 4, table 0 bad blocks"},
        {"no record: the table alone", std::nullopt, BadBlockTally{{0, 3, 0, 0}, 3}, 0, 0, 3, ""},
        {"no table: the record alone", BadBlockTally{{0, 3, 0, 0}, 3}, std::nullopt, 0, 0, 3, ""},
        {"a tag past the 64 result bytes", BadBlockTally{}, BadBlockTally{}, 64, kNoDieResultByte, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DieBadBlockCounts k = JoinBadBlockCounts(c.record, c.table, 0, 2);
        const DieJudgement j = JudgeDieResult(0, DriveDieResult(bytes, c.tag), limits, k, 2);
        EXPECT_EQ(j.result, c.result);
        EXPECT_EQ(j.noResultByte, c.tag >= kDriveDieResults);
        EXPECT_EQ(j.counts.die, c.die);
        EXPECT_EQ(BadBlockDisagreement(k), c.named);
    }
}

// The one rule every reader names a pair's die by, where faults of its block meet: each case
// spoils the pages of a block that passes (a table and a record of two bad blocks, planes 0 and 1).
TEST(DieJudging, APairsPagesNameItsDieByOneOrder) {
    struct Pages {
        std::vector<u8> table = std::vector<u8>(64, 0), mark = std::vector<u8>(2648, 0),
                        info = std::vector<u8>(4720, 0), dies = std::vector<u8>(4096, 0),
                        end = std::vector<u8>(64, 0);
        bool tableRead = true, markRead = true, infoRead = true, diesRead = true, endRead = true;
        Pages() {
            table[0] = table[1] = 'B';
            table[2] = 2;
            table[6] = 0x1;
            table[10] = 0x2;
            std::memcpy(mark.data(), "SORT", 4);
            std::memcpy(end.data(), "SORT", 4);
            info[12] = 40;  // limits per plane and per die
            info[14] = 80;
            Tag(1);
            Record(1, 0x80);
        }
        void Tag(u8 die) { mark[2630] = die; }
        // The record of die `at` (its position byte), two bad blocks on planes 0 and 1; records end
        // after it (no longer after die 1's).
        void Record(size_t at, u8 position) {
            dies[96] = 0;
            u8* r = dies.data() + at * 48;
            r[0] = position;
            r[8] = 2;
            r[12] = r[14] = 1;
            r[48] = 0xAA;
        }
        PairPages View() const {
            auto v = [](bool read, const std::vector<u8>& p) {
                return read ? std::optional<std::span<const u8>>(p) : std::nullopt;
            };
            return {v(tableRead, table), v(markRead, mark), v(infoRead, info), v(diesRead, dies),
                    v(endRead, end)};
        }
    };
    struct Case {
        const char* what;
        void (*spoil)(Pages&);
        PairKind kind;
        u8 result = 0;
        u32 count = 0;
    };
    const Case cases[] = {
        {"a block that passes", [](Pages&) {}, PairKind::Judged, 0, 2},
        {"its result byte failed", [](Pages& p) { p.info[80 + 1] = 0x08; }, PairKind::Judged, 0x08, 2},
        {"a mark page without SORT, no end page either",
         [](Pages& p) {
             p.mark[0] = 0;
             p.endRead = false;
         },
         PairKind::NoMark},
        {"a mark page without SORT, the die-info page unreadable",
         [](Pages& p) {
             p.mark[0] = 0;
             p.diesRead = false;
         },
         PairKind::NoMark},
        {"a die tag of 200 (no record a page holds)", [](Pages& p) { p.Tag(200); }, PairKind::NoMark},
        {"a channel tag of 4", [](Pages& p) { p.mark[2629] = 4; }, PairKind::NoMark},
        {"an unreadable mark page", [](Pages& p) { p.markRead = false; }, PairKind::Unread},
        {"a table without BB, no end page either",
         [](Pages& p) {
             p.table[0] = 0;
             p.endRead = false;
         },
         PairKind::Unread},
        {"no end page", [](Pages& p) { p.endRead = false; }, PairKind::NoResult},
        {"an end page without SORT, the tag past the result bytes",
         [](Pages& p) {
             p.end[0] = 0;
             p.Tag(70);
             p.Record(70, 0x80);
         },
         PairKind::NoResult},
        {"a tag past the result bytes, its record there",
         [](Pages& p) {
             p.Tag(70);
             p.Record(70, 0x80);
         },
         PairKind::BadTag, kNoDieResultByte, 0},
        {"no record of the die, its result byte passed", [](Pages& p) { p.Tag(3); }, PairKind::NoResult},
        {"a record without a result", [](Pages& p) { p.dies[48] = 0x10; }, PairKind::NoResult},
        {"no record of the die, its result byte failed",
         [](Pages& p) {
             p.Tag(3);
             p.info[80 + 3] = 0x04;
         },
         PairKind::BadTag, kNoDieResultByte, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pages p;
        c.spoil(p);
        const PairVerdict v = JudgePairPages(p.View(), 100, 2, 0);
        EXPECT_EQ(v.kind, c.kind);
        if (c.kind != PairKind::Judged && c.kind != PairKind::BadTag) continue;
        EXPECT_EQ(v.judged.result, c.result);
        EXPECT_EQ(v.judged.counts.die, c.count);
    }
}

// A table page counts only with its signature and an entry count the die can have.
TEST(DieJudging, TablePages) {
    std::vector<u8> page(64, 0);
    page[0] = page[1] = 'B';
    page[2] = 2;
    page[4 + 2] = 0x3;  // entry 1: planes 0 and 1
    page[8 + 2] = 0x6;  // entry 2: planes 1 and 2
    const std::optional<BadBlockTally> two = TableBadBlockTally(page, 100, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->plane, (std::array<u32, 4>{1, 2, 0, 0}));
    EXPECT_EQ(two->die, 3u);
    EXPECT_EQ(TableBadBlockTally(page, 100, 4)->die, 4u);
    EXPECT_FALSE(TableBadBlockTally(page, 2, 2)) << "two entries in a die of two blocks";
    EXPECT_FALSE(TableBadBlockTally(std::span<const u8>(page).first(8), 100, 2)) << "past the page";
    page[0] = 0;
    EXPECT_FALSE(TableBadBlockTally(page, 100, 2)) << "no \"BB\"";
}

TEST_F(SortVerdict, DriveValuesStayInThePortContext) {
    AP_RDT_Param.SortMaxBadBlockPerPlane = 7;
    AP_RDT_Param.wRDTBadperDrive = 9;
    SimSortRun r;
    r.maxBadPerPlane = 33;
    r.maxBadPerDie = 66;
    r.maxTemp = 51;
    r.totalBlocks = 1000;
    r.slcBlocks = 120;
    r.errorBits[0] = 41;
    SimSortDie d = Die(0, 0);
    d.tbb = 12;
    d.fbb = 4;
    Write(r, d);
    EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictLost);  // the other three dies have no block
    const PortRunContext& ctx = PortRun(kPort);
    EXPECT_TRUE(ctx.sortThresholdsRead);
    EXPECT_EQ(ctx.sortThresholds.maxBadPerPlane, 33);
    EXPECT_EQ(ctx.sortThresholds.maxBadPerDie, 66);
    EXPECT_EQ(ctx.rdt.maxTemp, 51);
    EXPECT_EQ(ctx.rdt.slcBlocks, 120);
    EXPECT_EQ(ctx.rdt.nslcBlocks, 880);
    EXPECT_EQ(ctx.rdt.errorBits[0], 41);
    EXPECT_EQ(ctx.rdt.tbb, 12u);
    EXPECT_EQ(AP_Instance[kPort].dwRdtFactoryBad, 4u);
    // The process-wide settings keep the operator's values; another port reads those.
    EXPECT_EQ(AP_RDT_Param.SortMaxBadBlockPerPlane, 7);
    EXPECT_EQ(AP_RDT_Param.wRDTBadperDrive, 9);
    EXPECT_FALSE(PortRun(kPort + 1).sortThresholdsRead);
}

TEST_F(SortVerdict, PortsSideBySideJudgeWithTheirOwnDrivesThresholds) {
    // The same bad blocks on two drives whose sorting runs used different per-plane limits.
    constexpr u8 kOther = kPort + 1;
    auto each4 = [&](const SimSortRun& r, std::shared_ptr<drivesim::SimDrive> drive) {
        for (u8 b = 0; b < 2; ++b)
            for (u8 ch = 0; ch < 2; ++ch) {
                SimSortDie d = Die(ch, b);
                d.badBlocks = {{200, 1}, {202, 1}, {204, 1}};
                std::string error;
                ASSERT_TRUE(drivesim::WriteSortDie(*drive, r, d, error)) << error;
            }
    };
    SimSortRun strict, lenient;
    strict.maxBadPerPlane = 3;
    lenient.maxBadPerPlane = 40;
    each4(strict, drive_);
    drivesim::DriveConfig config;
    config.mode = drivesim::ControllerMode::Diagnostic;
    auto other = AddSata(kOther, config);
    drivesim::ResetNand(*other, Nand().Geometry(), 7);  // same seed: the same good blocks
    each4(lenient, other);

    std::atomic<int> wrong{0};
    auto judge = [&](u8 port, u8 want) {
        for (int i = 0; i < 8; ++i)
            if (fn_GetEasySortResult(port) != want) ++wrong;
    };
    std::thread a(judge, kPort, kSortVerdictFail), b(judge, kOther, kSortVerdictPass);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(PortRun(kPort).sortThresholds.maxBadPerPlane, 3);
    EXPECT_EQ(PortRun(kOther).sortThresholds.maxBadPerPlane, 40);
    std::memset(AP_RDT_Param.wRsltBlk[kOther], 0, sizeof AP_RDT_Param.wRsltBlk[kOther]);
    ResetPortRun(kOther);
}

TEST_F(SortVerdict, RewriteProgramAsksTheModeFirst) {
    // CE map with user-interface places: a die of LUN 1 goes after the highest bank seen so far.
    //   physical (ch, ce):  (0,0)   (0,1)        (1,0)   (1,1)
    //   map value:          ch0 b0  ch0 b0 die1  ch1 b1  ch1 b1 die1
    //   place (ch, bank):   (0,0)   (0,1)        (1,1)   (1,3)
    AP_INIState.ucCEMap[0] = 0x00;
    AP_INIState.ucCEMap[4] = 0x20;
    AP_INIState.ucCEMap[1] = 0x05;
    AP_INIState.ucCEMap[5] = 0x25;
    drivesim::NandGeometry g = Nand().Geometry();
    g.banks = 4;
    drivesim::ResetNand(*drive_, g, 7);
    const std::pair<u8, u8> places[] = {{0, 0}, {0, 1}, {1, 1}, {1, 3}};
    for (const auto& [ch, bank] : places) Write(SimSortRun{}, Die(ch, bank));

    EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictLost);  // Fenmora: physical (1,0) has no block
    SetProgramVariant(ProgramVariant::Rewrite);
    EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictLost);  // diagnostic program: physical places too
    drive_->State<drivesim::ControllerState>().boot = drivesim::BootImage::Rdt;
    drivesim::EnterModeAfterJump(*drive_, drivesim::ControllerMode::Rdt);
    clock_.Advance(60000);
    drive_->State<drivesim::ControllerState>().vendorEnabled = true;
    EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictPass);
    drivesim::EnterModeAfterJump(*drive_, drivesim::ControllerMode::SystemFirmware);
    clock_.Advance(60000);
    const size_t before = Sent(kPort).size();
    EXPECT_EQ(fn_GetEasySortResult(kPort), kSortVerdictNoResult);  // neither program: nothing read
    EXPECT_LE(Sent(kPort).size(), before + 2);                     // the mode checks only
    SetProgramVariant(ProgramVariant::Fenmora);
}

TEST(BinLevelPass, Rules) {
    struct Case {
        u8 by;
        u16 maxPlane;
        u8 planes;
        u8 type;
        u16 level;
        u16 p[4];
        int pass;
    };
    const Case cases[] = {
        {0, 0, 2, 1, 5, {4, 4, 0, 0}, 1},  {0, 0, 2, 1, 5, {5, 0, 0, 0}, 0},
        {0, 0, 4, 1, 5, {4, 4, 4, 5}, 0},  {0, 0, 4, 1, 5, {4, 4, 4, 4}, 1},
        {0, 0, 1, 1, 5, {0, 0, 0, 0}, 0},  {0, 0, 4, 2, 5, {2, 2, 2, 3}, 0},   // p1 + p3 = 5
        {0, 0, 4, 2, 5, {2, 2, 2, 2}, 1},  {0, 0, 2, 0, 5, {0, 0, 0, 0}, 0},   // type 0
        {0, 0, 2, 3, 5, {0, 0, 0, 0}, 0},  {1, 0, 2, 1, 10, {9, 0, 0, 0}, 1},  // by die: sum only
        {1, 0, 2, 1, 10, {5, 5, 0, 0}, 0}, {1, 6, 2, 1, 10, {6, 0, 0, 0}, 0},  // a plane at MaxPlane
        {1, 6, 4, 1, 10, {2, 2, 2, 2}, 1}, {1, 6, 1, 1, 10, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        AP_RDT_Param.bBinClassBy = c.by;
        AP_RDT_Param.MaxPlane = c.maxPlane;
        AP_FlashSet.ucPlanes = c.planes;
        EXPECT_EQ(BinLevelPass(c.type, c.level, c.p[0], c.p[1], c.p[2], c.p[3]), c.pass)
            << "by " << int{c.by} << " planes " << int{c.planes} << " type " << int{c.type} << " p0 "
            << c.p[0];
    }
    AP_RDT_Param = {};
    AP_FlashSet = {};
}

class BinClasses : public testsupport::SortResultDriveTest {
protected:
    // One bin level (class 1 below 100 bad blocks a plane), on a fresh drive for a case after the first.
    void OneBinLevel(bool freshDrive) {
        if (freshDrive) {
            TearDown();
            SetUp();
        }
        AP_RDT_Param.Bin1ClassType = 1;
        AP_RDT_Param.Level1_Value = 100;
    }
};

TEST_F(BinClasses, WorstClassOfEachChannelThroughTheChannelOrder) {
    AP_RDT_Param.Bin1ClassType = 1;
    AP_RDT_Param.Level1_Value = 2;  // bin 1: fewer than 2 bad blocks in each plane
    AP_RDT_Param.Bin2ClassType = 1;
    AP_RDT_Param.Level2_Value = 10;
    const SimSortRun run;
    SimSortDie d00 = Die(0, 0), d01 = Die(0, 1), d10 = Die(1, 0), d11 = Die(1, 1);
    d01.badBlocks = {{100, 1}, {101, 1}, {102, 2}};  // bin 2
    d10.testResult = 1;                              // failed die
    for (const SimSortDie& d : {d00, d01, d10, d11}) Write(run, d);
    // Physical channel 0 is the firmware's channel 1 and the other way round.
    AP_INIState.FwChannelSet[0] = 1;
    AP_INIState.FwChannelSet[1] = 0;

    std::array<u8, 4> out;
    out.fill(kBinClassUnset);
    std::memset(AP_Instance[kPort].DieSummary, 0x5A, sizeof AP_Instance[kPort].DieSummary);
    EXPECT_EQ(fn_Sorting_BinClass(kPort, out), 1);
    EXPECT_EQ(out, (std::array<u8, 4>{kBinClassFailedDie, 2, kBinClassUnset, kBinClassUnset}));
    // The row's classes leave the port's shared summary to the bin viewer, which reads its own.
    EXPECT_EQ(AP_Instance[kPort].DieSummary[0][1].wBadBlockCount, 0x5A5A);
    ReadPortDieInfo(kPort);
    const _DieSummary& s = AP_Instance[kPort].DieSummary[0][1];
    EXPECT_EQ(s.wPlane0BBs, 2);
    EXPECT_EQ(s.wPlane1BBs, 1);
    EXPECT_EQ(s.wBadBlockCount, 3);
    EXPECT_EQ(GetDieBinClass(kPort, 0, 0), 1);
    EXPECT_EQ(GetDieBinClass(kPort, 1, 0), kBinClassFailedDie);
    EXPECT_EQ(AP_Instance[kPort].DieSummary[0][2].bResult, 0xFF);  // no die there

    // A channel order value past the four channels has no entry to write.
    AP_INIState.FwChannelSet[1] = 9;
    out.fill(kBinClassUnset);
    fn_Sorting_BinClass(kPort, out);
    EXPECT_EQ(out, (std::array<u8, 4>{kBinClassUnset, 2, kBinClassUnset, kBinClassUnset}));
}

// A die whose block gives no result of its own is a failed die in the bins (98, "Fail"), never a
// bin: no block (lost), pages the drive cannot read (damaged), or a mark page without "SORT" (a
// block never finished, or left from an older run: its record would class as a passed die). The
// good dies beside it keep their bin.
TEST_F(BinClasses, DieWithoutAResultOfItsOwnIsAFailedDie) {
    struct Case {
        const char* what;
        void (*spoil)(SimSortDie&);
        const char* log;  // what the debug log says of it, "" for nothing asked
    };
    const Case cases[] = {
        {"lost", [](SimSortDie& d) { d.lost = true; }, ""},
        {"damaged", [](SimSortDie& d) { d.damaged = true; }, ""},
        {"nomark", [](SimSortDie& d) { d.unsignedMark = true; }, "This Die not find Mark page"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneBinLevel(!first);
        first = false;
        SimSortDie odd = Die(0, 1);
        c.spoil(odd);
        Write(SimSortRun{}, Die(0, 0));
        Write(SimSortRun{}, Die(1, 0));
        Write(SimSortRun{}, Die(1, 1));
        Write(SimSortRun{}, odd);
        testsupport::LogCapture log;
        std::array<u8, 4> out;
        out.fill(kBinClassUnset);
        fn_Sorting_BinClass(kPort, out);
        EXPECT_EQ(out[0], kBinClassFailedDie);  // channel 0: the odd die's
        EXPECT_EQ(out[1], 1);                   // channel 1: good dies only
        ReadPortDieInfo(kPort);
        EXPECT_EQ(GetDieBinClass(kPort, 0, 1), kBinClassFailedDie);
        EXPECT_EQ(AP_Instance[kPort].DieSummary[0][1].bResult, 0xFF);
        EXPECT_EQ(GetDieBinClass(kPort, 0, 0), 1);
        if (*c.log) EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
}

// The idle row's bin line (a drive in the GDP or sorting program, the line shown): each socket's
// worst class, from the dies as the scan judges them. A die the scan fails (its result byte, the
// drive's own bad-block limit), whose block has no "SORT" mark, or that has no block is "Fail" on
// the row, never a bin. The odd die is channel 1's: socket 2.
TEST_F(BinClasses, TheIdleRowsBinLineFollowsTheScan) {
    struct Case {
        const char* what;
        void (*shape)(SimSortRun&, SimSortDie&);
        u8 verdict;
        const char* line;
    };
    const Case cases[] = {
        {"every die passes", [](SimSortRun&, SimSortDie&) {}, kSortVerdictPass,
         "Socket1's [Bin1] , Socket2's [Bin1] "},
        {"a die at the drive's own bad-block limit (maxbbdie=3, 4 bad blocks)",
         [](SimSortRun& run, SimSortDie& d) {
             run.maxBadPerDie = 3;
             d.badBlocks = {{100, 1}, {101, 2}, {102, 1}, {103, 2}};
         },
         kSortVerdictFail, "Socket1's [Bin1] , Socket2's Fail"},
        {"a die whose result byte failed", [](SimSortRun&, SimSortDie& d) { d.testResult = 0x04; },
         kSortVerdictFail, "Socket1's [Bin1] , Socket2's Fail"},
        {"a die whose mark page is unsigned", [](SimSortRun&, SimSortDie& d) { d.unsignedMark = true; },
         kSortVerdictFail, "Socket1's [Bin1] , Socket2's Fail"},
        {"a die without a result block", [](SimSortRun&, SimSortDie& d) { d.lost = true; }, kSortVerdictLost,
         "Socket1's [Bin1] , Socket2's Fail"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneBinLevel(!first);
        first = false;
        SimSortRun run;
        SimSortDie odd = Die(1, 1);
        c.shape(run, odd);
        Write(run, Die(0, 0));
        Write(run, Die(0, 1));
        Write(run, Die(1, 0));
        Write(run, odd);
        EXPECT_EQ(fn_GetEasySortResult(kPort), c.verdict);
        const PortIdleFacts facts = ProbePortIdleFacts(kPort, true);
        EXPECT_EQ(facts.mode, IdleDriveMode::Gdp);
        EXPECT_EQ(BinClassLine(facts.binClass), c.line);
        // Without the bin line shown, the probe reads no result block.
        const u32 reads = Nand().ReadCount();
        EXPECT_EQ(ProbePortIdleFacts(kPort, false).binClass, (std::array<i8, 2>{99, 99}));
        EXPECT_EQ(Nand().ReadCount(), reads);
    }
}

TEST_F(BinClasses, StationDescriptionSetsResultBlocks) {
    std::string error;
    const std::string text =
        "flash none\nport sata\ndrive serial=S1 mode=diagnostic\n"
        "sortrun temp=50 maxbbplane=40\n"
        "sortdie ch=0 bank=0 block=60 bad=70:1,71:2 tbb=2\n"
        "sortdie ch=1 bank=0 block=61 result=1\n"
        "prevfw sys ch=0 bank=0 block=1 serial=OLD1\n";
    auto station = drivesim::Station::FromDescription(text, &error, "sorttest:");
    ASSERT_TRUE(station) << error;
    auto& ctl = station->Port(0).Drive()->State<drivesim::ControllerState>();
    EXPECT_EQ(ctl.resultBlocks[0], 60);
    EXPECT_EQ(ctl.resultBlocks[16], 61);
    EXPECT_FALSE(
        drivesim::Station::FromDescription("port sata\nsortdie ch=0 bank=0 block=60\n", &error, "x:"));
    EXPECT_NE(error.find("before any drive"), std::string::npos);
    EXPECT_FALSE(drivesim::Station::FromDescription(
        "port sata\ndrive serial=S1\nsortdie ch=0 bank=0 block=60 bad=7\n", &error, "y:"));
    EXPECT_NE(error.find("block:mask"), std::string::npos);
    // Error records: type 0-10, a unit, a plane mask 1-15.
    EXPECT_TRUE(drivesim::Station::FromDescription(
        "port sata\ndrive serial=S1\nsortdie ch=0 bank=0 block=60 err=2:16:3,10:0:1\n", &error, "e0:"))
        << error;
    for (const char* bad : {"err=11:16:3", "err=2:16:0", "err=2:16", "err=2:70000:1", "err=a:1:1"}) {
        EXPECT_FALSE(drivesim::Station::FromDescription(
            std::string("port sata\ndrive serial=S1\nsortdie ch=0 bank=0 block=60 ") + bad + "\n", &error,
            "e1:"))
            << bad;
        EXPECT_NE(error.find("type:unit:planes"), std::string::npos) << bad;
    }
}

}  // namespace
