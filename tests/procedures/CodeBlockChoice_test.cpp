// "Get Loader Block" on a simulated drive in its diagnostic program: loader blocks already in the
// NAND are taken again, otherwise the program's code-block search proposes them; at most the two
// lowest proposed blocks of each die are chosen, and a drive with too few fails after the
// operator was told through the prompt interface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessNand.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "LoaderBlockFixture.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPreformat.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kCodeBlockChoicePort = 0;
constexpr u16 kResultBlock = 40;

class CodeBlockChoice : public testsupport::SimStationTest {
protected:
    void SetUp() override {
        SimStationTest::SetUp();
        Fresh();
    }
    // The small flash of the loader-block tests (2 channels x 2 banks) and a fresh drive.
    void Fresh() {
        loadertest::ChooseSmallFlash();
        AP_Instance[kCodeBlockChoicePort] = {};
        AP_INIState.EnEraseSearch = 0;
        AP_INIState.EnFactoryBad = 0;
        AP_INIState.EnAutoInherit = 0;
        AP_INIState.EnInheritFW = 0;
        AP_INIState.ForceInheritRDT = 0;
        AP_INIState.Enassign_CB = 0;
        AP_INIState.MPTCB_Threshold = 0;
        AP_RDT_Param.RunSortingMode = 0;
        for (int i = 0; i < 8; ++i) AP_INIState.FwBankSet[i] = static_cast<u8>(i);
        drivesim::DriveConfig config;
        config.mode = ControllerMode::Diagnostic;
        drive_ = AddSata(kCodeBlockChoicePort, config);
        drivesim::ResetNand(*drive_, loadertest::kSmallNand, 3);
        AP_INIState.PortCmdTimeOut[kCodeBlockChoicePort] = 10;
        work_.assign(128 * 1024, 0xEE);
    }
    drivesim::ControllerState& Ctl() { return drive_->State<drivesim::ControllerState>(); }

public:
    drivesim::PreformatState& Pre() { return drive_->State<drivesim::PreformatState>(); }

protected:
    const u16* Chosen() { return AP_Instance[kCodeBlockChoicePort].ldrblk; }

    // A page tagged as a loader block at the first loader page of `block` on every die.
    void WriteLoaderBlock(u16 block) {
        std::vector<u8> page(loadertest::kPageBytes, 0);
        std::memcpy(page.data(), AP_FwFunc.LdbkBlocksTag, 16);
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk)
                ASSERT_TRUE(VA_WritePage(kCodeBlockChoicePort, ch, bk, block, AP_FlashSet.wPageMap[0], 1, 1,
                                         page.data(), 32, 0));
    }

    std::shared_ptr<drivesim::SimDrive> drive_;
    std::vector<u8> work_;
};

