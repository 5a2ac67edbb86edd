// Virtual remap, the revert, the virtual-SBU bitmap, spare and later-reserve blocks, and the
// sorts of the record vectors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapRules.h"
#include "RemapFixture.h"
#include "RemapLiteral.h"
#include "RemapPassLiteral.h"
#include "RemapRandomModel.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// The fixture adds nothing of its own. The tests build a small model or environment by hand, run
// one or two passes on it and then check block states, remap records and log text side by side,
// because a pass has to keep them in step.
class RemapReserveTest : public testsupport::SettingsTest {};

// Reads bank 0 only, which fits the one-bank models it is used on. It looks the record up by SBU
// number, so it still works after a pass has reordered vSbuInfo. The result is dereferenced
// unchecked: the SBU must have a record.
u8 State(_VectorInfo& m, u16 sbu, int ch, int p) {
    return vRM_FindSbuInfo(m, sbu)->ucState[ch][0][p];
}

// Two dies (channels 0 and 1), 2 planes. Records 0-8 (SBUs 10-18) have plane 0 of die 1 bad;
// record 9 (SBU 19) plane 0 of die 0. vDefect makes the worst die have `worstDie` bad blocks.
_VectorInfo LimitModel(u16 worstDie) {
    _VectorInfo m = MakeModel({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    for (u16 i = 0; i < 10; ++i) {
        // The bad count is given by hand and must agree with the one bad block set on the next
        // line.
        SuperBlockBadInfo r = Sbu(static_cast<u16>(10 + i), 1);
        r.ucState[i < 9 ? 1 : 0][0][0] = BLK_BAD;
        m.vSbuInfo.push_back(r);
    }
    // The repair limit comes from these entries and not from the block states: die 1 has nine bad
    // blocks in the states whatever worstDie is. 0x40 is the die byte of channel 1, bank 0, with
    // the channel in the top two bits.
    for (u16 i = 0; i < worstDie; ++i)
        m.vDefect[1][0].push_back(MptDefRecord{static_cast<u16>(10 + i), 2, 0x40, 0});
    return m;
}

// The two runs differ in the defect list alone. SBU 19 is the tenth record, so its state shows
// whether nine or ten SBUs were visited.
TEST_F(RemapReserveTest, VirtualRemapVisitsAsManySbusAsTheWorstDieAllows) {
    {
        // 10 records x 2 planes, worst die 3: ceil(17 / 2) = 9 SBUs, so SBU 19 stays bad.
        _VectorInfo m = LimitModel(3);
        RemapHashCounters counters{};
        testsupport::LogCapture log;
        // The counters start at zero, so the remap hash is empty and the SBU limit is what ends
        // the repairs. The last argument is the start SBU; 0 lets all ten records take part.
        vRM_VirtualRemap(m, counters, 0);
        EXPECT_TRUE(log.contains("VIR MAX BAD = 3, TOTAL BLK=20, MAX RMP=9\r"));
        EXPECT_EQ(State(m, 19, 0, 0), BLK_BAD);
        EXPECT_EQ(State(m, 10, 1, 0), BLK_VREMAPPED);
    }
    {
        // Worst die 1: ceil(19 / 2) = 10, so the tenth SBU is repaired too.
        _VectorInfo m = LimitModel(1);
        RemapHashCounters counters{};
        vRM_VirtualRemap(m, counters, 0);
        EXPECT_EQ(State(m, 19, 0, 0), BLK_VREMAPPED);
    }
}

TEST_F(RemapReserveTest, VirtualRemapAboveTheStartOnly) {
    // start = 5: SBU 3 is below (never a donor), SBU 5 is the start (a donor, never repaired).
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    SuperBlockBadInfo s3 = Sbu(3, 1), s5 = Sbu(5, 1), s8 = Sbu(8, 1);
    s3.ucState[0][0][0] = BLK_BAD;
    s5.ucState[0][0][0] = BLK_BAD;
    s8.ucState[0][0][0] = BLK_BAD;
    // The records are not in SBU order, so lying below the start has to be judged by SBU number
    // and not by position in the vector.
    m.vSbuInfo = {s8, s3, s5};
    RemapHashCounters counters{};
    vRM_VirtualRemap(m, counters, 5);
    ASSERT_EQ(m.vVirtRemap[0][0].size(), 1u);
    // Virtual remap records hold block numbers, SBU x P + plane, because the two blocks may lie on
    // different planes. Here good block 11 is SBU 5 plane 1 and defect block 16 is SBU 8 plane 0.
    EXPECT_EQ(m.vVirtRemap[0][0][0].wGoodBU, 5 * 2 + 1);
    EXPECT_EQ(m.vVirtRemap[0][0][0].wDefectBU, 8 * 2 + 0);
    EXPECT_EQ(State(m, 5, 0, 0), BLK_BAD);
    EXPECT_EQ(State(m, 5, 0, 1), BLK_VREMAP_TARGET);
    EXPECT_EQ(State(m, 3, 0, 1), BLK_GOOD);
    // A repaired block no longer counts as bad, so SBU 8 drops from 1 to 0. A block given away
    // counts as lost, so SBU 5 rises from 1 to 2: its own bad plane 0 and the donated plane 1.
    EXPECT_EQ(vRM_FindSbuInfo(m, 8)->wBadCount, 0);
    EXPECT_EQ(vRM_FindSbuInfo(m, 5)->wBadCount, 2);
}

TEST_F(RemapReserveTest, VirtualRemapOfAReplacementBlock) {
    // SBU 6's plane 0 serves SBU 4; it is virtually remapped in its turn.
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    // SBU 6 has count 1 although none of its blocks is bad: its plane 0 was given away to SBU 4,
    // which leaves a hole of the same kind as a bad block.
    SuperBlockBadInfo s4 = Sbu(4, 0), s6 = Sbu(6, 1), s9 = Sbu(9, 1);
    s4.ucState[0][0][0] = BLK_REMAPPED;
    s6.ucState[0][0][0] = BLK_REMAP_TARGET;
    s9.ucState[0][0][0] = BLK_BAD;
    m.vSbuInfo = {s4, s6, s9};
    // A plain remap record holds SBU numbers, the good unit first and then the defect unit; the
    // plane is the same for both and stands in the last field.
    m.vRemap[0][0][0] = {RmpRecord{6, 4, 0, 0}};
    RemapHashCounters counters{};
    vRM_VirtualRemap(m, counters, 0);
    // The combined state keeps both roles of the block: it still replaces SBU 4's plane 0, while
    // its own place in SBU 6 is filled by SBU 9. With BLK_VREMAPPED alone the first role would be
    // lost, and the revert has to tell them apart.
    EXPECT_EQ(State(m, 6, 0, 0), BLK_TARGET_VREMAPPED);
    // Plane 1 is the donor because plane 0 of SBU 9 is bad.
    EXPECT_EQ(State(m, 9, 0, 1), BLK_VREMAP_TARGET);
}

// Undoing a remap has to change the record, the state of the repaired block, the state of its
// replacement and the bad counts of both SBUs. The checks cover all of these, since a leftover in
// one place would contradict the others.
TEST_F(RemapReserveTest, RevertFreesTheReplacementsOfUnusableSbus) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    // SBU 4: plane 0 remapped to 7, plane 1 still bad -> unusable, its remap is undone.
    // SBU 5: plane 0 virtually remapped to SBU 8 plane 1, plane 1 failed -> undone as well.
    // SBU 6: plane 0 remapped to 7's plane... none: fully repaired, keeps its remap to 9.
    SuperBlockBadInfo s4 = Sbu(4, 1), s5 = Sbu(5, 1), s6 = Sbu(6, 0), s7 = Sbu(7, 1), s8 = Sbu(8, 2),
                      s9 = Sbu(9, 1);
    s4.ucState[0][0][0] = BLK_REMAPPED;
    s4.ucState[0][0][1] = BLK_BAD;
    s5.ucState[0][0][0] = BLK_VREMAPPED;
    s5.ucState[0][0][1] = BLK_REMAP_FAILED;
    s6.ucState[0][0][1] = BLK_REMAPPED;
    s7.ucState[0][0][0] = BLK_REMAP_TARGET;
    s8.ucState[0][0][0] = BLK_BAD;
    s8.ucState[0][0][1] = BLK_VREMAP_TARGET;
    s9.ucState[0][0][1] = BLK_REMAP_TARGET;
    m.vSbuInfo = {s6, s4, s5, s7, s9, s8};
    m.vRemap[0][0][0] = {RmpRecord{7, 4, 0, 0}};
    m.vRemap[0][0][1] = {RmpRecord{9, 6, 0, 1}};
    // Good block 17 is SBU 8 plane 1 and defect block 10 is SBU 5 plane 0.
    m.vVirtRemap[0][0] = {RmpRecord{8 * 2 + 1, 5 * 2 + 0, 0, 0}};
    testsupport::LogCapture log;
    vRM_RevertNoUseRemap(m);
    EXPECT_TRUE(log.contains("Revert No Use Remap\n"));
    EXPECT_TRUE(m.vRemap[0][0][0].empty());
    EXPECT_TRUE(m.vVirtRemap[0][0].empty());
    ASSERT_EQ(m.vRemap[0][0][1].size(), 1u);
    EXPECT_EQ(State(m, 4, 0, 0), BLK_BAD);
    EXPECT_EQ(State(m, 7, 0, 0), BLK_GOOD);
    EXPECT_EQ(State(m, 5, 0, 0), BLK_BAD);
    EXPECT_EQ(State(m, 8, 0, 1), BLK_GOOD);
    EXPECT_EQ(State(m, 6, 0, 1), BLK_REMAPPED);
    // Without its replacement plane 0 is bad again, so SBU 4 goes from 1 to 2, while SBU 7 gets
    // its block back and goes from 1 to 0.
    EXPECT_EQ(vRM_FindSbuInfo(m, 4)->wBadCount, 2);
    EXPECT_EQ(vRM_FindSbuInfo(m, 7)->wBadCount, 0);
    // In partial-good mode SBUs within RmpPartialTHR keep theirs.
    _VectorInfo pg = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    pg.env.set.EnPartialGood = 1;
    pg.env.set.RmpPartialTHR = 1;
    // The first model took copies of s4 and s7, so they still hold the states from before its
    // revert. SBU 4 has count 1, which is not above the threshold of 1, so its remap stays even
    // though plane 1 is bad.
    pg.vSbuInfo = {s4, s7};
    pg.vRemap[0][0][0] = {RmpRecord{7, 4, 0, 0}};
    vRM_RevertNoUseRemap(pg);
    EXPECT_EQ(pg.vRemap[0][0][0].size(), 1u);
}

TEST_F(RemapReserveTest, RevertKeepsTheOtherRoleOfAReplacementBlock) {
    // SBU 11's plane 0 replaces SBU 10's and is itself virtually remapped to SBU 12's plane 1.
    auto build = [](u16 count11, u8 plane1Of11, u8 plane1Of10) {
        _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
        // The comparison gives SBU 10 a bad count of 1 or 0 to match its plane 1. SBU 11's count
        // comes from the caller and must match plane1Of11 in the same way. SBU 12 has 2: one bad
        // block and one given away.
        SuperBlockBadInfo s10 = Sbu(10, plane1Of10 == BLK_BAD), s11 = Sbu(11, count11), s12 = Sbu(12, 2);
        s10.ucState[0][0][0] = BLK_REMAPPED;
        s10.ucState[0][0][1] = plane1Of10;
        s11.ucState[0][0][0] = BLK_TARGET_VREMAPPED;
        s11.ucState[0][0][1] = plane1Of11;
        s12.ucState[0][0][0] = BLK_BAD;
        s12.ucState[0][0][1] = BLK_VREMAP_TARGET;
        m.vSbuInfo = {s10, s11, s12};
        m.vRemap[0][0][0] = {RmpRecord{11, 10, 0, 0}};
        // Defect block 22 is SBU 11 plane 0, the block that the plain record above names as SBU
        // 10's replacement. Both records therefore depend on one state byte.
        m.vVirtRemap[0][0] = {RmpRecord{12 * 2 + 1, 11 * 2 + 0, 0, 0}};
        return m;
    };
    {
        SCOPED_TRACE("SBU 10 is unusable: its replacement stays virtually remapped");
        _VectorInfo m = build(0, BLK_GOOD, BLK_BAD);
        vRM_RevertNoUseRemap(m);
        EXPECT_TRUE(m.vRemap[0][0][0].empty());
        // Dropping SBU 10's remap takes away the replacement role only. The block's own virtual
        // remap record is still there, so the state becomes BLK_VREMAPPED and not BLK_GOOD.
        EXPECT_EQ(State(m, 11, 0, 0), BLK_VREMAPPED);
        ASSERT_EQ(m.vVirtRemap[0][0].size(), 1u);
        vRM_MarkSpareBlocks(m);
        EXPECT_EQ(State(m, 11, 0, 0), BLK_VREMAPPED);  // never a spare while remapped
    }
    {
        SCOPED_TRACE("SBU 11 is unusable: its block goes on serving SBU 10");
        _VectorInfo m = build(1, BLK_BAD, BLK_GOOD);
        vRM_RevertNoUseRemap(m);
        EXPECT_TRUE(m.vVirtRemap[0][0].empty());
        // The mirror case: the virtual remap is undone, but the state falls back to
        // BLK_REMAP_TARGET and not to BLK_BAD, because the record of SBU 10 still points at this
        // block.
        EXPECT_EQ(State(m, 11, 0, 0), BLK_REMAP_TARGET);
        EXPECT_EQ(State(m, 12, 0, 1), BLK_GOOD);
        EXPECT_EQ(m.vRemap[0][0][0].size(), 1u);
    }
    // The revert's steps taken as they read would give SBU 11's plane 0 away twice: as a spare
    // while it is still virtually remapped away, and as SBU 10's replacement while the defect
    // table calls it bad.
    {
        SCOPED_TRACE("as the steps read: a spare that is also remapped away");
        _VectorInfo m = build(1, BLK_BAD, BLK_BAD);  // SBUs 10 and 11 both unusable
        literal::RevertNoUseRemapAsSpecified(m);
        vRM_MarkSpareBlocks(m);
        EXPECT_EQ(State(m, 11, 0, 0), BLK_SPARE);
        ASSERT_EQ(m.vVirtRemap[0][0].size(), 1u);
        // The remaining record still names block 22, SBU 11 plane 0, as remapped away, although
        // its state now says it is a spare.
        EXPECT_EQ(m.vVirtRemap[0][0][0].wDefectBU, 11 * 2 + 0);
    }
    {
        SCOPED_TRACE("as the steps read: a replacement that is bad");
        _VectorInfo m = build(1, BLK_BAD, BLK_GOOD);
        literal::RevertNoUseRemapAsSpecified(m);
        EXPECT_EQ(State(m, 11, 0, 0), BLK_BAD);
        ASSERT_EQ(m.vRemap[0][0][0].size(), 1u);
        // The record still offers SBU 11 as the good unit for SBU 10, although the state of that
        // block is BLK_BAD.
        EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 11);
    }
}

