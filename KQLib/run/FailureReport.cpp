/*
 * Turns a port's error code and the bytes kept with it into the text entries of a failure report.
 * FailureReportInputOf collects the code, the bytes, the flash geometry and the settings;
 * DecodeFailureReport hands them to a Report, whose Decode picks a branch by error code. The
 * branches read the bytes through Detail and append to one shared list, so the order of the calls
 * is the order of the report. Some branches choose their wording by the separate errorDetail
 * number and others by the first bytes of the block. When a branch appends nothing, Decode falls
 * back to the general text of the code.
 */
#include "KQLib/run/FailureReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "KQLib/access/GdpErrorLog.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcTableCheck.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"

namespace {

// The block as the decoders see it: a byte or word past its end reads as 0, so no count the block
// claims can lead a decoder outside it.
class Detail {
public:
    // Holds a view, not a copy: the bytes must outlive this object.
    explicit Detail(std::span<const u8> d) : d_(d) {}
    size_t size() const { return d_.size(); }
    u8 B(size_t i) const { return i < d_.size() ? d_[i] : 0; }
    // Low byte first: bytes 34 12 read as 0x1234. A word that straddles the end keeps its low byte
    // and gets 0 as its high byte.
    u16 W(size_t i) const { return static_cast<u16>(B(i) | B(i + 1) << 8); }
    // Both halves are widened to u32 before the shift, so a high word of 0x8000 or more does not
    // shift into the sign of an int. The offset needs no alignment, as the value is built byte by
    // byte.
    u32 D(size_t i) const { return static_cast<u32>(W(i)) | static_cast<u32>(W(i + 2)) << 16; }
    // A text field with its byte pairs swapped, up to its first zero.
    std::string SwappedText(size_t at, size_t length) const {
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            // i ^ 1 turns 0, 1, 2, 3 into 1, 0, 3, 2, so stored "BADC" comes out as "ABCD". The
            // zero test below therefore follows the swapped order, and a field cut off by the
            // block's end stops at the first missing byte, which reads as 0.
            const char c = static_cast<char>(B(at + (i ^ 1)));
            if (c == '\0') break;
            s += c;
        }
        return s;
    }
    std::span<const u8> From(size_t at) const {
        // subspan must not start beyond the end of the span, so an offset at or past the end gives
        // an empty view instead.
        return at < d_.size() ? d_.subspan(at) : std::span<const u8>();
    }

private:
    std::span<const u8> d_;
};

// The attribute lets the compiler check the arguments against the format string: parameter 1 is
// the format, the values start at 2. Keep it when changing the signature, since the many calls
// below mix int, unsigned and u32 values.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    // Cuts the text at 255 characters plus the terminator. Longer texts, such as the decoded error
    // log, must be added without passing through here.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

class Report {
public:
    // Keeps a reference to the input and a view of its bytes, so both must live until Take has
    // been called.
    Report(const FailureReportInput& in) : in_(in), d_(in.detail) {}

    void Add(std::string line) { lines_.push_back(std::move(line)); }
    // The error-log records of the block: count records from byte `at`, as many as fit before the
    // block's end; the decoded text is one entry.
    void GdpLog(int count, size_t at) {
        std::string text;
        const std::span<const u8> log = d_.From(at);
        // The parser gets the number of bytes left as well as the count, because the count comes
        // from the block itself and may claim more records than there are. With no bytes left the
        // parser is not called, and the entry added is an empty string.
        if (!log.empty()) ParseGDPErrorLog(count, log.data(), log.size(), in_.port, text, nullptr);
        Add(std::move(text));
    }

    void FlashInterface();
    void Sweep();
    void EraseAllBad();
    void Preformat();
    void Download();
    void CheckTables();
    void ReadWrite();
    void DeviceInfo();
    void LoaderBlocks();
    void Decode();

    // Moves the list out, so it is called once, after Decode.
    std::vector<std::string> Take() { return std::move(lines_); }

private:
    const FailureReportInput& in_;
    Detail d_;
    std::vector<std::string> lines_;
};

