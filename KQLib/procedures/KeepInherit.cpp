/*
 * Reads back from a drive's flash what an earlier sorting, RDT or system firmware run left there,
 * and keeps it for the port so that it can be carried over. CheckRdtResult finds and judges the
 * result block of each die, KeepRdtInfo settles which kind of program the drive holds,
 * InheritFwInfo copies identity, parameters and tables from a system firmware page, and
 * KeepTmcInfo recovers the timing. The steps share the port's run context, its instance record and
 * the result-block rows. CheckRdtResult has to fill the rows before KeepTmcInfo falls back on
 * them, and KeepRdtInfo has to set inheritKind before InheritFwInfo tests it.
 */
#include "KQLib/procedures/KeepInherit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/transport/KQUtilBuffers.h"

namespace {

// Passed as the ECC argument of each page read: code pages use the first value, while result pages
// and the two kept tables use the second. A read must name the one that matches the kind of page.
constexpr u8 kCodeEcc = 1, kSortEcc = 2;
constexpr u16 kCodeBlocks = 4;
// The end slot is exclusive, so 74 - 54 = 20 slots are tried in each code block.
constexpr int kCodeFirstSlot = 54, kCodeEndSlot = 74;
// These are slots, to be turned into pages through the page map, in the same block as the system
// firmware page that was found. The erase counts take two slots, 25 and 26.
constexpr int kMpInfoSlot = 24, kEraseCountSlot = 25;
// Code pages.
constexpr size_t kRdtMark = 768, kSysMark = 720;
// The two locators are 32-bit values inside the RDT page that say where the IDENTIFY image and the
// DPD area lie; SplitLocator takes them apart. The size is read for the log alone.
constexpr size_t kRdtIdentifyLocator = 4168, kRdtSize = 4172, kRdtDpdLocator = 4184;
// Byte offsets within the found page itself: a system firmware page carries these areas directly,
// with no locator to follow.
constexpr size_t kSysIdentify = 96, kSysTiming = 784, kSysParam = 944;
// Result-block pages.
constexpr size_t kInfoRunMode = 105, kInfoDpd = 4864;
// Relative to the start of the DPD area. In a result page the timing therefore begins at 4864 +
// 328 = 5192; in an RDT program it begins 328 bytes after the locator's offset.
constexpr size_t kDpdTiming = 328;
// IDENTIFY image.
constexpr size_t kIdentifyBytes = 512, kIdSerial = 20, kIdModel = 54, kIdWwn = 216;
// Lengths in characters of the finished text. The WWN takes 8 bytes of the image, which give 16
// digits.
constexpr size_t kSerialChars = 20, kModelChars = 40, kWwnDigits = 16;
constexpr size_t kMpInfoBytes = 512;

enum class FwKind { Rdt, Sys };
// What a scan may stop at. With Either, whichever kind comes first in scan order ends the search.
enum class Want { Rdt, Sys, Either };

// Where a scan stopped. The page is the physical number taken from the page map, not a slot, so it
// goes to ReadPhysical; Read expects a slot instead.
struct Found {
    FwKind kind;
    u8 channel, bank;
    u16 block, page;
};

// Where a scan logs its failures (the three steps use slightly different texts).
struct ScanLog {
    // printf formats whose arguments are fixed in ScanCodeBlock: the first gets the page alone,
    // the other two get channel, bank and page in that order. A new text must keep to these
    // conversions.
    const char* commandFail;  // with the page number
    const char* statusFail;
    const char* statusCommandFail;
    bool dumpGood;  // log the bytes 720-783 of each good page
};

// Sets both codes together so that the shown error and the logged one agree.
void FailWith(_PortDevInfo& dev, i32 code) {
    dev.nErrorCode = code;
    dev.nLogErrorCode = code;
}

// The length test comes first, so a mark that would run past the end of the page counts as absent.
// The text's terminating zero is not compared.
bool HasText(std::span<const u8> p, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return at + n <= p.size() && std::memcmp(p.data() + at, text, n) == 0;
}

// Pages of the code blocks 0-3, slots 54-73, channel by channel and bank by bank (LUNs are not
// scanned), until one of the wanted kind.
std::optional<Found> ScanCodeBlock(u8 port, DiePages& pages, Want want, const ScanLog& log) {
    const u8 channels = DieChannels(), banks = std::min<u8>(AP_FlashSet.ucBankNum, 16);
    for (u8 c = 0; c < channels; ++c)
        for (u8 b = 0; b < banks; ++b)
            for (u16 k = 0; k < kCodeBlocks; ++k)
                for (int slot = kCodeFirstSlot; slot < kCodeEndSlot; ++slot) {
                    // Slots are logical positions; the page map gives the physical page that
                    // ReadPhysical needs.
                    const u16 page = AP_FlashSet.wPageMap[slot];
                    // A failed read does not end the scan: each continue acts on the slot loop and
                    // moves to the next page, while the break for a good read leaves just the
                    // switch.
                    switch (pages.ReadPhysical(c, b, k, page, kCodeEcc, true)) {
                        case PageRead::CommandFail:
                            DebugLogPrint(log.commandFail, page);
                            continue;
                        case PageRead::StatusFail:
                            DebugLogPrint(log.statusFail, c, b, page);
                            continue;
                        case PageRead::StatusCommandFail:
                            DebugLogPrint(log.statusCommandFail, c, b, page);
                            continue;
                        case PageRead::Good:
                            break;
                    }
                    // Found carries no data. The page stays in this channel's buffer, and callers
                    // take it from there through pages.Of after the scan returns.
                    const std::span<const u8> p = pages.Of(c);
                    if (log.dumpGood) {
                        DebugLogPrint("Read C:%d B:%d Page:%x Success\n", c, b, page);
                        if (DebugLogWanted())
                            for (size_t i = kSysMark; i < kSysMark + 64 && i < p.size(); ++i)
                                DebugLogPrintRaw("%02X ", p[i]);
                    }
                    // RDT is tested first, so a page with both marks counts as RDT unless only
                    // system firmware is wanted. A page of the unwanted kind is passed over and
                    // the scan goes on.
                    const bool rdt = HasText(p, kRdtMark, "RDT"), sys = HasText(p, kSysMark, "ZVSSD");
                    if (rdt && want != Want::Sys) {
                        DebugLogPrint("FW is RDT \n");
                        return Found{FwKind::Rdt, c, b, k, page};
                    }
                    if (sys && want != Want::Rdt) {
                        DebugLogPrint("FW is SYS \n");
                        return Found{FwKind::Sys, c, b, k, page};
                    }
                }
    (void)port;
    return std::nullopt;
}

// A locator of the RDT program's page: bits 14-21 pages after the found page, bits 0-13 the offset.
struct Locator {
    u16 pagesAhead;
    u32 offset;
};
Locator SplitLocator(u32 v) {
    // For example, 0x00014064 splits into 5 pages ahead and offset 0x64. Bits 22 and above are
    // dropped, and the offset cannot exceed 16383.
    return {static_cast<u16>((v >> 14) & 0xFF), v & 0x3FFF};
}

// Reads the page a locator names; the `bytes` at its offset, or empty when the read fails or the
// area does not lie inside the page.
std::span<const u8> ReadLocated(DiePages& pages, const Found& f, Locator at, size_t bytes) {
    // The distance is added to the physical page number, without going through the page map again.
    const u16 page = static_cast<u16>(f.page + at.pagesAhead);
    if (pages.ReadPhysical(f.channel, f.bank, f.block, page, kCodeEcc, true) != PageRead::Good) {
        DebugLogPrint("Read Page(%d) Fail!\n", page);
        return {};
    }
    const std::span<const u8> p = pages.Of(f.channel);
    // The locator comes from flash and may hold any value, so the area is checked against the page
    // size before a span is cut from it.
    if (at.offset + bytes > p.size()) {
        DebugLogPrint("Read Page(%d): offset 0x%X lies outside the page\n", page, at.offset);
        return {};
    }
    // The span views the channel's page buffer and owns nothing: copy what is needed before
    // reading another page of this channel. The read above has already replaced the page that held
    // the locator.
    return p.subspan(at.offset, bytes);
}

// ATA string of the IDENTIFY image: the two bytes of every word swapped.
std::string AtaText(std::span<const u8> id, size_t at, size_t chars) {
    // Image bytes 'B' 'A' 'D' 'C' become "ABCD". Padding blanks are kept, so the result has
    // exactly the requested length. The caller must supply an image that covers at + chars.
    std::string s(chars, ' ');
    for (size_t i = 0; i + 1 < chars; i += 2) {
        s[i] = static_cast<char>(id[at + i + 1]);
        s[i + 1] = static_cast<char>(id[at + i]);
    }
    return s;
}

// Words 108-111 as 16 upper-case hexadecimal digits, each word high byte first.
std::string WwnDigits(std::span<const u8> id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    // The bytes are visited in the order 217, 216, 219, 218 and so on. With 0x02 at byte 216 and
    // 0x50 at byte 217 the text starts with "5002".
    for (size_t w = 0; w < 4; ++w)
        for (size_t b : {kIdWwn + 2 * w + 1, kIdWwn + 2 * w}) {
            s += kHex[id[b] >> 4];
            s += kHex[id[b] & 0xF];
        }
    return s;
}

// Replaces the field's text and ends it after chars characters, or at the last byte of the field
// if that comes sooner. The callers here pass a text exactly chars long, so no old bytes remain
// before the terminator.
void SetText(char* field, size_t room, const std::string& text, size_t chars) {
    const size_t n = std::min(chars, room - 1);
    std::memcpy(field, text.data(), std::min(n, text.size()));
    field[n] = '\0';
}

// The first `chars` characters of the field become text; the rest of the field stays.
void OverwriteStart(char* field, size_t room, const std::string& text) {
    const size_t n = std::min(text.size(), room - 1);
    // The old length must be taken before the copy, which may overwrite the old terminator.
    // Writing "1234" over "ABCDEFGH" gives "1234EFGH" and keeps the old end; over "AB" it gives
    // "1234" and needs a new terminator.
    const size_t before = strnlen(field, room);
    std::memcpy(field, text.data(), n);
    if (before <= n) field[n] = '\0';
}

// Copies the whole PreTMC structure, so the caller must pass at least that many bytes; each call
// is preceded by a bounds check. The source name is used in the log lines alone.
void TakeTiming(_PortDevInfo& dev, std::span<const u8> block, u8 port, const char* source) {
    std::memcpy(&dev.PreTMC, block.data(), sizeof dev.PreTMC);
    DebugLogPrint("[%d] %s PreTMC.dwnphy_io_delay[0]:0x%08X\n", port, source, dev.PreTMC.dwnphy_io_delay[0]);
    DebugLogPrint("[%d] %s PreTMC.dwnphy_io_delay[1]:0x%08X\n", port, source, dev.PreTMC.dwnphy_io_delay[1]);
}

// Records which die failed and why, in the run context and in the port's error detail block. The
// block may be absent, in which case the context alone has the detail; otherwise it is cleared
// first so that nothing of an earlier error remains behind the three bytes.
void FillDetail49(u8 port, u8 detail, u8 channel, u8 ce) {
    PortRun(port).sortingResultDetail = {detail, channel, ce};
    PortRun(port).sortingResultDetailSet = true;
    u8* block = ErrorDetailBuffers[0][port][kErrSortingResult];
    if (!block) return;
    std::memset(block, 0, kErrorDetailSize);
    block[0] = detail;
    block[1] = channel;
    block[2] = ce;
}

// The kind stored here decides whether InheritFwInfo does its work or skips it.
void SetInheritKind(u8 port, u8 kind) {
    PortRun(port).inheritKind = kind;
    // The port record counts the kinds the other way round: 1 firmware, 2 RDT.
    WriteShownFigures(port, [kind](_AP_Instance& r) {
        r.ucDriveFwKind = kind == kInheritSys ? 1 : kind == kInheritRdt ? 2 : 0;
    });
}

}  // namespace

