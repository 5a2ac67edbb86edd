/*
 * Carries out single flash operations on one drive: reading, writing and erasing pages and blocks,
 * reading RAM and flash IDs, running the interface test and loading a retry table. The page and
 * block commands check the address against the geometry first and return a refusal without
 * touching the drive; after that, each failure ends in the result's memo lines. Write and erase
 * also need a drive whose program is known, and both read a page back to show what the flash now
 * holds. The remaining functions turn entries, options and reply bytes into numbers and text for
 * the form.
 */
#include "KQLib/forms/NandAccess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Clock.h"

namespace {

// Buffer sizes and sector counts go in pairs of 512-byte sectors: 8 sectors fill these 4096 bytes,
// and 32 fill the 16 KB pattern below. Changing one of a pair alone would make a command move more
// or less than its buffer holds.
constexpr size_t kSramBytes = 4096;
constexpr u32 kSramSectors = 8;
constexpr u8 kSramSelector = 3;
constexpr size_t kPatternBytes = 16 * 1024;
constexpr u32 kPatternSectors = 32;
constexpr int kMaxFailedPolls = 60;
constexpr u8 kBusy = 0xAA;
constexpr size_t kRetrySectors = 4;

// The format must take exactly five int values in this order. A line longer than the buffer is
// cut, not overrun.
std::string Line(const char* format, int ch, int bank, int block, int page, int mode) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, ch, bank, block, page, mode);
    return buf;
}

// The drive's status after a page command: answered with a status byte that is not zero.
bool StatusGood(u8 port) {
    u8 status = 0, extra = 0;
    return VC_GetStatus(port, &status, &extra) == VC_RESULT_DONE && status != 0;
}

}  // namespace

NandAccessGeometry CurrentNandAccessGeometry() {
    NandAccessGeometry g;
    g.channels = AP_FlashSet.ucChannel;
    // Banks are counted across the LUNs: 2 banks with 2 LUNs give 4. A LUN count of 0 is taken as
    // 1, so that it does not wipe out the banks.
    g.banks = AP_FlashSet.ucBankNum * std::max<int>(1, AP_FlashSet.ucLunNum);
    g.blocks = AP_FlashSet.wBlocks + AP_Flash.wCEExtendBlock;
    g.pages = AP_FlashSet.wPages;
    g.sectorsPerPage = AP_Flash.ucSectorPerPage;
    return g;
}

// Returns the reason for a refusal, or an empty string for a usable address. Channel -1 passes and
// means all channels, so a command that takes one channel must test for it separately.
std::string CheckNandAddress(const NandAccessGeometry& g, const NandAddress& a, bool withPage) {
    char buf[160];
    // Without these counts no limit can be checked and no buffer sized, so this comes before the
    // address itself.
    if (g.channels < 1 || g.banks < 1 || g.sectorsPerPage < 1)
        return "No flash type is chosen: the channel, bank and page size are not known.";
    if (a.channel < -1 || a.channel >= g.channels) {
        std::snprintf(buf, sizeof buf, "Channel %d is not on this flash (channels 0 to %d).", a.channel,
                      g.channels - 1);
        return buf;
    }
    if (a.bank < 0 || a.bank >= g.banks) {
        std::snprintf(buf, sizeof buf, "Bank %d is not on this flash (banks 0 to %d).", a.bank, g.banks - 1);
        return buf;
    }
    // A block count of 0 means the limit is not known, so only negative blocks are refused then;
    // the page test below follows the same rule.
    if (a.block < 0 || (g.blocks > 0 && a.block >= g.blocks)) {
        std::snprintf(buf, sizeof buf, "Block %d is not on this flash (blocks 0 to %d).", a.block,
                      g.blocks - 1);
        return buf;
    }
    if (withPage && (a.page < 0 || (g.pages > 0 && a.page >= g.pages))) {
        std::snprintf(buf, sizeof buf, "Page %d is not on this flash (pages 0 to %d).", a.page, g.pages - 1);
        return buf;
    }
    return {};
}

// Accepts decimal or 0x hexadecimal with blanks around it: "0x1F" gives 31 and "010" gives 10, not
// octal. Signs, inner blanks and anything above max give no value.
std::optional<u32> ParseNandEntry(const std::string& text, u32 max) {
    size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::string t = text.substr(b, e - b + 1);
    int base = 10;
    // Needs at least one digit after the prefix. A bare "0x" stays decimal and is then refused at
    // its x.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t = t.substr(2);
    }
    // Ten digits are at most 40 bits even in hexadecimal, so the 64-bit sum below cannot overflow
    // before it is compared with max.
    if (t.empty() || t.size() > 10) return std::nullopt;
    u64 v = 0;
    for (char c : t) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * static_cast<u64>(base) + static_cast<u64>(d);
    }
    if (v > max) return std::nullopt;
    return static_cast<u32>(v);
}

