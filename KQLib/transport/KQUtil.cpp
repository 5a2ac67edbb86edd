/*
 * Maps a device path to its disk and mounted volumes by joining the device tree's identities with
 * the mount table, and unmounts volumes, wipes partition layouts and reads partition styles on
 * that basis. The volume lookups share VolumesOfDisk, which compares block identities and not
 * names. DismountVolume and KQ_Delete_Partition first ask a SystemDiskGuard, which collects the
 * running system's disks when it is built, and they refuse when it covers the target. Wiping goes
 * through DeleteLayout, which works on whole sectors of an open disk handle and passes back the
 * first error code, so that the caller can retry.
 */
#include "KQLib/transport/KQUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "KQLib/log/DebugLog.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/DiskSystem.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kNetworkFileSystems[] = {"nfs", "nfs4", "cifs",      "smb3", "smbfs",     "ncpfs",
                                               "afs", "9p",   "glusterfs", "ceph", "fuse.sshfs"};

// Mount points at or under which a volume belongs to the running system.
constexpr const char* kSystemMountPoints[] = {"/",     "/boot", "/efi", "/usr", "/var",
                                              "/home", "/opt",  "/srv", "/root"};

bool IsNetwork(const std::string& fsType) {
    for (const char* n : kNetworkFileSystems)
        if (fsType == n) return true;
    return false;
}

// "/" matches only itself, since as a prefix it would match every mount point. The others also
// match what lies below them: "/home/data" counts through "/home/", while "/homework" does not.
bool IsSystemMountPoint(const std::string& mp) {
    for (const char* s : kSystemMountPoints) {
        const std::string base = s;
        if (mp == base) return true;
        if (base != "/" && mp.compare(0, base.size() + 1, base + "/") == 0) return true;
    }
    return false;
}

// The partition number is left out, so a whole disk matches each of its partitions. The order of
// arguments matters: a is the disk and b the volume, because only b's backing disks are searched.
bool SameDisk(const platform::BlockIdentity& a, const platform::BlockIdentity& b) {
    if (a.number.deviceType == b.number.deviceType && a.number.deviceNumber == b.number.deviceNumber)
        return true;
    // A volume of a device-mapper or md device lies on every disk under it.
    return std::find(b.backingDisks.begin(), b.backingDisks.end(), a.diskNode) != b.backingDisks.end();
}

// Mounted volumes on the disk of devicePath, in mount-table order.
bool VolumesOfDisk(const char* devicePath, std::vector<platform::MountEntry>* out, bool skipNetwork) {
    out->clear();
    platform::BlockIdentity disk;
    if (!devicePath || !platform::deviceTree().DescribePath(devicePath, &disk)) return false;
    std::vector<platform::MountEntry> mounts;
    if (!platform::diskSystem().ReadMountTable(&mounts)) return false;
    for (const auto& m : mounts) {
        if (m.major == 0) continue;  // no block device under it
        if (skipNetwork && IsNetwork(m.fsType)) continue;
        platform::BlockIdentity vol;
        // A volume that the device tree cannot describe is skipped; it does not fail the whole
        // lookup.
        if (!platform::deviceTree().DescribeDevNumber(m.major, m.minor, &vol)) continue;
        if (SameDisk(disk, vol)) out->push_back(m);
    }
    return true;
}

// The mount that holds a path: the longest mount point that is a prefix of it.
const platform::MountEntry* MountHolding(const std::vector<platform::MountEntry>& mounts,
                                         const std::string& path) {
    const platform::MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        const std::string& mp = m.mountPoint;
        // The added slash keeps "/data" from holding "/database/x". With "/" and "/home" mounted,
        // "/home/a" is held by both and the longer "/home" wins. On equal length the later entry
        // wins, because a later mount hides an earlier one at the same place. The result points
        // into mounts and lives only as long as that vector.
        const bool holds = mp == "/" || path == mp || path.compare(0, mp.size() + 1, mp + "/") == 0;
        if (holds && (!best || mp.size() >= best->mountPoint.size())) best = &m;
    }
    return best;
}

