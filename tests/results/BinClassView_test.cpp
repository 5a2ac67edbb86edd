// The bin-class viewer: the worst class of each chip enable, its place in the firmware's numbering,
// the lines the window shows, and what it reads of a simulated drive after a sorting run.
#include "KQLib/results/BinClassView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../SortResultFixture.h"
#include "KQLib/records/AP_FlashSet.h"

namespace {

using results::BinClassGeometry;
using results::BinClassTable;
using results::kBinFailed;
using results::kBinUnset;
using DieClasses = std::array<std::array<u8, 16>, 4>;

// Starts each expected table from "not available" in every cell. A zero-filled table would not do,
// because class 0 is a real outcome that prints as "Bin(0)", while an unset cell prints as "NA".
BinClassTable Unset() {
    BinClassTable t;
    for (auto& row : t) row.fill(kBinUnset);
    return t;
}

TEST(BinClassWorst, WorstOfEachCeInTheFirmwaresNumbering) {
    struct Case {
        const char* what;
        BinClassGeometry g;
        DieClasses dies;
        // (firmware channel, firmware bank, class) that must differ from "not available"
        std::vector<std::array<u8, 3>> set;
    };
    // Dies left out of the list keep class 0, which means no bin matched, not "not available".
    // That is why the expected sets below spell out a 0 for each chip enable the geometry has but
    // the list omits.
    const auto dies = [](std::initializer_list<std::array<u8, 3>> list) {
        DieClasses d{};
        for (const auto& [c, e, v] : list) d[c][e] = v;
        return d;
    };
    BinClassGeometry twoByFour;
    twoByFour.channels = 2;
    twoByFour.banks = 4;
    // With two LUNs, the second die of a chip enable sits `banks` places further on. With 4 banks,
    // indexes 0 and 4 are both CE0, so classes 3 and 7 there merge into 7.
    BinClassGeometry twoLuns = twoByFour;
    twoLuns.luns = 2;
    // The map is indexed by physical channel and gives the firmware channel, so class 4 on
    // physical channel 0 is expected in row 1 and class 6 on channel 1 in row 0.
    BinClassGeometry swapped = twoByFour;
    swapped.fwChannel = {1, 0, 2, 3};
    // Physical channel 1 maps to 7 and bank 3 to 9, neither of which has a cell in the table. Only
    // channel 0 with banks 0 to 2 is left to expect, and class 6 on channel 1 must appear nowhere.
    BinClassGeometry outside = twoByFour;
    outside.fwChannel = {0, 7, 2, 3};
    outside.fwBank = {0, 1, 2, 9, 4, 5, 6, 7};
    BinClassGeometry fourChannels = twoByFour;
    fourChannels.channels = 4;
    // Worst is not the largest number: a failed die beats class 0, class 0 beats any bin, and
    // among bins the higher one wins. So 10 with 0 gives 0, 10 with 9 gives 10, and 0 with a
    // failed die gives failed.
    const std::vector<Case> cases = {
        {"2 x 4 drive: CE4-7 stay NA",
         twoByFour,
         dies({{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {1, 0, 5}, {1, 1, 6}, {1, 2, 7}, {1, 3, 8}}),
         {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {1, 0, 5}, {1, 1, 6}, {1, 2, 7}, {1, 3, 8}}},
        {"two LUNs with bins 3 and 7: Bin(7)",
         twoLuns,
         dies({{0, 0, 3}, {0, 4, 7}, {0, 1, 2}, {0, 5, 1}}),
         {{0, 0, 7}, {0, 1, 2}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}}},
        {"a failed die fails its CE whatever the other die's bin",
         twoLuns,
         dies({{0, 0, 1}, {0, 4, kBinFailed}, {1, 1, kBinFailed}, {1, 5, 10}}),
         {{0, 0, kBinFailed},
          {0, 1, 0},
          {0, 2, 0},
          {0, 3, 0},
          {1, 0, 0},
          {1, 1, kBinFailed},
          {1, 2, 0},
          {1, 3, 0}}},
        {"no bin matched is worse than any bin",
         twoLuns,
         dies({{0, 0, 10}, {0, 4, 0}, {0, 1, 10}, {0, 5, 9}, {0, 2, 0}, {0, 6, kBinFailed}}),
         {{0, 0, 0}, {0, 1, 10}, {0, 2, kBinFailed}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}}},
        {"channel order {1, 0}: physical channel 0 shows under CH1",
         swapped,
         dies({{0, 0, 4}, {1, 0, 6}}),
         {{1, 0, 4}, {0, 0, 6}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}}},
        {"a firmware channel or bank past the table is left out",
         outside,
         dies({{0, 0, 4}, {1, 0, 6}}),
         {{0, 0, 4}, {0, 1, 0}, {0, 2, 0}}},
        {"four channels: all four in the table",
         fourChannels,
         dies({{3, 3, 5}}),
         {{0, 0, 0},
          {0, 1, 0},
          {0, 2, 0},
          {0, 3, 0},
          {1, 0, 0},
          {1, 1, 0},
          {1, 2, 0},
          {1, 3, 0},
          {2, 0, 0},
          {2, 1, 0},
          {2, 2, 0},
          {2, 3, 0},
          {3, 0, 0},
          {3, 1, 0},
          {3, 2, 0},
          {3, 3, 5}}},
    };
    for (const Case& c : cases) {
        BinClassTable want = Unset();
        // The whole table is compared, so a class written to a cell that is not listed fails the
        // case as well as a wrong class in a listed one.
        for (const auto& [fc, fb, v] : c.set) want[fc][fb] = v;
        EXPECT_EQ(results::WorstBinClasses(c.dies, c.g), want) << c.what;
    }
}

