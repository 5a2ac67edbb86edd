// The remap passes, the fixed SLC region steps and the reserve steps on seeded random models:
// the invariants after every step, and the same results as the whole-model recounts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapSlc.h"
#include "RemapFixture.h"
#include "RemapLiteral.h"
#include "RemapPassLiteral.h"
#include "RemapRandomModel.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

class RemapPassesTest : public testsupport::SettingsTest {};

// Settings drawn for one random run.
void RandomSettings(std::mt19937& rng, RemapEnv& env) {
    RemapSettings& s = env.set;
    // Zero is listed twice, so it is drawn two times in five.
    s.RemapFilter = static_cast<u16>(std::vector<u16>{0, 0, 1, 2, 3}[rng() % 5]);
    // About two draws in three leave the threshold at 0. The second number is drawn only when the
    // first one hits, so the settings chosen also decide which random numbers later draws receive.
    s.RemapThreshold = static_cast<u16>(rng() % 3 == 0 ? rng() % 8 : 0);
    s.VirtRemapThreshold = static_cast<u16>(rng() % 3 == 0 ? rng() % 8 : 0);
    s.EnPartialGood = static_cast<u8>(rng() % 2);
    // Outside partial-good mode the policy is 0; within it, 1 or 2. Together with a non-zero
    // RmpPartialTHR this selects the SLC boundary pass in RunRemapSteps, while a threshold of 0
    // falls back to the default pass.
    s.PartialRemapPolicy = s.EnPartialGood ? static_cast<u8>(1 + rng() % 2) : 0;
    s.RmpPartialTHR = static_cast<u16>(rng() % 4);
    // Taken from the geometry, so the environment must be built before the settings are drawn.
    s.LunNumCount = env.geo.Luns;
    s.MptFunBitMap = static_cast<u16>(rng() % 2);
    s.EnRemapPartialGoodInSLC = static_cast<u8>(rng() % 2);
    s.HspdSbuCount = static_cast<u16>(rng() % 6);
    s.FWblkQnty = static_cast<u16>(1 + rng() % 4);
    s.QBT_Qnty = static_cast<u8>(rng() % 3);
    s.DisableMptLog = 1;
}

const GeoSpec kGeometries[] = {
    {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 128},
    {.C = 1, .banks = 1, .luns = 1, .P = 4, .blocks = 256},
    {.C = 4, .banks = 2, .luns = 1, .P = 1, .blocks = 96},
    {.C = 2, .banks = 1, .luns = 2, .P = 2, .blocks = 160, .lun1Offset = 100, .superDie = true},
    {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 128, .ext = 24},
    {.C = 1, .banks = 2, .luns = 1, .P = 1, .blocks = 320},  // SBUs above 254 for the type-24 donors
    {.C = 2, .banks = 8, .luns = 1, .P = 1, .blocks = 64},   // the most banks a LUN has
    {.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 192},  // two LUNs, not as one super die
};

// Absent dies in every third run, a die that is bad throughout in every fourth.
DieFaults FaultsOfRun(int run) {
    // The periods 3 and 4 share no factor, so twelve runs meet every pairing of the two
    // conditions; run 10, for example, has both absent dies and a wholly bad one. Callers also
    // pick the defect density by run % 3, so absent dies go with the middle density.
    return DieFaults{run % 3 == 1 ? 2 : 0, run % 4 == 2};
}

