// The diagnostic program's NAND timing (DQS) sweep, and the status block of the sorting program.
#pragma once

#include "KQLib/records/KQTypes.h"

// The first 12 bytes of the sweep result.
struct _NandSweepResult {
    u8 bBestDQSI[2];
    u8 bBestDQSO[2];
    u8 bSafeDQSI[2][2];  // low and high edge of each safe range
    u8 bSafeDQSO[2][2];
};
static_assert(sizeof(_NandSweepResult) == 12);

// Sorting status values of the status block (byte 4).
inline constexpr u8 kSortStandby = 0;
inline constexpr u8 kSortRunning = 1;
inline constexpr u8 kSortFail = 2;
inline constexpr u8 kSortPass = 4;
inline constexpr u8 kSortPatternFail = 7;
inline constexpr u8 kSortPatternPass = 8;

// Sends the port's parameter block to the running GDP, then sweeps with the pattern file;
// buffer128k receives the result. False when the block is refused, the pattern file is missing,
// or the sweep or its result read fails.
bool VP_PROC_NandSweep(u8 port, u8* buffer128k, u32 argument);
// Reads the sorting program's 32-sector status block into buffer (at least 16 KB), polling while
// the drive is busy (at most maxBusyPolls busy answers; below 0 without a bound).
bool VP_PROC_SORT_STATUS(u8 port, u8* buffer, int maxBusyPolls = -1);
