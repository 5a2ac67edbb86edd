// The code-block rewrite of the rewrite program: what a drive's code block holds of the drive (its
// code-block masks, parameter block, IDENTIFY image and flash timing, kept in an index file), the
// backup of its 128 pages to page files, and the write back, with the firmware of the settings or
// unchanged from a backup (a restore).
//
// Pages are handled by their logical page in the loader-block plan, whatever the flash's page
// map: logical pages 0-3 are read and written without LDPC, every other page with it. Nothing is
// erased before every page the write needs has been read from its file and checked; the copies are
// written one at a time, each page read back, so that a failure at any step leaves a copy the
// drive can boot (the old one, or, for a drive with a single copy, the backup written back).
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

inline constexpr int kCodeBlockPages = 128;
// Layout of the index file (one page long; the rest is zero).
namespace cb_index {
inline constexpr size_t kLdrblk = 0, kLdrblkBytes = 32;
inline constexpr size_t kDpd = 32, kDpdBytes = 540;
inline constexpr size_t kIdentify = 572, kIdentifyBytes = 512;
inline constexpr size_t kTiming = 1084, kTimingBytes = 160;
inline constexpr size_t kUsed = 1244;
}  // namespace cb_index

// What the system code page tells of the drive.
struct CodeBlockKeep {
    std::array<u8, cb_index::kLdrblkBytes> ldrblk{};
    std::array<u8, cb_index::kDpdBytes> dpd{};
    std::array<u8, cb_index::kIdentifyBytes> identify{};
    std::array<u8, cb_index::kTimingBytes> timing{};
};

struct CodeBlockPlace {
    u8 channel = 0, bank = 0;
    u16 block = 0, page = 0;  // page: physical
};

enum class CodeBlockFind { SystemFirmware, SortingFirmware, NotFound };

// Looks for the system code page among the logical pages 54-73 of blocks 0-3 of every present die.
CodeBlockFind FindSystemCodePage(u8 port, CodeBlockKeep& keep, CodeBlockPlace& place);

// The serial number (20 characters, trailing blanks kept) and WWN (16 hexadecimal digits) of an
// IDENTIFY image.
std::string IdentifySerial(std::span<const u8> identify);
std::string IdentifyWwn(std::span<const u8> identify);

// File names: "CB_Index_P%d.bin" (port counted from 1), "CB_Page%02X.bin" (physical page).
std::string CodeBlockIndexName(u8 port);
std::string CodeBlockPageName(u16 physicalPage);
// "Raw_Data/MMDD_hhmmss_PortNN_FW_CB" in the program folder.
std::filesystem::path CodeBlockBackupFolder(u8 port, const std::tm& started);

std::vector<u8> CodeBlockIndexImage(const CodeBlockKeep& keep, size_t pageBytes);
// Checks an index file: one page long, masks naming only blocks 0-3 and at least one die, a
// parameter block whose masks agree, the zero tail. nullopt with the reason otherwise.
std::optional<CodeBlockKeep> ParseCodeBlockIndex(std::span<const u8> file, size_t pageBytes,
                                                 std::string& why);
// Writes the index file of the port into the folder (whole, or not at all).
bool SaveCodeBlockIndex(const std::filesystem::path& folder, u8 port, const CodeBlockKeep& keep);

// Saves the 128 pages of the code block to page files in the folder: each page from the first copy
// of any die that reads it, each file written and checked. False unless all 128 were saved.
bool BackupCodeBlockPages(u8 port, const std::filesystem::path& folder, const CodeBlockKeep& keep);

// A backup read back from its folder: the index and every page, by logical page.
struct CodeBlockBackup {
    CodeBlockKeep keep;
    std::vector<std::vector<u8>> pages;  // kCodeBlockPages entries
};
// Reads the index file and the 128 page files. A restore also wants the system code page among the
// pages, carrying the index's IDENTIFY image.
std::optional<CodeBlockBackup> LoadCodeBlockBackup(const std::filesystem::path& indexFile, bool restore,
                                                   std::string& why);

struct CodeBlockWriteOptions {
    bool restore = false;       // every page from the backup
    bool keepFwBinDpd = false;  // the firmware file's parameter block instead of the drive's
};
// Erases the code blocks and writes them, copy by copy. The port's masks and copy count come from
// the backup; the port record's PreTMC must hold the backup's timing. False when a copy could not
// be written; the drive then boots the copy left (or the backup written back).
bool CodeBlock_WritePage(u8 port, const CodeBlockBackup& backup, const CodeBlockWriteOptions& options);

// The number of copies the masks give: the set bits among 0-3 of the masks, at most 2 (the
// smallest of the present dies').
u8 CodeBlockCopyCount(std::span<const u8> ldrblk);
