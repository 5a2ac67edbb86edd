// Keep and inherit what a drive held before this run, on simulated drives that carry an earlier
// sorting result or an earlier firmware in their code blocks.
#include "KQLib/procedures/KeepInherit.h"

#include <cstring>
#include <string>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/run/ErrorItems.h"
#include "SortResultFixture.h"

namespace {

using drivesim::SimPreviousFirmware;
using drivesim::SimSortDie;
using drivesim::SimSortRun;

// Runs the four keep and inherit steps against one simulated drive and looks at the port's run
// context, the device record and the global instance data they fill.
class KeepInherit : public testsupport::SortResultDriveTest {
protected:
    void SetUp() override {
        SortResultDriveTest::SetUp();
        // The settings a fresh station starts with: EnEraseSearch defaults to 1 there.
        AP_INIState.EnEraseSearch = 0;
        // With this set, a drive that has no firmware can still take its timing from a sorting
        // result; the timing cases below also try it cleared.
        AP_INIState.EnKeepFormResult = 1;
        // Model, serial and WWN get recognisable station values, so a test can tell an inherited
        // value from one that was never replaced.
        std::strcpy(AP_INIState.ModelNum, "Settings Model");
        std::strcpy(dev_.sSN, "QV_0000000001");
        std::strcpy(dev_.sWWN, "5000000000000001");
    }
    // The four steps as the worker runs them; the index of the first that fails, 4 when none.
    int RunSteps() {
        // The reset comes first so that each run starts from a new port context. The steps stop at
        // the first failure, so after a result below 4 the later ones have left no trace.
        ResetPortRun(kPort);
        if (!CheckRdtResult(kPort, dev_)) return 0;
        if (!KeepRdtInfo(kPort, dev_)) return 1;
        if (!InheritFwInfo(kPort, dev_)) return 2;
        if (!KeepTmcInfo(kPort, dev_)) return 3;
        return 4;
    }
    size_t Commands() { return Sent(kPort).size(); }
};

TEST_F(KeepInherit, NothingAskedOnAFreshDrive) {
    ResetPortRun(kPort);
    EXPECT_TRUE(CheckRdtResult(kPort, dev_));
    EXPECT_EQ(Commands(), 0u);  // no result check asked: no drive command
    EXPECT_EQ(AP_Instance[kPort].ucRdtMode, 1);
    testsupport::LogCapture log;
    EXPECT_TRUE(KeepRdtInfo(kPort, dev_));
    EXPECT_TRUE(log.contains("FW is not FW/RDT  but have sorting result\n"));
    // The kind is set to RDT although no program was found, and that is what makes InheritFwInfo
    // pass without looking for a firmware.
    EXPECT_EQ(PortRun(kPort).inheritKind, kInheritRdt);
    EXPECT_TRUE(PortRun(kPort).sortResultWithoutFw);
    EXPECT_TRUE(InheritFwInfo(kPort, dev_));  // an RDT kind skips it
    EXPECT_TRUE(KeepTmcInfo(kPort, dev_));    // EnKeepTMC clear
    EXPECT_STREQ(dev_.sSN, "QV_0000000001");
}

// A failed check must give the same code in both error fields and name the failing die in the
// detail bytes: kind, channel, CE and a zero.
TEST_F(KeepInherit, ResultCheckCases) {
    struct Case {
        const char* what;
        u8 runResult;
        int lostDie;     // index of a die without a result block, -1 none
        int damagedDie;  // index of a die whose pages read uncorrectable, -1 none
        bool ok;
        i32 code;
        u8 detail, channel, ce;
    };
    // Where several bits are set, the order of testing decides: 0x03 gives 84 for bit 0x01 and not
    // 83 for 0x02, and 0x50 gives 106 for 0x40 and not 104 for 0x10. All four dies carry the run
    // result, so such a failure is reported for the first one, channel 0 and CE 0.
    const Case cases[] = {
        {"every die passed", 0x00, -1, -1, true, 0, 0, 0, 0},
        {"the data-path flag fails too", 0x20, -1, -1, false, kSortFlagOtherFail, kDetailResultFail, 0, 0},
        {"not finished fails with a code the table names", 0x80, -1, -1, false, kSortFlagOtherFail,
         kDetailResultFail, 0, 0},
        {"a die without a result block", 0x00, 3, -1, false, 49, kDetailNoResultBlock, 1, 1},
        {"ECC bit tested first", 0x03, -1, -1, false, 84, kDetailResultFail, 0, 0},
        {"bad blocks over the limit", 0x02, -1, -1, false, 83, kDetailResultFail, 0, 0},
        {"program fails over the limit", 0x04, -1, -1, false, 96, kDetailResultFail, 0, 0},
        {"erase over spec", 0x08, -1, -1, false, 97, kDetailResultFail, 0, 0},
        {"program time over the limit", 0x10, -1, -1, false, 104, kDetailResultFail, 0, 0},
        {"dram before program time", 0x50, -1, -1, false, 106, kDetailResultFail, 0, 0},
        {"unreadable mark page", 0x00, -1, 1, false, 81, kDetailResultFail, 1, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a new fixture, so that result blocks and error codes of the case before
        // cannot decide this one.
        TearDown();
        SetUp();
        // Asks for the result check; with nothing asked it would pass without sending a command.
        AP_INIState.EnInheritSORTING = 1;
        SimSortRun run;
        run.result = c.runResult;
        for (int i = 0; i < 4; ++i) {
            // Index i maps to channel i % 2 and CE i / 2, so die 3 is channel 1, CE 1 and die 1 is
            // channel 1, CE 0, as the table expects.
            SimSortDie d = Die(static_cast<u8>(i % 2), static_cast<u8>(i / 2));
            d.lost = i == c.lostDie;
            d.damaged = i == c.damagedDie;
            Write(run, d);
        }
        // Filled with a value no case expects, so that the zeros compared below must have been
        // written by the check.
        detail49_.assign(detail49_.size(), 0x77);
        ResetPortRun(kPort);
        EXPECT_EQ(CheckRdtResult(kPort, dev_), c.ok) << c.what;
        EXPECT_EQ(AP_Instance[kPort].ucRdtMode, c.ok ? 1 : 0) << c.what;
        if (c.ok) continue;
        EXPECT_EQ(dev_.nErrorCode, c.code) << c.what;
        EXPECT_EQ(dev_.nLogErrorCode, c.code) << c.what;
        // The flags are judged by the one table of every reader, with codes the error table names.
        if (c.detail == kDetailResultFail && c.runResult != 0)
            EXPECT_EQ(c.code, DriveResultFlag(c.runResult)->errorCode) << c.what;
        // This also covers codes 49 and 81, whose cases have a run result of 0 and so skip the
        // flag lookup above.
        EXPECT_STRNE(ErrorItemOf(c.code).fourCharCode, "???") << c.what;
        EXPECT_EQ(detail49_[0], c.detail) << c.what;
        EXPECT_EQ(detail49_[1], c.channel) << c.what;
        EXPECT_EQ(detail49_[2], c.ce) << c.what;
        EXPECT_EQ(detail49_[3], 0) << c.what;
    }
}

TEST_F(KeepInherit, RdtProgramGivesSerialWwnAndTiming) {
    AP_INIState.SNInherit = 1;
    AP_INIState.UIDInherit = 1;
    AP_INIState.EnKeepTMC = 1;
    // Asking for erase counts does not fail here, because InheritFwInfo, which would fetch them,
    // is skipped for an RDT program.
    AP_INIState.EnKeepEraseCount = 1;
    SimPreviousFirmware fw;
    fw.rdt = true;
    // Channel, bank, block and slot are all away from zero, so the program is found only if the
    // search goes beyond the first place.
    fw.channel = 1;
    fw.bank = 1;
    fw.block = 2;
    fw.slot = 60;
    fw.serial = "RDTSERIAL0042";
    fw.ioDelay[0] = 0x11223344;
    fw.ioDelay[1] = 0x55667788;
    WriteFirmware(fw);
    EXPECT_EQ(RunSteps(), 4);
    EXPECT_EQ(std::string(dev_.sSN), "RDTSERIAL0042       ");  // the 20 characters as IDENTIFY has them
    EXPECT_EQ(std::string(dev_.sWWN),
              "50012345678"
              "9ABCD");
    EXPECT_EQ(PortRun(kPort).inheritKind, kInheritRdt);
    // 2 stands for an RDT program here, while the system firmware test expects 1.
    EXPECT_EQ(AP_Instance[kPort].ucDriveFwKind, 2);
    EXPECT_EQ(dev_.PreTMC.dwnphy_io_delay[0], 0x11223344u);
    EXPECT_EQ(dev_.PreTMC.dwnphy_io_delay[1], 0x55667788u);
}

TEST_F(KeepInherit, RdtProgramWithDamagedIdentifyPageFails) {
    AP_INIState.SNInherit = 1;
    SimPreviousFirmware fw;
    fw.rdt = true;
    WriteFirmware(fw);
    // The IDENTIFY data lies one page after the program's page.
    Nand().MakeUncorrectable({0, 0, 0, static_cast<u16>(AP_FlashSet.wPageMap[fw.slot] + 1)});
    // The run ends in KeepRdtInfo; an unreadable page is a failure and not a reason to carry on
    // with the station's serial.
    EXPECT_EQ(RunSteps(), 1);
    EXPECT_STREQ(dev_.sSN, "QV_0000000001");  // nothing taken from another page
}

TEST_F(KeepInherit, SystemFirmwareIsInheritedIntoThePortOnly) {
    AP_INIState.SNInherit = 1;
    AP_INIState.UIDInherit = 1;
    AP_INIState.bKeepSMARTInfo = 1;
    AP_INIState.EnKeepEraseCount = 1;
    AP_INIState.EnKeepTMC = 1;
    AP_INIState.InheritIdentify = 1;
    SimPreviousFirmware fw;
    fw.bank = 1;
    fw.block = 3;
    fw.serial = "OLDSN7";
    fw.model = "Earlier Model 480";
    fw.ioDelay[0] = 0xA1A2A3A4;
    WriteFirmware(fw);

    // KeepRdtInfo finds the firmware first and leaves the rest to InheritFwInfo.
    EXPECT_EQ(RunSteps(), 4);
    const PortRunContext& ctx = PortRun(kPort);
    EXPECT_EQ(ctx.inheritKind, kInheritSys);
    EXPECT_EQ(AP_Instance[kPort].ucDriveFwKind, 1);
    // The kept copies are two characters longer than the drive's fields: 6 + 16 = 22 for the
    // serial against 20 in sSN, and 42 for the model against 17 + 23 = 40.
    EXPECT_EQ(ctx.keptSN, "OLDSN7" + std::string(16, ' '));
    EXPECT_EQ(std::string(dev_.sSN, 20), "OLDSN7" + std::string(14, ' '));
    EXPECT_EQ(ctx.keptWWN,
              "5001234567"
              "89ABCD");
    EXPECT_EQ(std::string(dev_.sWWN),
              "50012345678"
              "9ABCD");
    EXPECT_EQ(ctx.modelNum, "Earlier Model 480" + std::string(23, ' '));
    EXPECT_EQ(ctx.keptModel.size(), 42u);
    EXPECT_STREQ(AP_INIState.ModelNum, "Settings Model");  // the settings are left alone
    EXPECT_TRUE(ctx.sysParamKept);
    EXPECT_EQ(ctx.sysParam[0], 0x30);
    EXPECT_EQ(AP_Instance[kPort].bKeptInfoValid, 1);
    EXPECT_EQ(kept_[1], 0xA1);
    EXPECT_EQ(AP_Instance[kPort].bEraseCountKept, 1);
    EXPECT_EQ(eraseCounts_[0], 100);
    // The counts are stored page after page, so the second page's first byte is found kPageBytes
    // further on.
    EXPECT_EQ(eraseCounts_[kPageBytes], 200);
    EXPECT_EQ(dev_.PreTMC.dwnphy_io_delay[0], 0xA1A2A3A4u);
}

TEST_F(KeepInherit, FirmwareInheritFailures) {
    struct Case {
        const char* what;
        bool eraseSearch;  // KeepRdtInfo is skipped, InheritFwInfo scans itself
        bool firmware;
        bool mpInfo, eraseCounts;
        bool keepSmart, keepEraseCount;
        int failedStep;
        i32 code;
    };
    // The first row fails with code 0: InheritFwInfo returns false without setting an error code
    // when it finds no firmware. The second row succeeds, yet the counts are not marked as kept,
    // so success alone does not prove that they are there.
    const Case cases[] = {
        {"no firmware, KeepRdtInfo skipped", true, false, true, true, false, true, 2, 0},
        {"erase counts with EnEraseSearch: not kept, no failure", true, true, true, false, false, true, 4, 0},
        {"no erase-count pages", false, true, true, false, false, true, 2, 47},
        {"no MP information page", false, true, false, true, true, false, 2, 48},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        AP_INIState.SNInherit = 1;
        AP_INIState.EnEraseSearch = c.eraseSearch;
        AP_INIState.bKeepSMARTInfo = c.keepSmart;
        AP_INIState.EnKeepEraseCount = c.keepEraseCount;
        if (c.firmware) {
            SimPreviousFirmware fw;
            fw.mpInfo = c.mpInfo;
            fw.eraseCounts = c.eraseCounts;
            WriteFirmware(fw);
        }
        EXPECT_EQ(RunSteps(), c.failedStep) << c.what;
        EXPECT_EQ(dev_.nErrorCode, c.code) << c.what;
        // Holds for every row, including the one that reaches step 4.
        EXPECT_EQ(AP_Instance[kPort].bEraseCountKept, 0) << c.what;
    }
}

TEST_F(KeepInherit, SmartPageOfAnEarlierDriveIsNotReused) {
    AP_INIState.SNInherit = 1;
    AP_INIState.bKeepSMARTInfo = 1;
    WriteFirmware(SimPreviousFirmware{});
    EXPECT_EQ(RunSteps(), 4);
    EXPECT_EQ(AP_Instance[kPort].bKeptInfoValid, 1);

    // The next drive on the same port has a firmware but no MP information page.
    std::string error;
    auto next = AddSata(kPort, [] {
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Diagnostic;
        return config;
    }());
    // The geometry is read from the first drive before drive_ is switched, so the second one gets
    // the same layout.
    drivesim::NandGeometry g = Nand().Geometry();
    drive_ = next;
    drivesim::ResetNand(*drive_, g, 9);
    BindBuffers();
    AP_Instance[kPort].bKeptInfoValid = 1;  // as the drive before left the port's record
    SimPreviousFirmware fw;
    fw.mpInfo = false;
    WriteFirmware(fw);
    // Emptied so that the error code below can only come from the second drive's run.
    dev_ = {};
    EXPECT_EQ(RunSteps(), 2);
    EXPECT_EQ(dev_.nErrorCode, 48);
    // The flag has to drop even though the run failed; otherwise the first drive's page would pass
    // for this drive's.
    EXPECT_EQ(AP_Instance[kPort].bKeptInfoValid, 0);
}

TEST_F(KeepInherit, TimingFromTheSortingResult) {
    struct Case {
        const char* what;
        bool keepFormResult;
        bool result;
        u8 mode;
        bool ok;
    };
    // The first row shows that a good result on the drive is not enough when EnKeepFormResult is 0
    // and there is no firmware.
    const Case cases[] = {
        {"no firmware, EnKeepFormResult 0", false, true, 0, false},
        {"classic sorting result", true, true, 0, true},
        {"connect sorting result", true, true, 1, true},
        {"SPI sorting mode: every die skipped", true, true, 6, false},
        {"no result at all", true, false, 0, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        AP_INIState.EnKeepTMC = 1;
        AP_INIState.EnKeepFormResult = c.keepFormResult;
        AP_INIState.EnAutoInherit = c.result;  // the result check fills the port's result-block rows
        SimSortRun run;
        run.runSortingMode = c.mode;
        // Only index 1 is given a value, so it must arrive at the same index in PreTMC.
        run.ioDelay[1] = 0xCAFE0001;
        if (c.result) WriteAll(run);
        const int failed = RunSteps();
        EXPECT_EQ(failed == 4, c.ok) << c.what << " failed at step " << failed;
        // After a failure the timing is still 0, so no partly read value is left in the device
        // record.
        EXPECT_EQ(dev_.PreTMC.dwnphy_io_delay[1], c.ok ? 0xCAFE0001u : 0u) << c.what;
    }
}

TEST_F(KeepInherit, RowsOfAnEarlierDriveDoNotGiveTiming) {
    AP_INIState.EnKeepTMC = 1;
    // The drive does carry a sorting result, so the failure below is not caused by missing data.
    WriteAll(SimSortRun{});
    // Rows as the result check of the drive before left them; no result check runs for this one.
    const auto& blocks = drive_->State<drivesim::ControllerState>().resultBlocks;
    // The simulator keeps its blocks in one flat list with 16 entries per channel, so channel 1,
    // CE 1 is entry 17. The copied rows therefore point at the right blocks.
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 16; ++e)
            AP_RDT_Param.wRsltBlk[kPort][c][e] = blocks[static_cast<size_t>(c * 16 + e)];
    // Step 3 is KeepTmcInfo: it must refuse even correct rows unless this run's own result check
    // filled them.
    EXPECT_EQ(RunSteps(), 3);
}

}  // namespace
