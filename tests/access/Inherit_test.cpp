// Bad-block inheritance through a simulated drive: RDT result pages and the system tables of an
// earlier run read back from NAND, and the list that reaches the controller's RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/access/V_AccessInherit.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/images/V_RemapProcess.h"
#include "KQLib/images/V_RemapReadBack.h"
#include "KQLib/records/VcOpcodes.h"
#include "SimTestSupport.h"
#include "drivesim/SimNand.h"

namespace {

// Feeds the bad-block inheritance calls from pages placed straight into a simulated NAND and reads
// back the list they send to the controller. One source is the result pages of a test run, at most
// one result block per die. The other is the set of tables that vRM_RemapProcess builds, written
// into a loader block. Both calls take a mode byte: 0x20 selects the result pages and 0x04 the
// earlier tables. The last test leaves the drive out and checks how entries are renumbered when
// dies have moved. Result-block numbers and counters are global per-port records, so the fixture
// sets and clears them around each test.
constexpr u8 kInheritPort = 5;
constexpr u32 kInheritSpp = 32;
constexpr u32 kInheritPageBytes = kInheritSpp * 512;

class InheritTest : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        // 2 channels x 2 banks, 2 planes, 128 blocks a chip enable: 64 units.
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Loader;
        drive_ = AddSata(kInheritPort, config);
        nand_ = &SmallNand(*drive_, 128, 64, kInheritSpp, 3);
        AP_Flash.wTotalBlock = 128;
        AP_Flash.wSBUNum = 64;
        AP_FwFunc.bSwitch[2] = 1;
        // 0xFF marks a position without a die. The four present get channel in the high half and
        // bank in the low half, so channel 1, bank 0 is 0x10, and LunNumCount must agree with
        // their number.
        std::memset(AP_INIState.bBank_Ch_Remap, 0xFF, sizeof AP_INIState.bBank_Ch_Remap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 2; ++ch) AP_INIState.bBank_Ch_Remap[ch][b] = static_cast<u8>(ch << 4 | b);
        AP_INIState.LunNumCount = 4;
        // Table settings that suit 64 units.
        AP_INIState.wPerPlaneBad = 40;
        AP_INIState.QBT_Qnty = 1;
        AP_INIState.FWblkQnty = 4;
        AP_INIState.wHSPDCFixRation = 2;
        // Page indexes are not page numbers: index 15 lies at page 16. The map is shifted by one
        // so that code using an index directly would read the wrong page.
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i + 1);
        AP_Instance[kInheritPort].aLoaderBlockNo[0] = 0;
        AP_Instance[kInheritPort].aLoaderBlockNo[1] = 1;
    }
    void TearDown() override {
        // A result block of 0 stands for none. Clearing the port's numbers keeps the next test
        // from finding blocks that belong to this one.
        std::memset(AP_RDT_Param.wRsltBlk[kInheritPort], 0, sizeof AP_RDT_Param.wRsltBlk[kInheritPort]);
        SimStationTest::TearDown();
    }

    // Takes a page index and maps it through wPageMap as the tables do. A failed ASSERT leaves
    // only this helper, so a caller that must stop as well needs ASSERT_NO_FATAL_FAILURE around
    // it.
    void Program(u8 ch, u8 bank, u16 block, u8 index, const std::vector<u8>& page, u8 ecc) {
        ASSERT_EQ(nand_->Program({ch, bank, block, AP_FlashSet.wPageMap[index]}, ecc, 0, page.data(),
                                 static_cast<u32>(page.size())),
                  drivesim::NandResult::Ok);
    }
    // The list the controller received.
    std::vector<u32> SentList() {
        // Filled with a non-zero value so that words the read did not bring cannot look like the
        // zero that ends the list.
        std::vector<u32> words(kInheritListWords, 0xEEEEEEEE);
        EXPECT_EQ(VC_TST_ReadBuffer(kInheritPort, 0, kInheritListAddress, words.data(), 32), VC_RESULT_DONE);
        std::vector<u32> out;
        for (u32 w : words) {
            if (w == 0) break;
            out.push_back(w);
        }
        return out;
    }
    // The search has no upper end, so it must start well below the last block.
    u16 GoodBlock(u8 ch, u8 bank, u16 from) {
        while (nand_->IsBad(ch, bank, from)) ++from;
        return from;
    }

    void WritePreviousTables();

    std::shared_ptr<drivesim::SimDrive> drive_;
    drivesim::NandArray* nand_ = nullptr;
};

std::vector<u8> InheritPage() {
    return std::vector<u8>(kInheritPageBytes, 0);
}
void InheritPut16(std::vector<u8>& p, size_t at, u16 v) {
    p[at] = static_cast<u8>(v);
    p[at + 1] = static_cast<u8>(v >> 8);
}

