// Start-up of the production tool to its shown main window, on a copy of the sample station with
// its simulated drives: the time from starting the program to the end of the window's show
// handler (its log line "FormShow [E]"), the specified pauses of start-up included (target <= 1 s),
// and the program's processor time at that line (all its threads, the simulated station's load
// included): a figure the machine's load moves far less than the wall time.
// The cases: the sample station's five drives (drives:0), and stations of 16 and 128 drives on
// one USB root hub. Each iteration starts the program anew and ends it once the window is shown.
// Run it under Xvfb (xvfb-run) for the figure an operator sees; on the offscreen platform it
// measures the same steps without a display server.
//
// BM_RunEventLoopDelay: how long a click waits while drives run. The program runs one START on a
// station of 16 or 128 drives ("AutoExecuteQuit": it presses Execute once its scan has found the
// drives and ends after the run) on an X server: the one of DISPLAY when Qt would use it, else a
// private Xvfb. Every 15 ms this benchmark sends the main window an X ping (_NET_WM_PING, which
// the window answers from its own event loop) and times the answer. The figures are the pings
// sent between the run's start (the run's first write to the station folder, the counters and
// settings saved before any drive is written) and the run's end (its result lines on standard
// output): median, 90th percentile and worst, in ms (goal: 90th percentile under 100 ms, worst
// under 250 ms); the pings before the run give the idle delay.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A private copy of the sample station, removed at exit: the program writes its logs and layout
// into its folder.
struct StationCopy {
    fs::path folder;
    fs::path runtime;
    explicit StationCopy(const std::string& name)
        : folder(fs::temp_directory_path() / ("fenmora-" + name + "-bench-" + std::to_string(getpid()))),
          runtime(folder.string() + "-run") {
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
    int out = -1;  // read end of its standard output, when kept
};

// How a case starts the program: its keywords, and its environment besides this process's.
struct StartOptions {
    std::vector<std::string> keywords;
    bool keepStdout = false;
    std::map<std::string, std::string> env;  // an empty value removes the variable
};

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

Started Start(const StationCopy& copy, int drives, const StartOptions& options) {
    const fs::path& station = copy.folder;
    Started s;
    int errFds[2], outFds[2] = {-1, -1};
    if (::pipe2(errFds, O_CLOEXEC) != 0) return s;
    if (options.keepStdout && ::pipe2(outFds, O_CLOEXEC) != 0) {
        ::close(errFds[0]);
        ::close(errFds[1]);
        return s;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
    if (options.keepStdout)
        posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {FENMORA_PROGRAM, "--station", station.string(), "--sim",
                                     copy.StationFile(drives).string()};
    args.insert(args.end(), options.keywords.begin(), options.keywords.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> changes = options.env;
    changes["XDG_RUNTIME_DIR"] = copy.runtime.string();
    std::vector<std::string> env = Environment(changes);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFds[1]);
    s.err = errFds[0];
    if (options.keepStdout) {
        ::close(outFds[1]);
        s.out = outFds[0];
    }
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

// The processor time (user and system, every thread) the process has used so far, in seconds; -1
// when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in brackets may hold blanks: the fields are counted after its ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;  // the state .. cmajflt
    long long utime = -1, stime = -1;
    if (!(fields >> utime >> stime)) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void End(Started& s) {
    if (s.pid > 0) {
        ::kill(s.pid, SIGTERM);
        int status = 0;
        ::waitpid(s.pid, &status, 0);
    }
    if (s.err >= 0) ::close(s.err);
    if (s.out >= 0) ::close(s.out);
}

void BM_WindowStart(benchmark::State& state) {
    static const StationCopy copy("start");
    const int drives = static_cast<int>(state.range(0));
    // The log lines, "FormShow [E]" among them.
    const StartOptions options{{}, false, {{"FENMORA_LOG_STDERR", "1"}}};
    double total = 0, worst = 0, cpu = 0;
    int cpuReads = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Started s = Start(copy, drives, options);
        const bool shown = s.pid > 0 && WaitForShown(s.err, std::chrono::seconds(30));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (const double used = shown ? ProcessCpuSeconds(s.pid) : -1; used >= 0) {
            cpu += used;
            ++cpuReads;
        }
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
        if (cpuReads > 0) state.counters["cpu_s"] = cpu / cpuReads;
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

// ---- The event loop's delay while a run goes on ----

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// An X server for the program: DISPLAY's when Qt would use it, else a private Xvfb, ended at exit.
class XServer {
public:
    static const XServer& Get() {
        static const XServer server;
        return server;
    }
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    XServer() {
        const char* display = std::getenv("DISPLAY");
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (display && *display && (!platform || std::string(platform) == "xcb")) {
            display_ = display;
            return;
        }
        // Xvfb picks a free display number and writes it to the descriptor it is given.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "no pipe for Xvfb";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24",
                                         "-nolisten", "tcp",
                                         // The server stays as it is between the cases' programs.
                                         "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty())
            error_ = "no display: DISPLAY is not set (or Qt is told another platform) and Xvfb did not start";
        else
            display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid_ = -1;
    std::string display_, error_;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The program's largest shown top-level window (its main window), or none yet.
xcb_window_t MainWindowOf(xcb_connection_t* c, xcb_window_t root, pid_t pid, xcb_atom_t pidAtom) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    int largest = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t w = children[i];
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> prop(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || !prop || !geometry ||
            xcb_get_property_value_length(prop.get()) != 4 ||
            *static_cast<const uint32_t*>(xcb_get_property_value(prop.get())) != static_cast<uint32_t>(pid))
            continue;
        const int area = geometry->width * geometry->height;
        if (area > largest) {
            largest = area;
            found = w;
        }
    }
    std::free(tree);
    return found;
}

// What one run gave: each ping's send time and delay (below 0: never answered), the run's start
// and end (ms since the program started; below 0: not seen), and why it failed.
struct RunPings {
    std::vector<std::pair<double, double>> pings;
    double runStartMs = -1, runEndMs = -1;
    std::string error;
};

constexpr auto kPingPeriod = std::chrono::milliseconds(15);

RunPings PingDuringRun(const StationCopy& copy, int drives, const std::string& display) {
    RunPings out;
    int screen = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(xcb_connect(display.c_str(), &screen),
                                                                      &xcb_disconnect);
    // An X server started without -noreset (xvfb-run's) resets when its last client leaves, as the
    // previous case's program and connection just did, and refuses connections meanwhile.
    for (int tries = 0; xcb_connection_has_error(conn.get()) && tries < 50; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        conn.reset(xcb_connect(display.c_str(), &screen));
    }
    xcb_connection_t* c = conn.get();
    if (xcb_connection_has_error(c)) {
        out.error = "cannot connect to the X server " + display;
        return out;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID"), protocols = Atom(c, "WM_PROTOCOLS"),
                     ping = Atom(c, "_NET_WM_PING");
    // The window sends its answer to the root window, for whoever watches the root's structure.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // The run's first write to the station folder: the counters and settings saved at START.
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(notify, copy.folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);

    const StartOptions options{
        {"AutoExecuteQuit"},
        true,
        {{"FENMORA_LOG_STDERR", ""}, {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}}};
    const Clock::time_point t0 = Clock::now();
    Started s = Start(copy, drives, options);
    if (s.pid <= 0) {
        out.error = "the program did not start";
        ::close(notify);
        return out;
    }
    xcb_window_t window = XCB_WINDOW_NONE;
    std::string seenOut, tailErr;
    Clock::time_point nextPing = t0, endSeen{};
    bool ended = false, exited = false;
    const Clock::time_point limit = t0 + std::chrono::minutes(10);
    char buf[4096];
    Clock::time_point shown{};
    while (Clock::now() < limit) {
        const Clock::time_point now = Clock::now();
        // A START refused or asking a question (a box nobody answers) ends the case early.
        if (window != XCB_WINDOW_NONE && out.runStartMs < 0 && now - shown > std::chrono::seconds(120)) break;
        if (window == XCB_WINDOW_NONE && now >= nextPing) {
            window = MainWindowOf(c, root, s.pid, pidAtom);
            // Writes before the window showed are the start's, not the run's.
            if (window != XCB_WINDOW_NONE) {
                shown = now;
                while (::read(notify, buf, sizeof buf) > 0) {
                }
            }
            nextPing = now + kPingPeriod;
        } else if (window != XCB_WINDOW_NONE && !ended && now >= nextPing) {
            xcb_client_message_event_t e{};
            e.response_type = XCB_CLIENT_MESSAGE;
            e.format = 32;
            e.window = window;
            e.type = protocols;
            e.data.data32[0] = ping;
            e.data.data32[1] = static_cast<uint32_t>(out.pings.size() + 1);  // its "time stamp"
            e.data.data32[2] = window;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
            xcb_flush(c);
            out.pings.emplace_back(MsSince(t0, now), -1.0);
            nextPing = std::max(nextPing + kPingPeriod, now);
        }
        pollfd p[4] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                       {s.out, POLLIN, 0},
                       {s.err, POLLIN, 0},
                       {notify, POLLIN, 0}};
        const int wait = std::max<int>(
            0,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - now).count()));
        ::poll(p, 4, ended ? 50 : wait);
        const double at = MsSince(t0, Clock::now());
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(ev);
                const uint32_t n = m->data.data32[1];
                if (m->type == protocols && m->data.data32[0] == ping && n >= 1 && n <= out.pings.size() &&
                    out.pings[n - 1].second < 0)
                    out.pings[n - 1].second = at - out.pings[n - 1].first;
            }
            std::free(ev);
        }
        if (p[1].revents) {
            const ssize_t n = ::read(s.out, buf, sizeof buf);
            if (n > 0) seenOut.append(buf, static_cast<size_t>(n));
            // The result lines are printed once the run has ended.
            if (!ended && seenOut.find("Port(") != std::string::npos) {
                ended = true;
                endSeen = Clock::now();
                out.runEndMs = at;
            }
        }
        if (p[2].revents) {
            const ssize_t n = ::read(s.err, buf, sizeof buf);
            if (n > 0) tailErr.append(buf, static_cast<size_t>(n));
            if (tailErr.size() > 4096) tailErr.erase(0, tailErr.size() - 2048);
        }
        if (p[3].revents && ::read(notify, buf, sizeof buf) > 0 && window != XCB_WINDOW_NONE &&
            out.runStartMs < 0)
            out.runStartMs = at;
        int status = 0;
        if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
            exited = true;
            s.pid = -1;
            break;
        }
        // After the end, the pings still under way are waited for a little.
        if (ended && Clock::now() - endSeen > std::chrono::seconds(3)) break;
    }
    End(s);
    ::close(notify);
    if (window == XCB_WINDOW_NONE)
        out.error = "the program's window did not show";
    else if (out.runStartMs < 0)
        out.error =
            "the run did not start within 2 min of the window showing (no write to the station folder)";
    else if (!ended)
        out.error =
            exited ? "the program ended without its result lines" : "the run did not end within 10 min";
    if (!out.error.empty() && !tailErr.empty())
        out.error +=
            "; its standard error ends: " + tailErr.substr(tailErr.size() > 300 ? tailErr.size() - 300 : 0);
    return out;
}

