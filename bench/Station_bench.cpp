// A whole station at once: 1, 8, 32 and 128 simulated SATA ports, one worker thread each (as the
// run engine starts them), with the production log settings (no debug file, no reader). Two
// mixes per port:
//   light: IDENTIFY, status poll, 8-sector RAM write and read (checked);
//   nand:  page write, page read (checked), and a block erase before each block is written anew.
// Reported: CPU time of the whole process per command (cpu_us_per_cmd), commands a second of the
// station (cmds_per_s) and per core busy (cmds_per_cpu_s). A last case has every one of 128
// drives write a 128-page code block and reports the memory the process then holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "KQLib/transport/V_Access.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/Station.h"

namespace {

constexpr int kStationPorts = kMaxPorts;
constexpr u32 kRamSectors = 8;
constexpr u32 kRamAddress = 0x8000;
constexpr u32 kSpp = 32;  // sectors of one page unit
constexpr u32 kSlot = kSpp * 512;
constexpr u16 kCodeBlockPages = 128;

struct BenchStation {
    drivesim::Station station{"stationbench:"};
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<drivesim::SimDrive>> drives;

    BenchStation() {
        // The settings a station runs with: "Exec Cmd" lines on, no debug file.
        AP_INIState.DisableMptLog = 0x1E;
        AP_OtSet.DBG = 0;
        AP_FlashSet.ucChannel = 4;
        AP_Flash.ucSectorPerPage = kSpp;
        AllocPortBuffers();
        for (int p = 0; p < kStationPorts; ++p) {
            const int index = station.AddSataPort();
            drivesim::DriveConfig config;
            config.mode = drivesim::ControllerMode::Loader;
            drives.push_back(station.PutDrive(index, config));
            // A device scan enables every drive's vendor commands; the bench has no scan.
            drives.back()->State<drivesim::ControllerState>().vendorEnabled = true;
            paths.push_back(station.DevicePath(index));
            AP_Instance[p].bUsbBridge = 0;
            AP_INIState.PortCmdTimeOut[p] = 10;
            SetPortDevicePath(static_cast<u8>(p), paths.back().c_str());
        }
    }
};

BenchStation& Station() {
    static BenchStation s;
    return s;
}

// One round of a mix on a port; false when a command fails or gives wrong data.
struct LightMix {
    static constexpr int kWarmRounds = 1;
    int rounds = 0;
    int Commands() const { return 4 * rounds; }
    std::vector<u8> out = std::vector<u8>(kRamSectors * 512), in = std::vector<u8>(kRamSectors * 512);
    u8 identify[512] = {};

    bool Round(u8 port, int round) {
        ++rounds;
        u8 status = 0;
        if (VC_STD_Identify(port, identify, 1) != VC_RESULT_DONE) return false;
        if (VC_GetStatus(port, &status, nullptr) != VC_RESULT_DONE) return false;
        std::fill(out.begin(), out.end(), static_cast<u8>(port ^ round));
        if (VC_LDR_WriteRAM(port, 1, kRamAddress, out.data(), kRamSectors) != VC_RESULT_DONE) return false;
        if (VC_LDR_ReadRAM(port, 1, kRamAddress, in.data(), kRamSectors) != VC_RESULT_DONE) return false;
        return in == out;
    }
};

// Each port writes kMixPagesPerBlock pages of a block, then erases the next of its kMixBlocks
// blocks and writes that: a station reaches its steady state (the simulated drives hold a few
// blocks each) within the first rounds, so the figures are commands, not a store that only grows.
constexpr u16 kMixPagesPerBlock = 32;
constexpr u16 kMixBlocks = 2;

struct NandMix {
    // Both blocks written once and the first erased again: the drive then holds what it holds
    // in its steady state.
    static constexpr int kWarmRounds = kMixPagesPerBlock * kMixBlocks + 1;
    int rounds = 0;
    int Commands() const { return 2 * rounds + erases; }
    std::vector<u8> page = std::vector<u8>(kSlot), read = std::vector<u8>(4 * kSlot);
    u16 block = 0;
    int erases = 0;

