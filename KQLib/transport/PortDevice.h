// The device of each port: the port's own copy of the path the device scan gave it, and the device
// opened on that path, kept open until the port gets another path or none. A request touches only
// its own port's record, so ports never wait for one another on the way to their drives.
#pragma once

#include <string>

#include "KQLib/records/KQTypes.h"

// Gives a port its device path (nullptr or "" takes it away) and opens the device on it. False,
// with the old path kept, while the port's work runs (see PortWorkerScope): a scan never changes
// the drive a running port talks to. A path that cannot be opened yet is kept; the port's next
// request tries again.
bool SetPortDevicePath(u8 port, const char* path);
// A copy of the port's device path; empty when it has none.
std::string PortDevicePath(u8 port);
// The errno of the last open of the port's device that failed (EACCES: the user may not open
// the node); 0 when the last open worked or none was tried.
int PortDeviceOpenError(u8 port);
// What the tool says when a drive's node may not be opened.
inline constexpr const char* kDeviceAccessDeniedText =
    "the drive cannot be opened: permission denied. Install the udev rule scripts/60-fenmora.rules "
    "and add the operator to the group \"fenmora\" (docs/real-drives.md)";
// True while a worker of the port runs.
bool PortWorkRuns(u8 port);

// Sends one request of ATAPathThrough on the port's device with the given time-out. PT_NO_PATH
// when the port has no path; a device that is not open (it could not be opened, or went away on
// an earlier request) is opened again first.
int SendOnPortDevice(u8 port, bool dataIn, const u8* cdb, u8 cdbLength, void* buffer, u32 length,
                     u32 timeoutSec);

// Work of a port begins and ends (PortWorkerScope); counted, so scopes may nest.
void BeginPortWork(u8 port);
void EndPortWork(u8 port);
