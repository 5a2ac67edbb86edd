// The timing (TMC) file readers.
#include <gtest/gtest.h>

#include <cstring>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::WriteFile;

namespace {

// Checks how timing sections of INI files become the packed words in the global AP_FwSet record. A
// test first sets the selector, clock or chip fields in the global records, because the readers
// use them to choose the section or code, then writes a small file and calls the reader on its
// path. The reader answers 1 or 0 and leaves its results in the record or in the caller's buffer,
// while the messages it raises are collected for comparison. Which files and interfaces belong to
// a flash interface code is checked separately, by value and without the fixture.
class TimingTest : public testsupport::SettingsTest {
protected:
    // Each call writes the same path again, so a test can feed several bodies in turn, but only
    // the last one is on disk.
    std::string File(const std::string& body) {
        const auto p = dir_->path() / "TMC" / "Default" / "TMC_LGC.ini";
        WriteFile(p, body);
        return p.string();
    }
    void TearDown() override {
        // The variant is program-wide state: left at Rewrite, it would change the words that later
        // tests expect.
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
    testsupport::ScriptedPromptScope prompts_;
};

TEST_F(TimingTest, EmptyInitialSectionTakesTheDefaults) {
    AP_INIState.InitTMCInterface = 1;
    // The Note line matters: a header with no key line under it counts as a missing section and
    // the read would return 0.
    ASSERT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0103300]\nNote=no timing key\n")), 1);
    const _TMC_TIMING& t = AP_FwSet.InitTMC;
    EXPECT_EQ(t.bData_IF, 1);
    // The three values fit a period of 30, which is 1000 / 33 in whole numbers: 100000 / 30 =
    // 3333, 10000 / 30 = 333 and 1000 / 30 = 33.
    EXPECT_EQ(t.wnops_tmr_unit0, 3333);
    EXPECT_EQ(t.wnops_tmr_unit1, 333);
    EXPECT_EQ(t.wnops_tmr_unit2, 33);
    EXPECT_EQ(t.wnops_tmr_unit3, 0);
    EXPECT_EQ(t.dwnifc_timing_set, 0x01010101u);
    EXPECT_EQ(t.dwpll_flash_actl, 0x1BAA97u);
    // The type name is the section's digits read as a decimal number, so 0103300 loses its leading
    // zero.
    EXPECT_EQ(t.dwTypeName, 103300u);
    // The AND gives 0xFF only when both fields have all eight low bits set, so one check covers
    // the two.
    EXPECT_EQ(t.bnops_rty_th0 & t.bnops_rty_th3, 0xFF);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(t.dwnphy_io_tx[c], 0x30u);
        EXPECT_EQ(t.dwnphy_io_rx[c], 0u);
        EXPECT_EQ(t.dwnifc_dps_mask[c], 0xF0200u);
        EXPECT_EQ(t.dwnphy_delay_sel[c], 0x1008u);
        EXPECT_EQ(t.dwnifc_cur_odt_ctl[c], 0x8000u);
    }
    EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(TimingTest, LegacyInitialTimingIsFixed) {
    AP_INIState.InitTMCInterface = 0;
    ASSERT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0003300]\nNote=no timing key\n")), 1);
    EXPECT_EQ(AP_FwSet.InitTMC.dwnifc_timing_set, 0x02020202u);
    EXPECT_EQ(AP_FwSet.InitTMC.dwTypeName, 3300u);
    for (u32 rx : AP_FwSet.InitTMC.dwnphy_io_rx) EXPECT_EQ(rx, 2u);
}

