// Turns the diagnostic program's error records into the lines of the failure report. The log comes
// from the drive, so every count, offset and index in it is checked against what is really there
// before it is used.
#include "KQLib/access/GdpErrorLog.h"

#include <cstdarg>
#include <cstdio>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/log/DebugLog.h"

namespace {

constexpr size_t kLineMax = 511;  // a record's line, without its terminator
// Spacing of the diagnostic program's log: after a kind-128 record the next one starts a byte
// later than usual; a kind-132 record is followed by a second record holding its channel and bank.
constexpr size_t kStrideAfterFlashSetting = 33;
// The second record starts one byte after the end of the first, at 33, and ends at 33 + 32 = 65,
// where the next record begins.
constexpr size_t kPairPageSecond = 33;
constexpr size_t kStrideAfterPairPage = 65;
// Kind 135 keeps its (chip enable, channel) pairs in bytes 72-135 counted from its own start.
constexpr size_t kCeMapPairs = 72;
// 32 pairs of two bytes from byte 72 end at 72 + 64 = 136, far past the 32 bytes of a plain
// record, so this kind needs a length check of its own.
constexpr size_t kCeMapPairCount = 32;
constexpr int kCeMapChipEnables = 8;
constexpr int kCeMapChannels = 4;

// Values of bKind in the die check list. The report loops read the list from its start and stop at
// the first entry whose kind they do not handle.
constexpr u8 kDieMismatch = 0x55;
constexpr u8 kDieIdMismatch = 0x66;

// One formatted text of at most kLineMax characters.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    char buf[kLineMax + 1];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // For a text that was cut, n is the length it would have had, so the string is built from the
    // terminated buffer and not from n. A formatting error gives an empty text.
    return n > 0 ? std::string(buf) : std::string();
}

// A record's line: texts that would push it past kLineMax characters are left out.
class RecordLine {
public:
    void Add(const std::string& text) {
        // A text is dropped whole, not cut, and a shorter one may still follow: after 480
        // characters a text of 40 is left out, but one of 20 then fits.
        if (text_.size() + text.size() <= kLineMax) text_ += text;
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Low byte first: bytes 0x34 0x12 give 0x1234.
u16 Le16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}

// High byte first, unlike Le16: bytes 00 00 01 00 give 256.
u32 Be32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// A count of zero is taken as one, which keeps the division in DefectRatio defined.
u32 LunCount() {
    return AP_FlashSet.ucLunNum ? AP_FlashSet.ucLunNum : 1;
}

// The bad block units of a die as a whole percentage of its block units, rounded up.
u32 DefectRatio(u16 badUnits) {
    const u32 planes = AP_FlashSet.ucPlanes ? AP_FlashSet.ucPlanes : 1;
    // Block units of one die: 2048 blocks in 2 planes and 2 LUNs give 512.
    const u32 units = AP_FlashSet.wBlocks / planes / LunCount();
    if (units == 0) return 0;  // no flash type chosen: no ratio to give
    // Adding units - 1 rounds up: with 512 units, 1 bad unit gives 611 / 512 = 1 and 20 give 2511
    // / 512 = 4, so a die with any bad unit does not show 0.
    return (static_cast<u32>(badUnits) * 100 + units - 1) / units;
}

// One Decoder serves a whole log, so headerDone carries over from record to record. Text written
// straight to report comes before the record's own line, which Record appends at its end.
struct Decoder {
    u8 port;
    std::string& report;
    int* errorCode;
    bool headerDone = false;

    void Code(int code) const {
        if (errorCode) *errorCode = code;
    }

    void Header(const char* text) {
        // Kinds 3 and 4 share this flag, so the first of them sets the heading and a later one of
        // the other kind adds none.
        if (headerDone) return;
        headerDone = true;
        report += text;
    }

    // The port is used as an index unchecked here; ParseGDPErrorLog refuses one out of range
    // before it builds the Decoder.
    const _MODULE_SCAN_RESULT* DieList() const { return AP_RDT_Param.ModuleScanResult[port]; }

