// The main window's memory over a shift of runs in one window: the real window, its START
// (Execute) and the real port work over the simulated station of the same process, run after run,
// as an operator's shift uses it. After each run's end the event loop is let settle (the run's
// closing, the device scan it asks for, the repaints) and the process's resident memory and the
// heap in use are read. What counts is the growth per run after the first run (a least-squares
// slope over runs 2..N): the goal is none, whatever the first run took.
//
// The cases: stations of 16 and 128 drives on one USB root hub (a run takes 16), each run on a
// clock scaled 20 times, so that 200 runs take a few minutes in an optimised build. The first case
// does a few runs only: the test command's smoke run. Run it on the offscreen platform, or under
// Xvfb (xvfb-run -a) for the xcb platform an operator's window has. WINDOW_RUNS_TRACE=FILE adds
// each run's figures to FILE ("drives run resident_MB heap_MB").
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/StationSettingsReport.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "drivesim/StationTopology.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINDOW_RUNS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WINDOW_RUNS_ASAN 1
#endif
#ifdef WINDOW_RUNS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kClockScale = 20;
constexpr int kRunEndMs = 600000;  // real time: a run that has not ended by then has hung
constexpr int kSettleMs = 300;     // real time the event loop runs after a run's end, its scan done

// The heap the process holds (bytes in use, not what the allocator keeps for reuse).
double HeapInUseMB() {
#ifdef WINDOW_RUNS_ASAN
    return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / 1e6;
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
#endif
}

double ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The least-squares slope of ys over their index.
double Slope(const std::vector<double>& ys) {
    const size_t n = ys.size();
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        sx += x;
        sy += ys[i];
        sxx += x * x;
        sxy += x * ys[i];
    }
    const double d = static_cast<double>(n) * sxx - sx * sx;
    return d == 0 ? 0 : (static_cast<double>(n) * sxy - sx * sy) / d;
}

