// Whole MPT runs of a simulated station through the run core: 1, 16 and 128 SATA ports, one
// worker thread each, the drives with a realistic timing model (command latency, link transfer,
// NAND read, program and erase times) and every wait on a clock scaled `scale` times faster (20
// and 5). The run is the MPT list of the run core: the module test, the bus and flash-interface
// tests and the cache test, whose 8 s the tool polls once a second. The simulated drives' own
// work runs on the host's processors too, and a faster clock leaves it less time: the 5x
// figures are the closer to a real station.
// The figures reported: WholeRunFigures.h.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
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
#include "WholeRunFigures.h"
#include "drivesim/SimController.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

constexpr int kModuleTest = 1;

struct MptStation {
    benchfig::CountingClock clock;
    benchfig::DriveCpuMeter driveCpu;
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
            benchfig::SimulatorHeap simulator;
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
            SetPortDevicePath(static_cast<u8>(p),
                              benchfig::DriveCpuMeter::Path(station.DevicePath(index)).c_str());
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

void BM_MptRun(benchmark::State& state) {
    MptStation& s = Station();
    const int ports = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    std::vector<u8> list;
    for (int p = 0; p < ports; ++p) list.push_back(static_cast<u8>(p));
    const auto config = MakeRunConfig(AP_INIState, AP_RDT_Param, {ErrorItemOf(kModuleTest).stepName}, {});
    const auto busyUs = [&] {
        double us = 0;
        for (int p = 0; p < ports; ++p) us += static_cast<double>(s.drives[p]->BusyUs());
        return us;
    };
    benchfig::WholeRunTotals totals;
    for (auto _ : state)
        benchfig::TimeRun(state, totals, s.clock, scale, s.run, config, list, MptBody, busyUs);
    benchfig::ReportRuns(state, totals, ports, scale);
}

BENCHMARK(BM_MptRun)->Apply(benchfig::WholeRunCases);

}  // namespace
