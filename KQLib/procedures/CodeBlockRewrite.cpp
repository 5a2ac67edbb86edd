#include "KQLib/procedures/CodeBlockRewrite.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/V_ProcCodePages.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/PortRunContext.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using L = LoaderBlockLayout;

constexpr int kScanFirst = 54, kScanEnd = 74;  // logical pages that may hold the system code page
constexpr size_t kIdentifyAt = 96, kSysMarkAt = 720, kRdtMarkAt = 768, kTimingAt = 784, kDpdAt = 944;
constexpr size_t kDpdLdrblk = 28;
constexpr u8 kNoDie = 0xFF;
constexpr int kMaxCopies = 2;

u32 Channels() {
    return std::min<u32>(AP_FlashSet.ucChannel, kPortChannels);
}
u32 Banks() {
    return std::min<u32>(AP_FlashSet.ucBankNum, kPortBanks);
}
bool DiePresent(u32 ch, u32 bk) {
    return ch < 4 && bk < 8 && AP_INIState.bBank_Ch_Remap[ch][bk] != kNoDie;
}
bool Marked(std::span<const u8> p, size_t at, std::string_view mark) {
    return at + mark.size() <= p.size() && std::memcmp(p.data() + at, mark.data(), mark.size()) == 0;
}
bool SysMarked(std::span<const u8> p) {
    return Marked(p, kSysMarkAt, "ZVSSD") || Marked(p, kSysMarkAt, "KQSSD");
}
// Pages 0-3 go without LDPC, every other page of the plan with it.
u8 EccOf(int logical) {
    return logical <= L::kLdpcPage3 ? kLoaderNoLdpc : kLoaderLdpc;
}

void TakeKeep(std::span<const u8> p, CodeBlockKeep& keep) {
    std::copy_n(p.begin() + kIdentifyAt, keep.identify.size(), keep.identify.begin());
    std::copy_n(p.begin() + kTimingAt, keep.timing.size(), keep.timing.begin());
    std::copy_n(p.begin() + kDpdAt, keep.dpd.size(), keep.dpd.begin());
    std::copy_n(p.begin() + kDpdAt + kDpdLdrblk, keep.ldrblk.size(), keep.ldrblk.begin());
}

