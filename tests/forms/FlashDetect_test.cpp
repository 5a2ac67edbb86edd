// The flash auto-detect's rules on plain data: the module table's checks, the flash-list look-up
// with its candidates and die map, the chooser's lines and close rule, the timing profile code and
// the DQS sweep report.
#include "KQLib/forms/FlashDetect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/forms/NandSweep.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/FlashList.h"

namespace {

using Id = std::array<u8, 6>;

// Runs the flash detection, the timing profile code and the sweep report on hand-made data. Module
// builds a raw reply, ParseFlashModule turns it into a table, and DetectFlash compares the IDs in
// that table with the fixture's records. The detection tests alter a few reply bytes or the record
// list before that path runs, then check the result, its copy into the settings records, and the
// chooser functions that work on candidates. The byte offsets written by the helpers have to agree
// with what the parser reads. The timing and sweep tests use no fixture.
_FlashRecord FlashDetectRecord(const char* name, const char* part, Id id, u8 luns) {
    _FlashRecord r{};
    std::snprintf(r.sFlashName, sizeof r.sFlashName, "%s", name);
    std::snprintf(r.sPartNumber, sizeof r.sPartNumber, "%s", part);
    std::memcpy(r.ucFlashID, id.data(), 6);
    r.ucLunNum = luns;
    // These four values are the same for every test record and show up again in the expected
    // chooser line.
    r.ucCENum = 4;
    r.ucPageMapId = 1;
    r.ucFlashIF = 8;
    r.ucPlanes = 2;
    return r;
}

// A module reply: channels 0..ch-1 and chip enables 0..ce-1, each position answering with id.
std::vector<u8> Module(int ch, int ce, Id id) {
    // Counts and number lists lie below byte 64, the pairs of empty positions fill 64 to 127, and
    // the IDs start at 128.
    std::vector<u8> b(512, 0);
    b[7] = static_cast<u8>(ch);
    b[8] = static_cast<u8>(ce);
    b[9] = static_cast<u8>(ce);
    for (int i = 0; i < ce; ++i) b[10 + i] = static_cast<u8>(i);
    for (int i = 0; i < ch; ++i) b[18 + i] = static_cast<u8>(i);
    // 0xFF in the CE byte marks a pair as unused. Left at zero, the 32 pairs would name CE 0 of
    // channel 0 as empty.
    for (int k = 0; k < 32; ++k) b[64 + 2 * k] = 0xFF;
    // Each position takes seven bytes and each channel has room for eight positions, so CE 1 of
    // channel 1 starts at 128 + 7 * 9 = 191. The seventh byte stays 0.
    for (int c = 0; c < ch; ++c)
        for (int e = 0; e < ce; ++e) std::memcpy(&b[128 + 7 * (c * 8 + e)], id.data(), 6);
    std::memcpy(b.data(), id.data(), 6);
    return b;
}
// Overwrites the ID of one position only; the ID at the start of the reply stays as Module wrote
// it.
void SetId(std::vector<u8>& b, int ch, int ce, Id id) {
    std::memcpy(&b[128 + 7 * (ch * 8 + ce)], id.data(), 6);
}

constexpr Id kA = {0x2C, 0xC3, 0x08, 0x32, 0xEA, 0x30};
constexpr Id kB = {0x98, 0xDE, 0x94, 0x93, 0x76, 0xD1};

class FlashDetectTest : public ::testing::Test {
protected:
    // A refused table fails the test through EXPECT, since ASSERT cannot be used in a function
    // that returns a value. The empty table returned then avoids reading an optional that holds
    // nothing.
    FlashModuleTable Table(const std::vector<u8>& b) {
        auto t = ParseFlashModule(b);
        EXPECT_TRUE(t);
        return t ? *t : FlashModuleTable{};
    }
    // Reads list and vendors at the time of the call, so a test may change them between two
    // detections.
    FlashDetection Detect(const std::vector<u8>& b) { return DetectFlash(Table(b), list, vendors); }

