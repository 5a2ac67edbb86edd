// Port snapshots as a run leaves them, for the tests of what a port's row shows.
#pragma once

#include <cstdio>

#include "KQLib/run/PortPanelRender.h"

namespace testsupport {

// A port whose drive is found and connected, in execution state `state`, with its serial number,
// WWN, a capacity of 244,198 MB (also the idle capacity) and an RDT result of the sorting
// firmware with the figures of rdt.
inline PortSnapshot ConnectedPort(int port, i32 state, const char* sn, const char* wwn, RowRdtSummary rdt) {
    PortSnapshot s;
    s.port = port;
    s.record.nPortFound = s.record.nPortChipConnect = 1;
    s.record.nExecuteStatus = state;
    std::snprintf(s.record.sSN, sizeof s.record.sSN, "%s", sn);
    std::snprintf(s.record.sWWN, sizeof s.record.sWWN, "%s", wwn);
    s.record.nCapacityMB = 244198;
    s.idle.capacityMB = 244198;
    s.rdt = rdt;
    s.rdt.rdtMode = true;
    s.rdt.previous = PreviousFirmware::Sorting;
    return s;
}

}  // namespace testsupport
