#include "KQLib/transport/PortDevice.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "KQLib/log/DebugLog.h"
#include "KQLib/transport/DeviceAccess.h"
#include "platform/StorageIo.h"

namespace {

// Everything a request of one port touches. Each record sits on its own cache lines, so that 128
// workers sending at once never share one.
struct alignas(64) PortLink {
    // Held for a whole request (a device takes one at a time) and while the scan changes the path.
    std::mutex mutex;
    std::string path;
    std::unique_ptr<platform::StorageDevice> device;
    int openError = 0;  // errno of the last open that failed; 0 after one that worked
    int workers = 0;
};

PortLink gLinks[kMaxPorts];

// Opens the link's path; a node the user may not open is named once per open with the way out.
void OpenLink(PortLink& link) {
    int error = 0;
    link.device = platform::OpenStorage(link.path, &error);
    link.openError = link.device ? 0 : error;
    if (error == EACCES || error == EPERM)
        DebugLogPrint("%s: %s\n", link.path.c_str(), kDeviceAccessDeniedText);
}

}  // namespace

bool SetPortDevicePath(u8 port, const char* path) {
    if (port >= kMaxPorts) return false;
    PortLink& link = gLinks[port];
    std::lock_guard g(link.mutex);
    if (link.workers > 0) return false;
    link.device.reset();
    link.path = path ? path : "";
    // The drive may have changed behind an unchanged path: the device is always opened anew.
    link.openError = 0;
    if (!link.path.empty()) OpenLink(link);
    return true;
}

std::string PortDevicePath(u8 port) {
    if (port >= kMaxPorts) return {};
    std::lock_guard g(gLinks[port].mutex);
    return gLinks[port].path;
}

int PortDeviceOpenError(u8 port) {
    if (port >= kMaxPorts) return 0;
    std::lock_guard g(gLinks[port].mutex);
    return gLinks[port].openError;
}

bool PortWorkRuns(u8 port) {
    if (port >= kMaxPorts) return false;
    std::lock_guard g(gLinks[port].mutex);
    return gLinks[port].workers > 0;
}

void BeginPortWork(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard g(gLinks[port].mutex);
    ++gLinks[port].workers;
}

void EndPortWork(u8 port) {
    if (port >= kMaxPorts) return;
    std::lock_guard g(gLinks[port].mutex);
    --gLinks[port].workers;
}

int SendOnPortDevice(u8 port, bool dataIn, const u8* cdb, u8 cdbLength, void* buffer, u32 length,
                     u32 timeoutSec) {
    if (port >= kMaxPorts) return PT_NO_PATH;
    PortLink& link = gLinks[port];
    std::lock_guard g(link.mutex);
    if (link.path.empty()) return PT_NO_PATH;
    if (!link.device) {
        OpenLink(link);
        if (!link.device) {
            DebugLogPrint("%s(INVALID_HANDLE_VALUE) = %s\r\n",
                          dataIn ? "ReadSCSICommandWithTimeOutValue" : "WriteSCSICommandWithTimeOutValue",
                          link.path.c_str());
            return PT_FAILED;
        }
    }
    u32 moved = 0;
    const int done =
        dataIn
            ? ReadSCSICommandOnDevice(link.device.get(), cdb, cdbLength, buffer, length, &moved, timeoutSec)
            : WriteSCSICommandOnDevice(link.device.get(), cdb, cdbLength, buffer, length, &moved, timeoutSec);
    return done ? PT_DONE : PT_FAILED;
}
