// The disk-interface records of the main window's global record: the disk enumeration fills
// them after every successful USB walk, the device scan gives them to the ports.
#pragma once

#include "KQLib/records/KQTypes.h"

inline constexpr int kMaxDevInfo = 256;
inline constexpr size_t kDevicePathRoom = 1392;

// One disk interface, with the USB device (or controller) it belongs to.
struct _DevIfaceInfo {
    char parentDeviceId[128];  // instance ID of the drive's parent, lower case
    struct {
        u32 cbSize;                        // 5, as the interface detail carries it
        char DevicePath[kDevicePathRoom];  // what the drive is opened by
    } deviceInterfaceDetailData;
    u32 devInst;        // device-tree node of the disk drive
    u32 parentDevInst;  // and of its parent
    u32 bAssigned;      // 1 once the device scan has given the record to a port
};

struct _KQGlobal {
    _DevIfaceInfo DevInfo[kMaxDevInfo];
};

extern _KQGlobal gKQGlobal;
