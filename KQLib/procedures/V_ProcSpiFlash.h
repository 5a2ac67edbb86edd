// The SPI flash beside the controller: the sorting firmware image that a drive boots from it in
// the "SPI" sorting mode (a mark, the image with this drive's parameter block and IDENTIFY data, a
// checksum and the RDT pattern page), and its erase. The diagnostic program must be running: it
// executes the SPI commands.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

namespace spi_image {
inline constexpr u32 kMarkBytes = 32;
inline constexpr u32 kImageAt = 32;
inline constexpr u32 kPatternPageAt = 0x3A000;
// The image and its checksum end below the pattern page.
inline constexpr u32 kMaxImageBytes = kPatternPageAt - kImageAt - 4;
inline constexpr const char* kTag = "FM_SPI_TAG_V0001";
}  // namespace spi_image

// The SPI flash beside the controller holds 256 KB.
inline constexpr u32 kSpiFlashBytes = 0x40000;

// Reads an image to be written into the SPI flash from address 0, checked before anything is
// erased: present and readable, not empty, and no larger than the SPI flash. Empty when it may be
// written (the bytes in out), else why not.
std::string ReadSpiImageFile(const std::filesystem::path& path, std::vector<u8>& out);

// The two's complement of the sum of the little-endian 32-bit words of bytes; a last word that the
// bytes fill only in part counts with zeros in its missing bytes.
u32 SpiImageChecksum(std::span<const u8> bytes);
// The mark's byte 31: a GPIO text read as a binary number (low 8 bits); 0 when it is none.
u8 SpiGpioBits(const char* gpio);

[[nodiscard]] bool VP_GDP_EraseSPI(u8 port, u32 unused1 = 0, u32 unused2 = 0);
bool PatternPageToSPI(u8 port, const char* serial, u8* work, u32 address);
[[nodiscard]] bool VP_DownloadCodeToSPI(u8 port, u8* work, const char* serial, const char* wwn);