TEST_F(RemapReserveTest, VirtualInfoBitmap) {
    _VectorInfo m = MakeModel({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    m.ucVirtualInfo[100] = 0xFF;  // the previous content goes
    {
        testsupport::LogCapture log;
        EXPECT_TRUE(vRM_BuildVirtualInfo(m));
        for (u8 b : m.ucVirtualInfo) ASSERT_EQ(b, 0);
        EXPECT_TRUE(log.contains("===Virtual Info===\n\n===Virtual Info RAW===\n 00 00 00 00\n"));
    }
    // A defect block number is divided by P to get its SBU: block 7 gives SBU 3. Bit SBU % 8 of
    // byte SBU / 8 is then set, which is 0x08 in byte 0.
    m.vVirtRemap[0][0] = {RmpRecord{40, 3 * 2 + 1, 0, 1}};
    // Block 34 is SBU 17, so bit 1 of byte 2. Block 6 is SBU 3 again on another channel: it sets
    // the same bit, and the log names the SBU once.
    m.vVirtRemap[1][0] = {RmpRecord{41, 17 * 2, 0x40, 0}, RmpRecord{42, 3 * 2, 0x40, 0}};
    testsupport::LogCapture log;
    EXPECT_TRUE(vRM_BuildVirtualInfo(m));
    EXPECT_EQ(m.ucVirtualInfo[0], 0x08);
    EXPECT_EQ(m.ucVirtualInfo[2], 0x02);
    EXPECT_TRUE(
        log.contains("===Virtual Info===\nSBU#0x0003 is Virtual Plane\nSBU#0x0011 is Virtual Plane\n\n"
                     "===Virtual Info RAW===\n 08 00 02 00\n"));
}

TEST_F(RemapReserveTest, VirtualInfoRawLinesAndItsBound) {
    // P = 1, S = 16385 (set by hand, beyond any geometry the tool takes): 2048 bytes, a line break
    // before every 16th byte. Virtual remap of SBU 16384 does not fit the bitmap.
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 8192}, 1);
    // Set after MakeModel, because 8192 blocks at P = 1 would give S = 8192. The dump length
    // follows S: 16385 / 8 is 2048 whole bytes.
    m.env.geo.S = 16385;
    m.vVirtRemap[0][0] = {RmpRecord{1, 16383, 0, 0}};
    testsupport::LogCapture log;
    EXPECT_TRUE(vRM_BuildVirtualInfo(m));
    // SBU 16383 is the last one that fits: byte 2047, bit 7. SBU 16384 would need byte 2048, so
    // the build returns false for it and logs an error.
    EXPECT_EQ(m.ucVirtualInfo[2047], 0x80);
    EXPECT_TRUE(log.contains(" 00\n 00"));
    EXPECT_TRUE(log.contains(" 00 80\n"));
    m.vVirtRemap[0][0].push_back(RmpRecord{2, 16384, 0, 0});
    EXPECT_FALSE(vRM_BuildVirtualInfo(m));
    EXPECT_TRUE(log.contains("beyond the virtual info bitmap"));
}

