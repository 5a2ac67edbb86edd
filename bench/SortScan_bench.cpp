// The sort-result scan of 1, 16 and 128 simulated drives, each left by its sorting run with four
// result blocks, on the run engine's workers, with the drives' realistic timing (command latency,
// link transfer, NAND reads) and every wait on a clock scaled 20 or 5 times faster (the 5x figures
// are the closer to a real station). Each case first scans once untimed: that scan makes the
// ports' workers, as the first scan or run of a station does (first_scan_s and
// first_cpu_ms_per_drive report it). Then three timed scans, reported beside Google Benchmark's
// time:
//   wall_s, wall_min_s, wall_median_s, wall_max_s
//              the scan's wall time, from the start of the workers to the last one's end: the
//              mean, and the least, middle and most of the three;
//   vs_1_port  median wall time of this scan / median wall time of the 1-port scan (the workers
//              read side by side: close to 1 while the host keeps up);
//   cpu_ms_per_drive, sys_ms_per_drive
//              the process's processor time (user and kernel) per drive and scan, and of that the
//              kernel's: the tool's and the simulated drives' work together, which a scaled clock
//              does not shrink.
// Every drive must come out "pass"; a case whose scan judges otherwise fails.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/transport/DeviceAccess.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"

namespace {

struct SortStation {
    benchfig::CountingClock clock;
    drivesim::Station station{"sortbench:"};
    std::vector<std::shared_ptr<drivesim::SimDrive>> drives;
    MultiPortRun run;
    bool ready = true;

    SortStation() {
        platform::SetClock(&clock);
        AP_OtSet.DBG = 0;
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 256;
        AP_Flash.ucLun = 1;
        AP_Flash.ucSectorPerPage = 32;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 2; ++ch) AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
        drivesim::NandGeometry g;
        g.channels = 2;
        g.banks = 2;
        g.planes = 2;
        g.blocks = 256;
        g.pagesPerBlock = 64;
        g.sectorsPerPage = 32;
        drivesim::DriveTiming timing = drivesim::DriveTiming::Realistic();
        timing.waitChunkUs = 20000;
        for (int p = 0; p < kMaxPorts; ++p) {
            const int index = station.AddSataPort();
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Rdt;
            config.serial = "SORTBENCH" + std::to_string(p);
            config.timing = timing;
            auto drive = station.PutDrive(index, config);
            drive->State<drivesim::ControllerState>().vendorEnabled = true;
            drivesim::NandArray& nand = drivesim::ResetNand(*drive, g, 100 + static_cast<u32>(p));
            const drivesim::SimSortRun sortRun;
            for (u8 b = 0; b < 2; ++b)
                for (u8 ch = 0; ch < 2; ++ch) {
                    drivesim::SimSortDie die;
                    die.channel = ch;
                    die.bank = b;
                    die.block = static_cast<u16>(40 + 10 * (ch * 2 + b));
                    while (nand.IsBad(ch, b, die.block)) ++die.block;
                    die.badBlocks = {{100, 1}, {101, 2}};
                    std::string error;
                    ready = drivesim::WriteSortDie(*drive, sortRun, die, error) && ready;
                }
            drives.push_back(drive);
            AP_Instance[p].bUsbBridge = 0;
            AP_INIState.PortCmdTimeOut[p] = 10;
            SetPortDevicePath(static_cast<u8>(p), station.DevicePath(index).c_str());
        }
    }
    ~SortStation() { platform::SetClock(nullptr); }
};

SortStation& Station() {
    static SortStation s;
    return s;
}

// The 1-port scan's median wall time at each clock scale.
double& OnePortWall(int scale) {
    static std::map<int, double> walls;
    return walls[scale];
}

// The process's processor time so far, user and kernel, in seconds.
struct CpuTime {
    double user = 0, sys = 0;
};
CpuTime ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime), seconds(u.ru_stime)};
}

void BM_SortScan(benchmark::State& state) {
    SortStation& s = Station();
    if (!s.ready) {
        state.SkipWithError("the station's result blocks could not be written");
        return;
    }
    const int ports = static_cast<int>(state.range(0));
    const int scale = static_cast<int>(state.range(1));
    std::vector<u8> list;
    for (int p = 0; p < ports; ++p) list.push_back(static_cast<u8>(p));
    // One scan: its wall time, and the process's processor time it took.
    struct Scan {
        double wall = 0, cpu = 0, sys = 0;
        bool ok = false;
    };
    auto scan = [&]() -> Scan {
        Scan out;
        s.clock.Restart(scale);
        std::mutex m;
        std::condition_variable cv;
        int ended = 0;
        const CpuTime cpu0 = ProcessCpu();
        const auto start = std::chrono::steady_clock::now();
        const u64 generation =
            results::StartSortResultScan(s.run, list, results::SortScanSettings{}, [&](const PortRunEnd&) {
                std::lock_guard lock(m);
                ++ended;
                cv.notify_all();
            });
        if (generation == 0) {
            state.SkipWithError("the engine refused the scan");
            return out;
        }
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return ended == ports; });
        }
        out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.run.Join();
        const CpuTime cpu1 = ProcessCpu();
        out.cpu = cpu1.user - cpu0.user + cpu1.sys - cpu0.sys;
        out.sys = cpu1.sys - cpu0.sys;
        for (int p = 0; p < ports; ++p)
            if (AP_RDT_Param.SortResultState[p] != kSortVerdictPass) {
                state.SkipWithError("a drive was not judged pass");
                return out;
            }
        out.ok = true;
        return out;
    };
    // The first scan on ports that have not been read yet makes their workers (as a station's
    // first scan or run does); it is reported apart, and the timed scans find the workers waiting.
    const Scan first = scan();
    if (!first.ok) return;
    std::vector<double> walls;
    double cpu = 0, sys = 0;
    for (auto _ : state) {
        const Scan one = scan();
        if (!one.ok) return;
        state.SetIterationTime(one.wall);
        walls.push_back(one.wall);
        cpu += one.cpu;
        sys += one.sys;
    }
    if (walls.empty()) return;
    const double runs = static_cast<double>(walls.size());
    double total = 0;
    for (double w : walls) total += w;
    std::sort(walls.begin(), walls.end());
    const double median = walls[walls.size() / 2];
    if (ports == 1) OnePortWall(scale) = median;
    state.counters["wall_s"] = total / runs;
    state.counters["wall_min_s"] = walls.front();
    state.counters["wall_median_s"] = median;
    state.counters["wall_max_s"] = walls.back();
    if (OnePortWall(scale) > 0) state.counters["vs_1_port"] = median / OnePortWall(scale);
    state.counters["first_scan_s"] = first.wall;
    state.counters["first_cpu_ms_per_drive"] = 1000.0 * first.cpu / ports;
    state.counters["cpu_ms_per_drive"] = 1000.0 * cpu / (runs * ports);
    state.counters["sys_ms_per_drive"] = 1000.0 * sys / (runs * ports);
}

BENCHMARK(BM_SortScan)
    ->ArgNames({"ports", "scale"})
    ->Args({1, 20})
    ->Args({16, 20})
    ->Args({128, 20})
    ->Args({1, 5})
    ->Args({16, 5})
    ->Args({128, 5})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