// The low four bits hold the LDPC index and bit 4 marks TLC: index 3 with TLC gives 0x13. An index
// above 15 loses its upper bits instead of spilling into the TLC bit.
u8 NandModeByte(int ldpcIndex, bool tlc) {
    return static_cast<u8>((ldpcIndex & 0x0F) + (tlc ? 0x10 : 0));
}

// One bit for each option, so they combine freely: scramble with retry gives 0x11.
u8 ReadOptions::Byte() const {
    return static_cast<u8>((scramble ? 0x01 : 0) | (advanced ? 0x02 : 0) | (allPage ? 0x04 : 0) |
                           (errBit ? 0x08 : 0) | (retry ? 0x10 : 0));
}

NandCommandResult ReadPage(u8 port, const NandAccessGeometry& g, const ReadPageRequest& r) {
    NandCommandResult out;
    out.refusal = CheckNandAddress(g, r.address, true);
    if (!out.refusal.empty()) return out;
    const u8 mode = NandModeByte(r.ldpcIndex, r.tlc);
    const u8 option = r.options.Byte();
    const bool all = r.address.channel < 0;
    // In the log and memo lines, 4 stands for all channels.
    const int shown = all ? 4 : r.address.channel;
    const NandAddress& a = r.address;
    DebugLogPrint("Access Flash Read_BtnClick ch = %d,bk0 = %d,blk0 = %d,pg0 = %d,m_bLDPCmode = %d \n", shown,
                  a.bank, a.block, a.page, mode);
    const int first = all ? 0 : a.channel, end = all ? g.channels : a.channel + 1;
    const size_t pageBytes = g.PageBytes();
    for (int c = first; c < end; ++c) {
        // The page of channel c lands in slot c: the buffer holds that many pages.
        std::vector<u8> buffer(pageBytes * static_cast<size_t>(c + 1), 0);
        if (!VA_ReadPage(port, static_cast<u8>(c), static_cast<u8>(a.bank), static_cast<u16>(a.block),
                         static_cast<u16>(a.page), mode, option, buffer.data(), r.retryIndex)) {
            out.lamp = Lamp::Red;
            out.memo.push_back(
                Line(all ? "Fail!!! Access Flash Read_BtnClick ch = %d,bk0 = %d,blk0 = %d,pg0 = "
                           "%d,m_bLDPCmode = %d \n"
                         : "Fail!!!  Access Flash Read_BtnClick ch = %d,bk0 = %d,blk0 = %d,pg0 = "
                           "%d,m_bLDPCmode = %d \n",
                     shown, a.bank, a.block, a.page, mode));
            DebugLogPrint("Read Page Fail !");
            // A read command that fails does not end a run over all channels; the next channel is
            // still tried. A bad status further down does end it, with the pages read so far kept
            // in the result.
            continue;
        }
        if (!StatusGood(port)) {
            out.lamp = Lamp::Red;
            out.memo.push_back(
                Line("Fail!!! Access Flash Read_BtnClick ch = %d,bk0 = %d,blk0 = %d,pg0 = "
                     "%d,m_bLDPCmode = %d \n",
                     shown, a.bank, a.block, a.page, mode));
            return out;
        }
        DebugLogPrint("Read Page OK !");
        // For channel 2 the buffer holds three pages, and the copy from two pages in to the end is
        // exactly the one page of that channel.
        out.pages.push_back(
            {c, std::vector<u8>(buffer.begin() + static_cast<long>(pageBytes) * c, buffer.end())});
        out.lamp = Lamp::Green;
    }
    out.ok = out.lamp == Lamp::Green;
    return out;
}

namespace {

// The reason a write or an erase is refused on a drive whose program is unknown; empty otherwise.
std::string UnknownModeRefusal(u8 port) {
    // Names the reason from the drive's state at this moment, so it is asked again for each write
    // or erase and not remembered.
    return VP_DriveProgram(port) == DriveProgram::Unknown ? ModeUnknownReason(port) : std::string();
}

}  // namespace