TEST_F(RemapReserveTest, SpareBlocksOfUnusableSbus) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 2, .luns = 1, .P = 2, .blocks = 64}, 1);
    SuperBlockBadInfo s4 = Sbu(4, 1), s6 = Sbu(6, 0);
    s4.ucState[0][0][0] = BLK_BAD;
    m.vSbuInfo = {s4, s6};
    vRM_MarkSpareBlocks(m);
    EXPECT_TRUE(m.vReserveRemap[0][0][0].empty());
    // These are the three blocks of SBU 4 that are still good. Each becomes a reserve record on
    // its own die and plane, with 0xFFFF as the defect unit because it replaces nothing yet.
    for (auto [b, p] : {std::pair{0, 1}, {1, 0}, {1, 1}}) {
        ASSERT_EQ(m.vReserveRemap[0][b][p].size(), 1u);
        const RmpRecord r = m.vReserveRemap[0][b][p][0];
        EXPECT_EQ(r.wGoodBU, 4);
        EXPECT_EQ(r.wDefectBU, 0xFFFF);
        EXPECT_EQ(r.ucChBank, b);
        EXPECT_EQ(r.ucPlane, p);
        EXPECT_EQ(m.vSbuInfo[0].ucState[0][b][p], BLK_SPARE);
    }
    // Marking blocks as spare leaves the bad count alone: only the one block that is really bad is
    // in it.
    EXPECT_EQ(m.vSbuInfo[0].wBadCount, 1);
    EXPECT_EQ(m.vSbuInfo[1].ucState[0][0][0], BLK_GOOD);

    // Partial-good mode spares only SBUs over RmpPartialTHR; the type-24 tail reserves the good
    // blocks of SBUs above 254 without marking them.
    _VectorInfo t = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 512}, 1);
    t.env.set.EnPartialGood = 1;
    t.env.set.RmpPartialTHR = 1;
    t.env.set.NandClass = 24;
    t.env.set.EnN38ALast3BUBad = 1;
    // SBU 300 has the only good block above 254, as the block of SBU 301 is bad. SBU 4 is at the
    // threshold of 1, not over it.
    t.vSbuInfo = {Sbu(4, 1, BLK_BAD), Sbu(300, 0), Sbu(301, 1, BLK_BAD)};
    vRM_MarkSpareBlocks(t);
    ASSERT_EQ(t.vReserveRemap[0][0][0].size(), 1u);
    EXPECT_EQ(t.vReserveRemap[0][0][0][0].wGoodBU, 300);
    EXPECT_EQ(t.vSbuInfo[1].ucState[0][0][0], BLK_GOOD);
}

