#include "KQLib/procedures/CodeBlockRewrite.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/V_ProcCodePages.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/PortRunContext.h"
#include "platform/Clock.h"
#include "platform/FileRead.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using L = LoaderBlockLayout;

constexpr int kScanFirst = 54, kScanEnd = 74;  // logical pages that may hold the system code page
constexpr size_t kIdentifyAt = 96, kSysMarkAt = 720, kRdtMarkAt = 768, kTimingAt = 784, kDpdAt = 944;
constexpr size_t kDpdLdrblk = 28;
constexpr u8 kNoDie = 0xFF;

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

// A file of a backup folder: a regular file of at most one page (every file of a backup is one
// page long), else refused with the reason, naming it. A file of any other size or kind (a sparse
// file of a terabyte, a FIFO) is never read into memory nor waited on.
std::optional<std::vector<u8>> ReadBackupFile(const fs::path& path, std::string& why) {
    return platform::ReadBoundedFile(path, std::max<size_t>(LoaderPageBytes(), cb_index::kUsed), why);
}

// back: where the file is read back; a caller that saves many files passes the same buffer, so
// each read-back reuses its memory.
// False when the file could not be saved or reads back different; reason (when given) says why,
// with the system's words ("No space left on device").
bool SaveChecked(const fs::path& path, std::span<const u8> bytes, std::vector<u8>& back,
                 platform::SaveSync sync = platform::SaveSync::FileAndFolder, std::string* reason = nullptr) {
    std::string error;
    if (!platform::SaveFileAtomically(
            path.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            &error, sync)) {
        DebugLogPrint("FAILED(code block backup): %s not saved: %s\n", path.c_str(), error.c_str());
        if (reason) *reason = error;
        return false;
    }
    std::string why;
    if (platform::ReadBoundedInto(path, bytes.size(), back, why) != platform::BoundedRead::Whole ||
        !std::equal(back.begin(), back.end(), bytes.begin(), bytes.end())) {
        DebugLogPrint("FAILED(code block backup): %s reads back different%s%s\n", path.c_str(),
                      why.empty() ? "" : ": ", why.c_str());
        if (reason) *reason = "it reads back different" + (why.empty() ? std::string() : ": " + why);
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
// LDPC tables, and for a rewrite the firmware file whole (kept in `fw`, what the copies are checked
// against) and a parameter block the drive can run with.
bool WritePreflight(const CodeBlockBackup& b, const CodeBlockWriteOptions& o, CodeBlockFirmware& fw,
                    std::string& why) {
    for (int k = 0; k < kCodeBlockPages; ++k)
        if (AP_FlashSet.wPageMap[k] >= AP_FlashSet.wPages) {
            why = "logical page " + std::to_string(k) + " maps to page " +
                  std::to_string(AP_FlashSet.wPageMap[k]) + " of a " + std::to_string(AP_FlashSet.wPages) +
                  "-page block";
            return false;
        }
    if (o.restore) return true;
    if (!LdpcDecoderTable(AP_FlashSet.ucEccMode) || !LdpcEncoderTable(AP_FlashSet.ucEccMode)) {
        why = "no LDPC tables for ECC mode " + std::to_string(AP_FlashSet.ucEccMode);
        return false;
    }
    std::optional<CodeBlockFirmware> checked = CheckCodeBlockFirmware(why);
    if (!checked) return false;
    fw = std::move(*checked);
    const std::span<const u8> dpd =
        o.keepFwBinDpd ? std::span<const u8>(fw.paramPage).subspan(SYS_DPD_PARAM_START, SYS_DPD_PARAM_SIZE)
                       : std::span<const u8>(b.keep.dpd);
    why = CodeBlockDpdRefusal(dpd, b.keep.ldrblk);
    if (why.empty()) return true;
    why = (o.keepFwBinDpd ? "the firmware file's parameter block: " : "the drive's parameter block: ") + why;
    return false;
}

bool WriteBackupPage(u8 port, const CodeBlockBackup& b, int k) {
    const bool head = k <= L::kLdpcPage3;
    const u32 sectors = head ? kLoaderHeadSectors : AP_Flash.ucSectorPerPage;
    return WriteLoaderPage(port, k, EccOf(k), b.pages[static_cast<size_t>(k)].data(), sectors);
}

// One copy with the firmware of the settings: what belongs to the firmware (pages 0-3, the bin
// header page 54 and the code) from the firmware file as the production download builds it, the
// drive's own pages 4-53 from the backup. The header page names the code parts the info page
// places: an old header beside new code parts of other sizes is a copy the loader refuses.
bool WriteRewriteCopy(u8 port, std::vector<u8>& work, const CodeBlockBackup& b, const CodeBlockFirmware& fw) {
    DebugLogPrint("Write Info Page\n");
    if (!VP_FillInfoPage(port, work.data())) return false;
    DebugLogPrint("Write LDPC table (VP WriteLDPCPage)\n");
    if (!VP_WriteLDPCPage(port, work.data())) return false;
    for (int k = L::kFirstTablePage; k < L::kFwHeaderPage; ++k)
        if (!WriteBackupPage(port, b, k)) return false;
    DebugLogPrint("Write FW bin header\n");
    BuildFwHeaderPage(fw.file, std::span<u8>(work.data(), LoaderPageBytes()));
    if (!WriteLoaderPage(port, L::kFwHeaderPage, kLoaderLdpc, work.data(), AP_Flash.ucSectorPerPage))
        return false;
    DebugLogPrint("Write Codes\n");
    const std::string serial = IdentifySerial(b.keep.identify), wwn = IdentifyWwn(b.keep.identify);
    return DownloadCodeToFlash(port, work.data(), serial.c_str(), wwn.c_str());
}

bool WriteRestoreCopy(u8 port, const CodeBlockBackup& b) {
    for (int k = 0; k < kCodeBlockPages; ++k)
        if (!WriteBackupPage(port, b, k)) return false;
    return true;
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

// A serial number as a line shows it: without the blanks that pad it.
std::string Shown(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool AllPresent(const std::vector<std::vector<u8>>& pages) {
    return std::none_of(pages.begin(), pages.end(), [](const std::vector<u8>& p) { return p.empty(); });
}

// The drive's own pages (logical pages 4-53) that differ between the drive and a backup: where
// the drive still gives one, a backup of the same drive holds it unchanged (a rewrite copies them).
bool SameDrivePages(const std::vector<std::vector<u8>>& drive, const CodeBlockBackup& b) {
    for (int k = L::kFirstTablePage; k < L::kFwHeaderPage; ++k) {
        const std::vector<u8>& p = drive[static_cast<size_t>(k)];
        if (!p.empty() && p != b.pages[static_cast<size_t>(k)]) return false;
    }
    return true;
}

// Takes what the drive no longer holds from an earlier backup of the same drive: the one its own
// record names when it was found by it, else the newest made on any port that carries its
// identity and the drive pages it still gives (another drive may carry the same identity). A
// single copy that is not whole is replaced whole: its cut pages and the old ones would not boot
// together.
bool FillFromEarlierBackup(u8 port, const fs::path& folder, const CodeBlockKeep& keep, bool wholeOnly,
                           std::vector<std::vector<u8>>& pages, std::string& refused,
                           const CodeBlockBackup* own) {
    fs::path from = own ? fs::path("the drive's own record") : fs::path();
    const std::vector<std::vector<u8>> drive = pages;
    const std::optional<CodeBlockBackup> earlier =
        own ? std::optional<CodeBlockBackup>(*own)
            : EarlierCodeBlockBackup(port, keep, folder, &from, &refused,
                                     [&](const CodeBlockBackup& b) { return SameDrivePages(drive, b); });
    if (!earlier) {
        DebugLogPrint("Back up: no earlier backup of this drive in Raw_Data\n");
        return false;
    }
    int taken = 0;
    for (int k = 0; k < kCodeBlockPages; ++k) {
        std::vector<u8>& p = pages[static_cast<size_t>(k)];
        if (!p.empty() && !wholeOnly) continue;
        p = earlier->pages[static_cast<size_t>(k)];
        ++taken;
    }
    DebugLogPrint("Back up: %d pages from the earlier backup %s\n", taken, from.c_str());
    return true;
}

// The index files of a backup folder: "CB_Index_P<n>.bin", whichever port made it.
std::vector<fs::path> IndexFilesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 15 && name.rfind("CB_Index_P", 0) == 0 &&
            name.find_first_not_of("0123456789", 10) == name.size() - 4 &&
            name.compare(name.size() - 4, 4, ".bin") == 0)
            out.push_back(it->path());
    }
    return out;
}

}  // namespace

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
    if (LoaderCopyCount(keep.ldrblk) == 0) {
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
    std::vector<u8> back;
    return SaveChecked(folder / CodeBlockIndexName(port), CodeBlockIndexImage(keep, LoaderPageBytes()), back);
}

