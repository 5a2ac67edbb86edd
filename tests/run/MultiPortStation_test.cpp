// Sixteen ports of the simulated station run MPT side by side through the run core: one worker
// thread per port, the drives' module, bus and flash-interface tests with the cache test's busy
// time polled by the tool. Faults injected on some ports end those ports with their codes while
// the others pass; Stop and the watchdog end a port in the middle of its run; a watchdog expiry
// that comes after its port has finished changes nothing. These tests also run under
// ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunConfig.h"
#include "ModuleRunSettings.h"
#include "MultiPortFixture.h"
#include "PortRunSupport.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "platform/Paths.h"

namespace {

constexpr int kModuleTest = 1;
constexpr int kBusTest = 3;
constexpr int kFlashTest = 4;

class MultiPortStationTest : public multiport::MultiPortTest<testsupport::SimStationTest> {
protected:
    void SetUp() override {
        MultiPortTest::SetUp();
        testsupport::ResetImageRecords();
        testsupport::FillImageRecords();
        platform::SetProgramFolder(dir_->path());
        std::filesystem::create_directories(dir_->path() / "log");
        std::filesystem::create_directories(dir_->path() / "DAT");
        testsupport::WriteFile(dir_->path() / "DAT" / "Pattern.bin", std::string(20 * 1024, '\x21'));
        AddDrives([](u8 port) {
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Diagnostic;
            config.serial = "E2E" + std::to_string(1000 + port);
            return config;
        });
        moduletest::UseModuleTestSettings(Ctl(0).flashId);
        // The cache test keeps each drive busy for 8 s, which the tool polls once a second.
        AP_INIState.EnCheckCacheTest = 1;
        AP_INIState.CacheTestThreshold = 255;
    }
    void TearDown() override {
        testsupport::ResetImageRecords();
        MultiPortTest::TearDown();
    }

    drivesim::DieModel& Dies(int port) { return drivesim::Dies(*drives_[port]); }

    // Runs every port's MPT list (the module test) to its end; the ends by port.
    std::map<int, PortRunEnd> RunAll(MultiPortRun& run, MultiPortRun::Finished finished = {}) {
        return MultiPortTest::RunAll(
            run, testsupport::PrepareRun({kModuleTest}),
            [](PortSteps& steps) { RunMptSortList(steps, DriveMptProcedures()); }, std::move(finished));
    }
};

// Whether the port ended passed (code 0), or failed with `code`.
void ExpectEnd(const PortRunEnd& e, int code) {
    SCOPED_TRACE("port " + std::to_string(e.port));
    if (code == 0) {
        EXPECT_EQ(e.record.nExecuteStatus, kExecPass);
        EXPECT_EQ(e.record.nItemResult[kModuleTest], kItemPass);
        EXPECT_EQ(e.record.nItemResult[kFlashTest], kItemPass);
    } else {
        EXPECT_EQ(e.record.nExecuteStatus, kExecFail);
        EXPECT_EQ(e.record.nLogErrorCode, code);
    }
}

TEST_F(MultiPortStationTest, InjectedFaultsEndTheirOwnPortsWithTheirCodes) {
    const multiport::PortFault cases[] = {
        {1, "an expected die does not answer", [this] { Dies(1).At(1, 1).absent = true; }, kModuleTest},
        {4, "the flash-module read is refused",
         [this] {
             Sim(4).InjectFault({drivesim::FaultKind::CheckCondition,
                                 drivesim::CommandMatch::Vendor(vc_op::kGdpReadFlashModule)});
         },
         kModuleTest},
        {6, "a read-back of the bus test fails",
         [this] {
             Sim(6).InjectFault(
                 {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kReadRAM), 20});
         },
         kBusTest},
        {9, "a die fails the data path", [this] { Dies(9).At(3, 0).failing = true; }, kFlashTest},
        {11, "the drive is unplugged", [this] { Sim(11).Vanish(); }, kModuleTest},
        {13, "every command times out",
         [this] {
             Sim(13).InjectFault({drivesim::FaultKind::Timeout, drivesim::CommandMatch::Any(), 0, -1});
         },
         kModuleTest},
        {14, "the cache test's status polls are refused", [this] { Ctl(14).failStatusPolls = 61; },
         kFlashTest},
    };
    const std::map<int, int> expected = multiport::Inject(cases);
    MultiPortRun run;
    const std::map<int, PortRunEnd> ends = RunAll(run);
    for (const auto& [port, end] : ends) {
        EXPECT_EQ(end.reason, StopReason::None) << port;
        ExpectEnd(end, expected.contains(port) ? expected.at(port) : 0);
        if (!expected.contains(port)) {
            EXPECT_EQ(end.record.nLogErrorCode, 0) << port;
        }
    }
    for (const multiport::PortFault& c : cases)
        EXPECT_EQ(ends.at(c.port).record.nItemResult[c.code], kItemFail) << c.name;
}

