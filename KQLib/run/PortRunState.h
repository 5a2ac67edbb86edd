// A port's run state as the window sees it: its record (tbl_PortDevInfo) and its display entries,
// each written by one owner at a time and read by the window as copies taken under the port's
// lock, never while a field is being written. The rules of a run's record: what the window does
// to it before a port starts, when Stop or the watchdog ends a port, and the correction made for
// the execution log once every port has ended.
#pragma once

#include <mutex>
#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

// The texts and progress a port's panel shows.
struct PortDisplay {
    std::string
        status;  // "Init Value" at a run's start, then the running step's name, "Pass" at a passed end
    std::string status2;  // bad-block information
    i32 progress = 0;     // 0-100
    std::string sn;
    std::string wwn;
};

// The lock of a port's record and display entries; a port out of range gets the last port's.
std::mutex& PortStateMutex(u8 port);

// Changes the port's record under its lock (the worker while it runs; the window before and after).
template <typename F>
void WritePortRecord(u8 port, F&& change) {
    std::lock_guard lock(PortStateMutex(port));
    change(tbl_PortDevInfo[port < kMaxPorts ? port : kMaxPorts - 1]);
}
// A copy of the port's record taken under its lock.
_PortDevInfo PortRecordSnapshot(u8 port);

// The port's display entries, changed and copied under its lock.
void SetPortStatus(u8 port, const std::string& text);
void SetPortStatus2(u8 port, const std::string& text);
void SetPortProgress(u8 port, i32 percent);
void SetPortSerial(u8 port, const std::string& sn, const std::string& wwn);
PortDisplay PortDisplaySnapshot(u8 port);

// Before the port's work starts (window thread): the display entries become "Init Value", empty
// texts (SN and WWN too, until the hand-out gives the port its own) and progress 0, and every
// error detail block of the port is cleared, so that no report shows a previous drive's detail.
void BeginPortRun(u8 port);

// Makes the port's record this run's before any of its steps: every item's result "not run" (every
// slot, not only the items of this run's list: a result an earlier run left in any slot would be
// read as this run's), no result, no error code, no logged code, no bad CH/CE. Execute (for each
// port it hands out to) and the step frame's start both call it, so that what a stop decides
// below comes from this run's steps alone.
void BeginRunRecord(_PortDevInfo& record);
// Whether one of this run's steps decided anything: an item passed or failed, or a step failed with
// a code. The one rule by which a stopped drive counts as tested.
bool RunDecided(const _PortDevInfo& record);

// Stop or closing ended the port's work: stopped (state 8, no error code), the item it was in left
// "not run"; a port that had failed a step before keeps that failure. The result is -1 (counted as
// tested and failed) once a step of this run has passed or failed (RunDecided); a drive stopped
// before any step decided anything gets 0, and the yield counters leave it out.
void MarkPortStopped(_PortDevInfo& record);
// The port's watchdog expired: failed with code 53 ("Timeout").
void MarkPortTimedOut(_PortDevInfo& record);

// After every port's work has ended, for the execution log: for each line of the test-item list in
// list order and each test item 1 to 50 whose step name equals it, a result still "running" (its
// work was cut short during that step) becomes "not run": a step that did not end did not fail.
void CorrectLeftRunningItems(_PortDevInfo& record, std::span<const std::string> testItemList);

// States 5 and 6 are failures for every reader, as is -1.
bool PortFailed(const _PortDevInfo& record);
// The result name of a port's state in the execution log: "Pass", "Fail", "Stopped" or "----".
const char* ExecuteStatusName(i32 status);
