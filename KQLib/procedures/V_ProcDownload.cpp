#include "KQLib/procedures/V_ProcDownload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/LoaderCopyCheck.h"
#include "KQLib/procedures/V_ProcCodePages.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcSortPages.h"
#include "KQLib/procedures/V_ProcSpiFlash.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

using L = LoaderBlockLayout;

constexpr u8 kSortingModeSpi = 6;
constexpr int kRemapSwitch = 2;
constexpr int kSystemSlot = 20;
constexpr size_t kSlotBytes = 0x4000;
constexpr u8 kNoDie = 0xFF;
constexpr u32 kSpiPiece = 512;
constexpr int kCodeBlocks = 4;
constexpr size_t kSysPageMarkAt = 20;

bool RemapOn() {
    return AP_FwFunc.bSwitch[kRemapSwitch] != 0;
}

bool SortSpi() {
    return AP_INIState.ToolMode == kToolSort && AP_RDT_Param.RunSortingMode == kSortingModeSpi;
}

u32 Channels() {
    return std::min<u32>(AP_FlashSet.ucChannel, kPortChannels);
}

bool DiePresent(u32 ch, u32 bk) {
    return ch < 4 && bk < 8 && AP_INIState.bBank_Ch_Remap[ch][bk] != kNoDie;
}

// Byte 1 gets the sub-code and the page being built moves two bytes up.
bool FailWith(u8* work, u8 sub) {
    const u32 pageBytes = LoaderPageBytes();
    std::vector<u8> saved(work, work + pageBytes);
    work[1] = sub;
    std::memcpy(work + 2, saved.data(), std::min<size_t>(pageBytes, kLoaderWorkBufBytes - 2));
    return false;
}

// The detail block of a failed signature check: code, channel, the failing page.
bool SignatureFail(u8* work, u8 code, u8 channel, const u8* page) {
    const size_t n = std::min<size_t>(LoaderPageBytes(), kLoaderWorkBufBytes - 2);
    std::memmove(work + 2, page, n);
    work[0] = code;
    work[1] = channel;
    return false;
}

// Erases, on every present die, the blocks among 0-3 that `pick` names (by the die's loader map).
// In AutoTestMode nothing is erased.
template <class Pick>
bool EraseCodeBlocks(u8 port, Pick pick) {
    if (AP_INIState.AutoTestMode) return true;
    const u32 luns = AP_FlashSet.ucLunNum ? AP_FlashSet.ucLunNum : 1;
    const u32 banks = std::min<u32>(AP_FlashSet.ucBankNum * luns, kPortBanks);
    for (u16 block = 0; block < kCodeBlocks; ++block)
        for (u32 ch = 0; ch < Channels(); ++ch)
            for (u32 bk = 0; bk < banks; ++bk) {
                if (!DiePresent(ch, bk) || !pick(AP_Instance[port].ldrblk[ch * kPortBanks + bk], block))
                    continue;
                if (VC_LDR_EraseBlock(port, static_cast<u8>(ch), static_cast<u8>(bk), block, 0, 0) !=
                    VC_RESULT_DONE) {
                    DebugLogPrint("######### - ClearCodeBlock fail\n");
                    return false;
                }
            }
    return true;
}

// Erases copy `copy` of every die's loader block: copy 0 is the first block of the die's map,
// copy 1 every other block of it.
bool EraseCopy(u8 port, int copy) {
    return EraseCodeBlocks(
        port, [copy](u16 mask, u16 block) { return (LoaderCopyBlock(mask, 0) == block) == (copy == 0); });
}
bool EraseAllCodeBlocks(u8 port) {
    return EraseCodeBlocks(port, [](u16, u16) { return true; });
}

// The present dies that have a block of copy `copy`, channel outer and bank inner.
struct CopyDie {
    u8 channel, bank;
    u16 block;
};
std::vector<CopyDie> CopyDies(u8 port, int copy) {
    std::vector<CopyDie> out;
    for (u32 ch = 0; ch < Channels(); ++ch)
        for (u32 bk = 0; bk < std::min<u32>(AP_FlashSet.ucBankNum, kPortBanks); ++bk) {
            if (!DiePresent(ch, bk)) continue;
            const u16 block = LoaderCopyBlock(AP_Instance[port].ldrblk[ch * kPortBanks + bk], copy);
            if (block != kNoLoaderBlock) out.push_back({static_cast<u8>(ch), static_cast<u8>(bk), block});
        }
    return out;
}