    // Vendor 0: records 0-1; vendor 1: records 2-3.
    std::vector<_FlashRecord> list = {
        FlashDetectRecord("AAA00001", "PARTA1X", kA, 1), FlashDetectRecord("AAA00002", "PARTA2X", kA, 2),
        FlashDetectRecord("BBB00001", "PARTB1X", kB, 2), FlashDetectRecord("BBB00002", "PARTB2Y", kB, 2)};
    // Each entry is the index of a vendor's first record in list, so a test that rebuilds list has
    // to keep the two in step.
    std::vector<i32> vendors = {0, 2};
};

TEST_F(FlashDetectTest, ModuleTablesThatCannotBeUsedAreRefused) {
    struct Case {
        const char* name;
        void (*change)(std::vector<u8>&);
        const char* why;
    } cases[] = {
        {"no channel", [](std::vector<u8>& b) { b[7] = 0; }, "0 channels and 2 banks do not fit the die map"},
        {"five channels", [](std::vector<u8>& b) { b[7] = 5; },
         "5 channels and 2 banks do not fit the die map"},
        {"nine banks", [](std::vector<u8>& b) { b[8] = 9; }, "2 channels and 9 banks do not fit the die map"},
        {"channel 4 listed", [](std::vector<u8>& b) { b[19] = 4; }, "channel number 4 is past channel 3"},
        {"CE 8 listed", [](std::vector<u8>& b) { b[11] = 8; }, "chip-enable number 8 is past CE 7"},
        {"empty pair past the map", [](std::vector<u8>& b) { b[64] = 2, b[65] = 7; },
         "empty position (CE 2, channel 7) is outside the die map"},
    };
    // Every case starts from a fresh, valid 2 by 2 reply, so the reason given can only come from
    // that case's change.
    for (const Case& c : cases) {
        std::vector<u8> b = Module(2, 2, kA);
        c.change(b);
        std::string why;
        EXPECT_FALSE(ParseFlashModule(b, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    std::string why;
    // The length is judged before the counts: these zero bytes would otherwise be refused for
    // having 0 channels.
    EXPECT_FALSE(ParseFlashModule(std::vector<u8>(100, 0), &why));
    EXPECT_EQ(why, "short reply");
}

TEST_F(FlashDetectTest, OneTypeAtEveryPositionIsOneCandidateWithItsDieMap) {
    std::vector<u8> b = Module(2, 2, kA);
    // A pair holds the CE first and the channel second. Both are 1 here, so the order shows only
    // in other tests.
    b[64] = 1, b[65] = 1;  // CE 1 of channel 1 is an empty position
    SetId(b, 1, 1, {});
    const FlashModuleTable t = Table(b);
    // The first record of the ID matches; the second has the same ID but another LUN count.
    const FlashDetection d = DetectFlash(t, list, vendors);
    ASSERT_TRUE(d.found);
    ASSERT_EQ(d.candidates.size(), 2u);
    // The candidate carries the part number without its last character: PARTA1X becomes PARTA1.
    EXPECT_EQ(d.candidates[0].partNumber, "PARTA1");
    EXPECT_EQ(d.candidates[1].record, 1);
    EXPECT_EQ(d.candidates[1].code, 1);
    // The last record matched at a position gives its LUN count.
    EXPECT_EQ(d.lunMap[0][0], 2);
    EXPECT_EQ(d.lunMap[1][1], kNoLun);
    EXPECT_EQ(d.lunNumCount, 6);    // three positions of two LUNs
    EXPECT_EQ(d.lunSet[0], 0x33u);  // CE0 and CE1, LUN 0 and 1
    // Each chip enable has four bits. CE 1 of this channel is empty, so only bits 0 and 1 of CE 0
    // are set.
    EXPECT_EQ(d.lunSet[1], 0x03u);
    EXPECT_EQ(d.maxChNum, 2);
    EXPECT_EQ(d.maxCENum, 2);
    EXPECT_EQ(d.dieReMap[1][1], 0xFF);
    EXPECT_EQ(d.dieReMap[0][1], 1);

    _AP_INIState s{};
    _AP_FlashSet flash{};
    ApplyFlashDetection(t, d, s, flash);
    EXPECT_EQ(flash.ucChannel, 2);
    EXPECT_EQ(flash.ucBankNum, 2);
    // The settings records hold the maps flat, eight chip enables per channel, so channel 1, CE 1
    // is entry 9 here and in the two maps below.
    EXPECT_EQ(s.LunMap[1 * 8 + 1], kNoLun);
    EXPECT_EQ(s.DiePh[9], 0xFF);
    EXPECT_EQ(s.DieReMap[9], 0xFF);
    EXPECT_EQ(s.CEMapEn[0] + s.CEMapEn[1] + s.CEMapEn[2], 2);
    EXPECT_EQ(s.CHMapEn[1], 1);
    EXPECT_EQ(s.LunSetC1, 0x03u);
}

TEST_F(FlashDetectTest, SameIdDifferentPartNumbersAreBothOfferedAndRepeatsOnce) {
    std::vector<u8> b = Module(4, 2, kB);
    const FlashDetection d = Detect(b);
    ASSERT_EQ(d.candidates.size(), 2u);  // eight positions, two records each: listed once
    EXPECT_EQ(d.candidates[0].vendor, 1);
    // The code counts from the vendor's first record: record 2 minus vendors[1], which is 2, gives
    // 0.
    EXPECT_EQ(d.candidates[0].code, 0);
    EXPECT_EQ(d.candidates[1].code, 1);
    // The part numbers differ only in their last character: the same candidate.
    list[3] = FlashDetectRecord("BBB00002", "PARTB1Z", kB, 2);
    list[2] = FlashDetectRecord("BBB00001", "PARTB1X", kB, 2);
    EXPECT_EQ(Detect(b).candidates.size(), 1u);
}

TEST_F(FlashDetectTest, CandidatesStopAtTenAndLunsPastTheBoxesAreLeftOut) {
    list.clear();
    for (int i = 0; i < 12; ++i) {
        // The number is kept away from the end because the last character is dropped. Twelve
        // different part numbers remain, enough to pass the limit of ten.
        const std::string part = "PART" + std::to_string(i) + "QX";
        list.push_back(FlashDetectRecord(("N" + std::to_string(i)).c_str(), part.c_str(), kA, 8));
    }
    vendors = {0};
    const FlashDetection d = Detect(Module(1, 1, kA));
    EXPECT_EQ(d.candidates.size(), 10u);
    EXPECT_EQ(d.candidatesLeftOut, 2);
    // The map keeps the record's full count of 8, while the count and bits below stop at four.
    EXPECT_EQ(d.lunMap[0][0], 8);
    EXPECT_EQ(d.lunNumCount, 4);  // four boxes per chip enable
    EXPECT_EQ(d.lunSet[0], 0x0Fu);
}

TEST_F(FlashDetectTest, NoMatchKeepsTheModuleTablesAndSaysWhatWasRead) {
    std::vector<u8> b = Module(2, 2, {0x45, 1, 2, 3, 4, 5});
    // Marks CE 3 of channel 0 as empty. It lies past the two banks but inside the map of eight, so
    // the text below shows an X there.
    b[64] = 3, b[65] = 0;
    const FlashModuleTable t = Table(b);
    const FlashDetection d = DetectFlash(t, list, vendors);
    EXPECT_FALSE(d.found);
    EXPECT_TRUE(d.candidates.empty());
    EXPECT_EQ(d.lunNumCount, 0);
    EXPECT_EQ(d.maxChNum, 2);
    EXPECT_EQ(FlashNotFoundText(t, ""),
              "Flash's Part Number: \nFlash's CE: 2\nFlash's ID: 0x45 0x01 0x02 0x03 0x04 0x05\n"
              "SSD's Total Channel: 2\nSSD's Total Bank: 2\n"
              "\nCH[0] |  (0)O  (1)O  (2)O  (3)X  (4)O  (5)O  (6)O  (7)O "
              "\nCH[1] |  (0)O  (1)O  (2)O  (3)O  (4)O  (5)O  (6)O  (7)O ");
}

TEST_F(FlashDetectTest, ChooserLinesAndPreselection) {
    _FlashRecord r = FlashDetectRecord("ABC123", "ABC123XYZ", {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00}, 2);
    // After the two names come 4 chip enables, page map 1 and interface 8; the two 2s are the
    // planes and LUNs.
    EXPECT_EQ(FlashChooserLine(r),
              "ABC123  /  ABC123XYZ (4CE) (1) (8) (2) (2) (0x2C,0xC4,0x08,0x32,0xA6,0x00)");
    const FlashDetection d = Detect(Module(1, 1, kB));
    EXPECT_EQ(ChooserPreselection(d.candidates, ""), 0);
    // The last character of the wanted part number is dropped and the candidates beginning with
    // the rest are sought: PARTB1Q gives PARTB1, row 0. With no match, row 0 is chosen.
    EXPECT_EQ(ChooserPreselection(d.candidates, "PARTB1Q"), 0);
    EXPECT_EQ(ChooserPreselection(d.candidates, "PARTB2Q"), 1);
    EXPECT_EQ(ChooserPreselection(d.candidates, "PARTBQ"), 1);  // both begin with PARTB: the last
    EXPECT_EQ(ChooserPreselection(d.candidates, "OTHER"), 0);
}

TEST_F(FlashDetectTest, ClosingTheChooser) {
    std::vector<FlashCandidate> c(7);
    // Rows 2 and 3 tie at four LUNs, which lets the cases below tell the first of equals from the
    // last.
    const u8 luns[7] = {1, 2, 4, 4, 1, 1, 1};
    for (size_t i = 0; i < c.size(); ++i) c[i].luns = luns[i];
    struct Case {
        const char* name;
        std::vector<bool> selected;
        int focused;
        ChooserClose::End end;
        int applied;
        const char* message;
    } cases[] = {
        {"focused, nothing selected", {}, 4, ChooserClose::End::Apply, 4, ""},
        {"nothing focused",
         {false, true},
         -1,
         ChooserClose::End::NoneFocused,
         -1,
         "Please choose one flash type"},
        {"most LUNs wins, the first of them", {true, true, true, true}, 0, ChooserClose::End::Apply, 2, ""},
        {"2 and 4 LUNs", {false, true, false, true}, 1, ChooserClose::End::Apply, 3, ""},
        {"five selected", {true, true, true, true, true}, 0, ChooserClose::End::Apply, 2, ""},
        {"six selected",
         {true, true, true, true, true, true},
         0,
         ChooserClose::End::TooMany,
         -1,
         "FlashSelectedNum over 5"},
    };
    // The selected lists are shorter than the seven candidates; rows past their end count as not
    // selected.
    for (const Case& k : cases) {
        const ChooserClose out = CloseChooser(c, k.selected, k.focused);
        EXPECT_EQ(out.end, k.end) << k.name;
        EXPECT_EQ(out.applied, k.applied) << k.name;
        EXPECT_EQ(out.message, k.message) << k.name;
    }
    EXPECT_EQ(CloseChooser({}, {}, 0).end, ChooserClose::End::NoCandidates);
}

TEST(FlashDetectTiming, GpioAndProfileCode) {
    struct Gpio {
        u8 gpio;
        int timing;  // -1: unchanged
        const char* bits;
    } gpios[] = {{7, 1, "00111"},  {12, 1, "01100"}, {8, 2, "01000"}, {9, 2, "01001"},
                 {31, 2, "11111"}, {5, -1, "00101"}, {0, -1, "00000"}};
    // An empty optional is turned into -1 so that one comparison covers both outcomes.
    for (const Gpio& g : gpios) {
        const auto t = DefaultTimingOfGpio(g.gpio);
        EXPECT_EQ(t ? *t : -1, g.timing) << int(g.gpio);
        EXPECT_EQ(GpioBinaryText(g.gpio), g.bits);
    }
    struct Code {
        const char* code;
        bool valid;
        u16 clock;
        u8 profile;
    } codes[] = {
        {"0103302", true, 33, 2}, {"0820001", true, 200, 1}, {"0000000", false, 0, 0},      {"", false, 0, 0},
        {"08200", false, 0, 0},   {"08A0001", false, 0, 0},  {"0820001extra", true, 200, 1}};
    for (const Code& c : codes) {
        const auto p = ParseTimingProfileCode(c.code);
        ASSERT_EQ(p.has_value(), c.valid) << c.code;
        // A refused code has no clock or profile to compare.
        if (!p) continue;
        EXPECT_EQ(p->clock, c.clock) << c.code;
        EXPECT_EQ(p->profile, c.profile) << c.code;
    }
}

TEST(NandSweepReport, WindowsAgainstTheSmallestWidth) {
    struct Case {
        u8 first, last, best;
        int size;
        bool pass;
    } cases[] = {
        {0x10, 0x14, 0x12, 5, true},  // exactly the width
        {0x10, 0x15, 0x12, 6, true},   {0x10, 0x13, 0x12, 4, false},
        {0x15, 0x10, 0x12, -4, false},  // last below first: no window (wraps to 252 modulo 256)
        {0x10, 0x20, 0x30, 17, false},  // a best value outside its window
    };
    for (const Case& c : cases) {
        _NandSweepResult r{};
        r.bBestDQSI[0] = c.best;
        r.bSafeDQSI[0][0] = c.first;
        r.bSafeDQSI[0][1] = c.last;
        const SweepReport rep = MakeSweepReport(r, 5);
        EXPECT_EQ(rep.windows[0].size, c.size);
        EXPECT_EQ(rep.windows[0].pass, c.pass);
        EXPECT_EQ(rep.windows[0].Caption(), std::string("DQSI[0] Range ") + (c.pass ? "Pass!" : "Fail!"));
    }
    // Two best DQSI values, two best DQSO values, then the first and last of each channel's safe
    // windows in the same order.
    _NandSweepResult r{
        {0x12, 0x34}, {0x0F, 0x10}, {{0x10, 0x14}, {0x30, 0x38}}, {{0x0A, 0x14}, {0x0C, 0x14}}};
    const SweepReport rep = MakeSweepReport(r, 5);
    EXPECT_TRUE(rep.allPass);
    // Channel 0 goes into the low byte and channel 1 into the next: 0x12 and 0x34 give 0x3412.
    EXPECT_EQ(rep.dwDQSI, 0x3412u);
    EXPECT_EQ(rep.dwDQSO, 0x100Fu);
    EXPECT_EQ(rep.text,
              "DQS Range:Safe DQSI range:\r\nCH 0 is 0x10 ~ 0x14,size:5\r\nCH 0 best setting:18\r\n"
              "CH 1 is 0x30 ~ 0x38,size:9\r\nCH 1 best setting:52\r\nSafe DQSO range:\r\n"
              "CH 0 is 0x0A ~ 0x14,size:11\r\nCH 0 best setting:15\r\nCH 1 is 0x0C ~ 0x14,size:9\r\n"
              "CH 1 best setting:16\r\n");
}

}  // namespace
