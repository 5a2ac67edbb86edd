// The whole run of one port for every tool mode: the start of the run (the diagnostic program or
// the system firmware, the drive's identity, the previous-information checks of an MPT run with
// preformat, the serial number and WWN shown), then the step list of the mode. The run engine calls
//   RunPortSteps(steps, stop, [&](PortSteps& s) { RunPortWorker(s, procs); });
// on the port's own thread; the frame around it (state, result, progress, stop and watchdog) is
// PortSteps'. The drive procedures are reached through a table so that tests can bind fakes.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/QcMdiSteps.h"

class PortSteps;

struct PortProcedures {
    // The diagnostic program into the controller. The worker's load is always a full one: a port
    // never relies on a program another port's timing may or may not have left running.
    std::function<bool(u8 port, std::span<u8> buffer, GdpLoad load)> loadGdp;
    // QC and MDI: the drive into its system firmware (identify512: 512 bytes of scratch, the
    // IDENTIFY data of the last poll); false fails the port.
    std::function<bool(u8 port, std::span<u8> identify512)> jumpToSystem;
    // The drive's IDENTIFY data (512 bytes) into the buffer: IDENTIFY DEVICE, or behind a bridge on
    // the USB command path the identity the drive's device information reports.
    std::function<bool(u8 port, std::span<u8> buffer)> identify;
    // The previous-information checks of an MPT run with preformat, in their order. Each may
    // change the record's serial number, WWN, timing and codes.
    using Check = std::function<bool(u8 port, _PortDevInfo& record)>;
    Check checkRdtResult;
    Check keepRdtInfo;
    Check inheritFwInfo;
    Check keepTmcInfo;
    MptProcedures mpt;
    QcMdiProcedures qcmdi;
};

// The table of the real procedures.
PortProcedures DrivePortProcedures();

// The worker routine of one port (inside RunPortSteps).
void RunPortWorker(PortSteps& steps, const PortProcedures& procs);

// The WWN a port shows: a bare 9-character UID becomes "5" + OUI + UID; nothing without EnWWN.
std::string ShownWwn(const char* wwn, const char* oui, bool enWwn);
