// The bad-block list operations, model building and the list files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <string>

#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "RemapFixture.h"
#include "RemapLiteral.h"
#include "TestSupport.h"
#include "WriteFaults.h"

using namespace remaptest;

namespace {

// Runs the bad-list functions on small lists and checks the words left in them, the models built
// from them and the files read and written. A list is an array of 32-bit entries that ends at the
// first zero word, and an entry holds the unit, a byte of plane mask and flags, and the die. A
// clear mask bit means a bad plane, which is why merging is a bitwise AND. Fixed cases pin down
// order and limits; random lists with fixed seeds also go through the `literal` scans, and both
// results have to agree.
class RemapListTest : public testsupport::SettingsTest {};

// R(5, 0x01, 1, 1) is 0x41010005: channel in the top two bits, bank below it, then the mask and
// flag byte, then the 16-bit unit. Mask bit p belongs to plane p; 0x20, 0x40 and 0x80 are flags.
constexpr u32 R(u16 bu, u8 gid, u8 ch, u8 bank) {
    return MakeBadRec(bu, gid, ch, bank);
}

// --- merge ----------------------------------------------------------------------------------

struct MergeCase {
    const char* name;
    std::vector<u32> in;
    std::vector<u32> out;
};

TEST_F(RemapListTest, MergeCases) {
    // Entries with the same die and unit are ANDed into the first of them, the flags included:
    // 0x03 & 0x01 = 0x01, and 0x21 & 0x41 = 0x01 loses both flags. In the last case 1 & 2 clears
    // the first entry, then 3 & 1 = 1 becomes the one entry left.
    const std::vector<MergeCase> cases = {
        {"duplicates dropped",
         {R(5, 0x23, 0, 1), R(6, 0x21, 0, 1), R(5, 0x23, 0, 1)},
         {R(5, 0x23, 0, 1), R(6, 0x21, 0, 1)}},
        {"masks intersect", {R(7, 0x03, 1, 0), R(7, 0x01, 1, 0)}, {R(7, 0x01, 1, 0)}},
        {"flags of two kinds cancel", {R(7, 0x21, 1, 0), R(7, 0x41, 1, 0)}, {R(7, 0x01, 1, 0)}},
        {"other dies and units kept",
         {R(7, 1, 0, 0), R(7, 1, 1, 0), R(7, 1, 0, 1), R(8, 1, 0, 0)},
         {R(7, 1, 0, 0), R(7, 1, 1, 0), R(7, 1, 0, 1), R(8, 1, 0, 0)}},
        {"first occurrence keeps its place",
         {R(9, 3, 0, 0), R(4, 3, 0, 0), R(9, 2, 0, 0)},
         {R(9, 2, 0, 0), R(4, 3, 0, 0)}},
        // Unit 0 of die (0,0) ANDed down to nothing is the terminator and drops out; the next
        // entry of that key then stands on its own.
        {"entry ANDed to zero",
         {R(0, 0x01, 0, 0), R(0, 0x02, 0, 0), R(0, 0x03, 0, 0), R(0, 0x01, 0, 0)},
         {R(0, 0x01, 0, 0)}},
    };
    for (const auto& c : cases) {
        ListBuf lb(c.in, 32);
        vRM_MergeBadList(lb.list);
        EXPECT_EQ(lb.entries(), c.out) << c.name;
        // Words behind the shortened list must be zero, or old entries would be read as part of
        // it.
        EXPECT_TRUE(std::all_of(lb.words.begin() + c.out.size(), lb.words.end(), [](u32 w) {
            return w == 0;
        })) << c.name;
    }
}

TEST_F(RemapListTest, MergeMatchesPairwiseMergeAndKeepsEveryBadPlane) {
    std::mt19937 rng(11);
    const RemapEnv env = MakeEnv({.C = 4, .banks = 2, .luns = 1, .P = 4, .blocks = 64});
    for (int round = 0; round < 60; ++round) {
        const auto in = RandomList(rng, env.geo, 1 + rng() % 300, 3);
        ListBuf lb(in, 400);
        std::vector<u32> ref(in);
        ref.resize(400, 0);
        vRM_MergeBadList(lb.list);
        literal::Merge(ref);
        ASSERT_EQ(lb.words, ref) << "round " << round;

        // Invariants: one entry per (die, unit); every bad plane of the input stays bad.
        std::map<u32, u32> andOf;
        for (u32 e : in) {
            // Key bits are equal within a group, so ANDing whole words changes only the mask and
            // flags; the map holds the entry each group must end up as.
            auto [it, fresh] = andOf.try_emplace(e & kBadRecKeyMask, e);
            if (!fresh) it->second &= e;
        }
        std::map<u32, int> seen;
        for (u32 e : lb.entries()) {
            ASSERT_EQ(++seen[e & kBadRecKeyMask], 1);
            // (Unit 0 of die (0, 0) may AND down to the terminator value and start over.)
            if ((e & kBadRecKeyMask) != 0) {
                ASSERT_EQ(e, andOf[e & kBadRecKeyMask]);
            }
        }
        ListBuf again(lb.entries(), 400);
        vRM_MergeBadList(again.list);
        ASSERT_EQ(again.entries(), lb.entries()) << "merge is idempotent";
    }
}

// --- removing dies --------------------------------------------------------------------------

TEST_F(RemapListTest, RemoveBankRemovesEveryEntryOfTheDieIncludingTheLast) {
    // The survivor has to move to the front, because a hole left in the list would be a zero word
    // and end it early.
    ListBuf lb({R(4, 1, 0, 1), R(5, 1, 1, 1), R(6, 1, 0, 1)});
    vRM_RemoveBankBadList(lb.list, DieByte(0, 1));
    EXPECT_EQ(lb.entries(), (std::vector<u32>{R(5, 1, 1, 1)}));
}

TEST_F(RemapListTest, RemoveMissingBankDropsDiesThatLeftTheDieMapAndTheirLun1Twin) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 64});
    // With two banks per LUN, the LUN 1 twin of bank b is bank b + 2: losing the die at channel 0,
    // bank 1 also removes the entries of bank 3. Bank 2 stays, as its partner bank 0 is still in
    // the map.
    env.geo.bBank_Ch_Remap[0][0] = 0x00;
    env.geo.bBank_Ch_Remap[1][0] = 0x01;  // die 0x02 (previously at channel 0, bank 1) is gone
    u8 prev[32];
    // The old map has eight slots per channel, channel 0 from index 0 and channel 1 from index 8;
    // 0xFF marks a slot without a die.
    std::memset(prev, 0xFF, sizeof prev);
    prev[0] = 0x00;
    prev[1] = 0x02;
    prev[8] = 0x01;
    ListBuf lb({R(4, 1, 0, 0), R(4, 1, 0, 1), R(4, 1, 0, 3), R(4, 1, 1, 0), R(4, 1, 0, 2)});
    testsupport::LogCapture log;
    vRM_RemoveMissingBankBadList(env, lb.list, prev, 2);
    EXPECT_EQ(lb.entries(), (std::vector<u32>{R(4, 1, 0, 0), R(4, 1, 1, 0), R(4, 1, 0, 2)}));
    EXPECT_TRUE(log.contains("REM C:0 B:1 Bad List\n"));
    EXPECT_TRUE(log.contains("REM LUN1 C:0 B:3  Bad List\n"));
}

