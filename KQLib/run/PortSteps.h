// The frame of one port's run: what every step of every tool mode shares. A step of a test item
// runs only when the item is enabled; it is skipped (left "not run") after an earlier failure; its
// failure records the item's code, the failure and the drive's reply as the error detail. Each
// enabled item advances the port's progress by its share. A stop request (the operator's Stop,
// the port's watchdog, closing the window) is looked at between two commands: the port then ends
// at once, stopped (Stop, closing: no step failed, the item it was in did not end) or failed with
// 53 "Timeout" (watchdog).
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunConfig.h"

enum class StopReason : u8 { None, Operator, Watchdog, Shutdown };

// A port's stop request, shared by the window (which requests) and the worker (which honours).
// The first reason given is the one that counts.
class PortStopRequest {
public:
    void Request(StopReason reason);
    StopReason Reason() const { return reason_.load(); }
    std::stop_token Token() const { return source_.get_token(); }

private:
    std::atomic<StopReason> reason_{StopReason::None};
    std::stop_source source_;
};

inline constexpr size_t kReplyBufferBytes = 128 * 1024;

class PortSteps {
public:
    // A step's procedure: runs over the reply buffer and says whether it passed.
    using Step = std::function<bool(std::span<u8> reply)>;

    struct ItemOptions {
        bool countsProgress = true;  // the bus and flash interface tests ride on the module test's share
        bool clearReply = true;      // most steps start from a zeroed reply buffer
        int enabledBy = 0;           // the item whose enable decides; 0 for the item itself
    };

    PortSteps(u8 port, const RunConfig& config, const PortStopRequest& stop);
    // With the port's own reply buffer (kReplyBufferBytes), which outlives the run: the run core
    // keeps one per port, so that a run does not fault in fresh pages for it on every start.
    PortSteps(u8 port, const RunConfig& config, const PortStopRequest& stop, std::span<u8> reply);
    PortSteps(const PortSteps&) = delete;  // the reply may be its own: a copy would share it
    PortSteps& operator=(const PortSteps&) = delete;

    // Start of the run: a port that enters in state 5 (command time-out) or 6 (serial number out of
    // range) is failed already and runs nothing (returns false), with no error code; otherwise its
    // state becomes running.
    bool Begin();

    // The common step pattern for test item `item`. Returns whether the item passed; false when it
    // is disabled, skipped, failed or stopped.
    bool RunItem(int item, const Step& step, ItemOptions options);
    bool RunItem(int item, const Step& step) { return RunItem(item, step, ItemOptions{}); }

    // Records a failure with `code` and the reply (its first 2,048 bytes) as the code's detail.
    void Fail(int code, std::span<const u8> detail);
    void Fail(int code) { Fail(code, Reply()); }
    // A step whose failure has a code of its own other than its item's (Check Tables: "Bad block
    // is over") names it before it returns; RunItem then records that code for the failure.
    void FailAs(int code) { failAs_ = code; }
    // Marks the run failed without an error code (a diagnostic-program load that did not take).
    void MarkFailed() { failed_ = true; }

    // Names the step a command outside the item pattern belongs to, so that a stop request seen
    // during it ends the port with that step's code.
    void EnterStep(int code) { runningCode_ = code; }

    // Waits, ending early on a stop request; false when it was stopped.
    bool Sleep(u32 ms);
    // Looks at the stop request; once it is seen, the port's run is over (Ended() is true).
    bool CheckStop();

    void SetStatus(const std::string& text) const;
    void SetProgress(i32 percent);
    void AddProgressStep();
    i32 Progress() const { return progress_; }

    // End of the run (every path): the port's state, result and progress.
    void Finish();

    // Changes the port's record under its lock.
    template <typename F>
    void Update(F&& change) const;
    _PortDevInfo Record() const;

    std::span<u8> Reply() { return reply_; }
    void ClearReply();
    bool Failed() const { return failed_; }
    // The step a command outside the item pattern, or the item, being run; 0 between steps.
    int RunningCode() const { return runningCode_; }
    bool Ended() const { return stopped_ != StopReason::None; }
    StopReason EndedBy() const { return stopped_; }
    u8 Port() const { return port_; }
    const RunConfig& Config() const { return config_; }

private:
    u8 port_;
    const RunConfig& config_;
    const PortStopRequest& stop_;
    std::vector<u8> ownReply_;  // on the heap: 128 ports' workers share no stack budget
    std::span<u8> reply_;       // ownReply_, or the buffer the caller keeps for the port
    bool failed_ = false;
    i32 originState_ = 0;  // 5 or 6 when the port entered the run failed
    int runningCode_ = 0;  // the step being run, for a stop's code
    int failAs_ = 0;       // the running step's failure code, when it is not the item's own
    StopReason stopped_ = StopReason::None;
    i32 progress_ = 0;
};

// Runs body on the calling thread with the stop request's token installed, so that the transport
// and every wait honour it; Begin and Finish frame the body.
void RunPortSteps(PortSteps& steps, const PortStopRequest& stop, const std::function<void(PortSteps&)>& body);

template <typename F>
void PortSteps::Update(F&& change) const {
    WritePortRecord(port_, std::forward<F>(change));
}
