// The sort-result scan of 1, 16 and 128 simulated drives, each left by its sorting run with four
// result blocks, on the run engine's workers, with the drives' realistic timing (command latency,
// link transfer, NAND reads) and every wait on a clock scaled 20 times faster. Reported beside
// Google Benchmark's time:
//   wall_s     the scan's wall time, from the start of the workers to the last one's end;
//   vs_1_port  wall time of this scan / wall time of the 1-port scan (the workers read side by
//              side: close to 1 while the host keeps up).
// Every drive must come out "pass"; a case whose scan judges otherwise fails.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

constexpr double kScale = 20;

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

double& OnePortWall() {
    static double wall = 0;
    return wall;
}

void BM_SortScan(benchmark::State& state) {
    SortStation& s = Station();
    if (!s.ready) {
        state.SkipWithError("the station's result blocks could not be written");
        return;
    }
    const int ports = static_cast<int>(state.range(0));
    std::vector<u8> list;
    for (int p = 0; p < ports; ++p) list.push_back(static_cast<u8>(p));
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        s.clock.Restart(kScale);
        std::mutex m;
        std::condition_variable cv;
        int ended = 0;
        const auto start = std::chrono::steady_clock::now();
        const u64 generation =
            results::StartSortResultScan(s.run, list, results::SortScanSettings{}, [&](const PortRunEnd&) {
                std::lock_guard lock(m);
                ++ended;
                cv.notify_all();
            });
        if (generation == 0) {
            state.SkipWithError("the engine refused the scan");
            return;
        }
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return ended == ports; });
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.run.Join();
        state.SetIterationTime(wall);
        total += wall;
        ++runs;
        for (int p = 0; p < ports; ++p)
            if (AP_RDT_Param.SortResultState[p] != kSortVerdictPass) {
                state.SkipWithError("a drive was not judged pass");
                return;
            }
    }
    const double wall = runs ? total / runs : 0;
    if (ports == 1) OnePortWall() = wall;
    state.counters["wall_s"] = wall;
    if (OnePortWall() > 0) state.counters["vs_1_port"] = wall / OnePortWall();
}

BENCHMARK(BM_SortScan)
    ->ArgName("ports")
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
