// RDT bad-block and ECC information pages turned into bad-block entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KQLib/images/V_RemapRdt.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "RemapFixture.h"
#include "TestSupport.h"

namespace {

using remaptest::GeoSpec;
using remaptest::MakeEnv;

void RemapRdtPut16(std::vector<u8>& p, size_t at, u16 v) {
    p[at] = static_cast<u8>(v);
    p[at + 1] = static_cast<u8>(v >> 8);
}

// A "BB" page of the given size with (unit or pair, plane bits or status) entries.
std::vector<u8> BbPage(std::initializer_list<std::pair<u16, u16>> entries, size_t bytes = 512) {
    std::vector<u8> p(bytes, 0);
    p[0] = 'B';
    p[1] = 'B';
    RemapRdtPut16(p, 2, static_cast<u16>(entries.size()));
    size_t at = 4;
    for (auto [a, b] : entries) {
        RemapRdtPut16(p, at, a);
        RemapRdtPut16(p, at + 2, b);
        at += 4;
    }
    return p;
}

std::vector<u8> EccPage(size_t bytes = 512) {
    std::vector<u8> p(bytes, 0);
    std::memcpy(p.data(), "SORT_ECC", 8);
    p[8] = 1;
    p[9] = 2;
    return p;
}

class RemapRdtTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        m_.env = MakeEnv(GeoSpec{});  // 2 channels, 2 banks, 2 planes, 64 blocks: 32 units
        src_.ch = 1;
        src_.bank = 1;
        src_.resultBlock = 61;  // unit 30, plane 1
        AP_RDT_Param.SetRefineLDPCTh = 80;
    }
    std::vector<u32> Entries(u16 count) const { return {out_.begin(), out_.begin() + count}; }
    static u32 Rec(u16 unit, u8 gid) { return MakeBadRec(unit, gid, 1, 1); }

    _VectorInfo m_;
    RdtPageSource src_;
    std::vector<u32> out_ = std::vector<u32>(64, 0);
};

TEST_F(RemapRdtTest, BadBlockPageEntriesCarryTheDefectFlagAndTheResultBlock) {
    std::vector<u8> page = BbPage({{5, 0x1}, {7, 0x3}});
    u16 count = 0;
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 2));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(5, 0x22), Rec(7, 0x20), Rec(30, 0x21)}));
}

TEST_F(RemapRdtTest, TwoUnitFormSplitsIntoOneEntryPerUnit) {
    // Pair 5 with status 0x7: unit 10 both planes bad, unit 11 plane 0 bad. Pair 0 never gives
    // unit 0, but its second unit counts.
    std::vector<u8> page = BbPage({{5, 0x7}, {0, 0x3 | 0x8}});
    u16 count = 0;
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 4));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(10, 0x20), Rec(11, 0x22), Rec(1, 0x21), Rec(30, 0x21)}));
    // Four-plane format on a four-plane flash is read as it stands.
    m_.env = MakeEnv(GeoSpec{.P = 4});
    std::vector<u8> page4 = BbPage({{5, 0x7}});
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page4, out_, count, 4));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(5, 0x28), Rec(15, 0x2D)}));
}

TEST_F(RemapRdtTest, ResultBlockClearsItsPlaneInAnEntryOfItsUnit) {
    src_.resultBlock = 21;  // unit 10, plane 1
    std::vector<u8> page = BbPage({{10, 0x1}, {12, 0x1}});
    u16 count = 0;
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 2));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(10, 0x20), Rec(12, 0x22)}));

    std::vector<u8> other = BbPage({{12, 0x1}});
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, other, out_, count, 2));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(12, 0x22), Rec(10, 0x21)}));
}

// Unit 0 keeps the planes of the loader blocks that lie in it good; a loader block of another unit
// changes nothing, so no bad plane of unit 0 is ever reported good.
TEST_F(RemapRdtTest, UnitZeroKeepsOnlyTheLoaderPlanesGood) {
    struct Case {
        u16 ldr0, ldr1;
        u16 badBits;
        std::vector<u32> want;  // before the result block's entry
    };
    const Case cases[] = {
        {0, 1, 0x3, {}},                   // both planes hold the loader: no entry
        {0, 0xFFFF, 0x3, {Rec(0, 0x21)}},  // plane 1 stays bad
        {1, 0xFFFF, 0x2, {}},              // only the loader's plane was bad
        {2, 3, 0x3, {Rec(0, 0x20)}},       // loader in unit 1: unit 0 stays as reported
        {5, 7, 0x1, {Rec(0, 0x22)}},       // numbers past the planes never set other bits
    };
    for (const Case& c : cases) {
        src_.loaderBlock[0] = c.ldr0;
        src_.loaderBlock[1] = c.ldr1;
        std::vector<u8> page = BbPage({{0, c.badBits}});
        u16 count = 0;
        ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 2));
        std::vector<u32> want = c.want;
        want.push_back(Rec(30, 0x21));
        EXPECT_EQ(Entries(count), want) << c.ldr0 << "," << c.ldr1;
    }
}

