// Pages 4-54 of an MPT loader block: the NAND system tables and the production pages between the
// LDPC pages and the firmware code (MP information, erase counts, later-bad table, OPAL image, NAND
// interface tables, partial-good tables, the settings text and the firmware's bin header), and the
// flash record that the sorting pages carry too.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"

// Byte layout of the MP information page and of the flash record.
namespace mp_info {
inline constexpr size_t kKeptSmart = 0;
inline constexpr size_t kToolVersion = 512;
inline constexpr size_t kGdpVersion = 528;
inline constexpr size_t kRunTime = 544;
inline constexpr size_t kDieMap = 560;
inline constexpr size_t kRunOption = 592;
inline constexpr size_t kModel = 624;
inline constexpr size_t kSerial = 664;
inline constexpr size_t kFwRevision = 684;
inline constexpr size_t kWwnPrefix = 692;
inline constexpr size_t kWwn = 698;
inline constexpr size_t kZero = 720;
inline constexpr size_t kNandInfo = 784;
inline constexpr size_t kParaFile = 832;
inline constexpr size_t kFwSize = 880;
inline constexpr size_t kPairPages = 1024;
inline constexpr size_t kVirtualInfo = 5120;
inline constexpr size_t kNandInfoBytes = 106;  // the flash record: bytes 0-105
}  // namespace mp_info

// The OPAL image of pages 31-46.
namespace opal_image {
inline constexpr u32 kSignature = 0x7ABBE5CA;
inline constexpr size_t kSize = 16;
inline constexpr size_t kContents = 20;
inline constexpr size_t kMsid1 = 8260;
inline constexpr size_t kMsid2 = 8404;
inline constexpr size_t kPsid = 65492;
}  // namespace opal_image

inline constexpr u32 kLaterBadSignature = 0xAA55DCE8;
inline constexpr const char* kTableSignatureText = "DRV47A0V000";  // with its zero: 12 bytes
inline constexpr size_t kPartialGoodOffset = 0x50000;
// The partial-good region of the system-table image holds one page per 16 KB slot.
inline constexpr size_t kPartialGoodSlotBytes = 0x4000;

// Pages of the tables buffer: logical pages 4-54 in order, without 12-15 when remapping is off.
size_t TablesBufferPages();

// The flash record ("AUTOGETNANDINFO", part number, run identity, planes, sorting mode) into a
// buffer the caller has filled. Returns the sorting-mode byte.
u8 VP_FillAutoGetNandInfo(u8* place);
// Pages 4-46 from the tables buffer, with the pages this run builds itself.
[[nodiscard]] bool VP_WriteTables(u8 port, u8* work, std::span<const u8> tables, const char* psid,
                                  const char* serial, const char* wwn);
// Pages 47-48: the SDR and DDR NAND table files.
[[nodiscard]] bool VP_WriteNandTablePage(u8 port, u8* work);
// Pages 49-52: the partial-good tables of the port's system-table image.
[[nodiscard]] bool VP_WritePartialGoodPage(u8 port);
// Pages 53-54: the settings text and the system firmware's bin header.
[[nodiscard]] bool VP_WriteVARodeIniPage(u8 port, u8* work);
// The firmware's bin header page (page 54) as the loader block carries it: the first 4 KB of the
// firmware file, zeros after them to the end of the page.
inline constexpr size_t kFwHeaderBytes = 4096;
void BuildFwHeaderPage(std::span<const u8> firmwareFile, std::span<u8> page);
// The settings text as a drive keeps it: lines whose key holds a secret are left out, and so are
// lines that answer no key (blank lines, remarks without "="); a zero byte ends it. False (the
// page all zero) when it does not fit the 16 KB page with its zero.
bool SettingsPageImage(u8* out16k);
// The bytes of that text, and whether it fits the page (why says by how much it does not). A
// download checks this before any drive is touched.
size_t SettingsPageTextBytes();
bool SettingsPageFits(std::string* why);
void OutputINIState();
