// Fuzzes the sysfs attributes the device tree reads (USB classes, versions, speeds, port counts,
// vendor and product numbers, block device numbers, partition numbers), over a copy of the test
// fixture tree, held in memory, whose attribute files take the input's texts; then the USB walk, the disk
// enumeration (with the fixture's own mounts) and the path lookups run over it. Nothing may crash or
// loop.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/DisplayUSB.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/DiskSystem.h"
#include "platform/SysfsFiles.h"

namespace fs = std::filesystem;

namespace {

// The fixture tree, copied into memory once; each input's attribute texts are set there.
struct Fixture {
    static constexpr const char* kRoot = "/fuzz/sys";
    platform::MemorySysfsFiles files;
    std::vector<std::string> attributes;  // regular files, in a fixed order, in normal form
    std::vector<std::string> original;

    Fixture() {
        const fs::path source = fs::path(FENMORA_SOURCE_DIR) / "tests/data/sysfs/station-a";
        if (!files.CopyFromDisk(source, kRoot)) std::abort();
        std::vector<fs::path> onDisk;
        for (fs::recursive_directory_iterator it(source), end; it != end; ++it)
            if (it->is_regular_file() && !it->is_symlink()) onDisk.push_back(it->path());
        std::sort(onDisk.begin(), onDisk.end());
        for (const fs::path& p : onDisk) {
            attributes.push_back(
                (fs::path(kRoot) / p.lexically_relative(source)).lexically_normal().string());
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            original.push_back(ss.str());
        }
    }
};

// The mounts of the fixture's station: the system on sda1, the home folder on the mapped device
// and swap on a partition of the USB disk, so that the system-disk guard looks its disks up in the
// fuzzed tree, not in the machine's own mount table.
class FixtureMounts : public platform::DiskSystem {
public:
    bool ReadMountTable(std::vector<platform::MountEntry>* out) override {
        *out = {{8, 1, "/", "ext4", "/dev/sda1"},
                {253, 0, "/home", "ext4", "/dev/dm-0"},
                {0, 22, "/proc", "proc", "proc"}};
        return true;
    }
    bool ReadSwaps(std::vector<std::string>* out) override {
        *out = {"/dev/sdb1", "/swapfile"};
        return true;
    }
    int Unmount(const std::string&) override { return EPERM; }
    std::unique_ptr<platform::DiskHandle> OpenDisk(const std::string&, bool, int* error) override {
        *error = EPERM;
        return nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    static platform::VirtualClock clock;  // the walk's retry waits take no time
    static FixtureMounts mounts;
    platform::SetClock(&clock);
    platform::SetDiskSystem(&mounts);
    if (fixture.attributes.empty()) return 0;

    // Records of: the attribute's index, the text's length, the text.
    std::vector<size_t> changed;
    while (size >= 2) {
        const size_t index = data[0] % fixture.attributes.size();
        const size_t n = std::min<size_t>(data[1], size - 2);
        fixture.files.SetFile(fixture.attributes[index],
                              std::string_view(reinterpret_cast<const char*>(data + 2), n));
        changed.push_back(index);
        data += 2 + n;
        size -= 2 + n;
    }

    // One tree for every input, as the program keeps one for its life: each list of hubs or drives
    // walks the files again.
    static platform::LinuxDeviceTree tree(fixture.files, Fixture::kRoot, "/dev");
    platform::SetDeviceTree(&tree);
    g_ucUSBWalkState = 0;
    fn_SetupDi_DisplayUSB();
    static _DevIfaceInfo records[kMaxDevInfo];
    int count = kMaxDevInfo;
    EnumDiskDevices(records, &count);
    platform::BlockIdentity id;
    for (const char* path : {"/dev/sda1", "/dev/sg1", "/dev/dm-0", "/dev/sdd"}) tree.DescribePath(path, &id);
    for (uint32_t minor : {0u, 2u, 17u}) tree.DescribeDevNumber(8, minor, &id);
    tree.DescribeDevNumber(253, 0, &id);
    platform::SetDeviceTree(nullptr);

    for (size_t index : changed) fixture.files.SetFile(fixture.attributes[index], fixture.original[index]);
    return 0;
}