// The remap steps of a port in the remap process's order, with the invariants checked after
// every step and the recounting steps compared with their whole-model versions.
void RunRemapSteps(_VectorInfo& m, RemapHashCounters& counters, const std::string& name) {
    const RemapEnv& env = m.env;
    auto check = [&](const char* step) {
        ExpectModelInvariants(m, counters, name + " after " + std::string(step));
    };
    // Copies the model and the counters before the fast version runs, so both versions start from
    // the same state. The slow version works on the copy only, and the invariants are then checked
    // on the real model, which goes on to the next step.
    auto compare = [&](const char* step, auto fast, auto slow) {
        _VectorInfo ref = m;
        RemapHashCounters refCounters = counters;
        fast(m, counters);
        slow(ref, refCounters);
        ExpectSameModel(m, ref, name + " " + step);
        EXPECT_EQ(counters, refCounters) << name << " " << step;
        check(step);
    };
    vRM_SortSbuByBadCount(m, 1);
    // The extended path replaces the type-24, boundary and default passes. Phase 1 changes block
    // states, so the counts are refreshed and the vector sorted again before phase 2 uses them.
    if (env.geo.E > 0) {
        vRM_RemapExtSbuPhase1(m, counters);
        check("extended phase 1");
        vRM_RecountSbuBad(m);
        vRM_SortSbuByBadCount(m, 1);
        compare("extended phase 2", vRM_RemapExtSbuPhase2, literal::RemapExtSbuPhase2);
    } else {
        if (env.Type24Tail()) {
            vRM_RemapBadBlocksType24(m, counters);
            check("type-24 pass");
        }
        if (env.set.EnPartialGood && (env.set.PartialRemapPolicy == 1 || env.set.PartialRemapPolicy == 2) &&
            env.set.RmpPartialTHR > 0) {
            if (env.set.PartialRemapPolicy == 1) {
                // The all-good records are set up on a vector in SBU number order; afterwards the
                // order by bad count is restored for the boundary pass. A failed ASSERT leaves
                // only this function, which is why the random-model test looks at HasFailure()
                // after the call.
                vRM_SortSbuByNumber(m);
                ASSERT_TRUE(vRM_InitAllGoodBU(m));
                vRM_SortSbuByBadCount(m, 1);
                vRM_RecountSbuBad(m);
                check("all-good SBUs");
            }
            compare("SLC boundary pass", vRM_RemapBadBlocksSlcBoundary, literal::RemapBadBlocksSlcBoundary);
        } else {
            compare("default pass", vRM_RemapBadBlocks, literal::RemapBadBlocks);
        }
        vRM_RecountSbuBad(m);
    }
    if (env.set.EnRemapPartialGoodInSLC && env.set.EnPartialGood) {
        ASSERT_TRUE(vRM_InsertAllGoodStateMap(m, counters));
        check("all-good state map");
        // The inserted records and changed states must leave each stored bad count equal to a
        // recount.
        ExpectCountsFresh(m, name + " all-good state map");
    }
    FixSlcRegion slc;
    const bool scanned = vRM_ScanFixSLCRegion(m, slc);
    vRM_SortSbuByBadCount(m, 1);
    // The revert functions take no counters; these wrappers give them the two-argument shape that
    // compare() calls.
    auto revert = [](_VectorInfo& v, RemapHashCounters&) { vRM_RevertNoUseRemap(v); };
    auto revertRef = [](_VectorInfo& v, RemapHashCounters&) { literal::RevertNoUseRemap(v); };
    // Partial-good mode skips the virtual remap and goes straight to the revert, since an SBU with
    // some bad blocks left may still keep its replacements there.
    if (env.set.EnPartialGood) {
        compare("revert", revert, revertRef);
    } else {
        // The scanned quantity is read only if the scan succeeded; otherwise the virtual remap
        // starts from 0.
        const u16 start = scanned ? slc.wHSPD_BLK_Qnty_Count : 0;
        compare(
            "virtual remap", [start](_VectorInfo& v, RemapHashCounters& c) { vRM_VirtualRemap(v, c, start); },
            [start](_VectorInfo& v, RemapHashCounters& c) { literal::VirtualRemap(v, c, start); });
        compare("revert", revert, revertRef);
        // Without partial-good mode only SBUs that end completely good keep their replacements.
        for (const SuperBlockBadInfo& r : m.vSbuInfo)
            for (const auto& plane : r.ucState)
                for (const auto& die : plane)
                    for (u8 st : die)
                        EXPECT_TRUE((st != BLK_REMAPPED && st != BLK_VREMAPPED) || r.wBadCount == 0) << name;
        // The virtual info is built from lists already ordered by defect block, so the sort has to
        // come first.
        vRM_SortVirtRemapByDefectBU(m);
        EXPECT_TRUE(vRM_BuildVirtualInfo(m));
    }
    vRM_SortRemapByDefectBU(m);
    compare(
        "spare blocks", [](_VectorInfo& v, RemapHashCounters&) { vRM_MarkSpareBlocks(v); },
        [](_VectorInfo& v, RemapHashCounters&) { literal::MarkSpareBlocks(v); });
    // Marking spares changes block states but must not put the stored bad counts out of step with
    // them.
    ExpectCountsFresh(m, name + " spare blocks");
    vRM_SortReserveRemapByDefectBU(m);
    // Number order is restored before the later reserve is picked and before vRM_FindSbuInfo looks
    // its entries up.
    vRM_SortSbuByNumber(m);
    EXPECT_TRUE(vRM_PickLaterReserveBU(m));
    check("later reserve");
    // A 0 is an unfilled slot. Any other entry must be an SBU without a record.
    for (u16 k : m.wLaterRsvBU)
        EXPECT_TRUE(k == 0 || vRM_FindSbuInfo(m, k) == nullptr)
            << name << ": later reserve " << k << " has a record";
}

