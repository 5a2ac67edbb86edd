// The code-block rewrite of the rewrite program: what a drive's code block holds of the drive (its
// code-block masks, parameter block, IDENTIFY image and flash timing, kept in an index file), the
// backup of its 128 pages to page files, and the write back, with the firmware of the settings or
// unchanged from a backup (a restore).
//
// Pages are handled by their logical page in the loader-block plan, whatever the flash's page
// map: logical pages 0-3 are read and written without LDPC, every other page with it. Nothing is
// erased before every page the write needs has been read from its file and checked, and the
// firmware file and the parameter block it will carry checked whole. The copies are written one at
// a time, the one that is not whole first, each page read back and each copy read back whole, so
// that a cut at any step leaves a whole copy the drive boots wherever it had one. A drive with a
// single copy, or none whole, gets the backup written back after a failure that leaves it power;
// after a cut its next backup takes what the drive no longer holds from an earlier backup
// of the same drive.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/procedures/LoaderCopyCheck.h"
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
[[nodiscard]] bool SaveCodeBlockIndex(const std::filesystem::path& folder, u8 port,
                                      const CodeBlockKeep& keep);

// Removes what killed saves left in "Raw_Data": the temporary files ("<file>.tmp-XXXXXX") of the
// records of tries and of every backup folder's page and index files. Backup folders are named
// afresh by each backup, so no later save of the same file would find them. Call it while no
// rewrite or backup runs (at Execute, before the ports start).
void RemoveStaleCodeBlockTemporaries();

// A new backup folder of the port, "Raw_Data/MMDD_hhmmss_PortNN_FW_CB", created: a second backup
// in the same second waits for the next one rather than write into the first's folder. Empty when
// it cannot be created (*why, when given, says why).
[[nodiscard]] std::filesystem::path CreateCodeBlockBackupFolder(u8 port, std::string* why = nullptr);

struct CodeBlockBackup;
// Saves the 128 pages of the code block to page files in the folder, each file written and
// checked, then all made durable with one sync, and then the index file: a folder with an index
// is a whole backup. A copy that reads whole is saved as it is. Otherwise each page comes from a
// copy where it reads, and what no copy holds from an earlier backup of the same drive: `own`,
// the backup the drive's own record names, when the drive was known by it; else the newest one
// made on any port with the kept serial number and WWN and the drive pages the drive still gives.
// A drive with a single copy that is not whole takes that backup whole, since a mix of its cut
// copy and the old pages would not boot if written back. False, with the reason in `why`, unless
// all 128 were saved.
[[nodiscard]] bool BackupCodeBlockPages(u8 port, const std::filesystem::path& folder,
                                        const CodeBlockKeep& keep, std::string* why = nullptr,
                                        const CodeBlockBackup* own = nullptr);

// A backup read back from its folder: the index and every page, by logical page.
struct CodeBlockBackup {
    CodeBlockKeep keep;
    std::vector<std::vector<u8>> pages;  // kCodeBlockPages entries
};
// Reads the index file and the 128 page files. A restore also wants the system code page among the
// pages, carrying the index's IDENTIFY image.
std::optional<CodeBlockBackup> LoadCodeBlockBackup(const std::filesystem::path& indexFile, bool restore,
                                                   std::string& why);

// The newest backup under "Raw_Data" (by its index file's time; of the same time, the port's own
// first), made on any port, other than the folder `exclude`, that loads whole as a restore would
// and is of the drive whose serial number and WWN `keep` carries. The folder it lies in goes to
// `folder`. Every backup that could not be read is named with its reason in `refused`; a backup
// `accept` refuses (another drive's) is passed over.
std::optional<CodeBlockBackup> EarlierCodeBlockBackup(
    u8 port, const CodeBlockKeep& keep, const std::filesystem::path& exclude,
    std::filesystem::path* folder = nullptr, std::string* refused = nullptr,
    const std::function<bool(const CodeBlockBackup&)>& accept = {});

// The firmware file as the rewrite takes it: CheckCodeBlockFirmware, on a flash whose pages hold
// the code block page for page (the backup keeps a file per page, and the head pages are 16 KB).
std::optional<CodeBlockFirmware> CheckRewriteFirmware(std::string& why);
// Why a drive could not run with the firmware parameter block (540 bytes) on the code block that
// the masks name; empty when it can.
std::string CodeBlockDpdRefusal(std::span<const u8> dpd, std::span<const u8> ldrblk);

struct CodeBlockWriteOptions {
    bool restore = false;       // every page from the backup
    bool keepFwBinDpd = false;  // the firmware file's parameter block instead of the drive's
};
// Erases the code blocks and writes them, copy by copy, the copy that is not whole first
// (VP_WriteLoaderCopies). The port's masks and copy count (LoaderCopyCount) come from the backup; the port
// record's PreTMC must hold the backup's timing. What belongs to the firmware (the info and LDPC pages, the
// bin header page and the code) comes from the firmware file, what belongs to the drive (pages 4-53, its
// identity, parameter block and timing) from the backup. True only when every copy reads back whole and, in
// a rewrite, holds the firmware file as the loader and the firmware take it (the info page places
// the parts the bin header names, every code byte the file's), each copy checked before the next
// is erased. False when the input was refused (nothing erased) or a copy could not be written or
// failed its check; the drive then boots a whole copy left, or the backup written back; the reason
// goes to `why`, and `touched` says whether anything was erased.
[[nodiscard]] bool CodeBlock_WritePage(u8 port, const CodeBlockBackup& backup,
                                       const CodeBlockWriteOptions& options, std::string* why = nullptr,
                                       bool* touched = nullptr);
