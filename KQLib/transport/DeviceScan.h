// The device scan: the USB walk, the disk enumeration, and the port assignment that gives each
// walked port its disk; then each given port is bound to its disk and its bridge chip is probed,
// which chooses the port's command path (SATA commands through ATA pass-through, or SCSI).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KQLib/transport/DeviceAccessEnum.h"

// Port index (from 1) -> device path. Each of the first `ports` ports whose walk entry has a
// device ID takes the first of the first `records` disk records not yet given whose parent is
// that device (IDs compared lower-cased); the record is marked given.
std::map<int, std::string> AssignScannedPorts(int ports, int records);

struct ScannedPort {
    int port = 0;  // from 1
    std::string devicePath;
    ChipFamilyCode family = kChipUnknown;
    bool usbBridge = true;  // false once the probe sent the port down the SATA path
};

struct DeviceScanResult {
    bool walked = false;  // a USB walk went through without a failed hub request
    int walkedPorts = 0;  // port indexes the walk handed out
    int diskRecords = 0;  // disk records the enumeration kept
    std::vector<ScannedPort> ports;
};

// The whole scan: up to 10 walks, 1 s apart, until one goes through; the enumeration; the
// assignment. Each given port gets its own copy of the device path, with the device opened on it,
// and the bridge flag; its chip is probed with KQ_GetChipID, and a family whose vendor commands
// go as SATA commands clears the bridge flag. Every other port loses its path, so no port keeps a
// drive the scan did not give it. A port whose work runs keeps its path and device, and no other
// port is given that path. Only discovery: nothing is written to a disk.
DeviceScanResult RunDeviceScan();
