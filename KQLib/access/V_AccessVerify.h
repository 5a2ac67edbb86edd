// The drive's identity and capacity, and user-sector checks with an LBA-derived pattern.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "KQLib/records/KQTypes.h"

inline constexpr size_t kIdentifyBytes = 512;

// Patches the 512-byte IDENTIFY DEVICE image at image + offset (imageBytes long in all) with the
// serial number, the WWN and, in MPT mode, the firmware revision, model number and the power and
// feature bits of the settings. With [DeviceSetting] EnWWN off the caller's WWN text becomes
// sixteen "0". The WWN text is 16 hexadecimal digits, or 9 that follow the NAA digit and the
// 6-digit prefix [DeviceSetting] OUI. Nothing is patched when enable is 0 or in a tool mode other
// than MPT and SORT (true), nor when the image does not hold 512 bytes at offset or the WWN text
// or prefix break that rule (false: the step fails). An image whose word 255 carries the checksum
// signature gets its checksum recomputed.
[[nodiscard]] bool VA_WriteIdentify(u8 port, u8* image, size_t imageBytes, u8 enable,
                                    const std::string& serial, std::string& wwn, size_t offset);
// The 16 WWN digits VA_WriteIdentify writes for a WWN text (sixteen "0" with EnWWN off); nullopt
// when it refuses the text.
std::optional<std::string> IdentifyWwnDigits(const std::string& wwn);

// Sector counts: from IDENTIFY (0 when it fails), from READ CAPACITY (0 when it fails), and the
// one that fits the port's path.
u64 VA_GetIdentifyCapacity(u8 port);
u64 VA_GetReadCapacity(u8 port);
u64 VA_GetCapacity(u8 port);

// The verification pattern: the 16-bit little-endian word `index` of a transfer starting at lba.
// Word j of each sector holds the sector's LBA low byte above j; the rest of the LBA (up to bit 39)
// is mixed into the words, so that a sector landing at any other LBA differs.
u16 VerifyPatternWord(u64 lba, u32 index);
void FillVerifyPattern(u8* buffer, u32 sectors, u64 lba);

// Mismatch record written over the first 24 bytes of the buffer when a compare differs, as 32-bit
// little-endian words: kind (kCompareMismatch), LBA bits 0-31 of the transfer, expected word,
// received word, index of the word within the transfer, LBA bits 32-63.
inline constexpr u32 kCompareMismatch = 3;

// N (at most 128) sectors at lba: write the pattern, flush, read back and compare.
bool VA_WR_Compare(u8 port, u8* buffer, u32 sectors, u64 lba);
// Read N sectors at lba and compare them with the pattern.
bool VA_R_Compare(u8 port, u8* buffer, u32 sectors, u64 lba);
// Write N zero sectors / N pattern sectors at lba.
bool VA_W_Zero(u8 port, u8* buffer, u32 sectors, u64 lba);
bool VA_W_Pattern(u8 port, u8* buffer, u32 sectors, u64 lba);

// One data-in transfer of the vendor frame (the erase-all wait reads its reply sector).
bool VA_SATA_ReadCmd(u8 port, void* buffer, u32 sectors, u8 lbaLow);
// True when the ATA return-response information was read, carried an ATA status (in either sense
// format) and that status has no error bit. No ATA status at all is a failure.
bool VA_CheckReturnResponse(u8 port, u8* buffer512, u32 sectors);