TEST_F(RemapPassesTest, RandomModelsKeepTheInvariantsAfterEveryStep) {
    // One generator with a fixed seed feeds all geometries and runs, so failures repeat exactly,
    // but an added geometry or one more draw changes every model after it.
    std::mt19937 rng(20261214);
    for (const GeoSpec& spec : kGeometries)
        for (int run = 0; run < 12; ++run) {
            const double density = std::vector<double>{0.02, 0.08, 0.25}[run % 3];
            _VectorInfo m = RandomModel(rng, spec, density, FaultsOfRun(run));
            RandomSettings(rng, m.env);
            // Runs 3, 7 and 11 turn on the type-24 settings; set after RandomSettings, they hold
            // whatever it drew.
            if (run % 4 == 3) {
                m.env.set.NandClass = 24;
                m.env.set.EnN38ALast3BUBad = 1;
            }
            m.ucLdrBlock[0] = 0;
            m.ucLdrBlock[1] = 1;
            // Every third run starts with crowded buckets, so that some remaps are refused.
            RemapHashCounters counters{};
            // Each bucket starts with 2 to 4 entries already counted, so fewer remaps fit before
            // it is full. These are also the runs with the highest defect density.
            if (run % 3 == 2)
                for (u8& c : counters) c = static_cast<u8>(2 + rng() % 3);
            const std::string name = "geometry C" + std::to_string(spec.C) + " K" +
                                     std::to_string(spec.banks * spec.luns) + " P" + std::to_string(spec.P) +
                                     " E" + std::to_string(spec.ext) + " run " + std::to_string(run);
            RunRemapSteps(m, counters, name);
            // Stops at the first failing run, since the name identifies it and further runs would
            // only bury the message.
            if (HasFailure()) return;
        }
}

// The donor searches that pass over records which can no longer give, against the walks over the
// whole vector, on dense models where many searches find nothing.
TEST_F(RemapPassesTest, DonorSearchesMatchTheWholeWalks) {
    std::mt19937 rng(99);
    for (const GeoSpec& spec : kGeometries)
        for (int run = 0; run < 15; ++run) {
            _VectorInfo m =
                RandomModel(rng, spec, std::vector<double>{0.1, 0.4, 0.7}[run % 3], FaultsOfRun(run));
            RandomSettings(rng, m.env);
            // Turned off after the random draw, because the test calls the default pass and the
            // virtual remap directly, the two steps that belong to runs without partial-good mode.
            m.env.set.EnPartialGood = 0;
            m.env.set.PartialRemapPolicy = 0;
            // Runs 4, 9 and 14 use class 24. The other flag is set in all runs, so the class alone
            // makes the difference.
            m.env.set.NandClass = run % 5 == 4 ? 24 : 0;
            m.env.set.EnN38ALast3BUBad = 1;
            m.wPrevHspdBound = static_cast<u16>(rng() % m.env.geo.S);
            const std::string name = "run " + std::to_string(run) + " S " + std::to_string(m.env.geo.S);
            RemapHashCounters counters{};
            // Odd runs sort with mode 1 and even runs with mode 0, so the donor search also meets
            // the opposite order. The reference is copied after the sort, as both passes depend on
            // the order of the records.
            vRM_SortSbuByBadCount(m, static_cast<u8>(run % 2));
            _VectorInfo ref = m;
            RemapHashCounters refCounters{};
            vRM_RemapBadBlocks(m, counters);
            literal::RemapBadBlocks(ref, refCounters);
            ExpectSameModel(m, ref, name + " default pass");
            const u16 start = static_cast<u16>(rng() % 8);
            vRM_RecountSbuBad(m);
            vRM_SortSbuByBadCount(m, 1);
            // The reference is taken afresh from the fast result after the recount and sort, so
            // the second comparison judges the virtual remap alone.
            ref = m;
            refCounters = counters;
            vRM_VirtualRemap(m, counters, start);
            literal::VirtualRemap(ref, refCounters, start);
            ExpectSameModel(m, ref, name + " virtual remap");
            ExpectModelInvariants(m, counters, name);
            if (HasFailure()) return;
        }
}

