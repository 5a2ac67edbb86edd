#include "KQLib/run/PortHandOut.h"

#include <cstdio>

#include "KQLib/log/DebugLog.h"
#include "KQLib/run/ErrorItems.h"

namespace {

template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace

std::vector<int> RunPortOrder(bool byPortMapping, const u8 (&devicePortNum)[kDeviceSlots],
                              const ConnectedPorts& connected) {
    std::vector<int> order;
    const size_t limit = std::min<size_t>(connected.count(), kMaxRunWorkers);
    ConnectedPorts taken;
    auto take = [&](int port) {
        if (port < 0 || port >= kMaxPorts || !connected.test(port) || taken.test(port)) return;
        taken.set(port);
        order.push_back(port);
    };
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
                           const PortBarcodeBuffers& barcodes, bool enPPID, bool enPSID) {
    std::vector<PortBarcode> scanned(kMaxPorts);
    for (int p = 0; p < kMaxPorts; ++p)
        scanned[p] = {barcodes.sPortBarcodeSN[p], barcodes.sPortBarcodeWWN[p]};
    SerialAllocation allocation = AllocateRunSerials(order, config, counters, reuse, scanned);

    RunHandOut out;
    out.after = allocation.after;
    for (const PortSerial& s : allocation.ports) {
        PortHandOut h;
        h.port = s.port;
        h.sn = s.sn;
        h.wwn = s.wwn;
        h.snOutOfRange = s.endSnReached;
        h.message = s.message;
        const bool inTable = s.port >= 0 && s.port < kMaxPorts;
        const bool scannedSn = inTable && !barcodes.sPortBarcodeSN[s.port].empty();
        h.snGiven = config.enSnBarcode ? scannedSn : !config.snInherit;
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

void PreparePortRecord(_PortDevInfo& record, const PortHandOut& h,
                       std::span<const std::string> testItemList) {
    for (const std::string& line : testItemList) {
        const int item = FindTestItemByStepName(line);
        if (item != 0) record.nItemResult[item] = kItemNotRun;
    }
    // The logged code and the bad CH/CE decoded from a drive's error log are only ever set by a
    // failure: a port that passes this run must not show or log the previous drive's.
    record.nLogErrorCode = 0;
    record.nBadCHCE = 0;
    record.nBadCHCENum = 0;
    if (h.snOutOfRange) {
        // The port fails before any drive command: no serial number or WWN reaches its drive, so
        // its row and its log line show none (neither this run's nor an earlier run's).
        SetField(record.sSN, "");
        SetField(record.sWWN, "");
        record.nExecuteStatus = kExecSnOutOfRange;
    } else {
        if (h.snGiven) SetField(record.sSN, h.sn);
        SetField(record.sWWN, h.wwn);
    }
    if (h.ppid) SetField(record.sPPID, *h.ppid);
    if (h.psid) SetField(record.sPSID, *h.psid);
}

SerialReuseList& RunSerialReuseList() {
    static SerialReuseList list;
    return list;
}
