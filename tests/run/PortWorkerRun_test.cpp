// Whole runs of one simulated drive through the port worker with the real procedures: an MPT run
// from the drive's loader to its system firmware, and a SORT run to its sorting program, each
// drive failure injected into one step ending the port with that step's code.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakePortProcedures.h"
#include "KQLib/images/V_RemapModel.h"
#include "KQLib/procedures/KeepInherit.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/PortWorker.h"
#include "KQLib/settings/LibUtil.h"
#include "PortRunSupport.h"
#include "ReadBackFixture.h"
#include "RunStepSettings.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/SimSysReadBack.h"
#include "drivesim/SimUserData.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

class PortWorkerRun : public readbacktest::ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        SetFlashGeometry(AP_FlashSet, AP_Flash);
        AP_INIState.ChangeFWDelay = 1000;
        AP_INIState.EnWWN = 1;
        std::strcpy(AP_INIState.ModelNum, AP_DevSet.ModelNum);
        MakeGdpImage();
    }
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        ReadBackTest::TearDown();
    }

public:
    void MakeGdpImage() { ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_)); }

    // A drive in its loader, as a new one comes to the line, with everything a whole run needs:
    // the port's table buffers and the firmware's view of the tables the preformat builds.
    // `usb`: the drive sits behind a USB bridge.
    void NewDrive(bool usb = false) {
        AttachDrive(false, usb);
        AP_Instance[kPort].pDefRatioBuf = ratio_.data();
        RemapEnv env;
        ASSERT_TRUE(vRM_MakeRemapEnv(kPort, "SN", env));
        Ctl().fwGeometry = remaptest::FwGeo(env.geo);
        EnableSweep();
        testsupport::EnableModuleTests(Ctl());
    }
    // The same drive for a SORT run (classic sorting mode) that erases every block, checking them.
    void NewSortDrive(bool usb = false) {
        UseSortMode(0);
        NewDrive(usb);
        AP_RDT_Param.bEraseAllCheckBad = 1;
        AP_INIState.wPerPlaneBad = 40;
    }
    void Refuse(u8 opcode) {
        Sim(kPort).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(opcode)});
    }

    // The DQS sweep before the steps, with the drive's delays inside the safe range.
    void EnableSweep() {
        AP_INIState.EnCheckDlyRange = 1;
        AP_INIState.NandSweepFirst = 1;
        AP_INIState.DQSIORange = 5;
        WriteDatFile("DAT/Pattern.bin", std::vector<u8>(16 * 1024, 0x5C));
        Ctl().sweepResult = {3, 4, 5, 6, 0, 9, 1, 10, 0, 9, 1, 10};
    }
    // The run's configuration as Execute takes it: the settings as they stand, the items enabled,
    // each port's serial number, WWN and PSID, also in its record.
    void PrepareRun(const std::set<int>& items, std::initializer_list<u8> ports) {
        std::map<u8, PortIdentity> ids;
        for (u8 port : ports) ids[port] = {"SN-NEW-000" + std::to_string(port), kWwn, kPsid, {}, {}, {}};
        config_ = testsupport::PrepareRun(items, ids);
    }
    _PortDevInfo RunOne(u8 port, const PortProcedures& procs) {
        return testsupport::RunWorker(port, *config_, procs);
    }
    _PortDevInfo RunPort(std::set<int> items, const std::function<void(PortProcedures&)>& change = {}) {
        PrepareRun(std::move(items), {kPort});
        PortProcedures procs = DrivePortProcedures();
        if (change) change(procs);
        return RunOne(kPort, procs);
    }

    std::vector<u8> gdp_;
    std::vector<u8> ratio_ = std::vector<u8>(512, 0);
    std::shared_ptr<const RunConfig> config_;
};

TEST_F(PortWorkerRun, MptRunEndsInTheSystemFirmware) {
    NewDrive();
    const _PortDevInfo r = RunPort({1, 9, 10, 12, 13, 43});
    EXPECT_EQ(r.nErrorCode, 0) << ErrorItemOf(r.nErrorCode).errorText << " " << Ctl().bootRefusal;
    EXPECT_EQ(r.nExecuteStatus, kExecPass);
    for (int item : {1, 3, 4, 9, 10, 12, 13, 43})
        EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
    EXPECT_EQ(Ctl().sweepLoops, 30u);
    EXPECT_EQ(r.dwNandSweep_DQSI, 0x43u);
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
    EXPECT_EQ(Identify().serial, "SN-NEW-0005");
    EXPECT_EQ(PortDisplaySnapshot(kPort).status, "Pass");
}