// The case comes from errorDetail; the block is read just for 67, with its record count in byte 0
// and the records from byte 32, and for 68, where it is a sweep record. Another value adds no line
// and leaves the text to Decode's fallback.
void Report::FlashInterface() {
    switch (in_.errorDetail) {
        case 64:
            Add("#FlashInterfaceTest - Check control sram fail");
            break;
        case 65:
            Add("#FlashInterfaceTest - Check nand reset fail");
            break;
        case 66:
            Add("#FlashInterfaceTest - Check block ecc fail");
            break;
        case 67:
            Add("#FlashInterfaceTest - Check data path fail");
            GdpLog(d_.B(0), 32);
            break;
        case 68:
            Add("#FlashInterfaceTest - Check Nand Sweep fail");
            Sweep();
            break;
        case 69:
            Add("#FlashInterfaceTest - Command fail");
            break;
        default:
            break;
    }
}

// The sweep record holds at most 4 channels and 8 banks.
void Report::Sweep() {
    // Layout in bytes: loop count at 0, two tables of 4 x 8 dwords at 4 and 132, totals at 260 and
    // 264, then the worst page (word at 268), its error bits (dword at 270), channel (274) and
    // bank (275). A channel takes 32 bytes and a bank 4, so channel 1, bank 2 is read at 132 + 32
    // + 8 = 172 and 4 + 32 + 8 = 44.
    const u32 loops = d_.D(0);
    Add(Format("MaxLoop = %d \n", static_cast<int>(loops)));
    // The limits are the table's dimensions. A ninth bank would read the next channel's first
    // entry, and a negative geometry value gives no rows.
    const int channels = std::clamp(in_.channels, 0, 4), banks = std::clamp(in_.banks, 0, 8);
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < banks; ++b)
            Add(Format("ErrorBitCnt[%d][%d] = (%d/%d)|(%d) \n", ch, b,
                       static_cast<int>(d_.D(132 + 32 * ch + 4 * b)), static_cast<int>(loops),
                       static_cast<int>(d_.D(4 + 32 * ch + 4 * b))));
    Add(Format("TotalErrorBit = %d \n", static_cast<int>(d_.D(260))));
    Add(Format("TotalErrorCnt = %d \n", static_cast<int>(d_.D(264))));
    Add(Format("Max error bit at CH%d/BK%d page%d = %d \n", d_.B(274), d_.B(275), d_.W(268),
               static_cast<int>(d_.D(270))));
}

// Compares the bad-block counts with the limits again to show which of them were reached. With
// partial good enabled the sum over the whole drive counts; otherwise each plane is judged alone.
// Without counts the heading stands by itself.
void Report::EraseAllBad() {
    Add("#Erase All Check Bad fail");
    if (!in_.badInfo) return;
    const int channels = std::clamp(in_.channels, 0, 4);
    // A bank position combines bank and LUN, so 4 banks of 2 LUNs give 8 positions. 16 and 4 are
    // the inner dimensions of badInfo; going beyond them would read another channel's or
    // position's counts.
    const int positions = std::clamp(in_.banks * in_.luns, 0, 16);
    const int planes = std::clamp(in_.planes, 0, 4);
    if (in_.enPartialGood) {
        u32 total = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int b = 0; b < positions; ++b)
                for (int p = 0; p < planes; ++p) total += in_.badInfo[ch][b][p];
        // The limit itself already counts as too many: with a limit of 100, a total of 100 is
        // reported and 99 is not. A limit of 0 is met by every total.
        if (total >= in_.allBadPerDrive)
            Add(Format("totalbad(%u) >= RDTBadperDrive(%u)", total, in_.allBadPerDrive));
        return;
    }
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < positions; ++b)
            for (int p = 0; p < planes; ++p)
                if (in_.badInfo[ch][b][p] >= in_.perPlaneBad)
                    Add(Format("#AP_INIState.BadInfo[%d][%d][%d][%d](%d) >= PerPlaneBad (%u)", in_.port, ch,
                               b, p, in_.badInfo[ch][b][p], in_.perPlaneBad));
}