TEST_F(TimingTest, InitialSectionBySelector) {
    struct Case {
        u8 selector;
        const char* section;
        u8 dataIf;
        u32 type;
    };
    // Selectors 1 and 3 read the same section but store different interfaces, 1 and 2, so the
    // section name alone does not tell them apart. Selector 9 is outside the known range and falls
    // back to the case of 0.
    const Case cases[] = {{0, "TIMING_SETTING_TYPE_0003300", 0, 3300},
                          {1, "TIMING_SETTING_TYPE_0103300", 1, 103300},
                          {2, "TIMING_SETTING_TYPE_1003300", 2, 1003300},
                          {3, "TIMING_SETTING_TYPE_0103300", 2, 103300},
                          {9, "TIMING_SETTING_TYPE_0003300", 0, 3300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        AP_INIState.InitTMCInterface = c.selector;
        EXPECT_EQ(ReadInitTMCIni(File(std::string("[") + c.section + "]\nClock=100\n")), 1);
        EXPECT_EQ(AP_FwSet.InitTMC.bData_IF, c.dataIf);
        EXPECT_EQ(AP_FwSet.InitTMC.dwTypeName, c.type);
        EXPECT_EQ(AP_FwSet.InitTMC.dwpll_flash_actl, 0x1AA097u);
    }
}

// The clock word the firmware programs for every clock of the table; any other clock gets the
// default word.
TEST_F(TimingTest, ClockTable) {
    // The last row holds clocks without an entry of their own. 51 lies right beside 50 and still
    // gets the default word, so the match is exact and not to the nearest clock.
    const std::pair<u32, u32> table[] = {
        {50, 0x1B2097},  {66, 0x1B2A97},  {88, 0x1A9C97},   {100, 0x1AA097}, {133, 0x19A097},
        {166, 0x19A897}, {200, 0x1A2097}, {266, 0x192097},  {333, 0x192897}, {400, 0x18A097},
        {33, 0x1BAA97},  {51, 0x1BAA97},  {1000, 0x1BAA97},
    };
    AP_INIState.InitTMCInterface = 1;
    for (auto [clock, word] : table) {
        ASSERT_EQ(
            ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0103300]\nClock=" + std::to_string(clock) + "\n")), 1)
            << clock;
        EXPECT_EQ(AP_FwSet.InitTMC.dwpll_flash_actl, word) << clock;
    }
}

TEST_F(TimingTest, BestTimingAt200MHz) {
    AP_Flash.ucFlashIF = 1;
    AP_INIState.Clock = 200;
    AP_FwSet.bSetFeatureSettingProfile = 3;
    AP_INIState.BestTMCInterface = 3;
    // The section name follows the settings: 20 stands where the 200 MHz clock goes and the final
    // 3 matches the profile. With a clock of 100 and no profile set, the next test needs 0010000.
    ASSERT_EQ(ReadBestTMCIni(File("[TIMING_SETTING_TYPE_0120003]\nClock=200\n")), 1);
    const _TMC_TIMING& t = AP_FwSet.BestTMC;
    EXPECT_EQ(t.bData_IF, 2);
    // 1000 / 200 gives a period of 5, and 100000 / 5 = 20000; the next two units divide 10000 and
    // 1000 by the same 5.
    EXPECT_EQ(t.wnops_tmr_unit0, 20000);
    EXPECT_EQ(t.wnops_tmr_unit1, 2000);
    EXPECT_EQ(t.wnops_tmr_unit2, 200);
    EXPECT_EQ(t.dwnifc_timing_set, 0x05050505u);
    for (u32 m : t.dwnifc_dps_mask) EXPECT_EQ(m, 0xF0500u);
    EXPECT_EQ(t.dwpll_flash_actl, 0x1A2097u);
    EXPECT_EQ(t.dwTypeName, 120003u);
}

TEST_F(TimingTest, BestTypeNameComesFromTheSettingsClock) {
    AP_INIState.Clock = 100;
    // Two clocks are at work: the 100 in the settings picks the section, while the 600 in the file
    // sets the period and the clock word. 1000 / 600 is 1 in whole numbers, so the first unit is
    // 100000 before it is cut to 16 bits.
    ASSERT_EQ(ReadBestTMCIni(File("[TIMING_SETTING_TYPE_0010000]\nClock=600\n")), 1);
    EXPECT_EQ(AP_FwSet.BestTMC.wnops_tmr_unit0, 34464);  // low 16 bits of 100000
    EXPECT_EQ(AP_FwSet.BestTMC.dwpll_flash_actl, 0x1BAA97u);
    EXPECT_EQ(AP_FwSet.BestTMC.dwTypeName, 10000u);
}

TEST_F(TimingTest, PerChannelDigits) {
    AP_INIState.InitTMCInterface = 1;
    // In the per-channel keys the lowest hex digit belongs to channel 0. EnDQSn=0x10 therefore
    // reaches only channel 1, and EnIC_ODT=0x1000 only channel 3.
    ASSERT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0103300]\nHigh_Speed_Setting=0x57\n"
                                  "Output_Drive_Strength=12\nTiming_Mode=0x4\nDQSO=0x3210\nDQSI=0x0123\n"
                                  "Pre_Emphsis=0x7\nEnPreEmp=0x1\nDQS_Driving=0x3\nIC_Driving=0x3\n"
                                  "EnDQSn=0x10\nODT_Control=0x2\nEnIC_ODT=0x1000\n")),
              1);
    const _TMC_TIMING& t = AP_FwSet.InitTMC;
    // 0x57 is split up: the low digit 7 sets the three single-bit fields, and the high digit 5
    // becomes bODT.
    EXPECT_EQ(t.bVref, 1);
    EXPECT_EQ(t.bRE, 1);
    EXPECT_EQ(t.bHighSpeedBit2, 1);
    EXPECT_EQ(t.bODT, 5);
    EXPECT_EQ(t.bOutput_Drive_Strength, 12);
    EXPECT_EQ(t.bTiming_mode, 4);
    // DQSI fills the low byte and DQSO the top one: channel 0 has digits 3 and 0, channel 3 has 0
    // and 3.
    EXPECT_EQ(t.dwnphy_io_delay[0], 0x00000003u);
    EXPECT_EQ(t.dwnphy_io_delay[3], 0x03000000u);
    EXPECT_EQ(t.dwnphy_io_tx[0], 0xF003Fu);
    EXPECT_EQ(t.dwnphy_io_tx[1], 0x30u);
    EXPECT_EQ(t.dwnphy_io_rx[0], 0x200u);
    EXPECT_EQ(t.dwnphy_io_rx[1], 0x10000u);
    EXPECT_EQ(t.dwnifc_cur_odt_ctl[2], 0x8000u);
    EXPECT_EQ(t.dwnifc_cur_odt_ctl[3], 0x80008000u);
}

