// Vendor commands per second through the frame against simulated drives: one port, 16 and 128
// ports driven in parallel (one thread each, as a station's workers), on SATA ports and behind USB
// bridges, with the production log settings. The drive's handler only fills the transfer; every
// reply is checked. Besides the wall-clock rate: cpu_us_per_cmd, the processor time one command
// costs whatever the number of ports (the 128-port case against the 1-port case is the figure to
// watch: ports must not make each other's commands dearer), and cmds_per_cpu_s, commands per
// second of CPU time of the whole process (see CpuPerCommand).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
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

constexpr u8 kOpRead = 0x7E;  // a data-in command of 8 sectors
constexpr u32 kReadSectors = 8;
constexpr u8 kFill = 0x5A;

// A SATA port and a USB-bridge port with a drive for every port of the tool; each case points the
// tool's ports at the drives of its kind before its threads start.
struct BenchStation {
    drivesim::Station station{"bench:"};
    std::string sata[kMaxPorts], usb[kMaxPorts];
    int inUse = -1;  // 0 SATA, 1 USB bridge

    BenchStation() {
        // The program always runs several threads (the window's, the ports' workers). The C library
        // takes a lock without an atomic operation only in a process that has never started a
        // thread, which would make the 1-port case (run first, on the main thread) cheaper than
        // the program can ever be: a thread is started and ended first.
        std::thread([] {}).join();
        // The settings a station runs with: "Exec Cmd" lines on, no debug file.
        AP_INIState.DisableMptLog = 0x1E;
        AP_OtSet.DBG = 0;
        for (int p = 0; p < kMaxPorts; ++p) {
            sata[p] = AddDrive(station.AddSataPort());
            usb[p] = AddDrive(station.AddUsbBridgePort());
            AP_INIState.PortCmdTimeOut[p] = 10;
        }
    }
    std::string AddDrive(int index) {
        auto drive = station.PutDrive(index);
        // A device scan enables every drive's vendor commands; the bench has no scan.
        drive->State<drivesim::ControllerState>().vendorEnabled = true;
        drive->SetStatus(0x01);
        drive->AddVendorCommand(kOpRead, drivesim::DataPhase::In,
                                [](drivesim::SimDrive&, drivesim::VendorCommand& c) {
                                    std::memset(c.data, kFill, c.length);
                                    return true;
                                });
        return station.DevicePath(index);
    }
    void Use(int usbBridge) {
        if (inUse == usbBridge) return;
        for (int p = 0; p < kMaxPorts; ++p) {
            SetPortDevicePath(static_cast<u8>(p), (usbBridge ? usb : sata)[p].c_str());
            AP_Instance[p].bUsbBridge = static_cast<u8>(usbBridge);
        }
        inUse = usbBridge;
    }
};

BenchStation& Station() {
    static BenchStation s;
    return s;
}

// Before a case's threads start: the ports reach the drives of the case's kind (range(0): 0 SATA,
// 1 USB bridge).
void UsePorts(const benchmark::State& state) {
    Station().Use(static_cast<int>(state.range(0)));
}

u8 PortOf(const benchmark::State& state) {
    return static_cast<u8>(state.thread_index());
}

// The CPU time of the commands. cpu_us_per_cmd: each thread's own CPU time over its timed loop
// (its commands, the simulated drive's answers and what the kernel does for them, switches between
// the ports' threads included) per command, averaged over the threads. cmds_per_cpu_s: commands
// per second of the whole process's CPU time, measured by the first thread, which also counts
// what the benchmark itself spends starting and ending its threads.
class CpuPerCommand {
public:
    explicit CpuPerCommand(const benchmark::State& state)
        : first_(state.thread_index() == 0), threadStart_(benchfig::ThreadCpuSeconds()) {
        if (first_) start_ = benchfig::ProcessCpuSeconds();
    }
    void Report(benchmark::State& state) {
        const double iterations = static_cast<double>(state.iterations());
        const double mine = benchfig::ThreadCpuSeconds() - threadStart_;
        state.counters["cpu_us_per_cmd"] =
            benchmark::Counter(mine * 1e6 / iterations, benchmark::Counter::kAvgThreads);
        if (!first_) return;
        const double cpu = benchfig::ProcessCpuSeconds() - start_;
        state.counters["cmds_per_cpu_s"] = iterations * state.threads() / cpu;
    }

private:
    bool first_;
    double threadStart_;
    double start_ = 0;
};

void BM_StatusPoll(benchmark::State& state) {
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

// Each command on a SATA port and behind a USB bridge, from one port, 16 and 128 side by side.
void PortCases(benchmark::internal::Benchmark* b) {
    b->ArgName("usb")
        ->Arg(0)
        ->Arg(1)
        ->Setup(UsePorts)
        ->Threads(1)
        ->Threads(16)
        ->Threads(kMaxPorts)
        ->UseRealTime();
}

BENCHMARK(BM_StatusPoll)->Apply(PortCases);
BENCHMARK(BM_ReadCommand)->Apply(PortCases);

}  // namespace