// --- NandClass 24 tail ----------------------------------------------------------------------

TEST_F(RemapListTest, Type24TailIsBadOnEveryPresentDie) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 32});  // N = 16
    const u16 n = env.geo.N;
    // The tail is units 13, 14 and 15. The two entries already there are rewritten in place, 0x20
    // having no mask bit set, and the other four of 3 units x 2 dies are appended by unit, then by
    // die. Unit 5 lies outside the tail and keeps its flags.
    ListBuf lb({R(5, 0x21, 0, 0), R(n - 1, 0x41, 1, 0), R(n - 3, 0x02, 0, 0)});
    ASSERT_TRUE(vRM_MarkType24LastSbu(env, lb.list));
    // Existing tail entries become all-planes bad with the defect flag; every present die gets
    // each tail unit, also the unit that one die already had.
    const std::vector<u32> want = {R(5, 0x21, 0, 0),     R(n - 1, 0x20, 1, 0), R(n - 3, 0x20, 0, 0),
                                   R(n - 3, 0x20, 1, 0), R(n - 2, 0x20, 0, 0), R(n - 2, 0x20, 1, 0),
                                   R(n - 1, 0x20, 0, 0)};
    EXPECT_EQ(lb.entries(), want);
}

TEST_F(RemapListTest, Type24TailRefusedWhenTheListIsFull) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 32});
    // The tail needs six new entries and only two more fit, so the call must fail.
    ListBuf lb({R(5, 1, 0, 0), R(6, 1, 0, 0)}, 5);  // room for 4 entries
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_MarkType24LastSbu(env, lb.list));
    EXPECT_TRUE(log.contains("bad list full"));
    EXPECT_EQ(lb.words.back(), 0u) << "the terminator word is never used";
}

