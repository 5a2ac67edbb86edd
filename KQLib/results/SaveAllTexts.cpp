/*
 * Turns decoded result pages into the finished text of the sorting reports; no file or drive is
 * touched here. The builders are pure: each one returns a string or number made from its arguments
 * alone, so the caller decides which lines to write, in what order, and adds each head before its
 * lines. Small formatters shared by the reports sit in unnamed namespaces: one block-list line
 * serves the bad-block and factory lists, one error line serves the RDT bad report and the sorting
 * log, and one result line serves judged, missing and faulty dies. The sorting log also reads raw
 * fields of the whole-info page by byte offset.
 */
#include "KQLib/results/SaveAllTexts.h"

#include <algorithm>

#include "KQLib/log/Messages.h"

namespace results {

namespace {

// Run information of the whole-info page.
constexpr size_t kInfoRunTime = 8, kInfoMaxBadPlane = 12, kInfoMaxBadDie = 14, kInfoVersion = 64;
// Byte offsets into the whole-info page; the width of each field (Le8, Le16 or Le32) is chosen
// where it is read in SortingLogText.
constexpr size_t kInfoMaxReadFail = 74, kInfoNativeTh = 144, kInfoPgFail = 150;
constexpr size_t kInfoEraseFail = 152, kInfoTsad = 160, kInfoOpenCard = 162, kInfoSlcTh = 163;
constexpr size_t kInfoRetryIndex = 164, kInfoLastLoop = 166, kInfoAllBad = 168, kInfoProgramBad = 170;
constexpr size_t kInfoEraseBad = 172;
// A table of 3-byte entries: a signed number byte, then a 16-bit value. Entry 2 starts at 1280 + 3
// * 2 = 1286 and its value at 1287.
constexpr size_t kSfrAt = 1280, kSfrEntries = 10;
// The RDT settings record as the program ran it.
constexpr size_t kSetScanFactory = 9, kSetEraseAll = 65, kSetLoopOn = 66, kSetTotalLoops = 69;
// The kSet offsets count from the start of the settings record, not of the page; SortingLogText
// adds kRdtSettingAt to them.
constexpr size_t kSetEnTProg = 101, kSetFastSort = 104, kSetNonSlcRLoop = 108, kSetSlcLoops = 110;
constexpr size_t kSetSkipProg = 112, kSetScanErase = 113, kSetTProgSlc = 115, kSetTProgNonSlc = 119;
constexpr size_t kSetSlcRLoop = 136, kSetBlockRw = 141, kSetRetryType = 144;
// Version texts.
constexpr size_t kVersionTexts = 4608, kVerTool = 48, kVerDiag = 64, kVerText = 80;

// Both the run time and the error records' times are counted in these ticks.
constexpr int kTicksPerSecond = 400;

// The parentheses matter: with braces the two values would be taken as a list of characters
// instead of a count and a character.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
const std::string& DashLine() {
    static const std::string line = Repeat('-', 55) + "\r\n";
    return line;
}

// Hours whole: a run of more than 255 hours still prints its hours.
std::string Hms(u32 ticks) {
    // The division drops a started second: 1,468,900 ticks give 3,672 s, printed as 01:01:12.
    const u32 s = ticks / kTicksPerSecond;
    return StrFormat("%2.2u:%2.2u:%2.2u", s / 3600, s / 60 % 60, s % 60);
}

// Characters shown one by one, as the page holds them.
std::string Chars(std::span<const u8> p, size_t at, size_t n) {
    // The result has exactly n characters, zero bytes included, so callers append it as a string;
    // passing it through c_str() would cut it at the first zero byte.
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(Le8(p, at + i)));
    return out;
}

// The format must take bank, channel, LUN and unit in that order. Blocks 0x30 and 0x32 end the
// line as "0x0030,0x0032"; an empty list leaves nothing after the label.
std::string BlockList(const char* format, u8 bank, u8 channel, u8 die, u32 unit,
                      const std::vector<u32>& blocks) {
    std::string line = StrFormat(format, bank, channel, die, unit);
    for (size_t i = 0; i < blocks.size(); ++i) line += StrFormat(i == 0 ? "0x%04x" : ",0x%04x", blocks[i]);
    return line + "\r\n";
}

// The bank total covers the LUNs: 2 banks with 2 LUNs each are shown as 4.
std::string ListHead(const SaveGeometry& g, const char* title) {
    std::string out = StrFormat("TOTAL CH: %d, TOTAL BK: %d,", g.channels, g.banks * g.luns);
    out += StrFormat(" %d LUN, TOTAL BLK: %u\r\n", g.luns, g.lunBlocks);
    out += StrFormat("====================%s====================\r\n", title);
    return out;
}

constexpr const char* kUnitLine = "Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:";

// The highest plane comes first, so a mask with planes 0 and 2 set reads "0101". Bits above plane
// 3 are not shown.
std::string PlaneText(u8 planes) {
    std::string out;
    for (int p = 3; p >= 0; --p) out.push_back(planes >> p & 1 ? '1' : '0');
    return out;
}

// The error-record line shared by the RDT bad report and the sorting log: they differ only in
// blanks and tabs.
std::string ErrorLine(const char* format, const ErrorRecord& e, u8 banks) {
    // A record's bank number runs on across the LUNs: with 4 banks, bank 5 is bank 1 of LUN 1 and
    // prints as "5(1)". The minimum of 1 keeps a zero bank count from dividing by zero.
    const u8 perLun = std::max<u8>(banks, 1);
    // The error-bit count is shown for type 0 only; the other types print 0 in that column.
    const u32 eccInfo = e.type == 0 ? e.errorBits : 0;
    // Both callers' formats must take these twelve arguments in this order and with these types,
    // since the format string alone decides how they are read. A column added here has to be added
    // to both.
    std::string line = StrFormat(format, e.bank, e.bank % perLun, e.channel, e.bank / perLun, e.unit,
                                 PlaneText(e.planes).c_str(), e.type, e.page, (" " + Hms(e.time)).c_str(),
                                 e.action, eccInfo, e.errorLoop);
    line += StrFormat(e.slc ? "(SLC), %4d, %4d\r\n" : "(TLC), %4d, %4d\r\n", e.readLoop, e.thermal);
    return line;
}

}  // namespace

