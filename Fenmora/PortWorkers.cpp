/*
 * Runs at most one worker thread per port and judges its state by a shared exit code, not by the
 * thread. An ended thread stays joinable until Start, ReapEnded or the destructor joins it.
 */
#include "Fenmora/PortWorkers.h"

#include "platform/StopToken.h"

PortWorkers::~PortWorkers() {
    for (Slot& s : slots_)
        if (s.thread.joinable()) s.thread.join();
}

bool PortWorkers::Start(int port, std::function<void()> work) {
    if (port < 0 || port >= kMaxPorts || Running(port)) return false;
    Slot& s = slots_[static_cast<size_t>(port)];
    // The earlier worker has already stored its final code, so this join is brief.
    if (s.thread.joinable()) s.thread.join();
    auto code = std::make_shared<std::atomic<int>>(kWorkerActive);
    s.exitCode = code;
    s.thread = std::jthread([code, work = std::move(work)](std::stop_token token) {
        {
            platform::ScopedStopToken installed(token);
            work();
        }
        // Stored last, so Running turns false only after work has returned; a stop requested
        // before this point gives 777 even if work had completed.
        code->store(token.stop_requested() ? kWorkerStopped : kWorkerEnded);
    });
    return true;
}

int PortWorkers::ExitCode(int port) const {
    if (port < 0 || port >= kMaxPorts) return 0;
    const auto& code = slots_[static_cast<size_t>(port)].exitCode;
    return code ? code->load() : 0;
}

int PortWorkers::RunningCount() const {
    int n = 0;
    for (int p = 0; p < kMaxPorts; ++p) n += Running(p) ? 1 : 0;
    return n;
}

void PortWorkers::RequestStop(int port) {
    if (Running(port)) slots_[static_cast<size_t>(port)].thread.request_stop();
}

void PortWorkers::RequestStopAll() {
    for (int p = 0; p < kMaxPorts; ++p) RequestStop(p);
}

void PortWorkers::ReapEnded() {
    for (int p = 0; p < kMaxPorts; ++p) {
        Slot& s = slots_[static_cast<size_t>(p)];
        if (s.thread.joinable() && !Running(p)) s.thread.join();
    }
}
