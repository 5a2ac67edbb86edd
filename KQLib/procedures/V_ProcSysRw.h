// Two steps of an MPT run on the freshly downloaded system firmware: the read/write test ("R/W
// Test") and the SMART set-up ("Clear/Set SMART").
#pragma once

#include "KQLib/records/KQTypes.h"

// First 32-bit word of the working buffer after a failure: 1 a write failed, 2 a read failed,
// 3 read-back data differ (see V_AccessVerify.h), 4 the jump to the system firmware failed.
inline constexpr u32 kRwFailJump = 4;

// Time-out of one TRIM (seconds); a station whose command time-out is longer keeps its own.
inline constexpr u32 kTrimTimeoutSec = 60;

// The R/W test: a fixed script of writes, read-back compares, zero writes and TRIMs at about
// sixteen points spread over the whole LBA range, then the first and last sectors, FLUSH CACHE
// and the controller's SATA error register. buffer: at least 65,536 bytes. On failure the
// port's AP_Instance.ucRWTestFailStep holds the failing step (1-39) and the buffer the record of
// the failed transfer; a failed jump leaves kRwFailJump in the first word and the step alone.
bool VP_PROC_FW_RWTest(u8 port, u8* buffer);

// Clears the drive's SMART attributes ([TestItems] EnResetSmart) and writes the SMART setting
// block ([TestItems] EnSetSmart). buffer: at least 512 bytes.
bool VP_PROC_ClearSetSmart(u8 port, u8* buffer);

// The test-point units (1 GiB each) that the R/W test visits on a drive of the given capacity in
// MiB: 0, S, 2S, ... below G = MiB / 1024, with S = G / 16 + 1.
struct RwTestPoints {
    u64 units;   // G
    u64 stride;  // S
};
RwTestPoints RwTestPointsOf(u64 capacityMB);
inline constexpr u64 kRwUnitSectors = 2097152;
