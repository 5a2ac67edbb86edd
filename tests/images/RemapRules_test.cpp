// Remap rules, the remap hash, donor searches, state helpers and counting helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/records/AP_DevSet.h"
#include "RemapFixture.h"
#include "RemapLiteral.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Model() builds a new model on each call, so a test can change settings, states or records for
// one case without affecting the next.
class RemapRulesTest : public testsupport::SettingsTest {
protected:
    // 2 channels x 2 banks, 2 planes, S = N = 32; loader blocks 0 and 1 (both planes of SBU 0).
    _VectorInfo Model() { return MakeModel({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64}, 4); }
};

// --- predicates -----------------------------------------------------------------------------

struct RuleCase {
    const char* name;
    u16 filter;
    // The threshold is passed to the predicates as an argument; filter, policy and partialThr go
    // into the settings.
    u16 thr;
    u8 st;
    u16 sbu;
    u16 bad;
    u8 plane;
    u8 policy;
    u16 partialThr;
    // Turns on the two settings that together protect the last three units, S-3 to S-1.
    bool tail;
    // The two expected answers for the same input: remap for vRM_NeedRemap and virt for
    // vRM_NeedVirtualRemap. They often differ, for example for a remap target, which can need a
    // virtual remap but no plain one.
    bool remap;
    bool virt;
};

// Each row changes little from a neighbour, so a wrong comparison shows at its edge. With policy 2
// the die bound is 8: a bad count of 7 is still remapped, 8 is not. A zero threshold makes rule 1
// answer false but sends rule 3 on to rule 4.
TEST_F(RemapRulesTest, RuleMatrix) {
    const u8 B = BLK_BAD, G = BLK_GOOD, T = BLK_REMAP_TARGET;
    // S = 32, so the type-24 tail units are 29, 30 and 31. LunNumCount 4 x 2 planes = 8.
    const RuleCase cases[] = {
        {"rule 4: bad block of SBU 2", 0, 0, B, 2, 1, 0, 0, 0, false, true, true},
        {"rule 4: good block", 0, 0, G, 2, 1, 0, 0, 0, false, false, false},
        {"rule 4: remap target needs a virtual remap only", 0, 0, T, 5, 1, 0, 0, 0, false, false, true},
        {"rule 5: loader block 0", 0, 0, B, 0, 1, 0, 0, 0, false, false, false},
        {"rule 5: loader block 1", 0, 0, B, 0, 1, 1, 0, 0, false, false, false},
        {"rule 5: block 2 lies above both loader blocks", 0, 0, B, 1, 1, 0, 0, 0, false, true, true},
        {"rule 5: remap target of SBU 1", 0, 0, T, 1, 1, 0, 0, 0, false, false, false},
        {"rule 1: above the threshold", 3, 10, B, 11, 3, 0, 0, 5, false, true, true},
        {"rule 1: at the threshold", 3, 10, B, 10, 3, 0, 0, 5, false, false, false},
        {"rule 1: no threshold decides false", 3, 0, B, 11, 3, 0, 0, 5, false, false, false},
        {"rule 1: partial threshold reached", 3, 10, B, 11, 5, 0, 0, 5, false, true, false},
        {"rule 1: policy 2 over the die bound", 3, 10, B, 11, 8, 0, 2, 9, false, false, true},
        {"rule 2: policy 2 below the die bound", 1, 0, B, 5, 7, 0, 2, 9, false, true, true},
        {"rule 2: policy 2 at the die bound", 1, 0, B, 5, 8, 0, 2, 9, false, false, true},
        {"rule 2: policy 1 at the partial threshold", 1, 0, B, 5, 2, 0, 1, 2, false, false, false},
        {"rule 2: policy 1 above the partial threshold", 1, 0, B, 5, 3, 0, 1, 2, false, true, false},
        {"rule 2: no bad count falls to rule 4", 1, 0, B, 5, 0, 0, 1, 2, false, true, true},
        {"rule 2 looks at the low byte only", 0x0101, 0, B, 5, 9, 0, 2, 3, false, false, false},
        {"rule 3: below the threshold", 2, 10, B, 5, 1, 0, 0, 0, false, false, false},
        {"rule 3: above the threshold", 2, 10, B, 11, 1, 0, 0, 0, false, true, true},
        {"rule 3: remap target", 2, 10, T, 11, 1, 0, 0, 0, false, false, false},
        {"rule 3 without threshold falls to rule 4", 2, 0, B, 5, 1, 0, 0, 0, false, true, true},
        {"type-24 tail vetoes remaps of S-1", 0, 0, B, 31, 1, 0, 0, 0, true, false, true},
        {"type-24 tail vetoes remaps of S-3", 3, 10, B, 29, 1, 0, 0, 5, true, false, true},
        {"type-24 tail leaves S-4", 0, 0, B, 28, 1, 0, 0, 0, true, true, true},
    };
    for (const RuleCase& c : cases) {
        // A new model for each row, because a tail row sets NandClass and EnN38ALast3BUBad and
        // these must not reach later rows.
        _VectorInfo m = Model();
        // The rule is chosen by the low byte, so 0x0101 acts as 1. Falling through to rule 4 would
        // answer true for both predicates in that row, where both must be false.
        m.env.set.RemapFilter = c.filter;
        m.env.set.PartialRemapPolicy = c.policy;
        m.env.set.RmpPartialTHR = c.partialThr;
        if (c.tail) {
            m.env.set.NandClass = 24;
            m.env.set.EnN38ALast3BUBad = 1;
        }
        EXPECT_EQ(vRM_NeedRemap(c.st, c.sbu, c.bad, c.thr, m, c.plane), c.remap) << c.name;
        EXPECT_EQ(vRM_NeedVirtualRemap(c.st, c.sbu, c.bad, c.thr, m, c.plane), c.virt) << c.name;
    }
}