// Whole-disk nodes that the running system stands on. False when that cannot be told.
bool SystemDisks(std::set<std::string>* disks) {
    std::vector<platform::MountEntry> mounts;
    if (!platform::diskSystem().ReadMountTable(&mounts)) return false;
    platform::DeviceTree& tree = platform::deviceTree();
    // Adds the disks under the volume and not the volume's own node, so a system volume spread
    // over several disks marks each of them.
    auto addMount = [&](const platform::MountEntry& m) {
        platform::BlockIdentity id;
        if (m.major != 0 && tree.DescribeDevNumber(m.major, m.minor, &id))
            disks->insert(id.backingDisks.begin(), id.backingDisks.end());
    };
    for (const auto& m : mounts)
        if (IsSystemMountPoint(m.mountPoint)) addMount(m);
    std::error_code ec;
    // Links in the program's path are resolved first, because MountHolding compares plain text and
    // would otherwise pick the file system that holds the link. The error code overload reports a
    // failure without throwing.
    const std::string program = std::filesystem::weakly_canonical(platform::ProgramFolder(), ec).string();
    if (const auto* m = MountHolding(mounts, program)) addMount(*m);
    std::vector<std::string> swaps;
    platform::diskSystem().ReadSwaps(&swaps);
    for (const auto& s : swaps) {
        platform::BlockIdentity id;
        if (tree.DescribePath(s, &id))
            disks->insert(id.backingDisks.begin(), id.backingDisks.end());
        else if (const auto* m = MountHolding(mounts, s))
            addMount(*m);  // a swap file: the disk of its file system
    }
    return true;
}

// Zeroes count sectors from lba, in pieces of at most 64 sectors.
int ZeroSectors(platform::DiskHandle& disk, uint64_t lba, uint64_t count, uint32_t sectorSize) {
    // One zeroed buffer serves every piece: a count of 100 is written as 64 and then 36 sectors.
    // An error ends the loop at once, and the pieces already written stay zeroed.
    std::vector<uint8_t> zero(static_cast<size_t>(sectorSize) * 64, 0);
    while (count > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, 64));
        if (int rc = disk.Write(lba, n, zero.data())) return rc;
        lba += n;
        count -= n;
    }
    return 0;
}

// GPT fields are little-endian, so the value is built from the highest byte down, whatever the
// host's byte order: 01 02 followed by six zeros gives 0x201.
uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint32_t Le32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
    // not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Clears a GPT header at lba and the entry array it names, when lba holds one.
int WipeGptAt(platform::DiskHandle& disk, uint64_t lba, uint32_t ss, uint64_t sectors) {
    if (lba == 0 || lba >= sectors) return 0;
    std::vector<uint8_t> hdr(ss);
    if (int rc = disk.Read(lba, 1, hdr.data())) return rc;
    if (std::memcmp(hdr.data(), "EFI PART", 8) != 0) return 0;
    // Offsets 72, 80 and 84 of the header hold the first sector of the entry array, the number of
    // entries and the size of one entry.
    const uint64_t entries = Le64(&hdr[72]);
    const uint64_t bytes = static_cast<uint64_t>(Le32(&hdr[80])) * Le32(&hdr[84]);
    // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, so 32 sectors of 512
    // or 4 of 4096. The cap keeps a damaged header from having more than 1024 sectors wiped.
    const uint64_t entrySectors = std::min<uint64_t>((bytes + ss - 1) / ss, 1024);  // 128 x 128 B is 32
    if (int rc = ZeroSectors(disk, lba, 1, ss)) return rc;
    // The array is wiped only when it lies wholly on the disk and does not start at sector 0;
    // otherwise clearing the header alone counts as success.
    if (entries > 0 && entries < sectors && entries + entrySectors <= sectors)
        return ZeroSectors(disk, entries, entrySectors, ss);
    return 0;
}

// Removes the layout: the MBR's partition entries and signature (its boot code stays), and the
// primary and backup GPT headers with their entries.
int DeleteLayout(platform::DiskHandle& disk) {
    uint32_t ss = 0;
    uint64_t sectors = 0;
    if (int rc = disk.Geometry(&ss, &sectors)) return rc;
    // The code below needs bytes up to 511 of sector 0 and a sector 1 to read.
    if (ss < 512 || sectors < 2) return EINVAL;
    std::vector<uint8_t> lba0(ss);
    if (int rc = disk.Read(0, 1, lba0.data())) return rc;
    // The last sector is the usual place of the backup header, used when the primary header is
    // absent or names a sector beyond the disk.
    uint64_t backup = sectors - 1;
    {
        std::vector<uint8_t> hdr(ss);
        if (int rc = disk.Read(1, 1, hdr.data())) return rc;
        // Offset 32 holds the other header's sector. It has to be read before the primary header
        // is wiped, because the wipe destroys it.
        if (std::memcmp(hdr.data(), "EFI PART", 8) == 0 && Le64(&hdr[32]) < sectors) backup = Le64(&hdr[32]);
    }
    if (int rc = WipeGptAt(disk, 1, ss, sectors)) return rc;
    if (int rc = WipeGptAt(disk, backup, ss, sectors)) return rc;
    // Four entries of 16 bytes and the 2-byte signature make 66 bytes, from 446 to the end of byte
    // 511.
    std::memset(&lba0[446], 0, 66);
    return disk.Write(0, 1, lba0.data());
}

}  // namespace