// errorDetail selects the wording, while the block holds error-log records. The log is appended
// after the switch, so it also follows a value that has no case here.
void Report::Preformat() {
    static constexpr const char* kChoose = "Please choose [Erase Search] or [Factory Default BB]";
    static constexpr const char* kInheritFw = "#Preformat - Inherit FW Fail!";
    switch (in_.errorDetail) {
        case 240:
            Add("#Preformat - Erase code block Fail");
            break;
        case 241:
            Add(kInheritFw);
            Add(kChoose);
            break;
        case 242:
            Add("#Preformat - Get RDT/SORT Result Fail");
            break;
        case 243:
            Add("#Preformat - Scan bad block fail");
            break;
        case 244:
            Add("#Preformat - Test Remap Table Fail");
            break;
        case 245:
            Add("#Preformat - Test Virtual Remap Table Fail");
            break;
        case 246:
            Add("#Preformat - Get or Create Defect Table Fail");
            break;
        case 247:
            Add(kInheritFw);
            Add("#Preformat - Inherit RDT/SORT Result Fail !");
            Add(kChoose);
            break;
        case 248:
            Add(kInheritFw);
            Add(Format("#FW later BB Threshold is %u. This disk have %u later BB !", in_.fwLaterBadThreshold,
                       in_.laterBadCount));
            break;
        case 249:
            Add("#Preformat - Auto Inherit Fail!");
            Add(Format("#SSD FW is %u(0: Not FW or RDT, 1:FW , 2:RDT). Sort result (%u)  0-X, 1-O !",
                       in_.inheritKind, in_.sortResult));
            break;
        default:
            break;
    }
    // Byte 0 is the record count and the records start right behind it.
    GdpLog(d_.B(0), 1);
}

// Builds up to four parts in a fixed order: the table-compare heading for kinds 208-212, the text
// of the other kinds, the page dump and the error log. The dump and the log are added whatever the
// kind is.
void Report::Download() {
    const u8 kind = d_.B(0);
    // Byte 1 is a channel for the compare kinds but a sub-code for kind 217 below, so its meaning
    // depends on byte 0.
    const std::string heading = DownloadCompareHeading(kind, d_.B(1));
    if (!heading.empty()) Add(heading);
    switch (kind) {
        case 224:
            Add("Erase SPI fail");
            break;
        case 225:
            Add("Write SPI fail");
            break;
        case 226:
            Add("Read SPI fail");
            break;
        case 216:
            Add("Download have ErrorLog in ErrorLog_SN.txt");
            break;
        case 217: {
            Add("Download To Loader Block fail");
            // The position in this list is the sub-code minus 160, so 163 gives entry 3, "Write
            // NAND table fail". Inserting or reordering entries would shift the meaning of the
            // codes that follow; new ones go at the end.
            static constexpr const char* kLoaderFailures[] = {
                "Write fill Info page fail",    "Write LDPC table fail",
                "Write SYS Tables fail",        "Write NAND table fail",
                "Write Partial Good page fail", "#Sort Write Pattern Page fail",
                "Download Code To Flash fail",  "Check LDBK every die fail",
                "Download code to SPI Fail!",   "Write dummy page fail",
                "Check pattern page fail !",    "Check Sort FW bin fail !",
                "Wriet CERT page Fail!",        "Check FW bin fail !",
                "Write VARode ini fail !"};
            const u8 sub = d_.B(1);
            // The lower bound is tested first, so that the subtraction cannot give a negative
            // index. The upper bound follows the size of the list, here up to 174.
            if (sub >= 160 && sub < 160 + std::size(kLoaderFailures)) Add(kLoaderFailures[sub - 160]);
            break;
        }
        default:
            break;
    }
    // Each row becomes an entry of its own. The line end is added here because DetailPageRows
    // returns its rows without one.
    for (std::string& row : DetailPageRows(in_.detail, in_.sectorsPerPage)) Add(row + "\n");
    GdpLog(kind, 1);
}

