// The MPT step list on one simulated drive, through the steps built so far: the diagnostic program
// load, the module, bus and flash-interface tests, the loader-block choice, the download and the
// table check. The preformat is a stand-in here (the port's system-table image holds generated
// tables); the R/W test and SMART are not run yet. Each injected fault ends the run with its
// step's code and detail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/records/AP_OtSet.h"
#include "MptStepRunner.h"
#include "ReadBackFixture.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimDies.h"

using namespace readbacktest;
using drivesim::ControllerMode;
using steprunner::RunResult;

namespace {

class MptFlow : public ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        AP_INIState.MPChannel = 2;
        AP_INIState.MPBank = 2;
        testsupport::FillTimingRecords();
        gdp_ = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
        gdp_.resize(kProgramRamBytes, 0x66);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(kPort, gdp_));
        AP_OtSet.pGdpImageBuf = gdp_.data();
        std::memset(AP_INIState.TestItemEnable, 0, sizeof AP_INIState.TestItemEnable);
        AP_INIState.TestItemEnable[steprunner::kCodePreformat] = 1;
        AP_INIState.TestItemEnable[steprunner::kCodeDownload] = 1;
        AP_INIState.TestItemEnable[steprunner::kCodeCheckTables] = 1;
    }
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        ReadBackTest::TearDown();
    }

public:
    // The port chooses its loader blocks and the download writes them; then `afterDownload` may
    // damage what it wrote.
    steprunner::StepHooks Hooks(std::function<void()> afterDownload = {}) {
        steprunner::StepHooks h;
        // The port's system-table image already holds the fixture's tables.
        h.preformat = [](u8, u8*) { return true; };
        h.loaderBlock = [](u8 port, u8* buf) { return PROC_GetLoaderBlock(port, buf); };
        h.download = [afterDownload](u8 port, u8* buf) {
            const bool ok =
                VP_PROC_DownloadProgram(port, buf, "SN-NEW-0001", downloadtest::kWwn, downloadtest::kPsid);
            if (ok && afterDownload) afterDownload();
            return ok;
        };
        return h;
    }
    // The module, bus and flash-interface tests on the drive's 2 x 2 dies.
    void EnableModuleTests() {
        _AP_INIState& s = AP_INIState;
        s.TestItemEnable[steprunner::kCodeModule] = 1;
        std::memcpy(AP_FwSet.ucFlashID, Ctl().flashId.data(), 6);
        std::strcpy(AP_Flash.GPIO, "00000");
        u8 n = 0;
        for (int bank = 0; bank < 8; ++bank)
            for (int ch = 0; ch < 4; ++ch) s.bBank_Ch_Remap[ch][bank] = ch < 2 && bank < 2 ? n++ : 0xFF;
        for (int ce = 0; ce < 8; ++ce)
            for (int ch = 0; ch < 4; ++ch)
                s.DieRemapPower[ch][ce] = s.bBank_Ch_Remap[ch][ce] == 0xFF ? 0xFF : 2;
        s.EnCheckModuleCHCE = s.EnCheckFlashID = s.CheckBusIF = 1;
        s.EnCheckSectorBuf = s.EnCheckDataPath = s.EnCheckLDPCEngine = 1;
        s.AssignBLK = 0xFFFF;
    }
    RunResult Run(std::function<void()> afterDownload = {}) {
        steprunner::Runner runner(kPort, Hooks(std::move(afterDownload)));
        return runner.RunMpt();
    }

    std::vector<u8> gdp_;
};

TEST_F(MptFlow, ADownloadedDrivePassesAndRunsItsSystemFirmware) {
    AttachDrive(false);
    EnableModuleTests();
    const RunResult r = Run();
    ASSERT_FALSE(r.failed) << r.step << " code " << r.code << ": " << Ctl().bootRefusal;
    EXPECT_EQ(r.ran, (std::vector<std::string>{"Load GDP", "SSD Module Test", "Bus Interface Test",
                                               "Flash Interface Test", "Preformat", "Get Loader Block",
                                               "Download", "Check Tables"}));
    EXPECT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
    EXPECT_TRUE(Ctl().fwTables) << "the firmware booted from the tables the tool wrote";
    EXPECT_STREQ(PortDriveContext[kPort].Variable.SyS_FM_CUSTOMIZE_Ver, "002B");
}