NandCommandResult WritePage(u8 port, const NandAccessGeometry& g, const WritePageRequest& r) {
    NandCommandResult out;
    out.refusal = CheckNandAddress(g, r.address, true);
    if (!out.refusal.empty()) return out;
    // The address check lets -1 through for reading. Here it would give a buffer of no pages and a
    // channel number of 255.
    if (r.address.channel < 0) {
        out.refusal = "Write Page takes one channel.";
        return out;
    }
    // A write goes only to a drive that tells which program it runs.
    out.refusal = UnknownModeRefusal(port);
    if (!out.refusal.empty()) return out;
    const NandAddress& a = r.address;
    const u8 mode = NandModeByte(r.ldpcIndex, r.tlc);
    // Uses the same bit positions as ReadOptions::Byte; error bits and retry have no meaning for
    // this request and stay 0.
    const u8 option = static_cast<u8>((r.scramble ? 1 : 0) | (r.advanced ? 2 : 0) | (r.allPage ? 4 : 0));
    const size_t pageBytes = g.PageBytes();
    const auto spp = static_cast<u8>(g.sectorsPerPage);
    // The whole page holds the pattern.
    std::vector<u8> buffer(pageBytes * static_cast<size_t>(a.channel + 1), r.pattern);
    if (!VA_WritePage(port, static_cast<u8>(a.channel), static_cast<u8>(a.bank), static_cast<u16>(a.block),
                      static_cast<u16>(a.page), mode, option, buffer.data(), spp, spp)) {
        out.lamp = Lamp::Red;
        out.memo.push_back("Program STATUS_FAIL");
        return out;
    }
    DebugLogPrint("Program STATUS_PASS");
    // Cleared so that the pattern just written cannot be mistaken for data read back.
    std::fill(buffer.begin(), buffer.end(), 0);
    // Of the write's options only scramble is repeated, since the page must be read with the same
    // scrambling it was written with.
    if (!VA_ReadPage(port, static_cast<u8>(a.channel), static_cast<u8>(a.bank), static_cast<u16>(a.block),
                     static_cast<u16>(a.page), mode, r.scramble ? 1 : 0, buffer.data(), spp)) {
        out.lamp = Lamp::Red;
        DebugLogPrint("Read Page Fail !");
        out.memo.push_back("Read Page Fail !");
        return out;
    }
    if (!StatusGood(port)) {
        DebugLogPrint("Access Flash Program ch = %d,bk0 = %d,blk0 = %d,pg0 = %d,m_bLDPCmode = %d \n",
                      a.channel, a.bank, a.block, a.page, mode);
        out.lamp = Lamp::Red;
        out.memo.push_back("The page read back does not read good.");
        return out;
    }
    DebugLogPrint("Read Page OK !");
    out.pages.push_back({a.channel, std::vector<u8>(buffer.begin() + static_cast<long>(pageBytes) * a.channel,
                                                    buffer.end())});
    out.lamp = Lamp::Green;
    // Means that the page was written and read back with a good status. The bytes themselves go to
    // the caller in pages, without a comparison with the pattern.
    out.ok = true;
    return out;
}

NandCommandResult EraseBlock(u8 port, const NandAccessGeometry& g, const EraseBlockRequest& r) {
    NandCommandResult out;
    DebugLogPrint("Erase Click");
    out.refusal = CheckNandAddress(g, r.address, false);
    // Each check runs only while no refusal is set, so the first reason found is the one reported,
    // and the drive is asked for its program only when the address is usable.
    if (out.refusal.empty() && r.address.channel < 0) out.refusal = "Erase Block takes one channel.";
    // An erase goes only to a drive that tells which program it runs.
    if (out.refusal.empty()) out.refusal = UnknownModeRefusal(port);
    if (!out.refusal.empty()) return out;
    const NandAddress& a = r.address;
    if (VC_LDR_EraseBlock(port, static_cast<u8>(a.channel), static_cast<u8>(a.bank),
                          static_cast<u16>(a.block), 0, r.advanced ? 2 : 0) != VC_RESULT_DONE) {
        DebugLogPrint("Erase STATUS_FAIL");
        out.memo.push_back("Erase STATUS_FAIL");
        return out;
    }
    DebugLogPrint("Erase STATUS_PASS");
    const size_t pageBytes = g.PageBytes();
    std::vector<u8> buffer(pageBytes * static_cast<size_t>(a.channel + 1), 0);
    const auto spp = static_cast<u8>(g.sectorsPerPage);
    // Page 0 stands for the whole block here. It is read with the request's own LDPC index and
    // scramble setting, never as TLC.
    if (!VA_ReadPage(port, static_cast<u8>(a.channel), static_cast<u8>(a.bank), static_cast<u16>(a.block), 0,
                     NandModeByte(r.readLdpcIndex, false), r.readScramble ? 1 : 0, buffer.data(), spp)) {
        DebugLogPrint("Read Page Fail !");
        DebugLogPrint("Erase STATUS_FAIL");
        // The erase itself has succeeded by now; ok stays false because its effect could not be
        // shown, and the text says which of the two steps failed.
        out.memo.push_back("Erased; page 0 could not be read back.");
        return out;
    }
    DebugLogPrint("Read Page OK !");
    out.pages.push_back({a.channel, std::vector<u8>(buffer.begin() + static_cast<long>(pageBytes) * a.channel,
                                                    buffer.end())});
    out.ok = true;
    return out;
}