void RemoveStaleCodeBlockTemporaries() {
    const fs::path root = platform::JoinUnder(platform::ProgramFolder(), "Raw_Data");
    auto ours = [](std::string_view file) { return file.rfind("CB_", 0) == 0; };
    platform::RemoveStaleTemporariesIn(root.string(), ours);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "_FW_CB") == 0 && it->is_directory(kind) &&
            !it->is_symlink(kind))
            platform::RemoveStaleTemporariesIn(it->path().string(), ours);
    }
}

fs::path CreateCodeBlockBackupFolder(u8 port, std::string* why) {
    // Names go by the second: a second backup within it waits rather than write into the first's
    // folder, which a retry may still need.
    constexpr int kTries = 25;
    constexpr u32 kWaitMs = 100;
    std::error_code ec;
    for (int i = 0; i < kTries; ++i) {
        const fs::path folder = CodeBlockBackupFolder(port, platform::clock().LocalTime());
        if (!fs::exists(folder, ec)) {
            fs::create_directories(folder.parent_path(), ec);
            if (platform::MakeFolder(folder.string(), why)) return folder;
            return {};
        }
        if (!platform::clock().SleepMs(kWaitMs)) break;
    }
    if (why) *why = "every name of this second is taken";
    return {};
}

bool BackupCodeBlockPages(u8 port, const fs::path& folder, const CodeBlockKeep& keep, std::string* why,
                          const CodeBlockBackup* own) {
    auto fail = [&](const std::string& reason) {
        DebugLogPrint("Back up: %s\n", reason.c_str());
        if (why) *why = reason;
        return false;
    };
    if (!PageSizeUsable("BackupCodeBlockPages")) return fail("the flash's pages cannot hold the code block");
    const int copies = LoaderCopyCount(keep.ldrblk);
    std::array<u16, cb_index::kLdrblkBytes> masks{};
    std::copy(keep.ldrblk.begin(), keep.ldrblk.end(), masks.begin());
    std::vector<std::vector<u8>> pages;
    std::vector<std::vector<std::vector<u8>>> read;
    for (int m = 0; m < std::max(copies, 1) && pages.empty(); ++m) {
        read.push_back(ReadLoaderCopyPages(port, masks, m, kCodeBlockPages - 1));
        if (AllPresent(read.back())) pages = std::move(read.back());  // read is not looked at again
    }
    bool earlier = false;
    std::string refused;
    if (pages.empty()) {
        DebugLogPrint("Back up: no copy of the code block reads whole\n");
        pages.assign(kCodeBlockPages, {});
        for (int k = 0; k < kCodeBlockPages; ++k)
            for (const auto& copy : read)
                if (pages[static_cast<size_t>(k)].empty())
                    pages[static_cast<size_t>(k)] = copy[static_cast<size_t>(k)];
        if (copies <= 1 || !AllPresent(pages))
            earlier = FillFromEarlierBackup(port, folder, keep, copies <= 1, pages, refused, own);
    }
    // The page files are made durable together, once all are written (one sync of the file system
    // instead of two per file); the backup is whole only after that, and only then may the drive
    // be erased.
    int saved = 0;
    std::vector<u8> back;
    for (int k = 0; k < kCodeBlockPages; ++k) {
        const std::vector<u8>& p = pages[static_cast<size_t>(k)];
        if (p.empty()) continue;
        const fs::path file = folder / CodeBlockPageName(AP_FlashSet.wPageMap[k]);
        if (std::string why; !SaveChecked(file, p, back, platform::SaveSync::Deferred, &why))
            return fail("the page file " + file.string() + " could not be saved: " + why);
        ++saved;
    }
    if (std::string error; saved > 0 && !platform::SyncFileSystemOf(folder.string(), &error)) {
        DebugLogPrint("FAILED(code block backup): %s not synced: %s\n", folder.c_str(), error.c_str());
        return fail("the page files in " + folder.string() + " could not be synced: " + error);
    }
    if (saved != kCodeBlockPages) {
        DebugLogPrint("Back Up %d of %d pages\n", saved, kCodeBlockPages);
        return fail("no copy of the code block reads whole, and " +
                    (earlier ? std::string("the earlier backup of the drive does not give the ") +
                                   std::to_string(kCodeBlockPages - saved) + " pages no copy holds"
                             : "no earlier backup of the drive " + Shown(IdentifySerial(keep.identify)) +
                                   " (WWN " + IdentifyWwn(keep.identify) + ") in Raw_Data gives the " +
                                   std::to_string(kCodeBlockPages - saved) + " pages it lacks") +
                    (refused.empty() ? std::string() : " (refused: " + refused + ")"));
    }
    // The index goes last: a folder that has one holds every page, durable (a kill or a cut
    // before leaves a folder without an index, which no later try takes for a backup).
    if (!SaveCodeBlockIndex(folder, port, keep))
        return fail("the index file " + (folder / CodeBlockIndexName(port)).string() + " could not be saved");
    DebugLogPrint("Back Up Done\n");
    return true;
}