// The target is S x lastBad x pool / 100000, rounded up. 1000 x 10 x 50 gives exactly 5, 1024
// gives 5.12 and so 6, and 8192 x 16 x 50 gives 65.536 and so 66.
struct ReserveCase {
    const char* name;
    u16 blocks;  // P = 1, so S = blocks
    u8 lastBad;
    u8 pool;
    u32 target;
};

TEST_F(RemapReserveTest, LaterReserveTargets) {
    const ReserveCase cases[] = {
        {"defaults, 1000 SBUs", 1000, 10, 50, 5},
        {"defaults, 1024 SBUs", 1024, 10, 50, 6},
        {"no pool", 1000, 10, 0, 0},
        {"8192 SBUs at 16 x 50", 8192, 16, 50, 66},
    };
    for (const ReserveCase& c : cases) {
        RemapEnv env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = c.blocks});
        env.set.LastBadRation = c.lastBad;
        env.set.RmpPoolRatio = c.pool;
        EXPECT_EQ(vRM_LaterReserveTarget(env), c.target) << c.name;
    }
}

TEST_F(RemapReserveTest, LaterReserveSbus) {
    _VectorInfo m = MakeModel({.C = 2, .banks = 1, .luns = 1, .P = 1, .blocks = 1000}, 1);
    // A record is enough to exclude an SBU from the picks, whatever its bad count: 998 is passed
    // over although it has none.
    m.vSbuInfo = {Sbu(5, 1), Sbu(998, 0), Sbu(996, 2)};  // 998 an all-good SBU of the SLC region
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_PickLaterReserveBU(m));
    // Six entries are copied for five picks, so the trailing 0 shows that the list ends there. The
    // search runs down from S - 1 = 999 and passes over 998 and 996.
    const std::vector<u16> picked(m.wLaterRsvBU, m.wLaterRsvBU + 6);
    EXPECT_EQ(picked, (std::vector<u16>{999, 997, 995, 994, 993, 0}));
    for (int ch = 0; ch < 2; ++ch) {
        // A picked SBU gives one reserve record to each die and plane, in picking order, so 997 is
        // the second entry on both channels.
        ASSERT_EQ(m.vReserveRemap[ch][0][0].size(), 5u);
        EXPECT_EQ(m.vReserveRemap[ch][0][0][1].wGoodBU, 997);
        EXPECT_EQ(m.vReserveRemap[ch][0][0][1].wDefectBU, 0xFFFF);
        EXPECT_EQ(m.vReserveRemap[ch][0][0][1].ucChBank, ch << 6);
    }
    EXPECT_TRUE(log.contains("fRmpPoolRatio=0.005000 wTargetCnt=5, wStartBU=999\n"));
    EXPECT_TRUE(log.contains("Pick BU:0x03E7 as Later Reserve BU\n"));
    EXPECT_TRUE(log.contains("JUMP EXIT. wCount=5, wTargetCnt=5\n"));
}