NandCommandResult EraseAllBlocks(u8 port) {
    DebugLogPrint("EraseAll Click");
    NandCommandResult out;
    out.ok = VP_EraseAllBlocks(port);
    DebugLogPrint(out.ok ? "EraseAllBlocks STATUS_PASS" : "EraseAllBlocks STATUS_FAIL");
    out.memo.push_back(out.ok ? "EraseAllBlocks STATUS_PASS" : "EraseAllBlocks STATUS_FAIL");
    return out;
}

NandCommandResult ReadSram(u8 port) {
    NandCommandResult out;
    // Always the 4096 bytes read, whatever the page size.
    std::vector<u8> buffer(kSramBytes, 0);
    VP_EnableVendorCmd(port, 1);
    if (VC_LDR_ReadRAM(port, kSramSelector, 0, buffer.data(), kSramSectors) != VC_RESULT_DONE) {
        DebugLogPrint("Read RAM Fail !");
        out.memo.push_back("Read RAM Fail !");
        return out;
    }
    DebugLogPrint("Read RAM OK !");
    out.pages.push_back({0, std::move(buffer)});
    out.ok = true;
    return out;
}

// Reads the module data first because it tells how many channels and banks to ask. When one ID
// command fails, the rows already read are kept and complete stays false, so a caller can tell a
// partial list from a full one.
FlashIdResult GetFlashIds(u8 port, bool enSdml) {
    FlashIdResult out;
    std::vector<u8> module(512, 0);
    if (!VP_PROC_ReadFlashModule(port, module.data(), 1)) {
        DebugLogPrint("######### - Read Flash Module Command Fail!");
        return out;
    }
    out.moduleRead = true;
    // Counts past the controller's four channels and eight banks are not asked for.
    const int channels = std::min<int>(module[7], 4), banks = std::min<int>(module[8], 8);
    std::vector<u8> reply(512, 0);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < banks; ++i) {
            // The buffer is shared by all requests, so it is cleared to keep an ID of the previous
            // bank out of this row.
            std::fill(reply.begin(), reply.end(), 0);
            if (!VA_ReadFlashID(port, static_cast<u8>(ch), module[10 + static_cast<size_t>(i)], reply.data(),
                                1, 0, enSdml ? 1 : 0)) {
                DebugLogPrint("Command Error");
                return out;
            }
            FlashIdRow row;
            // The bank's place in the module's list, not the byte from that list that was sent to
            // the drive.
            row.bank = i;
            row.channel = ch;
            std::copy_n(reply.begin(), 7, row.id.begin());
            out.rows.push_back(row);
        }
    out.complete = true;
    return out;
}

// The result is a row of 32-bit words, lowest byte first: the loop count, 32 words for the second
// figure, 32 for the first, then two totals. Word 66 ends at byte 267, so s must hold at least 268
// bytes.
std::vector<std::string> InterfaceResultLines(const u8* s, int channels, int banks) {
    auto word = [s](int i) {
        const u8* p = s + 4 * i;
        // The top byte is widened before the shift; as an int, a value of 0x80 or more would run
        // into the sign bit.
        return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24);
    };
    std::vector<std::string> lines;
    char buf[128];
    const u32 loops = word(0);
    std::snprintf(buf, sizeof buf, "MaxLoop = %u \n", loops);
    lines.push_back(buf);
    for (int ch = 0; ch < std::min(channels, 4); ++ch)
        for (int b = 0; b < std::min(banks, 8); ++b) {
            // Each channel takes eight words even when fewer banks are shown. Channel 1, bank 2
            // uses words 33 + 8 + 2 = 43 and 1 + 8 + 2 = 11.
            std::snprintf(buf, sizeof buf, "ErrorBitCnt[%d][%d] = (%u/%u)|(%u) \n", ch, b,
                          word(33 + 8 * ch + b), loops, word(1 + 8 * ch + b));
            lines.push_back(buf);
        }
    std::snprintf(buf, sizeof buf, "TotalErrorBit = %u \n", word(65));
    lines.push_back(buf);
    std::snprintf(buf, sizeof buf, "TotalErrorCnt = %u \n", word(66));
    lines.push_back(buf);
    return lines;
}