TEST_F(PortWorkerRun, SortRunEndsInTheSortingProgram) {
    // The same run behind a USB bridge, where no IDENTIFY shows the sorting program.
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "behind a bridge" : "SATA port");
        NewSortDrive(usb);
        testsupport::LogCapture log;
        const _PortDevInfo r = RunPort({1, 8, 10, 15});
        EXPECT_EQ(r.nErrorCode, 0) << ErrorItemOf(r.nErrorCode).errorText << " " << Ctl().bootRefusal;
        EXPECT_EQ(r.nExecuteStatus, kExecPass);
        for (int item : {1, 3, 4, 8, 10, 15}) EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
        EXPECT_EQ(drive_->Mode(), ControllerMode::Rdt);
        EXPECT_TRUE(log.contains("JumpToSorting pass \n"));
        // The port's bad-block row counts every bad plane block of the drive.
        int bad = 0, counted = 0;
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk) {
                for (u16 b = 0; b < 64; ++b) bad += drivesim::Nand(*drive_).IsBad(ch, bk, b);
                for (int p = 0; p < 2; ++p) counted += AP_INIState.BadInfo[kPort][ch][bk][p];
            }
        EXPECT_GT(bad, 0);
        EXPECT_EQ(counted, bad);
        if (!usb) {
            EXPECT_EQ(Identify().serial, "SN-NEW-0005");
        }
    }
}

// One drive failure per step, injected as the step begins (or into the drive before the run): the
// port ends failed with that step's code, the step's item failed.
TEST_F(PortWorkerRun, DriveFailurePerStep) {
    using Procs = PortProcedures;
    struct Case {
        const char* name;
        u8 sortingMode;  // 0xFF: MPT
        std::function<void(PortWorkerRun&)> before;
        std::function<void(PortWorkerRun&, Procs&)> during;
        int code;
        int item;
    };
    constexpr u8 kMpt = 0xFF;
    const Case cases[] = {
        // Before any step: the code of the first checked item.
        {"diagnostic program refused",
         kMpt,
         [](PortWorkerRun& t) { t.gdp_[drivesim::kProgramTagOffset] = 'X'; },
         {},
         1,
         1},
        {"DQS safe range too narrow", kMpt, [](PortWorkerRun& t) { t.Ctl().sweepResult[11] = 3; }, {}, 50, 1},
        {"a die does not answer the module test",
         kMpt,
         [](PortWorkerRun& t) { drivesim::Dies(*t.drive_).At(1, 1).absent = true; },
         {},
         1,
         1},
        {"bus interface read-back",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.busInterfaceTest, [&t] { t.Refuse(vc_op::kReadRAM); });
         },
         3,
         3},
        {"control SRAM of the flash interface",
         kMpt,
         [](PortWorkerRun& t) { drivesim::Dies(*t.drive_).sramFails = true; },
         {},
         4,
         4},
        {"no earlier sorting result", kMpt, [](PortWorkerRun&) { AP_INIState.EnInheritRDT = 1; }, {}, 49, 1},
        {"preformat refused",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.preformat, [&t] { t.Refuse(vc_op::kGdpPreformat); });
         },
         9,
         9},
        {"too few code blocks", kMpt, [](PortWorkerRun&) { AP_INIState.MPTCB_Threshold = 9; }, {}, 52, 0},
        {"page write refused in the download",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.download,
                                     [&t] { drivesim::InstallPageWriteFaults(*t.drive_).failAt = 10; });
         },
         10,
         10},
        {"user data write in the R/W test",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.rwTest,
                                     [&t] { t.drive_->State<drivesim::UserDataState>().failWrites = {130}; });
         },
         12,
         12},
        {"firmware's bad-block table not read",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.checkTables, [&t] {
                 t.drive_->State<drivesim::SysReadBackState>().failBadTable = true;
             });
         },
         13,
         13},
        {"blocks failed since the download",
         kMpt,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.checkTables, [&t] {
                 t.drive_->State<drivesim::SysReadBackState>().failed[1] = {{0x21, 6, 0x04}, {0x22, 4, 0x08}};
             });
         },
         55,
         13},
        {"SMART clear refused", kMpt, [](PortWorkerRun&) { AP_INIState.EnResetSmart = 1; },
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.clearSetSmart, [&t] { t.Refuse(vc_op::kSysClearSmartAttr); });
         },
         43, 43},
        {"erase of every block refused",
         0,
         {},
         [](PortWorkerRun& t, Procs& p) {
             testsupport::BeforeCall(p.mpt.eraseAllBlocks, [&t] { t.Refuse(vc_op::kGdpPreformat); });
         },
         8,
         8},
        {"sorting pattern not loaded",
         0,
         [](PortWorkerRun& t) { drivesim::Dies(*t.drive_).sortStatus = kSortPatternFail; },
         {},
         15,
         15},
        {"sorting pattern not loaded, link step",
         1,
         [](PortWorkerRun& t) { drivesim::Dies(*t.drive_).sortStatus = kSortPatternFail; },
         {},
         14,
         14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP_INIState.EnInheritRDT = 0;
        AP_INIState.MPTCB_Threshold = 0;
        AP_INIState.EnResetSmart = 0;
        std::set<int> items = {1, 9, 10, 12, 13, 43};
        if (c.sortingMode == kMpt) {
            AP_INIState.ToolMode = 0;
            WriteSystemFirmware(kSysPartBytes, readbacktest::SmallFlashParamPage());
        } else {
            UseSortMode(c.sortingMode);
            items = {1, 8, 10, c.sortingMode == 1 ? 14 : 15};
        }
        AP_Instance[kPort] = {};
        MakeGdpImage();
        NewDrive();
        if (c.before) c.before(*this);
        const _PortDevInfo r = RunPort(items, [&](Procs& p) {
            if (c.during) c.during(*this, p);
        });
        EXPECT_EQ(r.nErrorCode, c.code) << ErrorItemOf(r.nErrorCode).errorText;
        EXPECT_EQ(r.nLogErrorCode, c.code);
        EXPECT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(r.nResult, -1);
        if (c.item != 0) {
            EXPECT_EQ(r.nItemResult[c.item], kItemFail);
        }
        EXPECT_EQ(PortDisplaySnapshot(kPort).progress, 100);
    }
}