std::optional<CodeBlockBackup> EarlierCodeBlockBackup(
    u8 port, const CodeBlockKeep& keep, const fs::path& exclude, fs::path* folder, std::string* refused,
    const std::function<bool(const CodeBlockBackup&)>& accept) {
    struct Candidate {
        fs::file_time_type time;
        fs::path index;
    };
    std::vector<Candidate> found;
    std::error_code ec;
    const fs::path root = platform::JoinUnder(platform::ProgramFolder(), "Raw_Data");
    // Every port's backup folders: a drive may have been backed up on another port than this one.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "_FW_CB") != 0 ||
            name.find("_Port") == name.npos)
            continue;
        if (!exclude.empty() && fs::equivalent(it->path(), exclude, ec)) continue;
        ec.clear();
        for (const fs::path& index : IndexFilesIn(it->path())) {
            const fs::file_time_type time = fs::last_write_time(index, ec);
            if (!ec) found.push_back({time, index});
            ec.clear();
        }
    }
    // This port's own first among backups of the same time.
    const std::string own = CodeBlockIndexName(port);
    std::sort(found.begin(), found.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.time != b.time) return a.time > b.time;
        const bool ownA = a.index.filename() == own, ownB = b.index.filename() == own;
        return ownA != ownB ? ownA : a.index > b.index;
    });
    for (const Candidate& c : found) {
        std::string why;
        std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(c.index, true, why);
        if (!b) {
            DebugLogPrint("Earlier backup %s: %s\n", c.index.c_str(), why.c_str());
            // A backup that cannot be read may be the drive's: the reason names it.
            if (refused) *refused += (refused->empty() ? "" : "; ") + why;
            continue;
        }
        if (IdentifySerial(b->keep.identify) != IdentifySerial(keep.identify) ||
            IdentifyWwn(b->keep.identify) != IdentifyWwn(keep.identify))
            continue;
        if (accept && !accept(*b)) {
            DebugLogPrint("Earlier backup %s: another drive's with the same identity\n", c.index.c_str());
            continue;
        }
        if (folder) *folder = c.index.parent_path();
        return b;
    }
    return std::nullopt;
}

