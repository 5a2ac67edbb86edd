// The device scan's port assignment as the tests run it: each port whose walk entry has a device
// ID takes the first disk record not yet given whose parent is that device.
#pragma once

#include <map>
#include <string>

#include "KQLib/DeviceAccessEnum.h"
#include "KQLib/DisplayUSB.h"

namespace testsupport {

// Port index -> device path of the record it took.
inline std::map<int, std::string> AssignScannedPorts(int ports, int records) {
    std::map<int, std::string> out;
    for (int k = 1; k <= std::min(ports, kMaxPorts); ++k) {
        std::string id = tbl_ScanDevInfo[k - 1].sDeviceID;
        if (id.empty()) continue;
        StrToLower(id.data());
        for (int r = 0; r < records; ++r) {
            _DevIfaceInfo& rec = gKQGlobal.DevInfo[r];
            if (rec.bAssigned || id != rec.parentDeviceId) continue;
            rec.bAssigned = 1;
            out[k] = rec.deviceInterfaceDetailData.DevicePath;
            break;
        }
    }
    return out;
}

}  // namespace testsupport
