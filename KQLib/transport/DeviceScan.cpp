#include "KQLib/transport/DeviceScan.h"

#include <algorithm>
#include <cstring>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/DisplayUSB.h"
#include "KQLib/records/KQGlobal.h"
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

DeviceScanResult RunDeviceScan() {
    DeviceScanResult result;
    std::memset(tbl_ScanDevInfo, 0, sizeof tbl_ScanDevInfo);
    for (int attempt = 0; attempt < 10 && !result.walked; ++attempt) {
        g_ucUSBWalkState = 0;
        result.walkedPorts = fn_SetupDi_DisplayUSB();
        platform::clock().SleepMs(1000);
        result.walked = g_ucUSBWalkState == 0xFF;
    }
    if (!result.walked) return result;
    int count = kMaxDevInfo;
    if (!EnumDiskDevices(gKQGlobal.DevInfo, &count)) return result;
    result.diskRecords = count;
    for (const auto& [k, r] : AssignPortRecords(result.walkedPorts, count)) {
        ScannedPort p;
        p.port = k;
        p.devicePath = gKQGlobal.DevInfo[r].deviceInterfaceDetailData.DevicePath;
        auto& rec = AP_Instance[k - 1];
        rec.pDevicePath = gKQGlobal.DevInfo[r].deviceInterfaceDetailData.DevicePath;
        rec.bUsbBridge = 1;
        p.family = KQ_GetChipID(static_cast<u8>(k - 1));
        if (KQ_IsSataPathChip(p.family)) rec.bUsbBridge = 0;
        p.usbBridge = rec.bUsbBridge != 0;
        result.ports.push_back(std::move(p));
    }
    return result;
}