void Report::CheckTables() {
    const u8 kind = d_.B(0);
    // Pages 13-15 carry the high bit, so that they never read as the jump or code-block failure.
    const bool highPage = kind >= (kCheckTablesHighPage | 13) && kind <= (kCheckTablesHighPage | 15);
    // The flagged pages are taken here first, which leaves the plain values 13 and 14 to the jump
    // and code-block branches further down.
    if ((kind >= 1 && kind <= 12) || highPage) {
        Add("Table compare fail");
        // Clearing the flag prints the real page number: flag | 14 appears as page 14.
        Add(Format("Page #%d is error", kind & ~kCheckTablesHighPage));
    } else if (kind == kCheckTablesReadFail) {
        Add("CheckTables Read tables fail");
    } else if (kind == kCheckTablesBadTableFail) {
        Add("CheckTables Get bad block table fail");
    } else if (kind == kCheckTablesEarlyNotSync) {
        // The block number is the word at bytes 4 and 5, low byte first: 2C 01 prints as 012C.
        Add(Format("Early Bad Not Sync!!(BU:%04X)", d_.B(4) | d_.B(5) << 8));
    } else if (kind == kCheckTablesReserveNotEarly) {
        Add("Reserved block is not in early tbl");
    } else if (kind == 13) {
        Add("CheckTables Jump to system fail");
    } else if (kind == 14) {
        Add("CheckTables Get code block fail");
    } else if (kind == 46 || kind == 47) {
        Add("Table compare fail");
        Add(Format("Page #%d is error, NAND MEM", kind));
    } else if (kind == 187) {
        // Five 32-bit counters from byte 1; the lines name counters 4, 2, 1 and 3.
        auto counter = [&](int k) { return static_cast<int>(d_.D(1 + 4 * (k - 1))); };
        Add("The Later Bad Counts are too large");
        Add(Format("Read fail count is (%d)\n", counter(4)));
        Add(Format("Program fail count is (%d)\n", counter(2)));
        Add(Format("Erase fail count is (%d)\n", counter(1)));
        Add(Format("Uncorrectable ECC fail count is (%d)\n", counter(3)));
    } else if (kind == 224) {
        Add("Erase SPI fail");
    } else if (kind == 225) {
        Add("Write SPI fail");
    }
}

// The record: kind, LBA, expected word, received word, word offset (32 bits each). LBAs print
// unsigned: every 32-bit LBA is a valid one.
void Report::ReadWrite() {
    // Added before the kind is looked at, so a block that is missing or holds another kind still
    // gives a readable report.
    Add(ErrorItemOf(in_.code).errorText);
    // The kind is compared as a full 32-bit value. An empty block reads as 0 and matches no case.
    switch (d_.D(0)) {
        case 1:
            Add(Format("Write fail on LBA(%u)", d_.D(4)));
            break;
        case 2:
            Add(Format("Read fail on LBA(%u)", d_.D(4)));
            break;
        case 3:
            // The offset counts 32-bit words, not bytes, within the compared data.
            Add(Format("Comapre fail on LBA(%u), offset(%u)(WORD)", d_.D(4), d_.D(16)));
            Add(Format("expected(0x%X)", d_.D(8)));
            Add(Format("received(0x%X)", d_.D(12)));
            break;
        case 4:
            Add("Jump to system fail");
            break;
        default:
            break;
    }
}

void Report::DeviceInfo() {
    // Bytes 0 to 5 are one flag per step, with 1 meaning failure, as the line itself tells the
    // reader.
    Add(Format("#[1:Fail,0:Pass] SetDeviceInfo CMD(%d), Clear SMART CMD(%d)", d_.B(0), d_.B(1)));
    Add(Format("#Modify SN(%d), Modify FW Version(%d), Modify MN(%d), Modify WWN(%d)", d_.B(2), d_.B(3),
               d_.B(4), d_.B(5)));
    // The text fields are fixed in place: 20 bytes at 20, 8 at 46 and 40 at 54. Their characters
    // are stored with each pair swapped, so reading them straight would garble them.
    Add("#SN:[" + d_.SwappedText(20, 20) + "]");
    Add("#FW version:[" + d_.SwappedText(46, 8) + "]");
    Add("#MN:[" + d_.SwappedText(54, 40) + "]");
    std::string wwn = "#World Wide Name: ";
    // Four words of four hex digits each. Printing a word puts its high byte first, which undoes
    // the pair swap: stored 01 50 appears as 5001.
    for (size_t w = 0; w < 4; ++w) wwn += Format("%04X", d_.W(216 + 2 * w));
    Add(wwn);
}

