// The detail window's tools: the bad-block count table, the ECC compare-file loader and the UART
// log pages read from a simulated drive.
#include "KQLib/results/RdtDetailTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KilledSave.h"
#include "SimTestSupport.h"

namespace {

namespace fs = std::filesystem;
using results::RdtDetailState;
using RdtDetailToolsRows = std::vector<std::vector<std::string>>;

// Each count sits in its own array with its own number, so a table built from the wrong array or
// with swapped indices shows a wrong cell. The per-LUN arrays are indexed LUN, channel, CE; the
// all-LUN arrays drop the first index, and a lun of -1 picks them.
TEST(BadBlockCounts, TableOfTheChosenTypeAndLun) {
    auto state = std::make_unique<RdtDetailState>();
    state->nLunAllBadCnt[1][0][3] = 7;
    state->nAllLunAllBadCnt[0][3] = 9;
    state->nLunFactoryBadCnt[0][2][1] = 4;
    state->nAllLunFactoryBadCnt[3][7] = 5;
    struct Case {
        bool factory;
        int lun;
        int channel, ce;
        const char* want;
    } cases[] = {{false, 1, 0, 3, "7"},
                 {false, -1, 0, 3, "9"},
                 {true, 0, 2, 1, "4"},
                 {true, -1, 3, 7, "5"},
                 {false, 0, 0, 3, "0"}};
    for (const Case& c : cases) {
        const RdtDetailToolsRows rows = results::BadBlockCountRows(*state, c.factory, c.lun);
        ASSERT_EQ(rows.size(), 4u);  // CH2 and CH3 whatever the flash has
        EXPECT_EQ(rows[2][0], "CH2");
        // Nine cells are the channel label and eight CE columns, so CE 3 is read at column 4.
        ASSERT_EQ(rows[c.channel].size(), 9u);
        EXPECT_EQ(rows[c.channel][1 + c.ce], c.want) << c.factory << " " << c.lun;
    }
    // LUN 8 is past the last one, and the result is no rows at all rather than a table of zeros.
    EXPECT_TRUE(results::BadBlockCountRows(*state, false, 8).empty());
    for (auto [luns, want] : std::vector<std::pair<u32, int>>{{1, 1}, {2, 2}, {4, 4}, {8, 8}})
        EXPECT_EQ(results::EnabledLunButtons(luns), want);
    // Counts other than 1, 2, 4 and 8 give no value, so a caller has to test the result before
    // using it.
    EXPECT_FALSE(results::EnabledLunButtons(3));
    EXPECT_FALSE(results::EnabledLunButtons(0));
}

class CompareFiles : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    fs::path dir = fs::temp_directory_path() / ("fenmora_compare_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path Write(const char* name, size_t bytes) {
        std::vector<char> data(bytes);
        // Bytes run from 1 to 200 and repeat, never 0, so a zero in a loaded table can only come
        // from the fill.
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(1 + i % 200);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(dir / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
        return dir / name;
    }
};

TEST_F(CompareFiles, ShortFilesAreZeroFilledAndLongOnesCut) {
    const auto shortFile = results::LoadCompareTable(Write("short.raw", 100), 1000);
    ASSERT_TRUE(shortFile);
    ASSERT_EQ(shortFile->size(), 1000u);
    // Byte 99 is 1 + 99 = 100, the last one from the file; the fill starts at index 100.
    EXPECT_EQ((*shortFile)[99], 100);
    EXPECT_EQ((*shortFile)[100], 0);
    EXPECT_EQ((*shortFile)[999], 0);

    const auto longFile = results::LoadCompareTable(Write("long.raw", 9000), 500);
    ASSERT_TRUE(longFile);
    EXPECT_EQ(longFile->size(), 500u);
    // A block count past the 8,192 blocks a table holds is cut to them.
    const auto huge = results::LoadCompareTable(Write("huge.raw", 9000), 9000);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), results::kCompareMaxBlocks);
    // The last entry kept: 8191 % 200 is 191, so the byte is 192.
    EXPECT_EQ((*huge)[8191], 1 + 8191 % 200);

    // A missing file gives no table, unlike a short one, which is filled up.
    EXPECT_FALSE(results::LoadCompareTable(dir / "missing.raw", 100));
}

