// The figures of the whole-run benchmarks: one case runs a station's ports through the run core a
// few times on a clock scaled `scale` times faster and reports, beside Google Benchmark's time:
//   wall_s               the run's wall time, from the start of the workers to the last one's end
//                        (its report, as the window gets it);
//   vs_1_port            wall time of this run / wall time of the 1-port run (target: 16 ports
//                        <= 1.10; 128 ports of the port worker on the x5 clock <= 1.5);
// (A port's wall time runs from the start of its work to the report of its end, the wait for the
// dumps it handed to the saver included.)
//   tool_wall_share      of every port's wall time, the part that is neither inside the simulated
//                        drive (its work, and the busy time it makes the port wait for) nor in a
//                        wait the tool asked for: the tool's own command path and bookkeeping, the
//                        processors it waits for, and every wait its own saves cause (the two
//                        below, which are parts of it) (target <= 0.02);
//   sync_wall_share      of every port's wall time, the part spent waiting in the syncs of the
//                        files the port saved (each file and its folder, as every save makes them
//                        durable; a folder's sync shared by the saves that wait for it): part of the
//                        tool's share, shown apart because the disk under the run's folder decides
//                        it (nothing on a folder in memory);
//   folder_wall_share    of every port's wall time, the part its saves spent making and renaming
//                        their temporaries' names in the folder (the kernel's lock of the folder,
//                        which waits for a folder sync on a disk): part of the tool's share too;
//   cpu_wait_share       of every port's wall time, the part its thread waited, runnable, for a
//                        processor (the kernel's count), wherever it was: in the tool's code, in the
//                        drive's, or waking from a wait. The machine's load and the number of ports
//                        decide it; what of it fell in the tool's own time is in tool_wall_share;
//   cpu_ms_per_drive     CPU time of the whole process during the run and the workers' tear-down,
//                        per drive; the simulated drives run in the process, so it is split into
//   drive_cpu_ms_per_drive  what the drives spent answering requests (each port thread's CPU time
//                        split by the wall time outside waits inside and outside the drive) and
//   tool_cpu_ms_per_drive   the rest: the tool's own;
//   overhead             (1 port) wall time / the waits the run asked for: the drive's busy time
//                        and the tool's fixed waits and polls, as scaled (target <= 1.02);
//   drive_busy_s, tool_waits_s  the two parts of that denominator;
//   tool_heap_MB, sim_heap_MB   the peak during the run of the heap the tool holds and of the heap
//                        the simulated station holds, counted apart (HeapCounter.cpp);
//   sim_nand_MB          the memory the simulated NAND's units take at the run's end (every drive's
//                        pool; bytes that several pages hold are stored once);
//   peak_resident_MB     (128 ports) the process's peak resident memory during the run, the
//                        simulated station's included (target <= 600 MB), with resident_before_MB
//                        what it held before (the heap kept from the earlier runs included).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "BenchClock.h"
#include "BenchFigures.h"
#include "DriveCpuMeter.h"
#include "KQLib/run/MultiPortRun.h"
#include "RunShares.h"
#include "drivesim/SimNandUnits.h"
#include "platform/FileSave.h"

namespace benchfig {

// The cases: 1, 16 and 128 ports on the clock scaled 20 and 5 times (the 1-port case of a scale
// first), 3 runs each, timed by the runs' wall time.
inline void WholeRunCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"ports", "scale"})
        ->ArgsProduct({{1, 16, 128}, {20, 5}})
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

struct WholeRunTotals {
    double wall = 0, cpu = 0, driveCpu = 0, askedMs = 0, busyUs = 0, residentBefore = 0, peakResident = 0;
    // Summed over the runs' ports.
    double portWallNs = 0, portToolNs = 0, portSyncNs = 0, portFolderNs = 0, portQueueNs = 0;
    bool queueKnown = true;
    double toolHeapPeak = 0, simHeapPeak = 0, nandBytes = 0;
    int runs = 0;
    bool failed = false;  // a port's run did not pass
};

