// The NAND access dialog's commands against a simulated drive running the diagnostic program:
// what is written is what is read back, an erased block reads erased, out-of-range input is
// refused before anything is sent, and the other tabs' commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "KQLib/forms/NandAccess.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/VcOpcodes.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimNand.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kNandAccessDialogPort = 5;
// Sets the page size the tests compare against: 8 * 512 = 4096 bytes.
constexpr u8 kNandAccessDialogSpp = 8;

// Gives each test a simulated drive in diagnostic mode with a small flash, and the geometry the
// commands check addresses against.
class NandAccessDialogTest : public testsupport::ControllerDriveTest {
protected:
    NandAccessDialogTest() : ControllerDriveTest(kNandAccessDialogPort, 10) {}
    // The order matters: the base sets up first, the drive is attached before its flash is
    // resized, and the geometry is taken last, once the settings are in place. The 64 blocks and
    // 16 pages in AP_FlashSet must match those given to SmallNand, or the address checks and the
    // simulated flash would disagree.
    void SetUp() override {
        ControllerDriveTest::SetUp();
        Attach(ControllerMode::Diagnostic);
        SmallNand(*drive_, 64, 16, kNandAccessDialogSpp, 7);
        AP_FlashSet.wBlocks = 64;
        AP_FlashSet.wPages = 16;
        AP_FlashSet.ucLunNum = 1;
        VP_EnableVendorCmd(kNandAccessDialogPort, 1);
        g = CurrentNandAccessGeometry();
    }
    // Comparing this count before and after a call shows whether the call sent anything to the
    // drive.
    size_t SentCount() { return Sent(kNandAccessDialogPort).size(); }
    NandAccessGeometry g;
};

// One page goes through its whole cycle: program, read, refused second program, erase, program
// again. Each step relies on the state the previous one left, so the steps can't be reordered.
TEST_F(NandAccessDialogTest, WrittenIsReadBackAndAnErasedBlockReadsErased) {
    ASSERT_EQ(g.channels, 2);
    ASSERT_EQ(g.banks, 2);
    WritePageRequest w;
    // Channel, bank, block, page. With two channels and two banks, 1 and 1 are the highest valid
    // values, so a mix-up with channel 0 or bank 0 would show.
    w.address = {1, 1, 12, 3};
    w.pattern = 0xA7;
    const NandCommandResult written = WritePage(kNandAccessDialogPort, g, w);
    ASSERT_TRUE(written.ok) << ::testing::PrintToString(written.memo);
    EXPECT_EQ(written.lamp, Lamp::Green);
    ASSERT_EQ(written.pages.size(), 1u);
    EXPECT_EQ(written.pages[0].page, std::vector<u8>(kNandAccessDialogSpp * 512, 0xA7));

    // Read with the mode it was written with: the same bytes, the lamp green.
    ReadPageRequest r;
    r.address = {1, 1, 12, 3};
    r.ldpcIndex = 1;
    const NandCommandResult read = ReadPage(kNandAccessDialogPort, g, r);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].channel, 1);
    EXPECT_EQ(read.pages[0].page, std::vector<u8>(kNandAccessDialogSpp * 512, 0xA7));

    // A second program of the same page is refused by the NAND.
    w.pattern = 0x11;
    EXPECT_EQ(WritePage(kNandAccessDialogPort, g, w).lamp, Lamp::Red);

    EraseBlockRequest e;
    // The erase covers the whole block, so page 3 written above is cleared although the address
    // says page 0.
    e.address = {1, 1, 12, 0};
    const NandCommandResult erased = EraseBlock(kNandAccessDialogPort, g, e);
    ASSERT_TRUE(erased.ok);
    ASSERT_EQ(erased.pages.size(), 1u);
    // Erased NAND cells read as ones, hence 0xFF in every byte.
    EXPECT_TRUE(std::all_of(erased.pages[0].page.begin(), erased.pages[0].page.end(),
                            [](u8 b) { return b == 0xFF; }));
    // Once erased the page programs again.
    w.pattern = 0x3C;
    EXPECT_TRUE(WritePage(kNandAccessDialogPort, g, w).ok);
}

