// Where a port's wall time goes during a whole run, kept by the thread that runs the port: the time
// spent inside the simulated drive (its requests, the busy time it makes the sender wait for
// included) and the waits the tool asks of the clock itself. The rest of the port's wall time is the
// tool's own: its command path, its bookkeeping, and its share of the processors.
// And whose heap a thread allocates on: the simulator's while it answers a request or builds the
// station, the tool's otherwise (HeapCounter.cpp counts each apart).
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>

namespace benchfig {

inline long long WallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The calling thread's CPU time. A system call on some virtual machines: read per port, not per
// request.
inline long long ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The time the calling thread has waited, runnable, for a processor (the kernel's schedstat), or
// -1 where the kernel keeps none. Read per port, as the CPU clock is.
inline long long ThreadRunQueueNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return -1;
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(f, "%llu %llu", &running, &waiting) == 2;
    std::fclose(f);
    return read ? static_cast<long long>(waiting) : -1;
}

struct PortShares {
    long long driveNs = 0;      // inside the simulated drive
    long long driveWaitNs = 0;  // of that, in the drive's waits on the clock (its busy time)
    long long waitNs = 0;       // in the tool's own waits on the clock
};

inline thread_local PortShares tPortShares;

enum class HeapOwner : unsigned char { Tool, Simulator };
inline thread_local HeapOwner tHeapOwner = HeapOwner::Tool;

// True while the thread runs the simulator's code (a drive answering a request, the station being
// built).
inline bool InsideSimulator() {
    return tHeapOwner == HeapOwner::Simulator;
}

// Allocations made while it lives are the simulator's; it nests.
class SimulatorHeap {
public:
    SimulatorHeap() : saved_(tHeapOwner) { tHeapOwner = HeapOwner::Simulator; }
    ~SimulatorHeap() { tHeapOwner = saved_; }
    SimulatorHeap(const SimulatorHeap&) = delete;
    SimulatorHeap& operator=(const SimulatorHeap&) = delete;

private:
    HeapOwner saved_;
};

// The heap in use by each owner, and its peak since ResetHeapPeaks (HeapCounter.cpp; zero in a
// program that does not link it).
struct HeapFigures {
    size_t toolBytes = 0, toolPeak = 0, simulatorBytes = 0, simulatorPeak = 0;
    bool counted = false;
};
HeapFigures HeapNow();
void ResetHeapPeaks();

}  // namespace benchfig
