// The ECC page of the detail window without its widgets: grid texts, cell looks, level lines, and a
// sheet filled from a simulated drive's ECC information page.
#include "KQLib/results/EccViews.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../SortResultFixture.h"
#include "KQLib/results/ResultPageSource.h"
#include "KQLib/results/ResultPages.h"

namespace {

using results::CellLook;
using results::LevelKind;

TEST(EccGrids, RowsAlwaysEndPastTheLastBlock) {
    struct Case {
        size_t count;
        size_t rows;
        std::string lastLabel;
        int valuesInLastRow;
    } cases[] = {{2048, 130, "0x000800", 0},
                 {2050, 130, "0x000800", 2},
                 {0, 2, "0x000000", 0},
                 {15, 2, "0x000000", 15}};
    for (const Case& c : cases) {
        std::vector<u8> values(c.count, 7);
        const results::TextGrid g = results::BlockGrid(values, results::kEccFiller);
        ASSERT_EQ(g.size(), c.rows) << c.count;
        EXPECT_EQ(g[0][0], "Offset (h)");
        EXPECT_EQ(g[0][16], "F");
        EXPECT_EQ(g.back()[0], c.lastLabel) << c.count;
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(g.back()[1 + k], k < c.valuesInLastRow ? "7" : "250") << c.count;
    }
    std::array<u16, 256> hist{};
    hist[0x3A] = 256;
    const results::TextGrid h = results::HistogramGrid(hist);
    ASSERT_EQ(h.size(), 17u);
    EXPECT_EQ(h[0][0], "(h)");
    EXPECT_EQ(h[4][0], "30");
    EXPECT_EQ(h[4][1 + 0xA], "256");
}

TEST(EccGrids, CellLooks) {
    struct Case {
        u8 value, threshold;
        CellLook look;
    } cases[] = {{100, 100, CellLook::Plain}, {101, 100, CellLook::Alarm}, {250, 255, CellLook::Filler},
                 {250, 10, CellLook::Filler}, {249, 10, CellLook::Alarm},  {0, 0, CellLook::Plain}};
    for (const Case& c : cases) EXPECT_EQ(results::EccCellLook(c.value, c.threshold), c.look) << int(c.value);
    EXPECT_EQ(results::HistogramCellLook(0), CellLook::Muted);
    EXPECT_EQ(results::HistogramCellLook(256), CellLook::Plain);
    EXPECT_TRUE(results::CompareDiffers(10, 14, 3));
    EXPECT_TRUE(results::CompareDiffers(14, 10, 3));
    EXPECT_FALSE(results::CompareDiffers(10, 14, 4));
}

TEST(EccLevels, LinesAndTypedLevels) {
    std::array<u16, 256> hist{};
    hist[101] = 20;
    hist[255] = 10;
    hist[0] = 5;
    hist[100] = 3;
    EXPECT_EQ(results::LevelLine(LevelKind::Greater, 100, hist, 2000),
              "Greater then Error Bit(0x64) have 30 block, 1.50000%  \n");
    EXPECT_EQ(results::LevelLine(LevelKind::Greater, 255, hist, 2000),
              "Greater then Error Bit(0xFF) have 0 block, 0.00000%  \n");
    EXPECT_EQ(results::LevelLine(LevelKind::Less, 0, hist, 2000),
              "Less then Error Bit(0x00) have 0 block, 0.00000%  \n");
    EXPECT_EQ(results::LevelLine(LevelKind::Equal, 100, hist, 0),
              "Equal to Error Bit(0x64) have 3 block, 0.00000%  \n");
    // Levels are whole numbers 0-255; anything else is refused, not taken modulo 256.
    EXPECT_EQ(results::ParseLevel(" 7 "), 7);
    EXPECT_EQ(results::ParseLevel("255"), 255);
    for (const char* bad : {"", "abc", "300", "-1", "7x"}) EXPECT_FALSE(results::ParseLevel(bad)) << bad;
}

class EccSheetDrive : public testsupport::SortResultDriveTest {
protected:
    static constexpr u16 kBlock = 60;
    // The ECC information page of the block of (ch, bank): "SORT_ECC", bank, channel, then values.
    void WriteEccPage(u8 ch, u8 bank, const std::vector<u8>& values, bool signed_ = true) {
        std::vector<u8> page(kPageBytes, 0);
        if (signed_) std::memcpy(page.data(), "SORT_ECC", 8);
        page[8] = bank;
        page[9] = ch;
        std::copy(values.begin(), values.end(), page.begin() + 16);
        ASSERT_EQ(Nand().Program({ch, bank, kBlock, AP_FlashSet.wPageMap[results::kEccInfoSlot]}, 2, 0,
                                 page.data(), kPageBytes),
                  drivesim::NandResult::Ok);
    }
    void SetUp() override {
        SortResultDriveTest::SetUp();
        AP_Flash.wTotalBlock = 14;  // blocks of the die the ECC pages describe
        AP_Flash.wCEExtendBlock = 0;
    }
    bool Fill(u8 c, u8 e) {
        results::DriveResultPages pages(kPort);  // sized from the flash records the set-up made
        return results::FillEccSheet(pages, *state, c, e, kBlock, false);
    }
    std::unique_ptr<results::RdtDetailState> state = std::make_unique<results::RdtDetailState>();
};

TEST_F(EccSheetDrive, FillsTheSheetOfThePair) {
    AP_Flash.wTotalBlock = 3;
    WriteEccPage(1, 1, {3, 3, 5});
    ASSERT_TRUE(Fill(1, 1));
    const results::EccSheet& sheet = state->eccSheets[3];  // e x 2 channels + c
    EXPECT_TRUE(sheet.visible);
    EXPECT_EQ(sheet.caption, "C1/ B1(0)");
    EXPECT_EQ(sheet.values, (std::vector<u8>{3, 3, 5}));
    EXPECT_EQ(sheet.maxErrorBit, 5);
    EXPECT_EQ(sheet.maxErrorBitCount, 3);
    EXPECT_EQ(state->wErrorBitBlkCnt[3][3], 2);
    EXPECT_EQ(state->blkErrorBit[3 * results::kEccBlocks + 2], 5);
    EXPECT_EQ(state->blkErrorBit[3 * results::kEccBlocks + 3], 0xAA);  // past the die: untouched
    EXPECT_EQ(state->compareTables[0], (std::vector<u8>{0, 0, 0}));
    const auto& memo = state->lines["RRT_Memo"];
    EXPECT_NE(
        std::find(memo.begin(), memo.end(), "ECC_Total_BLK = 3 , MaxErrorBit = 5 ,MaxErrorBitCount = 3 \n"),
        memo.end());
}

TEST_F(EccSheetDrive, TiesAndPagesWithoutTheMark) {
    // Two values with as many blocks each: the smaller one is the most frequent.
    std::vector<u8> values(14, 9);
    std::fill(values.begin(), values.begin() + 7, 4);
    WriteEccPage(0, 0, values);
    ASSERT_TRUE(Fill(0, 0));
    EXPECT_EQ(state->eccSheets[0].maxErrorBitCount, 4);
    // A page without "SORT_ECC" is done without a sheet.
    WriteEccPage(1, 0, {1, 2}, false);
    EXPECT_TRUE(Fill(1, 0));
    EXPECT_FALSE(state->eccSheets[1].visible);
}

TEST_F(EccSheetDrive, GivenUp) {
    // A sheet past the sixteen: (c 0, e 8) on two channels.
    AP_INIState.ucCEMap[8 * 4 + 0] = 0;
    EXPECT_FALSE(Fill(0, 8));
    EXPECT_EQ(state->lines["RRT_Memo"].back(), "Over ECCinfo index 16 \n");
    AP_Flash.wTotalBlock = 8193;
    EXPECT_FALSE(Fill(0, 0));
    EXPECT_EQ(state->lines["RRT_Memo"].back(), "Nand Block over MAX_BLKNUM(8192)\n");
    // An unprogrammed page reads as empty: given up, the sheet stays hidden.
    AP_Flash.wTotalBlock = 10;
    EXPECT_FALSE(Fill(1, 1));
    EXPECT_FALSE(state->eccSheets[3].visible);
}

}  // namespace
