#include "platform/DeviceTree.h"

#include <atomic>
#include <cctype>
#include <cstdio>

namespace platform {

namespace {

std::atomic<DeviceTree*> gInstalled{nullptr};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "6:0:0:0" as "6_0_0_0": the identity texts keep ":" for the separator of nothing else.
std::string HctlPart(const std::string& hctl) {
    std::string s = hctl;
    for (char& c : s)
        if (c == ':') c = '_';
    return s;
}

}  // namespace

DeviceTree& deviceTree() {
    if (DeviceTree* t = gInstalled.load()) return *t;
    static LinuxDeviceTree linuxTree;
    return linuxTree;
}

void SetDeviceTree(DeviceTree* tree) {
    gInstalled.store(tree);
}

namespace {
std::string RootHubMarker(uint16_t bcd) {
    if (bcd >= 0x0300) return "root_hub30";
    if (bcd >= 0x0200) return "root_hub20";
    return "root_hub";  // full speed only: the walk leaves these out
}
}  // namespace

std::string RootHubInterfaceName(const std::string& kernelName, uint16_t bcdUsb) {
    return kernelName + "\\" + RootHubMarker(bcdUsb);
}

std::string RootHubInstanceId(const std::string& kernelName, uint16_t bcdUsb) {
    std::string marker = RootHubMarker(bcdUsb);
    for (char& ch : marker) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return "USB\\" + marker + "\\" + kernelName;
}

std::string UsbDeviceInstanceId(uint16_t vendorId, uint16_t productId, const std::string& kernelName) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
    return buf + kernelName;
}

// The drive's ID and its interface's key are built from the same parts, and the enumeration
// links them by finding the one in the other: "USBSTOR\DISK&6_0_0_0\sdb" loses its first eight
// characters and its backslash, giving "disk&6_0_0_0#sdb", which the key
// "usbstor#disk&6_0_0_0#sdb#{...}" holds. The block name closes the text, so "...0_0_0_1#sdb"
// is never found inside "...0_0_0_10#sdc".
std::string DiskDriveInstanceId(const std::string& bus, const std::string& hctl,
                                const std::string& blockName) {
    return bus + "\\DISK&" + HctlPart(hctl) + "\\" + blockName;
}

std::string DiskInterfaceKey(const std::string& bus, const std::string& hctl, const std::string& blockName) {
    return Lower(bus) + "#disk&" + HctlPart(hctl) + "#" + Lower(blockName) +
           "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace platform