// One page of a die, read without correction into its channel's slot of scratch; false when the
// read fails or the page holds nothing.
bool ReadCopyPage(u8 port, const CopyDie& d, u16 page, u8 ecc, u8* scratch) {
    if (!VA_ReadPage(port, d.channel, d.bank, d.block, page, ecc, 1, scratch, AP_Flash.ucSectorPerPage))
        return false;
    u8 status = 0, extra = 0;
    return VC_GetStatus(port, &status, &extra) == VC_RESULT_DONE && status != 0;
}

// Whether copy `copy` of the loader block is whole, read back the way the loader reads it: the
// info page of its first die names the code parts and the page map, and every page up to the last
// code page is written, and alike, on every die of the copy. Pages are read without correction:
// what matters here is whether a download reached them, not what they hold.
bool LoaderCopyWhole(u8 port, int copy) {
    using namespace info_page;
    const std::vector<CopyDie> dies = CopyDies(port, copy);
    if (dies.empty()) return false;
    const u32 pageBytes = LoaderPageBytes();
    std::vector<u8> scratch(static_cast<size_t>(Channels()) * pageBytes);
    auto slot = [&](const CopyDie& d) { return scratch.data() + static_cast<size_t>(d.channel) * pageBytes; };
    if (!ReadCopyPage(port, dies[0], AP_FlashSet.wPageMap[L::kInfoPage], kLoaderNoLdpc, scratch.data()))
        return false;
    const u8* info = slot(dies[0]);
    if (pageBytes < kPageMap + 2 * L::kPages ||
        std::memcmp(info, AP_FwFunc.LdbkBlocksTag, sizeof AP_FwFunc.LdbkBlocksTag) != 0)
        return false;
    const u8 parts = info[kCodeCount];
    if (parts == 0 || parts > kMaxCodeParts) return false;
    int last = 0;
    for (u8 i = 0; i < parts; ++i)
        last = std::max<int>(last, GetLe16(info + kCodeTable + i * kCodeEntryBytes + 2));
    if (last >= L::kPages) return false;
    std::array<u16, L::kPages> map{};
    for (int i = 0; i < L::kPages; ++i) {
        map[static_cast<size_t>(i)] = GetLe16(info + kPageMap + 2 * i);
        if (map[static_cast<size_t>(i)] >= AP_FlashSet.wPages) return false;
    }
    std::vector<u8> first(pageBytes);
    for (int p = 0; p <= last; ++p) {
        for (size_t k = 0; k < dies.size(); ++k) {
            if (!ReadCopyPage(port, dies[k], map[static_cast<size_t>(p)], kLoaderNoLdpc, scratch.data()))
                return false;
            if (k == 0)
                std::memcpy(first.data(), slot(dies[k]), pageBytes);
            else if (std::memcmp(first.data(), slot(dies[k]), pageBytes) != 0)
                return false;
        }
    }
    return true;
}

// One slot's page from copy `copy` of the drive's loader block, from the first die that reads it.
bool ReadSlotFromDrive(u8 port, int copy, int slot, u8* scratch, u8* out) {
    const u32 pageBytes = LoaderPageBytes();
    const u16 page = AP_FlashSet.wPageMap[slot];
    for (const CopyDie& d : CopyDies(port, copy)) {
        const u8 c = d.channel, b = d.bank;
        if (!VA_ReadPage(port, c, b, d.block, page, 1, 1, scratch, AP_Flash.ucSectorPerPage)) continue;
        u8 status = 0, extra = 0;
        if (VC_GetStatus(port, &status, &extra) != VC_RESULT_DONE) {
            DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail\n", c, b, page);
            continue;
        }
        if (status == 0) {
            DebugLogPrint("Read C:%d B:%d Page:%d Status Fail\n", c, b, page);
            continue;
        }
        DebugLogPrint("Read C:%d B:%d Page:%d Success\n", c, b, page);
        std::memcpy(out, scratch + static_cast<size_t>(c) * pageBytes, pageBytes);
        return true;
    }
    return false;
}