// A small hash: every bucket already full, so the random runs also see refusals.
TEST_F(RemapPassesTest, FullHashRefusesEveryRemap) {
    std::mt19937 rng(7);
    for (const GeoSpec& spec : kGeometries) {
        _VectorInfo m = RandomModel(rng, spec, 0.1);
        RandomSettings(rng, m.env);
        // These three overrides steer RunRemapSteps past the partial-good steps and into the
        // virtual remap, so the refusals cover plain and virtual replacements; the geometry with
        // extended blocks tries both extended phases as well.
        m.env.set.EnPartialGood = 0;
        m.env.set.PartialRemapPolicy = 0;
        m.env.set.EnRemapPartialGoodInSLC = 0;
        RemapHashCounters counters;
        // With every bucket at its full depth no replacement can be entered, whichever block it
        // hashes to.
        counters.fill(kRemapHashDepth);
        RunRemapSteps(m, counters, "full hash");
        // Walks the full array bounds and not just the dies of the geometry, so a record filed
        // under a wrong index would show up too.
        for (int ch = 0; ch < kRmMaxCh; ++ch)
            for (int b = 0; b < kRmMaxBank; ++b) {
                EXPECT_TRUE(m.vVirtRemap[ch][b].empty());
                for (int p = 0; p < kRmMaxPlane; ++p) EXPECT_TRUE(m.vRemap[ch][b][p].empty());
            }
    }
}

TEST_F(RemapPassesTest, SortsKeepTheOrderOfEqualKeys) {
    std::mt19937 rng(3);
    for (int run = 0; run < 20; ++run) {
        _VectorInfo m;
        m.env = MakeEnv({});
        // Forty records share 4 bad counts and 16 SBU numbers, so at least ten have the same count
        // and at least three the same number: ties are certain in every sort.
        for (int i = 0; i < 40; ++i)
            m.vSbuInfo.push_back(Sbu(static_cast<u16>(rng() % 16), static_cast<u16>(rng() % 4)));
        // The second round sorts the result of the first, so its ties must keep the order that
        // mode 1 left behind.
        for (u8 mode : {u8{1}, u8{0}}) {
            auto ref = m.vSbuInfo;
            literal::BubbleSort(ref, [mode](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) {
                return mode == 1 ? a.wBadCount > b.wBadCount : a.wBadCount < b.wBadCount;
            });
            vRM_SortSbuByBadCount(m, mode);
            EXPECT_TRUE(SameSbus(m.vSbuInfo, ref));
        }
        auto ref = m.vSbuInfo;
        literal::BubbleSort(
            ref, [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) { return a.wSbu > b.wSbu; });
        vRM_SortSbuByNumber(m);
        EXPECT_TRUE(SameSbus(m.vSbuInfo, ref));
        // The front number can occur several times, and the lookup must return the first of them,
        // hence the comparison of addresses.
        EXPECT_EQ(vRM_FindSbuInfo(m, m.vSbuInfo.front().wSbu), &m.vSbuInfo.front());
    }
}

// --- pass cases ------------------------------------------------------------------------------

// 1 channel, 1 bank, 2 planes, S = 32; loader blocks 0 and 1.
_VectorInfo SmallModel() {
    return MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
}

