// Decoding the diagnostic program's error records into the failure report: each record kind, the
// log's spacing rules, the die check list, and logs that are damaged or lie about their length.
#include "KQLib/access/GdpErrorLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/access/V_AccessDiag.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

using drivesim::GdpErrorLogWriter;

namespace {

constexpr u8 kGdpErrorLogPort = 5;

// Fixture for feeding hand-built logs straight to the parser, with no drive attached. Reports draw
// on the settings records as well as on the log, so the tests fill AP_FlashSet, AP_RDT_Param and
// AP_Instance before they decode.
class GdpErrorLog : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Runs after the base set-up, so that nothing done there can overwrite the geometry.
        Flash();
    }
    // Static and separate from SetUp because RecordKinds resets the settings records before each
    // case and must then put the geometry back.
    static void Flash() {
        AP_FlashSet.ucChannel = 4;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucLunNum = 1;
        AP_FlashSet.ucPlanes = 2;
        // With 2 planes, 2048 blocks match the 1024 units named in the ratio case of RecordKinds.
        // There 25 bad units are about 2.44 %, which the expected report shows as 3.00 %.
        AP_FlashSet.wBlocks = 2048;
    }
    void TearDown() override {
        // The program-time test writes into this global record, so it is emptied before the next
        // test can read those times.
        AP_Instance[kGdpErrorLogPort] = {};
        SettingsTest::TearDown();
    }
    // Fills entry i of the port's die check list. The parser picks its text by kind: the tests use
    // 0x55 and 0x66 as markers.
    void Die(int i, u8 kind, u8 ch, u8 bank, u8 count, std::vector<u8> id = {}) {
        _MODULE_SCAN_RESULT& e = AP_RDT_Param.ModuleScanResult[kGdpErrorLogPort][i];
        // Clears the ID bytes too, so an id shorter than five bytes leaves zeros behind it; bytes
        // after the fifth are ignored.
        e = {kind, ch, bank, count, {}, 0};
        for (size_t k = 0; k < id.size() && k < 5; ++k) e.bFlashID[k] = id[k];
    }
};

struct Decoded {
    std::string report;
    // Stays -1 when no decoded record carries an error code, which is how the tests tell "no code"
    // from a real one.
    int code = -1;
    GdpLogResult result = GDP_LOG_OK;
};

// Splits the writer's bytes the way the parser wants them: byte 0 is the record count and goes in
// as its own argument, and the records start at byte 1. The length passed on therefore leaves the
// count byte out.
Decoded Decode(const GdpErrorLogWriter& w, size_t logBytes = 0) {
    const std::vector<u8> bytes = w.Bytes();
    Decoded d;
    const size_t available = bytes.size() - 1;
    d.result = ParseGDPErrorLog(bytes[0], bytes.data() + 1, logBytes ? logBytes : available, kGdpErrorLogPort,
                                d.report, &d.code);
    return d;
}