u8 SortingWholeInfoResult(u8 port, u8 channel, u8 bank, u16 block, u8 runFlags) {
    // The one read and the one flag table (kSortResultFlags) that every reader judges a sorting
    // result by: a drive the sorting program failed passes the inherit step nowhere either.
    const u32 pageBytes = static_cast<u32>(AP_Flash.ucSectorPerPage) * 512u;
    // Room for one page per channel, and for at least one page when the channel count is zero.
    // Each channel's page starts at channel * pageBytes, so the channel passed in must be below
    // the configured count.
    std::vector<u8> pages(static_cast<size_t>(pageBytes) * std::max<u8>(AP_FlashSet.ucChannel, 1));
    const int code = VP_GetSortingWholeInfoPage(port, pages.data(), channel, bank, block);
    // An unreadable page is reported before its contents are looked at. With no flags from the
    // run, the code already obtained stands as it is.
    if (code == kSortResultUnreadable || runFlags == 0) return static_cast<u8>(code);
    // The run's own failure joins the drive's flags, and the first of them names it, as in the row.
    const u8 own = pages[static_cast<size_t>(channel) * pageBytes + kWholeInfoDriveResultAt];
    return static_cast<u8>(SortingResultCode(static_cast<u8>(own | runFlags)));
}

// Stops at the first die without a result block or with a result other than a pass, leaving the
// error code and the die's position for the port. ucRdtMode is cleared before the check and set
// again at the end, so it stays 0 after a failure. With none of the three inherit options on, no
// die is read and the step passes.
bool CheckRdtResult(u8 port, _PortDevInfo& dev) {
    if (port >= kMaxPorts) return false;
    const _AP_INIState& s = AP_INIState;
    // Rows of an earlier drive on this port must never stand for this one's (KeepTmcInfo reads them).
    std::memset(AP_RDT_Param.wRsltBlk[port], 0, sizeof AP_RDT_Param.wRsltBlk[port]);
    if (s.EnInheritRDT || s.EnInheritSORTING || s.EnAutoInherit) {
        DebugLogPrint("Check RDT Result\n");
        WriteShownFigures(port, [](_AP_Instance& r) { r.ucRdtMode = 0; });
        // The blocks as every reader takes them: a SORT run's drive only the run's, with its failure.
        u8 runFlags = 0;
        // Fills the rows for all dies and returns through runFlags any failure of the run itself,
        // which is then joined with each die's own flags below.
        if (!ScanInheritResultBlocks(port, AP_RDT_Param.wRsltBlk[port], runFlags)) {
            FailWith(dev, kErrSortingResult);
            DebugLogPrint("[%d] - 1 - Check sorting result command fail!\n", port + 1);
            return false;
        }
        const u16(&rows)[4][16] = AP_RDT_Param.wRsltBlk[port];
        // Chooses between log texts; the check itself is the same in both cases.
        const bool rdt = s.EnInheritRDT != 0;
        for (u8 c = 0; c < DieChannels(); ++c)
            for (u8 e = 0; e < DieChipEnables(); ++e) {
                // Dies missing from the chip-enable map are expected to have no result block and
                // must not fail the drive.
                if (!DieInCeMap(c, e)) continue;
                const u16 block = rows[c][e];
                // The rows were zeroed beforehand, so 0 means that no block was found for this
                // die.
                if (block == 0) {
                    DebugLogPrint(rdt ? "[%d] - 2 - C:%d,B:%d - Check sorting result fail!\n"
                                      : "[%d] - 2 - C:%d,B:%d, Check sorting result fail!\n",
                                  port + 1, c, e);
                    FailWith(dev, kErrSortingResult);
                    FillDetail49(port, kDetailNoResultBlock, c, e);
                    return false;
                }
                DebugLogPrint(
                    rdt ? "Found BB table C:%d,B:%d, BLK:0x%04X\n" : "Found BB C:%d,B:%d, BLK:0x%04X\n", c, e,
                    block);
                const u8 result = SortingWholeInfoResult(port, c, e, block, runFlags);
                // 1 is the pass value. Any other value serves directly as the error code of the
                // port.
                if (result != 1) {
                    FailWith(dev, result);
                    FillDetail49(port, kDetailResultFail, c, e);
                    return false;
                }
            }
    }
    WriteShownFigures(port, [](_AP_Instance& r) { r.ucRdtMode = 1; });
    return true;
}