// Adds a defect record for each bad plane so the max plane/bank counts see them.
void AddDefects(_VectorInfo& m) {
    // Starts from a mask with one bit set per plane and clears the bits of bad planes: with two
    // planes and plane 0 bad, 3 becomes 2. Records without a bad plane add nothing. Only die (0,
    // 0) is read and filled, so this suits single-die models.
    for (const SuperBlockBadInfo& r : m.vSbuInfo) {
        u8 gid = m.env.geo.PlaneMask();
        for (int p = 0; p < m.env.geo.P; ++p)
            if (r.ucState[0][0][p] == BLK_BAD) gid = static_cast<u8>(gid & ~(1u << p));
        if (gid != m.env.geo.PlaneMask()) m.vDefect[0][0].push_back(MptDefRecord{r.wSbu, gid, 0, 0});
    }
}

// No pass may fail on an empty vector, and none may take a hash slot, which the untouched counters
// show.
TEST_F(RemapPassesTest, EmptyModelMakesEveryPassANoOp) {
    _VectorInfo m = SmallModel();
    m.env.set.EnPartialGood = 1;
    m.env.set.RmpPartialTHR = 1;
    RemapHashCounters counters{};
    vRM_RemapBadBlocks(m, counters);
    vRM_RemapBadBlocksType24(m, counters);
    vRM_RemapBadBlocksSlcBoundary(m, counters);
    vRM_RemapExtSbuPhase1(m, counters);
    vRM_RemapExtSbuPhase2(m, counters);
    vRM_VirtualRemap(m, counters, 0);
    vRM_RevertNoUseRemap(m);
    vRM_MarkSpareBlocks(m);
    EXPECT_TRUE(m.vSbuInfo.empty());
    EXPECT_TRUE(m.vRemap[0][0][0].empty());
    EXPECT_TRUE(m.vVirtRemap[0][0].empty());
    EXPECT_EQ(counters, RemapHashCounters{});
}

TEST_F(RemapPassesTest, DefaultPassOnTenRecordsWithThreeWorst) {
    // Two dies, 2 planes. Records 0-8 have one bad block each, spread so that no plane of a die
    // has more than 3; record 9 is all good. 10 - 3 = 7 records are treated.
    _VectorInfo m;
    m.env = MakeEnv({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 64});
    m.env.set.LunNumCount = 1;
    // Three records each hit die (0, 0) plane 0, die (1, 0) plane 0 and die (1, 0) plane 1. The
    // last three records can supply all that is needed: they are good at the first two places, and
    // record 9 serves record 6 at the third.
    for (u16 i = 0; i < 10; ++i) {
        SuperBlockBadInfo r = Sbu(static_cast<u16>(2 + i));
        if (i < 3)
            r.ucState[0][0][0] = BLK_BAD;
        else if (i < 6)
            r.ucState[1][0][0] = BLK_BAD;
        else if (i < 9)
            r.ucState[1][0][1] = BLK_BAD;
        r.wBadCount = i < 9 ? 1 : 0;
        m.vSbuInfo.push_back(r);
        for (int ch = 0; ch < 2; ++ch) {
            u8 gid = 3;
            for (int p = 0; p < 2; ++p)
                if (r.ucState[ch][0][p] == BLK_BAD) gid = static_cast<u8>(gid & ~(1u << p));
            // The channel goes into the top two bits of the die byte, so channel 1 gives 0x40.
            if (gid != 3) m.vDefect[ch][0].push_back(MptDefRecord{r.wSbu, gid, static_cast<u8>(ch << 6), 0});
        }
    }
    ASSERT_EQ(vRM_GetMaxPlaneBad(m), 3u);
    RemapHashCounters counters{};
    vRM_RemapBadBlocks(m, counters);
    int repaired = 0;
    for (size_t i = 0; i < m.vSbuInfo.size(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            for (int p = 0; p < 2; ++p)
                if (m.vSbuInfo[i].ucState[ch][0][p] == BLK_REMAPPED) {
                    ++repaired;
                    EXPECT_LT(i, 7u);
                }
    // Records 0 to 6 each had one bad block, hence seven repairs. Record 7 lies past the treated
    // part and keeps its bad block.
    EXPECT_EQ(repaired, 7);
    EXPECT_EQ(m.vSbuInfo[7].ucState[1][0][1], BLK_BAD);
}

TEST_F(RemapPassesTest, RefusedHashLeavesTheDonorGood) {
    _VectorInfo m = SmallModel();
    m.vSbuInfo = {Sbu(2, 1), Sbu(3, 0)};
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    AddDefects(m);
    RemapHashCounters counters;
    counters.fill(kRemapHashDepth);
    testsupport::LogCapture log;
    vRM_RemapBadBlocks(m, counters);
    // A refused remap marks the defect as failed so that it can be told from an untreated one,
    // while the donor stays good and no record is added.
    EXPECT_EQ(m.vSbuInfo[0].ucState[0][0][0], BLK_REMAP_FAILED);
    EXPECT_EQ(m.vSbuInfo[1].ucState[0][0][0], BLK_GOOD);
    EXPECT_TRUE(m.vRemap[0][0][0].empty());
    EXPECT_TRUE(log.contains("Fail: CH="));
}

TEST_F(RemapPassesTest, DefaultPassKeepsDonorsOnTheSideOfThePreviousBound) {
    _VectorInfo m = SmallModel();
    m.env.set.MptFunBitMap = 1;
    m.wPrevHspdBound = 10;
    m.vSbuInfo = {Sbu(4, 1), Sbu(20, 1), Sbu(5, 0), Sbu(21, 0)};
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    m.vSbuInfo[1].ucState[0][0][0] = BLK_BAD;
    RemapHashCounters counters{};
    vRM_RemapBadBlocks(m, counters);
    ASSERT_EQ(m.vRemap[0][0][0].size(), 2u);
    // With the bound at 10, SBU 4 gets its donor from below it (5) and SBU 20 from above it (21).
    EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 5);
    EXPECT_EQ(m.vRemap[0][0][0][1].wGoodBU, 21);
}

TEST_F(RemapPassesTest, Type24PassTakesDonorsAbove254AndMarksThemBad) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 512});
    m.env.set.NandClass = 24;
    m.env.set.EnN38ALast3BUBad = 1;
    m.vSbuInfo = {Sbu(100, 1, BLK_GOOD), Sbu(200), Sbu(300)};
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    RemapHashCounters counters{};
    vRM_RemapBadBlocksType24(m, counters);
    ASSERT_EQ(m.vRemap[0][0][0].size(), 1u);
    // SBU 200 comes earlier and is good, but it is not above 254, so the search goes on to 300.
    EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 300);
    EXPECT_EQ(m.vSbuInfo[0].ucState[0][0][0], BLK_EXT_REMAPPED);
    // A donor marked bad cannot be given away again by a later pass.
    EXPECT_EQ(m.vSbuInfo[2].ucState[0][0][0], BLK_BAD);
}