// The value below which a share q of the sorted values lies (nearest rank).
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// The sample station's copy for runs: its settings expect the sample's five drives
// ([Setting] ConnectDevNum), which would refuse START on these stations with a message box.
const StationCopy& RunStationCopy() {
    static const StationCopy copy("delay");
    static const bool anyCount = [] {
        const fs::path file = copy.folder / "VARODE.ini";
        std::ifstream in(file);
        std::string text, line;
        while (std::getline(in, line))
            text += (line.starts_with("ConnectDevNum=") ? "ConnectDevNum=0" : line) + "\n";
        in.close();
        std::ofstream(file, std::ios::trunc) << text;
        return true;
    }();
    (void)anyCount;
    return copy;
}

void BM_RunEventLoopDelay(benchmark::State& state) {
    const StationCopy& copy = RunStationCopy();
    const int drives = static_cast<int>(state.range(0));
    const XServer& x = XServer::Get();
    if (x.display().empty()) {
        state.SkipWithError(x.error().c_str());
        return;
    }
    std::vector<double> during, idle;
    double worst = -1, worstBeforeEnd = 0, runSeconds = 0;
    size_t unanswered = 0;
    for (auto _ : state) {
        const RunPings r = PingDuringRun(copy, drives, x.display());
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        for (const auto& [sent, delay] : r.pings) {
            if (sent < r.runStartMs) {
                if (delay >= 0) idle.push_back(delay);
                continue;
            }
            if (sent > r.runEndMs) continue;
            if (delay < 0) {
                ++unanswered;
                continue;
            }
            during.push_back(delay);
            if (delay > worst) {
                worst = delay;
                worstBeforeEnd = (r.runEndMs - sent) / 1000.0;
            }
        }
        const double seconds = (r.runEndMs - r.runStartMs) / 1000.0;
        state.SetIterationTime(seconds);
        runSeconds += seconds;
    }
    if (during.empty()) {
        if (!state.error_occurred()) state.SkipWithError("no ping was answered during the run");
        return;
    }
    std::sort(during.begin(), during.end());
    std::sort(idle.begin(), idle.end());
    state.counters["median_ms"] = Quantile(during, 0.5);
    state.counters["p90_ms"] = Quantile(during, 0.9);
    state.counters["worst_ms"] = during.back();
    state.counters["worst_before_end_s"] = worstBeforeEnd;
    state.counters["idle_median_ms"] = Quantile(idle, 0.5);
    state.counters["pings"] = static_cast<double>(during.size());
    state.counters["unanswered"] = static_cast<double>(unanswered);
    state.counters["run_s"] = runSeconds / static_cast<double>(state.iterations());
}

// One run a case; --benchmark_repetitions gives more.
BENCHMARK(BM_RunEventLoopDelay)
    ->ArgName("drives")
    ->Arg(16)
    ->Arg(128)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
