// The MPT step list on one simulated drive of the small test flash: the diagnostic program load,
// the module, bus and flash-interface tests, the loader-block choice, the download and the table
// check. The preformat is a stand-in here (the port's system-table
// image holds generated tables); the whole list with every step, on the station's flash types,
// is StationFlow_test. Each injected fault ends the run with its step's code and detail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/records/AP_OtSet.h"
#include "MptStepRunner.h"
#include "ReadBackFixture.h"
#include "RunStepSettings.h"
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
        ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_));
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
        h.preformat = [](u8, u8*, u8&) { return true; };
        h.download = [afterDownload, real = h.download](u8 port, u8* buf, const steprunner::RunInputs& in) {
            const bool ok = real(port, buf, in);
            if (ok && afterDownload) afterDownload();
            return ok;
        };
        return h;
    }
    steprunner::RunInputs Inputs() const { return {"SN-NEW-0001", downloadtest::kWwn, downloadtest::kPsid}; }
    // The module, bus and flash-interface tests on the drive's 2 x 2 dies.
    void EnableModuleTests() {
        AP_INIState.TestItemEnable[steprunner::kCodeModule] = 1;
        testsupport::EnableModuleTests(Ctl());
    }
    RunResult Run(std::function<void()> afterDownload = {}) {
        steprunner::Runner runner(kPort, Hooks(std::move(afterDownload)), Inputs());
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameter block is built before the port has chosen its loader blocks.
        AP_Instance[kPort] = {};
        ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_));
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
        return steprunner::Runner(kPort, Hooks(std::move(afterDownload)), Inputs()).RunSortDownload();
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
