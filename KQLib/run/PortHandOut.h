// What each port of a run is given before its work starts: its place in the start order, its
// serial number and WWN (composed from the mask and the counters, or scanned), its PPID and PSID,
// and whether its serial number has reached the end serial number (the port then fails at once in
// state 6). Numbers are handed out only where the run writes them to its drives (SerialAllocator.h);
// the counters step in start order for each port given a number, whatever the port's result; a
// serial number that a failed download left unused (the reuse list) is given again first.
//
// How the window uses it, once the refusal checks have passed (window thread):
//   order   = RunPortOrder(s.EnAutoAlignmentByPortMapping, s.DevicePortNum, connected);
//   reuse   = RunSerialReuseList() (a copy: a refused START takes nothing out of it);
//   handOut = HandOutRunPorts(order, SerialRunConfigFromSettings(), SerialCountersFromSettings(),
//                             reuse, PortBarcodes(), s.EnPPID, s.EnPSID);
//   in the window, refuse the run while PortsWithoutScannedNumber(handOut) is not empty;
//   SaveRunStart(settingsFile, handOut.after, mapping, sequence)  -- before any port starts; refuse
//                                                                    the run if false;
//   RunSerialReuseList() = reuse
//   for each port of handOut.ports: BeginPortRun(port); WritePortRecord(port, PreparePortRecord(...));
//   show EndSerialNumberMessage(handOut) once when it is not empty; start the ports' work.
//   after the run: RunSerialReuseList().Update(WriteRunFiles(...).failedDownloadSns) with SNErrReuse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/DeviceSequence.h"

inline constexpr int kMaxRunWorkers = 16;

// The 0-based ports of a run in start order: with the port mapping on, the ports the 16 device
// slots name (1-based, 0 an empty slot), else the connected ports in ascending order. Only
// connected ports, each at most once, at most 16; a slot naming a port above 128 names none.
std::vector<int> RunPortOrder(bool byPortMapping, const u8 (&devicePortNum)[kDeviceSlots],
                              const ConnectedPorts& connected);
// The connected ports that a run in this order leaves out, ascending: past the 16th connected drive,
// or not named by the sequence. Each is shown and reported as not tested.
std::vector<int> LeftOutPorts(const ConnectedPorts& connected, const std::vector<int>& order);

struct PortHandOut {
    int port = 0;  // 0-based
    std::string sn;
    std::string wwn;
    // Given: sn / wwn go into the record. Drive: the record is emptied for the drive's own.
    NumberSource snSource = NumberSource::Drive;
    NumberSource wwnSource = NumberSource::Drive;
    bool snReused = false;  // sn came from the reuse list: a failed download's, given again by design
    std::optional<std::string> ppid;  // scanned PPID (EnPPID); the record's own stays otherwise
    std::optional<std::string> psid;  // scanned PSID (EnPSID)
    // No serial number for the port (the end serial number reached, a counter at the top of its
    // range, nothing scanned): state 6, it fails at once.
    bool snOutOfRange = false;
    NoNumber why = NoNumber::None;
    std::string message;  // shown for such a port ("Load SN = End SN,Port(%d)Err(%s)", ...)
    std::string reason;   // why, in words: its report and its result line say it
};

struct RunHandOut {
    std::vector<PortHandOut> ports;  // in start order
    SerialCounters after;            // the counters once every port has started
};

// The PPID and PSID scanned for a port are taken with [Setting] EnPPID / EnPSID, except in the
// rewrite program, which writes neither. A port of failedBefore (its drive did not answer before
// the run: it fails at once) keeps its place in the order but is given nothing and steps nothing.
RunHandOut HandOutRunPorts(const std::vector<int>& order, const SerialRunConfig& config,
                           const SerialCounters& counters, SerialReuseList& reuse,
                           const PortBarcodeBuffers& barcodes, bool enPPID, bool enPSID,
                           const ConnectedPorts& failedBefore = {});

// The ports of the hand-out that get no serial number because nothing (or a number another port
// took) was scanned for them; the window refuses START for them while an operator can scan.
std::vector<int> PortsWithoutScannedNumber(const RunHandOut& handOut);

// What a run's start writes into the settings file, in one atomic save before any port starts:
// the counters after the hand-out, and the device sequence the run takes (the port-mapping switch
// and the 16 slots), which may be an edited one that was not saved. After a kill the file then
// holds the counters past every number handed out and the sequence that run used. The rewrite
// program saves nothing (it hands out no number). False when the file could not be written.
[[nodiscard]] bool SaveRunStart(const std::string& path, const SerialCounters& counters, bool byPortMapping,
                                const u8 (&devicePortNum)[kDeviceSlots]);

// The one message that names every port of the run that gets no serial number, with each port's
// line and reason; empty when there is none.
std::string EndSerialNumberMessage(const RunHandOut& handOut);

// Writes a port's hand-out into its record before its work starts: the record made this run's
// (BeginRunRecord: no item result, code or bad CH/CE of an earlier run), the SN, WWN, PPID and
// PSID, and state 6 when the serial number is out of range (its SN and WWN then stay empty: none
// reaches the drive). A number the run does not hand out leaves its field empty, never an earlier
// drive's. A text longer than its field is cut to the field.
void PreparePortRecord(_PortDevInfo& record, const PortHandOut& handOut);

// The serial numbers that failed downloads left for later drives (window thread; lives as long as
// the program, as the counters do).
SerialReuseList& RunSerialReuseList();
