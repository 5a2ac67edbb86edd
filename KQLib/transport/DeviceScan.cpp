#include "KQLib/transport/DeviceScan.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/KQGlobal.h"
#include "KQLib/transport/DisplayUSB.h"
#include "KQLib/transport/PortDevice.h"
#include "platform/Clock.h"

namespace {

// Port index -> index of the disk record it took.
std::map<int, int> AssignPortRecords(int ports, int records) {
    std::map<int, int> out;
    records = std::clamp(records, 0, kMaxDevInfo);
    for (int k = 1; k <= std::min(ports, kMaxPorts); ++k) {
        std::string id(tbl_ScanDevInfo[k - 1].sDeviceID,
                       strnlen(tbl_ScanDevInfo[k - 1].sDeviceID, sizeof tbl_ScanDevInfo[k - 1].sDeviceID));
        if (id.empty()) continue;
        StrToLower(id.data());
        for (int r = 0; r < records; ++r) {
            _DevIfaceInfo& rec = gKQGlobal.DevInfo[r];
            if (rec.bAssigned || id != rec.parentDeviceId) continue;
            rec.bAssigned = 1;
            out[k] = r;
            break;
        }
    }
    return out;
}

}  // namespace

std::map<int, std::string> AssignScannedPorts(int ports, int records) {
    std::map<int, std::string> out;
    for (const auto& [k, r] : AssignPortRecords(ports, records))
        out[k] = gKQGlobal.DevInfo[r].deviceInterfaceDetailData.DevicePath;
    return out;
}

namespace {

// Gives every port the path the scan assigned it and takes it away from every other port, except
// from a port whose work runs: that one keeps its path, and no other port may take the path it
// keeps. Each port given a path is probed.
void BindPorts(const std::map<int, int>& assigned, DeviceScanResult& result) {
    std::set<std::string> kept;
    for (int port = 0; port < kMaxPorts; ++port)
        if (PortWorkRuns(static_cast<u8>(port))) kept.insert(PortDevicePath(static_cast<u8>(port)));
    kept.erase("");
    for (int port = 0; port < kMaxPorts; ++port) {
        const u8 index = static_cast<u8>(port);
        const auto it = assigned.find(port + 1);
        std::string path = it == assigned.end()
                               ? std::string()
                               : gKQGlobal.DevInfo[it->second].deviceInterfaceDetailData.DevicePath;
        if (!path.empty() && kept.count(path) && !PortWorkRuns(index)) {
            DebugLogPrint("Port(%d): %s stays with the running port that holds it\r\n", port + 1,
                          path.c_str());
            path.clear();
        }
        if (!SetPortDevicePath(index, path.c_str())) {
            DebugLogPrint("Port(%d) is running: its device stays as it was\r\n", port + 1);
            continue;
        }
        if (path.empty()) continue;
        ScannedPort p;
        p.port = port + 1;
        p.devicePath = path;
        auto& rec = AP_Instance[port];
        rec.bUsbBridge = 1;
        p.family = KQ_GetChipID(index);
        if (KQ_IsSataPathChip(p.family)) rec.bUsbBridge = 0;
        p.usbBridge = rec.bUsbBridge != 0;
        result.ports.push_back(std::move(p));
    }
}

}  // namespace

DeviceScanResult RunDeviceScan() {
    DeviceScanResult result;
    std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
    for (int attempt = 0; attempt < 10 && !result.walked; ++attempt) {
        g_ucUSBWalkState = 0;
        result.walkedPorts = fn_SetupDi_DisplayUSB();
        platform::clock().SleepMs(1000);
        result.walked = g_ucUSBWalkState == 0xFF;
    }
    std::map<int, int> assigned;
    int count = kMaxDevInfo;
    if (result.walked && EnumDiskDevices(gKQGlobal.DevInfo, &count)) {
        result.diskRecords = count;
        assigned = AssignPortRecords(result.walkedPorts, count);
    }
    // A scan that found nothing leaves no port with the drive it had before.
    BindPorts(assigned, result);
    return result;
}
