// Sixteen ports run the whole MPT port worker side by side through the run core, with the real
// procedures: each drive from its loader through the DQS sweep, the module tests, the preformat,
// the download, the R/W test and the SMART step to its system firmware, with its own serial
// number. Drive failures injected on some ports end those ports with their codes while the
// others pass. Also run under ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/VcOpcodes.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortWorker.h"
#include "MultiPortFixture.h"
#include "PortWorkerStation.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimUserData.h"

using namespace portworkertest;
using drivesim::ControllerMode;

namespace {

constexpr int kMultiPortWorkerRunPorts = 16;

class MultiPortWorkerRun : public WorkerStation {
protected:
    void SetUp() override {
        WorkerStation::SetUp();
        AddPorts(kMultiPortWorkerRunPorts);
    }

    // Runs every port's worker through the run core to its end; the ends by port.
    std::map<int, PortRunEnd> RunAll(MultiPortRun& run, MultiPortRun::Finished finished = {},
                                     const std::function<void(PortProcedures&)>& change = {}) {
        const auto config = PrepareRun(kMultiPortWorkerRunPorts);
        std::vector<u8> ports;
        for (int p = 0; p < kMultiPortWorkerRunPorts; ++p) ports.push_back(static_cast<u8>(p));
        PortProcedures procs = DrivePortProcedures();
        if (change) change(procs);
        return multiport::RunToEnd(
            run, config, ports, [&procs](PortSteps& s) { RunPortWorker(s, procs); }, std::move(finished));
    }
    // A passed port's drive boots its system firmware with its own serial number.
    void ExpectPassed(int port, const PortRunEnd& end) {
        SCOPED_TRACE("port " + std::to_string(port));
        const _PortDevInfo& r = end.record;
        EXPECT_EQ(end.reason, StopReason::None);
        EXPECT_EQ(r.nLogErrorCode, 0)
            << ErrorItemOf(r.nLogErrorCode).errorText << " " << Ctl(port).bootRefusal;
        EXPECT_EQ(r.nExecuteStatus, kExecPass);
        for (int item : {1, 3, 4, 9, 10, 12, 43})
            EXPECT_EQ(r.nItemResult[item], kItemPass) << "item " << item;
        EXPECT_EQ(drives_[port]->Mode(), ControllerMode::SystemFirmware);
        u8 id[512] = {};
        ASSERT_TRUE(VA_Identify(static_cast<u8>(port), id, 1));
        EXPECT_EQ(IdentifyText(id, 10, 10), Serial(port));
    }
};

TEST_F(MultiPortWorkerRun, SixteenPortsRunMptWithFaultsOnSomePorts) {
    const multiport::PortFault cases[] = {
        {2, "DQS safe range too narrow", [this] { Ctl(2).sweepResult[11] = 3; }, 50},
        {5, "a die does not answer the module test",
         [this] { drivesim::Dies(*drives_[5]).At(1, 1).absent = true; }, 1},
        {9, "control SRAM of the flash interface", [this] { drivesim::Dies(*drives_[9]).sramFails = true; },
         4},
        {12, "user data write in the R/W test",
         [this] { drives_[12]->State<drivesim::UserDataState>().failWrites = {130}; }, 12},
    };
    const std::map<int, int> expected = multiport::Inject(cases);
    MultiPortRun run;
    for (const auto& [port, end] : RunAll(run)) {
        if (!expected.contains(port)) {
            ExpectPassed(port, end);
            continue;
        }
        SCOPED_TRACE("port " + std::to_string(port));
        EXPECT_EQ(end.reason, StopReason::None);
        EXPECT_EQ(end.record.nExecuteStatus, kExecFail);
        EXPECT_EQ(end.record.nLogErrorCode, expected.at(port))
            << ErrorItemOf(end.record.nLogErrorCode).errorText;
    }
}

// Stop as one port's download starts and the watchdog as another's R/W test starts: each port
// ends there, the others pass; a watchdog expiry given as a port reports its end changes nothing.
TEST_F(MultiPortWorkerRun, StopAndWatchdogMidRun) {
    constexpr u8 kStopped = 3, kTimedOut = 10, kLate = 14;
    constexpr int kDownload = 10, kRwTest = 12;
    MultiPortRun run;
    std::atomic<int> lateAsked{0};
    const std::map<int, PortRunEnd> ends = RunAll(
        run,
        [&run, &lateAsked](const PortRunEnd& e) {
            if (e.port == kLate) lateAsked += run.Expire(kLate, e.generation) ? 1 : 0;
        },
        [&run](PortProcedures& procs) {
            procs.mpt.download = [&run, real = procs.mpt.download](u8 port, std::span<u8> b, const char* sn,
                                                                   const char* wwn, const char* psid) {
                if (port == kStopped) run.Stop(port);
                return real(port, b, sn, wwn, psid);
            };
            procs.mpt.rwTest = [&run, real = procs.mpt.rwTest](u8 port, std::span<u8> b) {
                if (port == kTimedOut) {
                    EXPECT_TRUE(run.Expire(port, run.Generation()));
                }
                return real(port, b);
            };
        });
    EXPECT_EQ(lateAsked, 0);
    for (const auto& [port, end] : ends) {
        if (port != kStopped && port != kTimedOut) {
            ExpectPassed(port, end);
            continue;
        }
        SCOPED_TRACE("port " + std::to_string(port));
        // A stop is no failure of the drive: its download did not end. The watchdog's expiry is.
        EXPECT_EQ(end.reason, port == kStopped ? StopReason::Operator : StopReason::Watchdog);
        EXPECT_EQ(end.record.nExecuteStatus, port == kStopped ? kExecStopped : kExecFail);
        EXPECT_EQ(end.record.nLogErrorCode, port == kStopped ? 0 : kErrTimeout)
            << ErrorItemOf(end.record.nLogErrorCode).errorText;
        EXPECT_EQ(end.record.nItemResult[port == kStopped ? kDownload : kRwTest],
                  port == kStopped ? kItemNotRun : kItemFail);
    }
}

}  // namespace