TEST_F(RemapPassesTest, PartialGoodPassWithoutRecordsAboveTheThreshold) {
    _VectorInfo m = SmallModel();
    m.env.set.EnPartialGood = 1;
    m.env.set.RmpPartialTHR = 2;
    // The counts are 1 and 2 with a threshold of 2: a count equal to the threshold is not above
    // it, so the model must come out unchanged.
    m.vSbuInfo = {Sbu(2, 1), Sbu(3, 2)};
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    const _VectorInfo before = m;
    RemapHashCounters counters{};
    testsupport::LogCapture log;
    vRM_RemapBadBlocksSlcBoundary(m, counters);
    ExpectSameModel(m, before, "no record above the threshold");
    EXPECT_FALSE(log.contains("Boundary BU"));
}

TEST_F(RemapPassesTest, PartialGoodPolicyOneStopsAtTheThreshold) {
    // 1 channel, 2 banks, 2 planes: 4 plane blocks per SBU. THR 1; SBU 9 has THR + 2 = 3 bad.
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
    m.env.set.EnPartialGood = 1;
    m.env.set.PartialRemapPolicy = 1;
    m.env.set.RemapFilter = 1;
    m.env.set.RmpPartialTHR = 1;
    m.env.set.LunNumCount = 2;  // die bound 4
    m.vSbuInfo = {Sbu(4), Sbu(5), Sbu(6), Sbu(9, 3)};
    m.vSbuInfo[3].ucState[0][0][0] = BLK_BAD;
    m.vSbuInfo[3].ucState[0][0][1] = BLK_BAD;
    m.vSbuInfo[3].ucState[0][1][0] = BLK_BAD;
    RemapHashCounters counters{};
    testsupport::LogCapture log;
    vRM_RemapBadBlocksSlcBoundary(m, counters);
    EXPECT_TRUE(log.contains("Boundary BU:0x0009"));
    int remapped = 0;
    for (int b = 0; b < 2; ++b)
        for (int p = 0; p < 2; ++p) remapped += m.vSbuInfo[3].ucState[0][b][p] == BLK_REMAPPED;
    // Three bad blocks minus two repairs leaves one, which is the threshold. Bank 0 is served
    // first, so the block in bank 1 is the one left bad.
    EXPECT_EQ(remapped, 2);
    EXPECT_EQ(m.vSbuInfo[3].wBadCount, 1);
    EXPECT_EQ(m.vSbuInfo[3].ucState[0][1][0], BLK_BAD);
}

