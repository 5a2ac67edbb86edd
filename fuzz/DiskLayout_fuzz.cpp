// Fuzzes what the disk utilities read from the system and from a drive: the mount table and the
// swap list, and the partition headers (MBR and both GPT headers) of an in-memory disk, through
// the volume lookups, the dismount and the layout delete. Besides crashes: a disk that holds "/"
// or a swap area is never written or unmounted, and the MBR's boot code always stays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/transport/KQUtil.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/DiskSystem.h"
#include "tests/FakeDiskSystem.h"

namespace {

constexpr int kDisks = 4;  // sda-sdd, major 8, 16 minors each; dm-0 (253:0) lies on sda and sdb

std::string DiskNode(int d) {
    return std::string("/dev/sd") + static_cast<char>('a' + d);
}

// The few block devices the utilities ask about.
class FuzzTree : public platform::DeviceTree {
public:
    bool ListUsbHubs(std::vector<std::string>*) override { return false; }
    std::unique_ptr<platform::UsbHub> OpenUsbHub(const std::string&, int* error) override {
        *error = ENOENT;
        return nullptr;
    }
    platform::DevNode Root() override { return 0; }
    platform::DevNode FirstChild(platform::DevNode) override { return 0; }
    platform::DevNode NextSibling(platform::DevNode) override { return 0; }
    platform::DevNode Parent(platform::DevNode) override { return 0; }
    bool DriverKey(platform::DevNode, std::string*) override { return false; }
    bool InstanceId(platform::DevNode, std::string*) override { return false; }
    bool ListDiskDrives(std::vector<platform::DevNode>* drives) override {
        drives->clear();
        return true;
    }
    bool ListDiskInterfaces(std::vector<platform::DiskInterface>* interfaces) override {
        interfaces->clear();
        return true;
    }
    bool DescribePath(const std::string& path, platform::BlockIdentity* out) override {
        if (path == "/dev/dm-0") return DescribeDevNumber(253, 0, out);
        if (path.size() < 8 || path.compare(0, 7, "/dev/sd") != 0) return false;
        const int d = path[7] - 'a';
        if (d < 0 || d >= kDisks) return false;
        uint32_t part = 0;
        for (size_t i = 8; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || part > 15) return false;
            part = part * 10 + static_cast<uint32_t>(path[i] - '0');
        }
        return part <= 15 && DescribeDevNumber(8, static_cast<uint32_t>(d * 16) + part, out);
    }
    bool DescribeDevNumber(uint32_t major, uint32_t minor, platform::BlockIdentity* out) override {
        *out = {};
        out->number.deviceType = platform::kFileDeviceDisk;
        if (major == 253 && minor == 0) {
            out->number.deviceNumber = 253 << 20;
            out->diskNode = "/dev/dm-0";
            out->backingDisks = {DiskNode(0), DiskNode(1)};
            return true;
        }
        if (major != 8 || minor >= kDisks * 16) return false;
        out->number.deviceNumber = 8 << 20 | (minor & ~15u);
        out->number.partitionNumber = minor % 16;
        out->diskNode = DiskNode(static_cast<int>(minor / 16));
        out->backingDisks = {out->diskNode};
        return true;
    }
};

// Takes a piece whose length the next byte gives.
std::string_view Piece(const uint8_t*& data, size_t& size) {
    if (size == 0) return {};
    const size_t n = std::min<size_t>(data[0] * 8u, size - 1);
    const std::string_view piece(reinterpret_cast<const char*>(data + 1), n);
    data += 1 + n;
    size -= 1 + n;
    return piece;
}

// True when the mount table or the swap list puts "/" or swap on disk d, as the tree resolves
// the devices they name.
bool HoldsSystem(platform::DeviceTree& tree, const std::vector<platform::MountEntry>& mounts,
                 const std::vector<std::string>& swaps, int d) {
    const std::string node = DiskNode(d);
    auto on = [&](const platform::BlockIdentity& id) {
        return std::find(id.backingDisks.begin(), id.backingDisks.end(), node) != id.backingDisks.end();
    };
    platform::BlockIdentity id;
    for (const auto& m : mounts)
        if (m.mountPoint == "/" && tree.DescribeDevNumber(m.major, m.minor, &id) && on(id)) return true;
    for (const auto& s : swaps)
        if (tree.DescribePath(s, &id) && on(id)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static platform::VirtualClock clock;
    static FuzzTree tree;
    platform::SetClock(&clock);
    platform::SetDeviceTree(&tree);
    testsupport::FakeDiskSystem disks;
    platform::SetDiskSystem(&disks);

    const uint8_t shape = data[0];
    const int target = data[1] % kDisks;
    data += 2;
    size -= 2;
    disks.mountInfo = std::string(Piece(data, size));
    const std::string swapText(Piece(data, size));
    disks.swaps = platform::ParseSwaps(swapText);

    // The target disk: 512- or 4096-byte sectors, 2 to 65 of them; the rest of the input from
    // sector 0, and its last quarter again at the disk's end (where the backup GPT header lies).
    testsupport::FakeDisk disk;
    disk.sectorSize = shape & 0x80 ? 4096 : 512;
    disk.busyRereads = shape & 0x40 ? 1 : 0;
    disk.data.assign(static_cast<size_t>(disk.sectorSize) * (2 + (shape & 0x3F)), 0);
    std::memcpy(disk.data.data(), data, std::min(size, disk.data.size()));
    const size_t tail = std::min(size / 4, disk.data.size());
    std::memcpy(disk.data.data() + disk.data.size() - tail, data + size - tail, tail);
    for (int d = 0; d < kDisks; ++d) disks.disks[DiskNode(d)] = d == target ? disk : testsupport::FakeDisk{};

    const std::string node = DiskNode(target);
    const std::vector<platform::MountEntry> mounts = platform::ParseMountInfo(disks.mountInfo);
    const bool system = HoldsSystem(tree, mounts, disks.swaps, target);

    KQ_GetPartitionStyle(node.c_str());
    std::string letter;
    KQ_GetDiskLetter(node.c_str(), &letter);
    std::vector<std::string> letters;
    int count = 0;
    if (KQ_GetDiskLetter_New(node.c_str(), &letters, &count) &&
        (count != static_cast<int>(letters.size()) || count > kMaxDiskLetters))
        __builtin_trap();
    for (const std::string& l : letters) DismountVolume(OpenVolume(l));
    for (const std::string& mp : disks.unmounted)
        if (mp == "/") __builtin_trap();

    KQ_Delete_Partition(node.c_str());
    const auto& after = disks.disks[node].data;
    if (system && after != disk.data) __builtin_trap();
    if (std::memcmp(after.data(), disk.data.data(), 446) != 0) __builtin_trap();
    KQ_GetPartitionStyle(node.c_str());

    platform::SetDiskSystem(nullptr);
    return 0;
}