// --- per-plane padding ----------------------------------------------------------------------

TEST_F(RemapListTest, PaddingAddsEntriesAtTheHighestUnitsNotYetBad) {
    RemapEnv env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 16});  // N = 16
    env.set.RdPerPlaneBad = 3;
    // Mask bit 0 of 0x20 is clear, so this plane has one bad unit and needs two more for the
    // target of 3. Unit 15 is taken, so 14 and 13 get entries with the padding flag 0x80. The
    // logged count is the one from before the padding.
    ListBuf lb({R(15, 0x20, 0, 0)});
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_CountPlaneBadBlocks(env, lb.list));
    EXPECT_EQ(lb.entries(), (std::vector<u32>{R(15, 0x20, 0, 0), R(14, 0x80, 0, 0), R(13, 0x80, 0, 0)}));
    EXPECT_TRUE(log.contains("C:0 B:0 P:0 BB_CNT= 1\n"));
}

TEST_F(RemapListTest, PaddingMatchesTheLiteralScanAndMeetsItsTarget) {
    std::mt19937 rng(5);
    const GeoSpec specs[] = {{.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64},
                             {.C = 1, .banks = 2, .luns = 2, .P = 4, .blocks = 128, .ext = 8},
                             {.C = 3, .banks = 1, .luns = 1, .P = 1, .blocks = 40}};
    for (const GeoSpec& spec : specs)
        for (int round = 0; round < 15; ++round) {
            RemapEnv env = MakeEnv(spec);
            // The die map is indexed by bank x 4 + channel, and 0xFF marks a missing die.
            env.geo.ucCEMap[0] = 0xFF;  // die (0, 0) absent
            env.set.RdPerPlaneBad = static_cast<u16>(1 + rng() % 12);
            const auto in = RandomList(rng, env.geo, rng() % 60, env.geo.K + 1);
            ListBuf lb(in, 4096);
            std::vector<u32> ref(in);
            ref.resize(4096, 0);
            ASSERT_TRUE(vRM_CountPlaneBadBlocks(env, lb.list));
            literal::CountPlaneBad(env.geo, env.set.RdPerPlaneBad, ref);
            ASSERT_EQ(lb.words, ref) << "round " << round;

            // Every present plane reaches the target when units 4..N-1 allow it; padding entries
            // carry the padded flag.
            for (int ch = 0; ch < env.geo.C; ++ch)
                for (int b = 0; b < env.geo.K; ++b) {
                    if (!env.geo.Present(ch, b)) continue;
                    for (int p = 0; p < env.geo.P; ++p) {
                        int bad = 0;
                        for (u32 e : lb.entries())
                            bad += BadRecDie(e) == DieByte(ch, b) && !(BadRecGid(e) & (1 << p));
                        // At least, not equal: the input may already have more bad units than the
                        // target. Padding stays off units 0 to 3, so N - 4 is the most it can
                        // provide.
                        EXPECT_GE(bad, std::min<int>(env.set.RdPerPlaneBad, env.geo.N - 4));
                    }
                }
        }
}

TEST_F(RemapListTest, PaddingRefusedWhenTheListIsFull) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
    // 40 per plane is more than units 4 to 31 can give, so all 28 are needed on each of 4 dies.
    // That is at least 112 entries, even where one covers both planes, and 99 fit beside the
    // terminator.
    env.set.RdPerPlaneBad = 40;
    ListBuf lb({R(5, 1, 0, 0)}, 100);
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_CountPlaneBadBlocks(env, lb.list));
    EXPECT_TRUE(log.contains("bad list full (99 entries) during the per-plane padding"));
    EXPECT_EQ(lb.words.back(), 0u);
}

