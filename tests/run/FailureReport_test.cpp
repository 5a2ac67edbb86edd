// The failure report decoder: a port's error code and detail block into the report's lines, for
// each code family it decodes, with blocks whose counts run past their end.
#include "KQLib/run/FailureReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/run/ErrorDetails.h"
#include "TestSupport.h"
#include "drivesim/SimNand.h"

namespace {

// The number shows up in expected texts such as BadInfo[5][0][0][0], and the last test also uses
// the port after it as a neighbour, so both must be valid ports.
constexpr u8 kFailureReportPort = 5;
using Lines = std::vector<std::string>;

// Stores the value lowest byte first, one byte at a time, so an odd position such as 270 works.
// The caller must leave four bytes of room, as the index is not checked.
void Put32(std::vector<u8>& d, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<u8>(v >> (8 * i));
}
// An ATA text field: the two characters of each word swapped.
void PutSwapped(std::vector<u8>& d, size_t at, const std::string& text) {
    // Flipping the lowest index bit swaps each pair: "FW" is stored as W, F. With an odd length
    // the last character lands one byte past the text's length and leaves a zero before it.
    for (size_t i = 0; i < text.size(); ++i) d[at + (i ^ 1)] = static_cast<u8>(text[i]);
}
// Error-log records (count byte, then records) placed at byte `at`.
void PutLog(std::vector<u8>& d, size_t at, const drivesim::GdpErrorLogWriter& w) {
    // The writer's own count byte is skipped because each code family keeps its count at byte 0
    // and its records at a different offset; the test sets the count itself. The copy is cut at
    // the block's end, so an oversized log may finish with part of a record.
    const std::vector<u8> bytes = w.Bytes();
    std::memcpy(d.data() + at, bytes.data() + 1, std::min(bytes.size() - 1, d.size() - at));
}

class FailureReport : public testsupport::SettingsTest {
protected:
    // Every test starts from the same input; the base class is set up first.
    void SetUp() override {
        SettingsTest::SetUp();
        in_ = BaseInput();
    }
    // Port 5 of a flash with 2 channels, 2 banks, 1 LUN, 2 planes and 512-byte pages.
    FailureReportInput BaseInput() {
        FailureReportInput in;
        in.port = kFailureReportPort;
        in.channels = 2;
        in.banks = 2;
        in.luns = 1;
        in.planes = 2;
        in.sectorsPerPage = 1;
        in.badInfo = badInfo_;
        return in;
    }
    // Replaces just the code, the detail number and the block. Whatever else a test has put into
    // in_ stays in force from one call to the next.
    Lines Decode(int code, i32 detail, const std::vector<u8>& block) {
        in_.code = code;
        in_.errorDetail = detail;
        in_.detail = block;  // exactly the block: a read past it is caught
        return DecodeFailureReport(in_);
    }