    void OverDefectRatio(const u8* r, RecordLine& line) {
        const u8 ch = r[1], bank = r[2];
        const u16 p1 = Le16(r + 4), p2 = Le16(r + 6);
        if (AP_INIState.EnPartialGood == 1) {
            Header("Good Block Not Enough!\r\n");
            report += Printf("Total %dCH %dBANK\r\n", ch, bank);
            // The usable count is split into two 16-bit halves, high half first: p1 = 1 and p2 = 2
            // give 65538. The unsigned factor keeps the product out of signed overflow.
            line.Add(Printf("Usable Block(%d) < Required Block(%d)\r\n", static_cast<int>(p1 * 65536u + p2),
                            static_cast<int>(Be32(r + 8))));
        } else {
            Header("Over Defect Ratio!\r\n");
            DebugLogPrint("AP_INIState.DefRatio = %d  \n", AP_INIState.DefPercentage);
            // A record that carries the drive's full channel and bank numbers stands for the whole
            // drive, so no single die is named. Banks are counted over the LUNs: 4 banks with 2
            // LUNs are 8.
            if (ch == AP_FlashSet.ucChannel && bank == AP_FlashSet.ucBankNum * LunCount())
                line.Add(Printf("%dCH %dBANK SSD\r\n", ch, bank));
            else
                line.Add(Printf("C:%d B:%d Bad SBU Count:%d, Ratio:%.2f%% > Threshold: %.2f%%\r\n", ch, bank,
                                p1, static_cast<double>(DefectRatio(p1)), AP_INIState.DefPercentage / 10.0));
        }
        Code(kErrOverDefectRatio);
    }

    void SlcNotEnough(const u8* r, RecordLine& line) {
        Header("Full Good SLC Not Enough!\r\n");
        report += Printf("Total %dCH %dBANK\r\n", r[1], r[2]);
        line.Add(Printf("Usable SLC BU(%d) < Required SLC BU(%d)\r\n", Le16(r + 4), Le16(r + 6)));
        // Shares the error-table row of kind 3, so the two differ in the report text alone.
        Code(kErrOverDefectRatio);
    }

    void CeMap(const u8* r) {
        u8 missing[kCeMapChannels][kCeMapChipEnables];
        // Every cell starts as missing, and the pairs in the record clear the ones that were
        // found.
        for (auto& ch : missing)
            for (u8& cell : ch) cell = 1;
        for (size_t i = 0; i < kCeMapPairCount; ++i) {
            const u8 ce = r[kCeMapPairs + 2 * i], ch = r[kCeMapPairs + 2 * i + 1];
            // A pair of 0xFF bytes ends the list early; otherwise all 32 pairs are read.
            if (ce == 0xFF && ch == 0xFF) break;
            // Pairs outside the table are skipped, since they would index past it. Chip enable 2
            // on channel 1 clears missing[1][2], the third digit in the line of CH 1.
            if (ce < kCeMapChipEnables && ch < kCeMapChannels) missing[ch][ce] = 0;
        }
        for (int ch = 0; ch < kCeMapChannels; ++ch) {
            const u8* m = missing[ch];
            report += Printf("CE/CH ResetFail CH %d : %d,%d,%d,%d,%d,%d,%d,%d\r\n", ch, m[0], m[1], m[2],
                             m[3], m[4], m[5], m[6], m[7]);
        }
    }

    // Returns false when the record names a port, channel, bank or sample past the time tables.
    bool ProgramTime(const u8* r, RecordLine& line) const {
        // The port comes from the record, not from the Decoder, so it needs a range check like the
        // other three indices.
        const u8 ch = r[1], bank = r[2], recPort = r[3], sample = r[8];
        // Must stay ahead of the AP_Instance access below. On false nothing has been added to the
        // line.
        if (recPort >= kMaxPorts || ch >= kPortChannels || bank >= kPortBanks || sample >= kTimeSamples)
            return false;
        const _AP_Instance& inst = AP_Instance[recPort];
        line.Add(Printf(
            "Check tProgram Fail - (Ch#%2.2X, Bank#%2.2X, BLK#0x%04X,  Prog-time %d > ProgThreshold %d , "
            "Erase-time %d , Read-time %d)\r\n",
            ch, bank, Le16(r + 4), static_cast<int>(inst.dwProgTime[ch][bank][sample]),
            AP_RDT_Param.tProgThreshold, static_cast<int>(inst.dwEraseTime[ch][bank][sample]),
            static_cast<int>(inst.dwReadTime[ch][bank][sample])));
        return true;
    }