void Report::LoaderBlocks() {
    // Inheriting the firmware takes precedence when both settings are on. With neither, an empty
    // entry keeps the position, so the map's heading stays the second entry.
    if (in_.enInheritFW)
        Add("Inherit FW Fail, code block incomplete !!!\n");
    else if (in_.enEraseSearch)
        Add("Erase Search Fail, code block incomplete !!!\n");
    else
        Add("");
    Add("Get Code Block info page Fail , MAP:\n");
    Add("Code Block Status[CH][BK] = Block3, Block2, Block1, Block0\n");
    const int channels = std::clamp(in_.channels, 0, 4), banks = std::clamp(in_.banks, 0, 8);
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < banks; ++b) {
            // One status byte per bank, 8 bytes per channel, which is why the bank limit is 8.
            // Bits 3 to 0 stand for blocks 3 to 0: a value of 13 (binary 1101) prints 1, 1, 0, 1.
            const u8 s = d_.B(static_cast<size_t>(8 * ch + b));
            Add(Format("Code Block Status[%d][%d] =     %d,     %d,     %d,     %d\n", ch, b, (s >> 3) & 1,
                       (s >> 2) & 1, (s >> 1) & 1, s & 1));
        }
    GdpLog(d_.B(0), 1);
}

void Report::Decode() {
    // A failure the tool gave its reason for in words shows that reason under the code's text.
    if (const std::string why = DetailReason(in_.detail); !why.empty()) {
        Add(ErrorItemOf(in_.code).errorText);
        Add(why);
        return;
    }
    const u8 d0 = d_.B(0);
    switch (in_.code) {
        case 1:
            Add(Format("#FlashModule fail(%d)", d0));
            // The record count is in byte 0 for this code and for code 3, but the records start at
            // different offsets, 34 here and 33 there.
            GdpLog(d0, 34);
            break;
        case 3:
            Add("#BusInterfaceTest fail");
            GdpLog(d0, 33);
            break;
        case 4:
            FlashInterface();
            break;
        case 8:
            EraseAllBad();
            break;
        case 9:
            Preformat();
            break;
        case 10:
            Download();
            break;
        case 12:
            // Byte 0 equal to 4 marks a failed jump; for other values the step number comes from
            // the input, not from the block.
            Add(d0 == 4 ? std::string("RWTest Jump to system fail")
                        : Format("RW test Fail at step %u", in_.rwTestFailStep));
            break;
        case 13:
        case 55:
            CheckTables();
            break;
        case 29:
        case 30:
        case 32:
            ReadWrite();
            break;
        case 40:
            DeviceInfo();
            break;
        case 41:
            if (d0 == 2) {
                Add("Check DPD fail!");
                // Byte 1 counts the entries, which are two-byte offsets from byte 2 on. Being a
                // byte, the count limits the loop to 255 lines even when the block is shorter.
                for (size_t k = 0; k < d_.B(1); ++k)
                    Add(Format("Offset 0x%X is mismatch!", d_.B(2 + 2 * k) * 256u + d_.B(3 + 2 * k)));
            }
            break;
        case 42:
            // The block can carry two lists, each made of the marker 0xAA, a count and one
            // attribute number per byte: missing attributes from byte 0, exceeded ones from byte
            // 32. The second is looked at only if the first marker is absent. With neither, the
            // fallback at the end supplies the text.
            if (d0 == 0xAA) {
                for (size_t k = 0; k < d_.B(1); ++k)
                    Add(Format("SMART Attr 0x%X is not exist!", d_.B(2 + k)));
            } else if (d_.B(32) == 0xAA) {
                for (size_t k = 0; k < d_.B(33); ++k) Add(Format("SMART Attr 0x%X is over!", d_.B(34 + k)));
            }
            break;
        case 43:
            Add(d0 == 4 ? "Clear Smart Jump to system fail" : "Clear smart fail !!!");
            break;
        case 46:
            Add("Keep FW info");
            Add("Not find SN/WWN/TMC info");
            break;
        case 49:
            if (d0 == 224) {
                Add("Check Sorting Result");
                Add(Format("CH%d, BK%d : Not find sorting result", d_.B(1), d_.B(2)));
            }
            break;
        case 50:
            Add("DQSIO Range Fail!");
            Add(Format("DQSIO Criteria : %u", in_.dqsioRange));
            Add(Format("DQSI[0]:%d ~ %d, DQSI[1]:%d ~ %d", d_.B(4), d_.B(5), d_.B(6), d_.B(7)));
            Add(Format("DQSO[0]:%d ~ %d, DQSO[1]:%d ~ %d", d_.B(8), d_.B(9), d_.B(10), d_.B(11)));
            break;
        case 52:
            LoaderBlocks();
            break;
        default:
            Add(ErrorItemOf(in_.code).errorText);
            break;
    }
    // Catches the branches that can finish without a line, such as an unlisted flash-interface
    // value or a first byte that does not match. It tests for no entries, so an entry with empty
    // text counts as a line.
    if (lines_.empty()) Add(ErrorItemOf(in_.code).errorText);
}

}  // namespace

