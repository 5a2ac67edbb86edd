// The fixed SLC region: its scan, the all-good SBUs and their blocks for partial-bad SLC SBUs.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapSlc.h"
#include "RemapFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Adds nothing to SettingsTest beyond a name for the suite. Each test builds its own _VectorInfo
// model, but the scan and the port record also write process-wide AP_ globals.
class RemapSlcTest : public testsupport::SettingsTest {};

// One row of the scan table: geometry and settings first, then the expected results. Rows are
// filled by position, so a new field has to go into the same place in every row. With one LUN, S
// is blocks / P, for example 64 / 2 = 32.
struct ScanCase {
    const char* name;
    u8 P;
    u16 blocks;
    u8 qbt;
    u16 fwLog;
    u16 hspd;
    u16 fwBlk;
    std::vector<u16> badSbus;  // records with one bad block
    // The SBU reached after skipping qbt + fwLog clean ones from the scan start. With P = 2 and
    // qbt 3, SBUs 2, 3 and 4 are skipped and the result is 5; a bad SBU on the way pushes it up.
    u16 scan;
    // The SBU at which the clean count reaches fwLog, or 0 when fwLog is 0. In the last row the
    // tenth clean SBU from 4 upwards is 13.
    u16 fwLogBU;
    // The sum hspd + fwBlk, moved up by one for each bad SBU below the end. In the third row 15 +
    // 5 = 20 becomes 22 through SBUs 1 and 3, while 25 lies beyond it. A region that does not fit
    // into S gives 0.
    u16 hspdEnd;
    // Counts bad SBUs from the found scan unit up to the region's end. In the third row SBUs 1 and
    // 3 lie before scan unit 6, so they move the end and still leave this at 0.
    u16 fixBad;
};

TEST_F(RemapSlcTest, ScanOfTheFixedRegion) {
    const ScanCase cases[] = {
        // SBUs 2, 3, 4 and 5 are the first four clean ones; H = 15 + 5 = 20.
        {"no bad SBU", 2, 64, 3, 0, 15, 5, {}, 5, 0, 20, 0},
        {"one bad SBU inside the region moves its end up by one", 2, 64, 3, 0, 15, 5, {10}, 5, 0, 21, 1},
        {"bad SBUs before the scan start and past the region", 2, 64, 3, 0, 15, 5, {1, 3, 25}, 6, 0, 22, 0},
        // P = 1 starts at SBU 4: 4 clean, 5 bad, 6 the second clean one (the firmware log's).
        {"firmware-log SBUs", 1, 64, 1, 2, 2, 2, {5}, 8, 6, 4, 0},
        {"a drive too small for the region", 2, 64, 3, 0, 40, 5, {}, 5, 0, 0, 0},
        // QBT + firmware log = 260: a byte-wide count of clean SBUs would never get past it.
        {"more QBT and log SBUs than a byte counts", 1, 512, 250, 10, 0, 0, {}, 264, 13, 0, 0},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = c.P, .blocks = c.blocks}, 1);
        m.env.set.QBT_Qnty = c.qbt;
        m.env.set.FwLogBlkUnitQnty = c.fwLog;
        m.env.set.HspdSbuCount = c.hspd;
        m.env.set.FWblkQnty = c.fwBlk;
        for (u16 s : c.badSbus) m.vSbuInfo.push_back(Sbu(s, 1));
        m.vSbuInfo.push_back(Sbu(30, 0));  // a record without bad blocks is clean
        FixSlcRegion out;
        ASSERT_TRUE(vRM_ScanFixSLCRegion(m, out));
        EXPECT_EQ(out.ScanBlockUnit, c.scan);
        EXPECT_EQ(out.wFwLogBU, c.fwLogBU);
        EXPECT_EQ(out.wHSPD_BLK_Qnty_Count, c.hspdEnd);
        EXPECT_EQ(out.FixHSPD_BadBlkNum, c.fixBad);
        // Both totals cover the whole drive and not just the region: the third row has 3 bad SBUs,
        // including 25, and 32 - 3 = 29 good ones.
        EXPECT_EQ(out.BadCount, c.badSbus.size());
        EXPECT_EQ(out.TotalGoodBU, m.env.geo.S - c.badSbus.size());
    }
}