    void SlcFail(RecordLine& line) const {
        line.Add(Printf("[Sorting Flash SLC] Fail\r\n"));
        // Both die kinds are listed here, told apart by the leading "#"; an entry of another kind
        // ends the list.
        for (int i = 0; i < kModuleScanEntries; ++i) {
            const _MODULE_SCAN_RESULT& e = DieList()[i];
            if (e.bKind == kDieMismatch)
                line.Add(Printf("Scan Result - CH%d BK%d Flash SLC Fail! \r\n", e.bChannel, e.bBank));
            else if (e.bKind == kDieIdMismatch)
                line.Add(Printf("# Scan Result - CH%d BK%d Flash SLC Fail!  \r\n", e.bChannel, e.bBank));
            else
                break;
        }
    }

    void CheckVid(RecordLine& line) const {
        line.Add(Printf("[CHECK VID] Fail\r\n"));
        // Lists the leading entries of kind 0x66; an entry of kind 0x55 ends the list here, unlike
        // in SlcFail.
        for (int i = 0; i < kModuleScanEntries && DieList()[i].bKind == kDieIdMismatch; ++i) {
            const _MODULE_SCAN_RESULT& e = DieList()[i];
            const u8* id = e.bFlashID;
            line.Add(Printf("CH%d BK%d CHECK VID Fail! VID: 0x%2.2X 0x%2.2X 0x%2.2X 0x%2.2X 0x%2.2X\r\n",
                            e.bChannel, e.bBank, id[0], id[1], id[2], id[3], id[4]));
        }
    }

    void PairPage(const u8* second, RecordLine& line) const {
        // Channel and bank come from the second record, while the dies below come from the check
        // list of the module test.
        line.Add(Printf("Scan Result - C:%d B:%d Pair Page Mismatched!\r\n", second[1], second[2]));
        for (int i = 0; i < kModuleScanEntries && DieList()[i].bKind == kDieMismatch; ++i) {
            const _MODULE_SCAN_RESULT& e = DieList()[i];
            line.Add(Printf("Scan Result - CH%d BK%d mismatched! #%d\r\n", e.bChannel, e.bBank, e.bCount));
        }
    }