    FailureReportInput in_;
    // Indexed by channel, bank position and plane. The input refers to this array, so counts
    // written after BaseInput() still reach the decoder.
    u16 badInfo_[4][16][4] = {};
};

std::vector<u8> FailureReportBlock() {
    // All zero means no records, no flags and no list markers, so a case fills in just the bytes
    // it is about.
    return std::vector<u8>(kErrorDetailBytes, 0);
}

TEST_F(FailureReport, CodeFamilies) {
    drivesim::GdpErrorLogWriter reset;
    // One record shared by several cases: type 16 with 2 and 1 prints as a RESET failure on
    // channel 02, bank 01.
    reset.Add(16, 2, 1);
    const std::string resetText = "Flash RESET fail. Ch#02, Bank#01\r\n";
    struct Case {
        const char* name;
        int code;
        i32 detail;
        // Gets the input as well as the block, since some reports mix block bytes with settings
        // such as thresholds or the flash's geometry. It may be left empty.
        std::function<void(std::vector<u8>&, FailureReportInput&)> fill;
        Lines lines;
    } cases[] = {
        {"timeout has no detail", 53, 0, {}, {"Timeout"}},
        {"a code past the table", 200, 0, {}, {"Unknown Error"}},
        {"plain code: its error text", 22, 0, {}, {"Model Number Fail"}},
        {"module test with its log",
         1,
         0,
         [&](auto& d, auto&) {
             // Byte 0 serves twice here: it is the number in the heading and the count of log
             // records, which start at byte 34.
             d[0] = 1;
             PutLog(d, 34, reset);
         },
         {"#FlashModule fail(1)", resetText}},
        {"bus interface with its log",
         3,
         0,
         [&](auto& d, auto&) {
             d[0] = 1;
             PutLog(d, 33, reset);
         },
         {"#BusInterfaceTest fail", resetText}},
        {"flash interface: data path with its log",
         4,
         67,
         [&](auto& d, auto&) {
             d[0] = 1;
             PutLog(d, 32, reset);
         },
         {"#FlashInterfaceTest - Check data path fail", resetText}},
        {"flash interface: command", 4, 69, {}, {"#FlashInterfaceTest - Command fail"}},
        {"flash interface: a sub-code without an entry", 4, 70, {}, {"Flash Interface Fail"}},
        {"flash interface: sweep",
         4,
         68,
         [](auto& d, auto& in) {
             // One bank on each of two channels gives two ErrorBitCnt lines. Channels lie 32 bytes
             // apart, room for eight 4-byte bank counters, so channel 1 bank 0 is at 4 + 32.
             in.channels = 2;
             in.banks = 1;
             Put32(d, 0, 100);
             Put32(d, 4, 3);         // errors ch 0 bank 0
             Put32(d, 4 + 32, 5);    // errors ch 1 bank 0
             Put32(d, 132, 7);       // error bits ch 0 bank 0
             Put32(d, 132 + 32, 9);  // error bits ch 1 bank 0
             Put32(d, 260, 16);
             Put32(d, 264, 8);
             // The page number is two bytes, low byte first: 0x34, 0x12 is 0x1234, printed as
             // 4660.
             d[268] = 0x34;
             d[269] = 0x12;
             Put32(d, 270, 42);
             d[274] = 1;
             d[275] = 0;
         },
         {"#FlashInterfaceTest - Check Nand Sweep fail", "MaxLoop = 100 \n",
          "ErrorBitCnt[0][0] = (7/100)|(3) \n", "ErrorBitCnt[1][0] = (9/100)|(5) \n", "TotalErrorBit = 16 \n",
          "TotalErrorCnt = 8 \n", "Max error bit at CH1/BK0 page4660 = 42 \n"}},
        {"preformat: later bad over the threshold, then the log",
         9,
         248,
         [&](auto& d, auto& in) {
             // The record count; this family's records follow straight after it, at byte 1. The
             // threshold and the later bad count come from the input, not from the block.
             d[0] = 1;
             PutLog(d, 1, reset);
             in.fwLaterBadThreshold = 20;
             in.laterBadCount = 31;
         },
         {"#Preformat - Inherit FW Fail!", "#FW later BB Threshold is 20. This disk have 31 later BB !",
          resetText}},
        {"preformat: auto inherit",
         9,
         249,
         [](auto&, auto& in) {
             // Byte 0 stays zero here, so the log has no records, yet it still takes its place in
             // the report as an empty last line.
             in.inheritKind = 2;
             in.sortResult = 1;
         },
         {"#Preformat - Auto Inherit Fail!",
          "#SSD FW is 2(0: Not FW or RDT, 1:FW , 2:RDT). Sort result (1)  0-X, 1-O !", ""}},
        {"R/W test: jump", 12, 0, [](auto& d, auto&) { d[0] = 4; }, {"RWTest Jump to system fail"}},
        {"R/W test: failing step",
         12,
         0,
         [](auto&, auto& in) { in.rwTestFailStep = 7; },
         {"RW test Fail at step 7"}},
        {"check tables: page",
         13,
         0,
         [](auto& d, auto&) { d[0] = 5; },
         {"Table compare fail", "Page #5 is error"}},
        {"check tables: remap page of channel 1, apart from the jump code",
         13,
         0,
         [](auto& d, auto&) { d[0] = 0x8D; },
         {"Table compare fail", "Page #13 is error"}},
        {"check tables: jump", 13, 0, [](auto& d, auto&) { d[0] = 13; }, {"CheckTables Jump to system fail"}},
        {"check tables: early table out of sync",
         13,
         0,
         [](auto& d, auto&) {
             // Byte 0 selects the report: 50 is the early table, 5 names a page and 13 is the
             // jump. 0x8D is 13 with the top bit set and does name page 13. The unit is read low
             // byte first from byte 4, giving 0134.
             d[0] = 50;
             d[4] = 0x34;
             d[5] = 0x01;
         },
         {"Early Bad Not Sync!!(BU:0134)"}},
        {"check tables: tables not read",
         13,
         0,
         [](auto& d, auto&) { d[0] = 48; },
         {"CheckTables Read tables fail"}},
        {"bad block over: NAND memory page",
         55,
         0,
         [](auto& d, auto&) { d[0] = 47; },
         {"Table compare fail", "Page #47 is error, NAND MEM"}},
        {"check tables: later bad counters",
         13,
         0,
         [](auto& d, auto&) {
             d[0] = 187;
             // Writes 10, 20, 30, 40, 50 at bytes 1, 5, 9, 13 and 17. Distinct values show which
             // counter each line reads: read fail takes the fourth, program the second, erase the
             // first, uncorrectable the third. The fifth is not printed.
             for (u32 k = 1; k <= 5; ++k) Put32(d, 1 + 4 * (k - 1), 10 * k);
         },
         {"The Later Bad Counts are too large", "Read fail count is (40)\n", "Program fail count is (20)\n",
          "Erase fail count is (10)\n", "Uncorrectable ECC fail count is (30)\n"}},
        {"check tables: a kind without an entry",
         13,
         0,
         [](auto& d, auto&) { d[0] = 99; },
         {"Check Tables Fail"}},
        {"partial R/W: compare",
         29,
         0,
         [](auto& d, auto&) {
             // The first word picks the kind of failure: 3 is a compare, and the cases below use 1
             // for a write and 4 for the jump. The LBA is at byte 4, then the expected word, the
             // received word and the offset.
             Put32(d, 0, 3);
             Put32(d, 4, 1000);
             Put32(d, 8, 0xBEEF);
             Put32(d, 12, 0xDEAD);
             Put32(d, 16, 17);
         },
         {"Partial R/W Fail", "Comapre fail on LBA(1000), offset(17)(WORD)", "expected(0xBEEF)",
          "received(0xDEAD)"}},
        {"percent R/W: a write past 2^31 prints its LBA whole",
         30,
         0,
         [](auto& d, auto&) {
             Put32(d, 0, 1);
             // As a signed 32-bit number this would print as -268435456.
             Put32(d, 4, 0xF0000000);
         },
         {"Percent R/W Fail", "Write fail on LBA(4026531840)"}},
        {"full R/W: jump",
         32,
         0,
         [](auto& d, auto&) { Put32(d, 0, 4); },
         {"Full R/W Fail", "Jump to system fail"}},
        {"device info",
         40,
         0,
         [](auto& d, auto&) {
             // Bytes 0 and 3 are the SetDeviceInfo and firmware version flags; the flags left at
             // zero print as 0.
             d[0] = 1;
             d[3] = 1;
             // The serial number's trailing spaces are kept in the report, while the model number
             // below, shorter than its field, ends at the first zero byte.
             PutSwapped(d, 20, "SN0001              ");
             PutSwapped(d, 46, "FW1.00  ");
             PutSwapped(d, 54, "Fenmora SSD");
             // Stored unswapped, so the report's own swap within each pair shows: 00 50 12 34
             // prints as 50003412.
             const u8 wwn[8] = {0x00, 0x50, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
             std::memcpy(d.data() + 216, wwn, 8);
         },
         {"#[1:Fail,0:Pass] SetDeviceInfo CMD(1), Clear SMART CMD(0)",
          "#Modify SN(0), Modify FW Version(1), Modify MN(0), Modify WWN(0)", "#SN:[SN0001              ]",
          "#FW version:[FW1.00  ]", "#MN:[Fenmora SSD]", "#World Wide Name: 500034127856BC9A"}},
        {"MP setting: mismatched offsets",
         41,
         0,
         [](auto& d, auto&) {
             // Byte 1 is the count of offsets, and each takes two bytes from byte 2, high byte
             // first, unlike the words Put32 writes: 0x01, 0x20 is 0x120.
             d[0] = 2;
             d[1] = 2;
             d[2] = 0x01;
             d[3] = 0x20;
             d[5] = 0x08;
         },
         {"Check DPD fail!", "Offset 0x120 is mismatch!", "Offset 0x8 is mismatch!"}},
        {"SMART: both lists show only the missing ones",
         42,
         0,
         [](auto& d, auto&) {
             // Each list is a 0xAA marker, a count and one-byte attribute numbers. The missing
             // list starts at byte 0 and the over-threshold list at byte 32; with both marked,
             // 0x09 from the second must not appear.
             d[0] = 0xAA;
             d[1] = 2;
             d[2] = 0x05;
             d[3] = 0xC2;
             d[32] = 0xAA;
             d[33] = 1;
             d[34] = 0x09;
         },
         {"SMART Attr 0x5 is not exist!", "SMART Attr 0xC2 is not exist!"}},
        {"SMART: over-threshold list",
         42,
         0,
         [](auto& d, auto&) {
             d[32] = 0xAA;
             d[33] = 1;
             d[34] = 0xBB;
         },
         {"SMART Attr 0xBB is over!"}},
        {"clear SMART", 43, 0, {}, {"Clear smart fail !!!"}},
        {"keep info", 46, 0, {}, {"Keep FW info", "Not find SN/WWN/TMC info"}},
        {"sorting result",
         49,
         0,
         [](auto& d, auto&) {
             // Channel and bank come straight from the block: channel 3 is printed although the
             // input has just two channels.
             d[0] = 224;
             d[1] = 3;
             d[2] = 1;
         },
         {"Check Sorting Result", "CH3, BK1 : Not find sorting result"}},
        {"sorting result without an entry", 49, 0, {}, {"Sorting Result Fail"}},
        {"DQS range",
         50,
         0,
         [](auto& d, auto& in) {
             in.dqsioRange = 6;
             // Each byte holds its own index, so the printed numbers tell where they were read:
             // input pairs from bytes 4 to 7, output pairs from 8 to 11.
             for (int i = 4; i < 12; ++i) d[i] = static_cast<u8>(i);
         },
         {"DQSIO Range Fail!", "DQSIO Criteria : 6", "DQSI[0]:4 ~ 5, DQSI[1]:6 ~ 7",
          "DQSO[0]:8 ~ 9, DQSO[1]:10 ~ 11"}},
        {"loader blocks",
         52,
         0,
         [](auto& d, auto& in) {
             in.channels = 1;
             in.enInheritFW = true;
             d[0] = 0;
             // One byte per bank and one bit per block, printed from Block3 down to Block0: 0x0A
             // is binary 1010, hence 1, 0, 1, 0 for bank 1.
             d[1] = 0x0A;
         },
         {"Inherit FW Fail, code block incomplete !!!\n", "Get Code Block info page Fail , MAP:\n",
          "Code Block Status[CH][BK] = Block3, Block2, Block1, Block0\n",
          "Code Block Status[0][0] =     0,     0,     0,     0\n",
          "Code Block Status[0][1] =     1,     0,     1,     0\n", ""}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh input and block for each case, so that settings made by one fill cannot leak
        // into the next.
        in_ = BaseInput();
        std::vector<u8> block = FailureReportBlock();
        // Calling an empty std::function throws, so cases without a fill skip it. The fill has to
        // run before Decode, which takes the finished block.
        if (c.fill) c.fill(block, in_);
        EXPECT_EQ(Decode(c.code, c.detail, block), c.lines);
    }
}

TEST_F(FailureReport, EraseAllCountsBadBlocksByMode) {
    // Exactly at the limit of 40, which already counts as too many; the 41 below is over it.
    badInfo_[0][0][0] = 40;
    badInfo_[1][1][1] = 41;
    badInfo_[1][2][1] = 99;  // a bank position past the flash's: not counted
    in_.perPlaneBad = 40;
    EXPECT_EQ(Decode(8, 0, FailureReportBlock()),
              (Lines{"#Erase All Check Bad fail", "#AP_INIState.BadInfo[5][0][0][0](40) >= PerPlaneBad (40)",
                     "#AP_INIState.BadInfo[5][1][1][1](41) >= PerPlaneBad (40)"}));
    in_.enPartialGood = true;
    // In partial-good mode the drive's total is compared instead: 40 + 41 = 81 reaches the limit
    // of 81. The 99 is left out here too, and the per-plane lines disappear.
    in_.allBadPerDrive = 81;
    EXPECT_EQ(Decode(8, 0, FailureReportBlock()),
              (Lines{"#Erase All Check Bad fail", "totalbad(81) >= RDTBadperDrive(81)"}));
    // One above the total, so just the heading is left.
    in_.allBadPerDrive = 82;
    EXPECT_EQ(Decode(8, 0, FailureReportBlock()), (Lines{"#Erase All Check Bad fail"}));
}

TEST_F(FailureReport, DownloadReportDumpsOnePageWithinTheBlock) {
    std::vector<u8> block = FailureReportBlock();
    block[0] = 217;
    block[1] = 172;
    // Each byte is the low half of its index, which makes every dumped row predictable. The dump
    // starts at byte 2, so its offset 0000 shows 02.
    for (size_t i = 2; i < block.size(); ++i) block[i] = static_cast<u8>(i);
    Lines lines = Decode(10, 0, block);
    // Stops the test before the fixed indexes below could run past the list: two headings, 64 rows
    // of eight bytes and the log.
    ASSERT_GE(lines.size(), 3u + 64u);
    EXPECT_EQ(lines[0], "Download To Loader Block fail");
    EXPECT_EQ(lines[1], "Wriet CERT page Fail!");
    EXPECT_EQ(lines[2], "0000 : 02, 03, 04, 05, 06, 07, 08, 09\n");
    // Row 63 is at offset 63 * 8 = 504, or 0x1F8, and shows block bytes 506 to 513, whose values
    // wrap from FF to 00.
    EXPECT_EQ(lines[2 + 63], "01F8 : FA, FB, FC, FD, FE, FF, 00, 01\n");
    EXPECT_EQ(lines.size(), 2u + 64u + 1u);  // one 512-byte page, then the error log
    // The partial-good pages have a report text of their own.
    block[1] = 164;
    EXPECT_EQ(Decode(10, 0, block)[1], "Write Partial Good page fail");

    // Eight sectors a page: the dump stops at the block's end (2,046 bytes from byte 2).
    in_.sectorsPerPage = 8;
    block[0] = 226;
    lines = Decode(10, 0, block);
    EXPECT_EQ(lines.front(), "Read SPI fail");
    // Eight sectors ask for 4,096 bytes but 2,046 are there: 255 full rows, with the last six
    // bytes not shown.
    EXPECT_EQ(lines.size(), 1u + 255u + 1u);
    EXPECT_EQ(lines[255], "07F0 : F2, F3, F4, F5, F6, F7, F8, F9\n");
}

TEST_F(FailureReport, CountsPastTheBlockStopAtItsEnd) {
    drivesim::GdpErrorLogWriter resets;
    // More records than fit, so the block is filled to its end and the copy breaks off inside the
    // 63rd record, which must not be reported.
    for (int i = 0; i < 70; ++i) resets.Add(16, 1, 1);
    std::vector<u8> block = FailureReportBlock();
    block[0] = 255;  // records claimed; 62 fit between byte 34 and the end
    PutLog(block, 34, resets);
    const Lines lines = Decode(1, 0, block);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "#FlashModule fail(255)");
    size_t n = 0;
    // All records share one string, so the heading text is counted. Moving one character on after
    // each match keeps the search from finding the same one again.
    for (size_t at = 0; (at = lines[1].find("Flash RESET fail", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 62u);

    // A claimed count of 255 addresses and attributes reads only inside the block.
    block = FailureReportBlock();
    block[0] = 2;
    block[1] = 255;
    // One heading plus a line for each offset; 255 two-byte entries from byte 2 end at byte 511.
    EXPECT_EQ(Decode(41, 0, block).size(), 1u + 255u);
    block[0] = 0xAA;
    // Byte 1 still claims 255, so the first list runs on over byte 32, where the second would
    // begin. This report has no heading line.
    EXPECT_EQ(Decode(42, 0, block).size(), 255u);
}

TEST_F(FailureReport, InputComesFromThePortsRecordsAndItsOwnDetail) {
    _PortDevInfo record{};
    record.nErrorCode = 13;
    // The store is shared by the whole process, so anything kept earlier for this port has to go
    // first.
    ErrorDetailBuffers().ClearPort(kFailureReportPort);
    const u8 reply[] = {6};
    ErrorDetailBuffers().Keep(kFailureReportPort, 13, reply);
    const u8 other[] = {9};
    // The neighbour's block has the same code but a different page, so reading the wrong port
    // would print page 9 instead of 6.
    ErrorDetailBuffers().Keep(kFailureReportPort + 1, 13, other);
    EXPECT_EQ(DecodeFailureReport(FailureReportInputOf(kFailureReportPort, record)),
              (Lines{"Table compare fail", "Page #6 is error"}));

    // A run's start clears the port's blocks: the next drive's report shows nothing of this one.
    ErrorDetailBuffers().ClearPort(kFailureReportPort);
    // The record still holds code 13, but a cleared block has no kind in byte 0, so the report
    // falls back to the general text.
    EXPECT_EQ(DecodeFailureReport(FailureReportInputOf(kFailureReportPort, record)),
              (Lines{"Check Tables Fail"}));
    // Clearing one port must leave its neighbour's block alone; it is then cleared as well, so
    // that later tests find nothing of it.
    EXPECT_EQ(ErrorDetailBuffers().Read(kFailureReportPort + 1, 13)[0], 9);
    ErrorDetailBuffers().ClearPort(kFailureReportPort + 1);
}

}  // namespace