TEST_F(RemapRulesTest, LoaderRuleLogsTheBlockItRemaps) {
    _VectorInfo m = Model();
    testsupport::LogCapture log;
    // SBU 1 plane 1 is block 1 x 2 + 1 = 3. It lies above loader blocks 0 and 1, so it may be
    // remapped, and the log names both the loader blocks and this one.
    EXPECT_TRUE(vRM_NeedRemap(BLK_BAD, 1, 1, 0, m, 1));
    EXPECT_TRUE(log.contains("Skip Ldr Block=0,1 but remap block:3\n"));
}

// --- remap hash -----------------------------------------------------------------------------

int CountedBucket(const RemapHashCounters& before, const RemapHashCounters& after) {
    // Returns the lowest bucket whose count changed, or -1 if none did. A capacity check counts in
    // one bucket at most, so this is the bucket it chose.
    for (int i = 0; i < kRemapHashBuckets; ++i)
        if (before[i] != after[i]) return i;
    return -1;
}

struct HashCase {
    const char* name;
    GeoSpec geo;
    // Written to FwBankSet[1] after the environment is built, so a row can give bank 1 another
    // firmware bank.
    u8 fwBank1;
    u8 ch, bank, plane;
    u16 bu;
    // The bucket used while the counters are still zero, that is, the first of the two choices.
    int h1;
};

TEST_F(RemapRulesTest, HashBucketsOfKnownKeys) {
    const HashCase cases[] = {
        {"plain", {.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64}, 1, 1, 0, 1, 5, 9},
        {"LUN 1 bank shifted by the LUN offset",
         {.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 1024, .lun1Offset = 100},
         1,
         0,
         2,
         1,
         5,
         467},
        {"block above 14 bits, bank order",
         {.C = 4, .banks = 2, .luns = 1, .P = 2, .blocks = 8192},
         5,
         3,
         1,
         0,
         0x3000,
         87},
        {"super-die unit above the offset",
         {.C = 4, .banks = 2, .luns = 2, .P = 2, .blocks = 2048, .lun1Offset = 200, .superDie = true},
         1,
         2,
         1,
         1,
         300,
         845},
    };
    for (const HashCase& c : cases) {
        RemapEnv env = MakeEnv(c.geo);
        env.geo.FwBankSet[1] = c.fwBank1;
        // Both arrays start at zero for each key, so the first bucket has room and the difference
        // shows its number.
        RemapHashCounters counters{}, before{};
        ASSERT_TRUE(vRM_CheckRemapHashCapacity(env, c.ch, c.bank, c.plane, c.bu, counters));
        EXPECT_EQ(CountedBucket(before, counters), c.h1) << c.name;
    }
}

