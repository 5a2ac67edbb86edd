// What the system firmware hands back to a tool that checks a finished drive: its system parameter
// page in controller RAM (memory selector 3) and the table of blocks that failed since the
// download, one reply per bank. Tests reach the state through SimDrive::State<SysReadBackState>()
// to add failed blocks and faults.
#pragma once

#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// One block the firmware retired: its block unit, the kind of failure (3 ECC, 4 and 8
// uncorrectable, 5 and 7 program, 6 erase) and the dies it failed on, bit bank x channels + channel.
struct FwFailedBlock {
    u16 blockUnit = 0;
    u8 kind = 0;
    u64 dieMask = 0;
};

struct SysReadBackState {
    // Failed blocks by the bank whose reply lists them.
    std::vector<FwFailedBlock> failed[16];
    // Fault: the record count of every reply (0: the real count).
    u16 statedCount = 0;
    // Faults: the bad-block table command fails; the parameter page cannot be read.
    bool failBadTable = false;
    bool failParamRead = false;
};

// The firmware's parameter page: the code page of its loader block that carries the page's marker
// ("KQSSD" or "ZVSSD" at byte 720), else what RAM selector 3 holds; the loader map always as the
// firmware knows its loader blocks. 4,096 bytes.
std::vector<u8> FwSysParamPage(SimDrive& drive);

// The firmware keeps the device information a tool sets in the IDENTIFY image of its parameter
// page (byte 96 of the page) in every loader block of every die: serial number, firmware revision,
// model and WWN as `mode` names them (bits 0-3), from the 76-byte block in IDENTIFY byte order;
// the firmware booted from them reports them from then on.
void KeepDeviceInfoInSysPage(SimDrive& drive, const u8* info76, u8 mode);

void InstallSystemReadBackCommands(SimDrive& drive);

}  // namespace drivesim