// Bits 0-1 are the channel, 2-4 the bank and 5-6 the die: 0x2D gives channel 1, bank 3, die 1.
// Every byte decodes to some place, 0xFF to channel 3, bank 7, die 3, so callers must sort out
// unused map entries first.
ShownDie ShownDieOf(u8 ceMapByte) {
    return {static_cast<u8>(ceMapByte & 3), static_cast<u8>(ceMapByte >> 2 & 7),
            static_cast<u8>(ceMapByte >> 5 & 3)};
}

std::string TotalResultHead(const SaveGeometry& g) {
    std::string out =
        "====Error Code====\r\n"
        "P05 : BadBlock over spec\r\n"
        "P07 : ECC fail Occur\r\n"
        "P22 : Program Over Spec\r\n"
        "P23 : Erase Over Spec\r\n";
    // The lone "\r" after the line end is part of the file's bytes, unlike the second rule below,
    // which is followed by a full blank line.
    out += Repeat('=', 74) + "\r\n\r";
    out += StrFormat("Total CH:%2d, Total BK:%2d, %d LUN, TOTAL BLK: %u\r\n", g.channels, g.banks * g.luns,
                     g.luns, g.lunBlocks);
    out += Repeat('=', 74) + "\r\n\r\n";
    // The eleven columns from "ECC(TH)" to "Program" are error types 0 to 10, in the order
    // TotalLine prints them.
    out +=
        "Result\tCH\tBK\tFactory Bad\t  Total Bad  \tECC(TH)\t  ECC\tPgm\tErase\tEmpty\tNot Empty\tNDATA "
        "PATH\tPROGRAM DMA TIMEOUT\tREAD NAND TIMEOUT\tREAD DMA DATA TIMEOUT\tProgram\tError Code\t\r\n";
    out += Repeat('-', 217) + "\r\n";
    return out;
}

const char* ResultText(u8 dieResult) {
    return dieResult == 0 ? "Pass" : "Fail";
}

std::string ErrorCodeText(u8 dieResult) {
    if (dieResult == 0) return "[]";
    // All eight bits have an entry, so a non-zero byte never yields an empty text. The codes
    // follow the table's order, not the bit order: 0x03 gives "[P07][P05]", and 0x80 comes before
    // 0x40.
    static const std::pair<u8, const char*> codes[] = {
        {0x01, "[P07]"}, {0x02, "[P05]"},        {0x04, "[P22]"},      {0x08, "[P23]"},
        {0x10, "[P31]"}, {0x20, "DataPathFail"}, {0x80, "Not Finish"}, {0x40, "Dram fail"}};
    std::string out;
    for (const auto& [bit, text] : codes)
        if (dieResult & bit) out += text;
    return out;
}