TEST_F(RemapRulesTest, SecondBucketIsTheFirstWithBit10Flipped) {
    std::mt19937 rng(17);
    RemapEnv env = MakeEnv({.C = 4, .banks = 4, .luns = 2, .P = 4, .blocks = 16000, .lun1Offset = 977});
    for (int i = 0; i < 500; ++i) {
        const u8 ch = rng() % 4, bank = rng() % 8, plane = rng() % 4;
        // The modulus keeps 0xFFFF out. That value stands for no unit and is not counted, so
        // CountedBucket would return -1.
        const u16 bu = static_cast<u16>(rng() % 0xFFFF);
        RemapHashCounters counters{}, before{};
        ASSERT_TRUE(vRM_CheckRemapHashCapacity(env, ch, bank, plane, bu, counters));
        const int h1 = CountedBucket(before, counters);
        // Filling the first bucket by hand forces the same key into its second one. The snapshot
        // is renewed afterwards, so that this fill does not show up as the counted bucket.
        counters[h1] = kRemapHashDepth;
        before = counters;
        ASSERT_TRUE(vRM_CheckRemapHashCapacity(env, ch, bank, plane, bu, counters));
        ASSERT_EQ(CountedBucket(before, counters), h1 ^ 0x400);
    }
}

TEST_F(RemapRulesTest, FullBucketsRefuseWithoutCounting) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
    RemapHashCounters counters{};
    // This is the plain key of the table above, whose first bucket is 9. Four entries fill bucket
    // 9 and the next four go to 9 ^ 0x400 = 1033.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(vRM_CheckRemapHashCapacity(env, 1, 0, 1, 5, counters)) << i;
    EXPECT_EQ(counters[9], 4);
    EXPECT_EQ(counters[9 ^ 0x400], 4);
    const RemapHashCounters full = counters;
    testsupport::LogCapture log;
    // 300 refusals are more than an 8-bit count can hold, so counting them would show up here as a
    // changed or wrapped bucket.
    for (int i = 0; i < 300; ++i) EXPECT_FALSE(vRM_CheckRemapHashCapacity(env, 1, 0, 1, 5, counters));
    EXPECT_EQ(counters, full) << "refusals never count, so the bucket cannot wrap to empty";
    // The block is printed in hex: 5 x 2 + 1 = 11 is b. The entry is the second bucket, 1033, with
    // its fill of 4.
    EXPECT_TRUE(log.contains("Fail: CH=1, CE=0, DIE=0, BLK= b, Entry=1033 (4) \n"));
    EXPECT_TRUE(vRM_CheckRemapHashCapacity(env, 1, 0, 1, 0xFFFF, counters));
    EXPECT_EQ(counters, full) << "no unit (0xFFFF) is never counted";
}

// --- donor searches -------------------------------------------------------------------------

TEST_F(RemapRulesTest, DonorSearches) {
    _VectorInfo m = Model();
    // Order as a pass may have sorted it: by bad count.
    m.vSbuInfo = {Sbu(9, 0), Sbu(1, 0), Sbu(7, 1), Sbu(12, 2), Sbu(3, 3), Sbu(20, 4)};
    // Together with the next line this leaves SBUs 20 and 3 unable to give plane 0 on die (0, 0),
    // while their plane 1 stays good.
    m.vSbuInfo[5].ucState[0][0][0] = BLK_BAD;  // SBU 20
    m.vSbuInfo[4].ucState[0][0][0] = BLK_REMAP_TARGET;
    // From the end, not reaching the SBU's own record.
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 0, 9, m), 12);
    // Plane 1 of SBU 20 is good, so the last record is taken at once. For plane 0 the walk had to
    // pass 20 and 3 before it reached 12.
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 1, 9, m), 20);
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 1, 20, m), 0) << "its own record is last";
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 0, 7, m), 12);
    // Same side of the bound.
    EXPECT_EQ(vRM_FindDonorSameSide(0, 0, 1, 9, 10, m), 3);
    // The fifth argument is the bound. With 10, SBU 9 is below it, so 20 is passed over and 3 is
    // taken. With 9, the SBU counts as the upper side and gets 20.
    EXPECT_EQ(vRM_FindDonorSameSide(0, 0, 1, 9, 9, m), 20)
        << "an SBU at the bound takes donors above it only";
    EXPECT_EQ(vRM_FindDonorSameSide(0, 0, 1, 7, 2, m), 20);
    // Partial donor: forwards up to the boundary, bad count below the partial threshold.
    m.env.set.RmpPartialTHR = 2;
    EXPECT_EQ(vRM_FindPartialDonor(0, 0, 0, 0, 20, m), 9);
    m.vSbuInfo[0].ucState[0][0][0] = BLK_BAD;
    // With SBU 9 bad the walk goes on past SBU 1, although that one is good and has no bad blocks:
    // units below 2 are not given away here. SBU 7 has count 1, below the threshold of 2.
    EXPECT_EQ(vRM_FindPartialDonor(0, 0, 0, 0, 20, m), 7);
    EXPECT_EQ(vRM_FindPartialDonor(0, 0, 0, 0, 7, m), 0) << "stops at the boundary record";
    EXPECT_EQ(vRM_FindPartialDonor(0, 0, 0, 0, 999, m), 7) << "no boundary record: the whole vector";
    // Type-24 donors lie above 254; extended donors are the first good extended unit.
    EXPECT_EQ(vRM_FindType24Donor(0, 0, 0, m), 0);
    m.vSbuInfo.push_back(Sbu(254));
    m.vSbuInfo.push_back(Sbu(255));
    // The limit is strict: 254 is passed over and 255 taken. The 0 returned before means that no
    // donor was found.
    EXPECT_EQ(vRM_FindType24Donor(0, 0, 0, m), 255);
    m.vExtSbuInfo = {Sbu(32, 1, BLK_BAD), Sbu(33), Sbu(34)};
    EXPECT_EQ(vRM_FindExtDonor(0, 0, 0, m), 33);
}