TEST_F(TimingTest, RewritePacksTheWordsItsOwnWay) {
    SetProgramVariant(ProgramVariant::Rewrite);
    AP_INIState.InitTMCInterface = 1;
    ASSERT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0103300]\nClock=200\nEnDQSn=0x0001\n")), 1);
    const _TMC_TIMING& t = AP_FwSet.InitTMC;
    EXPECT_EQ(t.dwnifc_dps_mask[0], 0xF0501u);  // flag: selector 1 at 200 MHz
    EXPECT_EQ(t.dwnphy_io_tx[0], 0x20u);
    // Channel 1 has a zero digit in EnDQSn and carries the 0x1000000 bit; channel 0 has a 1 there
    // and lacks it.
    EXPECT_EQ(t.dwnphy_io_tx[1], 0x1000020u);
    EXPECT_EQ(t.dwnphy_io_rx[0], 0x10003u);
    EXPECT_EQ(t.dwnphy_io_delay[0], 0x80000u);

    AP_INIState.InitTMCInterface = 0;
    ASSERT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0003300]\nNote=no timing key\n")), 1);
    EXPECT_EQ(AP_FwSet.InitTMC.dwnifc_timing_set, 0x01010101u);
    EXPECT_EQ(AP_FwSet.InitTMC.dwnifc_dps_mask[0], 0xF0100u);
}

TEST_F(TimingTest, FailuresReturnZero) {
    AP_INIState.InitTMCInterface = 1;
    EXPECT_EQ(ReadInitTMCIni(""), 0);
    EXPECT_EQ(AP_FwSet.InitTMC.dwTypeName, 0u);

    // A missing section is reported and is no success, though defaults are filled in; so is an
    // empty one.
    EXPECT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0103300]\n\n; emptied\n")), 0);
    // The blank line and the remark do not count as keys, so the header is found but the section
    // is still reported, with the place of its header.
    const std::string emptied =
        "[TIMING_SETTING_TYPE_0103300] is not exist! Please check Init TMCIni setting (its header on line 1 "
        "has no key line under it: an empty section is a missing one)";
    EXPECT_EQ(TimingFilesRefusal(), emptied);
    // This file has a header, but not the one selector 1 asks for, so the message comes without
    // the hint about an empty section.
    EXPECT_EQ(ReadInitTMCIni(File("[TIMING_SETTING_TYPE_0003300]\n")), 0);
    EXPECT_EQ(AP_FwSet.InitTMC.dwpll_flash_actl, 0x1BAA97u);
    // Two messages for three failed reads: the empty path fails silently.
    ASSERT_EQ(prompts_.texts().size(), 2u);
    EXPECT_EQ(prompts_.texts()[0], emptied);
    EXPECT_EQ(prompts_.texts()[1],
              "[TIMING_SETTING_TYPE_0103300] is not exist! Please check Init TMCIni setting");

    EXPECT_EQ(ReadBestTMCIni((dir_->path() / "TMC_none.ini").string()), 0);
    EXPECT_EQ(prompts_.texts().back(),
              "[TIMING_SETTING_TYPE_0000000] is not exist! Please check BestTMCini setting");

    // A clock that gives no period stops before the per-channel words.
    for (const char* clock : {"0", "1001"}) {
        // The planted value differs from the default 0x1008, so finding it afterwards proves the
        // read stopped before this word. 1000 / 1001 is 0 in whole numbers, which leaves no usable
        // period.
        AP_FwSet.InitTMC.dwnphy_delay_sel[0] = 0xABCD;
        EXPECT_EQ(ReadInitTMCIni(File(std::string("[TIMING_SETTING_TYPE_0103300]\nClock=") + clock + "\n")),
                  0);
        EXPECT_EQ(AP_FwSet.InitTMC.dwnphy_delay_sel[0], 0xABCDu);
    }
}

