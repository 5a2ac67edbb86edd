// What a simulated drive keeps when its power goes: the NAND pages with the ECC mode each unit was
// programmed with, the uncorrectable pages, the bad blocks (grown ones too), the SPI flash, the
// user sectors, the SMART settings and the identity the firmware keeps (device information, PLD,
// loader-block masks, defect list, boot image, and whether the tool ever wrote a loader block). A station
// that names a state folder saves each drive's state there when it closes and puts it back when it opens, so
// that a drive downloaded by one program start is still downloaded at the next.
//
// Only the drive's public accessors are used; the NAND is taken row by row as its array holds it
// (every page row of a good block that holds a programmed unit or an uncorrectable fault).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "drivesim/SimDrive.h"

namespace drivesim {

// The drive's state as the bytes of a state file.
std::string SaveDriveState(SimDrive& drive);
// Puts a state file's bytes back on a drive just put on its port, then powers it on (it boots
// what its NAND or SPI flash holds). False, with the drive untouched and why set, when the bytes
// are not a whole state file or belong to another drive (serial number, NAND or capacity differ).
bool LoadDriveState(SimDrive& drive, const std::string& bytes, std::string& why);

}  // namespace drivesim