// Each case builds a log, optionally changes settings, and compares the whole report text and the
// final code. A record that is stepped over by the wrong length would garble the text of the one
// after it, so several cases append a second record.
TEST_F(GdpErrorLog, RecordKinds) {
    struct Case {
        const char* name;
        std::function<void(GdpErrorLogWriter&)> build;
        std::function<void()> settings;
        const char* report;
        int code;
    } cases[] = {
        {"flash reset", [](auto& w) { w.Add(16, 2, 1); }, {}, "Flash RESET fail. Ch#02, Bank#01\r\n", 66},
        {"flash id", [](auto& w) { w.Add(17, 0x1A, 3); }, {}, "Read Flash ID Fail. Ch#1A, Bank#03\r\n", 67},
        {"ldpc", [](auto& w) { w.Add(19, 0, 0); }, {}, "LDPC Engine Test Fail\r\n", 101},
        {"sram", [](auto& w) { w.Add(20, 0, 0); }, {}, "Test SRAM Memory Fail\r\n", 75},
        {"data path", [](auto& w) { w.Add(21, 1, 2); }, {}, "Data Path Fail. Ch#01, Bank#02\r\n", 101},
        {"program type",
         [](auto& w) { w.Add(29, 3, 4, 0, 0x1234, 0x0056); },
         {},
         "FC CMD Ststus Fail\r\nProgram type Fail. Ch#03, Bank#04, BlockNo#1234, Page#0056\r\n",
         101},
        {"ratio over threshold: 25 of 1024 units is 3 %", [](auto& w) { w.Add(3, 1, 1, 0, 25); },
         [] { AP_INIState.DefPercentage = 30; },
         "Over Defect Ratio!\r\nC:1 B:1 Bad SBU Count:25, Ratio:3.00% > Threshold: 3.00%\r\n", 60},
        {"ratio with the configured channels and banks",
         [](auto& w) { w.Add(3, 4, 2, 0, 25); },
         {},
         "Over Defect Ratio!\r\n4CH 2BANK SSD\r\n",
         60},
        {"partial good: usable against required",
         [](auto& w) {
             // Both block counts are 32-bit values with the high part first. The two words 0x0001
             // and 0x0002 give 0x00010002 = 65538 usable blocks, and the bytes 00 01 00 10 give
             // 0x00010010 = 65552 required blocks.
             w.Add(3, 4, 2, 0, 0x0001, 0x0002, {0x00, 0x01, 0x00, 0x10});
         },
         [] { AP_INIState.EnPartialGood = 1; },
         "Good Block Not Enough!\r\nTotal 4CH 2BANK\r\nUsable Block(65538) < Required Block(65552)\r\n", 60},
        {"defect ratio then SLC: one header",
         [](auto& w) {
             // The defect ratio record has already printed a header, so the SLC record after it
             // adds only its totals. The next case has the SLC record alone and expects its own
             // "Full Good SLC Not Enough!" header.
             w.Add(3, 4, 2);
             w.Add(4, 4, 2, 0, 10, 20);
         },
         {},
         "Over Defect Ratio!\r\n4CH 2BANK SSD\r\nTotal 4CH 2BANK\r\nUsable SLC BU(10) < Required SLC "
         "BU(20)\r\n",
         60},
        {"SLC first",
         [](auto& w) { w.Add(4, 2, 2, 0, 1, 2); },
         {},
         "Full Good SLC Not Enough!\r\nTotal 2CH 2BANK\r\nUsable SLC BU(1) < Required SLC BU(2)\r\n",
         60},
        {"flash setting shows the configured flash, next record a byte later",
         [](auto& w) {
             // This record takes one byte more than a plain one. The flash reset record behind it
             // decodes correctly only if the parser skips that extra byte. The 04 and 02 in the
             // text come from AP_FlashSet.
             w.AddFlashSetting();
             w.Add(16, 1, 1);
         },
         {},
         "Flash Setting - Ch:04 , Bank:02\r\nFlash RESET fail. Ch#01, Bank#01\r\n",
         66},
        {"scan result",
         [](auto& w) {
             // Channel and bank come from the eighth and ninth extra bytes here, 3 and 5; the
             // record's usual channel and bank fields are zero and do not show in the report.
             w.Add(129, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3, 5});
         },
         {},
         "Scan Result -  Ch:03 , Bank:05\r\n",
         -1},
        {"flash id scan",
         [](auto& w) {
             w.Add(EID_FLASH_ID_SCAN_RESULT, 1, 2, 0, 0, 0, {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2});
         },
         {},
         "Scan Result -  ID: 98 3C 98 B3 76 F2 (Ch#01, Bank#02)\r\n",
         -1},
        {"pair page, empty die list",
         [](auto& w) {
             // No die entries are set, so the pair page line stands alone and the next record's
             // text follows it directly.
             w.AddPairPage(2, 3);
             w.Add(141, 1, 1);
         },
         {},
         "Scan Result - C:2 B:3 Pair Page Mismatched!\r\nCheck UNIC Fail. Ch#01, Bank#01\r\n",
         99},
        {"switch mode",
         [](auto& w) { w.Add(136, 1, 0); },
         {},
         "Ch#01, Bank#00 ,[Sorting DA] Switch mode Fail\r\n",
         -1},
        {"n28a",
         [](auto& w) { w.Add(140, 0, 1, 0, 0x0ABC, 0, {0xEE}); },
         {},
         "Check Intel N28A Fail - Ch#00, Bank#01, BLK#0x0ABC, Nand Type 238(0 (Micron), 1(INTEL), 0xEE(CMD "
         "Fail))\r\n",
         -1},
        {"gpio", [](auto& w) { w.Add(142, 0, 0, 3); }, {}, "Check GPIO Fail. GPIO is 3\r\n", -1},
        {"slc and vid, empty die list",
         [](auto& w) {
             w.Add(138, 0, 0);
             w.Add(139, 0, 0);
         },
         {},
         "[Sorting Flash SLC] Fail\r\n[CHECK VID] Fail\r\n",
         -1},
        {"unknown kinds add nothing", [](auto& w) { w.Add(0x77, 1, 1); }, {}, "", -1},
        {"last coded record decides",
         [](auto& w) {
             // Kind 17 sets code 67, kind 16 replaces it with 66, and kind 136 has no code and
             // leaves the 66 in place.
             w.Add(17, 0, 0);
             w.Add(16, 0, 0);
             w.Add(136, 0, 0);
         },
         {},
         "Read Flash ID Fail. Ch#00, Bank#00\r\nFlash RESET fail. Ch#00, Bank#00\r\n"
         "Ch#00, Bank#00 ,[Sorting DA] Switch mode Fail\r\n",
         66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the reset removes what the previous case changed, Flash restores the
        // geometry, and only then may the case apply its own settings.
        testsupport::ResetSettingsRecords();
        Flash();
        if (c.settings) c.settings();
        GdpErrorLogWriter w;
        c.build(w);
        const Decoded d = Decode(w);
        EXPECT_EQ(d.result, GDP_LOG_OK);
        EXPECT_EQ(d.report, c.report);
        EXPECT_EQ(d.code, c.code);
    }
}