// The start needs one clean SBU more than QBT_Qnty, here the 41st, and 32 SBUs cannot supply it.
// Old values are planted in the output and in port 4's record because a failed scan must clear
// both; otherwise they would pass for a valid region of the current drive.
TEST_F(RemapSlcTest, ScanThatFindsNoStartFailsAndKeepsNothingOfThePreviousDrive) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    m.env.set.QBT_Qnty = 40;  // S = 32
    m.env.port = 4;
    AP_Instance[4].wScanBlockUnit = 7;
    AP_Instance[4].wHSPD_BLK_Qnty_Count = 30;
    FixSlcRegion out;
    out.ScanBlockUnit = 7;
    out.wFwLogBU = 9;
    out.wHSPD_BLK_Qnty_Count = 30;
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_ScanFixSLCRegion(m, out));
    EXPECT_EQ(out.ScanBlockUnit, 0);
    EXPECT_EQ(out.wFwLogBU, 0);
    EXPECT_EQ(out.wHSPD_BLK_Qnty_Count, 0);
    EXPECT_TRUE(log.contains("fixed SLC region needs more than 40"));
    EXPECT_EQ(AP_Instance[4].wScanBlockUnit, 0);
    EXPECT_EQ(AP_Instance[4].wHSPD_BLK_Qnty_Count, 0);
}

TEST_F(RemapSlcTest, ScanLogLines) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    m.env.set.HspdSbuCount = 15;
    m.env.set.FWblkQnty = 5;
    // Two bad blocks in one SBU still raise the bad count by one, since the scan counts SBUs and
    // not blocks.
    m.vSbuInfo = {Sbu(10, 2)};
    FixSlcRegion out;
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_ScanFixSLCRegion(m, out));
    // The first line logs the end before any shift, 15 + 5 = 20 = 0x14. The summary shows 21,
    // after bad SBU 10 has moved it.
    for (const char* line : {"Scan fix bad from 0x5 to 0x14\n", "wCurBU=10 wFixSLCRegion_BadCount=1\n",
                             "ScanBlockUnit 5\nBadCount is 1\nTotalGoodBU is 31\nwHSPD_BLK_Qnty_Count is 21\n"
                             "FixHSPD_BadBlkNum is 1\nwHSPDCFixRation 15\nwFW_BLKQnty 5\n"})
        EXPECT_TRUE(log.contains(line)) << line;
}

// 1 channel, 1 bank, 2 planes, S = 32; THR 2, die bound 4 (LunNumCount 2 x 2 planes); the SLC
// region holds 5 SBUs counted from SBU 2.
_VectorInfo SlcModel() {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 2);
    m.env.set.EnPartialGood = 1;
    m.env.set.PartialRemapPolicy = 1;
    // For the first search an SBU is partial-bad with more than 2 and fewer than 4 bad blocks, so
    // in this model a count of 3 is the one value that qualifies.
    m.env.set.RmpPartialTHR = 2;
    m.env.set.HspdSbuCount = 3;
    m.env.set.FWblkQnty = 2;
    return m;
}

// Keeps the order of vSbuInfo, so a comparison checks the order of the records as well as which
// SBUs have one.
std::vector<u16> Numbers(const _VectorInfo& m) {
    std::vector<u16> out;
    for (const SuperBlockBadInfo& r : m.vSbuInfo) out.push_back(r.wSbu);
    return out;
}