TEST_F(InheritTest, RdtResultPagesBecomeTheSentList) {
    // Die (0,0): a bad-block page, its totals and temperature. Die (1,0): its result block is
    // read but holds no page. Die (1,1): no result block at all.
    const u16 k0 = GoodBlock(0, 0, 40), k1 = GoodBlock(1, 0, 40), k2 = GoodBlock(0, 1, 40);
    AP_RDT_Param.wRsltBlk[kInheritPort][0][0] = k0;
    AP_RDT_Param.wRsltBlk[kInheritPort][1][0] = k1;
    AP_RDT_Param.wRsltBlk[kInheritPort][0][1] = k2;
    std::vector<u8> bb = InheritPage();
    bb[0] = bb[1] = 'B';
    // Two entries follow, each a unit number and a mask of its bad planes. In the list the low
    // bits name the good planes instead: mask 0x1 for unit 7 becomes 0x22, and mask 0x3 for unit 9
    // becomes 0x20.
    InheritPut16(bb, 2, 2);
    InheritPut16(bb, 4, 7);
    InheritPut16(bb, 6, 0x1);
    InheritPut16(bb, 8, 9);
    InheritPut16(bb, 10, 0x3);
    Program(0, 0, k0, 0, bb, 2);
    std::vector<u8> mark = InheritPage();
    // Five counts, 10 to 14. The first comes back as dwRdtTotalBad and the fifth as
    // dwRdtFactoryBad.
    for (int i = 0; i < 5; ++i) mark[8 + 4 * i] = static_cast<u8>(10 + i);
    Program(0, 0, k0, 2, mark, 2);
    std::vector<u8> info = InheritPage();
    InheritPut16(info, 160, 71);
    info[4712] = 2;
    Program(0, 0, k0, 15, info, 2);
    // Die (0,1): the two-unit form named by its information page.
    std::vector<u8> pairs = InheritPage();
    pairs[0] = pairs[1] = 'B';
    InheritPut16(pairs, 2, 1);
    // In this form an entry covers two units, 2u and 2u + 1, with two mask bits for each. Unit 5
    // with mask 0x7 gives unit 10 with both planes bad (0x20) and unit 11 with plane 0 bad (0x22).
    InheritPut16(pairs, 4, 5);
    InheritPut16(pairs, 6, 0x7);
    Program(0, 1, k2, 0, pairs, 2);
    std::vector<u8> info4 = InheritPage();
    info4[4712] = 4;
    InheritPut16(info4, 160, 75);  // the port keeps the last die's temperature
    Program(0, 1, k2, 15, info4, 2);

    // With the mode of the other source the call succeeds without a command. This has to be
    // checked before SentList, which sends commands of its own.
    EXPECT_TRUE(VA_InheritRDTBadBlock(kInheritPort, 0x04));
    EXPECT_TRUE(Sent(kInheritPort).empty());

    testsupport::LogCapture log;
    // One die without a result block makes the call return false, yet the list gathered from the
    // other dies is still sent.
    EXPECT_FALSE(VA_InheritRDTBadBlock(kInheritPort, 0x20));
    EXPECT_TRUE(log.contains("C:1 B:1 cannot found RDT BB"));
    const auto rb = [](u16 bu, u8 gid, u8 ch, u8 b) { return MakeBadRec(bu, gid, ch, b); };
    const u16 k0u = k0 / 2, k2u = k2 / 2;
    // The result block itself joins the list as a bad plane of its unit. Block 40 would be unit
    // 20, plane 0, giving 0x22, and block 41 the same unit with 0x21. Die (1,0), whose block held
    // no page, adds nothing.
    const u8 k0g = static_cast<u8>(0x20 | (0x3 & ~(1u << (k0 % 2)))),
             k2g = static_cast<u8>(0x20 | (0x3 & ~(1u << (k2 % 2))));
    EXPECT_EQ(SentList(), (std::vector<u32>{rb(7, 0x22, 0, 0), rb(9, 0x20, 0, 0), rb(k0u, k0g, 0, 0),
                                            rb(10, 0x20, 0, 1), rb(11, 0x22, 0, 1), rb(k2u, k2g, 0, 1)}));
    const _AP_Instance& rec = AP_Instance[kInheritPort];
    EXPECT_EQ(rec.dwRdtTotalBad, 10u);
    EXPECT_EQ(rec.dwRdtFactoryBad, 14u);
    EXPECT_EQ(rec.wMaxTemp, 75);
}