    bool Round(u8 port, int round) {
        ++rounds;
        const u8 channel = static_cast<u8>(port % 4);
        const u16 pageNo = static_cast<u16>(round % kMixPagesPerBlock);
        if (pageNo == 0) {
            drivesim::NandArray& nand = drivesim::Nand(*Station().drives[port]);
            block = static_cast<u16>(10 + (round / kMixPagesPerBlock) % kMixBlocks);
            while (nand.IsBad(channel, 0, block)) ++block;
            if (VC_LDR_EraseBlock(port, channel, 0, block, 2, 0) != VC_RESULT_DONE) return false;
            ++erases;
        }
        std::fill(page.begin(), page.end(), static_cast<u8>(round));
        if (!VA_WritePage(port, channel, 0, block, pageNo, 1, 1, page.data(), kSpp, kSpp)) return false;
        if (!VA_ReadPage(port, channel, 0, block, pageNo, 1, 1, read.data(), kSpp)) return false;
        return std::equal(page.begin(), page.end(), read.begin() + channel * kSlot);
    }
};

// Each worker makes its first rounds (Mix::kWarmRounds) before the clocks start (its thread,
// buffers, heap and simulated drive are set up then) and stops them after its last: the figures
// are the commands alone.
template <class Mix>
void RunStation(benchmark::State& state) {
    const int ports = static_cast<int>(state.range(0));
    Station();
    // About 128,000 commands a run, at least 1,000 rounds a port.
    const int rounds = std::max(1000, 32000 / ports);
    double cpu = 0, wall = 0, commands = 0;
    for (auto _ : state) {
        std::atomic<bool> failed{false};
        std::atomic<long> done{0};
        std::latch ready(ports + 1), go(1), finished(ports + 1);
        double cpu0 = 0, seconds = 0;
        std::chrono::steady_clock::time_point t0;
        {
            std::vector<std::jthread> workers;
            for (int p = 0; p < ports; ++p)
                workers.emplace_back([&, p] {
                    const u8 port = static_cast<u8>(p);
                    PortWorkerScope scope(port);
                    Mix mix;
                    for (int r = 0; r < Mix::kWarmRounds; ++r)
                        if (!mix.Round(port, r)) failed = true;
                    const int before = mix.Commands();
                    ready.arrive_and_wait();
                    go.wait();
                    for (int r = Mix::kWarmRounds; r < Mix::kWarmRounds + rounds && !failed; ++r)
                        if (!mix.Round(port, r)) failed = true;
                    done += mix.Commands() - before;
                    finished.arrive_and_wait();
                });
            ready.arrive_and_wait();
            cpu0 = benchfig::ProcessCpuSeconds();
            t0 = std::chrono::steady_clock::now();
            go.count_down();
            finished.arrive_and_wait();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpu += benchfig::ProcessCpuSeconds() - cpu0;
        }
        if (failed) {
            state.SkipWithError("a command failed or gave wrong data");
            return;
        }
        state.SetIterationTime(seconds);
        wall += seconds;
        commands += static_cast<double>(done);
    }
    state.counters["cpu_us_per_cmd"] = cpu / commands * 1e6;
    state.counters["cmds_per_s"] = commands / wall;
    state.counters["cmds_per_cpu_s"] = commands / cpu;
}

void BM_StationLightMix(benchmark::State& state) {
    RunStation<LightMix>(state);
}
void BM_StationNandMix(benchmark::State& state) {
    RunStation<NandMix>(state);
}

// Every drive writes a 128-page code block (one 16 KB unit a page) at once; the resident memory
// of the whole process is what a 128-port station holds with its port buffers and drives.
void BM_StationCodeBlocksResident(benchmark::State& state) {
    BenchStation& s = Station();
    for (auto _ : state) {
        for (auto& drive : s.drives)
            drivesim::ResetNand(*drive, drivesim::NandGeometry{}, drive->Config().seed);
        std::atomic<bool> failed{false};
        state.counters["resident_before_MB"] = benchfig::ResidentMb();
        {
            std::vector<std::jthread> workers;
            for (int p = 0; p < kStationPorts; ++p)
                workers.emplace_back([p, &failed] {
                    PortWorkerScope scope(static_cast<u8>(p));
                    std::vector<u8> page(kSlot, static_cast<u8>(p));
                    for (u16 n = 0; n < kCodeBlockPages && !failed; ++n)
                        if (!VA_WritePage(static_cast<u8>(p), 0, 0, 1, n, 1, 1, page.data(), kSpp, kSpp))
                            failed = true;
                });
        }
        if (failed) {
            state.SkipWithError("a page write failed");
            return;
        }
        state.counters["resident_MB"] = benchfig::ResidentMb();
    }
}

// The memory case first, so that what the mixes leave behind in the heap does not count.
BENCHMARK(BM_StationCodeBlocksResident)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationLightMix)->ArgName("ports")->Arg(1)->Arg(8)->Arg(32)->Arg(128)->UseManualTime();
BENCHMARK(BM_StationNandMix)->ArgName("ports")->Arg(1)->Arg(8)->Arg(32)->Arg(128)->UseManualTime();

}  // namespace
