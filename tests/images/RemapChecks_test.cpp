// Defect ratio, early ratio, capacity and remap amount checks with their error records.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/records/AP_Instance.h"
#include "RemapFixture.h"
#include "TestSupport.h"

using namespace remaptest;

namespace {

// Runs the ratio, capacity and remap amount checks on small hand-built models and compares
// verdicts, stored counts, error records and log text with values worked out by hand. The fixture
// owns the raw bytes behind the error list: byte 0 is the record count and the records follow it,
// so a test sets listBuf_[0] to choose what the list holds beforehand. The ratio buffer works
// alike, with a DefRatioSet laid over it where a test presets or reads counts.
class RemapChecksTest : public testsupport::SettingsTest {
protected:
    std::vector<u8> listBuf_ = std::vector<u8>(kBadListBufBytes, 0xEE);
    ErrorInfoList errors_{listBuf_.data(), listBuf_.size()};
    std::array<u8, 512> ratio_{};
};

struct CriterionCase {
    u16 perPlaneBad;
    u8 P;
    u16 filter;
    u16 virtThr;
    u16 criterion;
};

TEST_F(RemapChecksTest, EarlyRatioCriterion) {
    // The 40 bad blocks per plane are divided by P with filter 0, and with filter 2 while the
    // virtual threshold is 0: 40 / 2 = 20, 40 / 4 = 10. Filter 1, and filter 2 with threshold 5,
    // keep the full 40.
    const CriterionCase cases[] = {
        {40, 2, 0, 0, 20}, {40, 2, 2, 0, 20}, {40, 2, 2, 5, 40},
        {40, 2, 1, 0, 40}, {40, 4, 0, 0, 10}, {40, 1, 3, 0, 40},
    };
    for (const CriterionCase& c : cases) {
        RemapEnv env = MakeEnv({.C = 1, .banks = 1, .luns = 1, .P = c.P, .blocks = 64});
        env.set.FwPerPlaneBad = c.perPlaneBad;
        env.set.RemapFilter = c.filter;
        env.set.VirtRemapThreshold = c.virtThr;
        EXPECT_EQ(vRM_EarlyRatioCriterion(env), c.criterion) << c.P << " planes, filter " << c.filter;
    }
}

// Two channels x 2 banks, 2 planes, S = 64; `lost` SBUs of die (1, 0) have a bad plane block.
_VectorInfo RatioModel(u16 lost) {
    _VectorInfo m = MakeModel({.C = 2, .banks = 2, .luns = 1, .P = 2, .blocks = 128}, 1);
    for (u16 i = 0; i < lost; ++i) {
        SuperBlockBadInfo r = Sbu(static_cast<u16>(2 + i), 1);
        // Alternates the plane and mixes two lost states: i = 0 is plane 0 failed, i = 1 plane 1
        // bad, i = 2 plane 0 bad, i = 3 plane 1 failed. Each SBU adds one lost block, so the ratio
        // of die (1, 0) must equal `lost`.
        r.ucState[1][0][i % 2] = i % 3 == 0 ? BLK_REMAP_FAILED : BLK_BAD;
        r.ucState[0][1][0] = BLK_REMAPPED;  // repaired: not lost
        r.ucState[0][0][1] = BLK_SPARE;
        m.vSbuInfo.push_back(r);
    }
    return m;
}

struct EarlyCase {
    const char* name;
    u16 earlyCount;
    u16 lost;  // die (1, 0)
    bool pass;
    std::vector<ErrorRecord> records;
};

TEST_F(RemapChecksTest, EarlyRatio) {
    // P = 2, filter 0: criterion 40 / 2 = 20.
    const EarlyCase cases[] = {
        {"at the criterion", 20, 3, true, {}},
        {"above the criterion", 21, 3, false, {{3, 2, 2, 21, 20, 0}}},
        {"one die over, the drive within", 5, 21, true, {{3, 1, 0, 21, 20, 0}}},
        {"both", 30, 25, false, {{3, 2, 2, 30, 20, 0}, {3, 1, 0, 25, 20, 0}}},
    };
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        _VectorInfo m = RatioModel(c.lost);
        listBuf_[0] = 7;  // records of an earlier step go
        // The early count lives in a second set 256 bytes into the buffer; the check reads it
        // there and writes the per-die counts to the set at offset 0.
        DefRatioSet(ratio_.data() + 256).SetSbuBadCount(c.earlyCount);
        // Cleared so that the 20 found afterwards must have been stored by this call and not by
        // the previous case.
        AP_Instance[m.env.port].wDefRatioCriteria = 0;
        testsupport::LogCapture log;
        EXPECT_EQ(vRM_CheckEarlyRatio(m, ratio_.data(), errors_), c.pass);
        EXPECT_EQ(AP_Instance[m.env.port].wDefRatioCriteria, 20);
        ASSERT_EQ(errors_.Count(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const ErrorRecord got = errors_.Get(i), want = c.records[i];
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.b1, want.b1);
            EXPECT_EQ(got.b2, want.b2);
            EXPECT_EQ(got.w4, want.w4);
            EXPECT_EQ(got.w6, want.w6);
        }
        const DefRatioSet original(ratio_.data());
        EXPECT_EQ(original.DefRatio(1, 0), c.lost);
        EXPECT_EQ(original.DefRatio(0, 1), 0);
        EXPECT_EQ(original.DefRatio(0, 0), 0);
        EXPECT_TRUE(
            log.contains("pDefRatio->wDefRatio[1][0] =" + std::to_string(c.lost) + ",u16Criteria =20\n"));
        EXPECT_TRUE(
            log.contains(c.pass ? "[INFO] EARLY RATIO IS PASS!!\n" : "[INFO] EARLY RATIO IS OVER!!\n"));
    }
}

