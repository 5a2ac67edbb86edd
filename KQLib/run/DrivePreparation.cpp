#include "KQLib/run/DrivePreparation.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/transport/KQUtil.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/DiskSystem.h"

namespace {

constexpr u32 kZeroSectors = 8;

std::string RemoveMessage(u8 port) {
    return StrFormat("Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.",
                     port + 1);
}

// A disk the tool may write: not one the system stands on, and without a mounted file system.
bool MayWriteDisk(const std::string& path) {
    if (KQ_IsSystemDisk(path.c_str())) {
        DebugLogPrint("######### - %s is a system disk or cannot be told apart from one: left as it is\n",
                      path.c_str());
        return false;
    }
    std::vector<std::string> mounted;
    int count = 0;
    if (KQ_GetDiskLetter_New(path.c_str(), &mounted, &count) && count > 0) {
        DebugLogPrint("######### - %s still holds a mounted file system (%s): left as it is\n", path.c_str(),
                      mounted.front().c_str());
        return false;
    }
    return true;
}

// Unmounts every volume of the disk and deletes its layout until the partition is gone, a bounded
// number of times. False when it is still there.
bool RemoveVolumes(u8 port, const std::string& path) {
    DebugLogPrint("DelVolumeMode = 1 \n");
    std::vector<std::string> volumes;
    int count = 0;
    if (KQ_GetDiskLetter_New(path.c_str(), &volumes, &count)) {
        for (const std::string& v : volumes) {
            DebugLogPrint("######### - Target Device is %s\n", v.c_str());
            if (!DismountVolume(OpenVolume(v)))
                DebugLogPrint("DismountVolume Error: %ld\n", static_cast<long>(errno));
        }
    }
    for (int round = 0; round < kLayoutDeleteRounds; ++round) {
        if (!VP_IsExistNtfsPartition(port)) return true;
        if (!MayWriteDisk(path)) return false;
        KQ_Delete_Partition(path.c_str());
        if (!platform::clock().SleepMs(kLayoutDeleteWaitMs)) return false;
    }
    return !VP_IsExistNtfsPartition(port);
}

bool ZeroLayoutForRun(u8 port, const std::string& path) {
    DebugLogPrint("DelVolumeMode = 0 \n");
    return ZeroDriveLayout(port, path);
}

}  // namespace

bool ZeroDriveLayout(u8 port, const std::string& path) {
    if (!MayWriteDisk(path)) return false;
    std::array<u8, 4096> buffer{};
    if (!VA_W_Zero(port, buffer.data(), kZeroSectors, 0)) {
        DebugLogPrint("######### - VA_W_Zero fail! Port(%d)\n", port + 1);
        return false;
    }
    return true;
}

void RereadDriveLayout(const std::string& path) {
    platform::BlockIdentity id;
    if (!platform::deviceTree().DescribePath(path, &id)) return;
    int error = 0;
    auto disk = platform::diskSystem().OpenDisk(id.diskNode, false, &error);
    const int rc = disk ? disk->RereadPartitions() : error;
    if (rc != 0)
        DebugLogPrint("######### - %s: the partition table was not read again (%d)\n", path.c_str(), rc);
}

DrivePreparationSettings DrivePreparationSettingsFromRecords() {
    const auto& s = AP_INIState;
    // The rewrite loads the diagnostic program whatever [Setting] ToolMode says.
    const bool systemStart = CurrentProgramVariant() != ProgramVariant::Rewrite &&
                             (s.ToolMode == kToolQc || s.ToolMode == kToolMdi);
    return {s.EnNoCheckPartition != 0, s.EnDeleteVolumeBeforeMP != 0, s.DelVolumeMode,
            systemStart ? kSystemCheckWindow : kLoaderCheckWindow};
}

namespace {

// The mode check of every port, ports[i]'s answer at i. A drive that does not answer yet (a Stop
// during the previous run's start left it booting) is asked again, all such drives in the same
// rounds, as ModeCheckOnceAnswered asks one: no round begun after the window's time (drives whose
// questions time out are asked twice at most); a stop of the preparation ends the waiting.
std::vector<u8> SystemModes(const std::vector<u8>& ports, ModeCheckWindow window) {
    platform::Clock& clock = platform::clock();
    const u64 end = clock.NowMs() + ModeCheckWindowMs(window);
    std::vector<u8> modes(ports.size(), kModeIdentifyFailed);
    std::vector<size_t> asking;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] < kMaxPorts) asking.push_back(i);
    u64 round = clock.NowMs();
    for (int poll = 0; poll < window.polls && !asking.empty(); ++poll) {
        if (poll > 0) {
            if (round >= end || !clock.SleepMs(window.ms)) break;
            round = clock.NowMs();
        }
        std::vector<size_t> still;
        for (size_t i : asking) {
            modes[i] = VP_IsSystemMode(ports[i]);
            if (modes[i] == kModeIdentifyFailed) still.push_back(i);
        }
        asking = std::move(still);
    }
    return modes;
}

}  // namespace

DrivePreparation PrepareDrives(const std::vector<u8>& ports, const DrivePreparationSettings& settings) {
    DrivePreparation out;
    std::vector<std::string> zeroed;
    const std::vector<u8> modes = SystemModes(ports, settings.modeWindow);
    for (size_t i = 0; i < ports.size(); ++i) {
        const u8 port = ports[i];
        if (port >= kMaxPorts) continue;
        const _PortDevInfo record = PortRecordSnapshot(port);
        const std::string path(record.DevicePath, strnlen(record.DevicePath, sizeof record.DevicePath));
        const u8 mode = modes[i];
        if (mode == kModeIdentifyFailed) {
            DebugLogPrint("Identify command fail(%s)\n",
                          StrFormat("Port %d Command time out fail.", port + 1).c_str());
            out.commandTimeout.push_back(port);
            continue;
        }
        // Every drive whose program is known gets the vendor-command enable, whatever program it
        // runs: a Stop between an earlier jump and its enable leaves the commands locked, and the
        // steps that find the drive already where they want it send no jump of their own.
        if (!VP_EnableVendorCmd(port, 1))
            DebugLogPrint("Port(%d) refuses the vendor-command enable\n", port + 1);
        if (mode != kModeYes) {
            DebugLogPrint("#########Port(%d) - Not sys mode \n", port + 1);
            continue;
        }
        if (settings.noCheckPartition || !VP_IsExistNtfsPartition(port)) continue;
        const bool removed = !settings.deleteVolumeBeforeMp ? false
                             : settings.delVolumeMode != 0  ? RemoveVolumes(port, path)
                                                            : ZeroLayoutForRun(port, path);
        if (!removed) {
            out.refusal = RemoveMessage(port);
            break;
        }
        if (settings.delVolumeMode == 0) zeroed.push_back(path);
    }
    for (const std::string& path : zeroed) RereadDriveLayout(path);
    return out;
}