// Stop and the watchdog, each seen while the port's drive is busy with its cache test (which
// then never ends by itself); expiries that come after the port's work has ended, or from an
// earlier run, change nothing.
TEST_F(MultiPortStationTest, StopAndWatchdogMidRunAndStaleExpiries) {
    constexpr int kStopped = 2, kTimedOut = 5, kLate = 7;
    MultiPortRun run;
    Ctl(kStopped).job.forever = Ctl(kTimedOut).job.forever = true;
    Ctl(kStopped).onBusyPoll = [&run](u32 n) {
        if (n == 3) run.Stop(kStopped);
    };
    Ctl(kTimedOut).onBusyPoll = [&run](u32 n) {
        if (n == 3) {
            EXPECT_TRUE(run.Expire(kTimedOut, run.Generation()));
        }
    };
    std::atomic<int> lateAsked{0};
    const std::map<int, PortRunEnd> ends = RunAll(run, [&run, &lateAsked](const PortRunEnd& e) {
        // The port's watchdog fires just as the port reports its end.
        if (e.port == kLate) lateAsked += run.Expire(kLate, e.generation) ? 1 : 0;
    });
    EXPECT_EQ(lateAsked, 0);
    for (const auto& [port, end] : ends) {
        if (port == kStopped) {
            EXPECT_EQ(end.reason, StopReason::Operator);
            // Stopped in its flash interface test: no step failed, the test did not end.
            EXPECT_EQ(end.record.nExecuteStatus, kExecStopped);
            EXPECT_EQ(end.record.nLogErrorCode, 0);
            EXPECT_EQ(end.record.nItemResult[kFlashTest], kItemNotRun);
        } else if (port == kTimedOut) {
            EXPECT_EQ(end.reason, StopReason::Watchdog);
            ExpectEnd(end, kErrTimeout);
        } else {
            EXPECT_EQ(end.reason, StopReason::None) << port;
            ExpectEnd(end, 0);
        }
    }
    EXPECT_EQ(Ctl(kStopped).busyPolls, 3u);
    EXPECT_EQ(Ctl(kTimedOut).busyPolls, 3u);
    // After the run every expiry of it is stale; the finished ports keep their results.
    const u64 first = run.Generation();
    EXPECT_FALSE(run.Expire(kLate, first));
    EXPECT_EQ(PortRecordSnapshot(kLate).nExecuteStatus, kExecPass);

    // A second run: an expiry armed in the first run arrives while the port runs again (its
    // cache test lasts until the expiry has been given). The ports stopped in the first run pass
    // now; the logged code of their earlier failure is the window's to clear before a run.
    for (int p : {kStopped, kTimedOut}) {
        Ctl(p).job.forever = false;
        Ctl(p).onBusyPoll = nullptr;
    }
    Ctl(kLate).job.forever = true;
    std::atomic<bool> staleAsked{true};
    const u32 polled = Ctl(kLate).busyPolls;
    Ctl(kLate).onBusyPoll = [this, &run, &staleAsked, first, polled](u32 n) {
        if (n != polled + 1) return;
        staleAsked = run.Expire(kLate, first);
        Ctl(kLate).job.forever = false;
    };
    const std::map<int, PortRunEnd> again = RunAll(run);
    EXPECT_GT(run.Generation(), first);
    EXPECT_FALSE(staleAsked);
    for (const auto& [port, end] : again) ExpectEnd(end, 0);
}

}  // namespace