void DumpSlot(int slot, const u8* page) {
    char name[24];
    std::snprintf(name, sizeof name, "10_TP%2.2d.raw", AP_FlashSet.wPageMap[slot]);
    DumpRawFile(name, page, LoaderPageBytes());
}

// The signature checks of the tables buffer before anything is erased; in download-only mode the
// partial-good pages also go back into the port's system-table image.
bool CheckTables(u8 port, u8* work, std::vector<u8>& tables, bool downloadOnly) {
    const u32 pageBytes = LoaderPageBytes();
    auto page = [&](int index) { return tables.data() + static_cast<size_t>(index) * pageBytes; };
    struct Check {
        u8 code;
        int slot;
        u8 type;
    };
    const Check checks[] = {{download_fail::kDefect, 4, TBL_DEFECT},
                            {download_fail::kEarly, 8, TBL_EARLY},
                            {download_fail::kRemap, L::kRemapPage, TBL_REMAP}};
    for (const Check& c : checks) {
        const int first = TablesBufferIndex(c.slot);
        if (first < 0) continue;
        for (u32 ch = 0; ch < Channels(); ++ch) {
            const u8* p = page(first + static_cast<int>(ch));
            if (!vRM_HasTableSignature({p, pageBytes}, c.type))
                return SignatureFail(work, c.code, static_cast<u8>(ch), p);
        }
    }
    if (downloadOnly && AP_INIState.EnPartialGood) {
        u8* image = AP_Instance[port].pSysTableImage;
        for (int i = 0; i < L::kPartialGoodPages; ++i) {
            const u8* p = page(TablesBufferIndex(L::kPartialGoodPage + i));
            if (image)
                std::memcpy(image + kPartialGoodOffset + static_cast<size_t>(i) * kSlotBytes, p,
                            std::min<size_t>(pageBytes, kSlotBytes));
            DebugLogPrint("p[0]=%X,p[1]=%X,p[2]=%X,p[3]=%X \n", p[0], p[1], p[2], p[3]);
            if (!vRM_HasTableSignature({p, pageBytes}, TBL_PARTIAL_GOOD))
                return SignatureFail(work, download_fail::kPartialGood, 0, p);
        }
    }
    u8* sys = page(TablesBufferIndex(kSystemSlot));
    if (vRM_HasTableSignature({sys, pageBytes}, TBL_SYSTEM)) {
        DebugLogPrint("######### - abLDBK_SysPageMark\n");
        std::memset(sys + kSysPageMarkAt, 0, 4);
    }
    return true;
}

// The tables of a download-only run exist nowhere but on the drive: they are kept in a file
// before the drive is erased.
bool BackUpTables(u8 port, const char* serial, const std::vector<u8>& tables) {
    const std::filesystem::path path = TablesBackupPath(port, serial);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (!platform::SaveFileAtomically(
            path.string(), std::string_view(reinterpret_cast<const char*>(tables.data()), tables.size()),
            &error, platform::SaveSync::FileAndFolder, platform::StaleTemporaries::RemovedBeforeTheRun)) {
        DebugLogPrint("FAILED(VP_PROC_DownloadProgram): tables backup %s not saved: %s\r\n", path.c_str(),
                      error.c_str());
        return false;
    }
    DebugLogPrint("######### - Tables saved to %s\n", path.c_str());
    return true;
}

// The transfer mode of the download: mode 1 becomes 2, except behind the bridge families that
// need mode 1.
void SwitchBusMode(u8 port) {
    u8& mode = AP_Instance[port].ucSataBusMode;
    if (mode == 1) mode = 2;
    const i32 family = tbl_PortDevInfo[port].ChipFamilyCode;
    if (family == 1 || family == 14) mode = 1;
}

// The order in which the copies are written: a copy the drive can boot now is overwritten last,
// so that whichever copy a cut interrupts, the other one still boots. With two copies the one
// that is not whole goes first; when neither is whole nothing is lost by either order.
std::vector<int> CopyOrder(u8 port, int copies) {
    if (copies < 2) return {0};
    if (AP_INIState.AutoTestMode) return {0, 1};
    const bool whole[2] = {LoaderCopyWhole(port, 0), LoaderCopyWhole(port, 1)};
    DebugLogPrint("######### - loader block copies whole: %d %d\n", whole[0], whole[1]);
    if (!whole[0] && !whole[1]) DebugLogPrint("######### - no loader block copy on the drive is whole\n");
    if (whole[0] && !whole[1]) return {1, 0};
    return {0, 1};
}