namespace {

// The format spells out one field per error type, so a change of kSaveErrorTypes needs a change
// here and in the head's columns.
std::string TotalLine(const char* word, const ShownDie& ui, const PairCounts& c, const std::string& code) {
    const auto& t = c.errorTypes;
    std::string line = StrFormat(
        "%4s\t%d\t%d(%d)\t%6u\t\t\t %3u\t  %3u\t%3u %3u  %3u\t  %3u\t%3u \t %3u\t\t\t %3u\t\t\t   "
        "%3u\t\t\t%3u "
        "\t\t%3u \t\t   %5s\t\r\n",
        word, ui.channel, ui.bank, ui.die, c.factoryBad, c.dieBad, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
        t[7], t[8], t[9], t[10], code.c_str());
    return line + Repeat('-', 217) + "\r\n";
}

}  // namespace

// The word comes from the result byte alone. A caller passing a fault must pass a non-zero byte
// with it, or the line reads "Pass" with "[]" before the fault. The fault may be empty but not
// null.
std::string TotalResultLine(u8 dieResult, const ShownDie& ui, const PairCounts& c, const char* fault) {
    return TotalLine(ResultText(dieResult), ui, c, ErrorCodeText(dieResult) + fault);
}

std::string NoResultLine(const ShownDie& ui) {
    return TotalLine(kNoResultWord, ui, PairCounts{}, kNoResultCode);
}

// 0xFF only serves to select "Fail"; its bits are not turned into codes, because the caller's code
// takes their place.
std::string FaultLine(const ShownDie& ui, const char* code) {
    return TotalLine(ResultText(0xFF), ui, PairCounts{}, code);
}

std::string RdtBadHead() {
    return "====RDT Bad====\r\n"
           "Bank( L/ P), Channel, LUN, BlockUnit, Plane, Error type, Page,\t  time, Action, ECC Information, "
           " "
           "ErrLoop , ReadLoop , thermal\r\n";
}

// Bank numbers are split by the banks per LUN, as in the sorting log, so pass the drive's bank
// count and not the total over all LUNs.
std::string RdtBadLine(const ErrorRecord& e, u8 banks) {
    return ErrorLine("\t %1d(%1d),\t\t   %3d,%4d,    0x%04X, %5s,    %7d,%5X,  %s,   %4d,%8u ,%4d", e, banks);
}

std::string TotalBadInfoHead() {
    return "Bk, Ch , LUN\tTotal\t Erase\tPro   ECC\tFac   P0\tP1\t  P2\tP3\r\n";
}

// The bank comes before the channel here, while TproTimeLine puts the channel first.
std::string TotalBadInfoLine(const ShownDie& ui, const DieRecord& d) {
    return StrFormat("\t%1d\t%3d\t%4d\t\t%4d\t\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\r\n", ui.bank,
                     ui.channel, ui.die, d.badBlocks, d.eraseFail, d.programFail, d.eccFail, d.factoryBad,
                     d.planeBad[0], d.planeBad[1], d.planeBad[2], d.planeBad[3]);
}

std::string TproTimeHead() {
    return "ch, bank(die)\t  tProg_SLC    tProg  tErase_SLC   tErase\ttRead_SLC\ttRead\r\n\n";
}

std::string TproTimeLine(const ShownDie& ui, const DieRecord& d) {
    return StrFormat("%1d\t  %1d(%1d)\t          %4d\t    %4d\t\t  %4d\t\t%4d\t  %4d\t   %4d\t\r\n",
                     ui.channel, ui.bank, ui.die, d.tProgSlc, d.tProg, d.tEraseSlc, d.tErase, d.tReadSlc,
                     d.tRead);
}

// For channel 1, chip enable 2, 4 planes, bad planes 0 and 2 and unit 0x0123, the good planes are
// 0xA and the record is 0x424A0123.
u32 BadBlockRec(u8 channel, u8 ce, u8 planes, const BbEntry& e) {
    // The good planes: the planes the device has, less the bad ones (one plane counts too).
    const u32 allPlanes = (1u << std::clamp<u8>(planes, 1, 4)) - 1;
    // Inverting the mask also sets the bits of planes the device lacks; allPlanes removes them.
    // With 2 planes and plane 0 bad, only plane 1 stays good.
    const u32 good = ~static_cast<u32>(e.planeMask) & allPlanes & 0x0F;
    // The channel is widened to u32 before the shift, since channels 2 and 3 reach bit 31, past
    // the range of a signed int. The unit is not masked, so it has to fit the low 16 bits.
    return static_cast<u32>(channel & 3) << 30 | static_cast<u32>(ce & 0x3F) << 24 | 4u << 20 | good << 16 |
           e.unit;
}

