/*
 * Settles which connected ports a run takes and what each one is given, then carries that into the
 * port records and the saved settings. The order from RunPortOrder drives HandOutRunPorts, and the
 * RunHandOut it returns is what the message, the check for unscanned ports and PreparePortRecord
 * read. SaveRunStart stores the stepped counters together with the device sequence. The reuse list
 * is the one piece of state kept here between runs.
 */
#include "KQLib/run/PortHandOut.h"

#include <cstdio>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StationCounters.h"

namespace {

// N comes from the array itself, so the text is cut to N - 1 characters and ends in a null. The
// text goes through "%s" so that a percent sign in a scanned code is copied and not read as a
// format.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

std::vector<int> RunPortOrder(bool byPortMapping, const u8 (&devicePortNum)[kDeviceSlots],
                              const ConnectedPorts& connected) {
    std::vector<int> order;
    // With 20 drives connected the limit is 16; with 3 it is 3, which lets either loop below stop
    // as soon as every connected port is placed.
    const size_t limit = std::min<size_t>(connected.count(), kMaxRunWorkers);
    ConnectedPorts taken;
    // The range test comes before the bit tests, so a slot value of 200 (port 199) never indexes
    // the sets. Returning without adding also leaves the limit unused for that slot.
    auto take = [&](int port) {
        if (port < 0 || port >= kMaxPorts || !connected.test(port) || taken.test(port)) return;
        taken.set(port);
        order.push_back(port);
    };
    // Slots 3, 0, 3, 1 with ports 0 and 2 connected give the order 2, 0: the empty slot and the
    // repeat are passed over.
    if (byPortMapping) {
        for (u8 slot : devicePortNum) {
            if (order.size() >= limit) break;
            if (slot != 0) take(slot - 1);
        }
    } else {
        for (int port = 0; port < kMaxPorts && order.size() < limit; ++port) take(port);
    }
    return order;
}

std::vector<int> LeftOutPorts(const ConnectedPorts& connected, const std::vector<int>& order) {
    ConnectedPorts left = connected;
    for (int port : order)
        if (port >= 0 && port < kMaxPorts) left.reset(port);
    std::vector<int> out;
    for (int port = 0; port < kMaxPorts; ++port)
        if (left.test(port)) out.push_back(port);
    return out;
}

RunHandOut HandOutRunPorts(const std::vector<int>& order, const SerialRunConfig& config,
                           const SerialCounters& counters, SerialReuseList& reuse,
                           const PortBarcodeBuffers& barcodes, bool enPPID, bool enPSID,
                           const ConnectedPorts& failedBefore) {
    // Indexed by port number, not by place in the start order.
    std::vector<PortBarcode> scanned(kMaxPorts);
    for (int p = 0; p < kMaxPorts; ++p)
        scanned[p] = {barcodes.sPortBarcodeSN[p], barcodes.sPortBarcodeWWN[p]};
    auto fails = [&](int port) { return port >= 0 && port < kMaxPorts && failedBefore.test(port); };
    // Ports that failed before the run are taken out ahead of the allocation, so they use up no
    // number and step no counter.
    std::vector<int> given;
    for (int port : order)
        if (!fails(port)) given.push_back(port);
    const SerialAllocation allocation = AllocateRunSerials(given, config, counters, reuse, scanned);

    RunHandOut out;
    out.after = allocation.after;
    std::vector<PortSerial> inOrder;
    // The allocation is matched back by position, so its entries must be in the order of given.
    // For order 4, 7, 9 with 7 failed, port 4 takes the first entry, 7 gets a blank one and 9
    // takes the second. Should the entries run out, the remaining ports get blank ones too.
    auto next = allocation.ports.begin();
    for (int port : order) {
        if (fails(port) || next == allocation.ports.end()) {
            PortSerial none;
            none.port = port;
            inOrder.push_back(none);
        } else {
            inOrder.push_back(*next++);
        }
    }
    for (const PortSerial& s : inOrder) {
        PortHandOut h;
        h.port = s.port;
        h.sn = s.sn;
        h.wwn = s.wwn;
        h.snSource = s.snSource;
        h.snReused = s.snReused;
        h.wwnSource = s.wwnSource;
        h.snOutOfRange = s.endSnReached;
        h.message = s.message;
        h.reason = s.reason;
        h.why = s.why;
        // The range test stands first because the barcode tables are indexed by s.port right after
        // it.
        const bool inTable = s.port >= 0 && s.port < kMaxPorts && !config.rewrite && !fails(s.port);
        if (inTable && enPPID && !barcodes.sPortBarcodePPID[s.port].empty())
            h.ppid = barcodes.sPortBarcodePPID[s.port];
        if (inTable && enPSID && !barcodes.sPortBarcodePSID[s.port].empty()) {
            h.psid = barcodes.sPortBarcodePSID[s.port];
            // The PSID is a drive's credential: the log names that one was taken, not its text.
            DebugLogPrint("pPortDevInfo->sPSID : (%zu characters)\n", h.psid->size());
        }
        out.ports.push_back(std::move(h));
    }
    return out;
}

void PreparePortRecord(_PortDevInfo& record, const PortHandOut& h) {
    BeginRunRecord(record);
    record.bSerialReusable = 0;
    record.bRecordNotKept = 0;
    if (h.snOutOfRange) {
        // The port fails before any drive command: no serial number or WWN reaches its drive, so
        // its row and its log line show none (neither this run's nor an earlier run's).
        SetField(record.sSN, "");
        SetField(record.sWWN, "");
        record.nExecuteStatus = kExecSnOutOfRange;
    } else {
        // The SN and WWN are decided separately, so one can be handed out while the other is left
        // empty.
        SetField(record.sSN, h.snSource == NumberSource::Given ? h.sn : "");
        SetField(record.sWWN, h.wwnSource == NumberSource::Given ? h.wwn : "");
    }
    if (h.ppid) SetField(record.sPPID, *h.ppid);
    if (h.psid) SetField(record.sPSID, *h.psid);
}

std::string EndSerialNumberMessage(const RunHandOut& handOut) {
    std::string ports, lines;
    int count = 0;
    bool endOnly = true;
    for (const PortHandOut& h : handOut.ports) {
        if (!h.snOutOfRange) continue;
        ports += StrFormat("%sPort(%d)", count++ == 0 ? "" : ", ", h.port + 1);
        lines += "\n" + h.message;
        if (!h.reason.empty()) lines += " (" + h.reason + ")";
        // One port with another reason drops the opening sentence about the end serial number;
        // each port's own line still gives its cause.
        endOnly = endOnly && h.why == NoNumber::EndSerial;
    }
    if (count == 0) return {};
    return StrFormat("%s%s %s no serial number and %s at once.",
                     endOnly ? "The serial number reached the end serial number: " : "", ports.c_str(),
                     count == 1 ? "gets" : "get", count == 1 ? "fails" : "fail") +
           lines;
}

std::vector<int> PortsWithoutScannedNumber(const RunHandOut& handOut) {
    std::vector<int> out;
    for (const PortHandOut& h : handOut.ports)
        if (h.why == NoNumber::NotScanned) out.push_back(h.port);
    return out;
}

bool SaveRunStart(const std::string& path, const SerialCounters& counters, bool byPortMapping,
                  const u8 (&devicePortNum)[kDeviceSlots]) {
    // The counters live in the station's counters file; a settings file of another name (a copy
    // saved or loaded) takes the run's device sequence and keeps its own counter lines.
    StationCounters& station = TheStationCounters();
    // Saved first, so that a failure here returns before the settings in memory are changed.
    if (!station.path().empty() && !station.IsCountersFile(path)) {
        std::string why;
        if (!station.Save({counters.serialNum, counters.uid}, &why)) {
            DebugLogPrint("######### - the run's counters not saved to %s: %s\n", station.path().c_str(),
                          why.c_str());
            return false;
        }
    }
    SetSerialCounters(counters);
    KeepOwnCounterLines(path);
    IniSetString("Setting", "EnAutoAlignmentByPortMapping", byPortMapping ? "1" : "0");
    // Keys count from 1, so devicePortNum[0] goes to DevicePortNum_1. Empty slots are written as
    // 0, which replaces a port left there by an earlier sequence.
    for (int i = 0; i < kDeviceSlots; ++i)
        IniSetString("Setting", StrFormat("DevicePortNum_%d", i + 1).c_str(),
                     std::to_string(devicePortNum[i]).c_str());
    if (SaveSettingIniText(path) != 1) {
        DebugLogPrint("######### - the run's counters and device sequence not saved to %s\n", path.c_str());
        return false;
    }
    return true;
}

SerialReuseList& RunSerialReuseList() {
    // Made on the first call and returned by reference, so assigning to the result replaces the
    // list for the whole program.
    static SerialReuseList list;
    return list;
}