TEST_F(RemapPassesTest, ExtendedPhaseTwoTakesAnotherPlane) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64, .ext = 4});
    vRM_InitExtSbuInfo(m);
    ASSERT_EQ(m.vExtSbuInfo.size(), 2u);
    for (SuperBlockBadInfo& e : m.vExtSbuInfo) e.ucState[0][0][0] = BLK_BAD;  // no good plane 0
    m.vSbuInfo = {Sbu(7, 1)};
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    RemapHashCounters counters{};
    vRM_RemapExtSbuPhase2(m, counters);
    ASSERT_EQ(m.vVirtRemap[0][0].size(), 1u);
    const RmpRecord r = m.vVirtRemap[0][0][0];
    const u16 d = m.vExtSbuInfo[0].wSbu;
    // Both sides are plane block numbers: plane 0 of SBU 7 is 14, and the donor is plane 1 of the
    // first extended SBU. ucPlane stays 0, so the donor's plane can be read only from wGoodBU.
    EXPECT_EQ(r.wDefectBU, 7 * 2 + 0);
    EXPECT_EQ(r.wGoodBU, d * 2 + 1);
    EXPECT_EQ(r.ucPlane, 0);
    EXPECT_EQ(m.vSbuInfo[0].ucState[0][0][0], BLK_VREMAPPED);
    EXPECT_EQ(m.vExtSbuInfo[0].ucState[0][0][1], BLK_BAD);
    EXPECT_EQ(m.vSbuInfo[0].wBadCount, 0);
}

TEST_F(RemapPassesTest, ExtendedPhaseOneGivesEachBlockOnce) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 32, .ext = 2});
    vRM_InitExtSbuInfo(m);
    m.vSbuInfo = {Sbu(3, 1, BLK_BAD), Sbu(4, 1, BLK_BAD), Sbu(5, 1, BLK_BAD)};
    RemapHashCounters counters{};
    vRM_RemapExtSbuPhase1(m, counters);
    ASSERT_EQ(m.vRemap[0][0][0].size(), 2u);
    // Extended SBUs are numbered directly after the 32 regular ones, so the two donors are 32 and
    // 33. The third defect finds none left and stays bad; it is not marked as failed, unlike after
    // a hash refusal.
    EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 32);
    EXPECT_EQ(m.vRemap[0][0][0][1].wGoodBU, 33);
    EXPECT_EQ(m.vSbuInfo[2].ucState[0][0][0], BLK_BAD);
    for (const SuperBlockBadInfo& e : m.vExtSbuInfo) EXPECT_EQ(e.ucState[0][0][0], BLK_BAD);
}

TEST_F(RemapPassesTest, SuperDieHashesLunOneFromItsOffset) {
    const RemapEnv env =
        MakeEnv({.C = 1, .banks = 1, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 40, .superDie = true});
    EXPECT_EQ(vRM_HashBU(env, 0, 5), 5);
    // LUN 1 of a super die is shifted by its offset, 40 + 5 = 45, while LUN 0 hashes the plain
    // number. Without the super die flag the same offset has no effect.
    EXPECT_EQ(vRM_HashBU(env, 1, 5), 45);
    const RemapEnv plain = MakeEnv({.C = 1, .banks = 1, .luns = 2, .P = 2, .blocks = 64, .lun1Offset = 40});
    EXPECT_EQ(vRM_HashBU(plain, 1, 5), 5);
}

}  // namespace