TEST_F(RemapRulesTest, Type24FlagOpensUnitsBelowTwoOnceTheWalkPassedTheTail) {
    _VectorInfo m = Model();
    m.vSbuInfo = {Sbu(40), Sbu(1), Sbu(256, 2, BLK_BAD), Sbu(0)};
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 0, 40, m), 0);
    m.env.set.NandClass = 24;
    m.env.set.EnN38ALast3BUBad = 1;
    // The walk runs from the end: 0 is refused, 256 sets the flag although its blocks are bad, and
    // 1 is then accepted.
    EXPECT_EQ(vRM_FindDonorFromEnd(0, 0, 0, 40, m), 1) << "unit 0 came before the flag, unit 1 after";
    m.env.set.RmpPartialTHR = 1;
    m.vSbuInfo = {Sbu(0), Sbu(257, 3, BLK_BAD), Sbu(1, 5), Sbu(40)};
    // The forward walk shows the same rule: 0 is refused, 257 sets the flag and 1 is accepted,
    // even though its bad count of 5 is above the partial threshold of 1.
    EXPECT_EQ(vRM_FindPartialDonor(0, 0, 0, 0, 40, m), 1);
}

TEST_F(RemapRulesTest, VirtualDonor) {
    _VectorInfo m = Model();
    m.vSbuInfo = {Sbu(6, 1), Sbu(4, 1), Sbu(8, 0), Sbu(9, 2), Sbu(5, 1)};
    m.vSbuInfo[3].ucState[1][1][0] = BLK_BAD;
    // Filled in by the search. A virtual donor may lie on any plane, so the caller needs the plane
    // as well as the SBU.
    u8 plane = 0xFF;
    EXPECT_EQ(vRM_FindVirtualDonor(1, 1, plane, 5, m, 0), 9) << "passes over its own record and bad count 0";
    EXPECT_EQ(plane, 1) << "the lowest good plane";
    // Both planes of SBU 9 are now in use on this die. The walk from the end goes on past SBU 8,
    // which has count 0, to SBU 4.
    m.vSbuInfo[3].ucState[1][1][1] = BLK_TARGET_VREMAPPED;
    EXPECT_EQ(vRM_FindVirtualDonor(1, 1, plane, 5, m, 0), 4);
    EXPECT_EQ(plane, 0);
    EXPECT_EQ(vRM_FindVirtualDonor(1, 1, plane, 5, m, 5), 6) << "below the start SBU";
    // Plane 1 of SBU 6 is still good, yet the search finds nothing: a virtually remapped plane on
    // the same die rules the SBU out as a donor.
    m.vSbuInfo[0].ucState[1][1][0] = BLK_VREMAPPED;
    m.vSbuInfo[1].ucState[1][1][0] = BLK_REMAP_TARGET;
    m.vSbuInfo[1].ucState[1][1][1] = BLK_BAD;
    EXPECT_EQ(vRM_FindVirtualDonor(1, 1, plane, 5, m, 0), 0);
}

// --- states, counts and records -------------------------------------------------------------

