// The data test behind the quality check's three R/W items: a pattern written over the first part
// (or all) of the drive's user sectors in transfers of 128 sectors, flushed, and unless only the
// write is asked for, read back and compared; the whole pass repeated a number of cycles.
#pragma once

#include <functional>
#include <span>

#include "KQLib/records/KQTypes.h"

class PortSteps;

// The drive commands of the test, in a table so that the test can run over fakes.
struct QcDataCommands {
    std::function<u64(u8 port)> maxLba;  // the drive's sector count
    // One transfer of `sectors` (at most kQcChunkSectors) at lba through the buffer; on failure the
    // buffer starts with the failure record ({1, LBA} write, {2, LBA} read, {3, LBA, expected,
    // received, word offset} mismatch, 32-bit values).
    std::function<bool(u8 port, std::span<u8> buffer, u32 sectors, u64 lba)> writePattern;
    std::function<bool(u8 port, std::span<u8> buffer, u32 sectors, u64 lba)> readCompare;
    std::function<bool(u8 port)> flushCache;  // true when the drive confirmed the flush
};

// The drive's own commands.
QcDataCommands DriveQcDataCommands();

inline constexpr u32 kQcChunkSectors = 128;
inline constexpr u32 kQcFlushPauseMs = 3000;
// Bytes of a failure record kept for the report (the longest record, with the LBA's high word).
inline constexpr size_t kQcFailRecordBytes = 24;

// Tests LBA 0 up to percentage % of the drive (all of it from 100 on) for `cycles` cycles. True when
// every write, flush and compare succeeded. A failure does not end the cycles: later cycles still
// write (their read passes are skipped). The reply buffer (at least 64 KB) carries the transfers and
// ends with the first failure's record at its start. The pauses wait on the port's stop request; a
// stop ends the test at once, failed.
bool RWTestPercentageWithProgress(PortSteps& steps, const QcDataCommands& commands, std::span<u8> reply,
                                  u16 percentage, bool writeOnly, u16 cycles);
