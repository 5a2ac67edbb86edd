/*
 * Keeps one mutex and one set of display values per port, and applies the rules that start, stop,
 * time out and correct a run's record. Display setters and snapshots take the port's lock
 * themselves, while the functions given a record by reference take none and rely on their caller
 * for it. A record is reset first, then marked if the run is cut short, and items left running are
 * corrected last.
 */
#include "KQLib/run/PortRunState.h"

#include <array>

#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"

namespace {

// Not recursive: calling a setter or snapshot here for a port whose lock the thread already holds,
// as inside WritePortRecord's callback, would deadlock.
std::array<std::mutex, kMaxPorts> gPortMutex;
std::array<PortDisplay, kMaxPorts> gPortDisplay;

// Lock and data go through the same clamp, so an out-of-range port still changes the last slot
// under that slot's own mutex.
u8 Clamp(u8 port) {
    return port < kMaxPorts ? port : static_cast<u8>(kMaxPorts - 1);
}

}  // namespace

std::mutex& PortStateMutex(u8 port) {
    return gPortMutex[Clamp(port)];
}

_PortDevInfo PortRecordSnapshot(u8 port) {
    std::lock_guard lock(PortStateMutex(port));
    return tbl_PortDevInfo[Clamp(port)];
}

void SetPortStatus(u8 port, const std::string& text) {
    std::lock_guard lock(PortStateMutex(port));
    gPortDisplay[Clamp(port)].status = text;
}

void SetPortStatus2(u8 port, const std::string& text) {
    std::lock_guard lock(PortStateMutex(port));
    gPortDisplay[Clamp(port)].status2 = text;
}

void SetPortProgress(u8 port, i32 percent) {
    std::lock_guard lock(PortStateMutex(port));
    gPortDisplay[Clamp(port)].progress = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

void SetPortSerial(u8 port, const std::string& sn, const std::string& wwn) {
    std::lock_guard lock(PortStateMutex(port));
    gPortDisplay[Clamp(port)].sn = sn;
    gPortDisplay[Clamp(port)].wwn = wwn;
}

PortDisplay PortDisplaySnapshot(u8 port) {
    std::lock_guard lock(PortStateMutex(port));
    return gPortDisplay[Clamp(port)];
}

void BeginPortRun(u8 port) {
    {
        // The inner block ends the lock before the error details are cleared, so ClearPort runs
        // without it.
        std::lock_guard lock(PortStateMutex(port));
        PortDisplay& d = gPortDisplay[Clamp(port)];
        d.status = "Init Value";
        d.status2.clear();
        d.progress = 0;
        d.sn.clear();
        d.wwn.clear();
    }
    ErrorDetailBuffers().ClearPort(port);
}

// Leaves nExecuteStatus as it was; the caller sets the state.
void BeginRunRecord(_PortDevInfo& record) {
    for (i32& item : record.nItemResult) item = kItemNotRun;
    record.nResult = 0;
    record.nErrorCode = kErrNoError;
    // The logged code and the bad CH/CE decoded from a drive's error log are only ever set by a
    // failure: a port that passes this run must not show or log the previous drive's.
    record.nLogErrorCode = kErrNoError;
    record.nBadCHCE = 0;
    record.nBadCHCENum = 0;
}

bool RunDecided(const _PortDevInfo& record) {
    if (record.nErrorCode != kErrNoError) return true;
    for (i32 item : record.nItemResult)
        if (item == kItemPass || item == kItemFail) return true;
    return false;
}

void MarkPortStopped(_PortDevInfo& record) {
    // The item the work was in did not end: it neither passed nor failed.
    for (i32& item : record.nItemResult)
        if (item == kItemRunning) item = kItemNotRun;
    // Example: one item passed, the next still running, no error code: the running one becomes not
    // run, the result is -1 and the state kExecStopped.
    record.nResult = RunDecided(record) ? -1 : 0;
    record.nLogErrorCode = record.nErrorCode;
    // A drive that had failed a step before the stop keeps that failure.
    record.nExecuteStatus = record.nErrorCode != kErrNoError ? kExecFail : kExecStopped;
}

// Items stay as they are, so the interrupted one still reads running until
// CorrectLeftRunningItems.
void MarkPortTimedOut(_PortDevInfo& record) {
    record.nErrorCode = kErrTimeout;
    record.nLogErrorCode = kErrTimeout;
    record.nExecuteStatus = kExecFail;
}

void CorrectLeftRunningItems(_PortDevInfo& record, std::span<const std::string> testItemList) {
    for (const std::string& line : testItemList) {
        const int item = FindTestItemByStepName(line);
        // Item 0 means no step matched the line, so slot 0 is never changed.
        if (item == 0 || record.nItemResult[item] != kItemRunning) continue;
        record.nItemResult[item] = kItemNotRun;
    }
}

bool PortFailed(const _PortDevInfo& record) {
    const i32 s = record.nExecuteStatus;
    return s == kExecFail || s == kExecCmdTimeout || s == kExecSnOutOfRange;
}

// A port still in STATUS_RUNNING is named as a failure here, though PortFailed does not count it
// as one.
const char* ExecuteStatusName(i32 status) {
    if (status == kExecPass) return tbl_ResultName[2];
    if (status == kExecStopped) return "Stopped";
    if (status == kExecFail || status == kExecCmdTimeout || status == kExecSnOutOfRange ||
        status == STATUS_RUNNING)
        return tbl_ResultName[0];
    return tbl_ResultName[1];
}