// SORT runs in a row on one drive whose sorting program writes its result blocks as it starts,
// each time in the same blocks: the scan after each run takes the blocks that run's program wrote
// (the second run's too, though the drive held blocks in the same places at its start); after a
// run that ended before its sorting program ran it finds no result, though the drive holds the
// passing blocks of the run before (its module test failed) or lists them erased (its download
// failed after the erase step); and the run after that, whose start finds those blocks erased,
// passes again on its program's blocks.
TEST_F(PortWorkerRun, TheScanAfterEachSortRunTakesTheBlocksItsProgramWrote) {
    const auto failModuleTest = [](PortProcedures& p) {
        p.mpt.checkFlashModule = [](u8, std::span<u8>) { return false; };
    };
    const auto failDownload = [](PortProcedures& p) {
        p.mpt.download = [](u8, std::span<u8>, const char*, const char*, const char*) { return false; };
    };
    struct Run {
        const char* what;
        std::function<void(PortProcedures&)> change;
        u8 verdict;
    };
    const Run runs[] = {
        {"the first run", {}, kSortVerdictPass},
        {"the second run, its program writing the same blocks again", {}, kSortVerdictPass},
        {"a run whose module test fails", failModuleTest, kSortVerdictNoResult},
        {"a run whose download fails", failDownload, kSortVerdictNoResult},
        {"the run after it, its blocks erased at its start", {}, kSortVerdictPass},
    };
    for (bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "behind a bridge" : "SATA port");
        NewSortDrive(usb);
        drivesim::SimSortRun program;
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk) {
                drivesim::SimSortDie die;
                die.channel = ch;
                die.bank = bk;
                die.block = 40;
                while (drivesim::Nand(*drive_).IsBad(ch, bk, die.block)) ++die.block;
                die.tbb = 2;
                std::string error;
                ASSERT_TRUE(drivesim::KeepSortDieForRun(*drive_, program, die, error)) << error;
            }
        // Before any run the drive holds no result block at all.
        EXPECT_EQ(Ctl().resultBlocks[0], 0);
        for (const Run& run : runs) {
            SCOPED_TRACE(run.what);
            results::NoteRunStart(kPort, true);
            const _PortDevInfo r = RunPort({1, 8, 10, 15}, run.change);
            EXPECT_EQ(r.nExecuteStatus, run.verdict == kSortVerdictPass ? kExecPass : kExecFail)
                << ErrorItemOf(r.nErrorCode).errorText;
            EXPECT_NE(Ctl().resultBlocks[0], 0);
            EXPECT_EQ(results::ScanSortResultPort(kPort, results::SortScanSettingsFromRecords(),
                                                  results::GdpStepKind::Scan)
                          .state,
                      run.verdict);
        }
        results::ForgetRunStart(kPort);
    }
}

