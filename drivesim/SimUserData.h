// The system firmware's side of the user data: sector faults, TRIM, flush, SMART data, device
// information, the erase of all user data with its completion reply and ATA security erase. The
// state lives in the drive
// (SimDrive::State<UserDataState>()); tests reach it there to set replies and faults.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// The controller register whose byte holds the SATA link's SError bits.
inline constexpr u32 kSataErrorRegister = 0xF0328044;

struct UserDataState {
    // ---- Faults of the user sectors ----
    std::set<u64> failWrites;    // a write that touches one of these sectors fails
    std::set<u64> failReads;     // a read that touches one of these sectors fails
    std::set<u64> corruptReads;  // these sectors read back with word 5 changed
    bool flushFails = false;

    // ---- SMART ----
    std::optional<u8> temperature = 35;  // attribute 0xC2 raw byte 0; none: no attribute 0xC2
    // Attributes of SMART READ DATA by id: a raw value (48 bits; an attribute the standard table
    // lacks is added), or none: the drive does not report the attribute.
    std::map<u8, std::optional<u64>> smartRaw;

    // ---- Device information ----
    u8 sataSpeed = 3;                  // negotiated link: 1 (1.5 Gb/s), 2 (3 Gb/s), 3 (6 Gb/s)
    bool refuseDeviceInfoSet = false;  // fault: the firmware refuses every set of the device information

    // ---- Erase of all user data ----
    u32 eraseMsPerMiB = 2;           // the erase takes this long per MiB of capacity (at least 1 s)
    bool eraseAllStarted = false;    // the completion reply is given only after an erase
    bool eraseAllNeverEnds = false;  // fault: the erase never finishes

    // ---- ATA security erase ----
    std::string masterPassword = kDefaultSecurityMasterPassword;
    u8 securityEraseMinutes = 2;      // IDENTIFY word 89: the erase takes this long
    u32 securityEraseTimeoutSec = 0;  // time-out of the last SECURITY ERASE UNIT received
    u32 securityEraseRefusals = 0;

    // ---- Counts ----
    u32 trims = 0;
    u32 trimTimeoutSec = 0;  // time-out of the last TRIM received
};

// Installs the commands above; runs after the standard ATA and system-firmware families, whose
// handlers it extends (SimDriveHandlers.cpp).
void InstallUserDataCommands(SimDrive& drive);

// The station file's statements of the system firmware's faults, for the drive of the line
// before them:
//   sector lba=N corrupt         the sector reads back with a word changed
//   smart temp=N                 the temperature (attribute 0xC2), in degrees
//   smart id=N raw=V             an attribute's raw value (added when the table lacks it)
//   smart id=N absent            the drive does not report the attribute
//   link speed=N                 the SATA link negotiated: 1 (1.5 Gb/s), 2 (3 Gb/s), 3 (6 Gb/s)
//   devinfo refuse               the firmware refuses every set of the device information
bool IsUserDataStatement(const std::string& word);
bool ApplyUserDataStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& keys, std::string& error);

}  // namespace drivesim
