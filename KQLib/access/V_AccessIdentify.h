// IDENTIFY DEVICE as the mode checks use it.
#pragma once

#include "KQLib/records/KQTypes.h"

// True when IDENTIFY DEVICE returned done; always false on a USB-bridge port (nothing is sent).
bool VA_Identify(u8 port, void* buffer, u32 sectors);
bool VP_IdentifyDevice(u8 port, void* buffer, u32 sectors);

// The drive's IDENTIFY data by the port's own command path: IDENTIFY DEVICE where ATA commands
// reach the drive; behind a bridge that takes the vendor commands as SCSI commands (no IDENTIFY
// passes there) the identity its system firmware reports in its device information, placed where
// IDENTIFY holds it (serial number, firmware revision, model, WWN; every other word zero). False
// when the drive answers neither (on that path: it does not run its system firmware).
bool VA_ReadDriveIdentify(u8 port, u8* identify512);

inline constexpr size_t kModelTextSize = 80;
// The model text of an IDENTIFY image (words 27-46, each byte pair swapped), zero-terminated.
void IdentifyModelText(const u8* identify512, char (&text)[kModelTextSize]);