// --- insert ---------------------------------------------------------------------------------

TEST_F(RemapListTest, InsertMergesWithTheNewFlagsAppendsOrRefuses) {
    // Four words hold three entries and the terminator. The result tells what happened: 0 merged
    // into an entry, 1 appended, -1 refused. The masks give 0x03 & 0x01 = 0x01, but the new flag
    // 0x40 replaces the old 0x20, where vRM_MergeBadList would drop both.
    ListBuf lb({R(7, 0x23, 0, 0), R(8, 0x21, 0, 0)}, 4);
    EXPECT_EQ(vRM_InsertBadList(R(7, 0x41, 0, 0), lb.list), 0);
    EXPECT_EQ(lb.words[0], R(7, 0x41, 0, 0)) << "masks ANDed, flags of the new entry";
    EXPECT_EQ(vRM_InsertBadList(R(9, 0x20, 1, 0), lb.list), 1);
    EXPECT_EQ(lb.entries().size(), 3u);
    testsupport::LogCapture log;
    EXPECT_EQ(vRM_InsertBadList(R(10, 0x20, 1, 0), lb.list), -1);
    EXPECT_TRUE(log.contains("not added"));
    EXPECT_EQ(lb.words[3], 0u);
}

// --- model building -------------------------------------------------------------------------

TEST_F(RemapListTest, BuildDefRecordsSortsByUnitKeepsListOrderAndDropsDiesOutsideTheMap) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 8});  // S 32, N 36
    env.geo.ucCEMap[1 * 4 + 1] = 0xFF;  // die (1, 1) absent
    _VectorInfo m;
    m.env = env;
    // Unit 3 sorts first, and the two entries of unit 9 stay separate in list order. Unit 33 lies
    // between S = 32 and N = 36 and goes to the extended records; unit 40 is past N. The last
    // three name dies that are absent, past the bank count and past the channel count, and each is
    // logged as it is dropped.
    ListBuf lb({R(9, 0x01, 0, 0), R(3, 0x02, 0, 0), R(9, 0x00, 0, 0), R(33, 0x01, 0, 0), R(40, 0x01, 0, 0),
                R(5, 0x01, 1, 1), R(5, 0x01, 0, 2), R(5, 0x01, 2, 0)});
    testsupport::LogCapture log;
    vRM_BuildDefRecords(lb.list, m);
    ASSERT_EQ(m.vDefect[0][0].size(), 3u);
    EXPECT_EQ(m.vDefect[0][0][0].wBlockUnit, 3);
    EXPECT_EQ(m.vDefect[0][0][1].bGid, 0x01);
    EXPECT_EQ(m.vDefect[0][0][2].bGid, 0x00);
    ASSERT_EQ(m.vExtDefect[0][0].size(), 1u) << "units of N or more are in no vector";
    EXPECT_EQ(m.vExtDefect[0][0][0].wBlockUnit, 33);
    EXPECT_TRUE(m.vDefect[1][1].empty());
    EXPECT_TRUE(log.contains("entry 41010005 dropped: die C:1 B:1"));
    EXPECT_TRUE(log.contains("die C:0 B:2"));
    EXPECT_TRUE(log.contains("die C:2 B:0"));
}