TEST_F(InheritTest, EccInformationPagesWhenAsked) {
    AP_RDT_Param.EnRefineLDPCTh = 1;
    AP_RDT_Param.SetRefineLDPCTh = 80;
    // Every die gets a result block, since a missing one would make the call return false whatever
    // the ECC page says.
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 b = 0; b < 2; ++b) AP_RDT_Param.wRsltBlk[kInheritPort][ch][b] = GoodBlock(ch, b, 40);
    const u16 k = AP_RDT_Param.wRsltBlk[kInheritPort][1][1];
    std::vector<u8> ecc = InheritPage();
    std::memcpy(ecc.data(), "SORT_ECC", 8);
    // After 16 header bytes there is one byte per block, two to a unit, so this is unit 12, plane
    // 1. Its 81 is above the limit of 80 and turns the plane bad, while the zeros elsewhere stay
    // below it.
    ecc[16 + 2 * 12 + 1] = 81;
    Program(1, 1, k, 17, ecc, 2);
    EXPECT_TRUE(VA_InheritRDTBadBlock(kInheritPort, 0x20));
    EXPECT_EQ(SentList(),
              (std::vector<u32>{MakeBadRec(12, 0x21, 1, 1),
                                MakeBadRec(static_cast<u16>(k / 2),
                                           static_cast<u8>(0x20 | (0x3 & ~(1u << (k % 2)))), 1, 1)}));
}

const std::vector<u32> kPreviousBad = {MakeBadRec(5, 0x21, 0, 0), MakeBadRec(9, 0x20, 0, 1),
                                       MakeBadRec(17, 0x22, 1, 1), MakeBadRec(40, 0x21, 1, 0)};

// The tables an earlier run built from kPreviousBad, written into loader block 0, and a later-bad
// table with one entry: unit 33, plane 1 of channel 1, bank 0.
void InheritTest::WritePreviousTables() {
    // The words start as zeros, so the copied entries are followed by the zero that ends a list.
    // The list works on this memory and must not outlive it.
    std::vector<u32> words(kBadListBufBytes / 4, 0);
    std::copy(kPreviousBad.begin(), kPreviousBad.end(), words.begin());
    BadList list(words.data(), words.size());
    std::vector<u8> image(kSysTableImageBytes), ratio(kRatioBufBytes), vinfo(kVirtualInfoBufBytes);
    ASSERT_TRUE(
        vRM_RemapProcess(kInheritPort, list, SysTableBufSet{image.data(), ratio.data(), vinfo.data()}));

    static constexpr struct {
        u8 index;
        u32 region;
    } kTables[] = {{4, kImgDefect}, {12, kImgRemap}, {16, kImgVirtRemap}, {20, kImgSystem}};
    for (const auto& t : kTables)
        for (u8 c = 0; c < 2; ++c) {
            const u8* p = image.data() + t.region + c * kTableSlotBytes;
            // Each table has two slots in the image, and the first page of slot c goes to page
            // index + c: the remap table, for example, to indexes 12 and 13.
            Program(0, 0, 0, static_cast<u8>(t.index + c), std::vector<u8>(p, p + kInheritPageBytes), 1);
        }
    std::vector<u8> later = InheritPage();
    vRM_FillLaterBadSignature(later.data());
    // One entry. It starts at byte 32 with the unit number and has the plane at byte 37 and the
    // die at byte 39.
    InheritPut16(later, 16, 1);
    InheritPut16(later, 32, 33);
    later[37] = 1;
    later[39] = DieByte(1, 0);
    Program(0, 0, 0, 27, later, 1);
    // Programmed with zeros rather than left out, because an erased page is not the same to a
    // reader as a page without entries.
    Program(0, 0, 0, 28, InheritPage(), 1);
}

// Tables written by an earlier run come back as the same bad blocks, with the later-bad table's
// blocks flagged later, and the HSPD bound of its system page.
TEST_F(InheritTest, PreviousTablesGiveBackTheirBadBlocks) {
    ASSERT_NO_FATAL_FAILURE(WritePreviousTables());
    const std::vector<u32>& bad = kPreviousBad;

    EXPECT_FALSE(VA_InheritPreviousBadBlock(kInheritPort, 0x20));
    EXPECT_TRUE(SentList().empty());

    // Cleared so that the equality below shows a value the call put there, not one left from
    // building the tables.
    AP_Instance[kInheritPort].wHSPDBound = 0;
    ASSERT_TRUE(VA_InheritPreviousBadBlock(kInheritPort, 0x04));
    std::vector<u32> got = SentList();
    std::vector<u32> want = bad;
    for (u32& e : want) e |= 0x20u << 16;
    // The later-bad entry carries 0x40 where the others carry 0x20. Its low bits read as before:
    // plane 1 is bad, so plane 0 remains and gives 0x1.
    want.push_back(MakeBadRec(33, 0x41, 1, 0));
    // Both sides are sorted because the order of the entries is not part of what is checked.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(AP_Instance[kInheritPort].wHSPDBound, AP_Instance[kInheritPort].wHSPD_BLK_Qnty_Count);
    EXPECT_EQ(AP_Instance[kInheritPort].dwFwLaterBad, 1u);
}