TEST(BinClassLines, FirmwareChannelsZeroAndOneWithFailAndNa) {
    BinClassTable t = Unset();
    t[0][0] = 3;
    t[1][0] = kBinFailed;
    t[0][1] = 0;
    const std::vector<std::string> lines = results::BinClassLines(t, 2);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "######## -\tCH0\tCH1\t-\n");
    EXPECT_EQ(lines[1], "##### CE0  -\tBin(3)\tFail\t-\n");
    EXPECT_EQ(lines[2], "##### CE1  -\tBin(0)\tNA\t-\n");
    EXPECT_EQ(lines[8], "##### CE7  -\tNA\tNA\t-\n");
}

// Every channel of the flash has its column, and a firmware channel beyond them that holds a
// class too: a failed die on any channel shows.
TEST(BinClassLines, AColumnPerChannelSoNoFailIsHidden) {
    struct Case {
        const char* what;
        int channels;
        int failChannel;  // firmware channel of a failed CE5, or -1
        const char* head;
        const char* ce5;
    };
    // The column count is the largest of two, the flash's channels, and the highest firmware
    // channel holding a class plus one. Two channels with a failure on firmware channel 2
    // therefore give three columns.
    const Case cases[] = {
        {"one channel keeps two columns", 1, -1, "######## -\tCH0\tCH1\t-\n", "##### CE5  -\tNA\tNA\t-\n"},
        {"four channels, failed die on channel 3", 4, 3, "######## -\tCH0\tCH1\tCH2\tCH3\t-\n",
         "##### CE5  -\tNA\tNA\tNA\tFail\t-\n"},
        {"four channels, all clean on channel 3", 4, -1, "######## -\tCH0\tCH1\tCH2\tCH3\t-\n",
         "##### CE5  -\tNA\tNA\tNA\tNA\t-\n"},
        {"two channels mapped to firmware channel 2", 2, 2, "######## -\tCH0\tCH1\tCH2\t-\n",
         "##### CE5  -\tNA\tNA\tFail\t-\n"},
    };
    for (const Case& c : cases) {
        BinClassTable t = Unset();
        // The -1 of a case without a failure must be skipped, since cast to size_t it would index
        // far outside the table.
        if (c.failChannel >= 0) t[static_cast<size_t>(c.failChannel)][5] = kBinFailed;
        const std::vector<std::string> lines = results::BinClassLines(t, c.channels);
        ASSERT_EQ(lines.size(), 9u) << c.what;
        EXPECT_EQ(lines[0], c.head) << c.what;
        EXPECT_EQ(lines[6], c.ce5) << c.what;
    }
}

// Sets up a drive of two channels by two banks with one LUN, an identity bank map and both bin
// switches on. SetUp runs before each test, so a test may turn the switches off without affecting
// the next.
class BinClassDrive : public testsupport::SortResultDriveTest {
protected:
    void SetUp() override {
        SortResultDriveTest::SetUp();
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 2;
        AP_Flash.ucLun = 1;
        for (int k = 0; k < 8; ++k) AP_INIState.FwBankSet[k] = static_cast<u8>(k);
        AP_RDT_Param.RDT_Bin = 1;
        AP_INIState.EnBinClassUI = 1;
        AP_RDT_Param.Bin1ClassType = 1;
        AP_RDT_Param.Level1_Value = 2;  // bin 1: fewer than 2 bad blocks in each plane
        AP_RDT_Param.Bin2ClassType = 1;
        AP_RDT_Param.Level2_Value = 10;
    }
};