TEST_F(RemapListTest, ModelBuildingMatchesTheLiteralScans) {
    std::mt19937 rng(3);
    const GeoSpec specs[] = {{.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64, .ext = 6},
                             {.C = 1, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .superDie = true}};
    for (const GeoSpec& spec : specs)
        for (int round = 0; round < 20; ++round) {
            RemapEnv env = MakeEnv(spec);
            env.geo.ucCEMap[4] = 0xFF;  // die (0, 1) absent
            // Only entries inside the die map: the literal steps index by any die.
            std::vector<u32> in;
            for (u32 e : RandomList(rng, env.geo, 200, env.geo.K))
                if (env.geo.Present(BadRecCh(e), BadRecBank(e))) in.push_back(e);
            ListBuf lb(in, 512);
            _VectorInfo fast, slow;
            fast.env = slow.env = env;
            vRM_BuildDefRecords(lb.list, fast);
            literal::BuildDefRecords(lb.words, slow);
            // The defect records have to be built first, since the SBU table is derived from them.
            vRM_InitSbuInfo(fast);
            literal::InitSbuInfo(slow);
            vRM_InitExtSbuInfo(fast);
            for (int ch = 0; ch < 4; ++ch)
                for (int b = 0; b < 16; ++b) {
                    ASSERT_EQ(fast.vDefect[ch][b].size(), slow.vDefect[ch][b].size());
                    for (size_t i = 0; i < fast.vDefect[ch][b].size(); ++i) {
                        const MptDefRecord &x = fast.vDefect[ch][b][i], &y = slow.vDefect[ch][b][i];
                        ASSERT_EQ(x.wBlockUnit, y.wBlockUnit);
                        ASSERT_EQ(x.bGid, y.bGid);
                        ASSERT_EQ(x.ucChBank, y.ucChBank);
                    }
                    ASSERT_EQ(fast.vExtDefect[ch][b].size(), slow.vExtDefect[ch][b].size());
                }
            ASSERT_EQ(fast.vSbuInfo.size(), slow.vSbuInfo.size());
            // The records are compared as raw bytes, so every field and state counts, also for
            // absent dies.
            for (size_t i = 0; i < fast.vSbuInfo.size(); ++i)
                ASSERT_EQ(0, std::memcmp(&fast.vSbuInfo[i], &slow.vSbuInfo[i], sizeof(SuperBlockBadInfo)));
            // Extended units get a record each whether or not they have entries: 6 extended blocks
            // over 2 planes make 3 records, and without extended blocks there are none.
            ASSERT_EQ(fast.vExtSbuInfo.size(), static_cast<size_t>(env.geo.N - env.geo.S));
        }
}

TEST_F(RemapListTest, SbuInfoHasRecordsOnlyForUnitsWithEntriesOnPresentDies) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .superDie = true});
    _VectorInfo m;
    m.env = env;
    // Mask 0x01 leaves plane 0 good and plane 1 bad; 0x00 on bank 3 makes both planes bad. Banks 0
    // and 1 are LUN 0, banks 2 and 3 LUN 1, so unit 4 counts 1 + 2 = 3. Unit 6 gets a record with
    // count 0, while unit 5, without an entry, gets none.
    m.vDefect[0][0].push_back({4, 0x01, DieByte(0, 0), 0});
    m.vDefect[1][3].push_back({4, 0x00, DieByte(1, 3), 0});
    m.vDefect[1][1].push_back({6, 0x03, DieByte(1, 1), 0});  // on the list, but no bad plane
    vRM_InitSbuInfo(m);
    ASSERT_EQ(m.vSbuInfo.size(), 2u);
    const SuperBlockBadInfo& r = m.vSbuInfo[0];
    EXPECT_EQ(r.wSbu, 4);
    EXPECT_EQ(r.wBadCount, 3);
    EXPECT_EQ(r.wBadCountL0, 1);
    EXPECT_EQ(r.wBadCountL1, 2);
    EXPECT_EQ(r.ucState[0][0][1], BLK_BAD);
    EXPECT_EQ(r.ucState[0][0][0], BLK_GOOD);
    EXPECT_EQ(m.vSbuInfo[1].wSbu, 6);
    EXPECT_EQ(m.vSbuInfo[1].wBadCount, 0);
}

