// The judgements of the QC and MDI steps that do not depend on how a command is sent: the drive's
// identity texts from IDENTIFY, the device-information block the MDI step writes, the serial-number
// and WWN checks, the IDEMA sector count, the SMART attribute lists and the partition rule.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"

// The drive's identity as IDENTIFY DEVICE reports it (texts with the byte pairs put right).
struct DriveIdentity {
    std::string model;     // words 27-46, 40 characters
    std::string firmware;  // words 23-26, 8 characters
    std::string serial;    // words 10-19, 20 characters
    std::string wwn;       // words 108-111: 16 upper-case hexadecimal digits, each word high byte first
};
DriveIdentity IdentityFromIdentify(std::span<const u8, 512> identify);

// IDENTIFY words 108-111 as stored (little-endian words) for the NAA-5 name "5" + OUI + UID: the six
// hexadecimal digits of oui and the nine of uid. naa is the byte that holds "5" and the first OUI
// digit (0x50 + O0; O0 alone when the WWN is off). Empty when a digit is not hexadecimal.
std::optional<std::array<u8, 8>> PackWwn(const std::string& oui, const std::string& uid, bool naa);
// IDENTIFY words 108-111 as stored for a whole name of 16 hexadecimal digits (each word high digit
// first, as IdentityFromIdentify gives it); empty when it is not 16 hexadecimal digits.
std::optional<std::array<u8, 8>> PackWholeWwn(const std::string& wwn);
// The nine UID digits of a port's WWN text: the text itself when it has 9 characters, the last 9
// of a whole 16-digit name; empty otherwise.
std::optional<std::string> WwnUid(const std::string& wwn);

inline constexpr size_t kDeviceInfoBlockBytes = 76;
// Byte ranges of the device-information block and their places in an IDENTIFY image.
struct DeviceInfoField {
    size_t blockAt, identifyAt, length;
};
inline constexpr DeviceInfoField kDevInfoSerial{0, 20, 20};
inline constexpr DeviceInfoField kDevInfoFirmware{20, 46, 8};
inline constexpr DeviceInfoField kDevInfoModel{28, 54, 40};
inline constexpr DeviceInfoField kDevInfoWwn{68, 216, 8};

// The 76-byte block of "Modify Device Info": serial number, [DeviceSetting] FirmwareVer and
// ModelNum in IDENTIFY string order (blanks for zero bytes), then the WWN words. Empty when the
// WWN is to be written (EnModifyWWN) but the port's WWN text or the OUI is not hexadecimal.
// naa: the WWN's NAA byte holds 0x50 even when [DeviceSetting] EnWWN is off (the read-back check).
std::optional<std::array<u8, kDeviceInfoBlockBytes>> BuildDeviceInfoBlock(const std::string& serial,
                                                                          const std::string& wwn,
                                                                          const _AP_INIState& settings,
                                                                          bool forceNaa = false);
// The mode bits of the MDI write: 1 serial number, 2 firmware revision, 4 model number, 8 WWN.
u8 DeviceInfoMode(const _AP_INIState& settings);

// The sector count of an IDEMA drive of gb gigabytes (taken to a tenth): 1,953,504 x GB + 21,168.
u64 IdemaLbaCount(float gb);

// The length of a serial number without trailing blanks and control characters.
size_t TrimmedLength(const std::string& text);
// The serial-number (or WWN) check of QC over `width` characters of the drive's text: mode 1 the
// pattern (each place where mask has "#" must equal pattern), mode 2 both, any other mode the
// barcode (blank-padded). Only the serial number has a length rule (see QcSerialNumberPasses).
bool QcTextMatches(const std::string& drive, size_t width, u8 mode, const std::string& barcode,
                   const char* pattern, const char* mask);
bool QcSerialNumberPasses(const std::string& driveSerial, const std::string& barcode,
                          const _AP_INIState& settings);
bool QcWwnPasses(const std::string& driveWwn, const std::string& barcode, const _AP_INIState& settings);

// Check SMART: the attribute table (512 bytes of SMART READ DATA) against the eight slots of
// [CheckItems]. Writes the missing list at lists[0] and the over list at lists[32] (0xAA, count,
// ids), 64 bytes in all. True when both lists are empty.
inline constexpr size_t kSmartListsBytes = 64;
bool CheckSmartAttributes(std::span<const u8, 512> smart, const _CheckItemsKeys& keys,
                          std::span<u8, kSmartListsBytes> lists);

// Check Partition: whether the disk's partition table of `type` (0 none, 1 MBR, 2 GPT) with `count`
// volumes is the one asked for.
bool PartitionPasses(u8 type, u8 count, u8 expectedCount);
// The record byte of a failed partition check: type in the high nibble, count in the low one.
u8 PartitionInfo(u8 type, u8 count);