TEST_F(CodeBlockChoice, TwoLowestProposedBlocksOfEachDie) {
    const struct Case {
        const char* name;
        std::function<void(CodeBlockChoice&)> set;
        u16 want[4];  // dies (0,0), (0,1), (1,0), (1,1)
        int count;
        u8 copies = 2;  // the copies the download writes
    } cases[] = {
        {"every block usable", [](auto&) {}, {0x03, 0x03, 0x03, 0x03}, 8},
        {"blocks 0 and 2 of one die fail",
         [](CodeBlockChoice& t) {
             t.Pre().weakBlocks.insert({1, 0, 0});
             t.Pre().weakBlocks.insert({1, 0, 2});
         },
         {0x03, 0x03, 0x0A, 0x03},
         8},
        {"only block 3 of one die",
         [](CodeBlockChoice& t) {
             for (u16 b = 0; b < 3; ++b) t.Pre().weakBlocks.insert({0, 1, b});
         },
         {0x03, 0x08, 0x03, 0x03},
         7},
        {"an absent die gets none",
         [](auto&) { AP_INIState.bBank_Ch_Remap[1][1] = 0xFF; },
         {0x03, 0x03, 0x03, 0},
         6},
        {"assigned blocks replace the proposal",
         [](auto&) {
             AP_INIState.Enassign_CB = 1;
             std::memset(AP_INIState.DieMapLocation, 0x0C, sizeof AP_INIState.DieMapLocation);
             AP_INIState.DieMapLocation[0][1] = 0xF0;  // no code block among blocks 0-3
         },
         {0x0C, 0x00, 0x0C, 0x0C},
         6},
        // One block per die: the map holds one copy, and the download writes that one.
        {"one assigned block per die",
         [](auto&) {
             AP_INIState.Enassign_CB = 1;
             std::memset(AP_INIState.DieMapLocation, 0x02, sizeof AP_INIState.DieMapLocation);
         },
         {0x02, 0x02, 0x02, 0x02},
         4,
         1},
        {"one die with two blocks, the others one",
         [](auto&) {
             AP_INIState.Enassign_CB = 1;
             std::memset(AP_INIState.DieMapLocation, 0x01, sizeof AP_INIState.DieMapLocation);
             AP_INIState.DieMapLocation[1][1] = 0x09;
         },
         {0x01, 0x01, 0x01, 0x09},
         5,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.set(*this);
        ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
        const _AP_Instance& rec = AP_Instance[kCodeBlockChoicePort];
        const int at[4] = {0, 1, 8, 9};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Chosen()[at[i]], c.want[i]) << "die " << i;
            EXPECT_EQ(rec.ldrblkCopy[at[i]], c.want[i]);
            EXPECT_EQ(rec.LdrBlkStatus[at[i] / 8][at[i] % 8], c.want[i]);
            EXPECT_EQ(rec.CodeBlockDieMap[at[i] % 8][at[i] / 8], c.want[i]);
        }
        EXPECT_EQ(rec.ucLoaderBlockCount, c.copies);
        EXPECT_EQ(Pre().searches, 1u);
        EXPECT_EQ(Pre().searchType, 0);
    }
}

// A map that leaves every die without a code block has nothing to download into: the step fails
// rather than pass the download a loader block it cannot write.
TEST_F(CodeBlockChoice, AMapWithoutAnyCodeBlockFails) {
    AP_INIState.Enassign_CB = 1;
    std::memset(AP_INIState.DieMapLocation, 0xF0, sizeof AP_INIState.DieMapLocation);
    EXPECT_FALSE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(AP_Instance[kCodeBlockChoicePort].ucLoaderBlockCount, 0);
}

TEST_F(CodeBlockChoice, FactoryBadSkipsTheNandSearch) {
    AP_INIState.EnFactoryBad = 1;
    ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(Pre().searchType, 1);
    for (const auto& e : Sent(kCodeBlockChoicePort))
        EXPECT_FALSE(e.cdb[0] == 0xA1 && e.cdb[5] == vc_op::kReadPage) << "a page read";
}

TEST_F(CodeBlockChoice, LoaderBlocksInTheNandAreTakenAgain) {
    WriteLoaderBlock(1);
    WriteLoaderBlock(3);
    testsupport::LogCapture log;
    ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(Pre().searches, 0u) << "no proposal asked for";
    for (int i : {0, 1, 8, 9}) EXPECT_EQ(Chosen()[i], 0x0A);
    EXPECT_EQ(AP_Instance[kCodeBlockChoicePort].aLoaderBlockNo[0], 1);
    EXPECT_EQ(AP_Instance[kCodeBlockChoicePort].aLoaderBlockNo[1], 3);
    EXPECT_TRUE(log.contains("Port 1, MPT get LDBK!!! \n"));
    // The erase search makes the NAND's contents void: the program proposes.
    AP_INIState.EnEraseSearch = 1;
    ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(Pre().searches, 1u);
    EXPECT_EQ(Chosen()[0], 0x03);
}