// A record's bad counts are the present planes in a bad state (0, 5, 6 or 7), per LUN in
// super-die mode, whatever the other state bytes hold; random state bytes on geometries from one
// plane to every die and plane, with a die left out.
TEST(RemapRecount, CountsEveryPresentPlaneInABadStateAndNothingElse) {
    struct Shape {
        GeoSpec spec;
        int missingCh, missingBank;  // -1: every die present
    } shapes[] = {
        {{.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 64}, -1, -1},
        {{.C = 4, .banks = 4, .luns = 1, .P = 2, .blocks = 64}, -1, -1},
        {{.C = 3, .banks = 3, .luns = 1, .P = 2, .blocks = 64}, 2, 1},
        {{.C = 4, .banks = 8, .luns = 2, .P = 1, .blocks = 64, .superDie = true}, -1, -1},
        {{.C = 2, .banks = 2, .luns = 2, .P = 4, .blocks = 64, .superDie = true}, 1, 3},
        {{.C = 4, .banks = 8, .luns = 2, .P = 4, .blocks = 64}, 0, 15},
    };
    std::mt19937 rng(116);
    for (const Shape& shape : shapes) {
        RemapEnv env = MakeEnv(shape.spec);
        RemapGeometry& g = env.geo;
        if (shape.missingCh >= 0) g.ucCEMap[shape.missingBank * 4 + shape.missingCh] = 0xFF;
        for (int round = 0; round < 200; ++round) {
            SuperBlockBadInfo r{};
            // Mostly the states the tables use, sometimes any byte.
            for (u8& st : std::span(&r.ucState[0][0][0], sizeof r.ucState))
                st = static_cast<u8>(rng() % 4 == 0 ? rng() % 256 : rng() % 13);
            // The random bytes also fill absent dies and planes past P, where many look bad; the
            // loop bounds and the presence test keep them out of the expected count.
            unsigned all = 0, lun0 = 0;
            for (int ch = 0; ch < g.C; ++ch)
                for (int b = 0; b < g.K; ++b)
                    for (int p = 0; p < g.P; ++p)
                        if (g.Present(ch, b) && vRM_StateCountsBad(r.ucState[ch][b][p])) {
                            ++all;
                            lun0 += b < g.ucBankNum;
                        }
            // The marker value tells written from untouched: super-die mode must overwrite both
            // counts, the other mode must leave them.
            r.wBadCountL0 = r.wBadCountL1 = 0xEEEE;
            vRM_RecountRecord(r, g);
            SCOPED_TRACE(::testing::Message() << "C " << int{g.C} << ", K " << int{g.K} << ", P " << int{g.P}
                                              << ", round " << round);
            ASSERT_EQ(r.wBadCount, all);
            if (g.SuperDie) {
                ASSERT_EQ(r.wBadCountL0, lun0);
                ASSERT_EQ(r.wBadCountL1, all - lun0);
            } else {
                ASSERT_EQ(r.wBadCountL0, 0xEEEE);  // left alone outside super-die mode
            }
        }
    }
}

// --- defect list file -----------------------------------------------------------------------

struct DefFileCase {
    const char* name;
    const char* content;  // nullptr: no file
    bool ok;
    // The list after the call. A failed load leaves it empty, so neither the entries read from the
    // drive nor those parsed before the error remain.
    std::vector<u32> list;
};

TEST_F(RemapListTest, LoadDefListFileCases) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64});
    env.geo.SectorPerPage = 1;  // one page holds 127 entries and the terminator
    std::string tooMany;
    for (int i = 1; i <= 128; ++i) tooMany += std::to_string(i) + "\n";
    std::string full;
    for (int i = 1; i <= 127; ++i) full += std::to_string(i) + " ";
    std::vector<u32> fullList;
    // The numbers are written with decimal digits but read as hexadecimal: the text 10 becomes
    // entry 0x10.
    for (int i = 1; i <= 127; ++i) fullList.push_back(std::stoul(std::to_string(i), nullptr, 16));
    // Carriage returns and leading blanks are accepted. A zero ends the list as it does in memory,
    // so the entry behind it is not taken. Nine digits no longer fit an entry, and 128 values
    // would leave no word of the page for the terminator.
    const std::vector<DefFileCase> cases = {
        {"missing file", nullptr, false, {}},
        {"entries", "00210005\n40230007\r\n  0x00200009\n", true, {0x00210005, 0x40230007, 0x00200009}},
        {"zero ends the list", "00210005\n0\n00210006\n", true, {0x00210005}},
        {"not hexadecimal", "00210005\nzz\n", false, {}},
        {"above 32 bits", "100210005\n", false, {}},
        {"one page exactly", full.c_str(), true, fullList},
        {"more than one page", tooMany.c_str(), false, {}},
        {"empty file", "", true, {}},
        {"a folder of that name", "", false, {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_->path() / kDefListFileName);
        // A folder of that name exists but holds no text to read; it must fail and not pass for an
        // empty file, which is valid.
        if (std::string_view(c.name) == "a folder of that name")
            std::filesystem::create_directory(dir_->path() / kDefListFileName);
        else if (c.content)
            testsupport::WriteFile(dir_->path() / kDefListFileName, c.content);
        ListBuf lb({0x11111111, 0x22222222}, 256);  // the list read from the drive
        testsupport::LogCapture log;
        EXPECT_EQ(vRM_LoadDefListFile(env, lb.list), c.ok) << c.name;
        EXPECT_EQ(lb.entries(), c.list) << c.name;
        EXPECT_TRUE(log.contains(c.ok ? "Load From File\n" : "Load File Fail")) << c.name;
    }
}

