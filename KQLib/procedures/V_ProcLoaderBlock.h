// The loader block: the page plan (which logical page carries what) and the page writer that puts
// one page on every loader block of every die. Logical page i goes to physical page wPageMap[i].
#pragma once

#include <cstddef>
#include <span>

#include "KQLib/records/KQTypes.h"

// The page plan of a loader block, by logical page.
struct LoaderBlockLayout {
    static constexpr int kPages = 128;
    static constexpr int kInfoPage = 0;
    static constexpr int kLdpcPage1 = 1;  // pages 1-3: LDPC decoder and encoder tables
    static constexpr int kLdpcPage2 = 2;
    static constexpr int kLdpcPage3 = 3;
    // MPT: the tables buffer's pages from 4 to 46, with these named slots among them.
    static constexpr int kFirstTablePage = 4;
    static constexpr int kRemapPage = 12;  // 12-15: remap table, 0x5A without remapping
    static constexpr int kRemapPageEnd = 16;
    static constexpr int kMpInfoPage = 24;
    static constexpr int kEraseCountPage = 25;  // 25-26
    static constexpr int kLaterBadPage = 27;    // 27-30
    static constexpr int kLaterBadPageEnd = 31;
    static constexpr int kOpalPage = 31;  // 31-46
    static constexpr int kOpalPages = 16;
    static constexpr int kEndTablesPage = 47;
    static constexpr int kNandTablePage = 47;    // 47 SDR, 48 DDR
    static constexpr int kPartialGoodPage = 49;  // 49-52
    static constexpr int kPartialGoodPages = 4;
    static constexpr int kSettingsPage = 53;
    static constexpr int kFwHeaderPage = 54;
    static constexpr int kFirstCodePage = 55;
    // SORT: the pattern page five times, then filler (or settings text and firmware) up to 54.
    static constexpr int kPatternPage = 4;
    static constexpr int kPatternCopies = 5;
    static constexpr int kSortFillPage = 9;
    static constexpr int kSortSettingsPage = 9;
    static constexpr int kSortSizePage = 10;
    static constexpr int kSortFwPage = 11;
};

// Pages 0-3 are always 32 sectors, whatever the flash's page size.
inline constexpr u32 kLoaderHeadSectors = 32;
inline constexpr size_t kLoaderHeadBytes = kLoaderHeadSectors * 512;
// The port's working buffer in which the pages are built.
inline constexpr size_t kLoaderWorkBufBytes = 128 * 1024;
inline constexpr u8 kLoaderNoLdpc = 0;
inline constexpr u8 kLoaderLdpc = 1;

// Bytes of one page of the chosen flash (sectors per page x 512).
u32 LoaderPageBytes();
// Whether the chosen flash's pages can be built: at least 4 KB, and one page per channel fits the
// working buffer. Logs the refusal with the operation's name.
bool LoaderPageSizeOk(const char* operation);

// Writes one page to the same page of every loader block of every present die and, with
// [RDSetting] En_CodeCompare, reads each copy back and compares it. False at the first failure.
[[nodiscard]] bool VP_WriteDataToLoaderBlock(u8 port, u16 physicalPage, u8 ldpc, u8 mode, const u8* page,
                                             u32 sectors, u8 sectors2);
// The same for a logical page of the plan: physical page wPageMap[logicalPage].
[[nodiscard]] bool WriteLoaderPage(u8 port, int logicalPage, u8 ldpc, const u8* page, u32 sectors);

// While it lives, the page writer of one port writes only copy `copy` (0 or 1) of each die's
// loader blocks and reads every page back, whatever En_CodeCompare says: the download writes and
// checks one whole copy before it erases the other, so that a drive always keeps one it can boot.
class LoaderCopyScope {
public:
    LoaderCopyScope(u8 port, int copy);
    ~LoaderCopyScope();
    LoaderCopyScope(const LoaderCopyScope&) = delete;
    LoaderCopyScope& operator=(const LoaderCopyScope&) = delete;

private:
    u8 port_;
};
// The loader blocks of copy `copy` of a die (by its ldrblk mask); kNoLoaderBlock when it has none.
inline constexpr u16 kNoLoaderBlock = 0xFFFF;
u16 LoaderCopyBlock(u16 mask, int copy);
// The copies a block map holds: the most copies (at most 2) the mask of any present die names; 0
// when no present die has a code block. A map of one block per die holds one copy. The loader
// boots copy n from every die whose mask names an n-th block (the other dies have no part in that
// copy), so a map that gives some dies two blocks and others one holds two copies: a die's second
// block is written as copy 1, never left holding an older copy the loader could fall back on.
// The production download (the block map it chose) and the code-block rewrite (the map the drive
// keeps) count alike.
u8 LoaderCopyCount(std::span<const u16> ldrblk);
u8 LoaderCopyCount(std::span<const u8> ldrblk);