// Runs the ports once through `run` and adds the run to the totals; drivesBusyUs gives the
// drives' busy time so far.
inline void TimeRun(benchmark::State& state, WholeRunTotals& t, CountingClock& clock, double scale,
                    MultiPortRun& run, std::shared_ptr<const RunConfig> config, std::span<const u8> ports,
                    MultiPortRun::Body body, const std::function<double()>& drivesBusyUs) {
    const double busy0 = drivesBusyUs();
    // Each run starts on the heap the earlier ones left, as a run in the program does: the run
    // core keeps freed heap for the next buffer (platform::KeepFreedHeapForReuse), and trimming it
    // here would make every run take its memory from the system anew, page fault by page fault.
    t.residentBefore = StatusMb("VmRSS:");
    ResetPeakResident();
    clock.Restart(scale);
    // The run ends when its last port reports its end, as the window sees it; the threads'
    // tear-down that the join then waits for is after the run.
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> lastEnd{0};
    // Each port's wall time, what of it the tool spent (its saves' syncs and folder waits counted
    // apart as well), and the drive's share of the port thread's CPU time: split by the wall time each spent
    // outside waits.
    std::atomic<long long> portWall{0}, portTool{0}, portSync{0}, portFolder{0}, portQueue{0}, driveCpuNs{0};
    std::atomic<bool> queueKnown{true};
    // A port's run goes on after its body to its end's report: the step frame's close and the wait
    // for the dumps it handed to the saver. All of that is the tool's time.
    static thread_local long long tBodyEnd = 0, tBodyEndSync = 0, tBodyEndFolder = 0;
    const auto ended = [&lastEnd, &portWall, &portTool, &portSync, &portFolder](const PortRunEnd&) {
        if (tBodyEnd != 0) {
            const long long tail = WallNs() - tBodyEnd;
            portWall += tail;
            portTool += tail;
            portSync += platform::ThreadSyncWaitNs() - tBodyEndSync;
            portFolder += platform::ThreadFolderEntryNs() - tBodyEndFolder;
            tBodyEnd = 0;
        }
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep seen = lastEnd.load();
        while (seen < now && !lastEnd.compare_exchange_weak(seen, now)) {
        }
    };
    MultiPortRun::Body timed = [&portWall, &portTool, &portSync, &portFolder, &portQueue, &queueKnown,
                                &driveCpuNs, body = std::move(body)](PortSteps& steps) {
        tPortShares = {};
        const long long queueStart = ThreadRunQueueNs();
        const long long start = WallNs(), cpuStart = ThreadCpuNs(), syncStart = platform::ThreadSyncWaitNs(),
                        folderStart = platform::ThreadFolderEntryNs();
        body(steps);
        tBodyEnd = WallNs();
        tBodyEndSync = platform::ThreadSyncWaitNs();
        tBodyEndFolder = platform::ThreadFolderEntryNs();
        const long long wall = tBodyEnd - start, cpu = ThreadCpuNs() - cpuStart;
        const long long sync = tBodyEndSync - syncStart;
        const long long folder = tBodyEndFolder - folderStart;
        const long long queueEnd = ThreadRunQueueNs();
        if (queueStart < 0 || queueEnd < 0)
            queueKnown = false;
        else
            portQueue += queueEnd - queueStart;
        const PortShares& s = tPortShares;
        portWall += wall;
        portSync += sync;
        portFolder += folder;
        // The saves' waits are the tool's: how it saves, not the drive's time nor a wait the run
        // asked for.
        portTool += wall - s.driveNs - s.waitNs;
        const long long active = wall - s.driveWaitNs - s.waitNs - sync - folder,
                        driveActive = s.driveNs - s.driveWaitNs;
        if (active > 0)
            driveCpuNs += static_cast<long long>(static_cast<double>(cpu) * static_cast<double>(driveActive) /
                                                 static_cast<double>(active));
    };
    ResetHeapPeaks();
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    run.Start(std::move(config), ports, std::move(timed), ended);
    run.Join();
    const double seconds =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(lastEnd.load())) - t0).count();
    t.cpu += ProcessCpuSeconds() - cpu0;
    t.driveCpu += static_cast<double>(driveCpuNs.load()) * 1e-9;
    t.peakResident = std::max(t.peakResident, PeakResidentMb());
    const HeapFigures heap = HeapNow();
    t.toolHeapPeak = std::max(t.toolHeapPeak, static_cast<double>(heap.toolPeak));
    t.simHeapPeak = std::max(t.simHeapPeak, static_cast<double>(heap.simulatorPeak));
    t.nandBytes = std::max(t.nandBytes, static_cast<double>(drivesim::NandUnitsStored().mappedBytes));
    t.portWallNs += static_cast<double>(portWall.load());
    t.portToolNs += static_cast<double>(portTool.load());
    t.portSyncNs += static_cast<double>(portSync.load());
    t.portFolderNs += static_cast<double>(portFolder.load());
    t.portQueueNs += static_cast<double>(portQueue.load());
    t.queueKnown = t.queueKnown && queueKnown.load();
    state.SetIterationTime(seconds);
    t.wall += seconds;
    t.askedMs += static_cast<double>(clock.AskedMs());
    t.busyUs += drivesBusyUs() - busy0;
    for (const PortRunEnd& e : run.Ended()) t.failed = t.failed || e.record.nExecuteStatus != kExecPass;
    t.failed = t.failed || run.Ended().size() != ports.size();
    ++t.runs;
}