TEST_F(NandAccessDialogTest, AllChannelsReadsTheFlashsChannelsOnly) {
    for (int ch = 0; ch < 2; ++ch) {
        WritePageRequest w;
        w.address = {ch, 0, 5, 0};
        // Each channel gets its own value, 0x40 and 0x41, so a read that returned one channel
        // twice or swapped them would be noticed.
        w.pattern = static_cast<u8>(0x40 + ch);
        ASSERT_TRUE(WritePage(kNandAccessDialogPort, g, w).ok);
    }
    ReadPageRequest r;
    // Channel -1 asks for all channels, and the result holds one page for each channel of the
    // geometry, here two.
    r.address = {-1, 0, 5, 0};
    r.ldpcIndex = 1;
    const NandCommandResult read = ReadPage(kNandAccessDialogPort, g, r);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[1].page.front(), 0x41);
    // An erased page read back does not read good: the lamp turns red and the memo says where.
    r.address = {0, 0, 6, 0};
    // Only block 5 was written in this test, so block 6 is still erased.
    const NandCommandResult blank = ReadPage(kNandAccessDialogPort, g, r);
    EXPECT_EQ(blank.lamp, Lamp::Red);
    ASSERT_EQ(blank.memo.size(), 1u);
    EXPECT_EQ(blank.memo[0],
              "Fail!!! Access Flash Read_BtnClick ch = 0,bk0 = 0,blk0 = 6,pg0 = 0,m_bLDPCmode = 1 \n");
}

// Each case puts one part of the address just outside its range, such as block 64 where the last
// is 63. The bad channel is -2 because -1 has a meaning of its own in a read. Write and read must
// give the same refusal text.
TEST_F(NandAccessDialogTest, AddressesOutsideTheGeometryAreRefusedBeforeAnythingIsSent) {
    struct Case {
        NandAddress a;
        const char* refusal;
    } cases[] = {
        {{2, 0, 0, 0}, "Channel 2 is not on this flash (channels 0 to 1)."},
        {{0, 2, 0, 0}, "Bank 2 is not on this flash (banks 0 to 1)."},
        {{0, 0, 64, 0}, "Block 64 is not on this flash (blocks 0 to 63)."},
        {{0, 0, 0, 16}, "Page 16 is not on this flash (pages 0 to 15)."},
        {{-2, 0, 0, 0}, "Channel -2 is not on this flash (channels 0 to 1)."},
    };
    // Taken after SetUp, so commands sent while preparing the drive don't count.
    const size_t before = SentCount();
    for (const Case& c : cases) {
        WritePageRequest w;
        w.address = c.a;
        EXPECT_EQ(WritePage(kNandAccessDialogPort, g, w).refusal, c.refusal);
        ReadPageRequest r;
        r.address = c.a;
        EXPECT_EQ(ReadPage(kNandAccessDialogPort, g, r).refusal, c.refusal);
    }
    EraseBlockRequest e;
    e.address = {0, 0, 64, 99};  // the page of an erase is not looked at
    EXPECT_EQ(EraseBlock(kNandAccessDialogPort, g, e).refusal,
              "Block 64 is not on this flash (blocks 0 to 63).");
    // Erase does not accept the all-channels value that a read does, and has its own message for
    // it.
    e.address = {-1, 0, 1, 0};
    EXPECT_EQ(EraseBlock(kNandAccessDialogPort, g, e).refusal, "Erase Block takes one channel.");
    EXPECT_EQ(SentCount(), before);
    EXPECT_NE(CheckNandAddress(NandAccessGeometry{}, {}, true), "");  // no flash chosen
}