// The input and the bytes it views must stay valid during the call. The returned strings are
// independent of both.
std::vector<std::string> DecodeFailureReport(const FailureReportInput& in) {
    Report r(in);
    r.Decode();
    return r.Take();
}

// Copies the single settings, but detail is a view and badInfo a pointer into AP_INIState, so the
// bad-block counts are read when the report is decoded, not when this returns.
FailureReportInput FailureReportInputOf(u8 port, const _PortDevInfo& record) {
    FailureReportInput in;
    in.port = port;
    in.code = record.nErrorCode;
    in.errorDetail = record.nErrorDetail;
    // The block is fetched with the same code that Decode switches on, so the bytes and the layout
    // used to read them belong together.
    in.detail = ErrorDetailBuffers().Read(port, record.nErrorCode);
    in.channels = AP_FlashSet.ucChannel;
    in.banks = AP_FlashSet.ucBankNum;
    in.luns = AP_FlashSet.ucLunNum;
    in.planes = AP_FlashSet.ucPlanes;
    in.sectorsPerPage = AP_Flash.ucSectorPerPage;
    // A port outside the range keeps the null pointer, which EraseAllBad answers with its heading
    // alone. The check further down protects the per-port instance in the same way and leaves its
    // values at 0.
    if (port < kMaxPorts) in.badInfo = AP_INIState.BadInfo[port];
    in.enPartialGood = AP_INIState.EnPartialGood != 0;
    in.allBadPerDrive = AP_RDT_Param.wRDTBadperDrive;
    in.perPlaneBad = AP_INIState.wPerPlaneBad;
    in.fwLaterBadThreshold = AP_INIState.FWLaterBBThreshold;
    in.dqsioRange = AP_INIState.DQSIORange;
    in.enInheritFW = AP_INIState.EnInheritFW != 0;
    in.enEraseSearch = AP_INIState.EnEraseSearch != 0;
    if (port < kMaxPorts) {
        in.laterBadCount = AP_Instance[port].dwFwLaterBad;
        in.inheritKind = AP_Instance[port].ucDriveFwKind;
    }
    return in;
}

// An empty result means that the kind is not a table comparison; Download tests for it before
// adding the heading.
std::string DownloadCompareHeading(u8 kind, u8 channel) {
    switch (kind) {
        case 208:
            return Format("ch %d defect table compare fail", channel);
        case 209:
            return Format("ch %d early table compare fail", channel);
        case 210:
            return Format("ch %d remap table compare fail", channel);
        case 211:
            return Format("ch %d PARTIAL GOOD table compare fail", channel);
        case 212:
            return Format("ch %d Smart page compare fail", channel);
        default:
            return {};
    }
}

std::vector<std::string> DetailPageRows(std::span<const u8> detail, int sectorsPerPage) {
    std::vector<std::string> rows;
    // Bytes 0 and 1 are the kind and its sub-value, not page data. The size test keeps subspan
    // from starting beyond a block shorter than 2 bytes.
    const std::span<const u8> dump = detail.size() > 2 ? detail.subspan(2) : std::span<const u8>();
    // The negative case is removed before the cast, as -1 would become a huge size. The smaller of
    // page and available bytes wins: 16 sectors ask for 8192 bytes, but a 30-byte block offers 28.
    const size_t bytes = std::min(static_cast<size_t>(std::max(sectorsPerPage, 0)) * 512, dump.size());
    // Adding to at, rather than subtracting 8 from bytes, avoids unsigned wrap-around when fewer
    // than 8 bytes exist. With 28 bytes the rows start at 0, 8 and 16 and the last 4 bytes are
    // left out. The printed address counts from the page data, so row 0000 begins at byte 2 of the
    // block.
    for (size_t at = 0; at + 8 <= bytes; at += 8)
        rows.push_back(Format("%04X : %02X, %02X, %02X, %02X, %02X, %02X, %02X, %02X",
                              static_cast<unsigned>(at), dump[at], dump[at + 1], dump[at + 2], dump[at + 3],
                              dump[at + 4], dump[at + 5], dump[at + 6], dump[at + 7]));
    return rows;
}