class UartLog : public testsupport::SimStationTest {
protected:
    static constexpr u8 kPort = 3;
    static constexpr u32 kSpp = 8;
    fs::path base = fs::temp_directory_path() / ("fenmora_uart_" + std::to_string(::getpid()));

    void SetUp() override {
        SimStationTest::SetUp();
        drivesim::DriveConfig config;
        config.mode = drivesim::ControllerMode::Diagnostic;
        drive_ = AddSata(kPort, config);
        SmallNand(*drive_, 64, 192, kSpp, 5);
        // The same 64 blocks and 192 pages as the simulated flash. GetUartLog is not passed the
        // geometry, so these globals must agree with the drive.
        AP_FlashSet.wBlocks = 64;
        AP_FlashSet.wPages = 192;
        fs::create_directories(base);
    }
    void TearDown() override {
        fs::remove_all(base);
        SimStationTest::TearDown();
    }
    // Pages 128 on of the block but `skip` (left erased), each filled with its page number's low byte.
    void Fill(u8 ch, u8 bank, u16 block, u16 skip = 0) {
        const u32 bytes = drivesim::Nand(*drive_).RowBytes();
        for (u16 p = 128; p < 192; ++p) {
            // The default skip of 0 never matches, because p starts at 128; every page is then
            // written.
            if (p == skip) continue;
            const std::vector<u8> data(bytes, static_cast<u8>(p));
            drivesim::Nand(*drive_).Program({ch, bank, block, p}, 2, 0, data.data(), bytes);
        }
    }
    // Bare file names, sorted because a directory iterator promises no order. A folder that was
    // never made gives an empty list.
    std::vector<fs::path> Files() const {
        std::vector<fs::path> out;
        if (fs::exists(base / "SORTFWUartLog"))
            for (const auto& e : fs::directory_iterator(base / "SORTFWUartLog"))
                out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::shared_ptr<drivesim::SimDrive> drive_;
};

// The log runs from page 128 to the block's last page, here 191, which makes 192 - 128 = 64 files.
TEST_F(UartLog, EachPageOfTheBlockIsSavedWhole) {
    Fill(1, 1, 20);
    const results::UartLogOutcome o = results::GetUartLog(kPort, {1, 1, 20}, base);
    EXPECT_EQ(o.saved, 64);
    EXPECT_TRUE(o.message.empty());
    const fs::path first = base / "SORTFWUartLog" / "Sorting_CH01_BK01_Lun00_UartLog_Page128.raw";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(fs::file_size(first), kSpp * 512);  // one page of the page's size
    std::ifstream in(first, std::ios::binary);
    // The first byte is the page number Fill wrote, which shows that the file holds the page its
    // name gives.
    EXPECT_EQ(in.get(), 128);
    EXPECT_TRUE(fs::exists(base / "SORTFWUartLog" / "Sorting_CH01_BK01_Lun00_UartLog_Page191.raw"));
}

// A press killed half-way leaves no page cut short; the next press removes the temporary it left
// (whichever block it reads) and saves its pages whole.
TEST_F(UartLog, AKilledPressLeavesNoTemporary) {
    Fill(1, 1, 20);
    Fill(0, 0, 9);
    ASSERT_TRUE(testsupport::KilledDuring(10, [&] { results::GetUartLog(kPort, {1, 1, 20}, base); }));
    EXPECT_EQ(testsupport::Leftovers(base).size(), 1u);
    const results::UartLogOutcome o = results::GetUartLog(kPort, {0, 0, 9}, base);
    EXPECT_EQ(o.saved, 64);
    EXPECT_EQ(testsupport::Leftovers(base), std::vector<std::string>{});
    // Channel and bank are part of the file name, so the second press does not overwrite the nine
    // pages of the first. The kill came during the tenth save, hence nine whole pages and one
    // temporary.
    EXPECT_EQ(Files().size(), 9u + 64u);  // the killed press's whole pages stay
}

// An uncorrectable page is noted and passed over, leaving 64 - 2 = 62 saved. The message names the
// first failed page and only counts the others.
TEST_F(UartLog, FailedReadsGoOnWithOneMessage) {
    Fill(0, 0, 9);
    drivesim::Nand(*drive_).MakeUncorrectable({0, 0, 9, 140});
    drivesim::Nand(*drive_).MakeUncorrectable({0, 0, 9, 150});
    const results::UartLogOutcome o = results::GetUartLog(kPort, {0, 0, 9}, base);
    EXPECT_FALSE(o.statusStopped);
    EXPECT_EQ(o.saved, 62);
    EXPECT_EQ(o.readFailed, (std::vector<u16>{140, 150}));
    EXPECT_EQ(o.message, "RDT Page read: fail. Block:9  Page:140 and 1 more pages");
}

// Pages 131 to 191 are programmed too, so two saved files prove that the empty page ended the loop
// and was not just skipped.
TEST_F(UartLog, AStatusFailureEndsTheLoop) {
    Fill(0, 0, 9, 130);  // page 130 reads as empty: status 0
    const results::UartLogOutcome o = results::GetUartLog(kPort, {0, 0, 9}, base);
    EXPECT_TRUE(o.statusStopped);
    EXPECT_EQ(o.saved, 2);
    EXPECT_EQ(Files(), (std::vector<fs::path>{"Sorting_CH00_BK00_Lun00_UartLog_Page128.raw",
                                              "Sorting_CH00_BK00_Lun00_UartLog_Page129.raw"}));
}

// The flash has blocks 0 to 63, channels 0 and 1, and banks 0 and 1. Block 300 matters because its
// low byte, 300 - 256 = 44, would be a valid block.
TEST_F(UartLog, RefusalsBeforeAnyRead) {
    struct Case {
        const char* what;
        results::UartLogRequest at;
    } cases[] = {{"block 300 (no longer cut to 44)", {0, 0, 300}},
                 {"channel past the flash", {2, 0, 5}},
                 {"bank past the flash", {0, 2, 5}},
                 {"negative block", {0, 0, -1}}};
    for (const Case& c : cases) {
        // Taken anew for each case; an unchanged count afterwards shows that the request was
        // refused before the flash was touched.
        const u32 reads = drivesim::Nand(*drive_).ReadCount();
        const results::UartLogOutcome o = results::GetUartLog(kPort, c.at, base);
        EXPECT_EQ(o.saved, 0) << c.what;
        EXPECT_NE(o.message.find("outside the flash"), std::string::npos) << c.what;
        EXPECT_EQ(drivesim::Nand(*drive_).ReadCount(), reads) << c.what;
    }
    EXPECT_TRUE(Files().empty());
    // A block of 128 pages or fewer has no UART pages.
    AP_FlashSet.wPages = 128;
    // With 128 pages the last one is 127, so the range starting at page 128 is empty.
    EXPECT_EQ(results::GetUartLog(kPort, {0, 0, 5}, base).saved, 0);
    EXPECT_TRUE(Files().empty());
}

// A block that holds no log (its first log page is empty) says so and leaves no folder behind.
TEST_F(UartLog, ABlockWithoutALogSaysSoAndLeavesNoFolder) {
    // Nothing was programmed in this test, so the very first log page reads as empty. That case
    // gets its own message, and the output folder must not exist afterwards.
    const results::UartLogOutcome o = results::GetUartLog(kPort, {1, 0, 12}, base);
    EXPECT_EQ(o.saved, 0);
    EXPECT_EQ(o.message, "Uart log: no log page in CH 1, Bank 0, Block 12");
    EXPECT_FALSE(fs::exists(base / "SORTFWUartLog"));
}

}  // namespace