TEST_F(CodeBlockChoice, SettingsThatNeedAPreviousFirmware) {
    // Nothing in the NAND and the previous firmware asked for: the step fails before the program
    // is asked.
    AP_INIState.EnInheritFW = 1;
    EXPECT_FALSE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(Pre().searches, 0u);

    // Sorting mode 6 keeps its code in SPI flash: nothing to choose, nothing sent.
    Fresh();
    AP_INIState.ToolMode = 1;
    AP_RDT_Param.RunSortingMode = 6;
    Sim(kCodeBlockChoicePort).ClearJournal();
    EXPECT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_TRUE(Sent(kCodeBlockChoicePort).empty());
}

// Code blocks found with automatic inheritance: a previous system firmware hands its RDT totals
// and temperature on, and the masks found stay the proposal.
TEST_F(CodeBlockChoice, InheritedSystemFirmwareKeepsItsTotals) {
    WriteLoaderBlock(2);
    WriteLoaderBlock(3);
    AP_INIState.EnAutoInherit = 1;
    _AP_Instance& rec = AP_Instance[kCodeBlockChoicePort];
    rec.ucInheritState = 2;
    rec.ucRdtMode = 1;
    AP_RDT_Param.wRsltBlk[kCodeBlockChoicePort][0][0] = kResultBlock;
    std::vector<u8> mark(loadertest::kPageBytes, 0), info(loadertest::kPageBytes, 0);
    for (u8 i = 0; i < 20; ++i) mark[8 + i] = static_cast<u8>(i + 1);
    info[160] = 0x47;
    info[161] = 0x00;
    ASSERT_TRUE(VA_WritePage(kCodeBlockChoicePort, 0, 0, kResultBlock, AP_FlashSet.wPageMap[2], 2, 1,
                             mark.data(), 32, 0));
    ASSERT_TRUE(VA_WritePage(kCodeBlockChoicePort, 0, 0, kResultBlock, AP_FlashSet.wPageMap[15], 2, 1,
                             info.data(), 32, 0));
    testsupport::LogCapture log;
    ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_TRUE(log.contains("FW is SYS \n"));
    EXPECT_EQ(rec.dwRdtTotalBad, 0x04030201u);
    EXPECT_EQ(rec.dwRdtFactoryBad, 0x14131211u);
    EXPECT_EQ(rec.wMaxTemp, 0x47);
    EXPECT_EQ(Chosen()[0], 0x0C);

    // Neither firmware: fails, unless a test firmware is forced.
    Fresh();
    WriteLoaderBlock(2);
    AP_INIState.EnAutoInherit = 1;
    EXPECT_FALSE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    AP_INIState.ForceInheritRDT = 1;
    ASSERT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(AP_Instance[kCodeBlockChoicePort].ucInheritState, 1);
    EXPECT_EQ(Pre().searches, 1u);
    EXPECT_EQ(Chosen()[0], 0x03);
}

// Too few code blocks: the worker asks through the prompt interface, which gives the default
// answer where there is no window, and the step fails.
TEST_F(CodeBlockChoice, TooFewCodeBlocksTellTheOperator) {
    AP_INIState.MPTCB_Threshold = 9;
    testsupport::ScriptedPromptScope prompts;
    testsupport::LogCapture log;
    EXPECT_FALSE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    const auto shown = prompts.prompt().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Port(1)Code block not enougth, Threshold(9) > CB_Count(8)");
    EXPECT_EQ(shown[0].caption, kCodeBlockPromptCaption);
    EXPECT_TRUE(log.contains("Port(1) answer: 0 (the default)\n")) << log.text();
    EXPECT_TRUE(log.contains("Code block not enougth!!!\n"));
    EXPECT_EQ(AP_Instance[kCodeBlockChoicePort].ucLoaderBlockCount, 0);

    AP_INIState.MPTCB_Threshold = 8;
    EXPECT_TRUE(PROC_GetLoaderBlock(kCodeBlockChoicePort, work_.data()));
    EXPECT_EQ(prompts.prompt().shown().size(), 1u);
}

}  // namespace