// What the port's copies must hold: the system firmware file as it was checked (MPT), or the
// port's own sorting image (SORT). Built before anything is erased.
struct DownloadInput {
    CodeBlockFirmware fw;
    std::vector<u8> sortImage;
    CopyIdentity identity;
};

bool CheckDownloadInput(u8 port, const char* serial, const char* wwn, DownloadInput& in, std::string& why) {
    if (CodeImageOf(port) == CodeImage::Sorting) {
        if (PortTestImage(port, serial, wwn, in.sortImage)) return true;
        why = "the sorting program cannot be built for the drive";
        return false;
    }
    std::optional<CodeBlockFirmware> fw = CheckCodeBlockFirmware(why);
    if (!fw) return false;
    in.fw = std::move(*fw);
    in.identity.serial = serial ? serial : "";
    const std::optional<std::string> digits = IdentifyWwnDigits(wwn ? wwn : "");
    // A WWN the drive's page cannot hold would fail the write after the erase: refused first.
    if (!digits) {
        std::string shown(wwn ? wwn : "");
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        why = "the WWN \"" + shown +
              "\" is not 16 hexadecimal digits (nor 9 behind a 6-digit OUI); nothing was erased";
        return false;
    }
    in.identity.wwnDigits = *digits;
    in.identity.built = AP_INIState.ToolMode == kToolMpt && !AP_INIState.EnBinEraseBuild;
    return true;
}

// The NAND download, one copy at a time, each checked as the loader and the firmware will take it
// before the other is erased.
bool DownloadCopies(u8 port, u8* work, const char* serial, std::span<const u8> tables, const char* wwn,
                    const char* psid, const DownloadInput& in, std::string& why) {
    bool writeFailed = false, touched = false;
    const std::span<const u16> masks(AP_Instance[port].ldrblk);
    LoaderCopyWrite job;
    job.write = [&](int, bool first) {
        if (first) SwitchBusMode(port);
        writeFailed = !VP_DownloadToLoaderBlock(port, work, serial, tables, wwn, psid);
        return !writeFailed;
    };
    job.bootRefusal = [&](int copy) {
        if (CodeImageOf(port) == CodeImage::Sorting) {
            const std::string refusal = SortingCopyRefusal(port, masks, copy, in.sortImage);
            return refusal.empty() ? refusal
                                   : "is not the sorting program as the drive would start it: " + refusal;
        }
        return SystemCopyBootRefusal(port, masks, copy, in.fw, in.identity);
    };
    // A copy of this download left on the drive carries the port's serial number and WWN.
    job.mayStay = [port](int) { PortRun(port).downloadLeftNumbers = true; };
    if (VP_WriteLoaderCopies(port, job, why, touched)) return true;
    work[0] = download_fail::kLoaderBlock;
    // A page that could not be written keeps its sub-code and page as the detail.
    if (writeFailed) why.clear();
    return false;
}

bool WriteSpiFile(u8 port, u8* work, const std::vector<u8>& file) {
    const u32 pieces = static_cast<u32>((file.size() + kSpiPiece - 1) / kSpiPiece);
    DebugLogPrint("######### - RemainPage is %d\n", pieces);
    if (VC_GDP_ReadSPI(port, work, 0, kSpiPiece, 1) != VC_RESULT_DONE) {
        DebugLogPrint("######### - Error - Read SPI!\n");
        work[0] = download_fail::kSpiRead;
        return false;
    }
    if (!VP_GDP_EraseSPI(port)) {
        DebugLogPrint("######### - Error - Erase SPI!\n");
        work[0] = download_fail::kSpiErase;
        return false;
    }
    u32 address = 0;
    for (u32 k = 0; k < pieces; ++k) {
        const size_t n = std::min<size_t>(kSpiPiece, file.size() - static_cast<size_t>(k) * kSpiPiece);
        std::memset(work, 0xFF, kSpiPiece);
        std::memcpy(work, file.data() + static_cast<size_t>(k) * kSpiPiece, n);
        DebugLogPrint("######### - SpiDstAddrOffset is 0x%04X, ReadCnt is %zu\n", address, n);
        if (VC_GDP_WriteSPI(port, work, address, static_cast<u32>(n), 1) != VC_RESULT_DONE) return false;
        address += static_cast<u32>(n);
    }
    platform::clock().SleepMs(1000);
    return true;
}

