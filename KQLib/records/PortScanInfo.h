// The fields of the main window's per-port device record that the USB walk writes, and the scan
// table of those records: entry k - 1 for port index k.
#pragma once

#include "KQLib/records/KQTypes.h"

struct _PortScanInfo {
    int nPortFound;           // 1 when a device that is not a hub is on the port
    u32 hHubHandle;           // the hub the port belongs to, as it was open during the walk
    char sDriverKeyName[80];  // the device's driver key
    char sDeviceID[80];       // the instance ID of the device with that key
};

extern _PortScanInfo tbl_ScanDevInfo[kMaxPorts];