// Settles whether the drive holds system firmware or RDT, and for an RDT program takes the serial
// number and WWN from its IDENTIFY image. With one of the three options below on, it returns early
// and leaves inheritKind as it was.
bool KeepRdtInfo(u8 port, _PortDevInfo& dev) {
    if (port >= kMaxPorts) return false;
    const _AP_INIState& s = AP_INIState;
    if (s.EnFactoryBad || s.EnInheritFW || s.EnEraseSearch) {
        DebugLogPrint("EarlyBad or LaterToEarly or EraseReBuildBad\n");
        return true;
    }
    PortRunContext& ctx = PortRun(port);
    // Cleared before the scan, so the flag cannot carry over from an earlier pass on this port.
    ctx.sortResultWithoutFw = false;
    DiePages pages(port);
    const std::optional<Found> f =
        ScanCodeBlock(port, pages, Want::Either,
                      {"Read Page(%d) Fail!\n", "Read C:%d B:%d Page:%x Status Fail\n",
                       "Read C:%d B:%d Page:%x Sts Command Fail\n", true});
    // Nothing is copied here for system firmware; InheritFwInfo scans for the page again and takes
    // its data.
    if (f && f->kind == FwKind::Sys) {
        SetInheritKind(port, kInheritSys);
        return true;
    }
    DebugLogPrint("bLoadBinPass %d AP_Instance[bInstance].ucRdtMode %d\n", f ? 1 : 0,
                  AP_Instance[port].ucRdtMode);
    // Finding no program at all also counts as RDT, which makes InheritFwInfo skip its work.
    // sortResultWithoutFw tells the two cases apart.
    SetInheritKind(port, kInheritRdt);
    if (!f) {
        DebugLogPrint("FW is not FW/RDT  but have sorting result\n");
        ctx.sortResultWithoutFw = true;
        return true;
    }
    DebugLogPrint("Keep RDT info\n");
    if (!s.SNInherit && !s.UIDInherit) return true;

    const std::span<const u8> rdtPage = pages.Of(f->channel);
    // Both RDT fields have to be read before ReadLocated, which loads another page into the same
    // channel buffer.
    const u32 locator = DiePages::U32(rdtPage, kRdtIdentifyLocator);
    const Locator at = SplitLocator(locator);
    DebugLogPrint("DPD OFFSET : %08X, bTargetPG:%d, dwDPDOffset:%X\n", locator, at.pagesAhead, at.offset);
    DebugLogPrint("SIZE: %X\n", DiePages::U32(rdtPage, kRdtSize));
    const std::span<const u8> id = ReadLocated(pages, *f, at, kIdentifyBytes);
    // Without its IDENTIFY data the drive's numbers are unknown: nothing else may stand in for them.
    if (id.empty()) return false;
    DumpRawFile("IDF.raw", pages.Of(f->channel).data(), pages.PageBytes());
    // The serial number replaces the whole field, whereas the WWN overwrites its first 16
    // characters and leaves any longer tail in place.
    if (s.SNInherit) SetText(dev.sSN, sizeof dev.sSN, AtaText(id, kIdSerial, kSerialChars), kSerialChars);
    if (s.UIDInherit) OverwriteStart(dev.sWWN, sizeof dev.sWWN, WwnDigits(id));
    return true;
}

