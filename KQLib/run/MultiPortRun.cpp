#include "KQLib/run/MultiPortRun.h"

#include <exception>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortRunState.h"
#include "platform/FileSave.h"
#include "platform/HeapPolicy.h"
#include "platform/StopToken.h"

namespace {

// A port's work that threw ends that port, failed in the step it was in with the exception's
// text as the reason; the other ports and the program go on.
void EndByException(PortSteps& steps, const std::string& what) {
    const int code = steps.RunningCode();
    const std::string reason = "the port's work ended with an error: " + what;
    DebugLogPrint("Port(%d) %s\n", steps.Port() + 1, reason.c_str());
    steps.Fail(code, ReasonDetail(reason));
    if (code >= kItemModuleTest && code < kItemResultSlots)
        steps.Update([code](_PortDevInfo& r) {
            if (r.nItemResult[code] == kItemRunning) r.nItemResult[code] = kItemFail;
        });
}

// Runs the body; an exception it lets out ends only its port.
void RunGuarded(const MultiPortRun::Body& body, PortSteps& steps) {
    try {
        body(steps);
    } catch (const std::exception& e) {
        EndByException(steps, e.what());
    } catch (...) {
        EndByException(steps, "an unknown exception");
    }
}

}  // namespace

MultiPortRun::MultiPortRun() { platform::KeepFreedHeapForReuse(); }

MultiPortRun::~MultiPortRun() {
    StopAll(StopReason::Shutdown);
    Join();
    for (Slot& slot : slots_) {
        if (!slot.thread.joinable()) continue;
        {
            std::lock_guard lock(slot.mutex);
            slot.quit = true;
        }
        slot.changed.notify_all();
        slot.thread.join();
    }
}

void MultiPortRun::WorkerLoop(Slot& slot) {
    std::unique_lock lock(slot.mutex);
    for (;;) {
        slot.changed.wait(lock, [&] { return slot.quit || slot.work; });
        if (!slot.work) return;
        const std::function<void()> work = std::move(slot.work);
        slot.work = nullptr;
        lock.unlock();
        work();
        lock.lock();
        slot.busy = false;
        slot.changed.notify_all();
    }
}

void MultiPortRun::Hand(u8 port, std::function<void()> work) {
    Slot& slot = slots_[port];
    {
        std::lock_guard lock(slot.mutex);
        slot.work = std::move(work);
        slot.busy = true;
    }
    if (!slot.thread.joinable())
        slot.thread = std::thread([&slot] { WorkerLoop(slot); });
    else
        slot.changed.notify_all();
}

u64 MultiPortRun::Start(std::shared_ptr<const RunConfig> config, std::span<const u8> ports, Body body,
                        Finished finished, Frame frame) {
    if (running_.load() != 0 || !config) return 0;
    Join();  // the previous run's workers have reported their ends; let them go back to waiting
    const u64 generation = generation_.load() + 1;
    generation_.store(generation);
    std::array<bool, kMaxPorts> taken{};
    {
        std::lock_guard lock(mutex_);
        started_.clear();
        ended_.clear();
        for (u8 port : ports) {
            if (port >= kMaxPorts || taken[port]) continue;
            taken[port] = true;
            started_.push_back(port);
        }
    }
    // Every port counts as running before the first worker starts, so that a quick worker's end
    // never looks like the end of the whole run.
    for (u8 port : Started()) {
        slots_[port].running.store(true);
        running_.fetch_add(1);
    }
    auto sharedBody = std::make_shared<const Body>(std::move(body));
    auto sharedFinished = std::make_shared<const Finished>(std::move(finished));
    // The workers begin together once every one of them has its work: handed out one by one, the
    // first ports' work would compete with the handing out (or the making) of the last ones' workers,
    // which then began late.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    for (u8 port : Started()) {
        auto stop = std::make_shared<PortStopRequest>();
        slots_[port].stop = stop;
        Hand(port, [this, port, generation, config, stop, sharedBody, sharedFinished, gate, frame] {
            gate->wait(false);
            RunWorker(port, generation, config, stop, *sharedBody, *sharedFinished, frame);
        });
    }
    gate->store(true);
    gate->notify_all();
    return generation;
}

void MultiPortRun::RunWorker(u8 port, u64 generation, const std::shared_ptr<const RunConfig>& config,
                             const std::shared_ptr<PortStopRequest>& stop, const Body& body,
                             const Finished& finished, Frame frame) {
    ResetPortRun(port);
    PortRunEnd end;
    end.port = port;
    end.generation = generation;
    {
        // The port's dumps go to the saver while it works, and its end waits for them.
        const platform::QueuedSavesOfThisThread dumps;
        // The port's first run makes its reply buffer: a station that runs 16 ports never makes
        // the other 112.
        std::vector<u8>& reply = slots_[port].reply;
        if (reply.size() != kReplyBufferBytes) reply.assign(kReplyBufferBytes, 0);
        PortSteps steps(port, *config, *stop, reply);
        if (frame == Frame::Steps) {
            RunPortSteps(steps, *stop, [&body](PortSteps& s) { RunGuarded(body, s); });
            if (steps.Ended()) end.reason = stop->Reason();
        } else {
            {
                platform::ScopedStopToken token(stop->Token());
                RunGuarded(body, steps);
            }
            end.reason = stop->Reason();
            if (end.reason == StopReason::Watchdog)
                WritePortRecord(port, [](_PortDevInfo& r) { MarkPortTimedOut(r); });
            else if (end.reason != StopReason::None)
                WritePortRecord(port, [](_PortDevInfo& r) { MarkPortStopped(r); });
        }
    }
    end.record = PortRecordSnapshot(port);
    {
        std::lock_guard lock(mutex_);
        ended_.push_back(end);
    }
    slots_[port].running.store(false);
    running_.fetch_sub(1);
    if (finished) finished(end);
}

void MultiPortRun::Stop(u8 port, StopReason reason) {
    if (port >= kMaxPorts || !slots_[port].running.load()) return;
    slots_[port].stop->Request(reason);
}

void MultiPortRun::StopAll(StopReason reason) {
    for (u8 port : Started()) Stop(port, reason);
}

bool MultiPortRun::Expire(u8 port, u64 generation) {
    if (generation != generation_.load() || !Running(port)) {
        DebugLogPrint("Watchdog of port %d expired after its work had ended; its result stands\n", port + 1);
        return false;
    }
    DebugLogPrint("Watchdog of port %d expired: its work is asked to stop\n", port + 1);
    Stop(port, StopReason::Watchdog);
    return true;
}

bool MultiPortRun::Running(u8 port) const {
    return port < kMaxPorts && slots_[port].running.load();
}

std::vector<u8> MultiPortRun::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<PortRunEnd> MultiPortRun::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void MultiPortRun::Join() {
    for (Slot& slot : slots_) {
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return !slot.busy; });
    }
}
