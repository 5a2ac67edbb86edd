// Opening the RDT detail window on one simulated drive of 4 channels x 8 chip enables (32 dies,
// 16 KiB pages, each pair with its result block) as the window does it: the show handler's reads
// (serial number, bad-block tables, settings view), the result folders and their files, the real
// result reader of each [RDT] ResultFilter (0: the RDT-mode reader, 1: the sorting-firmware
// reader, each with its ECC step) and the die map; and the Flash ID page's 32 ID reads. Every wait
// runs on a virtual clock: the readers' own waits (100 ms before each page, the pauses of their
// steps) and the drive's realistic timing (command latency, NAND reads, the link) advance it at
// once, so the host time is the work alone. Reported beside Google Benchmark's time (the host's):
//   reads      page reads (and flash-ID reads) sent to the drive;
//   virtual_ms what the operator waits by the clock: the tool's waits and the drive's time;
//   waits_ms   of that, the waits the window and the readers ask for themselves;
//   drive_ms   the rest: the time the drive takes to answer;
//   host_ms    the host's time for all of it (the tool's work and the simulated drive's);
//   files      the files the opening wrote (its result folder's, counted after it);
//   syncs      the disk syncs the opening made (file contents, folders, the file system), and
//              syncs_per_file, the two divided.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "DriveCpuMeter.h"
#include "KQLib/forms/RdtDetailModel.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/transport/DeviceAccess.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimRdtResults.h"
#include "drivesim/Station.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"

namespace {

constexpr u8 kPort = 0;
constexpr int kChannels = 4, kBanks = 8;

// The virtual clock, counting the waits asked outside the simulated drive (the tool's own).
class WaitCountingClock : public platform::VirtualClock {
public:
    bool SleepMs(uint32_t ms) override {
        if (!benchfig::InsideSimulator()) toolWaitMs += ms;
        return VirtualClock::SleepMs(ms);
    }
    uint64_t toolWaitMs = 0;
};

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
    WaitCountingClock clock;
    benchfig::DriveCpuMeter meter;  // marks the drive's own waits apart from the tool's
    drivesim::Station station{"rdtbench:"};
    drivesim::DriveTiming timing = drivesim::DriveTiming::Realistic();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "fenmora-rdt-bench";
    bool ready = true;

    Drive() {
        platform::SetClock(&clock);
        AP_OtSet.DBG = 0;
        AP_RDT_Param.EnECCInfo = 1;
        AP_FlashSet.ucChannel = kChannels;
        AP_FlashSet.ucBankNum = kBanks;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 256;
        AP_FlashSet.wPages = 64;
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
        drivesim::SimRdtResult result;
        result.serial = "RDTBENCH0001";
        result.runTime = 1440000;
        for (u8 b = 0; b < kBanks; ++b)
            for (u8 ch = 0; ch < kChannels; ++ch) {
                drivesim::SimRdtDie die;
                die.channel = ch;
                die.bank = b;
                die.badBlocks = 3;
                die.planeBad = {1, 2, 0, 0};
                die.result = (ch + b) % 5 == 0 ? 0x01 : 0;
                result.dies.push_back(die);
                drivesim::SimRdtPair pair;
                pair.channel = ch;
                pair.bank = b;
                pair.block = static_cast<u16>(40 + 4 * (ch * kBanks + b));
                while (nand.IsBad(ch, b, pair.block)) ++pair.block;
                pair.eccWorst.assign(64, 20);
                result.pairs.push_back(pair);
                AP_RDT_Param.wRsltBlk[kPort][ch][b] = pair.block;
            }
        result.factoryBytes = {{3, 0x21}, {784 + 7, 0x01}};
        std::string error;
        ready = drivesim::WriteRdtResult(*drive, result, error);
        AP_Instance[kPort].bUsbBridge = 0;
        AP_INIState.PortCmdTimeOut[kPort] = 10;
        SetPortDevicePath(kPort, benchfig::DriveCpuMeter::Path(station.DevicePath(index)).c_str());
        std::filesystem::create_directories(folder);
    }
    ~Drive() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        platform::SetClock(nullptr);
    }
};

