/*
 * Shows the RDT settings that a drive stored in its result blocks. ShowSetting walks the channel
 * and chip-enable pairs of the CE map and reads the whole-info page, then the die-info page, of
 * each pair's result block until one pair satisfies it. The whole-info page fills the named texts,
 * the setting memo, the sort limits and the sort-by-drive flag of the shared RdtDetailState; the
 * die-info page is only dumped to the debug trace. The result block numbers, the CE map and the
 * page map must be filled in before the walk starts.
 */
#include "KQLib/results/RdtSettingsView.h"

#include <algorithm>

#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/RdtTrace.h"

namespace results {

namespace {

// Byte offset in the whole-info page that the MPT, GDP and third heading strings are counted from.
constexpr size_t kVersionsAt = 4608;

// A stored character as the views print it: a NUL cannot stand in a shown text and becomes a blank.
char Ch(std::span<const u8> p, size_t at) {
    const u8 c = Le8(p, at);
    return c == 0 ? ' ' : static_cast<char>(c);
}
std::string Chars(std::span<const u8> p, size_t from, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += Ch(p, from + i);
    return out;
}
// The first eight characters of the program version as " %c %c%c_%c%c%c%c%c"; a shorter version
// ends with a 0xAA byte, shown (with what follows it) as blanks.
std::string ProgramVersionText(std::span<const u8> p, size_t at) {
    // For example "A12B3456" becomes "A 12_B3456". With 0xAA as the sixth byte, "A12B3" and the
    // padding become "A 12_B3" followed by three blanks.
    std::string c = Chars(p, at, 8);
    for (size_t i = 0; i < c.size(); ++i)
        if (Le8(p, at + i) == 0xAA) {
            // The tail is overwritten with blanks rather than cut off, so the string keeps its
            // eight characters and the fixed substr positions below stay in range.
            c.replace(i, std::string::npos, c.size() - i, ' ');
            break;
        }
    return std::string(1, c[0]) + " " + c.substr(1, 2) + "_" + c.substr(3, 5);
}

void ShowWholeInfo(RdtDetailState& s, std::span<const u8> page, u8 port, u8 ch, u8 ce, u16 pageNo) {
    DebugLogPrint("[ZV] Get SN ###################### Read C:%d B:%d Page:%d Success get SN to create dir\n",
                  ch, ce, pageNo);
    DBGMessage(s, StrFormat("Get SN Read C:%d B:%d Page:%d Success get SN to create dir\n", ch, ce, pageNo));
    const std::optional<WholeInfo> w = DecodeWholeInfo(page);
    // A page that does not decode leaves the earlier limits in place, while the texts below are
    // still filled from the raw bytes.
    if (w) s.sortLimits = w->limits;
    std::string serial;
    // The serial number takes at most 48 characters, bytes 16 to 63, and ends early at the first
    // NUL.
    for (size_t i = 16; i < 64 && Le8(page, i) != 0; ++i) serial += static_cast<char>(Le8(page, i));
    s.texts["SN_View"] = " " + serial;
    s.texts["Total_Time_View"] = " " + RunTimeText(Le32(page, 8)) + "\r\n";
    // The same 16-bit value also appears in decimal in the setting list: 0x55 here is "Thermal =
    // 85'C" there.
    s.texts["OpenCard_TSAD"] = StrFormat(" 0x%x", Le16(page, 160));
    s.texts["Current_thermal"] = StrFormat(" %d", Le8(page, 162));
    s.texts["RDTFW_Version_View"] = " " + ProgramVersionText(page, 64);
    s.texts["RDTSetting_GB"] = "RDT Setting ";
    DBGMessage(s, "RDT Setting\n");
    std::vector<std::string>& memo = s.lines["RDTSetting_Memo"];
    // One walk can show more than one pair's page, so the memo is emptied first and holds only the
    // latest list.
    memo.clear();
    for (const SettingLine& line : RdtSettingLines(page, AP_FlashSet.ucCellType)) {
        memo.push_back(line.text);
        if (line.alsoDebug) DBGMessage(s, line.text);
    }
    // The per-drive bad block threshold doubles as the mode flag: zero means sorting by plane, any
    // other value sorting by drive.
    s.bSortByDrive = Le16(page, 168) != 0;
    const std::string disk = StrFormat(
        s.bSortByDrive ? "This disk (Port %d) is BBB \n" : "This disk (Port %d) is 1.x \n", port + 1);
    LogAndMemo(s, disk);
    s.texts["RDT_Result_View"] = s.bSortByDrive ? "This Sort by drive" : "This Sort by plane";
}

// The die-information page's records up to the first end mark, traced byte by byte.
void TraceDieInfo(RdtDetailState& s, std::span<const u8> page) {
    // Only the number of decoded records is used; it sets the length of the dump. Rows are always
    // 16 bytes, so the last one can run past the final record, and a count of zero leaves just the
    // start and end marks.
    const size_t count = DecodeDieRecords(page).size();
    DebugLogPrint("%s >DieInfoNum = %d \n ", std::string(79, '=').c_str(), static_cast<int>(count));
    DBGMessage(s, std::string(64, '>') + " Die info bin data [S]\n");
    // Bytes are sign-extended before printing, so 0x7F shows as 7f but 0x80 shows as ffffff80.
    auto b = [&](size_t at) {
        return static_cast<unsigned>(static_cast<int>(static_cast<signed char>(Le8(page, at))));
    };
    for (size_t at = 0; at < count * kDieRecordBytes; at += 16)
        DBGMessage(s, StrFormat("%08X - %x,%x,%x,%x,%x,%x,%x,%x - %x,%x,%x,%x,%x,%x,%x,%x \n",
                                static_cast<unsigned>(at), b(at), b(at + 1), b(at + 2), b(at + 3), b(at + 4),
                                b(at + 5), b(at + 6), b(at + 7), b(at + 8), b(at + 9), b(at + 10), b(at + 11),
                                b(at + 12), b(at + 13), b(at + 14), b(at + 15)));
    DBGMessage(s, std::string(64, '>') + " Die info bin data [E]\n");
}

}  // namespace

// Builds the list in display order without touching any state. The flag of each line tells
// ShowWholeInfo whether to repeat it in the debug memo.
std::vector<SettingLine> RdtSettingLines(std::span<const u8> p, u8 cellType) {
    // subspan requires an offset within the span, so both offsets are clamped to the page size; a
    // page that is too short gives an empty span.
    const std::span<const u8> v = p.subspan(std::min(p.size(), kVersionsAt));
    const std::span<const u8> st = p.subspan(std::min(p.size(), kRdtSettingAt));
    auto n = [](unsigned value) { return static_cast<int>(value); };
    // The 32-bit count at 69 includes the SLC loops, so they are subtracted: 100 in total with 30
    // SLC gives 70.
    const int nonSlc = static_cast<int>(Le32(st, 69) - Le16(st, 110));
    // Offsets are relative to three bases: p is the page start, v the version strings and st the
    // RDT setting area. Changing a base moves every field read through it.
    return {
        {"=== MPT: " + Chars(v, 48, 10) + " ===", true},
        {"= GDP: " + Chars(v, 64, 8) + " , RDT: " + ProgramVersionText(p, 64) + " =", true},
        {"=" + Chars(v, 80, 16) + "=", true},
        {Le8(st, 66) != 0 ? "Enable NAND Test Loop" : "Disable NAND Test Loop", false},
        {StrFormat("SLC Test Loop : = %d", n(Le16(st, 110))), false},
        {StrFormat("Non-SLC Test Loop : = %d", nonSlc), false},
        {StrFormat("SLC R-Loop/W : = %d", n(Le16(st, 136))), false},
        {StrFormat("Non-SLC R-Loop/W : = %d", n(Le16(st, 108))), false},
        {StrFormat(cellType == 1 ? "MLC LDPC Threshold = %d" : "TLC/QLC LDPC Threshold = %d", n(Le8(p, 144))),
         true},
        {StrFormat("SLC LDPC Threshold = %d", n(Le8(p, 163))), true},
        {"# Bad Block(BB) Per Die:", false},
        {StrFormat("Max BB Th = %d", n(Le16(p, 14))), true},
        {"# Bad Block Per Plane:", false},
        {StrFormat("Max Bad Blocks Th = %d", n(Le16(p, 12))), true},
        {StrFormat("Read Fail Blocks Th = %d", n(Le16(p, 74))), true},
        {StrFormat("Program Fail Blocks Th = %d", n(Le16(p, 150))), true},
        {StrFormat("Erase Fail Th = %d", n(Le16(p, 152))), true},
        {StrFormat("Bad block Th Per Drive= %d", n(Le16(p, 168))), true},
        {StrFormat("Program Fail Th Per Drive= %d", n(Le16(p, 170))), true},
        {StrFormat("Erase Fail Th Per Drive= %d", n(Le16(p, 172))), true},
        {StrFormat("Thermal = %d'C ", n(Le16(p, 160))), false},
        {StrFormat("Fast Sort = %d", n(Le8(st, 104))), false},
        {StrFormat("Erase All = %d", n(Le8(st, 65))), false},
        {StrFormat("Scan FactoryBad = %d", n(Le8(st, 9))), false},
        {StrFormat("Skip ProgStatus = %d", n(Le8(st, 112))), false},
        {StrFormat("Scan EraseStatus = %d", n(Le8(st, 113))), false},
        {StrFormat("Block W/R = %d", n(Le8(st, 141))), false},
        {StrFormat("Retrytype = %d(0:non,1:easy,2:full)", n(Le8(st, 144))), false},
        {StrFormat("En tProgram Th = %d", n(Le16(st, 101))), false},
        {StrFormat("tProgram SLC Th = %d", n(Le16(st, 115))), false},
        {StrFormat("tProgram Non-SLC Th = %d", n(Le16(st, 119))), false},
    };
}

// Returns 1 in every case, even when no pair could be read, so the result does not tell whether
// settings were shown.
int ShowSetting(RdtDetailState& s, RdtPageSource& src, u8 port) {
    DebugLogPrint("ShowSetting [S]\n");
    bool done = false;
    // These page numbers serve the messages only; the reads themselves are given the slot.
    const u16 wholePage = AP_FlashSet.wPageMap[kWholeInfoSlot];
    const u16 diePage = AP_FlashSet.wPageMap[kDieInfoSlot];
    for (u8 ch = 0; ch < DieChannels(); ++ch) {
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            // Once done is set, the loops run on but skip every remaining pair, so no further page
            // is read.
            if (done || !DieInCeMap(ch, ce)) continue;
            const u16 block = s.wPortRsltBlk[ch][ce];
            // Block number 0 means that the pair has no result block.
            if (block == 0) continue;
            // The map holds four channels per chip enable. An entry packs channel, bank and die
            // from the low bits up: 0x2D gives channel 1, bank 3, die 1. These parts are only
            // traced; the reads use ch and ce.
            const u8 map = AP_INIState.ucCEMap[ce * 4 + ch];
            const int uiCh = map & 3, uiBk = (map >> 2) & 7, uiDie = (map >> 5) & 3;
            DebugLogPrint("=======================UICH %d\t UIBK %d\t UIDie %d ", uiCh, uiBk, uiDie);
            DBGMessage(s, StrFormat("=======================[UICH %d/UIBK %d/UIDie %d] RsltBlk[%d][%d]=0x%x",
                                    uiCh, uiBk, uiDie, ch, ce, block));
            const PageOutcome whole = src.Read(ch, ce, block, kWholeInfoSlot);
            // A failed command gives up this pair at once, whereas a bad status is only logged and
            // the die-info page is still tried.
            if (whole == PageOutcome::CommandFailed) {
                LogAndMemo(s, StrFormat("RDT Page read: fail. Block:%u  Page: %u \n", block, wholePage));
                LogAndMemo(s, "Read command fail (00)\n");
                continue;
            }
            // Only a page that was shown may end the walk: a block whose whole-info page failed
            // but whose die information reads well leaves the walk going.
            bool shown = false;
            if (whole == PageOutcome::StatusNotDone)
                LogAndMemo(s, StrFormat("Read C:%d B:%d Page:%d Sts Command Fail SN\n", ch, ce, wholePage));
            else if (whole == PageOutcome::StatusZero)
                LogAndMemo(s, StrFormat("Read C:%d B:%d Page:%d Status Fail SN\n", ch, ce, wholePage));
            else {
                // The page must be used before the next Read: Page takes only the channel, and the
                // same call returns the die-info page further down.
                ShowWholeInfo(s, src.Page(ch), port, ch, ce, wholePage);
                shown = true;
            }
            // Set before the die-info read, so that if that command fails and the pair is left
            // early, a shown whole-info page still ends the walk.
            done = shown;
            LogAndMemo(s, "GO Sorting Die info page \n");
            const PageOutcome die = src.Read(ch, ce, block, kDieInfoSlot);
            if (die == PageOutcome::CommandFailed) {
                DebugLogPrint("Read command fail (05)\n");
                continue;
            }
            if (die == PageOutcome::StatusNotDone) {
                DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail(SORTING_DIE_INFO_PAGE_NO\n", ch, ce,
                              diePage);
                // A bad die-info status reopens the walk even after the settings were shown, and
                // the next readable whole-info page then replaces them.
                done = false;
            } else if (die == PageOutcome::StatusZero) {
                DebugLogPrint("Read C:%d B:%d Page:%d Status Fail(SORTING_DIE_INFO_PAGE_NO\n", ch, ce,
                              diePage);
                done = false;
            } else {
                DebugLogPrint("Read C:%d B:%d Page:%d Success\n", ch, ce, diePage);
                done = shown;
            }
            // Reached after every outcome but a failed command, so a page read with a bad status
            // is dumped too.
            TraceDieInfo(s, src.Page(ch));
        }
    }
    DBGMessage(s, "<<<Check result lost![E]\n");
    DebugLogPrint("Get result check result lost![E]\n");
    // This threshold comes from the program's own RDT parameters, not from the drive's page, and
    // is shown even if no pair was read.
    s.texts["ErrorBitTh_Edit1"] = std::to_string(AP_RDT_Param.ErrorBit_TH);
    DebugLogPrint("ShowSetting [E]\n");
    return 1;
}

}  // namespace results
