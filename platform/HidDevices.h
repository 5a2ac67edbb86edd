// USB HID devices as the tool sees them: the devices of one vendor and product number with their
// strings, and one output report written to one of them. Linux uses the HIDAPI library (hidraw);
// tests install a simulated device set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
    std::string path;  // names the device for Write
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;  // UTF-8; empty when the device gives none
    std::string product;
    std::string serial;
};

class HidDevices {
public:
    virtual ~HidDevices() = default;
    // The devices with this vendor and product number, in the order the system lists them.
    virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) = 0;
    // Writes one output report (its first byte the report number) to the device at path: the
    // bytes written, or -1 when the device cannot be opened or the write fails.
    virtual int Write(const std::string& path, std::span<const uint8_t> report) = 0;
};

// The process-wide HID access: HIDAPI unless a test installs another (not owned).
HidDevices& hidDevices();
void SetHidDevices(HidDevices* devices);

}  // namespace platform
