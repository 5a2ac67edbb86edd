// The step list of the MPT and SORT tool modes after the start of a port's run: the module test
// with the bus and flash interface tests, the loader block, the download, the R/W test, the SMART
// step, and the sorting program's start. The drive procedures are reached through a table so that
// the list's order and judgements can be tested on their own.
#pragma once

#include <functional>
#include <span>

#include "KQLib/records/KQTypes.h"

class PortSteps;

struct MptProcedures {
    using Buffered = std::function<bool(u8 port, std::span<u8> buffer)>;
    Buffered checkFlashModule;
    Buffered busInterfaceTest;
    std::function<bool(u8 port, std::span<u8> buffer, u8& detail, u8& partition)> flashInterfaceTest;
    Buffered getLoaderBlock;
    std::function<bool(u8 port, std::span<u8> buffer, const char* sn, const char* wwn, const char* psid)>
        download;
    Buffered rwTest;
    Buffered clearSetSmart;
    Buffered jumpToSorting;
    std::function<bool(u8 port)> enableVendorCmd;
    Buffered sortStatus;
};

// The table of the real procedures.
MptProcedures DriveMptProcedures();

// Runs the list for the configuration's tool mode (0 MPT, 1 SORT) on the steps' port.
void RunMptSortList(PortSteps& steps, const MptProcedures& procs);
