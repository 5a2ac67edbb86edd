// Whole MPT runs of a simulated station through the run core: 1, 16 and 128 SATA ports, one
// worker thread each, the drives with a realistic timing model (command latency, link transfer,
// NAND read, program and erase times) and every wait on a clock scaled `scale` times faster (20
// and 5). The run is the MPT list of the run core: the module test, the bus and flash-interface
// tests and the cache test, whose 8 s the tool polls once a second. The simulated drives' own
// work runs on the host's processors too, and a faster clock leaves it less time: the 5x
// figures are the closer to a real station.
// Reported:
//   wall_s               the run's wall time, from the start of the workers to the last one's end;
//   vs_1_port            wall time of this run / wall time of the 1-port run (target <= 1.10);
//   cpu_ms_per_drive     CPU time of the whole process during the run, per drive;
//   overhead             (1 port) wall time / the waits the run asked for: the drive's busy time
//                        and the tool's fixed waits and polls, as scaled (target <= 1.02);
//   drive_busy_s, tool_waits_s  the two parts of that denominator;
//   peak_resident_MB     (128 ports) the process's peak resident memory during the run
//                        (target <= 300 MB), with resident_before_MB what it held before.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "ModuleRunSettings.h"
#include "drivesim/SimController.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

constexpr int kModuleTest = 1;

// A scaled clock whose factor a case chooses between runs (its time goes on from where it was),
// counting the waits asked of it (in its own milliseconds).
class CountingClock : public platform::Clock {
public:
    uint64_t NowMs() override { return base_ + scaled_->NowMs(); }
    bool SleepMs(uint32_t ms) override {
        asked_ += ms;
        return scaled_->SleepMs(ms);
    }
    std::tm LocalTime() override { return scaled_->LocalTime(); }
    uint64_t AskedMs() const { return asked_.load(); }
    // Between runs only: no worker may be reading the clock.
    void Restart(double factor) {
        base_ = NowMs();
        scaled_ = std::make_unique<platform::ScaledClock>(factor);
        asked_ = 0;
    }

private:
    uint64_t base_ = 0;
    std::unique_ptr<platform::ScaledClock> scaled_ = std::make_unique<platform::ScaledClock>(1.0);
    std::atomic<uint64_t> asked_{0};
};

struct MptStation {
    CountingClock clock;
    drivesim::Station station{"mptbench:"};
    std::vector<std::shared_ptr<drivesim::SimDrive>> drives;
    MultiPortRun run;  // one for every run, as the window keeps one
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fenmora-mpt-bench-" + std::to_string(getpid()));

    MptStation() {
        platform::SetClock(&clock);
        std::filesystem::create_directories(folder / "log");
        std::filesystem::create_directories(folder / "DAT");
        std::ofstream(folder / "DAT" / "Pattern.bin", std::ios::binary) << std::string(20 * 1024, '\x21');
        platform::SetProgramFolder(folder);
        // The settings a station runs with: "Exec Cmd" lines on, no debug file.
        AP_INIState.DisableMptLog = 0x1E;
        AP_OtSet.DBG = 0;
        AllocPortBuffers();
        drivesim::DriveTiming timing = drivesim::DriveTiming::Realistic();
        timing.waitChunkUs = 20000;  // 1-4 ms of real time a wait
        for (int p = 0; p < kMaxPorts; ++p) {
            const int index = station.AddSataPort();
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Diagnostic;
            config.serial = "BENCH" + std::to_string(1000 + p);
            config.timing = timing;
            drives.push_back(station.PutDrive(index, config));
            // A device scan enables every drive's vendor commands; the bench has no scan.
            drives.back()->State<drivesim::ControllerState>().vendorEnabled = true;
            AP_Instance[p].bUsbBridge = 0;
            AP_INIState.PortCmdTimeOut[p] = 10;
            SetPortDevicePath(static_cast<u8>(p), station.DevicePath(index).c_str());
        }
        moduletest::UseModuleTestSettings(drives[0]->State<drivesim::ControllerState>().flashId);
        AP_INIState.EnCheckCacheTest = 1;
        AP_INIState.CacheTestThreshold = 255;
        AP_INIState.TestItemEnable[kModuleTest] = 1;
    }
    ~MptStation() {
        platform::SetClock(nullptr);
        std::filesystem::remove_all(folder);
    }
};

MptStation& Station() {
    static MptStation s;
    return s;
}

void MptBody(PortSteps& steps) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // the scaled waits are short: no timer slack on top of them
    RunMptSortList(steps, DriveMptProcedures());
}

std::map<int, double> gWallOnePort;  // by scale

void BM_MptRun(benchmark::State& state) {
    MptStation& s = Station();
    const int ports = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    std::vector<u8> list;
    for (int p = 0; p < ports; ++p) list.push_back(static_cast<u8>(p));
    const auto config = MakeRunConfig(AP_INIState, AP_RDT_Param, {ErrorItemOf(kModuleTest).stepName}, {});
    double wall = 0, cpu = 0, asked = 0, busyUs = 0, before = 0, peak = 0;
    int runs = 0;
    bool failed = false;
    for (auto _ : state) {
        u64 busy0 = 0;
        for (int p = 0; p < ports; ++p) busy0 += s.drives[p]->BusyUs();
        before = benchfig::ResidentMb();
        benchfig::ResetPeakResident();
        s.clock.Restart(scale);
        MultiPortRun& run = s.run;
        const double cpu0 = benchfig::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        run.Start(config, list, MptBody, {});
        run.Join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += benchfig::ProcessCpuSeconds() - cpu0;
        peak = std::max(peak, benchfig::PeakResidentMb());
        state.SetIterationTime(seconds);
        wall += seconds;
        asked += static_cast<double>(s.clock.AskedMs());
        for (int p = 0; p < ports; ++p) busyUs += static_cast<double>(s.drives[p]->BusyUs());
        busyUs -= static_cast<double>(busy0);
        for (const PortRunEnd& e : run.Ended()) failed = failed || e.record.nExecuteStatus != kExecPass;
        ++runs;
    }
    if (failed) {
        state.SkipWithError("a port's run did not pass");
        return;
    }
    wall /= runs;
    if (ports == 1) gWallOnePort[scale] = wall;
    state.counters["wall_s"] = wall;
    if (gWallOnePort.contains(scale)) state.counters["vs_1_port"] = wall / gWallOnePort[scale];
    state.counters["cpu_ms_per_drive"] = cpu / runs / ports * 1e3;
    if (ports == 1) {
        // The waits the run asked for, in real seconds: the drive's paid busy time is among them.
        const double waits = asked / runs / 1e3 / scale;
        const double busy = busyUs / runs / 1e6 / scale;
        state.counters["overhead"] = wall / waits;
        state.counters["drive_busy_s"] = busy;
        state.counters["tool_waits_s"] = waits - busy;
    }
    if (ports == kMaxPorts) {
        state.counters["peak_resident_MB"] = peak;
        state.counters["resident_before_MB"] = before;
    }
}

BENCHMARK(BM_MptRun)
    ->ArgNames({"ports", "scale"})
    ->ArgsProduct({{1, 16, 128}, {20, 5}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
