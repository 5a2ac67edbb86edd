// The download step: the loader block of every die (loader, NAND system tables, identity and
// settings pages, firmware), or the SPI image in the "SPI" sorting mode, and optionally "spi.bin"
// into the SPI flash.
//
// A drive must never be left without a loader block it can boot. One copy of every die's loader
// block is erased, written and read back whole before the other is erased and written. The copy
// written first is the one that is not whole on the drive (read back as the loader reads it), so
// a cut leaves the whole one; a first copy that fails is erased again, so the loader goes on
// booting the other (the old one). In download-only mode the tables read from the drive are saved to a backup
// file in the log folder before anything is erased.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

// Failure sub-codes of the loader-block download (byte 1 of the working buffer).
namespace ldbk_fail {
inline constexpr u8 kInfoPage = 160;
inline constexpr u8 kLdpcPages = 161;
inline constexpr u8 kTables = 162;
inline constexpr u8 kNandTables = 163;
inline constexpr u8 kPartialGood = 164;
inline constexpr u8 kPatternPages = 165;
inline constexpr u8 kCode = 166;
inline constexpr u8 kSpi = 168;
inline constexpr u8 kSettings = 174;
}  // namespace ldbk_fail

// Detail codes of the download step (byte 0 of the working buffer).
namespace download_fail {
inline constexpr u8 kDefect = 208;
inline constexpr u8 kEarly = 209;
inline constexpr u8 kRemap = 210;
inline constexpr u8 kPartialGood = 211;
inline constexpr u8 kLoaderBlock = 217;
inline constexpr u8 kSpiErase = 224;
inline constexpr u8 kSpiRead = 226;
}  // namespace download_fail

inline constexpr const char* kSpiFileName = "spi.bin";

// Writes the loader block (or, in the SPI sorting mode, the SPI image). On failure byte 1 of the
// working buffer holds the sub-code and the page being built follows from byte 2.
[[nodiscard]] bool VP_DownloadToLoaderBlock(u8 port, u8* work, const char* serial, std::span<const u8> tables,
                                            const char* wwn, const char* psid);

bool VP_IsDownloadOnly();
// Where a table slot (logical page 4-54) lies in the tables buffer: its page index, or -1 for the
// remap slots when remapping is off.
int TablesBufferIndex(int slot);
// Collects the pages of slots 4-54 into tables (resized to TablesBufferPages() pages): from the
// port's system-table image after a preformat, else from the drive's first loader block.
bool VP_GetTables(u8 port, u8* scratch, std::vector<u8>& tables);
// The per-port file the tables of a download-only run are saved to before the drive is erased.
std::filesystem::path TablesBackupPath(u8 port, const char* serial);

// Erases, on every present die, copy 0 of its loader blocks (first) or every other block among 0-3
// that its mask names (!first). In AutoTestMode nothing is erased.
[[nodiscard]] bool VP_EraseLoaderCopy(u8 port, bool first);
// Whether copy `copy` (0 or 1) of the drive's loader block is whole, read back the way the loader
// reads it: the info page of its first die, and every page up to the last code page written and
// alike on every die of the copy.
bool VP_LoaderCopyWhole(u8 port, int copy);
// The order in which `copies` copies are written: a copy the drive can boot now goes last.
std::vector<int> VP_LoaderCopyOrder(u8 port, int copies);

// One write of the loader block's copies (the port's ucLoaderBlockCount of them), as every
// download, rewrite and restore does it: in VP_LoaderCopyOrder, each copy erased, written by
// `write` with the page writer held to that copy, read back whole as the loader reads it and then
// looked at by `bootRefusal` (why it would not boot as meant, worded to follow "copy <n> of the
// code block "; empty when it would) before the next copy is erased. A copy that fails is never
// counted as written: with no other copy whole on the drive and a `restore` given, `restore` puts
// back what the drive had; otherwise the failed copy is erased, so that the loader boots the other
// one or none. A single copy, once whole, has the other code blocks erased after it: no older copy
// stays behind for the loader to fall back on. False with the reason in `why` ("copy <n> of the
// code block ..."); `touched` says whether anything was erased. `mayStay`, when given, is called
// for a copy written by this job that stays on the drive: one whole and bootable, or a failed one
// whose write had begun and that could not be erased again (after a power cut nothing can be read
// back to say what it holds).
struct LoaderCopyWrite {
    std::function<bool(int copy, bool first)> write;
    std::function<std::string(int copy)> bootRefusal;
    std::function<void(int copy)> restore;
    std::function<void(int copy)> mayStay;
};
[[nodiscard]] bool VP_WriteLoaderCopies(u8 port, const LoaderCopyWrite& job, std::string& why, bool& touched);

// The download step. Before anything is erased the input is checked whole: in MPT the system
// firmware file (CheckCodeBlockFirmware), in SORT the port's sorting image; each copy then counts
// only once it would boot as that firmware with this drive's serial number and WWN. On failure
// `why`, when given, receives the reason of a refusal or of a copy that would not boot (empty for
// a failure whose detail is the working buffer's sub-code and page).
[[nodiscard]] bool VP_PROC_DownloadProgram(u8 port, u8* work, const char* serial, const char* wwn,
                                           const char* psid, std::string* why = nullptr);