// Finds the system firmware page and copies from it what the settings ask for, into the run
// context, the device record and the instance record. The SMART page and the erase counts come
// from further pages of the same block, and when one of them is asked for but cannot be read the
// step fails with its own error code.
bool InheritFwInfo(u8 port, _PortDevInfo& dev) {
    if (port >= kMaxPorts) return false;
    const _AP_INIState& s = AP_INIState;
    PortRunContext& ctx = PortRun(port);
    DebugLogPrint("Inherit FW info\n");
    if (ctx.inheritKind == kInheritRdt) {
        DebugLogPrint("Bin is RDT Skip Inherit FW info\n");
        return true;
    }
    if (!s.SNInherit && !s.UIDInherit && !s.EnKeepEraseCount) {
        DebugLogPrint("Skip Inherit FW info\n");
        return true;
    }
    DiePages pages(port);
    const std::optional<Found> f =
        ScanCodeBlock(port, pages, Want::Sys,
                      {"Read pag command fail! \n", "Read C:%d B:%d Page:%x Status Fail \n",
                       "Read C:%d B:%d Page:%x Sts Command Fail \n", false});
    if (!f) return false;
    DebugLogPrint("Read C:%d B:%d Page:%x Success\n", f->channel, f->bank, f->page);
    SetInheritKind(port, kInheritSys);
    const std::span<const u8> page = pages.Of(f->channel);
    // This check also covers the IDENTIFY image, which ends at 96 + 512 = 608, before the
    // parameter block starts at 944.
    if (kSysParam + kSysParamBlockBytes > page.size()) return false;
    std::memcpy(ctx.sysParam.data(), page.data() + kSysParam, kSysParamBlockBytes);
    ctx.sysParamKept = true;
    DebugLogPrint("######### - Port %d, SN = %s  \n", port, s.SerialNum);
    // A view into the channel buffer. The texts below are built from it before the SMART and
    // erase-count reads reuse that buffer.
    const std::span<const u8> id = page.subspan(kSysIdentify, kIdentifyBytes);

    if (s.SNInherit) {
        const std::string serial = AtaText(id, kIdSerial, kSerialChars);
        // Padded with blanks to the kept length, because the copy into szInheritSN takes the full
        // size of that field and relies on the text being long enough.
        ctx.keptSN = serial + std::string(kKeptSnChars - kSerialChars, ' ');
        OverwriteStart(dev.sSN, sizeof dev.sSN, serial);
        DebugLogPrint("######### - [inherit]Port %d, SN = %s  \n", port, ctx.keptSN.c_str());
        DebugLogPrint("??? ######### - Port %d, SN = %s , UI SN = %s  \n", port, dev.sSN, s.SerialNum);
        std::memcpy(AP_Instance[port].szInheritSN, ctx.keptSN.data(), sizeof AP_Instance[port].szInheritSN);
        DebugLogPrint("######### - [inherit]Port %d, BurnedSerialNum = %s \n", port, ctx.keptSN.c_str());
    }
    if (s.UIDInherit) {
        ctx.keptWWN = WwnDigits(id);
        OverwriteStart(dev.sWWN, sizeof dev.sWWN, ctx.keptWWN);
        SetText(AP_Instance[port].szInheritWWN, sizeof AP_Instance[port].szInheritWWN, ctx.keptWWN,
                kWwnDigits);
        DebugLogPrint("######### - [inherit]Port %d, WWN = %s  \n", port, ctx.keptWWN.c_str());
        DebugLogPrint("??? ######### - Port %d, WWN = %s , load WWN = %s  , UID WWN = %s  \n", port,
                      ctx.keptWWN.c_str(), dev.sWWN, s.UID);
    }
    if (s.InheritIdentify) {
        // The model goes into this port's firmware only: the settings stay as the operator set them.
        ctx.modelNum = AtaText(id, kIdModel, kModelChars);
        ctx.keptModel = ctx.modelNum + std::string(kKeptModelChars - kModelChars, ' ');
        SetText(AP_Instance[port].szInheritModel, sizeof AP_Instance[port].szInheritModel, ctx.modelNum,
                kModelChars);
        DebugLogPrint("######### - [inherit]Port %d, Module = %s  \n", port, ctx.modelNum.c_str());
        DebugLogPrint("??? ######### - Port %d, ModelNum = %s , load ModelNum = %s  , AP_DevSet = %s\n", port,
                      ctx.modelNum.c_str(), s.ModelNum, ctx.modelNum.c_str());
    }

    _AP_Instance& rec = AP_Instance[port];
    if (s.bKeepSMARTInfo) {
        // Read for every drive: a page kept from an earlier drive on this port must not go into this one.
        rec.bKeptInfoValid = 0;
        // Read takes a slot and maps it itself. A missing buffer is handled like a failed read:
        // the valid mark stays 0 and the step ends with the SMART error.
        if (rec.pKeptInfoBuf &&
            pages.Read(f->channel, f->bank, f->block, kMpInfoSlot, kSortEcc, true) == PageRead::Good) {
            std::memcpy(rec.pKeptInfoBuf, pages.Of(f->channel).data(), kMpInfoBytes);
            rec.bKeptInfoValid = 1;
        }
        if (!rec.bKeptInfoValid) {
            FailWith(dev, kErrGetSmartInfo);
            return false;
        }
    }
    // An erase search turns the keeping of erase counts off, even when the option is set.
    if (s.EnKeepEraseCount && !s.EnEraseSearch) {
        DebugLogPrint("KEEP EC\n");
        rec.bEraseCountKept = 0;
        const size_t pageBytes = pages.PageBytes();
        // The table is two pages long and is stored back to back, so both pages must fit the
        // buffer. If they do not, the kept mark stays 0 and the step fails below.
        if (rec.pEraseCountBuf && 2 * pageBytes <= kTableBufSize) {
            std::memset(rec.pEraseCountBuf, 0, 2 * pageBytes);
            bool both = true;
            // Slot 25 goes to the start of the buffer and slot 26 to pageBytes. The loop ends at
            // the first failed read.
            for (int k = 0; k < 2 && both; ++k) {
                both = pages.Read(f->channel, f->bank, f->block, kEraseCountSlot + k, kSortEcc, true) ==
                       PageRead::Good;
                if (both)
                    std::memcpy(rec.pEraseCountBuf + k * pageBytes, pages.Of(f->channel).data(), pageBytes);
            }
            // The table is kept whole or not at all: if the second page fails, the first is wiped
            // too, so half a table cannot pass for a full one.
            if (both)
                rec.bEraseCountKept = 1;
            else
                std::memset(rec.pEraseCountBuf, 0, 2 * pageBytes);
        }
        if (!rec.bEraseCountKept) {
            DebugLogPrint("NO ERASE COUNT TABLE\n");
            FailWith(dev, kErrCheckEraseCount);
            return false;
        }
    }
    return true;
}

