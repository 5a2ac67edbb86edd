// Small helpers of the device library: CRC-32 of a file, byte order and hexadecimal digits, file
// sizes, the flash geometry derived from the chosen flash type, the packed flash configuration
// byte, the code that names the system-firmware file and the pair-page table.
#pragma once

#include <cstddef>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/KQTypes.h"

// The low n bits (1-32) of value in reverse order; higher bits are dropped.
u32 ReflectBits(u32 value, int n);
// Standard reflected CRC-32 (zlib, Ethernet); 0 for an empty buffer.
u32 CalcCRC32(const u8* buffer, size_t length);
// CRC-32 of a file's bytes (0 for a missing file). A file that exists but cannot be read counts
// as that many zero bytes.
u32 GetFileCRC32(const char* fileName);

// Values stored in drive order (little-endian, as the host is).
inline u32 ToLE16(u16 v) {
    return v;
}
inline u32 ToLE32(u32 v) {
    return v;
}

// Size in bytes; 0 when the file cannot be examined.
u32 GetFileLength(const char* fileName);
// Size in KB, rounded up.
u32 GetFileLengthKB(const char* fileName);

// Derives the geometry fields of flash (total blocks, block units, pages, LUNs, sectors per
// page, the firmware bank set) from the flash type.
void SetFlashGeometry(const _AP_FlashSet& type, _AP_Flash& flash);
// Copies [FwSetting] MPFwBankSet0-7 into dst (8 bytes); the first two arguments are not used.
void CopyFwBankSet(u8 unused0, u8 unused1, u8* dst);
size_t BoundedStrLen(const char* text, size_t limit);
// The packed configuration byte of the loader's information page: bits 4-6 the block shift,
// bits 0-2 the page shift.
u8 CalcFlashConfigByte(const _AP_FlashSet& type, const _AP_Flash& flash);
// shift = floor(log2(value)); true when value is a power of two. 0 gives shift 0 and false.
bool CalcShift(u32 value, u8& shift);
// Swaps the two bytes of every 16-bit word (ATA IDENTIFY strings); an odd last byte stays.
void SwapBytePairs(u8* buffer, size_t length);
// Block to block unit by the planes of the flash type.
u16 BlockToBU(u16 block, const _AP_FlashSet& type);
u8 HexCharToValue(char c);
char ValueToHexChar(u8 v);
// Writes characters 0-7 of the system-firmware file name (the caller's buffer holds
// "########.bin"); positions no rule sets stay "#".
void MakeFwBinFileName(char* name);
// Copies the page map of pairPageId as 256 bytes into dst.
void UpdatePairPageGDP(u8* dst, u8 pairPageId);