std::optional<CodeBlockFirmware> CheckRewriteFirmware(std::string& why) {
    if (!PageSizeUsable("CheckRewriteFirmware")) {
        why = "the flash's pages cannot hold the code block";
        return std::nullopt;
    }
    return CheckCodeBlockFirmware(why);
}

std::string CodeBlockDpdRefusal(std::span<const u8> dpd, std::span<const u8> ldrblk) {
    if (dpd.size() < sizeof(_DPD_PARAM_SYS) || ldrblk.size() < cb_index::kLdrblkBytes)
        return "the parameter block is short";
    const size_t masks = offsetof(_DPD_PARAM_SYS, ldrblk);
    if (dpd[offsetof(_DPD_PARAM_SYS, bEnCodeBlkSlcMode)] != 1) return "the code block is not in SLC mode";
    if (!std::equal(ldrblk.begin(), ldrblk.begin() + cb_index::kLdrblkBytes, dpd.begin() + masks))
        return "its code-block masks differ from the drive's";
    if (dpd[offsetof(_DPD_PARAM_SYS, bLunNumCount)] == 0) return "it names no die";
    const u8 luns = AP_FlashSet.ucLunNum ? AP_FlashSet.ucLunNum : 1;
    if (dpd[offsetof(_DPD_PARAM_SYS, bLunNum)] != luns) return "its LUN count differs from the flash's";
    return {};
}