// One row per step that can fail here, with the code and detail the run ends with.
TEST_F(MptFlow, InjectedFaultsEndWithTheirStepsCodeAndDetail) {
    struct Case {
        const char* name;
        std::function<void(MptFlow&)> before;         // before the run
        std::function<void(MptFlow&)> afterDownload;  // between the download and the check
        int code;
        std::string step;
        std::vector<u8> detail;  // expected first bytes
    } cases[] = {
        {"diagnostic program refused",
         [](MptFlow& t) { t.gdp_[drivesim::kProgramTagOffset] = 'X'; },
         {},
         0,
         "Load GDP",
         {}},
        {"a die does not answer the module test",
         [](MptFlow& t) { drivesim::Dies(*t.drive_).At(1, 1).absent = true; },
         {},
         1,
         "SSD Module Test",
         {}},
        {"control SRAM of the flash interface",
         [](MptFlow& t) { drivesim::Dies(*t.drive_).sramFails = true; },
         {},
         4,
         "Flash Interface Test",
         {}},
        {"firmware refuses to boot",
         {},
         [](MptFlow& t) { t.Ctl().boot = drivesim::BootImage::None; },
         13,
         "Check Tables",
         {13, 0, 0, 0}},
        {"remap page of channel 1 unreadable",
         {},
         [](MptFlow& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 13)); },
         13,
         "Check Tables",
         {0x8D}},
        {"firmware's bad-block table not read",
         {},
         [](MptFlow& t) { t.Fw().failBadTable = true; },
         13,
         "Check Tables",
         {49, 0, 0, 0}},
        {"firmware retired blocks",
         {},
         [](MptFlow& t) {
             t.Fw().failed[1] = {{0x21, 6, 0x04}, {0x22, 4, 0x08}};
         },
         55,
         "Check Tables",
         {0xBB, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"R/W test enabled but not built",
         [](MptFlow&) { AP_INIState.TestItemEnable[12] = 1; },
         {},
         12,
         "R/W Test",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameter block is built before the port has chosen its loader blocks.
        AP_Instance[kPort] = {};
        gdp_ = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
        gdp_.resize(kProgramRamBytes, 0x66);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(kPort, gdp_));
        AP_OtSet.pGdpImageBuf = gdp_.data();
        AP_INIState.TestItemEnable[12] = 0;
        AttachDrive(false);
        EnableModuleTests();
        if (c.before) c.before(*this);
        const RunResult r = Run(c.afterDownload ? std::function<void()>([&] { c.afterDownload(*this); })
                                                : std::function<void()>());
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.step, c.step) << Ctl().bootRefusal;
        EXPECT_EQ(std::vector<u8>(r.detail.begin(), r.detail.begin() + static_cast<long>(c.detail.size())),
                  c.detail);
    }
}

}  // namespace

namespace {

// The SORT list up to the sorting firmware's first status: the download stand-in writes the
// loader block's head in SORT mode (one code part), from which the drive boots its sorting firmware.
class SortFlow : public MptFlow {
public:
    RunResult RunSort(std::function<void()> afterDownload = {}) {
        return steprunner::Runner(kPort, Hooks(std::move(afterDownload))).RunSortDownload();
    }
};

TEST_F(SortFlow, TheSortingFirmwareComesUpWithItsPattern) {
    struct Case {
        const char* name;
        std::function<void(SortFlow&)> fault;  // after the download
        bool failed;
    } cases[] = {
        {"pattern loaded", {}, false},
        {"pattern load failed", [](SortFlow& t) { drivesim::Dies(*t.drive_).sortStatus = kSortPatternFail; },
         true},
        {"sorting firmware unreadable in both loader blocks",
         [](SortFlow& t) {
             for (u8 ch = 0; ch < 2; ++ch)
                 for (u8 bk = 0; bk < 2; ++bk)
                     for (u16 block : kLoaderBlocks)
                         drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(ch, bk, block, kFirstCodePage));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP_Instance[kPort] = {};
        UseSortMode();
        AttachDrive(false);
        EnableModuleTests();
        AP_INIState.TestItemEnable[steprunner::kCodeCheckRdtFw] = 1;
        const RunResult r = RunSort([&] {
            if (c.fault) c.fault(*this);
        });
        EXPECT_EQ(r.failed, c.failed) << r.step;
        if (c.failed) {
            EXPECT_EQ(r.code, steprunner::kCodeCheckRdtFw);
        } else {
            EXPECT_EQ(drive_->Mode(), ControllerMode::Rdt);
            EXPECT_EQ(r.ran.back(), "Check RDT FW");
        }
    }
}

}  // namespace
