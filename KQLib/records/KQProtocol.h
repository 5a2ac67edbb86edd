// Values of the vendor command protocol that the tool and the controller's firmware share. The
// simulated drive includes this header too, so both sides always agree.
#pragma once

#include <array>

#include "KQLib/records/KQTypes.h"

// Byte 0 of every vendor command block. On a USB-bridge port the block is the SCSI command block
// itself, so the value lies in the vendor-specific operation-code range (0xC0-0xFF) where no
// standard command lives.
inline constexpr u8 kVcSignature = 0xF5;
// Byte 1 of a vendor command block: which path the block came through.
inline constexpr u8 kVcPathSata = 0xA5;
inline constexpr u8 kVcPathUsb = 0x3C;
// Byte 0 of a status reply on a SATA port; the firmware answers with the SATA path byte.
inline constexpr u8 kVcReplySignature = kVcPathSata;
// LBA mid (low 8 bits) and LBA high (high 8 bits) of the SATA transfers of a vendor command.
inline constexpr u16 kVcLbaSignature = 0x4D46;
// LBA low of the command sector; the data sectors carry the opcode instead.
inline constexpr u8 kVcCommandSectorLba = 0xFF;

// The status poll.
inline constexpr u8 kVcOpGetStatus = 0x00;
// Status reply: the drive is still working; poll again later.
inline constexpr u8 kVcStatusBusy = 0xAA;

// SET FEATURES that locks or unlocks the controller's vendor commands: the sub-command in the
// Features register and the lock or unlock value in the Count register.
inline constexpr u8 kVendorFeature = 0x55;
inline constexpr u8 kVendorEnable = 0xA1;
inline constexpr u8 kVendorDisable = 0xA0;

// Vendor command blocks are kept in 80-byte arrays (the longest form); bytes past the form in use
// are 0.
inline constexpr size_t kVendorCmdBlockMax = 80;

// The loader's page write: [12..15] byte offset, [16] unit mask. A USB bridge carries 16 bytes of a
// block, so a page write through a bridge (path byte kVcPathUsb) has the byte offset in [12..14],
// 24 bits, enough for the 8 units of any page, and the unit mask in [15].
inline constexpr size_t kVcWritePageMaskAt = 16;
inline constexpr size_t kVcWritePageUsbMaskAt = 15;
inline constexpr u32 kVcWritePageUsbOffsetMax = 0xFFFFFF;

// ATA commands and pass-through protocol bytes of the SATA transfers, by bus mode. A mode other than
// 1 and 2 uses the mode-0 commands.
struct SataBusModeCommands {
    u8 outProtocol;  // ATA PASS-THROUGH byte 1 for the command sector and data out
    u8 outCommand;
    u8 inProtocol;  // byte 1 for data in
    u8 inCommand;
};

constexpr SataBusModeCommands SataBusModeTable(u8 mode) {
    switch (mode) {
        case 1:
            return {0x0A, 0x8F, 0x08, 0x8A};
        case 2:
            return {0x16, 0x88, 0x14, 0x86};
        default:
            return {0x0A, 0x30, 0x08, 0x20};
    }
}

// The chip-ID tokens that bridges report at byte 36 of their INQUIRY answer, with the family each
// names. The simulated bridges are given tokens of this table, so both sides agree.
// The order matters: the first entry that matches wins, and the three-character entries compare
// bytes 37-39 only.
struct ChipIdToken {
    const char* token;  // 4 characters (offset 36) or 3 (offset 37)
    int offset;
    int family;
};

// The two digits of a 4-character token name its family.
inline constexpr std::array<ChipIdToken, 23> kChipIdTokens = {{
    {"ZB01", 36, 1},  {"ZB04", 36, 4},  {"ZB07", 36, 7},  {"ZC07", 36, 7},  {"ZB08", 36, 8},
    {"ZB09", 36, 9},  {"ZB10", 36, 10}, {"ZC10", 36, 10}, {"ZD10", 36, 10}, {"ZB13", 36, 13},
    {"Y31", 37, 13},  {"Y32", 37, 13},  {"Y33", 37, 13},  {"Y34", 37, 13},  {"ZC13", 36, 13},
    {"ZD13", 36, 13}, {"Y35", 37, 13},  {"ZE10", 36, 10}, {"ZF10", 36, 10}, {"ZB11", 36, 11},
    {"ZB12", 36, 12}, {"ZC12", 36, 12}, {"ZB14", 36, 14},
}};

// The system firmware's erase of all user data: after the erase has ended, a data-in transfer of
// the vendor frame without a command sector (LBA low kVcCommandSectorLba) reads a sector that
// begins with these three bytes; while it runs, or when it failed, the sector does not.
inline constexpr std::array<u8, 3> kEraseCompleteReply = {0x5A, 0xEC, 0xD0};

// The system firmware's device-information reply (its 0x30 vendor command, 8 sectors): the
// drive's identity as its IDENTIFY data holds it (each text in IDENTIFY's byte order), and the
// SATA link's speed code in the high nibble of byte 20.
namespace device_info {
inline constexpr u32 kSerialAt = 0;     // 20 bytes: IDENTIFY words 10-19
inline constexpr u32 kLinkAt = 20;      // 1 byte
inline constexpr u32 kFirmwareAt = 24;  // 8 bytes: words 23-26
inline constexpr u32 kModelAt = 32;     // 40 bytes: words 27-46
inline constexpr u32 kWwnAt = 72;       // 8 bytes: words 108-111
}  // namespace device_info

// The master password of ATA SECURITY ERASE UNIT that the system firmware is shipped with (the
// 32-byte field is this text padded with zeros). Stations may set another one in their settings.
inline constexpr const char* kDefaultSecurityMasterPassword = "FenmoraFactoryMaster";
