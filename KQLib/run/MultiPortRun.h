// The multi-port run: one worker per port, each on a thread of its own with its own stop request,
// all reading one shared run configuration. The caller (the main window, a test, a benchmark)
// starts a run, asks ports to stop, passes on watchdog expiries and is told of each port's end by
// a callback on the worker's thread; it never waits or polls. Nothing here kills a thread: Stop,
// the watchdog and shutting down ask, and each worker ends at its next command or wait.
//
// A port's worker thread is made by the port's first run and, once its work has ended, waits for
// the port's next one: runs and sort-result scans reuse the engine's workers instead of starting a
// thread per port each time. The threads end with the engine.
//
// Every run has a generation number. A watchdog expiry names the generation it was armed for, so
// an expiry that arrives after its port's work has ended, or from an earlier run, changes nothing.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/RunConfig.h"

// How one port's work ended, handed back by its worker.
struct PortRunEnd {
    u8 port = 0;
    u64 generation = 0;
    StopReason reason = StopReason::None;  // the stop the worker saw; None when it ran to its end
    _PortDevInfo record{};                 // the port's record as the worker left it
};

class MultiPortRun {
public:
    using Body = std::function<void(PortSteps&)>;
    // Called once per started port, on that port's worker thread, after its record is final.
    using Finished = std::function<void(const PortRunEnd&)>;

    // A port's reply buffer is made by its first run, on its worker, and kept for its later runs.
    MultiPortRun();
    // Asks every running worker to stop (shutdown) and waits for it.
    ~MultiPortRun();
    MultiPortRun(const MultiPortRun&) = delete;
    MultiPortRun& operator=(const MultiPortRun&) = delete;

    // What frames a worker's body. A production run's body runs inside the step frame
    // (RunPortSteps: the port's state becomes running, then pass or fail). A command that only
    // reads the drives (the sort-result scan) leaves the port's state alone: its body runs with the
    // stop request's token installed, and only a stop marks the port (stopped, or "Timeout").
    enum class Frame { Steps, ReadOnly };

    // Starts one worker per port of `ports` (0-based, in that order; a port listed twice or out of
    // range is taken once or not at all), each running body inside its frame. Returns the run's
    // generation, or 0 when a worker of the previous run is still going.
    u64 Start(std::shared_ptr<const RunConfig> config, std::span<const u8> ports, Body body,
              Finished finished, Frame frame = Frame::Steps);

    // The operator's Stop for one port or for all; a port that is not running is left alone.
    void Stop(u8 port, StopReason reason = StopReason::Operator);
    void StopAll(StopReason reason = StopReason::Operator);
    // The watchdog armed for `generation` expired on port: the port's work is asked to stop when it
    // is still running in that run. Returns whether it was asked.
    bool Expire(u8 port, u64 generation);

    u64 Generation() const { return generation_.load(); }
    bool Running(u8 port) const;
    int RunningCount() const { return running_.load(); }
    // The ports the current run started, in start order.
    std::vector<u8> Started() const;
    // The ends reported so far in the current run, in the order the workers ended.
    std::vector<PortRunEnd> Ended() const;

    // Waits for every worker's work to end (its end reported). For shutdown and tests: a window
    // never calls it mid-run.
    void Join();

private:
    struct Slot {
        std::shared_ptr<PortStopRequest> stop;
        std::atomic<bool> running{false};
        // The port's reply buffer, made by its first run and kept from run to run; only the port's
        // worker touches it, and Start waits for the previous work before the next begins.
        std::vector<u8> reply;
        // The port's worker thread and what it is handed: the next work (empty while idle), whether
        // handed work has not ended yet, and the engine's end.
        std::thread thread;
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> work;
        bool busy = false;
        bool quit = false;
    };

    // Hands work to the port's worker, making the worker on the port's first run.
    void Hand(u8 port, std::function<void()> work);
    static void WorkerLoop(Slot& slot);

    void RunWorker(u8 port, u64 generation, const std::shared_ptr<const RunConfig>& config,
                   const std::shared_ptr<PortStopRequest>& stop, const Body& body, const Finished& finished,
                   Frame frame);

    std::array<Slot, kMaxPorts> slots_;
    std::atomic<u64> generation_{0};
    std::atomic<int> running_{0};
    mutable std::mutex mutex_;  // started_ and ended_
    std::vector<u8> started_;
    std::vector<PortRunEnd> ended_;
};
