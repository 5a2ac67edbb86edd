// Disk enumeration and the bridge-chip probe (the enumeration half of DeviceAccess): lists the
// machine's disk interfaces with the USB device each belongs to, reads storage device numbers,
// and tells from a bridge's INQUIRY answer whether vendor commands go to it as SATA or as SCSI.
#pragma once

#include <cstddef>

#include "KQLib/records/KQGlobal.h"
#include "KQLib/records/KQTypes.h"
#include "platform/DeviceTree.h"

// One disk drive of the working list of EnumDiskDevices.
struct _DiskDriveIdRec {
    char parentDeviceId[256];  // the parent's instance ID, lower case
    char deviceIdKey[256];     // the drive's own ID, lower case, less its first 8 characters, with
                               // its first backslash as "#"
    u32 devInst;
    u32 parentDevInst;
};

inline constexpr int kMaxDiskDriveIds = 256;

// How long a device scan waits for another copy of the tool to finish its enumeration.
inline constexpr u32 kUsbAccessWaitMs = 30000;
inline constexpr const char* kUsbAccessLockName = "KQUSBAcess";

// Bridge-chip families; the numbers are what the port switch and the settings use.
using ChipFamilyCode = int;
inline constexpr ChipFamilyCode kChipUnknown = 0;
inline constexpr ChipFamilyCode kChipNotChecked = 7;  // also the answer when the probe is off
inline constexpr ChipFamilyCode kChipScsiPath = 10;

// 1 when pattern occurs in text, letters compared without regard to case; 0 otherwise.
int StrContains(const char* text, const char* pattern);
// Lower-cases text in place and returns it.
char* StrToLower(char* text);

// 1 and the storage device number of a device or partition path; 0 when it cannot be read.
int GetStorageDeviceNumber(const char* path, platform::StorageNumber* sdn);

// Builds the list of USB and SCSI disk drives (room entries at most); always 1.
int EnumDiskDriveIDs(_DiskDriveIdRec* list, int room, int* count);

// Fills records (in: *count is the room; out: the records kept) with the disk interfaces of USB
// and SCSI disks and their parents' IDs. 1 when the enumeration ran, 0 without a count, when the
// interfaces cannot be listed, or when another copy of the tool held the enumeration too long.
int EnumDiskDevices(_DevIfaceInfo* records, int* count);

// The family whose token matches the INQUIRY answer (4 characters at byte 36 or 3 at byte 37,
// first entry of the table wins); 0 when none does or the answer is shorter than 40 bytes.
ChipFamilyCode MatchChipIdToken(const u8* inquiry, size_t length);
// True for the families whose vendor commands go as SATA commands through ATA pass-through.
bool KQ_IsSataPathChip(ChipFamilyCode family);

// The family of the bridge chip behind a port (whose bUsbBridge the caller has set): 7 without
// asking when [Setting] EnNoCheckBridge is set, else from the bridge's INQUIRY answer (0 when the
// INQUIRY fails or no token matches).
ChipFamilyCode KQ_GetChipID(u8 port);