// --- original-list port log -----------------------------------------------------------------

TEST_F(RemapListTest, OriginalListIsGroupedByUnitThenDie) {
    RemapEnv env = MakeEnv({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 32});  // N 16
    env.port = 3;
    // The slashes and the blank are dropped for the file name, giving SN..1234, so it stays a
    // single name inside the log folder.
    env.sDriveSN = "SN/../12 34";
    env.set.DumpPftFile = 1;
    AP_DevSet.DumpPftFile = 1;
    env.geo.ucCEMap[4 + 1] = 0xFF;  // die (1, 1) absent
    std::filesystem::create_directory(dir_->path() / "log");
    // Dropped are the entry of absent die (1, 1) and unit 16, which is past the last unit 15; four
    // of six remain. Unit 4 comes first with its two entries of one die in list order, 0x02 before
    // 0x01, then unit 9 with die 0x00 before 0x40.
    ListBuf lb({R(9, 1, 1, 0), R(4, 2, 0, 1), R(9, 0, 0, 0), R(4, 0, 1, 1), R(16, 0, 0, 0), R(4, 1, 0, 1)});
    vRM_WriteOriginalGdpList(env, lb.list, 0x20);
    const auto path = dir_->path() / "log" / "RDT_3_SN..1234_03021405.log";
    ASSERT_TRUE(std::filesystem::exists(path)) << vRM_PortLogPath(env, "RDT");
    EXPECT_EQ(testsupport::ReadFile(path), "01020004\n01010004\n00000009\n40010009\n\nCOUNT=4\n");
}

TEST_F(RemapListTest, OriginalListNameFollowsTheModeBitsAndSwitches) {
    RemapEnv env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 16});
    env.sDriveSN = "A1";
    AP_DevSet.DumpPftFile = 1;
    std::filesystem::create_directory(dir_->path() / "log");
    ListBuf lb({R(5, 0, 0, 0)});
    // 0x21 gives ERA and 0x24 RDT, so bit 0x20 goes before bit 0x04; 0x04 alone gives L2E. 0x02
    // gives FAC, as does the mode 0 used further down.
    const std::pair<u8, const char*> modes[] = {{0x21, "ERA"}, {0x24, "RDT"}, {0x04, "L2E"}, {0x02, "FAC"}};
    for (auto [mode, kind] : modes) {
        env.set.DumpPftFile = 0;
        vRM_WriteOriginalGdpList(env, lb.list, mode);
        EXPECT_FALSE(std::filesystem::exists(vRM_PortLogPath(env, kind))) << "nothing without DumpPftFile";
        env.set.DumpPftFile = 1;
        vRM_WriteOriginalGdpList(env, lb.list, mode);
        EXPECT_TRUE(std::filesystem::exists(vRM_PortLogPath(env, kind))) << kind;
    }
    env.set.DisableMptLog = 1;
    // The FAC file from the loop has an entry in it, so the empty result shows that the call
    // truncates it and writes nothing.
    vRM_WriteOriginalGdpList(env, lb.list, 0);
    EXPECT_EQ(testsupport::ReadFile(vRM_PortLogPath(env, "FAC")), "")
        << "DisableMptLog bit 0 leaves it empty";

    // A list that cannot be saved is logged, and leaves no cut list under its name: the one of
    // before stays (a full disk), or none is made (no log folder).
    env.set.DisableMptLog = 0;
    {
        testsupport::LogCapture log;
        // The first write fails while this object lives. It ends with the block, so the last save
        // meets only the missing folder.
        const testsupport::FailNthWrite full(1);
        vRM_WriteOriginalGdpList(env, lb.list, 0);
        EXPECT_TRUE(log.contains(vRM_PortLogPath(env, "FAC").string() + " cannot be written")) << log.text();
    }
    EXPECT_EQ(testsupport::ReadFile(vRM_PortLogPath(env, "FAC")), "");
    std::filesystem::remove_all(dir_->path() / "log");
    testsupport::LogCapture log;
    vRM_WriteOriginalGdpList(env, lb.list, 0);
    EXPECT_TRUE(log.contains(vRM_PortLogPath(env, "FAC").string() + " cannot be written")) << log.text();
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / "log"));
}