SystemDiskGuard::SystemDiskGuard() {
    known_ = SystemDisks(&disks_);
}

bool SystemDiskGuard::IsSystemDisk(const char* devicePath) const {
    platform::BlockIdentity id;
    // A path that cannot be described counts as a system disk, so doubt leads to refusal.
    if (!devicePath || !platform::deviceTree().DescribePath(devicePath, &id)) return true;
    return Covers(id);
}

bool SystemDiskGuard::Covers(const platform::BlockIdentity& id) const {
    // A disk under an LVM volume or a RAID belongs to the system that assembled it.
    if (!known_ || id.held || disks_.count(id.diskNode)) return true;
    for (const auto& b : id.backingDisks)
        if (disks_.count(b)) return true;
    return false;
}

int KQ_GetDiskLetter(const char* devicePath, std::string* diskLetter) {
    std::vector<platform::MountEntry> vols;
    if (!VolumesOfDisk(devicePath, &vols, false)) return 0;
    for (const auto& v : vols) {
        if (v.mountPoint == "/") continue;
        *diskLetter = v.mountPoint;
        return 1;
    }
    return 0;
}

int KQ_GetDiskLetter_New(const char* devicePath, std::vector<std::string>* diskLetters, int* count) {
    DebugLogPrint("======================================= KQ_GetDiskLetter_New \n");
    std::vector<platform::MountEntry> vols;
    if (!VolumesOfDisk(devicePath, &vols, true)) return 0;
    platform::BlockIdentity disk;
    // The result needs no check, as VolumesOfDisk has just described the same path.
    platform::deviceTree().DescribePath(devicePath, &disk);
    std::vector<std::string> found;
    for (const auto& v : vols) {
        if (static_cast<int>(found.size()) >= kMaxDiskLetters) break;
        platform::BlockIdentity vol;
        platform::deviceTree().DescribeDevNumber(v.major, v.minor, &vol);
        DebugLogPrint("######### - sdn.PartitionNumber is %d, sdn2.PartitionNumber is %d\n",
                      static_cast<int>(disk.number.partitionNumber),
                      static_cast<int>(vol.number.partitionNumber));
        DebugLogPrint("######### - *diskLetter is %s\n", v.mountPoint.c_str());
        DebugLogPrint("######### - DeviceType is %d\n", static_cast<int>(vol.number.deviceType));
        found.push_back(v.mountPoint);
        DebugLogPrint("######### - DiskCount is %d\n", static_cast<int>(found.size()));
    }
    if (found.empty()) return 0;
    if (diskLetters) *diskLetters = found;
    if (count) *count = static_cast<int>(found.size());
    return 1;
}

KQVolume OpenVolume(const std::string& diskLetter) {
    KQVolume v;
    std::vector<platform::MountEntry> mounts;
    if (!platform::diskSystem().ReadMountTable(&mounts)) return v;
    const platform::MountEntry* found = nullptr;
    for (const auto& m : mounts)
        if (m.mountPoint == diskLetter) found = &m;  // the last mount there is the one in view
    if (!found || found->major == 0 || IsNetwork(found->fsType)) return v;
    v.mountPoint = found->mountPoint;
    v.major = found->major;
    v.minor = found->minor;
    // "/dev/sr0" gives "sr0", and rfind with position 0 tests only the start of the name.
    const std::string src = std::filesystem::path(found->source).filename().string();
    v.readOnly = src.rfind("sr", 0) == 0 || found->fsType == "iso9660" || found->fsType == "udf";
    v.valid = true;
    return v;
}

int DismountVolume(const KQVolume& volume) {
    if (!volume.valid) {
        errno = EBADF;
        return 0;
    }
    // The volume is described again from its device numbers and checked against a newly built
    // guard, so mounts made since OpenVolume count. A volume that can no longer be described is
    // refused as well.
    platform::BlockIdentity id;
    if (!platform::deviceTree().DescribeDevNumber(volume.major, volume.minor, &id) ||
        SystemDiskGuard().Covers(id)) {
        DebugLogPrint("DismountVolume: %s is on a system disk, left mounted\n", volume.mountPoint.c_str());
        errno = EPERM;
        return 0;
    }
    if (int rc = platform::diskSystem().Unmount(volume.mountPoint)) {
        errno = rc;
        return 0;
    }
    return 1;
}