TEST_F(RemapReserveTest, LaterReserveLimits) {
    {
        SCOPED_TRACE("no pool: the exit comes at once");
        _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 1000}, 1);
        m.env.set.RmpPoolRatio = 0;
        testsupport::LogCapture log;
        ASSERT_TRUE(vRM_PickLaterReserveBU(m));
        EXPECT_TRUE(log.contains("JUMP EXIT. wCount=0, wTargetCnt=0\n"));
        EXPECT_TRUE(m.vReserveRemap[0][0][0].empty());
    }
    {
        SCOPED_TRACE("never below SBU 3");
        _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 8}, 1);
        m.env.set.RmpPoolRatio = 255;
        // 255 x 255 / 100000 is about 0.65. The five SBUs from 7 down to 3 fall short of the
        // target of 6, and the pick still returns true.
        m.env.set.LastBadRation = 255;  // target ceil(8 x 0.65) = 6, only 7..3 exist
        ASSERT_TRUE(vRM_PickLaterReserveBU(m));
        EXPECT_EQ(m.vReserveRemap[0][0][0].size(), 5u);
        EXPECT_EQ(m.wLaterRsvBU[4], 3);
    }
    {
        SCOPED_TRACE("more than the 64 entries of the list");
        _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 8192}, 1);
        m.env.set.LastBadRation = 16;
        testsupport::LogCapture log;
        EXPECT_FALSE(vRM_PickLaterReserveBU(m));
        EXPECT_TRUE(log.contains("66 later-reserve SBUs asked for, at most 64"));
        // The first 64 picks are stored before the failure is reported: counting down from 8191,
        // entry 63 is SBU 8128.
        EXPECT_EQ(m.wLaterRsvBU[63], 8191 - 63);
    }
}