// What a loader block of the chosen flash needs before its first copy is erased: a physical page
// for every logical page inside a block, and LDPC tables for the flash's ECC mode (without them
// the loader cannot read a single protected page). In the SPI sorting mode no loader block is
// written.
bool LoaderBlockFits() {
    if (SortSpi()) return true;
    for (int i = 0; i < L::kPages; ++i) {
        if (AP_FlashSet.wPageMap[i] >= AP_FlashSet.wPages) {
            DebugLogPrint(
                "FAILED(VP_PROC_DownloadProgram): logical page %d maps to page %d of a %d-page block\r\n", i,
                AP_FlashSet.wPageMap[i], AP_FlashSet.wPages);
            return false;
        }
    }
    if (!LdpcDecoderTable(AP_FlashSet.ucEccMode) || !LdpcEncoderTable(AP_FlashSet.ucEccMode)) {
        DebugLogPrint("FAILED(VP_PROC_DownloadProgram): no LDPC tables for ECC mode %d\r\n",
                      AP_FlashSet.ucEccMode);
        return false;
    }
    return true;
}

}  // namespace

bool VP_EraseLoaderCopy(u8 port, bool first) {
    return EraseCopy(port, first ? 0 : 1);
}

bool VP_LoaderCopyWhole(u8 port, int copy) {
    return LoaderCopyWhole(port, copy);
}

std::vector<int> VP_LoaderCopyOrder(u8 port, int copies) {
    return CopyOrder(port, copies);
}

bool VP_WriteLoaderCopies(u8 port, const LoaderCopyWrite& job, std::string& why, bool& touched) {
    const int copies = AP_Instance[port].ucLoaderBlockCount;
    const std::vector<int> order = CopyOrder(port, copies);
    for (size_t i = 0; i < order.size(); ++i) {
        const int m = order[i];
        bool writeBegan = false;
        auto fail = [&](const std::string& what) {
            why = "copy " + std::to_string(m) + " of the code block " + what;
            DebugLogPrint("######### - %s\n", why.c_str());
            // The copy written before this one reads back whole; the other is looked at. With no
            // whole copy to fall back on, a rewrite puts its backup back; a download has none, and
            // its failed copy must not boot either.
            const bool otherWhole = i > 0 || (copies > 1 && LoaderCopyWhole(port, 1 - m));
            if (!otherWhole && job.restore) {
                job.restore(m);
            } else if (!EraseCopy(port, m)) {
                DebugLogPrint("######### - the failed copy %d could not be erased\n", m);
                if (writeBegan && job.mayStay) job.mayStay(m);
            }
            return false;
        };
        touched = true;
        if (!EraseCopy(port, m)) return fail("could not be erased");
        if (i == 0) DebugLogPrint("######### - Before download VP PROC_ClearCodeBlock\n");
        bool ok;
        writeBegan = true;
        {
            LoaderCopyScope only(port, m);
            ok = job.write(m, i == 0);
        }
        if (!ok) return fail("could not be written");
        // Done only once the copy reads back as the loader will read it, and, before the other
        // copy is erased, holds what it was meant to hold as the firmware will take it.
        if (!LoaderCopyWhole(port, m)) return fail("does not read back whole");
        const std::string refusal = job.bootRefusal ? job.bootRefusal(m) : std::string();
        if (!refusal.empty()) return fail(refusal);
        if (job.mayStay) job.mayStay(m);
    }
    // One copy: what the other code blocks still hold (an older download's second copy) must not
    // be left for the loader to fall back on.
    if (copies == 1 && !EraseCopy(port, 1)) {
        why = "the code blocks beside the copy could not be erased";
        DebugLogPrint("######### - %s\n", why.c_str());
        return false;
    }
    return true;
}

bool VP_IsDownloadOnly() {
    const bool only =
        AP_INIState.TestItemEnable[kItemDownload] == 1 && AP_INIState.TestItemEnable[kItemPreformat] == 0;
    DebugLogPrint(only ? "Is Download Only\n" : "Not Download Only\n");
    return only;
}