bool KQ_IsSystemDisk(const char* devicePath) {
    return SystemDiskGuard().IsSystemDisk(devicePath);
}

bool KQ_Delete_Partition(const char* devicePath) {
    platform::BlockIdentity id;
    if (!devicePath || !platform::deviceTree().DescribePath(devicePath, &id)) {
        DebugLogPrint("CreateFile Error: %ld\n", static_cast<long>(ENOENT));
        return false;
    }
    if (SystemDiskGuard().Covers(id)) {
        DebugLogPrint("KQ_Delete_Partition: %s is a system disk, left as it is\n", id.diskNode.c_str());
        return false;
    }
    for (int attempt = 1; attempt <= kDeletePartitionTries; ++attempt) {
        // The wait comes before the second and third tries only, and a sleep that returns false
        // ends the call without another try.
        if (attempt > 1 && !platform::clock().SleepMs(kDeletePartitionRetryMs)) return false;
        int error = 0;
        auto disk = platform::diskSystem().OpenDisk(id.diskNode, true, &error);
        if (!disk) {
            DebugLogPrint("CreateFile Error: %ld\n", static_cast<long>(error));
            continue;
        }
        if (int rc = DeleteLayout(*disk)) {
            DebugLogPrint("IOCTL_DISK_DELETE_DRIVE_LAYOUT Error: %ld\n", static_cast<long>(rc));
            continue;
        }
        // A failed reread repeats the whole wipe, which does no harm: headers already cleared no
        // longer carry the signature and are passed over.
        if (int rc = disk->RereadPartitions()) {
            DebugLogPrint("IOCTL_DISK_UPDATE_PROPERTIES Error: %ld\n", static_cast<long>(rc));
            continue;
        }
        return true;
    }
    DebugLogPrint("KQ_Delete_Partition: %s failed %d times\n", id.diskNode.c_str(), kDeletePartitionTries);
    return false;
}

int KQ_GetPartitionStyle(const char* devicePath) {
    platform::BlockIdentity id;
    int error = 0;
    std::unique_ptr<platform::DiskHandle> disk;
    if (devicePath && platform::deviceTree().DescribePath(devicePath, &id))
        disk = platform::diskSystem().OpenDisk(id.diskNode, false, &error);
    if (!disk) {
        DebugLogPrint("Invalid Drive\n");
        return kPartitionStyleNone;
    }
    uint32_t ss = 0;
    uint64_t sectors = 0;
    std::vector<uint8_t> buf;
    if (disk->Geometry(&ss, &sectors) == 0 && ss >= 512 && sectors >= 2) {
        buf.resize(static_cast<size_t>(ss) * 2);
        if (disk->Read(0, 2, buf.data()) != 0) buf.clear();
    }
    if (buf.empty()) {
        DebugLogPrint("DeviceIoControl returned false\n");
        return kPartitionStyleNone;
    }
    // GPT is tested first because a GPT disk normally also carries a protective MBR with the 55 AA
    // signature. The header sits in sector 1, so at byte 512 or 4096 of the buffer, depending on
    // the sector size.
    if (std::memcmp(&buf[ss], "EFI PART", 8) == 0) return kPartitionStyleGpt;
    if (buf[510] == 0x55 && buf[511] == 0xAA) return kPartitionStyleMbr;
    return kPartitionStyleNone;
}

// The result tells only equal from different, not which side is larger. A length of 0 returns 0
// without reading either buffer.
int KQ_StringCompare(const void* src, const void* dst, u32 length) {
    const auto* a = static_cast<const u8*>(src);
    const auto* b = static_cast<const u8*>(dst);
    for (u32 i = 0; i < length; ++i) {
        if (a[i] == b[i]) continue;
        // Bytes print as the signed chars they were: 0x80 shows as FFFFFF80.
        DebugLogPrint("######### - src[%d] is 0x%X", static_cast<int>(i),
                      static_cast<unsigned>(static_cast<int>(static_cast<i8>(a[i]))));
        DebugLogPrint("######### - dst[%d] is 0x%X", static_cast<int>(i),
                      static_cast<unsigned>(static_cast<int>(static_cast<i8>(b[i]))));
        return 1;
    }
    return 0;
}