TEST_F(RemapRulesTest, SetBlockStateFindsTheFirstRecordAfterTheVectorIsReordered) {
    std::mt19937 rng(23);
    _VectorInfo m = Model();
    for (int round = 0; round < 30; ++round) {
        m.vSbuInfo.clear();
        for (int i = 0; i < 40; ++i)
            m.vSbuInfo.push_back(Sbu(static_cast<u16>(rng() % 60), static_cast<u16>(rng() % 5)));
        // The reference copy gets the same changes but is searched from the front, so it shows
        // which record the indexed lookup has to find. Forty records drawn from 60 numbers may
        // hold duplicates, and then the first one takes the state.
        std::vector<SuperBlockBadInfo> ref = m.vSbuInfo;
        for (int step = 0; step < 50; ++step) {
            if (step % 10 == 0) {
                auto byBad = [](const SuperBlockBadInfo& a, const SuperBlockBadInfo& b) {
                    return a.wBadCount < b.wBadCount;
                };
                std::stable_sort(m.vSbuInfo.begin(), m.vSbuInfo.end(), byBad);
                std::stable_sort(ref.begin(), ref.end(), byBad);
                // The sort has moved the records, so the index has to be built again before the
                // next state is set.
                vRM_IndexSbuInfo(m);
            }
            if (step % 17 == 0) {
                // Appended without building the index again, so the lookup must also cope with
                // records added since then.
                m.vSbuInfo.push_back(Sbu(static_cast<u16>(rng() % 60)));
                ref.push_back(m.vSbuInfo.back());
            }
            // Records use SBUs 0 to 59, so 60 to 63 have none and setting their state must change
            // nothing.
            const u16 sbu = static_cast<u16>(rng() % 64);
            const u8 st = static_cast<u8>(rng() % 9);
            vRM_SetBlockState(1, 0, 1, sbu, st, m);
            for (auto& r : ref)
                if (r.wSbu == sbu) {
                    r.ucState[1][0][1] = st;
                    break;
                }
        }
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_EQ(0, std::memcmp(&ref[i], &m.vSbuInfo[i], sizeof ref[i])) << "round " << round;
    }
}

TEST_F(RemapRulesTest, RecountCountsUnreplacedAndGivenAwayBlocks) {
    _VectorInfo m;
    m.env = MakeEnv({.C = 1, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .superDie = true});
    // The map is indexed by bank x 4 + channel, and 0xFF marks a die that is not there.
    m.env.geo.ucCEMap[3 * 4] = 0xFF;  // die (0, 3) absent: its states are not counted
    SuperBlockBadInfo r = Sbu(7, 99);
    const u8 states[4][2] = {{BLK_BAD, BLK_REMAPPED},
                             {BLK_REMAP_TARGET, BLK_VREMAP_TARGET},
                             {BLK_REMAP_FAILED, BLK_VREMAPPED},
                             {BLK_BAD, BLK_BAD}};
    for (int b = 0; b < 4; ++b)
        for (int p = 0; p < 2; ++p) r.ucState[0][b][p] = states[b][p];
    m.vSbuInfo = {r};
    m.vExtSbuInfo = {Sbu(40, 7, BLK_SPARE)};
    vRM_RecountSbuBad(m);
    // Bad, failed and given-away blocks count; remapped ones do not. Bank 0 gives 1, bank 1 gives
    // 2 and bank 2 gives 1, so the total is 4 and replaces the old 99. Banks 0 and 1 belong to LUN
    // 0, bank 2 to LUN 1.
    EXPECT_EQ(m.vSbuInfo[0].wBadCount, 4);
    EXPECT_EQ(m.vSbuInfo[0].wBadCountL0, 3);
    EXPECT_EQ(m.vSbuInfo[0].wBadCountL1, 1);
    EXPECT_EQ(m.vExtSbuInfo[0].wBadCount, 0);
}