TEST_F(TimingTest, ProfileCodeForTheChipEnables) {
    const std::string file = File("[TMC_SELECT_2LUN]\nCH_NUM_4=0100000_0103300_0103301\n");
    AP_FlashSet.ucChannel = 4;
    AP_FlashSet.ucLunNum = 2;
    AP_FlashSet.ucBankNum = 2;
    // Ten bytes hold this marker and its terminator exactly; a seven-digit code needs eight.
    char code[10] = "unchanged";
    EXPECT_EQ(ReadBestTMCProfileIni(file, code), 1);
    EXPECT_STREQ(code, "0103300");
    AP_FlashSet.ucBankNum = 4;
    std::strcpy(code, "unchanged");
    EXPECT_EQ(ReadBestTMCProfileIni(file, code), 1);
    // A result of 1 does not mean a code was written: with four banks the buffer keeps its old
    // text, so a caller must fill it beforehand.
    EXPECT_STREQ(code, "unchanged");
    AP_FlashSet.ucLunNum = 1;  // no such section: the default codes
    AP_FlashSet.ucBankNum = 1;
    EXPECT_EQ(ReadBestTMCProfileIni(file, code), 1);
    EXPECT_STREQ(code, "0000000");
    EXPECT_EQ(ReadBestTMCProfileIni("", code), 0);
}

TEST(TimingFileChoice, ByFlashInterface) {
    struct Case {
        u8 flashIF;
        u8 init, best;
        const char* initFile;
        const char* bestFile;
    };
    // The file does not follow from the interface number: best interface 1 goes with TMC_TGL2.ini
    // for code 7 but with TMC_L2T2.ini for codes 3 and 5.
    const Case cases[] = {
        {0, 0, 0, "TMC_LGC.ini", "TMC_LGC.ini"},     {4, 0, 0, "TMC_LGC.ini", "TMC_LGC.ini"},
        {11, 0, 0, "TMC_LGC.ini", "TMC_LGC.ini"},    {1, 3, 3, "TMC_TGL2.ini", "TMC_TGL2.ini"},
        {6, 3, 3, "TMC_TGL2.ini", "TMC_TGL2.ini"},   {7, 1, 1, "TMC_TGL2.ini", "TMC_TGL2.ini"},
        {3, 0, 1, "TMC_LGC.ini", "TMC_L2T2.ini"},    {5, 0, 1, "TMC_LGC.ini", "TMC_L2T2.ini"},
        {9, 0, 3, "TMC_LGC.ini", "TMC_L2T2.ini"},    {8, 0, 2, "TMC_LGC.ini", "TMC_ONFI3.ini"},
        {10, 2, 2, "TMC_ONFI4.ini", "TMC_ONFI4.ini"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashIF);
        const TmcFileChoice t = TmcChoiceForFlashIF(c.flashIF);
        EXPECT_TRUE(t.change);
        EXPECT_EQ(t.initInterface, c.init);
        EXPECT_EQ(t.bestInterface, c.best);
        EXPECT_STREQ(t.initFile, c.initFile);
        EXPECT_STREQ(t.bestFile, c.bestFile);
    }
    // Code 2 is the one value from 0 to 11 that brings no new choice, so the change flag has to be
    // looked at before the other fields.
    EXPECT_FALSE(TmcChoiceForFlashIF(2).change);
}

}  // namespace