TEST_F(InheritTest, MissingTablesEndTheChain) {
    testsupport::LogCapture log;
    // Loader block 0 is still erased here, so no table can be loaded and the list must stay empty.
    EXPECT_FALSE(VA_InheritPreviousBadBlock(kInheritPort, 0x04));
    EXPECT_FALSE(log.contains("Load Remap Table Success"));
    EXPECT_TRUE(SentList().empty());
}

// A list the controller did not take fails the operation, whatever was inherited: the preformat
// must not run without it.
TEST_F(InheritTest, AListTheControllerDidNotTakeFailsTheOperation) {
    // The result blocks exist but are erased, so the first source succeeds with nothing to
    // inherit. An empty list that is not taken must fail the call too.
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 b = 0; b < 2; ++b) AP_RDT_Param.wRsltBlk[kInheritPort][ch][b] = GoodBlock(ch, b, 40);
    ASSERT_NO_FATAL_FAILURE(WritePreviousTables());
    const struct {
        const char* name;
        bool (*inherit)();
    } cases[] = {
        {"RDT result pages", [] { return VA_InheritRDTBadBlock(kInheritPort, 0x20); }},
        {"previous tables", [] { return VA_InheritPreviousBadBlock(kInheritPort, 0x04); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good run first, so that the failure below can only come from the fault. The second
        // case starts the same way on the same port, which requires the first fault to be used up
        // by then.
        EXPECT_TRUE(c.inherit());
        Sim(kInheritPort)
            .InjectFault(
                {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kWriteRAM)});
        testsupport::LogCapture log;
        EXPECT_FALSE(c.inherit());
        EXPECT_TRUE(log.contains("Port(6) FAILED(VC TST_WriteBuffer): inherited bad-block list not sent"));
    }
}

struct DieCase {
    const char* what;
    // A slot is channel * 8 + bank, so slot 9 is channel 1, bank 1. The value is the number of the
    // die that sat there when the entry was written.
    std::vector<std::pair<int, u8>> prev;  // slot -> die
    u8 curDies;
    u32 entry, want;
};

TEST(DieNumberTranslation, EntriesFollowTheirDieToItsCurrentSlot) {
    RemapEnv env;
    env.geo.Luns = 1;
    env.geo.ucBankNum = 4;
    std::memset(env.geo.bBank_Ch_Remap, 0xFF, sizeof env.geo.bBank_Ch_Remap);
    // Now: die 0x00 at (0,0), die 0x10 at (0,1), die 0x11 at (1,0).
    env.geo.bBank_Ch_Remap[0][0] = 0x00;
    env.geo.bBank_Ch_Remap[0][1] = 0x10;
    env.geo.bBank_Ch_Remap[1][0] = 0x11;
    const DieCase cases[] = {
        {"same count: nothing moves",
         {{0, 0x00}, {1, 0x01}, {8, 0x10}, {9, 0x11}},
         4,
         MakeBadRec(7, 0x21, 1, 1),
         MakeBadRec(7, 0x21, 1, 1)},
        {"die 0x10 moved from (1,0) to (0,1)",
         {{0, 0x00}, {8, 0x10}, {9, 0x11}, {10, 0x12}},
         3,
         MakeBadRec(7, 0x21, 1, 0),
         MakeBadRec(7, 0x21, 0, 1)},
        {"a die that left is removed",
         {{0, 0x00}, {8, 0x10}, {9, 0x11}, {10, 0x12}},
         3,
         MakeBadRec(7, 0x21, 1, 2),
         0},
    };
    for (const DieCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Equal die counts switch the translation off. In the first case die 0x11 now sits at
        // (1,0), yet the entry for (1,1) stays, because four dies were there before and four are
        // there now.
        env.set.LunNumCount = c.curDies;
        u8 prev[32];
        // Slots not named by a case hold 0xFF and so do not count as dies.
        std::memset(prev, 0xFF, sizeof prev);
        for (auto [slot, die] : c.prev) prev[slot] = die;
        std::vector<u32> words = {c.entry, 0, 0};
        BadList list(words.data(), words.size());
        VA_DieNumberTranslation(env, list, prev);
        // An entry is followed from its old slot to the die number and on to that die's present
        // position: (1,0) is slot 8, die 0x10, now at (0,1). Slot 10 held die 0x12, which has no
        // position any more, so its entry becomes 0.
        EXPECT_EQ(words[0], c.want);
    }
}

}  // namespace