// A sorting-result check that finds no result block of a die keeps that as error 49's detail,
// where the failure report and the error files read it.
TEST_F(PortWorkerRun, ASortingResultFailureKeepsItsDetail) {
    AP_INIState.ToolMode = 0;
    WriteSystemFirmware(kSysPartBytes, readbacktest::SmallFlashParamPage());
    AP_Instance[kPort] = {};
    MakeGdpImage();
    NewDrive();
    AP_INIState.EnInheritRDT = 1;
    const _PortDevInfo r = RunPort({1, 9, 10, 12, 13, 43});
    ASSERT_EQ(r.nLogErrorCode, kErrSortingResult);
    EXPECT_EQ(testsupport::KeptDetail(kPort, kErrSortingResult, 3),
              (std::vector<u8>{kDetailNoResultBlock, 0, 0}));
}

// A second drive's SORT run beside the first: each port erases, counts and downloads its own
// drive, and each ends in its sorting program with its own serial number and bad-block row.
TEST_F(PortWorkerRun, TwoPortsSideBySide) {
    constexpr u8 kOther = kPort + 1;
    NewSortDrive();
    drivesim::DriveConfig config;
    config.mode = ControllerMode::Loader;
    const std::shared_ptr<drivesim::SimDrive> other = AddSata(kOther, config);
    drivesim::ResetNand(*other, loadertest::kSmallNand, 7);
    drivesim::ControllerState& oc = other->State<drivesim::ControllerState>();
    oc.loaderPageMap = Ctl().loaderPageMap;
    oc.sweepResult = Ctl().sweepResult;
    for (int ch = 0; ch < 2; ++ch)
        for (int bk = 0; bk < 2; ++bk) {
            oc.loaderBlocks[ch * 8 + bk] = loadertest::kLoaderMask;
            AP_Instance[kOther].ldrblk[ch * 8 + bk] = loadertest::kLoaderMask;
        }
    AP_Instance[kOther].ucLoaderBlockCount = 2;

    PrepareRun({1, 8, 10, 15}, {kPort, kOther});
    const PortProcedures procs = DrivePortProcedures();
    _PortDevInfo r[2];
    {
        std::jthread first([&] { r[0] = RunOne(kPort, procs); });
        std::jthread second([&] { r[1] = RunOne(kOther, procs); });
    }
    const std::pair<u8, drivesim::SimDrive*> drives[] = {{kPort, drive_.get()}, {kOther, other.get()}};
    for (int i = 0; i < 2; ++i) {
        const auto [port, drive] = drives[i];
        SCOPED_TRACE(int(port));
        EXPECT_EQ(r[i].nErrorCode, 0) << ErrorItemOf(r[i].nErrorCode).errorText;
        EXPECT_EQ(r[i].nExecuteStatus, kExecPass);
        EXPECT_EQ(drive->Mode(), ControllerMode::Rdt);
        u8 id[512] = {};
        ASSERT_TRUE(VA_Identify(port, id, 1));
        EXPECT_EQ(IdentifyText(id, 10, 10), "SN-NEW-000" + std::to_string(port));
        int bad = 0, counted = 0;
        for (u8 ch = 0; ch < 2; ++ch)
            for (u8 bk = 0; bk < 2; ++bk) {
                for (u16 b = 0; b < 64; ++b) bad += drivesim::Nand(*drive).IsBad(ch, bk, b);
                for (int p = 0; p < 2; ++p) counted += AP_INIState.BadInfo[port][ch][bk][p];
            }
        EXPECT_EQ(counted, bad);
    }
}

}  // namespace