std::optional<CodeBlockBackup> LoadCodeBlockBackup(const fs::path& indexFile, bool restore,
                                                   std::string& why) {
    const size_t pageBytes = LoaderPageBytes();
    if (!PageSizeUsable("LoadCodeBlockBackup")) {
        why = "the flash's pages cannot hold the code block";
        return std::nullopt;
    }
    std::string refused;
    const std::optional<std::vector<u8>> index = ReadBackupFile(indexFile, refused);
    if (!index) {
        why = "Get CB Index Page fail: " + refused;
        return std::nullopt;
    }
    std::optional<CodeBlockKeep> keep = ParseCodeBlockIndex(*index, pageBytes, why);
    if (!keep) return std::nullopt;
    CodeBlockBackup b{*keep, std::vector<std::vector<u8>>(kCodeBlockPages)};
    const fs::path folder = indexFile.parent_path();
    for (int k = 0; k < kCodeBlockPages; ++k) {
        const u16 page = AP_FlashSet.wPageMap[k];
        const fs::path file = folder / CodeBlockPageName(page);
        std::optional<std::vector<u8>> bytes = ReadBackupFile(file, refused);
        if (!bytes || bytes->size() != pageBytes) {
            why = "Read " + std::to_string(page) + " page File fail: " +
                  (bytes ? file.string() + " is " + std::to_string(bytes->size()) + " bytes, not one page"
                         : refused);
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

namespace {

bool WriteCodeBlock(u8 port, const CodeBlockBackup& b, const CodeBlockWriteOptions& o, std::string& why,
                    bool& touched) {
    if (port >= kMaxPorts || b.pages.size() != kCodeBlockPages || !PageSizeUsable("CodeBlock_WritePage")) {
        why = "the flash's pages cannot hold the code block";
        return false;
    }
    CodeBlockFirmware fw;
    if (!WritePreflight(b, o, fw, why)) return false;
    _AP_Instance& inst = AP_Instance[port];
    for (size_t i = 0; i < b.keep.ldrblk.size(); ++i) inst.ldrblk[i] = b.keep.ldrblk[i];
    inst.ucLoaderBlockCount = LoaderCopyCount(b.keep.ldrblk);
    if (inst.ucLoaderBlockCount == 0) {
        why = "no present die holds a code block";
        return false;
    }
    RewriteContextScope rewrite(port, b.keep, o.keepFwBinDpd);
    std::vector<u8> work(kLoaderWorkBufBytes, 0);
    const std::span<const u16> masks(inst.ldrblk);
    // The copy is checked against the firmware file with the drive's own identity and the
    // parameter block it was meant to get.
    CopyIdentity identity;
    identity.identify = b.keep.identify;
    identity.dpd = o.keepFwBinDpd
                       ? std::span<const u8>(fw.paramPage).subspan(SYS_DPD_PARAM_START, SYS_DPD_PARAM_SIZE)
                       : std::span<const u8>(b.keep.dpd);
    LoaderCopyWrite job;
    job.write = [&](int, bool) {
        DebugLogPrint("Change FW Bin \n");
        return o.restore ? WriteRestoreCopy(port, b) : WriteRewriteCopy(port, work, b, fw);
    };
    // A restore writes the backup itself: there is no other firmware to check it against, and
    // nothing else to put back when it fails.
    if (!o.restore) {
        job.bootRefusal = [&](int copy) { return SystemCopyBootRefusal(port, masks, copy, fw, identity); };
        job.restore = [&](int copy) {
            // No other copy is whole: the backup goes back where the write failed.
            DebugLogPrint("######### - writing the backup back\n");
            LoaderCopyScope only(port, copy);
            if (!VP_EraseLoaderCopy(port, copy == 0) || !WriteRestoreCopy(port, b))
                DebugLogPrint("######### - the backup could not be written back: the drive may not boot\n");
        };
    }
    return VP_WriteLoaderCopies(port, job, why, touched);
}

}  // namespace

bool CodeBlock_WritePage(u8 port, const CodeBlockBackup& b, const CodeBlockWriteOptions& o, std::string* why,
                         bool* touched) {
    DebugLogPrint("fn CodeBlock_WritePage\n");
    std::string reason;
    bool erased = false;
    const bool ok = WriteCodeBlock(port, b, o, reason, erased);
    if (!ok) DebugLogPrint("FAILED(CodeBlock_WritePage): %s\n", reason.c_str());
    if (why) *why = reason;
    if (touched) *touched = erased;
    return ok;
}
