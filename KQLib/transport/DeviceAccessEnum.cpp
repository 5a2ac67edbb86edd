#include "KQLib/transport/DeviceAccessEnum.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/transport/KQUtil.h"
#include "platform/NamedLock.h"

_KQGlobal gKQGlobal;

namespace {

// Copies at most room - 1 characters and always terminates.
void CopyText(char* dst, size_t room, const std::string& src) {
    const size_t n = std::min(room - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int StrContains(const char* text, const char* pattern) {
    if (!text || !pattern) return 0;
    const size_t tl = std::strlen(text), pl = std::strlen(pattern);
    if (tl < pl) return 0;
    for (size_t i = 0; i + pl <= tl; ++i) {
        size_t j = 0;
        while (j < pl && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                             std::tolower(static_cast<unsigned char>(pattern[j])))
            ++j;
        if (j == pl) return 1;
    }
    return 0;
}

char* StrToLower(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

int GetStorageDeviceNumber(const char* path, platform::StorageNumber* sdn) {
    if (!path || !sdn) return 0;
    platform::BlockIdentity id;
    if (!platform::deviceTree().DescribePath(path, &id)) return 0;
    *sdn = id.number;
    return 1;
}

namespace {

// The disk drives' IDs, at most room of them: as many records as there are drives.
std::vector<_DiskDriveIdRec> DiskDriveIds(int room) {
    std::vector<_DiskDriveIdRec> list;
    platform::DeviceTree& tree = platform::deviceTree();
    std::vector<platform::DevNode> drives;
    if (!tree.ListDiskDrives(&drives)) return list;
    list.reserve(std::min(drives.size(), static_cast<size_t>(std::max(room, 0))));
    for (platform::DevNode node : drives) {
        if (static_cast<int>(list.size()) >= room) break;
        std::string id;
        if (!tree.InstanceId(node, &id)) continue;
        id = id.substr(0, 255);
        if (id.compare(0, 7, "USBSTOR") != 0 && id.compare(0, 4, "SCSI") != 0) continue;
        std::string key = Lower(id);
        key = key.size() > 8 ? key.substr(8) : std::string();
        // An ID too short to leave a key would match every interface path; it names no disk.
        if (key.empty()) continue;
        if (const size_t bs = key.find('\\'); bs != std::string::npos) key[bs] = '#';
        _DiskDriveIdRec& e = list.emplace_back();
        std::memset(&e, 0, sizeof e);
        CopyText(e.deviceIdKey, sizeof e.deviceIdKey, key);
        const platform::DevNode parent = tree.Parent(node);
        std::string parentId;
        if (parent && tree.InstanceId(parent, &parentId))
            CopyText(e.parentDeviceId, sizeof e.parentDeviceId, Lower(parentId));
        e.devInst = node;
        e.parentDevInst = parent;
    }
    return list;
}

}  // namespace

int EnumDiskDriveIDs(_DiskDriveIdRec* list, int room, int* count) {
    const std::vector<_DiskDriveIdRec> ids = DiskDriveIds(room);
    std::copy(ids.begin(), ids.end(), list);
    *count = static_cast<int>(ids.size());
    return 1;
}

int EnumDiskDevices(_DevIfaceInfo* records, int* count) {
    if (!count) return 0;
    // Other copies of the tool enumerate too; one at a time. The wait is bounded: a copy that
    // hangs holding the lock must not freeze this one's device scan.
    static platform::NamedLock usbAccess(kUsbAccessLockName);
    platform::NamedLockGuard guard(usbAccess, kUsbAccessWaitMs);
    if (!guard.owned()) {
        DebugLogPrint("EnumDiskDevices: %s is held by another program, no disks listed\n",
                      kUsbAccessLockName);
        return 0;
    }

    const int room = std::max(0, *count);
    if (records) std::memset(records, 0, sizeof(_DevIfaceInfo) * static_cast<size_t>(room));

    std::vector<platform::DiskInterface> interfaces;
    if (!platform::deviceTree().ListDiskInterfaces(&interfaces)) return 0;

    // A disk the running system stands on is never listed, so no port can ever be given it.
    const SystemDiskGuard systemDisks;
    std::vector<std::string> keys;  // the identity of each kept record's interface
    std::vector<platform::StorageNumber> disks;
    int kept = 0;
    for (const auto& itf : interfaces) {
        if (kept >= room || !records) break;
        if (itf.path.empty()) break;  // the detail could not be read: the walk ends here
        if (!StrContains(itf.key.c_str(), "usbstor") && !StrContains(itf.key.c_str(), "scsi")) continue;
        if (itf.path.size() >= kDevicePathRoom) {
            // A cut path would open some other node.
            DebugLogPrint("EnumDiskDevices: path too long, skipped: %.64s...\n", itf.path.c_str());
            continue;
        }
        if (systemDisks.IsSystemDisk(itf.path.c_str())) {
            DebugLogPrint("EnumDiskDevices: %s holds the running system, not listed\n", itf.path.c_str());
            continue;
        }
        // Two records of one disk would let two ports drive it at once: the first one stands.
        platform::StorageNumber sdn;
        if (GetStorageDeviceNumber(itf.path.c_str(), &sdn)) {
            bool seen = false;
            for (const auto& d : disks)
                seen |= d.deviceType == sdn.deviceType && d.deviceNumber == sdn.deviceNumber;
            if (seen) {
                DebugLogPrint("EnumDiskDevices: %s is a disk already listed, skipped\n", itf.path.c_str());
                continue;
            }
            disks.push_back(sdn);
        }
        _DevIfaceInfo& r = records[kept];
        r.deviceInterfaceDetailData.cbSize = 5;
        CopyText(r.deviceInterfaceDetailData.DevicePath, kDevicePathRoom, itf.path);
        keys.push_back(itf.key);
        ++kept;
    }
    *count = kept;
    if (kept == 0) return 1;

    std::vector<_DiskDriveIdRec> drives = DiskDriveIds(kMaxDiskDriveIds);
    for (int i = 0; i < kept; ++i) {
        for (_DiskDriveIdRec& e : drives) {
            for (char* p = e.deviceIdKey; *p; ++p)
                if (*p == '/') *p = '#';
            if (keys[static_cast<size_t>(i)].find(e.deviceIdKey) == std::string::npos) continue;
            CopyText(records[i].parentDeviceId, sizeof records[i].parentDeviceId, e.parentDeviceId);
            records[i].devInst = e.devInst;
            records[i].parentDevInst = e.parentDevInst;
        }
    }

    return 1;
}

ChipFamilyCode MatchChipIdToken(const u8* inquiry, size_t length) {
    if (!inquiry || length < 40) return kChipUnknown;
    for (const ChipIdToken& t : kChipIdTokens) {
        const size_t n = std::strlen(t.token);
        if (std::memcmp(inquiry + t.offset, t.token, n) == 0) return t.family;
    }
    return kChipUnknown;
}

bool KQ_IsSataPathChip(ChipFamilyCode family) {
    switch (family) {
        case 1:
        case 4:
        case 7:
        case 8:
        case 9:
        case 11:
        case 12:
        case 13:
        case 14:
            return true;
        default:
            return false;
    }
}