int TablesBufferIndex(int slot) {
    const int index = slot - L::kFirstTablePage;
    if (RemapOn() || slot < L::kRemapPage) return index;
    if (slot < L::kRemapPageEnd) return -1;
    return index - (L::kRemapPageEnd - L::kRemapPage);
}

std::filesystem::path TablesBackupPath(u8 port, const char* serial) {
    const std::tm t = platform::clock().LocalTime();
    const std::string sn = platform::SafeFileNamePart(serial ? serial : "");
    char name[160];
    std::snprintf(name, sizeof name, "TBLBAK_%d_%s_%02d%02d%02d%02d.bin", port + 1, sn.c_str(), t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min);
    return platform::JoinUnder(platform::ProgramFolder(), "log") / name;
}

bool VP_GetTables(u8 port, u8* scratch, std::vector<u8>& tables) {
    DebugLogPrint("######### - [%d]VP GetTables\n", port);
    const bool downloadOnly = VP_IsDownloadOnly();
    const u32 pageBytes = LoaderPageBytes();
    tables.assign(TablesBufferPages() * pageBytes, 0);
    const u8* image = AP_Instance[port].pSysTableImage;
    // Tables read from the drive come from a copy the loader would boot, the other as a fallback.
    int from[2] = {0, 1};
    if (!AP_INIState.TestItemEnable[kItemPreformat] && !LoaderCopyWhole(port, 0) && LoaderCopyWhole(port, 1))
        std::swap(from[0], from[1]);
    for (int slot = L::kFirstTablePage; slot < L::kFirstCodePage; ++slot) {
        const int index = TablesBufferIndex(slot);
        const bool partialGood =
            slot >= L::kPartialGoodPage && slot < L::kPartialGoodPage + L::kPartialGoodPages;
        if (partialGood) DebugLogPrint("PARTIAL_GOOD_PAGE%d_NO \n", slot - L::kPartialGoodPage);
        if (index < 0) continue;
        u8* out = tables.data() + static_cast<size_t>(index) * pageBytes;
        // Exactly one page per slot: the MP information page without kept SMART data is 0xFF.
        if (slot == L::kMpInfoPage) {
            if (downloadOnly) {
                DebugLogPrint("Download only keep smart info !\n");
            } else if (!AP_INIState.bKeepSMARTInfo) {
                std::memset(scratch, 0xFF, pageBytes);
                std::memset(out, 0xFF, pageBytes);
                continue;
            }
        }
        if (AP_INIState.TestItemEnable[kItemPreformat]) {
            if (!image) {
                DebugLogPrint("FAILED(VP_GetTables): the port has no system-table image\r\n");
                return false;
            }
            // The partial-good pages lie in their own region of the image, one page per slot.
            const size_t at = partialGood ? kPartialGoodOffset + (slot - L::kPartialGoodPage) * kSlotBytes
                                          : static_cast<size_t>(slot - L::kFirstTablePage) * kSlotBytes;
            std::memcpy(out, image + at, std::min<size_t>(pageBytes, kSlotBytes));
            DumpSlot(slot, out);
            continue;
        }
        if (!ReadSlotFromDrive(port, from[0], slot, scratch, out) &&
            !ReadSlotFromDrive(port, from[1], slot, scratch, out)) {
            DebugLogPrint("FAILED(VP_GetTables): no die gives page %d\r\n", AP_FlashSet.wPageMap[slot]);
            return false;
        }
        DumpSlot(slot, out);
    }
    DebugLogPrint("######### - VP GetTables DONE\n");
    return true;
}