TEST_F(RemapChecksTest, DefectPerDieCountsLostBlocksOnly) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    // One SBU per state, so the expected 5 is one for each value; the plain 9 counts as lost as
    // well.
    const u8 lostStates[] = {BLK_BAD, BLK_REMAP_TARGET, BLK_VREMAP_TARGET, BLK_REMAP_FAILED, 9};
    const u8 keptStates[] = {BLK_GOOD,      BLK_REMAPPED,         BLK_EXT_REMAPPED,
                             BLK_VREMAPPED, BLK_TARGET_VREMAPPED, BLK_SPARE};
    u16 sbu = 2;
    for (u8 st : lostStates) {
        m.vSbuInfo.push_back(Sbu(sbu++));
        m.vSbuInfo.back().ucState[0][0][1] = st;
    }
    for (u8 st : keptStates) m.vSbuInfo.push_back(Sbu(sbu++, 0, st));
    testsupport::LogCapture log;
    vRM_PrintDefectPerDie(m, DefRatioSet(ratio_.data()));
    EXPECT_EQ(DefRatioSet(ratio_.data()).DefRatio(0, 0), 5);
    EXPECT_TRUE(log.contains("=== [0] Defect Per Die ===\nC:0 B:0 Bad:5\n"));
}

TEST_F(RemapChecksTest, DefectRatio) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 128}, 1);  // S = 64
    m.env.port = 3;
    // Bad counts 1 + 4 + 2 + 0 give the total of 7. Three SBUs have a nonzero count, and 3 of S =
    // 64 is 4.69%. The physical SBU count in the log is 4, the number of records, including the
    // one with no bad block.
    m.vSbuInfo = {Sbu(2, 1), Sbu(3, 4), Sbu(4, 2), Sbu(5, 0)};
    DefRatioSet set(ratio_.data());
    {
        testsupport::LogCapture log;
        vRM_CalcDefectRatio(m, set);
        EXPECT_EQ(set.SbuBadCount(), 3);
        EXPECT_EQ(set.TotalBad(), 7u);
        EXPECT_EQ(AP_Instance[3].wBadSbuCnt, 3);
        EXPECT_TRUE(
            log.contains("[INFO] Total Bad : 7\n[INFO] SBU Bad Count : 3\n[INFO] Physical Total Bad : 7\n"
                         "[INFO] Physical SBU Bad Count : 4\n"
                         "[INFO] AP_INIState.RmpPartialTHR : 0, wBadCountTHRD : 0\n"
                         "[INFO] Defect Ratio : 4.69%\n"));
    }
    // Partial-good mode counts only SBUs over RmpPartialTHR.
    m.env.set.EnPartialGood = 1;
    m.env.set.RmpPartialTHR = 1;
    // Over the threshold of 1 are only the SBUs with 4 and 2 bad blocks: 2 SBUs and 6 blocks. The
    // same set is used again, so the call has to replace the old 3 and 7 rather than add to them.
    vRM_CalcDefectRatio(m, set);
    EXPECT_EQ(set.SbuBadCount(), 2);
    EXPECT_EQ(set.TotalBad(), 6u);
    EXPECT_EQ(AP_Instance[3].wBadSbuCnt, 2);
}