TEST_F(NandAccessDialogTest, EntriesAndOptionBytes) {
    struct Case {
        const char* text;
        u32 max;
        std::optional<u32> value;
    } cases[] = {{"12", 255, 12},          {" 0x1F ", 255, 31},        {"0x", 255, std::nullopt},
                 {"", 255, std::nullopt},  {"300", 255, std::nullopt}, {"0xFFFF", 0xFFFF, 0xFFFF},
                 {"1O", 255, std::nullopt}};
    // Spaces around a number are ignored and 0x selects hex, so " 0x1F " gives 31. Empty text, a
    // bare 0x, a value above max and a stray letter give no value; the last case ends in the
    // letter O, not a zero.
    for (const Case& c : cases) EXPECT_EQ(ParseNandEntry(c.text, c.max), c.value) << c.text;
    // The flag adds 0x10 and the index fills the low bits, so index 0 with the flag gives 0x10 and
    // index 2 without it gives 0x02.
    EXPECT_EQ(NandModeByte(0, true), 0x10);
    EXPECT_EQ(NandModeByte(2, false), 0x02);
    ReadOptions o;
    EXPECT_EQ(o.Byte(), 0x01);
    o = {false, true, true, true, true};
    // The first option is off and the other four are on: 2 + 4 + 8 + 16 = 30, which is 0x1E.
    EXPECT_EQ(o.Byte(), 0x1E);
    // 4080 is 0xFF0, padded with zeros to six digits.
    EXPECT_EQ(HexGridOffset(4080, 6), "0x000FF0");
    EXPECT_EQ(HexGridByte(0x0A), "0A");
    EXPECT_EQ(HexGridChar('A'), "A");
    EXPECT_EQ(HexGridChar(0x00), ".");
    EXPECT_EQ(HexGridChar('~'), "~");
    // Printable ASCII ends at '~' (0x7E), so 0x7F and everything above shows as a dot. The cast
    // makes a failure print a number instead of a raw character.
    for (u8 b : {0x7F, 0x80, 0xA0, 0xE9, 0xFF}) EXPECT_EQ(HexGridChar(b), ".") << int(b);
}

TEST_F(NandAccessDialogTest, RamIdsInterfaceTestAndEraseAll) {
    const NandCommandResult ram = ReadSram(kNandAccessDialogPort);
    ASSERT_TRUE(ram.ok);
    EXPECT_EQ(ram.pages[0].page.size(), 4096u);

    const FlashIdResult ids = GetFlashIds(kNandAccessDialogPort, false);
    ASSERT_TRUE(ids.complete);
    ASSERT_EQ(ids.rows.size(), 4u);  // two channels of two chip enables
    EXPECT_EQ(ids.rows[3].channel, 1);
    EXPECT_EQ(ids.rows[3].bank, 1);
    // Each row carries the ID its die answers.
    const auto die = drivesim::DieFlashId(*drive_, 1, 1);
    // The length compared is that of the die's ID, so the row must hold at least that many bytes.
    EXPECT_TRUE(std::equal(die.begin(), die.end(), ids.rows[3].id.begin()));

    const auto pattern = dir_->path() / "Pattern.bin";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the test run reads it.
    std::ofstream(pattern, std::ios::binary) << std::string(20000, 'Q');  // longer than the test takes
    InterfaceTestRequest t;
    t.loops = 3;
    t.pattern = pattern;
    const InterfaceTestResult r = RunInterfaceTest(kNandAccessDialogPort, g, t);
    ASSERT_TRUE(r.finished) << r.why;
    EXPECT_EQ(r.memo2.front(), "MaxLoop = 3 \n");
    // 1 + 4 + 2 = 7 lines, the first being the MaxLoop line checked above.
    EXPECT_EQ(r.memo2.size(), 1u + 2 * 2 + 2);
    EXPECT_EQ(r.memo3.size(), 1u);

    // A drive that stays busy past the bound ends the wait with a reason.
    Ctl().job.forever = true;
    t.maxBusyPolls = 5;
    const InterfaceTestResult busy = RunInterfaceTest(kNandAccessDialogPort, g, t);
    EXPECT_FALSE(busy.finished);
    // The limit of 5 polls appears in the message as 5 s.
    EXPECT_EQ(busy.why, "The drive was still busy after 5 s.");
}

}  // namespace