bool VP_DownloadToLoaderBlock(u8 port, u8* work, const char* serial, std::span<const u8> tables,
                              const char* wwn, const char* psid) {
    using namespace ldbk_fail;
    DebugLogPrint("######### - [%d]VP DownloadToLoaderBlock\n", port);
    const u8 mode = AP_INIState.ToolMode;
    if (mode != kToolMpt && mode != kToolSort) {
        DebugLogPrint("FAILED(VP_DownloadToLoaderBlock): tool mode %d has no loader block\r\n", mode);
        return false;
    }
    if (SortSpi()) {
        DebugLogPrint("Write SORT FW to SPI  \n");
        return VP_DownloadCodeToSPI(port, work, serial, wwn) || FailWith(work, kSpi);
    }
    DebugLogPrint("WWWWW - Write Info Page in page 0\n");
    if (!VP_FillInfoPage(port, work)) return FailWith(work, kInfoPage);
    DebugLogPrint("WWWWW - Write LDPC table (VP WriteLDPCPage) in page 1,2,3\n");
    if (!VP_WriteLDPCPage(port, work)) return FailWith(work, kLdpcPages);
    if (mode == kToolSort && AP_INIState.EnBinEraseBuild) {
        DebugLogPrint("WWWWW - Bin Erase Build Write SYS_S.bin Codes\n");
    } else if (mode == kToolMpt) {
        DebugLogPrint("WWWWW - Write Tables\n");
        if (!VP_WriteTables(port, work, tables, psid, serial, wwn)) return FailWith(work, kTables);
        DebugLogPrint("WWWWW - Write NAND table\n");
        if (!VP_WriteNandTablePage(port, work)) return FailWith(work, kNandTables);
        if (!VP_WritePartialGoodPage(port)) return FailWith(work, kPartialGood);
        DebugLogPrint("WWWWW - Write VARode ini table\n");
        if (!VP_WriteVARodeIniPage(port, work)) return FailWith(work, kSettings);
        DebugLogPrint("WWWWW - Write Codes\n");
    } else {
        DebugLogPrint("WWWWW - Pattern Page in page 4.5.6.7.8\n");
        if (!VP_WritePatternPages(port, serial, wwn, work)) return FailWith(work, kPatternPages);
        DebugLogPrint("WWWWW - Write Codes\n");
    }
    return DownloadCodeToFlash(port, work, serial, wwn) || FailWith(work, kCode);
}

bool VP_PROC_DownloadProgram(u8 port, u8* work, const char* serial, const char* wwn, const char* psid,
                             std::string* why) {
    DebugLogPrint("######### - [%d]VP PROC_DownloadProgram\n", port);
    std::string reason;
    auto fail = [&] {
        if (!reason.empty()) DebugLogPrint("FAILED(VP_PROC_DownloadProgram): %s\r\n", reason.c_str());
        if (why) *why = reason;
        return false;
    };
    std::vector<u8> spiFile;
    if (AP_INIState.DownloadSPI) {
        // An image that is missing, empty or larger than the SPI flash would leave the flash erased
        // with nothing (or not all of it) in it: refused before the drive is touched.
        reason = ReadSpiImageFile(kSpiFileName, spiFile);
        if (!reason.empty()) {
            if (!std::filesystem::exists(kSpiFileName)) DebugLogPrint("######### - Can't open spi.bin!\n");
            return fail();
        }
    }
    const bool downloadOnly = VP_IsDownloadOnly();
    if (!LoaderPageSizeOk("VP_PROC_DownloadProgram") || !LoaderBlockFits()) return false;
    // What the copies will hold, checked whole before the first erase.
    DownloadInput input;
    if (!SortSpi() && !CheckDownloadInput(port, serial, wwn, input, reason)) return fail();
    std::vector<u8> tables;
    if (AP_INIState.ToolMode == kToolMpt) {
        if (!VP_GetTables(port, work, tables)) return false;
        DebugLogPrint("######### - Check Tables Before Download Code!!!!!!!!!!\n");
        DumpRawFile("01_CP_all.raw", tables.data(), tables.size());
        platform::clock().SleepMs(300);
        if (!CheckTables(port, work, tables, downloadOnly)) return false;
        if (downloadOnly && !BackUpTables(port, serial, tables)) return false;
    }
    if (SortSpi()) {
        // The SPI image first; the code blocks are erased only once it is written, so that a
        // failed SPI download leaves the drive its loader block.
        SwitchBusMode(port);
        // Nothing reads the SPI image back: once its write begins, the drive may carry the numbers.
        PortRun(port).downloadLeftNumbers = true;
        if (!VP_DownloadToLoaderBlock(port, work, serial, tables, wwn, psid)) {
            work[0] = download_fail::kLoaderBlock;
            return false;
        }
        if (!EraseAllCodeBlocks(port)) return false;
    } else if (!DownloadCopies(port, work, serial, tables, wwn, psid, input, reason)) {
        return fail();
    }
    if (!AP_INIState.DownloadSPI) return true;
    return WriteSpiFile(port, work, spiFile);
}