std::string BadBlockRecLine(u32 rec) {
    return StrFormat("%08X\n", rec);
}

// The count is the caller's: it has to be the number of record lines actually written before the
// trailer.
std::string BadBlockRecTrailer(u32 count) {
    return StrFormat("\nCOUNT=%u\n", count);
}

std::string BbListText(const SaveGeometry& g, const ShownDie& ui, const BbTable& t) {
    std::string out = ListHead(g, "All Bad");
    // A plane count of zero is taken as one, so that the units do not all collapse onto blocks 0
    // to 3.
    const u32 planes = std::max<u8>(g.planes, 1);
    for (const BbEntry& e : t.entries) {
        // An entry with no bad plane has nothing to list, and one with bits above plane 3 is
        // dropped whole rather than listed in part.
        if (e.planeMask == 0 || e.planeMask > 15) continue;
        std::vector<u32> blocks;
        // The planes of a unit are consecutive blocks: unit 0x10 on 4 planes with mask 0101 lists
        // blocks 0x0040 and 0x0042.
        for (u32 p = 0; p < 4; ++p)
            if (e.planeMask >> p & 1) blocks.push_back(e.unit * planes + p);
        out += BlockList(kUnitLine, ui.bank, ui.channel, ui.die, e.unit, blocks);
    }
    return out;
}

// The units already carry their block numbers, so unlike BbListText nothing is computed from the
// plane count.
std::string FactoryListText(const SaveGeometry& g, const ShownDie& ui,
                            const std::vector<FactoryUnit>& units) {
    std::string out = ListHead(g, "Factory Bad");
    for (const FactoryUnit& u : units)
        out += BlockList(kUnitLine, ui.bank, ui.channel, ui.die, u.unit,
                         std::vector<u32>(u.blocks.begin(), u.blocks.end()));
    return out;
}

