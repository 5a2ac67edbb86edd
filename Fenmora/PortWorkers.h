// The worker of each port: one std::jthread per running port, with the stop token installed for
// the platform's waits and the transport, so that a stop takes effect at the port's next command
// or wait. Nothing here ever kills a thread: Stop, the watchdog and closing the window ask, and
// the worker ends on its own.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "KQLib/records/KQTypes.h"

inline constexpr int kWorkerEnded = 729;    // the worker returned by itself
inline constexpr int kWorkerStopped = 777;  // the worker ended after a stop request
inline constexpr int kWorkerActive = 259;   // still running

class PortWorkers {
public:
    PortWorkers() = default;
    // Waits for every worker: only a caller that asked them to stop should get here with some running.
    ~PortWorkers();
    PortWorkers(const PortWorkers&) = delete;
    PortWorkers& operator=(const PortWorkers&) = delete;

    // Starts work on its own thread for port; false when that port still has a worker running.
    bool Start(int port, std::function<void()> work);
    // kWorkerActive while running, kWorkerEnded or kWorkerStopped after; 0 when never started.
    int ExitCode(int port) const;
    bool Running(int port) const { return ExitCode(port) == kWorkerActive; }
    int RunningCount() const;
    // Asks the worker of port to stop (no effect when none runs).
    void RequestStop(int port);
    void RequestStopAll();
    // Joins the threads of workers that have ended.
    void ReapEnded();

private:
    struct Slot {
        std::jthread thread;
        std::shared_ptr<std::atomic<int>> exitCode;
    };
    std::array<Slot, kMaxPorts> slots_;
};
