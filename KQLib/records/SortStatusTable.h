// The sorting firmware's status byte (offset 4 of its status page 0) and what it means, in one
// table for every reader: the device scan, the sorting status poll and the port rows.
//   0 standby, 1 running        -> still running
//   4, 5, 6, and 8 (finished,   -> finished, Pass
//   its pattern test passed)
//   2                           -> finished, Fail
//   3, 7, 9-255                 -> finished without a sorting result (nSortStatus 2)
#pragma once

#include <cstring>
#include <span>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

// nSortStatus of a drive that finished without a sorting result.
inline constexpr i32 kSortStatusNoResult = 2;
// The status byte "finished, fail".
inline constexpr u8 kSortStatusFinishedFail = 2;

// A status page of the sorting program starts with its mark "SORT" (no terminator); the status
// byte follows it.
inline bool HasSortMark(std::span<const u8> page) {
    return page.size() > 4 && std::memcmp(page.data(), "SORT", 4) == 0;
}

enum class SortPhase { Running, Pass, Fail, NoResult };

struct SortStatusMeaning {
    SortPhase phase = SortPhase::NoResult;
    i32 executeStatus = kExecSortFinished;  // nExecuteStatus
    i32 linkState = kExecSortFinished;      // nSortLinkState: 3 still running, 4 finished
    i32 sortStatus = kSortStatusNoResult;   // nSortStatus
};

inline SortStatusMeaning MeaningOfSortStatus(u8 status) {
    switch (status) {
        case 0:
        case 1:
            return {SortPhase::Running, kExecSortRunning, kExecSortRunning, status};
        case 4:
        case 5:
        case 6:
        case 8:
            return {SortPhase::Pass, kExecSortFinished, kExecSortFinished, status};
        case 2:
            return {SortPhase::Fail, kExecSortFinished, kExecSortFinished, kSortStatusNoResult};
        default:
            return {SortPhase::NoResult, kExecSortFinished, kExecSortFinished, kSortStatusNoResult};
    }
}

// How a port row reads nSortStatus of a finished drive.
inline bool SortStatusShowsPass(i32 s) {
    return s == 4 || s == 5 || s == 6 || s == 8;
}
inline bool SortStatusShowsFail(i32 s) {
    return s == 2 || s == 7;
}