// 1 channel, 1 bank, 2 planes, S = 128, partial-good THR 1, LunNumCount 1. SBU 2 (= 4 / P)
// is never counted; SBU 5 is bad, SBU 6 partial-bad (1 block).
_VectorInfo CapacityModel(u16 fwNeed, u32 needData, u16 worstPlane) {
    _VectorInfo m = MakeModel({.C = 1, .banks = 1, .luns = 1, .P = 2, .blocks = 256}, 1);
    m.env.set.EnPartialGood = 1;
    m.env.set.RmpPartialTHR = 1;
    m.env.set.FwNeedBU = fwNeed;
    m.env.set.TotalNeedDataBU = needData;
    m.env.set.QBT_Qnty = 3;
    m.vSbuInfo = {Sbu(2, 3), Sbu(5, 3), Sbu(6, 1), Sbu(7, 0)};
    // Mask 2 has bit 0 clear, which marks plane 0 as bad, so every record lands on the same plane
    // and that plane's count equals worstPlane.
    for (u16 i = 0; i < worstPlane; ++i)
        m.vDefect[0][0].push_back(MptDefRecord{static_cast<u16>(10 + i), 2, 0, 0});
    return m;
}

struct CapacityCase {
    const char* name;
    u16 fwNeed;
    u32 needData;
    u16 worstPlane;
    bool pass;
    int recordId;  // 0: the list is left as it was
    i32 usable;
    u32 needed;
};

TEST_F(RemapChecksTest, Capacity) {
    // usable = (128 - 1 - F) x 1 x 2 - 1; needed = 1 x D x 2; SLC: 128 - worst plane against
    // 2 + 3 + F + 45.
    const CapacityCase cases[] = {
        {"both met", 2, 20, 3, true, 0, 249, 40},
        {"usable one below needed", 2, 125, 3, false, 3, 249, 250},
        {"usable one above needed", 2, 124, 3, true, 0, 0, 0},
        {"a negative usable count never meets the capacity", 200, 0, 3, false, 3, -147, 0},
        {"SLC SBUs short", 2, 20, 77, false, 4, 51, 52},
        {"SLC SBUs one over", 2, 20, 75, true, 0, 0, 0},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        _VectorInfo m = CapacityModel(c.fwNeed, c.needData, c.worstPlane);
        listBuf_[0] = 0;
        // A failing capacity check replaces this record and a passing one leaves it, so the list
        // holds one record either way and b1 = 9 tells which.
        errors_.Append(ErrorRecord{3, 9, 9, 1, 1, 0});  // the early ratio's record
        FixSlcRegion slc;
        slc.ScanBlockUnit = 5;
        slc.wHSPD_BLK_Qnty_Count = 0x1A;
        testsupport::LogCapture log;
        EXPECT_EQ(vRM_CheckCapacity(m, slc, errors_), c.pass);
        ASSERT_EQ(errors_.Count(), 1u);
        const ErrorRecord r = errors_.Get(0);
        if (c.recordId == 0) {
            EXPECT_EQ(r.b1, 9);
            continue;
        }
        EXPECT_EQ(r.id, c.recordId);
        EXPECT_EQ(r.b1, 1);
        EXPECT_EQ(r.b2, 1);
        if (c.recordId == 3) {
            // The signed count is split over two 16-bit fields: -147 is 0xFFFFFF6D, stored as w4 =
            // 0xFFFF and w6 = 0xFF6D.
            EXPECT_EQ(static_cast<i32>((static_cast<u32>(r.w4) << 16) | r.w6), c.usable);
            EXPECT_EQ(r.dw8, c.needed);
        } else {
            EXPECT_EQ(r.w4, c.usable);
            EXPECT_EQ(r.w6, c.needed);
        }
        EXPECT_TRUE(
            log.contains("[INFO] wBadCountTHRD : 1\n[INFO] wHSPD_BLK_Qnty_Count : 0x1A\n"
                         "[INFO] wScanBlockUnit : 0x5\n[INFO] Total PhyBad : 7\n[INFO] Bad SBU Count : 1\n"));
        EXPECT_TRUE(log.contains("BU:0006 Count:1, Total:1\n"));
        EXPECT_FALSE(log.contains("BU:0002"));
    }
}

TEST_F(RemapChecksTest, CapacityRecordBytes) {
    _VectorInfo m = CapacityModel(2, 0x01020304, 3);
    FixSlcRegion slc;
    listBuf_[0] = 0;
    EXPECT_FALSE(vRM_CheckCapacity(m, slc, errors_));
    const u8* p = listBuf_.data() + 1;
    EXPECT_EQ(listBuf_[0], 1);
    EXPECT_EQ(p[0], 3);
    // usable 249 = 0x000000F9: high half 0, low half 0xF9, each little-endian; needed (2 x
    // 0x01020304) most significant byte first.
    const u8 want[12] = {3, 1, 1, 0, 0x00, 0x00, 0xF9, 0x00, 0x02, 0x04, 0x06, 0x08};
    EXPECT_EQ(std::vector<u8>(p, p + 12), std::vector<u8>(want, want + 12));
    // Append has to write the whole record, since bytes it skipped would still read 0xEE.
    for (size_t i = 12; i < kErrorRecordBytes; ++i) EXPECT_EQ(p[i], 0) << i;
}