TEST_F(RemapSlcTest, AllGoodSbusForPartialBadSbus) {
    // SBUs 3 and 4 have more than THR bad blocks and fewer than the die bound (partial-bad);
    // 6 reaches the die bound. None of the three counts towards the region.
    _VectorInfo m = SlcModel();
    m.vSbuInfo = {Sbu(3, 3), Sbu(4, 3), Sbu(6, 4), Sbu(9, 0)};
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_InitAllGoodBU(m));
    // Counting from 2: 2 (1), 3 no, 4 no, 5 (2), 6 no, 7 (3), 8 (4), 9 (5) -> end 10.
    EXPECT_EQ(m.wSlcEndBU, 10);
    // Two partial-bad SBUs: two all-good SBUs from 10 upwards.
    EXPECT_EQ(Numbers(m), (std::vector<u16>{3, 4, 6, 9, 10, 11}));
    // Slots fill from index 0 in ascending SBU order, and a slot that was not needed stays 0.
    EXPECT_EQ(m.wSlcGoodBU[0], 10);
    EXPECT_EQ(m.wSlcGoodBU[1], 11);
    EXPECT_EQ(m.wSlcGoodBU[2], 0);
    const SuperBlockBadInfo& added = m.vSbuInfo.back();
    EXPECT_EQ(added.wBadCount, 0);
    // This index lies far outside the one-channel, one-bank geometry: the state map of an added
    // record is set to good beyond the dies that exist.
    EXPECT_EQ(added.ucState[3][15][3], BLK_GOOD);
    EXPECT_TRUE(log.contains("vRM_InitAllGoodBU Total Need SLC = 5 \n"));
    EXPECT_TRUE(log.contains("SLC BU0003 Need Remap (THR:2)\n"));
    // The search is bounded by 0x1F = 31, which is S - 1.
    EXPECT_TRUE(log.contains("vRM_Full_SLC_Region wPartialBadCount=2, wSLC_End=0xA, wEndBU=0x1F\n"));
    EXPECT_TRUE(log.contains("Add All Good BU:0x000B for SLC region.\n"));
    EXPECT_TRUE(log.contains("EXIT. wCount=2, wPartialBadCount=2\n"));
}

// Each block starts from a fresh model, because a search adds records to vSbuInfo and fills
// wSlcGoodBU, which would change the outcome of the next one.
TEST_F(RemapSlcTest, AllGoodSearchCases) {
    {
        SCOPED_TRACE("no partial-bad SBU: the first iteration exits");
        _VectorInfo m = SlcModel();
        // One bad block is within THR 2, so SBU 3 is not partial-bad for this search and asks for
        // no all-good SBU.
        m.vSbuInfo = {Sbu(3, 1)};
        testsupport::LogCapture log;
        ASSERT_TRUE(vRM_InitAllGoodBU(m));
        EXPECT_EQ(m.vSbuInfo.size(), 1u);
        EXPECT_TRUE(log.contains("EXIT. wCount=0, wPartialBadCount=0\n"));
    }
    {
        SCOPED_TRACE("an SBU with a record is never added, even with no bad block");
        _VectorInfo m = SlcModel();
        m.vSbuInfo = {Sbu(3, 3), Sbu(7, 0), Sbu(8, 0)};
        ASSERT_TRUE(vRM_InitAllGoodBU(m));
        EXPECT_EQ(m.wSlcEndBU, 8);  // 2, 4, 5, 6, 7
        // The search begins at the end, 8, but that SBU has a record, so 9 is the first one it can
        // take.
        EXPECT_EQ(m.wSlcGoodBU[0], 9);
    }
    {
        SCOPED_TRACE("the region's end not found: the search starts above the loader SBUs");
        _VectorInfo m = SlcModel();
        // A need of 100 + 2 SBUs exceeds S = 32, so the end stays 0. The step does not fail on
        // this; it searches from SBU 2 instead.
        m.env.set.HspdSbuCount = 100;
        m.vSbuInfo = {Sbu(3, 3)};
        ASSERT_TRUE(vRM_InitAllGoodBU(m));
        EXPECT_EQ(m.wSlcEndBU, 0);
        EXPECT_EQ(m.wSlcGoodBU[0], 2);
    }
    {
        SCOPED_TRACE("the last SBU is never added");
        _VectorInfo m = SlcModel();
        m.env.set.HspdSbuCount = 0;
        m.env.set.FWblkQnty = 28;  // 2..30 without 3 -> end 31 = S - 1
        m.vSbuInfo = {Sbu(3, 3)};
        ASSERT_TRUE(vRM_InitAllGoodBU(m));
        // SBU 31 would be the one candidate left and is excluded, so SBU 3 gets no partner. The
        // step still returns true, so success does not mean that each partial-bad SBU was served.
        EXPECT_EQ(m.wSlcGoodBU[0], 0);
        EXPECT_EQ(m.vSbuInfo.size(), 1u);
    }
    {
        SCOPED_TRACE("the second search counts partial-bad SBUs inside the region within THR");
        _VectorInfo m = SlcModel();
        m.vSbuInfo = {Sbu(1, 1), Sbu(3, 1), Sbu(4, 2), Sbu(5, 3), Sbu(20, 1)};
        // Two SBUs ask for a partner, 3 and 4. SBU 1 lies below the region's start, 20 beyond its
        // end, and 5 has 3 bad blocks, more than THR. The picks are therefore 8 and 9, counted up
        // from the end.
        ASSERT_TRUE(vRM_InitAllGoodBU2(m));
        EXPECT_EQ(m.wSlcEndBU, 8);  // 2, 3, 4, 6, 7 (5 is over THR)
        EXPECT_EQ(m.wSlcGoodBU[0], 8);
        EXPECT_EQ(m.wSlcGoodBU[1], 9);
        EXPECT_EQ(m.wSlcGoodBU[2], 0);
    }
}