// Starts the test, then polls once a second until the drive reports something other than busy, and
// only then fetches the result. The flags started and finished tell the caller how far it came;
// why gives the reason for an early end.
InterfaceTestResult RunInterfaceTest(u8 port, const NandAccessGeometry& g, const InterfaceTestRequest& r) {
    DebugLogPrint("######### Sweep_start_BtnClick \n");
    InterfaceTestResult out;
    std::vector<u8> pattern(kPatternBytes, 0);
    std::ifstream f(r.pattern, std::ios::binary);
    if (!f) {
        // The test still runs without the file, with the pattern left at zeros; a file shorter
        // than the buffer is likewise followed by zeros.
        DebugLogPrint("Read File fail \n");
    } else {
        // At most the 16 KB the test takes; the rest of a longer file is not sent.
        f.read(reinterpret_cast<char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
    }
    if (VC_GDP_FlashInterfaceTest(port, r.block, r.page, r.loops, r.mode, pattern.data(), kPatternSectors) !=
        VC_RESULT_DONE) {
        out.why = "The flash interface test did not start.";
        return out;
    }
    out.started = true;
    int failed = 0;
    u32 busy = 0;
    for (;;) {
        // Waits before the first poll too. A sleep that is cut short ends the waiting here; no
        // command is sent to stop the drive's test.
        if (!platform::clock().SleepMs(1000)) {
            out.why = "Stopped.";
            return out;
        }
        u8 status = 0, extra = 0;
        const VcResult res = VC_GetStatus(port, &status, &extra);
        if (res == VC_RESULT_DONE && status != kBusy) break;
        if (res == VC_RESULT_UNKNOWN_REPLY) {
            DebugLogPrint("FileName = %s, Function = %s, Line = %d, nRet = %d\r\n", "AccessFlash",
                          "TAccessFlashForm::Sweep_start_BtnClick", 883, 3);
            out.why = "The drive's status reply was not recognised.";
            return out;
        }
        if (res == VC_RESULT_DONE) {
            // Busy answers and failed requests have separate limits. With maxBusyPolls at 5, the
            // sixth busy answer ends the wait.
            if (++busy > r.maxBusyPolls) {
                out.why = "The drive was still busy after " + std::to_string(r.maxBusyPolls) + " s.";
                return out;
            }
        } else if (++failed > kMaxFailedPolls) {
            DebugLogPrint("FileName = %s, Function = %s, Line = %d, nRet = %d\r\n", "AccessFlash",
                          "TAccessFlashForm::Sweep_start_BtnClick", 893, static_cast<int>(res));
            out.why = "The drive did not answer the status request.";
            return out;
        }
    }
    std::vector<u8> result(512, 0);
    if (VC_GDP_GetFlashInterfaceResult(port, result.data()) != VC_RESULT_DONE) {
        out.why = "The test's result could not be read.";
        return out;
    }
    out.finished = true;
    out.memo2 = InterfaceResultLines(result.data(), g.channels, g.banks);
    // The second line from the end is TotalErrorBit. It exists even with no channels or banks,
    // since the loop count and the two totals are always written.
    out.memo3 = {out.memo2.end()[-2]};
    return out;
}

// The settings file has to be read before the copy; if that fails, nothing is sent to the drive.
bool LoadRetryTable(u8 port, const std::string& sortSettingsFile) {
    if (!ReadSORTIni(sortSettingsFile)) return false;
    // Sent as four whole sectors, 2048 bytes, with zeros after the table. The table size must not
    // exceed this, as the copy does not check it.
    std::vector<u8> buffer(kRetrySectors * 512, 0);
    std::memcpy(buffer.data(), AP_RDT_Param.RetryTable, kRetryTableSize);
    return VC_GDP_LoadRetryTable(port, buffer.data(), kRetrySectors) == VC_RESULT_DONE;
}

// Pads with zeros to the given number of digits: 0x1F0 with 4 digits gives "0x01F0". A larger
// offset widens the text; the buffer has room for 13 digits after the prefix.
std::string HexGridOffset(size_t offset, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*zX", digits, offset);
    return buf;
}

std::string HexGridByte(u8 b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// Gives exactly one character for each byte, which keeps the text column aligned with the
// hexadecimal ones: 0x41 gives "A", 0x0A and 0x7F give a dot.
std::string HexGridChar(u8 b) {
    // Printable ASCII shows as itself. Control characters would break the grid's lines, and a
    // byte above 127 is no text here: an erased page (0xFF) would read as a row of letters. Both
    // show as a dot; the hexadecimal columns carry the value.
    if (b < 0x20 || b >= 0x7F) return ".";
    return std::string(1, static_cast<char>(b));
}
