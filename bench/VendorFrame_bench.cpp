// Vendor commands per second through the frame against simulated drives: one port, and 16 ports
// driven in parallel (one thread each), on SATA ports and behind USB bridges, with the production
// log settings. The drive's handler only fills the transfer; every reply is checked. Besides
// the wall-clock rate, cmds_per_cpu_s gives commands per second of CPU time of the whole process,
// the figure per core for the threaded runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/V_Access.h"
#include "drivesim/SimController.h"
#include "drivesim/Station.h"

namespace {

constexpr int kPorts = 16;
constexpr u8 kOpRead = 0x7E;  // a data-in command of 8 sectors
constexpr u32 kReadSectors = 8;
constexpr u8 kFill = 0x5A;

// Ports 0-15 are SATA ports, 16-31 USB-bridge ports, each with a drive.
struct BenchStation {
    drivesim::Station station{"bench:"};
    std::string paths[2 * kPorts];

    BenchStation() {
        // The settings a station runs with: "Exec Cmd" lines on, no debug file.
        AP_INIState.DisableMptLog = 0x1E;
        AP_OtSet.DBG = 0;
        for (int p = 0; p < 2 * kPorts; ++p) {
            const int index = p < kPorts ? station.AddSataPort() : station.AddUsbBridgePort();
            auto drive = station.PutDrive(index);
            // A device scan enables every drive's vendor commands; the bench has no scan.
            drive->State<drivesim::ControllerState>().vendorEnabled = true;
            drive->SetStatus(0x01);
            drive->AddVendorCommand(kOpRead, drivesim::DataPhase::In,
                                    [](drivesim::SimDrive&, drivesim::VendorCommand& c) {
                                        std::memset(c.data, kFill, c.length);
                                        return true;
                                    });
            paths[p] = station.DevicePath(index);
            SetPortDevicePath(static_cast<u8>(p), paths[p].c_str());
            AP_Instance[p].bUsbBridge = p >= kPorts;
            AP_INIState.PortCmdTimeOut[p] = 10;
        }
    }
};

BenchStation& Station() {
    static BenchStation s;
    return s;
}

u8 PortOf(const benchmark::State& state) {
    return static_cast<u8>(state.thread_index() + (state.range(0) ? kPorts : 0));
}

// The process's CPU time over the timed loop, measured by the first thread: every thread starts
// and ends its loop together.
class CpuPerCommand {
public:
    explicit CpuPerCommand(const benchmark::State& state) : first_(state.thread_index() == 0) {
        if (first_) start_ = benchfig::ProcessCpuSeconds();
    }
    void Report(benchmark::State& state) {
        if (!first_) return;
        const double cpu = benchfig::ProcessCpuSeconds() - start_;
        const double commands = static_cast<double>(state.iterations()) * state.threads();
        state.counters["cmds_per_cpu_s"] = commands / cpu;
    }

private:
    bool first_;
    double start_ = 0;
};

// range(0): 0 SATA, 1 USB bridge.
void BM_StatusPoll(benchmark::State& state) {
    Station();
    const u8 port = PortOf(state);
    CpuPerCommand cpu(state);
    for (auto _ : state) {
        u8 status = 0;
        if (VC_GetStatus(port, &status, nullptr) != VC_RESULT_DONE || status != 0x01)
            state.SkipWithError("status poll failed");
    }
    cpu.Report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadCommand(benchmark::State& state) {
    Station();
    const u8 port = PortOf(state);
    u8 block[kVendorCmdBlockMax] = {};
    VC_FillHeader(port, kOpRead, block);
    std::vector<u8> data(kReadSectors * 512);
    const std::vector<u8> want(data.size(), kFill);
    CpuPerCommand cpu(state);
    for (auto _ : state) {
        std::memset(data.data(), 0, data.size());
        if (!VC_ExecCmd(port, kVcDirIn, block, data.data(), kReadSectors) || data != want)
            state.SkipWithError("command failed or gave wrong data");
    }
    cpu.Report(state);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kReadSectors * 512);
}

BENCHMARK(BM_StatusPoll)->ArgName("usb")->Arg(0)->Arg(1)->Threads(1)->Threads(kPorts)->UseRealTime();
BENCHMARK(BM_ReadCommand)->ArgName("usb")->Arg(0)->Arg(1)->Threads(1)->Threads(kPorts)->UseRealTime();

}  // namespace