TEST_F(RemapListTest, OriginalListOrderMatchesTheLiteralScan) {
    std::mt19937 rng(9);
    RemapEnv env = MakeEnv({.C = 3, .banks = 2, .luns = 2, .P = 2, .blocks = 64, .ext = 4});
    env.geo.ucCEMap[2 * 4 + 1] = 0xFF;
    env.set.DumpPftFile = 1;
    AP_DevSet.DumpPftFile = 1;
    std::filesystem::create_directory(dir_->path() / "log");
    for (int round = 0; round < 10; ++round) {
        const auto in = RandomList(rng, env.geo, 150, env.geo.K + 2);
        ListBuf lb(in, 256);
        vRM_WriteOriginalGdpList(env, lb.list, 0);
        std::string want;
        const auto order = literal::OriginalListOrder(env.geo, lb.words);
        for (u32 e : order) {
            char line[16];
            std::snprintf(line, sizeof line, "%08X\n", e);
            want += line;
        }
        want += "\nCOUNT=" + std::to_string(order.size()) + "\n";
        ASSERT_EQ(testsupport::ReadFile(vRM_PortLogPath(env, "FAC")), want);
    }
}

// --- per-port snapshot ----------------------------------------------------------------------

TEST_F(RemapListTest, EnvironmentIsACopyOfTheRecordsAndRefusesUnusableGeometry) {
    // Saved and put back at the end, since these records are globals that outlive the test.
    const _AP_FlashSet keepSet = AP_FlashSet;
    const _AP_Flash keepFlash = AP_Flash;
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucPlanes = 2;
    AP_Flash.ucLun = 2;
    AP_Flash.wTotalBlock = 1000;
    AP_Flash.wSBUNum = 250;
    AP_Flash.wCEExtendBlock = 12;
    AP_Flash.wExtendBlockUnit = 300;
    AP_Flash.ucSectorPerPage = 32;
    AP_INIState.EnSuperDie = 1;
    AP_INIState.RemapFilter = 3;
    AP_OtSet.wFwNeedBU = 53;
    AP_OtSet.dwTotalNeedDataBU = 443;
    RemapEnv env;
    ASSERT_TRUE(vRM_MakeRemapEnv(5, "SN1", env));
    EXPECT_EQ(env.set.FwNeedBU, 53);
    EXPECT_EQ(env.set.TotalNeedDataBU, 443u);
    AP_OtSet.wFwNeedBU = 0;
    AP_OtSet.dwTotalNeedDataBU = 0;
    // K is 2 banks x 2 LUNs = 4. N is (1000 / 2 + 12) / 2 = 256: the blocks of one LUN plus the
    // extended ones, divided by the planes. U is taken unchanged from wExtendBlockUnit.
    EXPECT_EQ(env.geo.K, 4);
    EXPECT_EQ(env.geo.N, (1000 / 2 + 12) / 2);
    EXPECT_EQ(env.geo.U, 300);
    EXPECT_TRUE(env.geo.SuperDie);
    EXPECT_EQ(env.set.RemapFilter, 3);
    AP_INIState.RemapFilter = 0;  // another port's change does not reach this copy
    EXPECT_EQ(env.set.RemapFilter, 3);

    // 9 banks x 2 LUNs = 18, more than the 16 bank slots per channel in the model arrays.
    AP_FlashSet.ucBankNum = 9;  // 18 banks per channel
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_MakeRemapEnv(5, "SN1", env));
    EXPECT_TRUE(log.contains("flash geometry not usable (bank count)"));
    // Back to a valid bank count, so that the 3 planes alone cause the refusal.
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucPlanes = 3;
    EXPECT_FALSE(vRM_MakeRemapEnv(5, "SN1", env));
    AP_FlashSet = keepSet;
    AP_Flash = keepFlash;
}

}  // namespace
