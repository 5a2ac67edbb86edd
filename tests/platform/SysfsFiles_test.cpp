// The files under the device tree held in memory: paths resolved as the disk resolves them, and
// the device tree over a memory copy of a station answering as over the station itself.
#include "platform/SysfsFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/DeviceTree.h"

namespace {

namespace fs = std::filesystem;

// Returned by value, so a test can change its tree without touching another's. Folders such as
// /s/devices/pci are not added on their own; the tests expect them to exist because something
// below them was added.
platform::MemorySysfsFiles SmallTree() {
    platform::MemorySysfsFiles f;
    f.AddFile("/s/devices/pci/usb1/busnum", "1\nsecond line\n");
    f.AddFolder("/s/devices/pci/usb1/1-1");
    // A relative target counts from the folder holding the link: three steps up from
    // /s/bus/usb/devices is /s, which gives /s/devices/pci/usb1.
    f.AddLink("/s/bus/usb/devices/usb1", "../../../devices/pci/usb1");
    f.AddLink("/s/abs", "/s/devices/pci");
    f.AddLink("/s/loop/a", "b");
    f.AddLink("/s/loop/b", "a");
    return f;
}

TEST(MemorySysfsFilesTest, ResolvesPathsAsTheDiskDoes) {
    const platform::MemorySysfsFiles f = SmallTree();
    struct {
        const char* path;
        const char* canonical;  // "" when it does not exist
    } cases[] = {
        {"/s/devices/pci/usb1", "/s/devices/pci/usb1"},
        {"/s/bus/usb/devices/usb1", "/s/devices/pci/usb1"},          // a relative link
        {"/s/bus/usb/devices/usb1/1-1", "/s/devices/pci/usb1/1-1"},  // through a link
        {"/s/bus/usb/devices/usb1/..", "/s/devices/pci"},            // ".." after the link is followed
        {"/s/abs/usb1/busnum", "/s/devices/pci/usb1/busnum"},        // an absolute link
        {"/s/./devices//pci", "/s/devices/pci"},
        {"/s/loop/a", ""},                     // links in a ring
        {"/s/devices/pci/usb1/busnum/x", ""},  // a file is no folder
        {"/s/missing", ""},
        {"s/devices", ""},  // relative paths are not looked up
    };
    // For "/s/bus/usb/devices/usb1/..", dropping the last two parts as text would give
    // /s/bus/usb/devices; the expected /s/devices/pci needs the link resolved first.
    for (const auto& c : cases) EXPECT_EQ(f.Canonical(c.path), c.canonical) << c.path;

    std::string line;
    ASSERT_TRUE(f.ReadFirstLine("/s/bus/usb/devices/usb1/busnum", &line));
    EXPECT_EQ(line, "1");
    EXPECT_FALSE(f.ReadFirstLine("/s/devices/pci", &line));
    EXPECT_TRUE(f.IsSymlink("/s/bus/usb/devices/usb1"));
    // Only the last part of a path decides: 1-1 is a real folder, though the way to it goes
    // through a link.
    EXPECT_FALSE(f.IsSymlink("/s/bus/usb/devices/usb1/1-1"));
    EXPECT_TRUE(f.IsDirectory("/s/bus/usb/devices/usb1"));
    EXPECT_FALSE(f.IsDirectory("/s/devices/pci/usb1/busnum"));
    // List gives bare names in no promised order, hence the sort before comparing.
    std::vector<std::string> names = f.List("/s/bus/usb/devices/usb1");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1-1", "busnum"}));
    EXPECT_TRUE(f.List("/s/devices/pci/usb1/busnum").empty());
}

// Answers follow the tree as it grows and as files change, after the same paths were asked before;
// a copy answers for itself.
TEST(MemorySysfsFilesTest, AnswersFollowTheTreeAsItChanges) {
    platform::MemorySysfsFiles f = SmallTree();
    // These misses are asked on purpose before the tree grows: an answer remembered from here
    // would show up as stale below.
    EXPECT_FALSE(f.Exists("/s/new/x"));
    EXPECT_EQ(f.Canonical("/s/rel/usb1/busnum"), "");
    EXPECT_FALSE(f.IsSymlink("/s/rel"));
    std::string line;
    ASSERT_TRUE(f.ReadFirstLine("/s/abs/usb1/busnum", &line));
    EXPECT_EQ(line, "1");

    // Copied after the questions and before the changes, so it must keep the old answers whatever
    // is done to f.
    const platform::MemorySysfsFiles before = f;
    f.AddFolder("/s/new/x");
    f.AddLink("/s/rel", "devices/pci");
    // Set by its real path but read back below through /s/abs, so the new content must show by way
    // of links too.
    ASSERT_TRUE(f.SetFile("/s/devices/pci/usb1/busnum", "7\n"));
    EXPECT_TRUE(f.Exists("/s/new/x"));
    EXPECT_TRUE(f.IsDirectory("/s/new/x"));
    EXPECT_EQ(f.Canonical("/s/rel/usb1/busnum"), "/s/devices/pci/usb1/busnum");
    EXPECT_TRUE(f.IsSymlink("/s/rel"));
    ASSERT_TRUE(f.ReadFirstLine("/s/abs/usb1/busnum", &line));
    EXPECT_EQ(line, "7");

    EXPECT_FALSE(before.Exists("/s/new/x"));
    EXPECT_EQ(before.Canonical("/s/rel/usb1/busnum"), "");
    ASSERT_TRUE(before.ReadFirstLine("/s/abs/usb1/busnum", &line));
    EXPECT_EQ(line, "1");
}

// Everything the tree tells of a station, as text.
std::string Describe(platform::LinuxDeviceTree& tree) {
    // Return codes are written along with the results, so two trees give equal text only if their
    // calls also fail alike.
    std::ostringstream out;
    std::vector<std::string> hubs;
    out << "hubs " << tree.ListUsbHubs(&hubs) << "\n";
    for (const std::string& name : hubs) {
        int error = 0;
        auto hub = tree.OpenUsbHub(name, &error);
        out << name << " " << error << "\n";
        uint8_t ports = 0;
        if (!hub || hub->NodeInformation(&ports) != 0) continue;
        for (uint8_t port = 1; port <= ports; ++port) {
            platform::UsbConnection c;
            std::string child;
            // C++17 evaluates the operands of << from left to right, so c and child are filled
            // before they are printed. The port is cast because a uint8_t would print as a
            // character.
            out << " " << int(port) << ": " << hub->ConnectionInformation(port, &c) << " " << int(c.status)
                << " " << c.isHub << " " << c.vendorId << ":" << c.productId << " " << c.speedMbps << " "
                << c.bcdUsb << " " << hub->ConnectionName(port, &child) << " " << child << "\n";
        }
    }
    // Depth first with a stack: siblings are pushed in order and taken from the back, so for
    // children A and B, B and all below it come before A.
    std::vector<platform::DevNode> pending{tree.Root()};
    while (!pending.empty()) {
        const platform::DevNode n = pending.back();
        pending.pop_back();
        std::string id, key;
        tree.InstanceId(n, &id);
        tree.DriverKey(n, &key);
        // The parent is printed as the raw node value, so both trees must also number their nodes
        // alike.
        out << "node " << id << " " << key << " parent " << tree.Parent(n) << "\n";
        for (platform::DevNode c = tree.FirstChild(n); c != 0; c = tree.NextSibling(c)) pending.push_back(c);
    }
    std::vector<platform::DiskInterface> disks;
    out << "disks " << tree.ListDiskInterfaces(&disks) << "\n";
    for (const auto& d : disks) out << d.path << " " << d.key << "\n";
    // id is taken by reference: the Describe call in the first argument fills it before this body
    // reads it, in whichever order the arguments are evaluated.
    auto identity = [&](bool ok, const platform::BlockIdentity& id) {
        out << ok << " " << id.number.deviceNumber << " " << id.number.partitionNumber << " " << id.diskNode
            << " " << id.held;
        for (const auto& b : id.backingDisks) out << " " << b;
        out << "\n";
    };
    for (const char* path : {"/dev/sda", "/dev/sda1", "/dev/sdb", "/dev/sg1", "/dev/dm-0", "/dev/sdz"}) {
        platform::BlockIdentity id;
        identity(tree.DescribePath(path, &id), id);
    }
    // On Linux major 8 is the sd disks with 16 minors each: 0 is sda, 1 sda1, 16 sdb and 17 sdb1.
    for (uint32_t minor : {0u, 1u, 16u, 17u}) {
        platform::BlockIdentity id;
        identity(tree.DescribeDevNumber(8, minor, &id), id);
    }
    return out.str();
}

TEST(MemorySysfsFilesTest, DeviceTreeOverAMemoryCopyAnswersAsOverTheDisk) {
    const fs::path station = fs::path(FENMORA_TEST_DATA) / "sysfs" / "station-a";
    platform::MemorySysfsFiles memory;
    ASSERT_TRUE(memory.CopyFromDisk(station, "/memory/sys"));
    platform::LinuxDeviceTree onDisk(station, "/dev");
    // The root differs from the station's folder, so a root path leaking into an answer would
    // break the comparison. The SetFile below must show through this tree, so it cannot answer
    // from a snapshot taken here.
    platform::LinuxDeviceTree inMemory(memory, "/memory/sys", "/dev");
    const std::string expected = Describe(onDisk);
    // Without this, two descriptions that found nothing would compare equal and pass.
    EXPECT_NE(expected.find("USBSTOR"), std::string::npos) << expected;  // the station has drives
    EXPECT_EQ(Describe(inMemory), expected);

    // A changed attribute is read from memory.
    ASSERT_TRUE(memory.SetFile("/memory/sys/devices/pci0000:00/0000:00:14.0/usb1/maxchild", "3\n"));
    uint8_t ports = 0;
    auto hub = inMemory.OpenUsbHub("usb1\\root_hub20", nullptr);
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->NodeInformation(&ports), 0);
    EXPECT_EQ(ports, 3);
}

}  // namespace