TEST_F(RemapSlcTest, MoreThan64PartialBadSbusFailTheStep) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 1, .blocks = 512}, 4);
    m.env.set.RmpPartialTHR = 1;
    m.env.set.HspdSbuCount = 5;
    m.env.set.FWblkQnty = 0;
    // Two bad blocks are above THR 1 and below the die bound of 4 x 1 plane, so each of these SBUs
    // asks for an all-good one.
    for (u16 s = 100; s < 165; ++s) m.vSbuInfo.push_back(Sbu(s, 2));  // 65 partial-bad SBUs
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_InitAllGoodBU(m));
    EXPECT_TRUE(log.contains("more than 64 all-good SBUs"));
    // The failure comes only when the 65th SBU finds no slot; by then all 64 slots hold a number.
    for (u16 k : m.wSlcGoodBU) EXPECT_NE(k, 0);
    // 64 were found: exactly 64 fit.
    m.vSbuInfo.resize(64);
    EXPECT_TRUE(vRM_InitAllGoodBU(m));
}

TEST_F(RemapSlcTest, InsertAllGoodStateMap) {
    // Region of 5 SBUs from 2 -> end 7. Partial-bad inside: 3 (plane 0 bad), 4 (plane 0 given to
    // SBU 20, plane 1 bad), 5 (plane 0 bad, plane 1 already remapped to 25).
    auto build = [] {
        _VectorInfo m = SlcModel();
        // In these records wBadCount covers blocks that are bad or given to another SBU, but not
        // blocks already remapped. SBU 4 has one of each of the first two and gets 2; SBU 20 has
        // only a remapped block and gets 0.
        SuperBlockBadInfo s3 = Sbu(3, 1), s4 = Sbu(4, 2), s5 = Sbu(5, 1), s20 = Sbu(20, 0), s25 = Sbu(25, 1);
        s3.ucState[0][0][0] = BLK_BAD;
        s4.ucState[0][0][0] = BLK_REMAP_TARGET;
        s4.ucState[0][0][1] = BLK_BAD;
        s5.ucState[0][0][0] = BLK_BAD;
        s5.ucState[0][0][1] = BLK_REMAPPED;
        s20.ucState[0][0][0] = BLK_REMAPPED;
        s25.ucState[0][0][1] = BLK_REMAP_TARGET;
        // The records are in descending order here and ascending after the step. Partners are
        // handed out by SBU number, so 3, 4 and 5 get 7, 8 and 9.
        m.vSbuInfo = {s25, s20, s5, s4, s3};
        // The fields are good SBU, defect SBU, channel/bank byte and plane: SBU 4 stands in for
        // SBU 20 on plane 0. These records have to agree with the block states set above.
        m.vRemap[0][0][0] = {RmpRecord{4, 20, 0, 0}};
        m.vRemap[0][0][1] = {RmpRecord{25, 5, 0, 1}};
        return m;
    };
    // Dereferences the lookup result directly, so use it only for SBUs that have a record.
    auto state = [](_VectorInfo& m, u16 sbu, int p) { return vRM_FindSbuInfo(m, sbu)->ucState[0][0][p]; };
    {
        _VectorInfo m = build();
        RemapHashCounters counters{};
        testsupport::LogCapture log;
        ASSERT_TRUE(vRM_InsertAllGoodStateMap(m, counters));
        EXPECT_EQ(Numbers(m), (std::vector<u16>{3, 4, 5, 7, 8, 9, 20, 25}));
        ASSERT_EQ(m.vRemap[0][0][0].size(), 3u);
        EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 8);  // SBU 20's replacement moved from 4 to 8
        EXPECT_EQ(m.vRemap[0][0][0][0].wDefectBU, 20);
        EXPECT_EQ(m.vRemap[0][0][0][1].wGoodBU, 7);
        EXPECT_EQ(m.vRemap[0][0][0][1].wDefectBU, 3);
        EXPECT_EQ(m.vRemap[0][0][0][2].wGoodBU, 9);
        EXPECT_EQ(m.vRemap[0][0][0][2].wDefectBU, 5);
        ASSERT_EQ(m.vRemap[0][0][1].size(), 2u);
        EXPECT_EQ(m.vRemap[0][0][1][1].wGoodBU, 8);
        EXPECT_EQ(m.vRemap[0][0][1][1].wDefectBU, 4);
        // The block no longer serves SBU 20, so it is free again. With plane 1 remapped as well,
        // SBU 4 drops to a bad count of 0, and the count of 2 passes to SBU 8, which now gives
        // away both blocks.
        EXPECT_EQ(state(m, 4, 0), BLK_GOOD);
        EXPECT_EQ(state(m, 4, 1), BLK_REMAPPED);
        EXPECT_EQ(state(m, 5, 1), BLK_REMAPPED);  // already remapped: unchanged
        EXPECT_EQ(state(m, 8, 0), BLK_REMAP_TARGET);
        EXPECT_EQ(state(m, 8, 1), BLK_REMAP_TARGET);
        for (u16 s : {3, 4, 5}) EXPECT_EQ(vRM_FindSbuInfo(m, s)->wBadCount, 0) << s;
        EXPECT_EQ(vRM_FindSbuInfo(m, 8)->wBadCount, 2);
        // The three new remaps went through the hash; the moved one keeps its entry.
        EXPECT_EQ(std::accumulate(counters.begin(), counters.end(), 0), 3);
        EXPECT_TRUE(log.contains("Replace SLC BU:0004 By wCurGoodBU:0008 (THR:2)\n"));
        EXPECT_TRUE(log.contains("(N_RMP)DB#0003 GB#0007 C:0 B:0 PL:0\n"));
        // SBU numbers in the log are hexadecimal, so DB#0014 is SBU 20.
        EXPECT_TRUE(log.contains("(R_RMP) C:0 B:0 PL:0 DB#0014 GB#0004 -> DB#0014 GB#0008\n"));
        EXPECT_TRUE(log.contains("\n===[0] Insert All Good State Map===\n"));
    }
    {
        SCOPED_TRACE("full hash buckets");
        _VectorInfo m = build();
        RemapHashCounters counters;
        // With each bucket at its depth limit no new remap is accepted. The defect block is then
        // marked BLK_REMAP_FAILED, its intended target in SBU 7 stays good, no record is added,
        // and the step still returns true.
        counters.fill(kRemapHashDepth);
        ASSERT_TRUE(vRM_InsertAllGoodStateMap(m, counters));
        EXPECT_EQ(state(m, 3, 0), BLK_REMAP_FAILED);
        EXPECT_EQ(state(m, 4, 1), BLK_REMAP_FAILED);
        EXPECT_EQ(state(m, 7, 0), BLK_GOOD);
        EXPECT_EQ(m.vRemap[0][0][0].size(), 1u);
        EXPECT_EQ(m.vRemap[0][0][0][0].wGoodBU, 8);  // the move needs no new hash entry
    }
}

