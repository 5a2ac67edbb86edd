// Opening the RDT detail window on one simulated drive of 4 channels x 8 chip enables (32 dies,
// 16 KiB pages) with the drives' realistic timing on the real clock: the show handler's reads
// (serial number, bad-block tables, settings view), the result folders and their files, a result
// reader (the tests' stand-in: each die's own die-information page) and the die map; and the
// Flash ID page's 32 ID reads. Reported beside Google Benchmark's time:
//   reads      page reads (and flash-ID reads) sent to the drive;
//   bound_ms   what the drive's answers take by its timing: per read one command with its status
//              request, the NAND read and the page's transfer (the views themselves wait for
//              nothing; the result readers' own waits belong to them);
//   vs_bound   wall time / bound_ms: the tool's own share on top of the drive's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "KQLib/forms/RdtDetailModel.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/transport/DeviceAccess.h"
#include "RdtDetailFixture.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/Station.h"

namespace {

constexpr u8 kPort = 0;
constexpr int kChannels = 4, kBanks = 8;

// Counts what is sent through the drive's source.
class CountingSource : public results::RdtPageSource {
public:
    explicit CountingSource(std::unique_ptr<results::RdtPageSource> inner) : inner_(std::move(inner)) {}
    size_t PageBytes() const override { return inner_->PageBytes(); }
    results::PageOutcome Read(u8 ch, u8 ce, u16 block, int slot) override {
        ++reads;
        return inner_->Read(ch, ce, block, slot);
    }
    std::span<const u8> Page(u8 ch) const override { return inner_->Page(ch); }
    bool ReadFlashId(u8 ch, u8 ce, std::span<u8, 512> out) override {
        ++ids;
        return inner_->ReadFlashId(ch, ce, out);
    }
    void EnableVendorCommands() override { inner_->EnableVendorCommands(); }
    int reads = 0, ids = 0;

private:
    std::unique_ptr<results::RdtPageSource> inner_;
};

struct Drive {
    drivesim::Station station{"rdtbench:"};
    drivesim::DriveTiming timing = drivesim::DriveTiming::Realistic();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "fenmora-rdt-bench";
    bool ready = true;

    Drive() {
        AP_OtSet.DBG = 0;
        AP_FlashSet.ucChannel = kChannels;
        AP_FlashSet.ucBankNum = kBanks;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 256;
        AP_Flash.wTotalBlock = 256;
        AP_Flash.ucLun = 1;
        AP_Flash.ucSectorPerPage = 32;
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < kBanks; ++b)
            for (int ch = 0; ch < kChannels; ++ch) {
                AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
                AP_INIState.bBank_Ch_Remap[ch][b] = static_cast<u8>(ch << 4 | b);
            }
        drivesim::NandGeometry g;
        g.channels = kChannels;
        g.banks = kBanks;
        g.planes = 2;
        g.blocks = 256;
        g.pagesPerBlock = 64;
        g.sectorsPerPage = 32;
        const int index = station.AddSataPort();
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Rdt;
        config.timing = timing;
        auto drive = station.PutDrive(index, config);
        drive->State<drivesim::ControllerState>().vendorEnabled = true;
        drivesim::NandArray& nand = drivesim::ResetNand(*drive, g, 77);
        drivesim::SimSortRun run;
        run.serial = "RDTBENCH0001";
        for (u8 b = 0; b < kBanks; ++b)
            for (u8 ch = 0; ch < kChannels; ++ch) {
                drivesim::SimSortDie die;
                die.channel = ch;
                die.bank = b;
                die.block = static_cast<u16>(40 + 4 * (ch * kBanks + b));
                while (nand.IsBad(ch, b, die.block)) ++die.block;
                die.badBlocks = {{100, 1}, {101, 2}, {102, 3}};
                die.testResult = (ch + b) % 5 == 0 ? 0x01 : 0;
                std::string error;
                ready = drivesim::WriteSortDie(*drive, run, die, error) && ready;
                AP_RDT_Param.wRsltBlk[kPort][ch][b] = die.block;
            }
        AP_Instance[kPort].bUsbBridge = 0;
        AP_INIState.PortCmdTimeOut[kPort] = 10;
        SetPortDevicePath(kPort, station.DevicePath(index).c_str());
        std::filesystem::create_directories(folder);
    }
    ~Drive() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // One page read with its status request, by the drive's timing.
    double ReadMs() const {
        const double us = 2.0 * timing.commandUs + timing.pageReadUs + 16.0 * timing.transferUsPerKiB;
        return us / 1000.0;
    }
};

Drive& TheDrive() {
    static Drive d;
    return d;
}

void Report(benchmark::State& state, double wallS, int reads, double readMs) {
    const double bound = reads * readMs;
    state.counters["reads"] = reads;
    state.counters["bound_ms"] = bound;
    state.counters["wall_ms"] = wallS * 1000.0;
    if (bound > 0) state.counters["vs_bound"] = wallS * 1000.0 / bound;
}

void BM_RdtDetailOpen(benchmark::State& state) {
    Drive& d = TheDrive();
    if (!d.ready) {
        state.SkipWithError("the drive's result blocks could not be written");
        return;
    }
    double total = 0;
    int runs = 0, reads = 0;
    for (auto _ : state) {
        forms::RdtDetailModel model;
        model.programFolder = d.folder / std::to_string(runs);
        std::filesystem::create_directories(model.programFolder);
        model.readers.showRDTResult = testsupport::JudgeOwnDieRecords;
        CountingSource src(results::DrivePageSource(kPort));
        const auto start = std::chrono::steady_clock::now();
        model.Reset(kPort);
        const bool ran = model.ReadDrive(src);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        if (!ran || !model.messages.empty() || model.dieMap.Cells().size() != kChannels * kBanks) {
            state.SkipWithError("the window did not show the drive");
            return;
        }
        total += wall;
        reads = src.reads;
        ++runs;
    }
    Report(state, runs ? total / runs : 0, reads, d.ReadMs());
}

void BM_RdtDetailFlashIds(benchmark::State& state) {
    Drive& d = TheDrive();
    double total = 0;
    int runs = 0, ids = 0;
    for (auto _ : state) {
        forms::RdtDetailModel model;
        model.Reset(kPort);
        CountingSource src(results::DrivePageSource(kPort));
        const auto start = std::chrono::steady_clock::now();
        model.ReadFlashIds(src);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        if (model.state.rows["FlashID_View"].size() != kChannels * kBanks) {
            state.SkipWithError("not every die's ID was read");
            return;
        }
        total += wall;
        ids = src.ids;
        ++runs;
    }
    // An ID read moves one sector, with no NAND page read.
    const double idMs = (d.timing.commandUs + 0.5 * d.timing.transferUsPerKiB) / 1000.0;
    Report(state, runs ? total / runs : 0, ids, idMs);
}

BENCHMARK(BM_RdtDetailOpen)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RdtDetailFlashIds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
