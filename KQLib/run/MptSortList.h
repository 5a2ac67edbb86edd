// The step list of the MPT and SORT tool modes after the start of a port's run: the DQS sweep, the
// module test with the bus and flash interface tests, the preformat, the loader block, the erase
// of every block, the download, the R/W test, the table check, the SMART step, and the sorting
// program's start. The drive procedures are reached through a table so that the list's order and
// judgements can be tested on their own.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"

class PortSteps;

struct MptProcedures {
    using Buffered = std::function<bool(u8 port, std::span<u8> buffer)>;
    // The DQS sweep: false when it did not run (no failure); the 12 result bytes then lead the buffer.
    Buffered nandSweep;
    std::function<void(u8 port, const _NandSweepResult& result)> dumpSweepLog;
    Buffered checkFlashModule;
    Buffered busInterfaceTest;
    std::function<bool(u8 port, std::span<u8> buffer, u8& detail, u8& partition)> flashInterfaceTest;
    // detail: the preformat's detail code (240-249) on failure.
    std::function<bool(u8 port, std::span<u8> buffer, bool eraseSearch, bool inheritFw, u8& detail)>
        preformat;
    Buffered getLoaderBlock;
    // Erase All Blocks: the code blocks first, then every block through the diagnostic program;
    // the program's bad-block list (BadBlockRec entries ending with 0) into the buffer.
    std::function<bool(u8 port)> clearCodeBlock;
    std::function<bool(u8 port)> eraseAllBlocks;
    Buffered getDefectTable;
    std::function<bool(u8 port, std::span<u8> buffer, const char* sn, const char* wwn, const char* psid)>
        download;
    Buffered rwTest;
    // Check Tables: the table pages, then the firmware's counters (0 unused; 1-4 the erase-fail,
    // program-fail, uncorrectable and read-fail counts).
    Buffered checkTables;
    std::function<bool(u8 port, std::span<u8> buffer, std::array<u32, 5>& counters)> checkTableFun;
    Buffered clearSetSmart;
    Buffered jumpToSorting;
    std::function<bool(u8 port)> enableVendorCmd;
    Buffered sortStatus;
    // SORT: before its first step, with the diagnostic program loaded, the result blocks the drive
    // already holds are noted as earlier ones (SortRunRecord.h); unset, nothing is noted.
    std::function<bool(u8 port)> noteEarlierResults;
    // SORT, at the end of the run's work on the drive: what it says of itself then.
    std::function<void(u8 port)> noteRunDrive;
    // MPT: at its start, whether the drive is the one the port's SORT run sorted (the run's
    // verdict stays the drive's); at its end, for such a drive only, what it says of itself then
    // (the serial number MPT wrote) is noted as the same drive. Unset, nothing is asked or noted.
    std::function<bool(u8 port)> sortRunsDrive;
    std::function<void(u8 port)> noteSortRunDriveRenamed;
};

// The table of the real procedures.
MptProcedures DriveMptProcedures();

// Runs the list for the configuration's tool mode (0 MPT, 1 SORT) on the steps' port.
void RunMptSortList(PortSteps& steps, const MptProcedures& procs);

// Erase All Blocks: counts the bad list's plane blocks per channel, bank position and plane into
// the port's BadInfo row (cleared first) and judges them against the per-plane limit, or with
// partial-good firmware the sum against the per-drive limit. True when within the limits.
bool CountEraseAllBadBlocks(u8 port, std::span<const u8> badList, const _AP_INIState& settings,
                            u16 badPerDrive);
