/*
 * Delivers USB device and disk arrivals and removals from one of two sources, each with a
 * descriptor to watch and a Read that empties its queue. The udev source translates kernel device
 * actions; the raised source carries one byte per event through a pipe. A separate atomic pointer
 * holds the installed source without owning it.
 */
#include "platform/DeviceEvents.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#ifdef FENMORA_HAVE_UDEV
#include <libudev.h>
#endif

namespace platform {

namespace {

std::atomic<DeviceEvents*> gInstalled{nullptr};

constexpr char kArrival = 'a';
constexpr char kRemoval = 'r';

#ifdef FENMORA_HAVE_UDEV
class UdevMonitor : public DeviceEvents {
public:
    // Takes over both references, which the destructor releases.
    UdevMonitor(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {}
    ~UdevMonitor() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    int Fd() const override { return udev_monitor_get_fd(monitor_); }
    std::vector<DeviceEventKind> Read() override {
        std::vector<DeviceEventKind> out;
        // The monitor's socket does not block: receive returns null once the queue is empty.
        while (udev_device* d = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(d);
            // Other actions, such as "change", add no event.
            if (action && !std::strcmp(action, "add")) out.push_back(DeviceEventKind::Arrival);
            if (action && !std::strcmp(action, "remove")) out.push_back(DeviceEventKind::Removal);
            udev_device_unref(d);
        }
        return out;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};
#endif

}  // namespace

std::unique_ptr<DeviceEvents> OpenUdevMonitor() {
#ifdef FENMORA_HAVE_UDEV
    udev* u = udev_new();
    if (!u) return nullptr;
    udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
    // The two filters are alternatives and are set before receiving starts. Matching "disk" leaves
    // partitions out, so a drive with three partitions gives one block event, not four.
    if (!m || udev_monitor_filter_add_match_subsystem_devtype(m, "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(m) < 0) {
        if (m) udev_monitor_unref(m);
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<UdevMonitor>(u, m);
#else
    return nullptr;
#endif
}

RaisedDeviceEvents::RaisedDeviceEvents() {
    // On failure both ends stay -1: Fd reports nothing to watch, and Raise and Read do nothing.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

RaisedDeviceEvents::~RaisedDeviceEvents() {
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void RaisedDeviceEvents::Raise(DeviceEventKind kind) {
    const char c = kind == DeviceEventKind::Arrival ? kArrival : kRemoval;
    // The pipe is non-blocking, so raising an event never holds up the calling thread.
    if (pipe_[1] >= 0) [[maybe_unused]]
        const ssize_t n = ::write(pipe_[1], &c, 1);
}

std::vector<DeviceEventKind> RaisedDeviceEvents::Read() {
    std::vector<DeviceEventKind> out;
    char buffer[64];
    ssize_t n;
    // This object keeps the write end open, so an empty pipe gives -1 and ends the loop. Seventy
    // waiting events take one read of 64 and one of 6.
    while (pipe_[0] >= 0 && (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            out.push_back(buffer[i] == kArrival ? DeviceEventKind::Arrival : DeviceEventKind::Removal);
    return out;
}

DeviceEvents* InstalledDeviceEvents() {
    return gInstalled.load();
}

void SetDeviceEvents(DeviceEvents* source) {
    gInstalled.store(source);
}

}  // namespace platform
