// The station's USB topology: root hubs, external hubs, USB-to-SATA bridges (each with the chip
// token its INQUIRY answer carries and the simulated drive behind it, if any), other USB devices,
// and drives on the host's own SATA controller. It serves the tool's device tree, so a device
// scan walks it and finds its drives exactly as it finds real ones: the same port numbering, the
// same identity texts, the drive paths of the station's drives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceTree.h"

namespace drivesim {

// The hub requests that a fault can be injected into.
enum class HubRequest { NodeInformation, ConnectionInformation, ConnectionName, DriverKeyName };

class SimTopology : public platform::DeviceTree {
public:
    SimTopology();
    ~SimTopology() override;

    // Each Add gives the new device's name, or "" when the hub or the port does not exist or the
    // port is taken.
    // A root hub with ports; bcdUsb 0x0200 or 0x0300 (walked), 0x0110 (left out by the walk).
    // Returns its name ("usb1").
    std::string AddRootHub(int ports, uint16_t bcdUsb = 0x0200);
    // An external hub on a port of hub; returns its name ("1-2").
    std::string AddHub(const std::string& hub, int port, int ports, uint16_t bcdUsb = 0x0210);
    // A bridge on a port; drivePath is the simulated drive behind it ("" for a bridge with no
    // drive). chipToken is what the bridge answers at bytes 36-39 of INQUIRY. Returns its name.
    std::string AddBridge(const std::string& hub, int port, const std::string& drivePath,
                          const std::string& chipToken, uint16_t vendorId = 0xF0E1,
                          uint16_t productId = 0x0A01, uint16_t bcdUsb = 0x0210, uint32_t speedMbps = 480);
    // A USB device that is no disk (a keyboard, a scanner); bcdUsb 0x0110 for a USB 1.1 one.
    std::string AddUsbDevice(const std::string& hub, int port, uint16_t vendorId, uint16_t productId,
                             uint16_t bcdUsb = 0x0200);
    // A drive on the host's SATA controller (no USB port).
    void AddSataDrive(const std::string& drivePath);
    // Removes whatever is on the port (a hub with everything behind it).
    void Unplug(const std::string& hub, int port);
    // The port reports a failure status (2 to 5) instead of its device.
    void SetPortStatus(const std::string& hub, int port, uint8_t status);
    // The next times requests of that kind on that port fail (port 0 for NodeInformation).
    void FailRequest(const std::string& hub, int port, HubRequest request, int times);

    // Tells whether a drive is on its port now: a drive that is not is no disk of the machine.
    // Without it, every drive given to AddBridge or AddSataDrive is there.
    void SetDrivePresence(std::function<bool(const std::string& drivePath)> present);

    // The chip token of the bridge whose drive has this path; "" when there is none.
    std::string ChipTokenOf(const std::string& drivePath) const;
    // Paths of every drive of the topology, bridges first in walk order, then SATA drives.
    std::vector<std::string> DrivePaths() const;

    // platform::DeviceTree
    bool ListUsbHubs(std::vector<std::string>* names) override;
    std::unique_ptr<platform::UsbHub> OpenUsbHub(const std::string& name, int* error) override;
    platform::DevNode Root() override;
    platform::DevNode FirstChild(platform::DevNode node) override;
    platform::DevNode NextSibling(platform::DevNode node) override;
    platform::DevNode Parent(platform::DevNode node) override;
    bool DriverKey(platform::DevNode node, std::string* key) override;
    bool InstanceId(platform::DevNode node, std::string* id) override;
    bool ListDiskDrives(std::vector<platform::DevNode>* drives) override;
    bool ListDiskInterfaces(std::vector<platform::DiskInterface>* interfaces) override;
    bool DescribePath(const std::string& path, platform::BlockIdentity* out) override;
    bool DescribeDevNumber(uint32_t major, uint32_t minor, platform::BlockIdentity* out) override;

    struct Device;  // a USB device on a port (hub, bridge or other)
    struct Disk;

private:
    class Hub;
    struct Node;
    Device* FindLocked(const std::string& name) const;
    const Disk* FindDiskLocked(const std::function<bool(const Disk&)>& match) const;
    Device* PortOwnerLocked(const std::string& hub, int port) const;
    void RebuildNodesLocked();
    bool ConsumeFault(const std::string& hub, int port, HubRequest request);
    std::string AddDeviceLocked(const std::string& hub, int port, std::unique_ptr<Device> d);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> roots_;
    std::vector<std::unique_ptr<Disk>> sataDisks_;
    std::map<std::string, int> faults_;  // "hub|port|request" -> failures left
    std::vector<Node> nodes_;
    std::function<bool(const std::string&)> present_;
    int nextHost_ = 10;
    uint32_t nextDisk_ = 0;
};

}  // namespace drivesim
