// The pass-through transport: every drive command, standard or vendor, leaves the tool here as one
// SCSI pass-through request with the port's time-out, through the platform's storage I/O.
#pragma once

#include <stop_token>

#include "KQLib/records/KQTypes.h"
#include "KQLib/transport/PortDevice.h"
#include "platform/StopToken.h"

namespace platform {
class StorageDevice;
}

// Results of ATAPathThrough; callers test for PT_DONE only.
enum PathThroughResult : int {
    PT_DONE = 1,      // the request was carried out
    PT_NO_PATH = -1,  // the port has no device path
    PT_FAILED = -2,   // not opened, request failed, stopped, or the drive refused it
};

inline constexpr u8 kPtDirOut = 0;  // data out, or no data
inline constexpr u8 kPtDirIn = 1;

// Sends one command block (12 or 16 bytes) to the drive of a port with the port's current
// PortCmdTimeOut. direction: nonzero for data in. length: bytes, 0 for none.
int ATAPathThrough(u8 port, u8 direction, const u8* cdb, u8 cdbLength, void* buffer, u32 length);

// One data-in (Read) or data-out (Write) request to a device path; 1 when done, 0 otherwise. The
// bytes the platform reports as moved go to *transferred whenever the request was sent.
int ReadSCSICommandWithTimeOutValue(const char* path, const u8* cdb, u8 cdbLength, void* buffer, u32 length,
                                    u32* transferred, u32 timeoutSec);
[[nodiscard]] int WriteSCSICommandWithTimeOutValue(const char* path, const u8* cdb, u8 cdbLength,
                                                   const void* buffer, u32 length, u32* transferred,
                                                   u32 timeoutSec);
// The same requests on a device already open (not nullptr).
int ReadSCSICommandOnDevice(platform::StorageDevice* device, const u8* cdb, u8 cdbLength, void* buffer,
                            u32 length, u32* transferred, u32 timeoutSec);
[[nodiscard]] int WriteSCSICommandOnDevice(platform::StorageDevice* device, const u8* cdb, u8 cdbLength,
                                           const void* buffer, u32 length, u32* transferred, u32 timeoutSec);

// Stop requests per port. Stop, the watchdog and closing the window call RequestPortStop; from then
// on the transport sends nothing more for that port, and every wait of the thread that runs the port
// (see PortWorkerScope) returns at once. ResetPortStop arms the port again before its next run.
void RequestPortStop(u8 port);
void ResetPortStop(u8 port);
bool PortStopRequested(u8 port);
std::stop_token PortStopToken(u8 port);

// Makes the calling thread the port's worker for its lifetime: the platform clock's waits and the
// storage layer then honour the port's stop request.
// While it lives, a device scan leaves the port's path and device as they are.
class PortWorkerScope {
public:
    explicit PortWorkerScope(u8 port) : port_(port), scope_(PortStopToken(port)) { BeginPortWork(port_); }
    ~PortWorkerScope() { EndPortWork(port_); }
    PortWorkerScope(const PortWorkerScope&) = delete;
    PortWorkerScope& operator=(const PortWorkerScope&) = delete;

private:
    u8 port_;
    platform::ScopedStopToken scope_;
};
