// The USB hub and port walk: numbers every downstream port of the high-speed root hubs depth
// first from 1, and records for each port with a device on it the device's driver key and
// instance ID in the scan table, so that the device scan can match them with the disks.
#pragma once

#include <optional>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortScanInfo.h"
#include "platform/DeviceTree.h"

// The running port index; after a walk, the last index handed out.
extern int g_StartUSBPortIndex;
// 0xFF when the walk went through without a failed hub request; otherwise the number of hub
// loops that a failed request ended (at most 0xFE). The device scan sets 0 before each walk.
extern u8 g_ucUSBWalkState;

// Bit of [RDSetting] DisableMptLog that leaves out the walk's tracing lines.
inline constexpr u16 kDisableUsbWalkTrace = 0x40;

// Walks every root hub; returns the number of port indexes handed out.
int fn_SetupDi_DisplayUSB();
// Opens a root hub, reads its port count and walks its ports; 0, or the system error code.
int EnumerateRootHub(const std::string& rootHubName);
// Walks ports 1 to numberOfPorts of an open hub, recursing into hubs.
void GetPortData(platform::UsbHub& hub, u8 numberOfPorts, int hubDepth);
// The driver key of the device on a port, or nothing.
std::optional<std::string> GetDriverKeyName(platform::UsbHub& hub, u8 port);
// The instance ID of the device-tree node with that driver key (letters compared without
// regard to case), in a buffer shared by all callers; nullptr when no node matches.
const char* DriverKeyToDeviceID(const char* driverKeyName);
