// The operator's Stop at every moment of a run's first seconds, then START again, through the run
// core with the real port worker and procedures, on drives behind every bridge family: the Stop
// comes after the n-th command the port's drive received, for every n up to the end of the
// diagnostic program's load (the mode check, the enable, the loader jump and its settle wait, the
// loader's answer, the program's chunks, the program's start and its answer), so it lands in each
// command and each wait between them. A stopped port is recorded as stopped, a port never ends
// failed without a code, and the next START passes every drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortWorker.h"
#include "MultiPortFixture.h"
#include "PortWorkerStation.h"

using namespace portworkertest;
using drivesim::ControllerMode;

namespace {

// One port per bridge family (the SATA path of ZB01, ZB14 and ZB13, the USB command path of ZB10)
// and a port of the machine's own SATA controller; each drive arrives in its system firmware, so
// that the run jumps it to its loader.
struct Family {
    const char* token;  // "" for the SATA port
    ControllerMode arrival;
};
constexpr Family kFamilies[] = {{"ZB01", ControllerMode::SystemFirmware},
                                {"ZB14", ControllerMode::SystemFirmware},
                                {"ZB10", ControllerMode::SystemFirmware},
                                {"ZB13", ControllerMode::SystemFirmware},
                                {"", ControllerMode::SystemFirmware},
                                {"ZB01", ControllerMode::Diagnostic},
                                {"ZB10", ControllerMode::Rdt}};
constexpr int kStopAtStartPorts = static_cast<int>(std::size(kFamilies));
// The module test alone: enough for the run's start and a step after it.
const std::set<int> kItems = {1};

class StopAtStart : public WorkerStation {
protected:
    void SetUp() override {
        WorkerStation::SetUp();
        // The device scan sets the bus mode of the station this way when a ZB01 or ZB14 bridge is on it.
        savedBusMode_ = {AP_DevSet.SataBusMode, AP_OtSet.CurSataBusMode};
        AP_DevSet.SataBusMode = 1;
        AP_OtSet.CurSataBusMode = 1;
        for (int p = 0; p < kStopAtStartPorts; ++p) {
            AddBridgedPort(static_cast<u8>(p), kFamilies[p].token, kFamilies[p].arrival);
            // The controller takes a while to boot after each jump: the run's polls wait for it.
            Ctl(p).bootMs = 700;
        }
        testsupport::EnableModuleTests(Ctl(0));
    }
    void TearDown() override {
        for (int p = 0; p < kStopAtStartPorts; ++p) Sim(static_cast<u8>(p)).SetRequestListener({});
        AP_DevSet.SataBusMode = savedBusMode_[0];
        AP_OtSet.CurSataBusMode = savedBusMode_[1];
        WorkerStation::TearDown();
    }

    std::string Name(int port) const {
        const Family& f = kFamilies[port];
        return std::string(*f.token ? f.token : "SATA") + " arriving in mode " +
               std::to_string(static_cast<int>(f.arrival));
    }
    // Each drive as the line hands it over: in the program it arrives in, its vendor commands
    // enabled by the device scan.
    void Arrive() {
        for (int p = 0; p < kStopAtStartPorts; ++p) {
            drives_[p]->SetMode(kFamilies[p].arrival);
            Ctl(p).vendorEnabled = true;
            Ctl(p).readyAtMs = 0;
        }
    }
    // A START as Execute makes it: the configuration and each port's record anew, every port's
    // worker through the run core. `stopAfter` (by port) stops a port after that many commands.
    std::map<int, PortRunEnd> Start(MultiPortRun& run, const std::map<int, u64>& stopAfter = {},
                                    std::array<std::atomic<u64>, kStopAtStartPorts>* loadEnds = nullptr) {
        std::map<u8, PortIdentity> ids;
        std::vector<u8> ports;
        for (int p = 0; p < kStopAtStartPorts; ++p) {
            ids[static_cast<u8>(p)] = {Serial(p), kWwn, kPsid, "", "", ""};
            ports.push_back(static_cast<u8>(p));
        }
        std::array<std::atomic<u64>, kStopAtStartPorts> served{};
        for (int p = 0; p < kStopAtStartPorts; ++p) {
            const auto at = stopAfter.find(p);
            const u64 stopAt = at == stopAfter.end() ? 0 : at->second;
            Sim(static_cast<u8>(p)).SetRequestListener([&run, &served, p, stopAt](u64 n) {
                served[p] = n;
                if (n == stopAt) run.Stop(static_cast<u8>(p));
            });
        }
        PortProcedures procs = DrivePortProcedures();
        if (loadEnds)
            procs.loadGdp = [&served, loadEnds, real = procs.loadGdp](u8 port, std::span<u8> b,
                                                                      GdpLoad load) {
                const bool loaded = real(port, b, load);
                (*loadEnds)[port] = served[port].load();
                return loaded;
            };
        auto ends = multiport::RunToEnd(run, testsupport::PrepareRun(kItems, ids), ports,
                                        [&procs](PortSteps& s) { RunPortWorker(s, procs); });
        for (int p = 0; p < kStopAtStartPorts; ++p) Sim(static_cast<u8>(p)).SetRequestListener({});
        return ends;
    }

    std::array<u8, 2> savedBusMode_{};
};

void ExpectPassed(int port, const PortRunEnd& end) {
    EXPECT_EQ(end.reason, StopReason::None);
    EXPECT_EQ(end.record.nExecuteStatus, kExecPass) << "code " << end.record.nLogErrorCode;
    EXPECT_EQ(end.record.nLogErrorCode, 0) << ErrorItemOf(end.record.nLogErrorCode).errorText;
    EXPECT_EQ(end.record.nItemResult[1], kItemPass) << "port " << port;
}

TEST_F(StopAtStart, AStopAtEveryMomentOfTheLoadThenStartPassesEveryDrive) {
    MultiPortRun run;
    // How many commands each port's drive receives until the diagnostic program answers.
    std::array<std::atomic<u64>, kStopAtStartPorts> loadEnds{};
    Arrive();
    for (const auto& [port, end] : Start(run, {}, &loadEnds)) {
        SCOPED_TRACE(Name(port));
        ExpectPassed(port, end);
        EXPECT_GT(loadEnds[port].load(), 3u);
    }
    u64 longest = 0;
    for (const auto& n : loadEnds) longest = std::max(longest, n.load());

    for (u64 at = 1; at <= longest; ++at) {
        SCOPED_TRACE("Stop after command " + std::to_string(at));
        Arrive();
        std::map<int, u64> stopAfter;
        for (int p = 0; p < kStopAtStartPorts; ++p)
            if (at <= loadEnds[p]) stopAfter[p] = at;
        for (const auto& [port, end] : Start(run, stopAfter)) {
            SCOPED_TRACE(Name(port));
            const _PortDevInfo& r = end.record;
            if (!stopAfter.contains(port)) {
                ExpectPassed(port, end);
                continue;
            }
            // A stop is recorded as a stop, never as the drive's fault.
            EXPECT_EQ(end.reason, StopReason::Operator);
            EXPECT_EQ(r.nExecuteStatus, kExecStopped) << "code " << r.nLogErrorCode;
            EXPECT_EQ(r.nLogErrorCode, 0) << ErrorItemOf(r.nLogErrorCode).errorText;
        }
        // START again, on the drives as the Stop left them.
        for (const auto& [port, end] : Start(run)) {
            SCOPED_TRACE(Name(port));
            ExpectPassed(port, end);
            if (end.record.nExecuteStatus == kExecFail) {
                EXPECT_NE(end.record.nLogErrorCode, 0);
            }
        }
    }
}

}  // namespace