struct AmountCase {
    const char* name;
    u16 valid;
    u16 validVirt;
    u16 reserve;
    bool pass;
    const char* line;
};

TEST_F(RemapChecksTest, RemapAmount) {
    const AmountCase cases[] = {
        {"8192 valid entries", 8000, 192, 0, true, "[INFO] Total Valid Remap = 8192\n"},
        {"8193 valid entries", 8000, 193, 0, false, "[ERROR] Over 8192 Entry\n"},
        {"8193 with the reserve", 8000, 0, 193, false, "[ERROR] Too many Reserve Remap 8193\n"},
        // 8000 + 60000 is 2464 in 16 bits.
        {"a sum past 16 bits", 8000, 0, 60000, false, "[ERROR] Too many Reserve Remap 68000\n"},
    };
    for (const AmountCase& c : cases) {
        SCOPED_TRACE(c.name);
        _VectorInfo m = MakeModel({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
        RemapCountSet counts{};
        counts.wValidRemap = c.valid;
        counts.wValidVirtRemap = c.validVirt;
        counts.wReserveRemap = c.reserve;
        listBuf_[0] = 0;
        // Unlike the capacity check, this one keeps earlier records: a failure appends record 9
        // behind this one.
        errors_.Append(ErrorRecord{3, 0, 1, 2, 3, 0});
        testsupport::LogCapture log;
        EXPECT_EQ(vRM_CheckRemapAmount(m, counts, errors_), c.pass);
        EXPECT_TRUE(log.contains(c.line));
        ASSERT_EQ(errors_.Count(), c.pass ? 1u : 2u);
        EXPECT_EQ(errors_.Get(errors_.Count() - 1).id, c.pass ? 3 : 9);
    }
}

TEST_F(RemapChecksTest, RemapTablesOverTheirPage) {
    // 32 sectors per page: 4096 entries of 4 bytes per channel.
    _VectorInfo m = MakeModel({.C = 2, .banks = 1, .luns = 1, .P = 2, .blocks = 64}, 1);
    // Channel 1 has 96 entries plus 4000 reserved, exactly the 4096 that fit; one more at the
    // second call makes 4097. The virtual table of channel 0 is over from the start with 4097, so
    // both calls fail.
    m.vRemap[1][0][1].resize(96);
    RemapCountSet counts{};
    counts.wChReserveRemap[1] = 4000;
    counts.wChReserveVirtRemap[0] = 4097;
    listBuf_[0] = 0;
    testsupport::LogCapture log;
    EXPECT_FALSE(vRM_CheckRemapAmount(m, counts, errors_));
    EXPECT_FALSE(log.contains("CH:0 Remap Table Over Page Size"));
    EXPECT_FALSE(log.contains("CH:1 Remap Table Over Page Size"));
    EXPECT_TRUE(log.contains("[ERROR] CH:0 Virtual Remap Table Over Page Size!!\n"));
    m.vRemap[1][0][1].resize(97);
    EXPECT_FALSE(vRM_CheckRemapAmount(m, counts, errors_));
    EXPECT_TRUE(log.contains("[ERROR] CH:1 Remap Table Over Page Size!!\n"));
    EXPECT_EQ(errors_.Count(), 2u);
}

TEST_F(RemapChecksTest, ErrorListKeepsToItsBuffer) {
    // Room for the count byte, two records and 5 bytes that cannot hold a third, so the capacity
    // rounds down to 2.
    std::vector<u8> small(1 + 2 * kErrorRecordBytes + 5, 0xEE);
    ErrorInfoList list(small.data(), small.size());
    // The fill byte 0xEE would read as 238 records, so the count has to be cleared before the
    // first append.
    list.Clear();
    EXPECT_EQ(list.Capacity(), 2u);
    EXPECT_TRUE(list.Append(ErrorRecord{3}));
    EXPECT_TRUE(list.Append(ErrorRecord{4}));
    testsupport::LogCapture log;
    EXPECT_FALSE(list.Append(ErrorRecord{9}));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(small.back(), 0xEE);
    EXPECT_TRUE(log.contains("error list full"));
    // The count is one byte: never more than 255 records.
    EXPECT_EQ(errors_.Capacity(), 255u);
}

}  // namespace