// Looks for the timing in three places: the area an RDT program's locator names, the system
// firmware page, and, when no program is found, the sorting result pages. It passes at once when
// the option is off and fails when no source yields a value.
bool KeepTmcInfo(u8 port, _PortDevInfo& dev) {
    if (port >= kMaxPorts) return false;
    const _AP_INIState& s = AP_INIState;
    if (!s.EnKeepTMC) return true;
    DebugLogPrint("Keep TMC info\n");
    DiePages pages(port);
    const std::optional<Found> f =
        ScanCodeBlock(port, pages, Want::Either,
                      {"Read Page(%d) Fail!\n", "Read C:%d B:%d Page:%x Status Fail\n",
                       "Read C:%d B:%d Page:%x Sts Command Fail\n", true});
    if (f && f->kind == FwKind::Rdt) {
        const Locator at = SplitLocator(DiePages::U32(pages.Of(f->channel), kRdtDpdLocator));
        // The timing's place within the DPD area is added to the locator's offset, so ReadLocated
        // checks exactly the bytes to be copied. An offset of 0x100 leads to byte 256 + 328 = 584
        // of the target page.
        const std::span<const u8> timing = ReadLocated(
            pages, *f, {at.pagesAhead, at.offset + static_cast<u32>(kDpdTiming)}, sizeof dev.PreTMC);
        // Once a program has been found, a failure to read its timing ends the step; the result
        // blocks are not tried instead.
        if (timing.empty()) return false;
        TakeTiming(dev, timing, port, "RDT");
        return true;
    }
    if (f) {
        DebugLogPrint("READ SYS FW BIN PAGE C:%d B:%d BLK:%d PG:%d\n", f->channel, f->bank, f->block,
                      f->page);
        if (pages.ReadPhysical(f->channel, f->bank, f->block, f->page, kCodeEcc, true) != PageRead::Good)
            return false;
        const std::span<const u8> p = pages.Of(f->channel);
        if (kSysTiming + sizeof dev.PreTMC > p.size()) return false;
        TakeTiming(dev, p.subspan(kSysTiming, sizeof dev.PreTMC), port, "SYS");
        return true;
    }
    // The result blocks are a last resort that needs its own option. Their rows come from
    // CheckRdtResult and are all zero if it did not scan for them, in which case the loop finds
    // nothing.
    if (!AP_INIState.EnKeepFormResult) return false;
    const u16(&rows)[4][16] = AP_RDT_Param.wRsltBlk[port];
    // The physical page is for the log lines; the read below takes the slot.
    const u16 infoPage = AP_FlashSet.wPageMap[kSortWholeInfoSlot];
    for (u8 c = 0; c < DieChannels(); ++c)
        for (u8 e = 0; e < DieChipEnables(); ++e) {
            const u16 block = rows[c][e];
            if (!DieInCeMap(c, e) || block == 0) continue;
            // A die that cannot be read is passed over, since the timing of one good die is enough
            // for the port.
            switch (pages.Read(c, e, block, kSortWholeInfoSlot, kSortEcc, true)) {
                case PageRead::CommandFail:
                    DebugLogPrint("RDT Page read: fail. Block:%u\tPage: %u \n", block, infoPage);
                    continue;
                case PageRead::StatusCommandFail:
                    DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail\n", c, e, infoPage);
                    continue;
                case PageRead::StatusFail:
                    DebugLogPrint("Read C:%d B:%d Page:%d Status Fail\n", c, e, infoPage);
                    continue;
                case PageRead::Good:
                    break;
            }
            DebugLogPrint("[ZV] Get ###################### Read C:%d B:%d Page:%d Success get TMC\n", c, e,
                          infoPage);
            const std::span<const u8> info = pages.Of(c);
            const u8 mode = DiePages::U8(info, kInfoRunMode);
            // Timing is accepted only from runs recorded with mode 0 or 1; with any other mode the
            // search moves on to the next die.
            if (mode != 0 && mode != 1) {
                DebugLogPrint("RunSortingMode %d,Sorting board can not keep TMC value.\n", mode);
                continue;
            }
            // The timing starts at byte 5192, so a smaller page cannot hold it and the die is
            // skipped.
            if (kInfoDpd + kDpdTiming + sizeof dev.PreTMC > info.size()) continue;
            TakeTiming(dev, info.subspan(kInfoDpd + kDpdTiming, sizeof dev.PreTMC), port, "RDT Result");
            return true;
        }
    return false;
}