    // Decodes the record at r (avail bytes readable from there); sets the distance to the next one.
    GdpLogResult Record(const u8* r, size_t avail, size_t& stride) {
        // The usual distance, set before the switch so that just the kinds with a different
        // spacing have to change it.
        stride = kGdpRecordBytes;
        const u8 kind = r[0];
        DebugLogPrint("ParseGDPErrorLog pErrorLog->bId  0x%x \n", kind);
        RecordLine line;
        switch (kind) {
            case 3:
                OverDefectRatio(r, line);
                break;
            case 4:
                SlcNotEnough(r, line);
                break;
            case 16:
                line.Add(Printf("Flash RESET fail. Ch#%2.2X, Bank#%2.2X\r\n", r[1], r[2]));
                Code(kErrFlashReset);
                break;
            case 17:
                line.Add(Printf("Read Flash ID Fail. Ch#%2.2X, Bank#%2.2X\r\n", r[1], r[2]));
                Code(kErrFlashId);
                break;
            case 19:
                report += "LDPC Engine Test Fail\r\n";
                Code(kErrFlashInterface);
                break;
            case 20:
                report += "Test SRAM Memory Fail\r\n";
                Code(kErrSramTest);
                break;
            case 21:
                line.Add(Printf("Data Path Fail. Ch#%2.2X, Bank#%2.2X\r\n", r[1], r[2]));
                Code(kErrFlashInterface);
                break;
            case 29:
                // Written for each record of this kind, without the once-only check that Header
                // makes.
                report += "FC CMD Ststus Fail\r\n";
                line.Add(Printf("Program type Fail. Ch#%2.2X, Bank#%2.2X, BlockNo#%4.4X, Page#%4.4X\r\n",
                                r[1], r[2], Le16(r + 4), Le16(r + 6)));
                Code(kErrFlashInterface);
                break;
            case 128:
                // Both numbers come from the chosen flash set; the record supplies nothing but its
                // kind.
                line.Add(Printf("Flash Setting - Ch:%2.2X , Bank:%2.2X\r\n", AP_FlashSet.ucChannel,
                                AP_FlashSet.ucBankNum));
                stride = kStrideAfterFlashSetting;
                break;
            case 129:
                // This kind is read at bytes 15 and 16, not at bytes 1 and 2 as in the
                // neighbouring cases.
                line.Add(Printf("Scan Result -  Ch:%2.2X , Bank:%2.2X\r\n", r[15], r[16]));
                break;
            case EID_FLASH_ID_SCAN_RESULT:
                line.Add(Printf(
                    "Scan Result -  ID: %2.2X %2.2X %2.2X %2.2X %2.2X %2.2X (Ch#%2.2X, Bank#%2.2X)\r\n", r[8],
                    r[9], r[10], r[11], r[12], r[13], r[1], r[2]));
                break;
            case 132:
                // The caller has checked 32 bytes, but this kind needs 33 + 32 = 65. Returning
                // here leaves report and error code as they were.
                if (avail < kPairPageSecond + kGdpRecordBytes) return GDP_LOG_TRUNCATED;
                PairPage(r + kPairPageSecond, line);
                Code(kErrPairPage);
                stride = kStrideAfterPairPage;
                break;
            case EID_FLASH_CEMAP:
                // Needs 136 readable bytes, checked before CeMap reads the pairs.
                if (avail < kCeMapPairs + 2 * kCeMapPairCount) return GDP_LOG_TRUNCATED;
                CeMap(r);
                line.Add(Printf("CE MAP Scan Result -  CE/CH Missmatch\r\n"));
                break;
            case 136:
                line.Add(Printf("Ch#%2.2X, Bank#%2.2X ,[Sorting DA] Switch mode Fail\r\n", r[1], r[2]));
                break;
            case 137:
                if (!ProgramTime(r, line)) return GDP_LOG_BAD_INDEX;
                break;
            case 138:
                SlcFail(line);
                break;
            case 139:
                CheckVid(line);
                break;
            case 140:
                line.Add(
                    Printf("Check Intel N28A Fail - Ch#%2.2X, Bank#%2.2X, BLK#0x%04X, Nand Type %d(0 "
                           "(Micron), 1(INTEL), "
                           "0xEE(CMD Fail))\r\n",
                           r[1], r[2], Le16(r + 4), r[8]));
                break;
            case 141:
                line.Add(Printf("Check UNIC Fail. Ch#%2.2X, Bank#%2.2X\r\n", r[1], r[2]));
                break;
            case 142:
                line.Add(Printf("Check GPIO Fail. GPIO is %d\r\n", r[3]));
                break;
            default:
                // An unknown kind adds no text and no error code, and decoding goes on 32 bytes
                // further.
                break;
        }
        // The early returns above skip this, so a damaged record leaves no line of its own.
        report += line.Text();
        return GDP_LOG_OK;
    }
};

}  // namespace

GdpLogResult ParseGDPErrorLog(int count, const u8* log, size_t logBytes, u8 port, std::string& report,
                              int* errorCode) {
    // Tested first, so an empty log counts as good even with a null pointer or a port out of
    // range.
    if (count <= 0) return GDP_LOG_OK;
    if (port >= kMaxPorts || !log) return GDP_LOG_BAD_INDEX;
    Decoder decoder{port, report, errorCode};
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        // The first test protects the unsigned subtraction: a lone kind-128 record in a 32-byte
        // log moves at to 33, and 32 - 33 would wrap to a huge number.
        if (at > logBytes || logBytes - at < kGdpRecordBytes) {
            DebugLogPrint("ParseGDPErrorLog: record %d of %d lies past the log\n", i + 1, count);
            return GDP_LOG_TRUNCATED;
        }
        size_t stride = 0;
        const GdpLogResult r = decoder.Record(log + at, logBytes - at, stride);
        // Lines of the records before the damaged one stay in report, and so does an error code
        // they set.
        if (r != GDP_LOG_OK) {
            DebugLogPrint("ParseGDPErrorLog: record %d of %d is damaged (%d)\n", i + 1, count, r);
            return r;
        }
        at += stride;
    }
    return GDP_LOG_OK;
}