// Each record kind walks the same die list from entry 0 and ends at the first marker it does not
// accept. Pair page takes 0x55 only, so it prints entry 0 and stops at entry 1, never reaching
// entry 2. The SLC check accepts both markers and prints all three entries, with a "#" before the
// 0x66 one. The VID check wants 0x66, meets 0x55 at once and prints just its heading.
TEST_F(GdpErrorLog, DieCheckListsStopAtTheFirstOtherMarker) {
    Die(0, 0x55, 1, 2, 7, {1, 2, 3, 4, 5});
    Die(1, 0x66, 2, 3, 8, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    Die(2, 0x55, 3, 0, 9);
    GdpErrorLogWriter w;
    w.AddPairPage(0, 1);
    w.Add(138, 0, 0);
    w.Add(139, 0, 0);
    const Decoded d = Decode(w);
    EXPECT_EQ(d.report,
              "Scan Result - C:0 B:1 Pair Page Mismatched!\r\n"
              "Scan Result - CH1 BK2 mismatched! #7\r\n"
              "[Sorting Flash SLC] Fail\r\n"
              "Scan Result - CH1 BK2 Flash SLC Fail! \r\n"
              "# Scan Result - CH2 BK3 Flash SLC Fail!  \r\n"
              "Scan Result - CH3 BK0 Flash SLC Fail! \r\n"
              "[CHECK VID] Fail\r\n");
    // The SLC and VID records carry no code, so the one from the pair page record survives them.
    EXPECT_EQ(d.code, kErrPairPage);
}

TEST_F(GdpErrorLog, RecordLineKeepsTo511Characters) {
    for (int i = 0; i < kModuleScanEntries; ++i) Die(i, 0x66, 1, 1, 0, {1, 2, 3, 4, 5});
    GdpErrorLogWriter w;
    w.Add(139, 0, 0);
    const Decoded d = Decode(w);
    const std::string entry = "CH1 BK1 CHECK VID Fail! VID: 0x01 0x02 0x03 0x04 0x05\r\n";
    // The heading has 18 characters and an entry 55, so (511 - 18) / 55 = 8 entries fit and the
    // report ends at 458 characters. A ninth would make 513, and it is dropped whole instead of
    // being cut.
    const size_t fit = (511 - std::string("[CHECK VID] Fail\r\n").size()) / entry.size();
    EXPECT_LE(d.report.size(), 511u);
    EXPECT_EQ(d.report.size(), 18 + fit * entry.size());
}

TEST_F(GdpErrorLog, ChipEnableMap) {
    GdpErrorLogWriter w;
    // Each pair is a chip enable followed by its channel, and a listed pair turns its place in the
    // map from 1 to 0. {7, 3} clears the last place of the CH 3 row; {9, 1} exceeds the eight
    // places of a row and {2, 5} the four rows, so CH 1 stays all ones.
    w.AddCeMap({{0, 0}, {1, 0}, {7, 3}, {9, 1}, {2, 5}});  // the last two lie outside the map
    const Decoded d = Decode(w);
    EXPECT_EQ(d.report,
              "CE/CH ResetFail CH 0 : 0,0,1,1,1,1,1,1\r\n"
              "CE/CH ResetFail CH 1 : 1,1,1,1,1,1,1,1\r\n"
              "CE/CH ResetFail CH 2 : 1,1,1,1,1,1,1,1\r\n"
              "CE/CH ResetFail CH 3 : 1,1,1,1,1,1,1,0\r\n"
              "CE MAP Scan Result -  CE/CH Missmatch\r\n");
    // An empty list is still a valid record: every place stays 1 and the closing line is printed.
    GdpErrorLogWriter none;
    none.AddCeMap({});
    std::string allMissing;
    for (int ch = 0; ch < 4; ++ch)
        allMissing += "CE/CH ResetFail CH " + std::to_string(ch) + " : 1,1,1,1,1,1,1,1\r\n";
    EXPECT_EQ(Decode(none).report, allMissing + "CE MAP Scan Result -  CE/CH Missmatch\r\n");
}

TEST_F(GdpErrorLog, ProgramTimeFromThePortRecord) {
    // The record holds only indexes: port, channel 1, bank 2 and, in its first extra byte, sample
    // 3. The times are looked up with them in AP_Instance, and three different values make a
    // mix-up of the tables visible.
    AP_Instance[kGdpErrorLogPort].dwProgTime[1][2][3] = 2500;
    AP_Instance[kGdpErrorLogPort].dwEraseTime[1][2][3] = 4000;
    AP_Instance[kGdpErrorLogPort].dwReadTime[1][2][3] = 60;
    AP_RDT_Param.tProgThreshold = 2000;
    GdpErrorLogWriter w;
    w.Add(137, 1, 2, kGdpErrorLogPort, 0x0123, 0, {3});
    const Decoded d = Decode(w);
    EXPECT_EQ(d.result, GDP_LOG_OK);
    EXPECT_EQ(d.report,
              "Check tProgram Fail - (Ch#01, Bank#02, BLK#0x0123,  Prog-time 2500 > ProgThreshold 2000 , "
              "Erase-time 4000 , Read-time 60)\r\n");
}

// Text decoded before the damage must be kept. Kinds 132 and 135 are written here as plain
// records, without the further bytes their decoding needs, so they add no text. The program-time
// cases each put one index out of range, such as channel 4, bank 8 or sample 10.
TEST_F(GdpErrorLog, DamagedLogsEndTheDecodingWithAnErrorCode) {
    struct Case {
        const char* name;
        std::function<void(GdpErrorLogWriter&)> build;
        int count;        // the count byte as the drive claims it (-1: the true count)
        size_t logBytes;  // bytes readable after the count byte (0: the log's length)
        GdpLogResult result;
        const char* report;  // what was decoded before the damage
    } cases[] = {
        {"count past the records", [](auto& w) { w.Add(16, 1, 1); }, 3, 0, GDP_LOG_TRUNCATED,
         "Flash RESET fail. Ch#01, Bank#01\r\n"},
        {"count past the whole log", [](auto& w) { w.Add(16, 1, 1); }, 255, kErrorInfoListBytes - 1,
         GDP_LOG_TRUNCATED, "Flash RESET fail. Ch#01, Bank#01\r\n"},
        {"pair record past the end", [](auto& w) { w.Add(132, 1, 1); }, -1, 0, GDP_LOG_TRUNCATED, ""},
        {"chip enable pairs past the end", [](auto& w) { w.Add(135, 1, 1); }, -1, 0, GDP_LOG_TRUNCATED, ""},
        {"program time: port past the table", [](auto& w) { w.Add(137, 0, 0, kMaxPorts); }, -1, 0,
         GDP_LOG_BAD_INDEX, ""},
        {"program time: channel past the table", [](auto& w) { w.Add(137, 4, 0, 1); }, -1, 0,
         GDP_LOG_BAD_INDEX, ""},
        {"program time: bank past the table", [](auto& w) { w.Add(137, 0, 8, 1); }, -1, 0, GDP_LOG_BAD_INDEX,
         ""},
        {"program time: sample past the table", [](auto& w) { w.Add(137, 0, 0, 1, 0, 0, {10}); }, -1, 0,
         GDP_LOG_BAD_INDEX, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GdpErrorLogWriter w;
        c.build(w);
        std::vector<u8> bytes = w.Bytes();
        if (c.count >= 0) bytes[0] = static_cast<u8>(c.count);
        const size_t logBytes = c.logBytes ? c.logBytes : bytes.size() - 1;
        // With a count of 255 the parser runs on into these zeros, which add no text, until the
        // log ends and it reports truncation.
        bytes.resize(logBytes + 1, 0);  // a whole error list reads zeros past the records
        std::string report;
        int code = -1;
        EXPECT_EQ(ParseGDPErrorLog(bytes[0], bytes.data() + 1, logBytes, kGdpErrorLogPort, report, &code),
                  c.result);
        EXPECT_EQ(report, c.report);
    }
}

TEST_F(GdpErrorLog, NothingDecodedForNoRecords) {
    std::string report = "before";
    int code = 42;
    // One complete flash reset record for channel 0 and bank 0: kind 16, then zeros. The first two
    // calls must ignore it because their count is zero or negative.
    const u8 log[32] = {16};
    EXPECT_EQ(ParseGDPErrorLog(0, log, sizeof log, kGdpErrorLogPort, report, &code), GDP_LOG_OK);
    EXPECT_EQ(ParseGDPErrorLog(-3, log, sizeof log, kGdpErrorLogPort, report, &code), GDP_LOG_OK);
    // A null code pointer is allowed. The record is still decoded, and its text is appended to
    // what the report already holds.
    EXPECT_EQ(ParseGDPErrorLog(1, log, sizeof log, kGdpErrorLogPort, report, nullptr), GDP_LOG_OK);
    EXPECT_EQ(report, "beforeFlash RESET fail. Ch#00, Bank#00\r\n");
    EXPECT_EQ(code, 42);
}

// The log as the diagnostic program hands it out, through the vendor command.
class GdpErrorLogFromDrive : public testsupport::SimStationTest {};

TEST_F(GdpErrorLogFromDrive, DecodesTheProgramsLog) {
    drivesim::DriveConfig config;
    config.mode = drivesim::ControllerMode::Diagnostic;
    auto drive = AddSata(kGdpErrorLogPort, config);
    GdpErrorLogWriter w;
    // This fixture does not set the flash geometry, so the setting line is expected to show 00 for
    // both channel and bank.
    w.AddFlashSetting();
    w.Add(17, 2, 0);
    w.AddPairPage(1, 1);
    w.Add(20, 0, 0);
    // The stored bytes include the count in byte 0, so the log read back is split in the same way
    // as in Decode.
    drive->State<drivesim::ControllerState>().errorLog = w.Bytes();
    u8 log[kErrorInfoListBytes];
    ASSERT_TRUE(VA_GDP_GetErrorLog(kGdpErrorLogPort, log));
    std::string report;
    int code = 0;
    EXPECT_EQ(ParseGDPErrorLog(log[0], log + 1, sizeof log - 1, kGdpErrorLogPort, report, &code), GDP_LOG_OK);
    EXPECT_EQ(report,
              "Flash Setting - Ch:00 , Bank:00\r\nRead Flash ID Fail. Ch#02, Bank#00\r\n"
              "Scan Result - C:1 B:1 Pair Page Mismatched!\r\nTest SRAM Memory Fail\r\n");
    // Three of the records carry codes; the SRAM one comes last and decides.
    EXPECT_EQ(code, kErrSramTest);
}

}  // namespace
