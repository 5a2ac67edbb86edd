// Fuzzes the sysfs attributes the device tree reads (USB classes, versions, speeds, port counts,
// vendor and product numbers, block device numbers, partition numbers), over a copy of the test
// fixture tree whose attribute files take the input's texts; then the USB walk, the disk
// enumeration and the path lookups run over it. Nothing may crash or loop.
#include <algorithm>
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

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root;
    std::vector<fs::path> attributes;  // regular files, in a fixed order
    std::vector<std::string> original;

    // The tree lies in memory (FuzzSupport.h): the input's attribute texts are written per input.
    Fixture() {
        root = fs::path(fuzzsupport::TempFolder()) / "sys";
        const fs::path source = fs::path(FENMORA_SOURCE_DIR) / "tests/data/sysfs/station-a";
        fs::copy(source, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
            if (it->is_regular_file() && !it->is_symlink()) attributes.push_back(it->path());
        std::sort(attributes.begin(), attributes.end());
        for (const fs::path& p : attributes) original.push_back(Read(p));
    }

    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const fs::path& p, std::string_view text) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    static platform::VirtualClock clock;  // the walk's retry waits take no time
    platform::SetClock(&clock);
    if (fixture.attributes.empty()) return 0;

    // Records of: the attribute's index, the text's length, the text.
    std::vector<size_t> changed;
    while (size >= 2) {
        const size_t index = data[0] % fixture.attributes.size();
        const size_t n = std::min<size_t>(data[1], size - 2);
        Fixture::Write(fixture.attributes[index],
                       std::string_view(reinterpret_cast<const char*>(data + 2), n));
        changed.push_back(index);
        data += 2 + n;
        size -= 2 + n;
    }

    platform::LinuxDeviceTree tree(fixture.root, "/dev");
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

    for (size_t index : changed) Fixture::Write(fixture.attributes[index], fixture.original[index]);
    return 0;
}
