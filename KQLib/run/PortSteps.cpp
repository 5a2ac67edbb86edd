#include "KQLib/run/PortSteps.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "platform/Clock.h"
#include "platform/StopToken.h"

namespace {

bool IsTestItem(int code) {
    return code >= kFirstTestItem && code <= kLastTestItem;
}

}  // namespace

void PortStopRequest::Request(StopReason reason) {
    StopReason none = StopReason::None;
    reason_.compare_exchange_strong(none, reason);
    source_.request_stop();
}

PortSteps::PortSteps(u8 port, const RunConfig& config, const PortStopRequest& stop)
    : port_(port), config_(config), stop_(stop), ownReply_(kReplyBufferBytes, 0), reply_(ownReply_) {}

PortSteps::PortSteps(u8 port, const RunConfig& config, const PortStopRequest& stop, std::span<u8> reply)
    : port_(port), config_(config), stop_(stop), reply_(reply) {}

bool PortSteps::Begin() {
    const i32 state = Record().nExecuteStatus;
    if (state == kExecCmdTimeout || state == kExecSnOutOfRange) {
        failed_ = true;
        originState_ = state;
        // The port fails for its state, not for a step: a code its previous run left would name a
        // step this run never ran, and an error file would be written from a detail of that run.
        // A port the run gave no serial number is logged with the code that says so, and its
        // report says why (the end serial number, a counter at its top, nothing scanned).
        const i32 code = state == kExecSnOutOfRange ? kErrSetSerial : kErrNoError;
        if (code != kErrNoError) {
            const _AP_INIState& s = config_.settings;
            std::string why = config_.Port(port_).noNumberReason;
            if (why.empty())
                why = "the serial number reached the end serial number " +
                      std::string(s.EndSerialNum, strnlen(s.EndSerialNum, sizeof s.EndSerialNum)) +
                      ": no serial number was given to this drive";
            ErrorDetailBuffers().Keep(port_, code, ReasonDetail(why));
        }
        Update([code](_PortDevInfo& r) {
            BeginRunRecord(r);
            r.nErrorCode = code;
            r.nLogErrorCode = code;
        });
        return false;
    }
    // The sorting program an earlier run left running is this run's only once its link step
    // sees it again.
    Update([](_PortDevInfo& r) {
        BeginRunRecord(r);
        r.nExecuteStatus = STATUS_RUNNING;
        r.nSortLinkState = 0;
    });
    ClearReply();
    return true;
}

bool PortSteps::CheckStop() {
    if (stopped_ != StopReason::None) return true;
    const StopReason reason = stop_.Reason();
    if (reason == StopReason::None) return false;
    stopped_ = reason;
    return true;
}

bool PortSteps::RunItem(int item, const Step& step, ItemOptions options) {
    if (Ended() || !config_.ItemEnabled(options.enabledBy != 0 ? options.enabledBy : item)) {
        if (!Ended()) Update([item](_PortDevInfo& r) { r.nItemResult[item] = kItemNotRun; });
        return false;
    }
    // An item skipped after an earlier failure never ran: it reads "----", not "Fail", so that a
    // log line names the one item that failed.
    const bool skipped = failed_;
    Update([item, skipped](_PortDevInfo& r) { r.nItemResult[item] = skipped ? kItemNotRun : kItemRunning; });
    bool passed = false;
    if (!skipped) {
        runningCode_ = item;
        if (CheckStop()) return false;
        SetStatus(ErrorItemOf(item).stepName);
        if (options.clearReply) ClearReply();
        failAs_ = 0;
        passed = step(reply_);
        // A step that a stop request cut short has no outcome of its own.
        if (CheckStop()) return false;
        runningCode_ = 0;
        if (!passed) Fail(failAs_ != 0 ? failAs_ : item);
    }
    if (!skipped)
        Update([item, passed](_PortDevInfo& r) { r.nItemResult[item] = passed ? kItemPass : kItemFail; });
    if (options.countsProgress) AddProgressStep();
    return passed;
}

void PortSteps::Fail(int code, std::span<const u8> detail) {
    Update([code](_PortDevInfo& r) {
        r.nErrorCode = code;
        r.nLogErrorCode = code;
    });
    failed_ = true;
    ErrorDetailBuffers().Keep(port_, code, detail.first(std::min(detail.size(), kErrorDetailBytes)));
}

bool PortSteps::Sleep(u32 ms) {
    if (CheckStop()) return false;
    platform::clock().SleepMs(ms);
    return !CheckStop();
}

void PortSteps::SetStatus(const std::string& text) const {
    SetPortStatus(port_, text);
}

void PortSteps::SetProgress(i32 percent) {
    progress_ = std::clamp(percent, 0, 100);
    SetPortProgress(port_, progress_);
}

void PortSteps::AddProgressStep() {
    SetProgress(progress_ + 100 / config_.StepCount());
}

void PortSteps::ClearReply() {
    std::fill(reply_.begin(), reply_.end(), u8{0});
}

_PortDevInfo PortSteps::Record() const {
    return PortRecordSnapshot(port_);
}

void PortSteps::Finish() {
    DebugLogPrint("Execute Thread End \n");
    const int running = runningCode_;
    if (stopped_ == StopReason::Watchdog) {
        Update([running](_PortDevInfo& r) {
            if (IsTestItem(running)) r.nItemResult[running] = kItemFail;
            MarkPortTimedOut(r);
            r.nResult = -1;
        });
    } else if (stopped_ != StopReason::None) {
        if (running != 0)
            DebugLogPrint("Port(%d) stopped during %s\n", port_ + 1, ErrorItemOf(running).stepName);
        Update([](_PortDevInfo& r) { MarkPortStopped(r); });
    } else if (failed_) {
        const i32 state = originState_ != 0 ? originState_ : kExecFail;
        Update([state](_PortDevInfo& r) {
            r.nExecuteStatus = state;
            r.nResult = -1;
        });
    } else {
        DebugLogPrint("Execute Thread Pass \n");
        SetStatus("Pass");
        Update([](_PortDevInfo& r) {
            r.nExecuteStatus = kExecPass;
            r.nResult = 1;
        });
    }
    // A port that was stopped (by the operator, the watchdog or closing) did not get through its
    // list: its gauge stays where its work stopped. One that failed for its state before any step
    // (end serial number, no answer before the run) ran nothing: its gauge stays empty.
    if (stopped_ == StopReason::None && originState_ == 0) SetProgress(100);
}

void RunPortSteps(PortSteps& steps, const PortStopRequest& stop,
                  const std::function<void(PortSteps&)>& body) {
    platform::ScopedStopToken token(stop.Token());
    DebugLogPrint(
        "#############################################  Port(%d) Execute Thread "
        "#############################################\n",
        steps.Port() + 1);
    if (steps.Begin()) body(steps);
    steps.Finish();
}