Drive& TheDrive() {
    static Drive d;
    return d;
}

// What one opening (or ID page) took, by the virtual clock and by the host's.
struct Taken {
    double hostS = 0;
    uint64_t virtualMs = 0, waitsMs = 0;
    int reads = 0;
    uint64_t files = 0, syncs = 0;
};

void Report(benchmark::State& state, const Taken& total, int runs) {
    if (runs == 0) return;
    const double n = runs;
    state.counters["reads"] = total.reads / n;
    state.counters["virtual_ms"] = static_cast<double>(total.virtualMs) / n;
    state.counters["waits_ms"] = static_cast<double>(total.waitsMs) / n;
    state.counters["drive_ms"] = static_cast<double>(total.virtualMs - total.waitsMs) / n;
    state.counters["host_ms"] = total.hostS * 1000.0 / n;
    if (total.files == 0) return;
    state.counters["files"] = static_cast<double>(total.files) / n;
    state.counters["syncs"] = static_cast<double>(total.syncs) / n;
    state.counters["syncs_per_file"] = static_cast<double>(total.syncs) / static_cast<double>(total.files);
}

// Counts the syncs of every save while it lives (the saves' own step hook, which lets each step go on).
class SyncCounter {
public:
    SyncCounter() {
        platform::SetSaveStepHook([this](std::string_view) {
            syncs_.fetch_add(1, std::memory_order_relaxed);
            return true;
        });
    }
    ~SyncCounter() { platform::SetSaveStepHook(nullptr); }
    uint64_t syncs() const { return syncs_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> syncs_{0};
};

uint64_t FilesUnder(const std::filesystem::path& folder) {
    uint64_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) ++n;
    return n;
}

// Times one call by the host's clock and by the virtual one.
template <typename F>
void Time(Drive& d, benchmark::State& state, Taken& total, F&& call) {
    const uint64_t v0 = d.clock.NowMs(), w0 = d.clock.toolWaitMs;
    const auto start = std::chrono::steady_clock::now();
    call();
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(host);
    total.hostS += host;
    total.virtualMs += d.clock.NowMs() - v0;
    total.waitsMs += d.clock.toolWaitMs - w0;
}

void BM_RdtDetailOpen(benchmark::State& state) {
    Drive& d = TheDrive();
    if (!d.ready) {
        state.SkipWithError("the drive's result blocks could not be written");
        return;
    }
    AP_RDT_Param.ResultFilter = static_cast<u8>(state.range(0));
    Taken total;
    int runs = 0;
    SyncCounter counter;
    for (auto _ : state) {
        forms::RdtDetailModel model;
        model.programFolder = d.folder / std::to_string(runs);
        std::filesystem::create_directories(model.programFolder);
        model.readers = forms::DriveReaders();
        CountingSource src(results::DrivePageSource(kPort));
        bool ran = false;
        const uint64_t syncs0 = counter.syncs();
        Time(d, state, total, [&] {
            model.Reset(kPort);
            ran = model.ReadDrive(src);
        });
        if (!ran || !model.messages.empty() || model.dieMap.Cells().size() != kChannels * kBanks) {
            state.SkipWithError("the window did not show the drive");
            return;
        }
        total.syncs += counter.syncs() - syncs0;
        total.files += FilesUnder(model.state.folders.openFileTime);
        total.reads += src.reads;
        ++runs;
    }
    Report(state, total, runs);
}

void BM_RdtDetailFlashIds(benchmark::State& state) {
    Drive& d = TheDrive();
    Taken total;
    int runs = 0;
    for (auto _ : state) {
        forms::RdtDetailModel model;
        model.Reset(kPort);
        CountingSource src(results::DrivePageSource(kPort));
        Time(d, state, total, [&] { model.ReadFlashIds(src); });
        if (model.state.rows["FlashID_View"].size() != kChannels * kBanks) {
            state.SkipWithError("not every die's ID was read");
            return;
        }
        total.reads += src.ids;
        ++runs;
    }
    Report(state, total, runs);
}

BENCHMARK(BM_RdtDetailOpen)
    ->ArgName("ResultFilter")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RdtDetailFlashIds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
