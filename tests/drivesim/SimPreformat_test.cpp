// The diagnostic program's preformat and the commands around it, as the tool's access layer sends
// them: the bad-block list the scan builds from the NAND (factory marks, blocks that fail the
// erase search, the list left to inherit), the list read, the remap-table test that rejects a
// table handing out a bad block, and the code-block search's proposal.
#include "drivesim/SimPreformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/VcOpcodes.h"
#include "LoaderBlockFixture.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

using drivesim::ControllerMode;
using drivesim::NandArray;

namespace {

constexpr u8 kSimPreformatPort = 9;
constexpr u32 kSimPreformatPageBytes = 16384;

u32 Entry(u16 unit, u8 goodPlanes, u8 ch, u8 bank) {
    return unit | static_cast<u32>(goodPlanes) << 16 | static_cast<u32>(ch << 6 | bank) << 24;
}

void SimPreformatPut16(std::vector<u8>& b, size_t at, u16 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

// A table page: signature, then 16-bit word pairs.
std::vector<u8> PairPage(u32 head, const std::vector<std::pair<u16, u16>>& words) {
    std::vector<u8> page(kSimPreformatPageBytes, 0);
    for (int i = 0; i < 4; ++i) page[i] = static_cast<u8>(head >> (8 * i));
    std::memcpy(&page[4], "DRV47A0V000", 12);
    size_t at = 16;
    for (const auto& [a, b] : words) {
        SimPreformatPut16(page, at, a);
        SimPreformatPut16(page, at + 2, b);
        at += 4;
    }
    return page;
}

class SimPreformat : public testsupport::ControllerDriveTest {
protected:
    SimPreformat() : ControllerDriveTest(kSimPreformatPort, 10) {}

    void SetUp() override {
        ControllerDriveTest::SetUp();
        Attach(ControllerMode::Diagnostic);
        AP_Flash.ucSectorPerPage = 32;
        FreshNand();
    }
    void FreshNand() {
        // The small NAND of the loader-block tests, from a seed that gives no factory-bad
        // block: the test makes the bad blocks it needs.
        for (u32 seed = 1;; ++seed) {
            nand_ = &drivesim::ResetNand(*drive_, loadertest::kSmallNand, seed);
            if (NoBadBlock()) break;
        }
    }
    bool NoBadBlock() const {
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk)
                if (!nand_->BadBlocks(ch, bk).empty()) return false;
        return true;
    }
    drivesim::PreformatState& Pre() { return drive_->State<drivesim::PreformatState>(); }

    std::vector<u32> Preformat(u8 mode) {
        EXPECT_TRUE(VA_GDP_ExecProg(kSimPreformatPort, kExecProgPreformat, mode, 0, 0));
        std::vector<u32> words(kSimPreformatPageBytes / 4, 0xEEEEEEEE);
        EXPECT_EQ(VC_GDP_GetDefectTable(kSimPreformatPort, words.data(), 32), VC_RESULT_DONE);
        const auto end = std::find(words.begin(), words.end(), 0u);
        return {words.begin(), end};
    }
    void Inherit(const std::vector<u32>& entries) {
        std::vector<u32> words(4096, 0);
        std::copy(entries.begin(), entries.end(), words.begin());
        ASSERT_EQ(VC_TST_WriteBuffer(kSimPreformatPort, 0, kInheritListAddress, words.data(), 32),
                  VC_RESULT_DONE);
    }
    // Sends a 64 KB table buffer with page in channel 0's slot; the drive's verdict.
    bool TableTest(const std::vector<u8>& page, u8 kind) {
        std::vector<u8> buf(64 * 1024, 0);
        std::copy(page.begin(), page.end(), buf.begin());
        return VA_GDP_TestRemapTable(kSimPreformatPort, buf.data(), 128, kind);
    }

    NandArray* nand_ = nullptr;
};

TEST_F(SimPreformat, ListHoldsFactoryGrownAndInheritedBadBlocks) {
    nand_->MarkBad(0, 1, 10);            // unit 5, plane 0
    nand_->MarkBad(1, 0, 41);            // unit 20, plane 1
    nand_->MarkBad(1, 0, 40);            //   and plane 0: the whole unit
    Pre().weakBlocks.insert({1, 1, 7});  // unit 3, plane 1: fails the erase search
    Inherit({Entry(5, 0x01, 0, 1), Entry(30, 0x02, 0, 0)});
    const struct {
        const char* name;
        u8 mode;
        std::vector<u32> want;
    } cases[] = {
        {"factory marks", 0x08, {Entry(5, 0x02, 0, 1), Entry(20, 0x00, 1, 0)}},
        {"inherited from an RDT: merged with the marks",
         0x28,
         {Entry(30, 0x02, 0, 0), Entry(5, 0x00, 0, 1), Entry(20, 0x00, 1, 0)}},
        {"inherited from the firmware's tables",
         0x04,
         {Entry(30, 0x02, 0, 0), Entry(5, 0x00, 0, 1), Entry(20, 0x00, 1, 0)}},
        {"erase search: the weak block grows bad",
         0x01,
         {Entry(5, 0x02, 0, 1), Entry(20, 0x00, 1, 0), Entry(3, 0x01, 1, 1)}},
        {"and stays bad", 0x08, {Entry(5, 0x02, 0, 1), Entry(20, 0x00, 1, 0), Entry(3, 0x01, 1, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Preformat(c.mode), c.want);
        EXPECT_EQ(Ctl().preformatMode, c.mode);
    }
}

TEST_F(SimPreformat, EraseSearchKeepsTheCodeBlocks) {
    const std::vector<u8> data(kSimPreformatPageBytes, 0x3C);
    for (u16 block : {1, 4, 63})
        ASSERT_TRUE(VA_WritePage(kSimPreformatPort, 1, 1, block, 2, 1, 1, data.data(), 32, 0));
    Preformat(0x08);
    std::vector<u8> out(kSimPreformatPageBytes);
    EXPECT_EQ(nand_->Read({1, 1, 4, 2}, 1, 0, out.data(), kSimPreformatPageBytes), drivesim::NandResult::Ok);
    Preformat(0x01);
    EXPECT_EQ(nand_->Read({1, 1, 1, 2}, 1, 0, out.data(), kSimPreformatPageBytes), drivesim::NandResult::Ok);
    EXPECT_EQ(out, data);
    for (u16 block : {4, 63})
        EXPECT_EQ(nand_->Read({1, 1, block, 2}, 1, 0, out.data(), kSimPreformatPageBytes),
                  drivesim::NandResult::Erased);
}

// A list that does not fit the read is refused rather than cut.
TEST_F(SimPreformat, ListReadMustHoldTheWholeList) {
    for (u16 b = 4; b < 12; b += 2) nand_->MarkBad(0, 0, b);  // units 2-5
    Preformat(0x08);
    std::vector<u32> words(128, 0xEEEEEEEE);
    EXPECT_EQ(VC_GDP_GetDefectTable(kSimPreformatPort, words.data(), 1), VC_RESULT_DONE);
    EXPECT_EQ(words[3], Entry(5, 0x02, 0, 0));
    EXPECT_EQ(words[4], 0u);
    std::vector<u32> inherited;
    for (u16 unit = 100; unit < 230; ++unit) inherited.push_back(Entry(unit, 0x01, 1, 1));
    Inherit(inherited);
    Preformat(0x20);
    ASSERT_GE(Ctl().defectList.size(), 128u);
    EXPECT_NE(VC_GDP_GetDefectTable(kSimPreformatPort, words.data(), 1), VC_RESULT_DONE);
}

TEST_F(SimPreformat, TableTestRejectsABadReplacement) {
    // Remap page: bank 0, plane 1, unit 10 replaced by unit 20 (plane blocks 21 -> 41); a spare 43.
    const std::vector<u8> remap =
        PairPage(0xAA55689E, {{0xEBA0, 0}, {0xEAE0, 1}, {10, 20}, {0xFFFF, 21}, {0xEED1, 2}});
    // Virtual-remap page: bank 1, plane block 12 replaced by 50.
    const std::vector<u8> virt = PairPage(0x55AA5641, {{0xABCD, 1}, {12, 50}, {0xDCBA, 2}});
    std::vector<u8> malformed = remap;
    SimPreformatPut16(malformed, 16 + 2, 5);  // a bank the drive does not have
    const struct {
        const char* name;
        const std::vector<u8>* page;
        u8 kind;
        std::vector<std::tuple<u8, u8, u16>> bad;
        bool want;
    } cases[] = {
        {"good remap table", &remap, 0, {}, true},
        {"replacement bad", &remap, 0, {{0, 0, 41}}, false},
        {"spare bad", &remap, 0, {{0, 0, 43}}, false},
        {"defect block itself bad: nothing wrong", &remap, 0, {{0, 0, 21}}, true},
        {"good virtual table", &virt, 1, {}, true},
        {"virtual replacement bad", &virt, 1, {{0, 1, 50}}, false},
        {"a remap table tested as virtual carries no virtual table", &remap, 1, {{0, 0, 41}}, true},
        {"malformed", &malformed, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshNand();
        for (const auto& [ch, bk, block] : c.bad) nand_->MarkBad(ch, bk, block);
        Ctl().testMs = 6000;
        EXPECT_EQ(TableTest(*c.page, c.kind), c.want);
        if (c.want || c.page == &malformed) continue;
        ASSERT_EQ(Pre().badReplacements.size(), 1u);
        EXPECT_EQ(std::get<2>(Pre().badReplacements[0]), std::get<2>(c.bad[0]));
    }
    // An empty buffer holds no table to object to; the injected verdict still rejects.
    EXPECT_TRUE(TableTest({}, 0));
    Ctl().remapVerdict = kVcStatusRemapTestFailed;
    EXPECT_FALSE(TableTest(remap, 0));
}

TEST_F(SimPreformat, CodeBlockSearchProposesUsableBlocks) {
    Pre().weakBlocks.insert({0, 1, 1});
    Pre().weakBlocks.insert({1, 0, 0});
    Pre().weakBlocks.insert({1, 0, 2});
    AP_INIState.CheckCBLoop = 3;
    AP_INIState.SKIP_CB = 0x01020304;
    ASSERT_TRUE(VA_GDP_ExecProg(kSimPreformatPort, kExecProgPreCheckCodeBlock, 0, 1, 2));
    EXPECT_EQ(Pre().searchType, 1);
    EXPECT_EQ(Pre().searchThreshold, 2);
    EXPECT_EQ(Pre().searchLoops, 3);
    EXPECT_EQ(Pre().skipMask, 0x01020304u);
    u8 reply[512] = {};
    ASSERT_TRUE(VA_GDP_GetLoaderBlock(kSimPreformatPort, reply, 1));
    u8 want[32] = {};
    want[0] = 0x0F;  // channel 0 bank 0
    want[1] = 0x0D;  // channel 0 bank 1: block 1 fails
    want[8] = 0x0A;  // channel 1 bank 0: blocks 0 and 2 fail
    want[9] = 0x0F;  // channel 1 bank 1
    EXPECT_EQ(std::vector<u8>(reply, reply + 32), std::vector<u8>(want, want + 32));
}

}  // namespace