TEST_F(RemapRulesTest, SwapRemapMovesTheReplacement) {
    _VectorInfo m = Model();
    m.vSbuInfo = {Sbu(5), Sbu(20), Sbu(21), Sbu(22)};
    m.vSbuInfo[1].ucState[0][1][1] = BLK_REMAP_TARGET;
    m.vRemap[0][1][1] = {{20, 5, DieByte(0, 1), 1}};
    testsupport::LogCapture log;
    // The fourth argument may be the defect unit or the present replacement. The record, the old
    // replacement and the new one change together: 20 becomes good again and 21 becomes the
    // target.
    EXPECT_TRUE(vRM_SwapRemap(0, 1, 1, 5, 21, m));  // by the defect unit
    EXPECT_EQ(m.vRemap[0][1][1][0].wGoodBU, 21);
    EXPECT_EQ(m.vSbuInfo[1].ucState[0][1][1], BLK_GOOD);
    EXPECT_EQ(m.vSbuInfo[2].ucState[0][1][1], BLK_REMAP_TARGET);
    EXPECT_TRUE(log.contains("(B_RMP) C:0 B:1 PL:1 DB#0005 GB#0014 -> DB#0005 GB#0015\n"));
    EXPECT_TRUE(vRM_SwapRemap(0, 1, 1, 21, 22, m));  // by the replacement
    EXPECT_EQ(m.vRemap[0][1][1][0].wGoodBU, 22);
    EXPECT_EQ(m.vSbuInfo[2].ucState[0][1][1], BLK_GOOD);
    EXPECT_EQ(m.vSbuInfo[3].ucState[0][1][1], BLK_REMAP_TARGET);
    EXPECT_TRUE(log.contains("(R_RMP) C:0 B:1 PL:1 DB#0005 GB#0015 -> DB#0005 GB#0016\n"));
    // Unit 30 is neither a defect unit nor a replacement in the list, so the record stays as it
    // was.
    EXPECT_TRUE(vRM_SwapRemap(0, 1, 1, 30, 23, m)) << "nothing matched is still true";
    EXPECT_EQ(m.vRemap[0][1][1][0].wGoodBU, 22);
}

TEST_F(RemapRulesTest, RemapRecordLookupsAndRemoval) {
    _VectorInfo m = Model();
    m.vRemap[1][0][1] = {{40, 6, DieByte(1, 0), 0}, {41, 6, DieByte(1, 0), 1}, {42, 6, DieByte(1, 0), 1}};
    m.vVirtRemap[1][0] = {{81, 13, DieByte(1, 0), 1}, {83, 13, DieByte(1, 0), 1}};
    EXPECT_EQ(vRM_GetRemapGoodBU(1, 0, 1, 6, m), 41) << "the plane must match too";
    EXPECT_EQ(vRM_GetRemapGoodBU(1, 0, 1, 7, m), 0);
    EXPECT_EQ(vRM_GetVirtRemapGoodBlock(1, 0, 13, m), 81);
    EXPECT_TRUE(vRM_RemoveRemapRecord(1, 0, 1, 6, m));
    // Removal takes the first record that matches unit and plane, here 41. Record 40 has another
    // plane and 42 comes later, so both stay.
    ASSERT_EQ(m.vRemap[1][0][1].size(), 2u);
    EXPECT_EQ(m.vRemap[1][0][1][1].wGoodBU, 42);
    EXPECT_FALSE(vRM_RemoveRemapRecord(1, 0, 1, 9, m));
    EXPECT_TRUE(vRM_RemoveVirtRemapRecord(1, 0, 1, 6, m));  // block 6 x 2 + 1 = 13
    EXPECT_EQ(m.vVirtRemap[1][0].front().wGoodBU, 83);
    // Block 6 x 2 + 0 = 12 has no record; the one left is for block 13.
    EXPECT_FALSE(vRM_RemoveVirtRemapRecord(1, 0, 0, 6, m));
}

