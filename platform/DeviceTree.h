// The device tree: USB hubs and their ports, the nodes of the machine's device hierarchy, and the
// disks with the nodes they are opened by. The library's USB walk and disk enumeration ask only
// this interface, so the same code finds real drives (LinuxDeviceTree, over sysfs) and the drives
// of a simulated station (drivesim's topology).
//
// Names on Linux:
// - A USB hub's name is its kernel name ("usb3" for a root hub, "3-2" for the hub on port 2 of
//   bus 3). Root hubs are listed with their speed class after a backslash: "usb1\root_hub20",
//   "usb2\root_hub30", and a full-speed-only root hub as "usb3\root_hub", so that the walk can
//   keep to the high-speed root hubs by name.
// - A USB device's driver key is its kernel name ("3-2.1"); its instance ID is
//   "USB\VID_vvvv&PID_pppp\<kernel name>" (root hubs: "USB\ROOT_HUBnn\usbN").
// - A disk drive's instance ID is "<BUS>\DISK&h_c_t_l\<block name>", BUS being USBSTOR for a disk
//   behind a USB device, SCSI for other SCSI-attached disks (SATA included) and the driver's name
//   in capitals for the rest (NVME, VIRTIO, ...). Its disk interface carries the same identity as
//   its key, "<bus>#disk&h_c_t_l#<block name>#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", and the
//   node it is opened by as its path: "/dev/sgN" when the disk has a SCSI generic node, else
//   "/dev/<block name>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A node of the device hierarchy; 0 is no node. Values stay valid until the tree is listed anew
// (ListUsbHubs or ListDiskDrives, which take a fresh picture of the hierarchy).
using DevNode = uint32_t;

// What a hub reports about one of its ports.
struct UsbConnection {
    uint8_t status = 0;  // 0 no device, 1 connected, 2 enumeration failed, 3 general failure,
                         // 4 overcurrent, 5 not enough power
    uint16_t bcdUsb = 0;
    bool isHub = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t speedMbps = 0;  // 0 when unknown
};

// An open hub. Requests return 0 or an errno-style code.
class UsbHub {
public:
    virtual ~UsbHub() = default;
    // The handle value the scan table keeps to name the hub.
    virtual uint32_t HandleValue() const = 0;
    virtual int NodeInformation(uint8_t* portCount) = 0;
    virtual int ConnectionInformation(uint8_t port, UsbConnection* out) = 0;
    // The name by which the hub on the port (or the device on it) is opened.
    virtual int ConnectionName(uint8_t port, std::string* name) = 0;
    virtual int DriverKeyName(uint8_t port, std::string* key) = 0;
};

struct DiskInterface {
    std::string path;  // what the drive is opened by; empty when the detail cannot be read
    std::string key;   // the interface's identity text (see above)
};

// A storage device number: disks and the partitions on them share type and number.
struct StorageNumber {
    uint32_t deviceType = 0;  // 7: disk
    uint32_t deviceNumber = 0;
    uint32_t partitionNumber = 0;
};
inline constexpr uint32_t kFileDeviceDisk = 7;

// What a device path or a mounted block device resolves to.
struct BlockIdentity {
    StorageNumber number;
    std::string diskNode;                   // node of the whole disk ("/dev/sdb", "sim:...")
    std::vector<std::string> backingDisks;  // whole-disk nodes under it (itself, or the
                                            // members of a device-mapper or md device)
    bool held = false;  // the disk or one of its partitions is held by another block device
                        // (an LVM volume, a RAID or crypt device), mounted or not
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // USB hub interfaces, in the order the system lists them (none on a machine without a USB
    // bus); false when they cannot be listed.
    virtual bool ListUsbHubs(std::vector<std::string>* names) = 0;
    // nullptr with *error set when the hub cannot be opened.
    virtual std::unique_ptr<UsbHub> OpenUsbHub(const std::string& name, int* error) = 0;

    // The device hierarchy, walked the way the configuration manager is: root, first child, next
    // sibling, parent. Each gives 0 when there is no such node.
    virtual DevNode Root() = 0;
    virtual DevNode FirstChild(DevNode node) = 0;
    virtual DevNode NextSibling(DevNode node) = 0;
    virtual DevNode Parent(DevNode node) = 0;
    virtual bool DriverKey(DevNode node, std::string* key) = 0;
    virtual bool InstanceId(DevNode node, std::string* id) = 0;

    // Present disk drives (their nodes) and disk interfaces, in enumeration order; false when
    // the list cannot be made.
    virtual bool ListDiskDrives(std::vector<DevNode>* drives) = 0;
    virtual bool ListDiskInterfaces(std::vector<DiskInterface>* interfaces) = 0;

    // A device or partition path ("/dev/sg1", "/dev/sdb1", "sim:...").
    virtual bool DescribePath(const std::string& path, BlockIdentity* out) = 0;
    // A block device by its device number, as the mount table names it.
    virtual bool DescribeDevNumber(uint32_t major, uint32_t minor, BlockIdentity* out) = 0;
};

// The tree over a sysfs root ("/sys" normally; tests pass a fixture tree). Node paths are given
// under devRoot ("/dev").
class SysfsFiles;

class LinuxDeviceTree : public DeviceTree {
public:
    explicit LinuxDeviceTree(std::filesystem::path sysRoot = "/sys", std::string devRoot = "/dev");
    // The same over other files (not owned; they outlive the tree and its hubs).
    LinuxDeviceTree(const SysfsFiles& files, std::filesystem::path sysRoot, std::string devRoot);
    ~LinuxDeviceTree() override;
    bool ListUsbHubs(std::vector<std::string>* names) override;
    std::unique_ptr<UsbHub> OpenUsbHub(const std::string& name, int* error) override;
    DevNode Root() override;
    DevNode FirstChild(DevNode node) override;
    DevNode NextSibling(DevNode node) override;
    DevNode Parent(DevNode node) override;
    bool DriverKey(DevNode node, std::string* key) override;
    bool InstanceId(DevNode node, std::string* id) override;
    bool ListDiskDrives(std::vector<DevNode>* drives) override;
    bool ListDiskInterfaces(std::vector<DiskInterface>* interfaces) override;
    bool DescribePath(const std::string& path, BlockIdentity* out) override;
    bool DescribeDevNumber(uint32_t major, uint32_t minor, BlockIdentity* out) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide tree: the Linux one over "/sys" unless a program or test installs another.
DeviceTree& deviceTree();
// Installs a tree (not owned); nullptr goes back to the Linux one.
void SetDeviceTree(DeviceTree* tree);

// Identity texts shared by every tree, so that real and simulated disks read alike.
// "usb1\root_hub20" and "USB\ROOT_HUB20\usb1" for a root hub of that bcdUSB.
std::string RootHubInterfaceName(const std::string& kernelName, uint16_t bcdUsb);
std::string RootHubInstanceId(const std::string& kernelName, uint16_t bcdUsb);
std::string UsbDeviceInstanceId(uint16_t vendorId, uint16_t productId, const std::string& kernelName);
std::string DiskDriveInstanceId(const std::string& bus, const std::string& hctl,
                                const std::string& blockName);
std::string DiskInterfaceKey(const std::string& bus, const std::string& hctl, const std::string& blockName);

}  // namespace platform
