// Disk and volume utilities: which volumes lie on a drive, dismounting them, deleting the drive's
// partition layout, reading its partition style, and a byte compare that logs the first
// difference. A mounted volume stands in for a drive letter: its mount point names it.
//
// Nothing here ever dismounts, wipes or repartitions a system disk: the disk that holds "/", the
// program's folder, swap, or any mounted system volume ("/boot", "/usr", "/var", "/home", ...),
// or that another block device holds (LVM, RAID), whatever a port's mapping says.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "platform/DeviceTree.h"

// KQ_GetDiskLetter_New reports at most this many volumes (the caller's letter area).
inline constexpr int kMaxDiskLetters = 20;
// KQ_Delete_Partition tries this many times, this far apart, before it reports failure.
inline constexpr int kDeletePartitionTries = 3;
inline constexpr u32 kDeletePartitionRetryMs = 1500;

// Partition styles of KQ_GetPartitionStyle.
inline constexpr int kPartitionStyleNone = 0;
inline constexpr int kPartitionStyleMbr = 1;
inline constexpr int kPartitionStyleGpt = 2;

// An opened volume: what OpenVolume found, for DismountVolume.
struct KQVolume {
    std::string mountPoint;
    u32 major = 0;
    u32 minor = 0;
    bool readOnly = false;
    bool valid = false;  // false stands for the invalid handle
};

// 1 and the first volume, in mount-table order, that lies on the disk of devicePath, skipping
// the root volume "/"; 0 when none does.
int KQ_GetDiskLetter(const char* devicePath, std::string* diskLetter);
// 1 with every volume of the disk (network file systems left out; the root volume included),
// at most kMaxDiskLetters, and their count; 0 (count untouched) when there is none.
int KQ_GetDiskLetter_New(const char* devicePath, std::vector<std::string>* diskLetters, int* count);
// The mounted volume of that mount point; not valid for a file system without a disk under it
// (network, memory) or an unknown mount point. Volumes of optical drives open read-only.
KQVolume OpenVolume(const std::string& diskLetter);
// Unmounts the volume: non-zero on success; 0 with errno set on failure (EPERM for a volume on
// a system disk).
int DismountVolume(const KQVolume& volume);
// Deletes the partition layout of the disk of devicePath (MBR table and both GPT headers with
// their entries) and has the system read the layout again; retried kDeletePartitionTries times.
bool KQ_Delete_Partition(const char* devicePath);
// 1 MBR, 2 GPT, 0 no layout or not readable.
int KQ_GetPartitionStyle(const char* devicePath);
// 0 when the first length bytes are equal; 1 at the first difference, after logging it.
int KQ_StringCompare(const void* src, const void* dst, u32 length);

// True when the disk of devicePath is one the tool must never touch (see above); also true when
// that cannot be told (the mount table or the path cannot be read).
bool KQ_IsSystemDisk(const char* devicePath);

// The same question for many paths at once: the system's disks are found once.
class SystemDiskGuard {
public:
    SystemDiskGuard();
    bool IsSystemDisk(const char* devicePath) const;
    bool Covers(const platform::BlockIdentity& id) const;

private:
    bool known_ = false;  // false: the mount table could not be read, every disk counts
    std::set<std::string> disks_;
};