TEST_F(RemapSlcTest, PortRecordAndSettings) {
    const _AP_Instance keepInst = AP_Instance[2];
    // Filled by position in the order of the checks below. Six different values make a swapped
    // pair of fields show up.
    FixSlcRegion slc{5, 6, 7, 8, 9, 10};
    vRM_StoreFixSlcRegion(2, slc);
    const _AP_Instance& inst = AP_Instance[2];
    EXPECT_EQ(inst.wScanBlockUnit, 5);
    EXPECT_EQ(inst.wFwLogBU, 6);
    EXPECT_EQ(inst.wBadCount, 7);
    EXPECT_EQ(inst.wTotalGoodBU, 8);
    EXPECT_EQ(inst.wHSPD_BLK_Qnty_Count, 9);
    EXPECT_EQ(inst.FixHSPD_BadBlkNum, 10);
    vRM_StoreFixSlcRegion(kMaxPorts, slc);  // no such port: nothing written
    AP_Instance[2] = keepInst;

    // These globals are shared by the whole process, so the values are kept here and put back at
    // the end of the test.
    const _AP_FlashSet keepSet = AP_FlashSet;
    const _AP_Flash keepFlash = AP_Flash;
    AP_FlashSet.ucChannel = 1;
    AP_FlashSet.ucBankNum = 1;
    AP_FlashSet.ucPlanes = 2;
    AP_Flash.ucLun = 1;
    AP_Flash.wTotalBlock = 1000;
    AP_Flash.wSBUNum = 500;
    AP_Flash.ucSectorPerPage = 32;
    AP_INIState.wHSPDCFixRation = 32;
    AP_INIState.FWblkQnty = 21;
    AP_INIState.QBT_Qnty = 3;
    AP_INIState.FwLogBlkUnitQnty = 2;
    AP_INIState.LastBadRation = 10;
    AP_INIState.RmpPoolRatio = 50;
    AP_INIState.wPerPlaneBad = 40;
    RemapEnv env;
    ASSERT_TRUE(vRM_MakeRemapEnv(0, "SN", env));
    // The fixed region is wHSPDCFixRation + FWblkQnty = 32 + 21 = 53 SBUs; the two settings reach
    // env under the names HspdSbuCount and FWblkQnty.
    EXPECT_EQ(vRM_FixSlcSbuCount(env), 53u);
    EXPECT_EQ(env.set.QBT_Qnty, 3);
    EXPECT_EQ(env.set.FwLogBlkUnitQnty, 2);
    EXPECT_EQ(env.set.FwPerPlaneBad, 40);
    EXPECT_EQ(vRM_LaterReserveTarget(env), 3u);
    // Plane block numbers beyond 16 bits are refused.
    AP_Flash.wTotalBlock = 65535;
    AP_Flash.wSBUNum = 65535;
    AP_Flash.wCEExtendBlock = 2;
    EXPECT_FALSE(vRM_MakeRemapEnv(0, "SN", env));
    AP_FlashSet = keepSet;
    AP_Flash = keepFlash;
}

}  // namespace
