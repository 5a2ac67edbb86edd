// Device arrivals and removals: a USB device or a disk came or went. The window watches a source's
// descriptor and reads the events when it becomes readable. On Linux the source is a udev monitor
// (USB devices and disks); a simulated station installs a source of its own that raises the same
// events when a test plugs or unplugs a simulated drive.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class DeviceEventKind { Arrival, Removal };

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    // Readable while events wait; -1 when nothing can be watched.
    virtual int Fd() const = 0;
    // The events that wait, oldest first; never blocks.
    virtual std::vector<DeviceEventKind> Read() = 0;
};

// The machine's udev monitor of USB devices and disks; nullptr when udev cannot be reached (or
// the program was built without libudev).
std::unique_ptr<DeviceEvents> OpenUdevMonitor();

// Events raised by code, through a pipe so that they are watched like the udev monitor's.
class RaisedDeviceEvents : public DeviceEvents {
public:
    RaisedDeviceEvents();
    ~RaisedDeviceEvents() override;
    RaisedDeviceEvents(const RaisedDeviceEvents&) = delete;
    RaisedDeviceEvents& operator=(const RaisedDeviceEvents&) = delete;
    // Any thread.
    void Raise(DeviceEventKind kind);
    int Fd() const override { return pipe_[0]; }
    std::vector<DeviceEventKind> Read() override;

private:
    int pipe_[2] = {-1, -1};
};

// The source installed in place of the machine's (not owned); nullptr: the machine's.
DeviceEvents* InstalledDeviceEvents();
void SetDeviceEvents(DeviceEvents* source);

}  // namespace platform
