// The drives' preparation before a run: which drives run their system firmware, and what is done
// with a drive that holds an NTFS or basic-data partition (the run refuses, or its volumes are
// unmounted and its partition layout deleted, or its first sectors are zeroed and the system reads
// its layout again). No shell and no script: the disk utilities and BLKRRPART do the work. A disk
// the system stands on or that still holds a mounted file system is never written; a layout that
// does not go away is retried a bounded number of times, then the run refuses.
//
// Sends drive commands and waits: it runs off the window's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/KQTypes.h"

struct DrivePreparationSettings {
    bool noCheckPartition = false;      // [Setting] EnNoCheckPartition
    bool deleteVolumeBeforeMp = false;  // [Setting] EnDeleteVolumeBeforeMP
    u8 delVolumeMode = 0;               // [Setting] DelVolumeMode
    // How long a drive that does not answer its mode check yet is asked again: as the run's start
    // asks (by [Setting] ToolMode), so that a drive a Stop left booting runs as that start runs it.
    ModeCheckWindow modeWindow = kLoaderCheckWindow;
};

DrivePreparationSettings DrivePreparationSettingsFromRecords();

struct DrivePreparation {
    std::vector<u8> commandTimeout;      // ports whose mode check failed: they run failed (state 5)
    std::optional<std::string> refusal;  // the message; the ports after it are left as they are
};

// How often the layout of a drive that still shows its partition is deleted again, and the wait
// after each try, before the run refuses.
inline constexpr int kLayoutDeleteRounds = 3;
inline constexpr u32 kLayoutDeleteWaitMs = 1500;

// Prepares the drives of ports (0-based) in that order; the ports' records give their device paths.
// Every drive whose program the mode check told is given the vendor-command enable.
// The drives that do not answer their mode check are asked again together, within the settings'
// window: a station waits for its slowest drive once, not for each drive in turn.
DrivePreparation PrepareDrives(const std::vector<u8>& ports, const DrivePreparationSettings& settings);

// Zeroes the first sectors of the drive of port (its partition tables). False, nothing written,
// when the disk at path is one the system stands on or still holds a mounted file system; false
// when the write failed.
bool ZeroDriveLayout(u8 port, const std::string& path);
// Has the system read the partition table of the disk at path again (BLKRRPART).
void RereadDriveLayout(const std::string& path);