// The case's counters; the 1-port case of each scale must run before the others of that scale.
inline void ReportRuns(benchmark::State& state, const WholeRunTotals& t, int ports, int scale) {
    static std::map<int, double> wallOfOnePort;  // by scale
    if (t.failed) {
        state.SkipWithError("a port's run did not pass");
        return;
    }
    const double wall = t.wall / t.runs;
    if (ports == 1) wallOfOnePort[scale] = wall;
    state.counters["wall_s"] = wall;
    if (wallOfOnePort.contains(scale)) state.counters["vs_1_port"] = wall / wallOfOnePort[scale];
    state.counters["cpu_ms_per_drive"] = t.cpu / t.runs / ports * 1e3;
    state.counters["drive_cpu_ms_per_drive"] = t.driveCpu / t.runs / ports * 1e3;
    state.counters["tool_cpu_ms_per_drive"] = (t.cpu - t.driveCpu) / t.runs / ports * 1e3;
    if (t.portWallNs > 0) {
        state.counters["tool_wall_share"] = t.portToolNs / t.portWallNs;
        state.counters["sync_wall_share"] = t.portSyncNs / t.portWallNs;
        state.counters["folder_wall_share"] = t.portFolderNs / t.portWallNs;
        if (t.queueKnown) state.counters["cpu_wait_share"] = t.portQueueNs / t.portWallNs;
    }
    constexpr double kMb = 1024.0 * 1024.0;
    state.counters["tool_heap_MB"] = t.toolHeapPeak / kMb;
    state.counters["sim_heap_MB"] = t.simHeapPeak / kMb;
    state.counters["sim_nand_MB"] = t.nandBytes / kMb;
    if (ports == 1) {
        // The waits the run asked for, in real seconds: the drive's paid busy time is among them.
        const double waits = t.askedMs / t.runs / 1e3 / scale;
        const double busy = t.busyUs / t.runs / 1e6 / scale;
        state.counters["overhead"] = wall / waits;
        state.counters["drive_busy_s"] = busy;
        state.counters["tool_waits_s"] = waits - busy;
    }
    if (ports == kMaxPorts) {
        state.counters["peak_resident_MB"] = t.peakResident;
        state.counters["resident_before_MB"] = t.residentBefore;
    }
}

}  // namespace benchfig
