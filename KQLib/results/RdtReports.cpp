/*
 * Writes the fixed-layout texts of the sorting reports: headings, result lines, the settings text
 * and the long head of a die's log. Values come from die records, from the raw whole-info page by
 * byte offset, and from the global flash and settings records. The result byte is turned into
 * words through three tables whose order matters, because one reader takes the first match, one
 * the last and one joins them all. Pair faults take a separate path, from verdict to fault to
 * text. Nothing is written to disk; each function returns its text.
 */
#include "KQLib/results/RdtReports.h"

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"

namespace results {

namespace {

// Whole-info page offsets the sorting log reads (run information from 0, the RDT settings record
// from 1540, the version texts from 4608).
constexpr size_t kRunTime = 8, kMaxBadPlane = 12, kMaxBadDie = 14, kVersion = 64, kMaxReadFail = 74;
constexpr size_t kNativeTh = 144, kPgFail = 150, kEraseFail = 152, kTsad = 160, kOpenCard = 162;
constexpr size_t kSlcTh = 163, kRetryIndex = 164, kLastLoop = 166, kAllBad = 168, kProgramBad = 170;
constexpr size_t kEraseBad = 172, kInherit = 174, kSfr = 1280, kTexts = 4608;
constexpr size_t S = kRdtSettingAt;

const std::string kDash = std::string(55, '-') + "\r\n";
const std::string kLongDash = std::string(217, '-') + "\r\n";

// The characters at [at, at + n) of the page; a NUL byte adds nothing, as in a C text.
std::string Chars(std::span<const u8> p, size_t at, size_t n) {
    // A NUL is skipped but does not end the text, so characters behind it still appear: "AB", NUL,
    // "CD" gives "ABCD".
    std::string out;
    for (size_t i = 0; i < n; ++i)
        if (const u8 c = Le8(p, at + i); c != 0) out.push_back(static_cast<char>(c));
    return out;
}

// The result bits in the order the sorting log lists them, with their log lines and labels.
struct ResultLine {
    u8 bit;
    const char* line;
    const char* label;
};
// The order here sets both the order of the log lines and the label, since ErrorLabel keeps the
// last match. Bit 0x80 stands before 0x40, so a result with both is labelled "Err:P33".
constexpr ResultLine kResultLines[] = {
    {0x02, "Sorting Result: [P05] BadBlock over spec\r\n", "Err:P05"},
    {0x01, "Sorting Result: [P07] ECC fail Occur\r\n", "Err:P07"},
    {0x04, "Sorting Result: [P22] Program Over Spec\r\n", "Err:P22"},
    {0x08, "Sorting Result: [P23] Erase Over Spec\r\n", "Err:P23"},
    {0x10, "Sorting Result: [P31] TProg time Over\r\n", "Err:P31"},
    {0x20, "Sorting Result: [P34] Data path fail\r\n", "Err:P34"},
    {0x80, "Sorting Result: [P35] Not Finish\r\n", "Err:P35"},
    {0x40, "Sorting Result: [P33] Dram fail\r\n", "Err:P33"},
};

struct BitText {
    u8 bit;
    const char* text;
};
// FailureText returns the first match, so the order of this table is a priority: 0x01 comes before
// all others and 0x40 is last.
constexpr BitText kFailureTexts[] = {
    {0x01, "[P07] ECC fail Occur"},  {0x02, "[P05] BadBlock over spec"}, {0x04, "[P22] Program Over Spec"},
    {0x08, "[P23] Erase Over Spec"}, {0x10, "[P31] TProg time Over"},    {0x20, "[P34] Data path fail"},
    {0x80, "[P35] Not Finish"},      {0x40, "[33] Dram Fail"},
};
constexpr BitText kCodeTexts[] = {
    {0x01, "[P07]"}, {0x02, "[P05]"},        {0x04, "[P22]"},      {0x08, "[P23]"},
    {0x10, "[P31]"}, {0x20, "DataPathFail"}, {0x80, "Not Finish"}, {0x40, "Dram fail"},
};

constexpr const char* kErrorCodeLegend =
    "====Error Code====\r\nP05 : BadBlock over spec\r\nP07 : ECC fail Occur\r\nP22 : Program Over Spec\r\n"
    "P23 : Erase Over Spec\r\n";

}  // namespace

// The column titles must stay in step with TotalResultLine, whose values follow the same order,
// and the dashes match the rule it puts after each line.
std::string TotalResultOpening(const RdtReportGeometry& g) {
    const std::string equals(74, '=');
    return std::string(kErrorCodeLegend) + equals + "\r\n\r" +
           StrFormat("Total CH:%2d, Total BK:%2d, %d LUN, Total BLKs(+Extend):%5d, ExtendBLKs:%3d\r\n",
                     g.channels, g.banks, g.luns, g.dieBlocks, g.extendBlocks) +
           equals + "\r\n\r\n" +
           "Result\tCH\tBK\tFactory Bad\t  Total Bad  \tECC(TH)\t  ECC\tPgm\tErase\tEmpty\tNot Empty\tNDATA "
           "PATH\tPROGRAM DMA TIMEOUT\tREAD NAND TIMEOUT\tREAD DMA DATA TIMEOUT\tProgram\tError Code\t\r\n" +
           kLongDash;
}

// The style changes only the white space before the time title; the columns are the same.
std::string RdtBadOpening(ReportStyle style) {
    return std::string("====RDT Bad====\r\nBank( L/ P), Channel, LUN, BlockUnit, Plane, Error type, Page,") +
           (style == ReportStyle::Rdt ? "\t  time" : " \t  time") +
           ", Action, ECC Information,  ErrLoop , ReadLoop , thermal\r\n";
}

std::string TotalBadInfoOpening(ReportStyle style) {
    return style == ReportStyle::Rdt
               ? "Bk, Ch , LUN\tTotal\t Erase\tPro   ECC\tFac   P0\tP1\t  P2\tP3\r\n"
               : "Bk, Ch , LUN    Total    Erase  Pro   ECC   Fac   P0    P1    P2    P3\r\n";
}

std::string TproTimeOpening() {
    return "ch, bank(die)\t  tProg_SLC    tProg  tErase_SLC   tErase\ttRead_SLC\ttRead\r\n\n";
}

// Uses plain "\n" line ends and [section] and key=value lines, unlike the reports with "\r\n". The
// values are taken from the global records at the time of the call, so those must be filled first.
std::string CapacitySettingText() {
    int pages = AP_FlashSet.wPages;
    // In pure SLC mode the page count is divided by 4 for cell type 3 and by 3 for the others:
    // 1152 pages become 288 or 384. The division drops a remainder.
    if (AP_INIState.PureSLC != 0) pages /= AP_FlashSet.ucCellType == 3 ? 4 : 3;
    return "[AP_INIState]\n" + StrFormat("wPagesNum=%d\n", pages) +
           StrFormat("fIDEMACapacity=%f\n", static_cast<double>(AP_INIState.fIDEMACapacity)) +
           StrFormat("bPageRaid=%d\n", AP_INIState.EnPageRaid) +
           StrFormat("bEnVirtualDieRaid=%d\n", AP_INIState.EnVD) +
           StrFormat("bVDNUM=%d\n", AP_INIState.VDNUM) +
           StrFormat("blastBadRation=%d\n", AP_INIState.LastBadRation) +
           StrFormat("wFW_BLKQnty=%d\n", AP_INIState.FWblkQnty) +
           StrFormat("wHSPDC_BLKQnty=%d\n", AP_INIState.HSPDblkQnty) +
           StrFormat("bMergeBUNUM=%d\n", AP_INIState.MergeBUNUM) + "[AP_FlashSet]\n" +
           StrFormat("wPageSize=%d\n", AP_FlashSet.wPageSizeKB) +
           StrFormat("ucDiePerCE=%d\n", AP_Flash.ucLun == 0 ? 1 : AP_Flash.ucLun) +
           StrFormat("ucPlanes=%d\n", AP_FlashSet.ucPlanes) + StrFormat("wBlocks=%d\n", AP_FlashSet.wBlocks);
}

// The channel is printed first here and the chip enable second, the reverse of TotalBadInfoLine,
// though both take their arguments in the same order. The times alternate between SLC and the
// other mode, as the opening's titles do.
std::string TproTimeLine(const DieRecord& r, u8 ch, u8 ce, u8 d) {
    return StrFormat("%1d\t  %1d(%1d)\t\t\t   %4d\t\t%4d\t\t  %4d\t\t%4d\t  %4d\t   %4d\t\r\n", ch, ce, d,
                     r.tProgSlc, r.tProg, r.tEraseSlc, r.tErase, r.tReadSlc, r.tRead);
}

// Prints the chip enable before the channel, as its heading does. Four plane counts are printed
// whatever the flash's plane count.
std::string TotalBadInfoLine(const DieRecord& r, u8 ch, u8 ce, u8 d) {
    return StrFormat("\t%1d\t%3d\t%4d\t\t%4d\t\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\r\n", ce, ch, d,
                     r.badBlocks, r.eraseFail, r.programFail, r.eccFail, r.factoryBad, r.planeBad[0],
                     r.planeBad[1], r.planeBad[2], r.planeBad[3]);
}

// Gives one text even when several bits are set. For 0x06 it returns the P05 text, while
// ResultCodeText gives "[P05][P22]" and ErrorLabel "Err:P22".
std::string FailureText(u8 bResult) {
    for (const BitText& t : kFailureTexts)
        if (bResult & t.bit) return t.text;
    return {};
}

// Joins the codes of all set bits with no separator, in table order; a result of 0 gives an empty
// text.
std::string ResultCodeText(u8 bResult) {
    std::string out;
    for (const BitText& t : kCodeTexts)
        if (bResult & t.bit) out += t.text;
    return out;
}

// Each match overwrites the one before. With no bit set the label stays empty.
std::string ErrorLabel(u8 bResult) {
    // The last of the result lines the sorting log lists: the label the log leaves.
    const char* label = "";
    for (const ResultLine& l : kResultLines)
        if (bResult & l.bit) label = l.label;
    return label;
}

namespace {

// The three wordings of one pair fault: a short label, the code shown in square brackets, and the
// sentence used when no detail is given.
struct FaultNames {
    const char* label;
    const char* code;
    const char* text;
};
// By PairFault: None, Unreadable, Unsigned, NoRecord, CountsDiffer.
constexpr FaultNames kFaultNames[] = {
    {"", "", ""},
    {"Err:Read", "Unread", "result pages unreadable"},
    {"Err:Mark", "NoMark", "mark page without SORT"},
    {"Err:Tag", "BadTag", "mark names a die without a result"},
    {"Err:BB", "BBDiff", "record and bad-block table disagree"},
};

// The enum value is the index, so a new fault needs its entry at the same position in the table. A
// value past the end falls back to the first entry, whose texts are empty.
const FaultNames& NamesOf(PairFault f) {
    const auto i = static_cast<size_t>(f);
    return kFaultNames[i < std::size(kFaultNames) ? i : 0];
}

}  // namespace

const char* FaultLabel(PairFault f) {
    return NamesOf(f).label;
}

// A pair without a result is no fault. A judged pair is one only when its counts disagree,
// whatever its result bits say; those are reported through the result texts instead.
PairFault FaultOfPair(const PairVerdict& v) {
    switch (v.kind) {
        case PairKind::Judged:
            return v.judged.counts.disagree ? PairFault::CountsDiffer : PairFault::None;
        case PairKind::NoResult:
            return PairFault::None;
        case PairKind::Unread:
            return PairFault::Unreadable;
        case PairKind::NoMark:
            return PairFault::Unsigned;
        case PairKind::BadTag:
            return PairFault::NoRecord;
    }
    return PairFault::None;
}

const char* FaultCode(PairFault f) {
    return NamesOf(f).code;
}

// A given detail replaces the standard sentence rather than adding to it. Unsigned on channel 1,
// bank 2, die 0 without detail reads "[NoMark] CH1 BK2(0): mark page without SORT".
std::string FaultText(PairFault f, u8 u, u8 v, u8 d, const std::string& detail) {
    if (f == PairFault::None) return {};
    return StrFormat("[%s] CH%d BK%d(%d): %s", NamesOf(f).code, u, v, d,
                     detail.empty() ? NamesOf(f).text : detail.c_str());
}

std::string FaultText(const DieSummary& d) {
    return FaultText(d.fault, d.ucUICH, d.ucUIBK, d.ucUIDie, d.faultDetail);
}

// Uses 400 ticks per second like ErrorTimeText, but without the leading blank. Hours run past a
// day: 36,000,000 ticks give "25:00:00".
std::string RunTimeClock(u32 ticks) {
    const u32 s = ticks / 400;
    return StrFormat("%2.2u:%2.2u:%2.2u", s / 3600, s / 60 % 60, s % 60);
}

// Builds the head from top to bottom in the order of the log: thresholds, registers, legends, RDT
// settings, then the die's own result. The page w is read up to byte 4703, the last of the 16
// characters at kTexts + 80. The factoryBad argument appears only in the first line; the summary
// further down prints the record's own count, so the two can differ. The text ends on the column
// heading, ready for the error lines.
std::string SortingLogHead(std::span<const u8> w, const DieRecord& r, const SortingLogPlace& at,
                           const RdtReportGeometry& g, std::string& label, u32 factoryBad,
                           ReportStyle style) {
    const bool rdt = style == ReportStyle::Rdt;
    std::string t = StrFormat("Factory Bad Blocks: %u\r\n", factoryBad) + kDash;

    // The program's version ends with a 0xAA byte after its 6th to 9th character.
    size_t versionChars = 0;
    // Takes the first marker found: 0xAA at offset 71 means 7 characters. Without a marker in the
    // four places, the version is cut at 6 characters.
    for (size_t n = 6; n <= 9 && versionChars == 0; ++n)
        if (Le8(w, kVersion + n) == 0xAA) versionChars = n;
    if (versionChars != 0)
        t += "Sorting FIRMWARE VERSION : " + Chars(w, kVersion, versionChars) + "\r\n";
    else
        t += "Sorting FIRMWARE VERVION : " + Chars(w, kVersion, 6) + "\r\n";
    if (Le8(w, kInherit) == 0x99) t += kDash + "[Inherit Mode]\r\n" + kDash;

    t += StrFormat("Max Bad Blocks Threshold (per Die) = %d\r\n", Le16(w, kMaxBadDie));
    t += StrFormat("Max Bad Blocks Threshold (per Plane) = %d\r\n", Le16(w, kMaxBadPlane));
    t += StrFormat("Max Read Fail Blocks Threshold (per Plane) = %d\r\n", Le16(w, kMaxReadFail));
    t += StrFormat("Max Program Fail Blocks Threshold (per Plane) = %d\r\n", Le16(w, kPgFail));
    t += StrFormat("Max Erase Fail Threshold (Per Plane) = %d\r\n", Le16(w, kEraseFail));
    t += StrFormat("Max Bad Blocks Threshold (Per Drive) = %d\r\n", Le16(w, kAllBad));
    t += StrFormat("Max Program Fail Blocks Threshold (Per Drive) = %d\r\n", Le16(w, kProgramBad));
    t += StrFormat("Max Erase Fail Threshold (Per Drive) = %d\r\n", Le16(w, kEraseBad));
    t += StrFormat("TLC/QLC Read Error Threshold = %d\r\n", Le8(w, kNativeTh));
    t += StrFormat("SLC Read Error Threshold = %d\r\n", Le8(w, kSlcTh));
    t += kDash;

    // Ten entries of 3 bytes: a signed number, then a 16-bit value. Entry 2 has its number at 1286
    // and its value at 1287. A number of 0 marks an unused entry, which is skipped without ending
    // the list, so later entries still print.
    for (size_t i = 0; i < 10; ++i) {
        const auto number = static_cast<i8>(Le8(w, kSfr + 3 * i));
        const u16 value = Le16(w, kSfr + 3 * i + 1);
        if (number != 0) t += StrFormat("Sfr%d = %d(0x%x)\r\n", number, value, value);
    }
    t += StrFormat("MaxSRIndex = %d\r\n", Le8(w, kRetryIndex));
    t += StrFormat("TSAD = 0x%x\r\n", Le16(w, kTsad));
    t += StrFormat("Open Card Temp = %d\r\n", Le8(w, kOpenCard));
    t += StrFormat("Last Loop Fail  = %d\r\n", Le8(w, kLastLoop));
    t += kDash;
    t += "TOTAL TIME: " + RunTimeClock(Le32(w, kRunTime)) + "\r\n" + kDash;

    t += "====ERROR TYPE====\r\n" + StrFormat("0 : ECC Fail (Threshold: %d)\r\n", Le8(w, kNativeTh)) +
         "1 : ECC FAIL\r\n2 : PROGRAM FAIL\r\n3 : ERASE FAIL\r\n4 : EMPTY PAGE FAIL\r\n5 : NOT EMPTY PAGE "
         "FAIL\r\n"
         "6 : DATA PATH FAIL\r\n7 : PROGRAM DMA TIMEOUT\r\n8 : READ NAND TIMEOUT\r\n9 : READ DMA DATA "
         "TIMEOUT\r\n"
         "A : T program\r\n" +
         kDash;
    t += "====ACTION====\r\n0 : POST READ\r\n1 : PROGRAM\r\n2 : ERASE\r\n3 : EMPTY READ\r\n4 : PARTIAL "
         "READ\r\n"
         "5 : DISTURB READ\r\n6 : PAGE READ\r\n7 : DATA PATH TEST\r\n8 : 4P PROGRAM\r\n9 : 4P READ\r\n"
         "A : 4P ERASE\r\n" +
         kDash;
    t += std::string(kErrorCodeLegend) + kDash;

    t += "RDT Setting\r\n";
    t += "=== MPT: " + Chars(w, kTexts + 48, 10) + " ===\r\n";
    // Splits the first six version characters into groups of 1, 2 and 3, so "ABCDEF" is shown as
    // "A BC_DEF".
    t += "= GDP: " + Chars(w, kTexts + 64, 8) + " , RDT: " + Chars(w, kVersion, 1) + " " +
         Chars(w, kVersion + 1, 2) + "_" + Chars(w, kVersion + 3, 3) + " =\r\n";
    t += "=" + Chars(w, kTexts + 80, 16) + "=\r\n";
    t += Le8(w, S + 66) != 0 ? "En Srt NAND Test Loop : O\r\n" : "En Srt NAND Test Loop : X\r\n";
    // The stored total includes the SLC loops, so they are taken off for the next line. The
    // subtraction is done in signed 64-bit numbers: a total of 10 with 12 SLC loops prints -2
    // instead of wrapping to a huge value.
    const u16 slcLoops = Le16(w, S + 110);
    t += StrFormat("SLC Test Loop : = %d\r\n", slcLoops);
    t += StrFormat("Non-SLC Test Loop : = %lld\r\n",
                   static_cast<long long>(Le32(w, S + 69)) - static_cast<long long>(slcLoops));
    t += StrFormat("SLC R-Loop/W : = %d\r\n", Le16(w, S + 136));
    t += StrFormat("Non-SLC R-Loop/W : = %d\r\n", Le16(w, S + 108));
    // Only the wording depends on the cell type; the threshold is the same byte printed near the
    // top of the log.
    t += StrFormat(g.cellType == 1 ? "MLC LDPC Threshold = %d\r\n" : "TLC/QLC LDPC Threshold = %d\r\n",
                   Le8(w, kNativeTh));
    t += StrFormat("SLC LDPC Threshold = %d\r\n", Le8(w, kSlcTh));
    t += StrFormat("OpenCard thermal = %d'C,TSAD = %d\r\n", Le8(w, kOpenCard), Le16(w, kTsad));
    t += StrFormat("Fast Sort = %d\r\n", Le8(w, S + 104));
    t += StrFormat("Erase All = %d\r\n", Le8(w, S + 65));
    t += StrFormat("Scan FactoryBad = %d\r\n", Le8(w, S + 9));
    t += StrFormat("Skip ProgStatus = %d\r\n", Le8(w, S + 112));
    t += StrFormat("Scan EraseStatus = %d\r\n", Le8(w, S + 113));
    t += StrFormat("Block W/R = %d\r\n", Le8(w, S + 141));
    t += StrFormat("Retrytype = %d(0:non,1:easy,2:full)\r\n", Le8(w, S + 144));
    t += StrFormat("En tProgram Th = %d\r\n", Le16(w, S + 101));
    t += StrFormat("tProgram SLC Th = %d\r\n", Le16(w, S + 115));
    t += StrFormat("tProgram Non-SLC Th = %d\r\n", Le16(w, S + 119));
    t += kDash;

    // Lists all set bits, one line each, while the label handed back names just the last of them.
    // The label is overwritten in either case, and is empty for a result of 0.
    for (const ResultLine& l : kResultLines)
        if (r.result & l.bit) t += l.line;
    label = ErrorLabel(r.result);

    const auto& id = r.flashId;
    t += StrFormat(
        rdt ? "\tBank(P): %2d,  Channel: %1d, LUN: %1d,\tID: %02X %02X %02X %02X %02X %02X %02X\r\n"
            : "\tBank(P): %2d,  Channel: %1d, LUN: %1d,  ID: %02X %02X %02X %02X %02X %02X %02X\r\n",
        at.v, at.u, at.d, id[0], id[1], id[2], id[3], id[4], id[5], id[6]);
    // A flash without blocks has no share to show.
    const double share = g.dieBlocks == 0 ? 0.0 : r.badBlocks * 100.0 / g.dieBlocks;
    // The share is of one die's blocks: 25 bad blocks out of 1000 print as "0025(2.5%)".
    t += StrFormat("\tBad Blocks:%04d(%2.1f%%) \r\n", r.badBlocks, share);
    t += "====Total B.B. / Erase Fail / Program Fail / ECC Fail / Factory B.B.====\r\n";
    t += StrFormat("%d / %d / %d / %d / %d \r\n", r.badBlocks, r.eraseFail, r.programFail, r.eccFail,
                   r.factoryBad);
    t += "====Plane Bad Block Number====\r\n";
    for (int p = 0; p < 4; ++p) t += StrFormat("Plane%d BBs = %d\r\n", p, r.planeBad[static_cast<size_t>(p)]);
    // Tags the section with channel, bank and die run together, so channel 1, bank 2, die 0 gives
    // "F120".
    t += StrFormat("F%01d%01d%01d ", at.u, at.v, at.d);
    t += "================RDT Bad==================\r\n";
    t += std::string("Bank( L/ P), Channel, LUN, BlockUnit, Plane, Error type, Page,") +
         (rdt ? " \t  time" : "       time") + ", Action, ECC Information,  ErrLoop, ReadLoop , thermal\r\n";
    return t;
}

// n is indexed by error type, 0 to 10, in the order of the names in ErrorTypeName and of the
// heading's columns. Both formats must keep the same twelve counts after the factory count, since
// the arguments are shared; they differ only in spacing. The rule of dashes is part of the
// returned text.
std::string TotalResultLine(const char* word, const SortingLogPlace& at, u32 factoryBad, u32 badBlocks,
                            const std::array<u32, 11>& n, const std::string& code, ReportStyle style) {
    return StrFormat(style == ReportStyle::Rdt ? "%4s\t%d\t%d(%d)\t%6u\t\t\t %3u\t  %3u\t%3u %3u  %3u\t  "
                                                 "%3u\t%3u \t %3u\t\t\t %3u\t\t\t   "
                                                 "%3u\t\t\t%3u \t\t%3u \t\t   %5s\t\r\n"
                                               : "%4s\t%d\t%d(%d)\t%6u\t\t     %3u\t  %3u   %3u\t%3u\t %3u\t "
                                                 " %3u   %3u\t\t %3u\t\t     %3u\t\t\t   "
                                                 "%3u\t\t\t%3u\t\t\t%3u \t\t   %5s\t\r\n",
                     word, at.u, at.v, at.d, factoryBad, badBlocks, n[0], n[1], n[2], n[3], n[4], n[5], n[6],
                     n[7], n[8], n[9], n[10], code.c_str()) +
           kLongDash;
}

// A shorter form of the total line, with just the two bad-block counts and no rule of dashes after
// it.
std::string TestResultMemoLine(const char* word, const SortingLogPlace& at, u32 factoryBad, u32 badBlocks,
                               ReportStyle style) {
    return StrFormat(style == ReportStyle::Rdt ? "%4s\t %d   %d(%d)\t\t   %4u\t\t%4u\r\n"
                                               : "%4s\t %d   %d(%d)\t     %4u\t\t%4u\r\n",
                     word, at.u, at.v, at.d, factoryBad, badBlocks);
}

}  // namespace results
