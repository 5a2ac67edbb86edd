// Volumes and raw disks: the mount table, swap areas, unmounting, and sector access to a whole
// disk for its partition table. The library's disk utilities ask only this interface, so tests
// run them on an in-memory disk and never on a node of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of the mount table.
struct MountEntry {
    uint32_t major = 0;  // device number of the mounted block device; 0:N for file systems
    uint32_t minor = 0;  // without one (network, memory, proc)
    std::string mountPoint;
    std::string fsType;
    std::string source;
};

// An open whole disk. Calls return 0 or an errno-style code.
class DiskHandle {
public:
    virtual ~DiskHandle() = default;
    virtual int Geometry(uint32_t* sectorSize, uint64_t* sectorCount) = 0;
    virtual int Read(uint64_t lba, uint32_t sectors, void* buffer) = 0;
    [[nodiscard]] virtual int Write(uint64_t lba, uint32_t sectors, const void* buffer) = 0;
    // Asks the system to read the partition table again (EBUSY while a partition is in use).
    [[nodiscard]] virtual int RereadPartitions() = 0;
};

class DiskSystem {
public:
    virtual ~DiskSystem() = default;
    virtual bool ReadMountTable(std::vector<MountEntry>* out) = 0;
    // Block devices and files in use as swap.
    virtual bool ReadSwaps(std::vector<std::string>* out) = 0;
    [[nodiscard]] virtual int Unmount(const std::string& mountPoint) = 0;
    // nullptr with *error set when the disk cannot be opened.
    virtual std::unique_ptr<DiskHandle> OpenDisk(const std::string& node, bool write, int* error) = 0;
};

// Linux: /proc/self/mountinfo, /proc/swaps, umount2, the block node with BLKRRPART.
class LinuxDiskSystem : public DiskSystem {
public:
    explicit LinuxDiskSystem(std::string mountInfo = "/proc/self/mountinfo",
                             std::string swaps = "/proc/swaps");
    bool ReadMountTable(std::vector<MountEntry>* out) override;
    bool ReadSwaps(std::vector<std::string>* out) override;
    [[nodiscard]] int Unmount(const std::string& mountPoint) override;
    std::unique_ptr<DiskHandle> OpenDisk(const std::string& node, bool write, int* error) override;

private:
    std::string mountInfo_;
    std::string swaps_;
};

// The text of /proc/self/mountinfo, parsed; lines that do not parse are left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The first column of /proc/swaps, without its header line.
std::vector<std::string> ParseSwaps(std::string_view text);

// The process-wide disk system: Linux unless a program or test installs another (not owned).
DiskSystem& diskSystem();
void SetDiskSystem(DiskSystem* system);

}  // namespace platform