TEST_F(RemapReserveTest, RecordSortsAreStable) {
    std::mt19937 rng(11);
    _VectorInfo m = MakeModel({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 64}, 1);
    auto fill = [&](std::vector<RmpRecord>& v) {
        v.clear();
        // 30 records share 8 defect units, so ties are certain. wGoodBU holds the insertion
        // number, which makes a changed order among equal units visible.
        for (int i = 0; i < 30; ++i)
            v.push_back(RmpRecord{static_cast<u16>(i), static_cast<u16>(rng() % 8), 0, 0});
    };
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 2; ++b) {
            fill(m.vVirtRemap[ch][b]);
            for (int p = 0; p < 2; ++p) {
                fill(m.vRemap[ch][b][p]);
                fill(m.vReserveRemap[ch][b][p]);
            }
        }
    const _VectorInfo before = m;
    vRM_SortRemapByDefectBU(m);
    vRM_SortVirtRemapByDefectBU(m);
    vRM_SortReserveRemapByDefectBU(m);
    // The comparison is strict, so the bubble sort does not swap equal records. That makes it a
    // stable ascending reference for the three sorts.
    auto greater = [](const RmpRecord& a, const RmpRecord& b) { return a.wDefectBU > b.wDefectBU; };
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 2; ++b) {
            auto v = before.vVirtRemap[ch][b];
            literal::BubbleSort(v, greater);
            EXPECT_TRUE(SameRecords(v, m.vVirtRemap[ch][b]));
            for (int p = 0; p < 2; ++p) {
                auto r = before.vRemap[ch][b][p];
                literal::BubbleSort(r, greater);
                EXPECT_TRUE(SameRecords(r, m.vRemap[ch][b][p]));
                auto s = before.vReserveRemap[ch][b][p];
                literal::BubbleSort(s, greater);
                EXPECT_TRUE(SameRecords(s, m.vReserveRemap[ch][b][p]));
            }
        }
}

}  // namespace