// The head and settings come from the whole-info page, the verdict and counts from the judged
// record, and the error lines from the caller's list. The limits printed are those held in the
// drive's page.
std::string SortingLogText(const SortingLogInput& in) {
    const std::span<const u8> w = in.wholeInfo;
    auto setting = [&](size_t at) { return kRdtSettingAt + at; };
    const DieRecord& d = in.die;
    const u8 r = d.result;
    std::string s;
    // This count is the caller's own, while the factory figure in the totals further down is the
    // die record's, so the two lines have different sources.
    s += StrFormat("Factory Bad Blocks: %u\r\n", in.factoryBad);
    s += DashLine();
    s += "Sorting FIRMWARE VERVION : " + ProgramVersion(w) + "\r\n";
    s += StrFormat("Max Bad Blocks Threshold (per Die) = %d\r\n", Le16(w, kInfoMaxBadDie));
    s += StrFormat("Max Bad Blocks Threshold (per Plane) = %d\r\n", Le16(w, kInfoMaxBadPlane));
    s += StrFormat("Max Read Fail Blocks Threshold (per Plane) = %d\r\n", Le16(w, kInfoMaxReadFail));
    s += StrFormat("Max Program Fail Blocks Threshold (per Plane) = %d\r\n", Le16(w, kInfoPgFail));
    s += StrFormat("Max Erase Fail Threshold (Per Plane) = %d\r\n", Le16(w, kInfoEraseFail));
    s += StrFormat("Max Bad Blocks Threshold (Per Drive) = %d\r\n", Le16(w, kInfoAllBad));
    s += StrFormat("Max Program Fail Blocks Threshold (Per Drive) = %d\r\n", Le16(w, kInfoProgramBad));
    s += StrFormat("Max Erase Fail Threshold (Per Drive) = %d\r\n", Le16(w, kInfoEraseBad));
    s += StrFormat("TLC/QLC Read Error Threshold = %d\r\n", Le8(w, kInfoNativeTh));
    s += StrFormat("SLC Read Error Threshold = %d\r\n", Le8(w, kInfoSlcTh));
    for (size_t i = 0; i < kSfrEntries; ++i) {
        const size_t at = kSfrAt + 3 * i;
        // The number is signed, so byte 0xF0 prints as Sfr-16. An entry numbered 0 is skipped
        // without ending the table, and later ones still print.
        const auto number = static_cast<i8>(Le8(w, at));
        const u16 value = Le16(w, at + 1);
        if (number != 0) s += StrFormat("Sfr%d = %d(0x%x)\r\n", number, value, value);
    }
    s += StrFormat("MaxSfrSucIndex = %d\r\n", Le8(w, kInfoRetryIndex));
    s += StrFormat("TSAD = 0x%x\r\n", Le16(w, kInfoTsad));
    s += StrFormat("Open Card Temp = %d\r\n", Le8(w, kInfoOpenCard));
    s += StrFormat("Last Loop Fail  = %d\r\n", Le8(w, kInfoLastLoop));
    s += DashLine();
    s += "TOTOAL TIME: " + Hms(Le32(w, kInfoRunTime)) + "\r\n";
    s += DashLine() + "====ERROR TYPE====\r\n";
    s += StrFormat("0 : ECC Fail (Threshold: %d)\r\n", Le8(w, kInfoNativeTh));
    s += "1 : ECC FAIL\r\n2 : PROGRAM FAIL\r\n3 : ERASE FAIL\r\n4 : EMPTY PAGE FAIL\r\n5 : NOT EMPTY PAGE "
         "FAIL\r\n"
         "6 : DATA PATH FAIL\r\n7 : PROGRAM DMA TIMEOUT\r\n8 : READ NAND TIMEOUT\r\n9 : READ DMA DATA "
         "TIMEOUT\r\n"
         "A : T program\r\n";
    s += DashLine() + "====ACTION====\r\n";
    s += "0 : POST READ\r\n1 : PROGRAM\r\n2 : ERASE\r\n3 : EMPTY READ\r\n4 : PARTIAL READ\r\n5 : DISTURB "
         "READ\r\n"
         "6 : PAGE READ\r\n7 : DATA PATH TEST\r\n8 : 4P PROGRAM\r\n9 : 4P READ\r\nA : 4P ERASE\r\n";
    s += DashLine() + "====Error Code====\r\n";
    s += "P05 : BadBlock over spec\r\nP07 : ECC fail Occur\r\nP22 : Program Over Spec\r\nP23 : Erase Over "
         "Spec\r\n";
    s += DashLine();
    s += "RDT Setting\r\n";
    s += "=== MPT: " + Chars(w, kVersionTexts + kVerTool, 10) + " ===\r\n";
    // Six characters split 1, 2 and 3: "ABCDEF" prints as "A BC_DEF". Chars returns all six
    // whatever the page holds, which keeps the substr positions in range.
    const std::string rdt = Chars(w, kInfoVersion, 6);
    s += "= GDP: " + Chars(w, kVersionTexts + kVerDiag, 8) + " , RDT: " + rdt.substr(0, 1) + " " +
         rdt.substr(1, 2) + "_" + rdt.substr(3, 3) + " =\r\n";
    s += "=" + Chars(w, kVersionTexts + kVerText, 16) + "=\r\n";
    s += Le8(w, setting(kSetLoopOn)) != 0 ? "En Srt NAND Test Loop : O\r\n" : "En Srt NAND Test Loop : X\r\n";
    const u16 slcLoops = Le16(w, setting(kSetSlcLoops));
    s += StrFormat("SLC Test Loop : = %d\r\n", slcLoops);
    // The record holds the total and the SLC loops, so the rest is their difference. It is cast to
    // signed so that a total below the SLC count prints as a small negative number: 3 less 5 gives
    // -2, not a value near 4 billion.
    s += StrFormat("Non-SLC Test Loop : = %d\r\n",
                   static_cast<i32>(Le32(w, setting(kSetTotalLoops)) - slcLoops));
    s += StrFormat("SLC R-Loop/W : = %d\r\n", Le16(w, setting(kSetSlcRLoop)));
    s += StrFormat("Non-SLC R-Loop/W : = %d\r\n", Le16(w, setting(kSetNonSlcRLoop)));
    // The cell type changes the label only; the threshold is the same byte in both cases.
    s += StrFormat(
        in.geometry.cellType == 1 ? "MLC LDPC Threshold = %d\r\n" : "TLC/QLC LDPC Threshold = %d\r\n",
        Le8(w, kInfoNativeTh));
    s += StrFormat("SLC LDPC Threshold = %d\r\n", Le8(w, kInfoSlcTh));
    s += StrFormat("OpenCard thermal = %d'C,TSAD = %d\r\n", Le8(w, kInfoOpenCard), Le16(w, kInfoTsad));
    s += StrFormat("Fast Sort = %d\r\n", Le8(w, setting(kSetFastSort)));
    s += StrFormat("Erase All = %d\r\n", Le8(w, setting(kSetEraseAll)));
    s += StrFormat("Scan FactoryBad = %d\r\n", Le8(w, setting(kSetScanFactory)));
    s += StrFormat("Skip ProgStatus = %d\r\n", Le8(w, setting(kSetSkipProg)));
    s += StrFormat("Scan EraseStatus = %d\r\n", Le8(w, setting(kSetScanErase)));
    s += StrFormat("Block W/R = %d\r\n", Le8(w, setting(kSetBlockRw)));
    s += StrFormat("Retrytype = %d(0:non,1:easy,2:full)\r\n", Le8(w, setting(kSetRetryType)));
    s += StrFormat("En tProgram Th = %d\r\n", Le16(w, setting(kSetEnTProg)));
    s += StrFormat("tProgram SLC Th = %d\r\n", Le16(w, setting(kSetTProgSlc)));
    s += StrFormat("tProgram Non-SLC Th = %d\r\n", Le16(w, setting(kSetTProgNonSlc)));
    s += DashLine();
    // A passed die gets no "Sorting Result" line at all.
    if (r != 0) {
        // One line is written per set bit, with P05 ahead of P07, so 0x03 lists them in the
        // opposite order to ErrorCodeText.
        static const std::pair<u8, const char*> lines[] = {
            {0x02, "Sorting Result: [P05] BadBlock over spec\r\n"},
            {0x01, "Sorting Result: [P07] ECC fail Occur\r\n"},
            {0x04, "Sorting Result: [P22] Program Over Spec\r\n"},
            {0x08, "Sorting Result: [P23] Erase Over Spec\r\n"},
            {0x10, "Sorting Result: [P31] TProg time Over\r\n"},
            {0x20, "Sorting Result: [] Data path fail\r\n"},
            {0x80, "Sorting Result: [] Not Finish\r\n"},
            {0x40, "Sorting Result: [33] Dram fail\r\n"}};
        for (const auto& [bit, text] : lines)
            if (r & bit) s += text;
    }
    const ShownDie& ui = in.ui;
    s += StrFormat("\tBank(P): %2d,  Channel: %1d, LUN: %1d,\tID: %02X %02X %02X %02X %02X %02X %02X\r\n",
                   ui.bank, ui.channel, ui.die, d.flashId[0], d.flashId[1], d.flashId[2], d.flashId[3],
                   d.flashId[4], d.flashId[5], d.flashId[6]);
    // The share is taken of one LUN's blocks: 12 bad of 1,000 prints as "0012(1.2%)". An unknown
    // block count of zero prints 0.0 instead of dividing by zero.
    const double share = in.geometry.lunBlocks != 0 ? d.badBlocks * 100.0 / in.geometry.lunBlocks : 0.0;
    s += StrFormat("\tBad Blocks:%04d(%2.1f%%) \r\n", d.badBlocks, share);
    s += "====Total B.B. / Erase Fail / Program Fail / ECC Fail / Factory B.B.====\r\n";
    s += StrFormat("%d / %d / %d / %d / %d \r\n", d.badBlocks, d.eraseFail, d.programFail, d.eccFail,
                   d.factoryBad);
    s += "====Plane Bad Block Number====\r\n";
    // Four planes are listed whatever the drive's plane count is.
    for (int p = 0; p < 4; ++p) s += StrFormat("Plane%d BBs = %d\r\n", p, d.planeBad[static_cast<size_t>(p)]);
    s += "================RDT Bad==================\r\n";
    s += "Bank( L/ P), Channel, LUN, BlockUnit, Plane, Error type, Page, \t  time, Action, ECC Information,  "
         "ErrLoop, "
         "ReadLoop , thermal\r\n";
    for (const ErrorRecord& e : in.errors) {
        s += ErrorLine("\t%1d(%1d),\t\t  %3d,%4d,\t  0x%04X, %5s,\t  %7d,%5X,\t%s,   %4d,%8u ,    %4d", e,
                       in.geometry.banks);
        // Once the limit is reached, further records would only be cut off again, so a long error
        // list is not formatted to its end.
        if (s.size() >= kSortingLogMax) break;
    }
    // The last line may be cut in the middle: 65,500 bytes plus a 100-byte line lose their final
    // 64. The test is needed because resize would pad a shorter log with zero bytes up to the
    // limit.
    if (s.size() > kSortingLogMax) s.resize(kSortingLogMax);
    return s;
}

}  // namespace results