TEST_F(BinClassDrive, ShowsTheWorstClassPerCeAfterASortingRun) {
    const drivesim::SimSortRun run;
    drivesim::SimSortDie d00 = Die(0, 0), d01 = Die(0, 1), d10 = Die(1, 0), d11 = Die(1, 1);
    // The second number of each entry is a plane mask: 1 is plane 0, 2 is plane 1. Plane 0 thus
    // has two bad blocks, which is not below bin 1's limit of 2 but is below bin 2's limit of 10.
    d01.badBlocks = {{100, 1}, {101, 1}, {102, 2}};  // bin 2
    d10.testResult = 1;                              // failed
    d11.lost = true;                                 // no result: failed too
    for (const auto& d : {d00, d01, d10}) Write(run, d);
    Write(run, d11);

    const results::BinClassShow s = results::BinClassFormShow(kPort);
    EXPECT_EQ(s.mode, 1);
    EXPECT_TRUE(s.message.empty());
    // The mode line and the column heading come before the eight chip enables, so CEn is at index
    // n + 2.
    ASSERT_EQ(s.memo.size(), 10u);
    EXPECT_EQ(s.memo[0], "######### - GDP Mode Port(7)\n");
    EXPECT_EQ(s.memo[2], "##### CE0  -\tBin(1)\tFail\t-\n");
    EXPECT_EQ(s.memo[3], "##### CE1  -\tBin(2)\tFail\t-\n");
    // The drive has two banks, so CE2 has no die and must read NA, unlike the lost die on CE1,
    // which reads Fail.
    EXPECT_EQ(s.memo[4], "##### CE2  -\tNA\tNA\t-\n");
}

// A die whose block lacks "SORT" (never finished, or left from an older run) has no result for the
// bins: its CE shows "Fail", never the bin its stale record would give.
TEST_F(BinClassDrive, AnUnsignedBlockIsNoBin) {
    const drivesim::SimSortRun run;
    drivesim::SimSortDie unsignedDie = Die(1, 1);
    unsignedDie.unsignedMark = true;
    for (const auto& d : {Die(0, 0), Die(0, 1), Die(1, 0), unsignedDie}) Write(run, d);
    const results::BinClassShow s = results::BinClassFormShow(kPort);
    ASSERT_EQ(s.memo.size(), 10u);
    EXPECT_EQ(s.memo[2], "##### CE0  -\tBin(1)\tBin(1)\t-\n");
    EXPECT_EQ(s.memo[3], "##### CE1  -\tBin(1)\tFail\t-\n");
}

TEST_F(BinClassDrive, RefusalsAndSwitches) {
    WriteAll(drivesim::SimSortRun{});
    // Either switch off: the mode line and nothing more.
    AP_INIState.EnBinClassUI = 0;
    results::BinClassShow s = results::BinClassFormShow(kPort);
    EXPECT_EQ(s.memo.size(), 1u);
    EXPECT_TRUE(s.message.empty());
    // Turned back on so that the next check has RDT_Bin as the one switch that is off.
    AP_INIState.EnBinClassUI = 1;
    AP_RDT_Param.RDT_Bin = 0;
    EXPECT_EQ(results::BinClassFormShow(kPort).memo.size(), 1u);
    // No drive answering IDENTIFY: mode 2, and the reason.
    AP_RDT_Param.RDT_Bin = 1;
    s = results::BinClassFormShow(kPort + 1);
    EXPECT_EQ(s.mode, 2);
    // rfind with position 0 tests for a prefix, leaving the rest of the message free. Ports are
    // shown counted from one, so kPort + 1 appears as Port(8).
    EXPECT_EQ(s.message.rfind("Port(8): the drive's mode is unknown", 0), 0u) << s.message;
    EXPECT_TRUE(s.memo.empty());
    // A drive in its system firmware: the request to load the diagnostic program.
    drive_->SetMode(drivesim::ControllerMode::SystemFirmware);
    s = results::BinClassFormShow(kPort);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.message, "Please load GDP or RDT !");
}

}  // namespace
