// The MPT list of the port worker on one simulated drive of the small test flash: the diagnostic
// program load, the module, bus and flash-interface tests, the loader-block choice, the download
// and the table check. The preformat is a stand-in here (the port's system-table image holds
// generated tables); the whole list with every step, on the station's flash types, is
// StationFlow_test. Each injected fault ends the run with its step's code and detail.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/ErrorCodes.h"
#include "PortRunSupport.h"
#include "ReadBackFixture.h"
#include "RunStepSettings.h"
#include "drivesim/SimDies.h"

using namespace readbacktest;
using drivesim::ControllerMode;
using testsupport::FailedStep;
using testsupport::KeptDetail;

namespace {

class MptFlow : public ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        AP_INIState.MPChannel = 2;
        AP_INIState.MPBank = 2;
        testsupport::FillTimingRecords();
        ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_));
    }
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        ReadBackTest::TearDown();
    }

public:
    // The port's procedures: the port chooses its loader blocks and the download writes them; then
    // `afterDownload` may damage what it wrote.
    static PortProcedures Procedures(const std::function<void()>& afterDownload) {
        PortProcedures p = DrivePortProcedures();
        // The port's system-table image already holds the fixture's tables.
        p.mpt.preformat = [](u8, std::span<u8>, bool, bool, u8&) { return true; };
        p.mpt.download = [afterDownload, real = p.mpt.download](u8 port, std::span<u8> b, const char* sn,
                                                                const char* wwn, const char* psid) {
            const bool ok = real(port, b, sn, wwn, psid);
            if (ok && afterDownload) afterDownload();
            return ok;
        };
        return p;
    }
    // The module, bus and flash-interface tests on the drive's 2 x 2 dies.
    void EnableModuleTests() {
        items_.insert(kItemModuleTest);
        testsupport::EnableModuleTests(Ctl());
    }
    // The port's run through the worker, as Execute starts it; the port's record at its end.
    _PortDevInfo Run(const std::function<void()>& afterDownload = {}) {
        const auto config = testsupport::PrepareRun(
            items_, {{kPort, {"SN-NEW-0001", downloadtest::kWwn, downloadtest::kPsid, {}, {}, {}}}});
        return testsupport::RunWorker(kPort, *config, Procedures(afterDownload));
    }

    std::vector<u8> gdp_;
    std::set<int> items_ = {kItemPreformat, kItemDownload, kItemCheckTables};
};

TEST_F(MptFlow, ADownloadedDrivePassesAndRunsItsSystemFirmware) {
    AttachDrive(false);
    EnableModuleTests();
    const _PortDevInfo r = Run();
    ASSERT_EQ(r.nExecuteStatus, kExecPass)
        << FailedStep(r) << " code " << r.nErrorCode << ": " << Ctl().bootRefusal;
    for (int item :
         {kItemModuleTest, kItemBusTest, kItemFlashTest, kItemPreformat, kItemDownload, kItemCheckTables})
        EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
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
        std::string step;        // the failed test item's step
        std::vector<u8> detail;  // expected first bytes
    } cases[] = {
        // The program load comes before every step: the port fails with its first item's code.
        {"diagnostic program refused",
         [](MptFlow& t) { t.gdp_[drivesim::kProgramTagOffset] = 'X'; },
         {},
         1,
         "SSD Module Test",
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
        const _PortDevInfo r = Run(c.afterDownload ? std::function<void()>([&] { c.afterDownload(*this); })
                                                   : std::function<void()>());
        ASSERT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(FailedStep(r), c.step) << Ctl().bootRefusal;
        EXPECT_EQ(KeptDetail(kPort, c.code, c.detail.size()), c.detail);
    }
}

// MPT on the drive a SORT run sorted writes it a new serial number (and WWN): the port's SORT
// record, kept through MPT, takes what the drive then says of itself as the same drive, so the
// check every reader and the status poll make still finds the run's drive. A drive that was not
// the run's at MPT's start gets nothing: it stays another.
TEST_F(MptFlow, TheSerialNumberMptWritesStillNamesTheSortRunsDrive) {
    const u16 none[4][16] = {};
    for (const bool runsDrive : {true, false}) {
        SCOPED_TRACE(runsDrive ? "the SORT run's drive" : "another drive than the SORT run's");
        AP_Instance[kPort] = {};
        ASSERT_TRUE(testsupport::UseGdpImage(kPort, gdp_));
        AttachDrive(false);
        EnableModuleTests();
        // The SORT run's record as its worker leaves it: no earlier block, its program ran, its
        // drive named by what it said of itself (or another drive's name).
        NewSortRunStart();
        BeginSortRunRecord(kPort);
        NoteEarlierResultBlocks(kPort, {});
        NoteSortingProgramRan(kPort);
        const std::optional<SortDriveIdentity> before = SortRunDriveNow(kPort, none);
        ASSERT_TRUE(before);
        NoteSortRunDrive(kPort, runsDrive ? *before : SortDriveIdentity{"OTHER0001", ""});

        const _PortDevInfo r = Run();
        ASSERT_EQ(r.nExecuteStatus, kExecPass) << FailedStep(r) << " code " << r.nErrorCode;
        ASSERT_EQ(drive_->Mode(), ControllerMode::SystemFirmware);
        const std::optional<SortDriveIdentity> after = SortRunDriveNow(kPort, none);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->serial, "SN-NEW-0001");
        const std::optional<SortRunRecord> record = PortSortRunRecord(kPort);
        ASSERT_TRUE(record);
        EXPECT_EQ(SortRunDriveOnPort(kPort, *record, none),
                  runsDrive ? SortRunDrive::Here : SortRunDrive::Another);
        EXPECT_EQ(AnotherDriveThanTheSortRuns(kPort), !runsDrive);
        ForgetSortRunRecord(kPort);
    }
}

}  // namespace

namespace {

// The SORT list up to the sorting firmware's first status: the download writes the loader
// block's head in SORT mode (one code part), from which the drive boots its sorting firmware.
using SortFlow = MptFlow;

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
        UseSortMode(0);  // the sorting program's status is checked, not its link
        AttachDrive(false);
        EnableModuleTests();
        items_ = {kItemModuleTest, kItemDownload, kItemCheckRdtFw};
        const _PortDevInfo r = Run([&] {
            if (c.fault) c.fault(*this);
        });
        EXPECT_EQ(r.nExecuteStatus, c.failed ? kExecFail : kExecPass) << FailedStep(r);
        if (c.failed) {
            EXPECT_EQ(r.nErrorCode, kItemCheckRdtFw);
        } else {
            EXPECT_EQ(drive_->Mode(), ControllerMode::Rdt);
            EXPECT_EQ(r.nItemResult[kItemCheckRdtFw], kItemPass);
        }
    }
}

}  // namespace