// The file's bytes, read by its size at the open: a file without an end (a device, a pipe) gives
// what its size says (nothing) instead of being read until memory runs out.
std::optional<std::vector<u8>> ReadWhole(const fs::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return std::nullopt;
    const std::streamoff size = f.tellg();
    if (size < 0 || !f.seekg(0)) return std::nullopt;
    std::vector<u8> bytes(static_cast<size_t>(size));
    if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

bool SaveChecked(const fs::path& path, std::span<const u8> bytes) {
    std::string error;
    if (!platform::SaveFileAtomically(
            path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            &error)) {
        DebugLogPrint("FAILED(code block backup): %s not saved: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const std::optional<std::vector<u8>> back = ReadWhole(path);
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) {
        DebugLogPrint("FAILED(code block backup): %s reads back different\n", path.c_str());
        return false;
    }
    return true;
}

// Pages of the code block need whole pages per file: a flash whose page is smaller than the
// 16 KB head pages cannot be backed up page for page.
bool PageSizeUsable(const char* operation) {
    if (!LoaderPageSizeOk(operation)) return false;
    if (LoaderPageBytes() < kLoaderHeadBytes) {
        DebugLogPrint("FAILED(%s): pages of %u bytes are smaller than the code block's head pages\n",
                      operation, LoaderPageBytes());
        return false;
    }
    return true;
}

// Everything a write needs before the first erase: a page of the block for every logical page,
// LDPC tables, and for a rewrite the firmware file and its code plan.
bool WritePreflight(bool restore) {
    for (int k = 0; k < kCodeBlockPages; ++k)
        if (AP_FlashSet.wPageMap[k] >= AP_FlashSet.wPages) {
            DebugLogPrint("FAILED(CodeBlock_WritePage): logical page %d maps to page %d of a %d-page block\n",
                          k, AP_FlashSet.wPageMap[k], AP_FlashSet.wPages);
            return false;
        }
    if (restore) return true;
    if (!LdpcDecoderTable(AP_FlashSet.ucEccMode) || !LdpcEncoderTable(AP_FlashSet.ucEccMode)) {
        DebugLogPrint("FAILED(CodeBlock_WritePage): no LDPC tables for ECC mode %d\n", AP_FlashSet.ucEccMode);
        return false;
    }
    if (!std::ifstream(AP_Param.sRunFwBin, std::ios::binary)) {
        DebugLogPrint("open bin file '%s' fail\n", AP_Param.sRunFwBin);
        return false;
    }
    CodePartPlan plan;
    return PlanCodeParts(LoaderPageBytes(), plan);
}

bool WriteBackupPage(u8 port, const CodeBlockBackup& b, int k) {
    const bool head = k <= L::kLdpcPage3;
    const u32 sectors = head ? kLoaderHeadSectors : AP_Flash.ucSectorPerPage;
    return WriteLoaderPage(port, k, EccOf(k), b.pages[static_cast<size_t>(k)].data(), sectors);
}

// One copy with the firmware of the settings: pages 0-3 and the code built, 4-54 from the backup.
bool WriteRewriteCopy(u8 port, std::vector<u8>& work, const CodeBlockBackup& b) {
    DebugLogPrint("Write Info Page\n");
    if (!VP_FillInfoPage(port, work.data())) return false;
    DebugLogPrint("Write LDPC table (VP WriteLDPCPage)\n");
    if (!VP_WriteLDPCPage(port, work.data())) return false;
    for (int k = L::kFirstTablePage; k < L::kFirstCodePage; ++k)
        if (!WriteBackupPage(port, b, k)) return false;
    DebugLogPrint("Write Codes\n");
    const std::string serial = IdentifySerial(b.keep.identify), wwn = IdentifyWwn(b.keep.identify);
    return DownloadCodeToFlash(port, work.data(), serial.c_str(), wwn.c_str());
}

bool WriteRestoreCopy(u8 port, const CodeBlockBackup& b) {
    for (int k = 0; k < kCodeBlockPages; ++k)
        if (!WriteBackupPage(port, b, k)) return false;
    return true;
}

// Whether copy 1 of every die holding one carries the backup's info page: only then can the drive
// fall back on it while copy 0 is rewritten.
bool SecondCopyHoldsTheBackup(u8 port, const CodeBlockBackup& b) {
    DiePages pages(port);
    const std::vector<u8>& info = b.pages[L::kInfoPage];
    int dies = 0;
    for (u8 c = 0; c < Channels(); ++c)
        for (u8 k = 0; k < Banks(); ++k) {
            const u16 block = LoaderCopyBlock(b.keep.ldrblk[c * kPortBanks + k], 1);
            if (!DiePresent(c, k) || block == kNoLoaderBlock) continue;
            if (pages.ReadPhysical(c, k, block, AP_FlashSet.wPageMap[L::kInfoPage], kLoaderNoLdpc, true) !=
                    PageRead::Good ||
                !std::equal(info.begin(), info.end(), pages.Of(c).begin(), pages.Of(c).end()))
                return false;
            ++dies;
        }
    return dies > 0;
}

// The rewrite's per-port context for the code-page writer, for as long as the write runs.
class RewriteContextScope {
public:
    RewriteContextScope(u8 port, const CodeBlockKeep& keep, bool keepFwBinDpd) : ctx_(PortRun(port)) {
        std::copy(keep.dpd.begin(), keep.dpd.end(), ctx_.sysParam.begin());
        ctx_.keptIdentify = keep.identify;
        ctx_.keepFwBinDpd = keepFwBinDpd;
        ctx_.codeBlockRewrite = true;
    }
    ~RewriteContextScope() { ctx_.codeBlockRewrite = false; }
    RewriteContextScope(const RewriteContextScope&) = delete;
    RewriteContextScope& operator=(const RewriteContextScope&) = delete;

private:
    PortRunContext& ctx_;
};

}  // namespace

std::string IdentifySerial(std::span<const u8> id) {
    std::string s;
    for (size_t i = 20; i < 40 && i + 1 < id.size(); i += 2) {
        s += static_cast<char>(id[i + 1]);
        s += static_cast<char>(id[i]);
    }
    return s;
}

std::string IdentifyWwn(std::span<const u8> id) {
    char wwn[17] = {};
    for (size_t w = 0; w < 4 && 216 + 2 * w + 1 < id.size(); ++w)
        std::snprintf(wwn + 4 * w, 5, "%02X%02X", id[216 + 2 * w + 1], id[216 + 2 * w]);
    return wwn;
}

std::string CodeBlockIndexName(u8 port) {
    return "CB_Index_P" + std::to_string(port + 1) + ".bin";
}

std::string CodeBlockPageName(u16 physicalPage) {
    char name[24];
    std::snprintf(name, sizeof name, "CB_Page%02X.bin", physicalPage);
    return name;
}

fs::path CodeBlockBackupFolder(u8 port, const std::tm& t) {
    char name[40];
    std::snprintf(name, sizeof name, "%02d%02d_%02d%02d%02d_Port%02d_FW_CB", t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, port + 1);
    return platform::JoinUnder(platform::ProgramFolder(), "Raw_Data") / name;
}

u8 CodeBlockCopyCount(std::span<const u8> ldrblk) {
    int count = 0;
    for (u32 ch = 0; ch < Channels(); ++ch)
        for (u32 bk = 0; bk < Banks(); ++bk) {
            const size_t i = ch * kPortBanks + bk;
            if (!DiePresent(ch, bk) || i >= ldrblk.size() || (ldrblk[i] & 0x0F) == 0) continue;
            const int n = std::min(std::popcount(static_cast<unsigned>(ldrblk[i] & 0x0F)), kMaxCopies);
            count = count == 0 ? n : std::min(count, n);
        }
    return static_cast<u8>(count);
}

CodeBlockFind FindSystemCodePage(u8 port, CodeBlockKeep& keep, CodeBlockPlace& place) {
    DebugLogPrint("Inherit FW info\n");
    DiePages pages(port);
    if (!pages.Usable()) return CodeBlockFind::NotFound;
    for (u8 c = 0; c < Channels(); ++c)
        for (u8 b = 0; b < Banks(); ++b) {
            if (!DiePresent(c, b)) continue;
            for (u16 k = 0; k < 4; ++k)
                for (int l = kScanFirst; l < kScanEnd; ++l) {
                    const u16 page = AP_FlashSet.wPageMap[l];
                    switch (pages.ReadPhysical(c, b, k, page, kLoaderLdpc, true)) {
                        case PageRead::CommandFail:
                            DebugLogPrint("Read pag command fail! \n");
                            continue;
                        case PageRead::StatusFail:
                            DebugLogPrint("Read C:%d B:%d Page:%x Status Fail MAX_TABLE_PAGE_NUMBER\n", c, b,
                                          l);
                            continue;
                        case PageRead::StatusCommandFail:
                            DebugLogPrint("Read C:%d B:%d Page:%x Sts Command Fail MAX_TABLE_PAGE_NUMBER\n",
                                          c, b, l);
                            continue;
                        case PageRead::Good:
                            break;
                    }
                    DebugLogPrint("Read C:%d B:%d Page:%x Success\n", c, b, l);
                    const std::span<const u8> p = pages.Of(c);
                    if (p.size() < kDpdAt + cb_index::kDpdBytes) return CodeBlockFind::NotFound;
                    if (SysMarked(p)) {
                        DebugLogPrint("FW is SYS \n");
                        TakeKeep(p, keep);
                        place = {c, b, k, page};
                        return CodeBlockFind::SystemFirmware;
                    }
                    if (Marked(p, kRdtMarkAt, "RDT")) {
                        DebugLogPrint("FW is RDT \n");
                        return CodeBlockFind::SortingFirmware;
                    }
                }
        }
    return CodeBlockFind::NotFound;
}

std::vector<u8> CodeBlockIndexImage(const CodeBlockKeep& keep, size_t pageBytes) {
    using namespace cb_index;
    std::vector<u8> out(std::max(pageBytes, kUsed), 0);
    std::copy(keep.ldrblk.begin(), keep.ldrblk.end(), out.begin() + kLdrblk);
    std::copy(keep.dpd.begin(), keep.dpd.end(), out.begin() + kDpd);
    std::copy(keep.identify.begin(), keep.identify.end(), out.begin() + kIdentify);
    std::copy(keep.timing.begin(), keep.timing.end(), out.begin() + kTiming);
    return out;
}

std::optional<CodeBlockKeep> ParseCodeBlockIndex(std::span<const u8> file, size_t pageBytes,
                                                 std::string& why) {
    using namespace cb_index;
    if (file.size() != pageBytes || pageBytes < kUsed) {
        why = "the index file is " + std::to_string(file.size()) + " bytes, not one page";
        return std::nullopt;
    }
    CodeBlockKeep keep;
    std::copy_n(file.begin() + kLdrblk, kLdrblkBytes, keep.ldrblk.begin());
    std::copy_n(file.begin() + kDpd, kDpdBytes, keep.dpd.begin());
    std::copy_n(file.begin() + kIdentify, kIdentifyBytes, keep.identify.begin());
    std::copy_n(file.begin() + kTiming, kTimingBytes, keep.timing.begin());
    if (std::any_of(keep.ldrblk.begin(), keep.ldrblk.end(), [](u8 m) { return m > 0x0F; })) {
        why = "a code-block mask names a block above 3";
        return std::nullopt;
    }
    if (!std::equal(keep.ldrblk.begin(), keep.ldrblk.end(), keep.dpd.begin() + kDpdLdrblk)) {
        why = "the code-block masks disagree with the parameter block";
        return std::nullopt;
    }
    if (CodeBlockCopyCount(keep.ldrblk) == 0) {
        why = "no present die holds a code block";
        return std::nullopt;
    }
    if (std::any_of(file.begin() + kUsed, file.end(), [](u8 v) { return v != 0; })) {
        why = "the index file's tail is not zero";
        return std::nullopt;
    }
    return keep;
}

bool SaveCodeBlockIndex(const fs::path& folder, u8 port, const CodeBlockKeep& keep) {
    return SaveChecked(folder / CodeBlockIndexName(port), CodeBlockIndexImage(keep, LoaderPageBytes()));
}

bool BackupCodeBlockPages(u8 port, const fs::path& folder, const CodeBlockKeep& keep) {
    if (!PageSizeUsable("BackupCodeBlockPages")) return false;
    DiePages pages(port);
    int saved = 0;
    for (int k = 0; k < kCodeBlockPages; ++k) {
        const u16 page = AP_FlashSet.wPageMap[k];
        bool good = false;
        // Every copy on every die holds the same page: the first that reads is the one kept.
        for (int m = 0; m < kMaxCopies && !good; ++m)
            for (u8 c = 0; c < Channels() && !good; ++c)
                for (u8 b = 0; b < Banks() && !good; ++b) {
                    const u16 block = LoaderCopyBlock(keep.ldrblk[c * kPortBanks + b], m);
                    if (!DiePresent(c, b) || block == kNoLoaderBlock) continue;
                    const PageRead r = pages.ReadPhysical(c, b, block, page, EccOf(k), true);
                    if (r == PageRead::StatusFail)
                        DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Status Fail\n", c, b, block, page);
                    if (r == PageRead::StatusCommandFail)
                        DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Sts Command Fail\n", c, b, block, page);
                    if (r != PageRead::Good) continue;
                    DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Success\n", c, b, block, page);
                    good = SaveChecked(folder / CodeBlockPageName(page), pages.Of(c));
                    if (!good) return false;
                }
        if (good) ++saved;
    }
    if (saved != kCodeBlockPages) {
        DebugLogPrint("Back Up %d of %d pages\n", saved, kCodeBlockPages);
        return false;
    }
    DebugLogPrint("Back Up Done\n");
    return true;
}

std::optional<CodeBlockBackup> LoadCodeBlockBackup(const fs::path& indexFile, bool restore,
                                                   std::string& why) {
    const size_t pageBytes = LoaderPageBytes();
    if (!PageSizeUsable("LoadCodeBlockBackup")) {
        why = "the flash's pages cannot hold the code block";
        return std::nullopt;
    }
    const std::optional<std::vector<u8>> index = ReadWhole(indexFile);
    if (!index) {
        why = "Get CB Index Page fail";
        return std::nullopt;
    }
    std::optional<CodeBlockKeep> keep = ParseCodeBlockIndex(*index, pageBytes, why);
    if (!keep) return std::nullopt;
    CodeBlockBackup b{*keep, std::vector<std::vector<u8>>(kCodeBlockPages)};
    const fs::path folder = indexFile.parent_path();
    for (int k = 0; k < kCodeBlockPages; ++k) {
        const u16 page = AP_FlashSet.wPageMap[k];
        std::optional<std::vector<u8>> bytes = ReadWhole(folder / CodeBlockPageName(page));
        if (!bytes || bytes->size() != pageBytes) {
            why = "Read " + std::to_string(page) + " page File fail";
            return std::nullopt;
        }
        b.pages[static_cast<size_t>(k)] = std::move(*bytes);
    }
    if (restore) {
        // The backup must hold the system firmware whose identity the index names.
        bool found = false;
        for (int l = kScanFirst; l < kScanEnd && !found; ++l) {
            const std::vector<u8>& p = b.pages[static_cast<size_t>(l)];
            found = SysMarked(p) &&
                    std::equal(keep->identify.begin(), keep->identify.end(), p.begin() + kIdentifyAt);
        }
        if (!found) {
            why = "no system code page with the index's identity among the page files";
            return std::nullopt;
        }
    }
    return b;
}

bool CodeBlock_WritePage(u8 port, const CodeBlockBackup& b, const CodeBlockWriteOptions& o) {
    DebugLogPrint("fn CodeBlock_WritePage\n");
    if (port >= kMaxPorts || b.pages.size() != kCodeBlockPages || !PageSizeUsable("CodeBlock_WritePage") ||
        !WritePreflight(o.restore))
        return false;
    _AP_Instance& inst = AP_Instance[port];
    for (size_t i = 0; i < b.keep.ldrblk.size(); ++i) inst.ldrblk[i] = b.keep.ldrblk[i];
    inst.ucLoaderBlockCount = CodeBlockCopyCount(b.keep.ldrblk);
    const int copies = inst.ucLoaderBlockCount;
    const bool fallback = copies > 1 && SecondCopyHoldsTheBackup(port, b);
    RewriteContextScope rewrite(port, b.keep, o.keepFwBinDpd);
    std::vector<u8> work(kLoaderWorkBufBytes, 0);
    for (int m = 0; m < copies; ++m) {
        if (!VP_EraseLoaderCopy(port, m == 0)) return false;
        if (m == 0) DebugLogPrint("######### - Before download VP PROC_ClearCodeBlock\n");
        DebugLogPrint("Change FW Bin \n");
        bool ok;
        {
            LoaderCopyScope only(port, m);
            ok = o.restore ? WriteRestoreCopy(port, b) : WriteRewriteCopy(port, work, b);
        }
        if (ok) continue;
        if (m > 0) return false;  // copy 0, written and read back, boots
        if (fallback) {
            // The half-written first copy must not boot: the loader then starts the second, the old one.
            if (!VP_EraseLoaderCopy(port, true))
                DebugLogPrint("######### - the failed first copy could not be erased\n");
            return false;
        }
        // No second copy to boot: the backup goes back where the new firmware failed.
        DebugLogPrint("######### - writing the backup back\n");
        LoaderCopyScope only(port, 0);
        if (!VP_EraseLoaderCopy(port, true) || !WriteRestoreCopy(port, b))
            DebugLogPrint("######### - the backup could not be written back: the drive may not boot\n");
        return false;
    }
    return copies > 0;
}