// The application of one case; it ends with the case, so that nothing Qt holds outlives it.
std::unique_ptr<QApplication> MakeApp() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "WindowRunMemory_bench";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the event loop until done() holds or limitMs of real time have passed; done() is asked
// every few milliseconds.
template <typename Done>
bool RunEventsUntil(Done done, int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A private copy of the sample station with a station of `drives` drives beside it, the program
// folder while it lives.
struct StationCopy {
    fs::path base = fs::temp_directory_path() / ("fenmora-window-runs-" + std::to_string(::getpid()));
    fs::path folder = base / "station";
    fs::path simFile = folder / "SimStation.txt";
    explicit StationCopy(int drives) {
        fs::remove_all(base);
        fs::create_directories(base);
        fs::copy(FENMORA_STATION_DIR, folder, fs::copy_options::recursive);
        fs::remove_all(folder / "log");
        const fs::path runtime = base / "run";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::ofstream out(simFile, std::ios::trunc);
        out << "seed 2026\nflash B37R06422\n"
               "nand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=2\n"
               "clock scale="
            << kClockScale << "\nroothub ports=" << drives << "\n";
        for (int p = 1; p <= drives; ++p) {
            char serial[32];
            std::snprintf(serial, sizeof serial, "FNM26R%07d", p);
            out << "port usb token=ZB01\nat usb1:" << p << "\ndrive serial=" << serial
                << " model=\"Fenmora Simulated SSD\" firmware=SIM1.00 sectors=2097152 mode=system\n";
        }
        out.close();
        // The drives the station expects: START checks the count the scan found against it.
        ProfileIni ini((folder / "VARODE.ini").string());
        ini.WriteString("Setting", "ConnectDevNum", std::to_string(drives));
        if (!ini.Save()) throw std::runtime_error("the station copy's settings file cannot be written");
        platform::SetProgramFolder(folder);
        platform::SetRuntimeFolder(runtime);
    }
    ~StationCopy() {
        platform::SetRuntimeFolder({});
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

// One device scan to its end, as the window's show starts it.
bool Scan(Main& w) {
    w.scanTimer129->stop();
    bool applied = false;
    const auto done = QObject::connect(&w.scan(), &MainScan::scanApplied, &w,
                                       [&] { applied = !w.scan().ScanPending() && !w.scan().ScanRunning(); });
    w.scan().EnumUSBDevice();
    RunEventsUntil([&] { return applied; }, 60000);
    QObject::disconnect(done);
    return applied;
}

// The window after a run's end: nothing left running or queued, the events it posted handled.
bool Settle(Main& w) {
    const bool idle = RunEventsUntil(
        [&] {
            return w.run().state() == MainRun::State::Idle && !w.scan().ScanRunning() &&
                   !w.scan().ScanPending();
        },
        60000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    RunEventsUntil([&] { return std::chrono::steady_clock::now() >= until; }, kSettleMs + 100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return idle;
}

void BM_WindowRunMemory(benchmark::State& state) {
    const int drives = static_cast<int>(state.range(0));
    const int runs = static_cast<int>(state.range(1));
    const size_t perRun = static_cast<size_t>(std::min(drives, 16));
    const std::unique_ptr<QApplication> app = MakeApp();
    for (auto _ : state) {
        StationCopy copy(drives);
        std::unique_ptr<drivesim::SimulatedStation> sim =
            LoadSimulatedStation(copy.simFile.c_str(), "WindowRunMemory_bench");
        if (!sim) {
            state.SkipWithError("the simulated station does not load");
            return;
        }
        std::string why;
        if (TheStationCounters().Open((copy.folder / "VARODE.ini").string(), &why) !=
            platform::KeptLockResult::Taken) {
            state.SkipWithError(("the station's counters: " + why).c_str());
            return;
        }
        // Nobody answers a question: each takes its default answer, as in an unattended run.
        gMainGlobal = MainGlobalState{};
        gMainGlobal.bUnattended = 1;
        g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
        for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
        std::vector<double> resident, heap;
        double runSeconds = 0;
        size_t passed = 0;
        {
            Main w;
            w.show();
            if (!Scan(w)) {
                state.SkipWithError("the first device scan did not end");
                break;
            }
            for (int run = 0; run < runs; ++run) {
                bool ended = false;
                const auto t0 = std::chrono::steady_clock::now();
                const auto done = QObject::connect(&w.run(), &MainRun::runEnded, &w, [&] { ended = true; });
                w.commandBar.ExecuteButton->click();
                RunEventsUntil([&] { return ended; }, kRunEndMs);
                QObject::disconnect(done);
                runSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (!ended || w.run().lastResults().size() != perRun) {
                    state.SkipWithError(("run " + std::to_string(run + 1) + " did not end with " +
                                         std::to_string(perRun) + " ports' results")
                                            .c_str());
                    break;
                }
                for (const MainRun::PortResult& r : w.run().lastResults()) passed += r.state == kExecPass;
                if (!Settle(w)) {
                    state.SkipWithError("the window did not settle after a run");
                    break;
                }
                resident.push_back(ResidentMB());
                heap.push_back(HeapInUseMB());
            }
            w.close();
            RunEventsUntil([&] { return !w.RunActive(); }, 60000);
        }
        TheStationCounters().Close();
        state.SetIterationTime(runSeconds);
        if (resident.size() != static_cast<size_t>(runs)) break;
        // WINDOW_RUNS_TRACE=FILE: the figures after each run, one line each, for a plot.
        if (const char* trace = std::getenv("WINDOW_RUNS_TRACE"); trace && *trace) {
            std::ofstream out(trace, std::ios::app);
            for (size_t i = 0; i < resident.size(); ++i)
                out << drives << ' ' << i + 1 << ' ' << resident[i] << ' ' << heap[i] << '\n';
        }
        // After the first run: its allocations (the workers' buffers, the caches a first paint
        // fills) are the window's working set; what each later run adds is what is never freed.
        const std::vector<double> laterResident(resident.begin() + 1, resident.end());
        const std::vector<double> laterHeap(heap.begin() + 1, heap.end());
        const size_t half = laterHeap.size() / 2;
        state.counters["runs"] = runs;
        state.counters["run_s"] = runSeconds / runs;
        // The share of the ports' runs that passed: the drives were really run.
        state.counters["passed"] = static_cast<double>(passed) / static_cast<double>(perRun * runs);
        state.counters["resident_first_MB"] = resident.front();
        state.counters["resident_last_MB"] = resident.back();
        state.counters["heap_first_MB"] = heap.front();
        state.counters["heap_last_MB"] = heap.back();
        state.counters["resident_KB_per_run"] = Slope(laterResident) * 1000;
        state.counters["heap_KB_per_run"] = Slope(laterHeap) * 1000;
        // The second half alone: growth that a bounded cache makes stops; a leak does not.
        state.counters["heap_KB_per_run_2nd_half"] =
            Slope(std::vector<double>(laterHeap.begin() + static_cast<long>(half), laterHeap.end())) * 1000;
    }
}

BENCHMARK(BM_WindowRunMemory)
    ->ArgNames({"drives", "runs"})
    ->Args({16, 3})
    ->Args({16, 200})
    ->Args({128, 200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
