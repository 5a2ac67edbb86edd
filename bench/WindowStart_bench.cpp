// Start-up of the production tool to its shown main window, on a copy of the sample station with
// its simulated drives: the time from starting the program to the end of the window's show
// handler (its log line "FormShow [E]"), the specified pauses of start-up included (target <= 1 s).
// The cases: the sample station's five drives (drives:0), and stations of 16 and 128 drives on
// one USB root hub. Each iteration starts the program anew and ends it once the window is shown.
// Run it under Xvfb (xvfb-run) for the figure an operator sees; on the offscreen platform it
// measures the same steps without a display server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A private copy of the sample station, removed at exit: the program writes its logs and layout
// into its folder.
struct StationCopy {
    fs::path folder = fs::temp_directory_path() / ("fenmora-start-bench-" + std::to_string(getpid()));
    fs::path runtime = folder.string() + "-run";
    StationCopy() {
        fs::remove_all(folder);
        fs::copy(FENMORA_STATION_DIR, folder, fs::copy_options::recursive);
        // A runtime folder of its own: the program's single-instance lock must not meet a copy
        // that someone else runs on this machine.
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    // The station file of a case: the sample's, or one of `drives` drives written beside it.
    fs::path StationFile(int drives) const {
        if (drives == 0) return folder / "SimStation.txt";
        const fs::path file = folder / ("BenchStation" + std::to_string(drives) + ".txt");
        if (fs::exists(file)) return file;
        std::ofstream out(file, std::ios::trunc);
        out << "seed 2026\nflash B37R06422\n"
               "nand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=2\n"
               "roothub ports="
            << drives << "\n";
        for (int p = 1; p <= drives; ++p) {
            char serial[32];
            std::snprintf(serial, sizeof serial, "FNM26S%07d", p);
            out << "port usb token=ZB01\nat usb1:" << p << "\ndrive serial=" << serial
                << " model=\"Fenmora Simulated SSD\" firmware=SIM1.00 sectors=2097152 mode=system\n";
        }
        return file;
    }
    ~StationCopy() {
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::remove_all(runtime, ec);
    }
};

struct Started {
    pid_t pid = -1;
    int err = -1;  // read end of the program's standard error
};

Started Start(const StationCopy& copy, int drives) {
    const fs::path& station = copy.folder;
    Started s;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = FENMORA_PROGRAM, stationArg = station.string(),
                      simArg = copy.StationFile(drives).string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),    const_cast<char*>("--station"),
                               const_cast<char*>(stationArg.c_str()), const_cast<char*>("--sim"),
                               const_cast<char*>(simArg.c_str()),     nullptr};
    ::setenv("FENMORA_LOG_STDERR", "1", 1);  // the log lines, "FormShow [E]" among them
    ::setenv("XDG_RUNTIME_DIR", copy.runtime.c_str(), 1);
    if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    s.err = pipeFds[0];
    return s;
}

// Reads the program's standard error until the window's show handler has ended; false when the
// program ended first or took longer than the limit.
bool WaitForShown(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string seen;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
        const size_t line = seen.find("FormShow");
        if (line != std::string::npos && seen.find("[E]", line) != std::string::npos) return true;
        // Keep only the tail, where a line that is still arriving begins.
        if (seen.size() > 8192) seen.erase(0, seen.size() - 256);
    }
    return false;
}

void End(Started& s) {
    if (s.pid > 0) {
        ::kill(s.pid, SIGTERM);
        int status = 0;
        ::waitpid(s.pid, &status, 0);
    }
    if (s.err >= 0) ::close(s.err);
}

void BM_WindowStart(benchmark::State& state) {
    static const StationCopy copy;
    const int drives = static_cast<int>(state.range(0));
    double total = 0, worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Started s = Start(copy, drives);
        const bool shown = s.pid > 0 && WaitForShown(s.err, std::chrono::seconds(30));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        End(s);
        if (!shown) {
            state.SkipWithError("the program ended or did not show its window within 30 s");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, seconds);
    }
    if (state.iterations() > 0) {
        state.counters["shown_s"] = total / static_cast<double>(state.iterations());
        state.counters["worst_s"] = worst;
    }
}

BENCHMARK(BM_WindowStart)
    ->ArgName("drives")
    ->Arg(0)
    ->Arg(16)
    ->Arg(128)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