TEST_F(RemapRdtTest, EccPageMarksPlaneBlocksAboveTheThreshold) {
    std::vector<u8> page = EccPage();
    page[16 + 2 * 3 + 0] = 80;   // unit 3 plane 0: equal is good
    page[16 + 2 * 3 + 1] = 81;   // unit 3 plane 1: above is bad
    page[16 + 2 * 9 + 0] = 200;  // unit 9 both planes
    page[16 + 2 * 9 + 1] = 90;
    page[16 + 2 * 31 + 1] = 255;  // the last unit of the die
    u16 count = 0;
    testsupport::LogCapture log;
    ASSERT_TRUE(vRM_ParseRdtEccInfoPage(m_, src_, page, out_, count));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(3, 0x21), Rec(9, 0x20), Rec(31, 0x21), Rec(30, 0x21)}));
    EXPECT_TRUE(log.contains("Found ECC info page at C:1 B:2 ResultBLK:61"));
    EXPECT_TRUE(log.contains("TotalBBCount = 4 "));
    EXPECT_TRUE(log.contains("C:1 B:1 RDT Count:4\n"));
}

TEST_F(RemapRdtTest, PageWithoutItsTagGivesNothing) {
    std::vector<u8> page(512, 0);
    u16 count = 7;
    EXPECT_FALSE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 2));
    EXPECT_FALSE(vRM_ParseRdtEccInfoPage(m_, src_, page, out_, count));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(out_[0], 0u);
}

// A page that states more entries than it holds, or more than the list has room for, is read
// within its bounds; the result block is still reported.
TEST_F(RemapRdtTest, HostilePagesStayWithinTheirBounds) {
    std::vector<u8> page = BbPage({{4, 0x1}, {5, 0x1}, {6, 0x1}}, 16);
    RemapRdtPut16(page, 2, 60000);
    u16 count = 0;
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, page, out_, count, 2));
    EXPECT_EQ(count, 4);

    std::vector<u32> small(3, 0);
    std::vector<u8> many = BbPage({{4, 0x1}, {5, 0x1}, {6, 0x1}, {7, 0x1}});
    ASSERT_TRUE(vRM_ParseRdtBadBlockPage(m_, src_, many, small, count, 2));
    EXPECT_EQ(std::vector<u32>(small.begin(), small.begin() + count),
              (std::vector<u32>{Rec(4, 0x22), Rec(5, 0x22), Rec(30, 0x21)}));

    // The two-unit split of a page full of pairs cannot write past the page.
    std::vector<u8> pairs(64, 0xFF);
    pairs[0] = 'B';
    pairs[1] = 'B';
    std::vector<u8> guarded(pairs);
    guarded.resize(80, 0xEE);
    vRM_SplitRdtPlaneEntries(std::span<u8>(guarded.data(), 64));
    EXPECT_EQ(std::vector<u8>(guarded.begin() + 64, guarded.end()), std::vector<u8>(16, 0xEE));
    EXPECT_EQ(guarded[2] | guarded[3] << 8, 15);

    // An ECC page shorter than the die's blocks reads only what it has.
    std::vector<u8> ecc = EccPage(20);
    std::memset(ecc.data() + 16, 0xFF, 4);
    ASSERT_TRUE(vRM_ParseRdtEccInfoPage(m_, src_, ecc, out_, count));
    EXPECT_EQ(Entries(count), (std::vector<u32>{Rec(0, 0x20), Rec(1, 0x20), Rec(30, 0x21)}));

    // An ECC page that ends inside its head (tag, channel, bank) is no ECC page.
    const std::vector<u8> full = EccPage();
    for (size_t bytes : {8, 9}) {
        std::vector<u8> head(full.begin(), full.begin() + static_cast<long>(bytes));
        count = 7;
        EXPECT_FALSE(vRM_ParseRdtEccInfoPage(m_, src_, head, out_, count)) << bytes;
        EXPECT_EQ(count, 7);
    }
}

// The scan covers every plane block of the die, also beyond 65,535 of them.
TEST_F(RemapRdtTest, EccPageScanCountsBeyondSixteenBits) {
    RemapGeometry& g = m_.env.geo;
    g.Luns = 1;
    g.P = 2;
    g.TotalBlock = 0xFFFE;
    g.E = 200;  // 65,734 plane blocks
    std::vector<u8> page = EccPage(16 + 65734);
    for (u32 unit = 500; unit < 600; ++unit) page[16 + 2 * unit] = 0xFF;
    std::vector<u32> out(256, 0);
    u16 count = 0;
    ASSERT_TRUE(vRM_ParseRdtEccInfoPage(m_, src_, page, out, count));
    EXPECT_EQ(count, 101) << "100 bad units and the result block";
    EXPECT_EQ(out[0], Rec(500, 0x22));
    EXPECT_EQ(out[99], Rec(599, 0x22));
}

}  // namespace