TEST_F(RemapRulesTest, CountingHelpers) {
    _VectorInfo m = Model();
    m.env.geo.ucCEMap[1 * 4 + 1] = 0xFF;  // die (1, 1) absent
    m.vDefect[0][1] = {{4, 0x01, 0, 0}, {5, 0x00, 0, 0}, {6, 0x02, 0, 0}};
    m.vDefect[1][0] = {{4, 0x00, 0, 0}, {5, 0x00, 0, 0}};
    m.vDefect[1][1] = {{4, 0x00, 0, 0}, {5, 0x00, 0, 0}, {6, 0x00, 0, 0}};  // absent: not counted
    AP_DevSet.DumpPftFile = 1;
    std::FILE* f = std::tmpfile();
    m.pPftLog = f;
    // Die (0, 1) has two bad blocks on plane 0 and four in all. Die (1, 1) also has three defect
    // records, but it is absent and left out.
    EXPECT_EQ(vRM_GetMaxPlaneBad(m), 2u);
    EXPECT_EQ(vRM_GetMaxBankBad(m), 4u);
    for (int p = 0; p < 2; ++p) m.vRemap[0][0][p].resize(3);
    m.vRemap[1][1][0].resize(50);  // absent die
    m.vVirtRemap[0][1].resize(2);
    RemapCountSet counts{};
    counts.wChReserveRemap[0] = 10;
    counts.wChReserveVirtRemap[0] = 7;
    // Three remaps on each of two planes make 6, and the 10 reserved ones make 16. The virtual
    // count is 2 + 7 = 9 in the same way.
    EXPECT_EQ(vRM_CountChRemap(0, m, counts), 16u);
    EXPECT_EQ(vRM_CountChVirtRemap(0, m, counts), 9u);
    // The table holds 8064 records. The 6 remaps and 2 virtual remaps in use leave 8056, shared
    // among 8 planes: 1007. The 50 records of the absent die are not taken off.
    EXPECT_EQ(vRM_GetMaxReserveRemapPerPlane(m), (8064 - 6 - 2) / 8);
    m.vRemap[0][1][0].resize(8100);
    EXPECT_EQ(vRM_GetMaxReserveRemapPerPlane(m), 0) << "more remaps than the table holds leave no reserve";
    std::rewind(f);
    char text[1024] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // The text must match as a whole, so the order of the calls above is part of the test.
    EXPECT_EQ(std::string(text, got),
              "MAX Bad C:0 B:1 PL:0 Plane Count = 2\n"
              "MAX Bad C:0 B:1 Count = 4\n"
              "CH:0 Valid Remap = 6\nCH:0 Valid + Rsvd Remap = 16\n"
              "CH:0 Valid V-Remap = 2\nCH:0 Valid + Rsvd V-Remap = 9\n"
              "Remap Cnt = 6, VirtRemap Cnt = 2\nMax Reserved Remap Per Plane = 1007\n"
              "Remap Cnt = 8106, VirtRemap Cnt = 2\nMax Reserved Remap Per Plane = 0\n");
}

TEST_F(RemapRulesTest, GidCodesRoundTripAndSortsMatchBubbleSorts) {
    for (u8 planes : {1, 2, 4}) {
        RemapEnv env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = planes, .blocks = 64});
        EXPECT_EQ(vRM_GetPlaneMask(env), (1 << planes) - 1);
        for (u8 low = 0; low < 3; ++low) {
            // The high nibble carries flags that the conversion must keep; only the low nibble is
            // translated.
            const u8 gid = static_cast<u8>(0xA0 | low);
            const u8 code = vRM_GidToTable(env, gid);
            EXPECT_EQ(code & 0xF0, 0xA0) << "flags travel along";
            EXPECT_EQ(vRM_GidFromTable(env, code) & 0x0F, low);
        }
    }
    RemapEnv two = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64});
    EXPECT_EQ(vRM_GidToTable(two, 0x20), 0x22) << "no good plane";
    EXPECT_EQ(vRM_GidToTable(two, 0x03), 0x00) << "a mask the table cannot hold";
    // An unknown code gives 0 as a whole, so here the flag nibble is dropped too.
    EXPECT_EQ(vRM_GidFromTable(two, 0x27), 0x00);

    std::mt19937 rng(2);
    _VectorInfo m = Model();
    for (int round = 0; round < 20; ++round) {
        // The length may be 0, so an empty array can be sorted too.
        std::vector<u16> v(rng() % 50);
        for (auto& x : v) x = static_cast<u16>(rng() % 20);
        std::vector<u16> ref = v;
        vRM_SortU16(v.data(), v.size());
        literal::BubbleSort(ref, [](u16 a, u16 b) { return a > b; });
        ASSERT_EQ(v, ref);

        auto& d = m.vDefect[0][1];
        d.clear();
        // bGid holds the insertion number, so a change of order among records of the same unit is
        // seen.
        for (int i = 0; i < 30; ++i)
            d.push_back({static_cast<u16>(rng() % 8), static_cast<u8>(i), DieByte(0, 1), 0});
        auto dref = d;
        vRM_SortDefectByBU(m);
        literal::BubbleSort(
            dref, [](const MptDefRecord& a, const MptDefRecord& b) { return a.wBlockUnit > b.wBlockUnit; });
        for (size_t i = 0; i < d.size(); ++i)
            ASSERT_EQ(d[i].bGid, dref[i].bGid) << "stable among equal units";
    }
}

}  // namespace
