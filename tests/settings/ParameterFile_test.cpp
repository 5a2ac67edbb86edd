// The parameter file reader and its capacity derivations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::WriteFile;

namespace {

// "[PARA_<luns>]" followed by keys.
std::string ParaSection(int luns, const char* keys) {
    // ReadParaIni looks for the section numbered by AP_INIState.LunNumCount, so luns has to equal
    // that field. With another number the read falls back to the defaults and prompts.
    return "[PARA_" + std::to_string(luns) + "]\n" + keys;
}

// Gives every test the same flash geometry, so an expected capacity can be worked out by hand: 32
// GB a die, times the LUN count the test puts in AP_INIState.LunNumCount.
class ParaTest : public testsupport::SettingsTest {
protected:
    // The base SetUp runs first, so nothing it does to the records can replace the geometry set
    // here.
    void SetUp() override {
        SettingsTest::SetUp();
        // 2048 blocks of 1024 pages of 16 KB in one LUN: 2,097,152 pages, a 32 GB die.
        AP_Flash.wTotalBlock = 2048;
        AP_FlashSet.wBlocks = 2048;
        AP_FlashSet.wPages = 1024;
        AP_FlashSet.wPageSizeKB = 16;
        AP_FlashSet.ucLunNum = 1;
        // Baseline for the PLANE key: KeysAndPatches expects 4 to survive PLANE=0 and to become 2
        // with PLANE=2.
        AP_FlashSet.ucPlanes = 4;
        AP_INIState.DCO = 15;  // as [FwSetting] left it
    }
    // Calls that use the default name write to the same path, so a later read in a test sees the
    // newest body. Pass a name where the file name itself matters.
    std::string File(const std::string& body, const char* name = "Para.ini") {
        const auto p = dir_->path() / "PARA" / name;
        WriteFile(p, body);
        return p.string();
    }
    // Lives as long as the fixture, so the messages of several reads in one test add up unless the
    // test clears them between reads.
    testsupport::ScriptedPromptScope prompts_;
};

TEST_F(ParaTest, MissingSectionTakesTheDefaults) {
    AP_FlashSet.ucCellType = 9;  // no derivation for this cell type
    AP_INIState.LunNumCount = 2;
    // Set to something other than the default, so that the 65535 expected below shows the read
    // replaced an old value.
    AP_INIState.PECycle = 1500;
    // The file has a section for 4 LUNs while the record says 2. The result is still 1: it tells
    // that the file was read, not that its section was found.
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\nVD_NUM=1\n")), 1);
    ASSERT_EQ(prompts_.texts().size(), 1u);
    EXPECT_EQ(prompts_.texts()[0], "[PARA_2] is not exist! Please check Para setting");
    const auto& s = AP_INIState;
    EXPECT_EQ(s.VDNUM, 32);
    EXPECT_EQ(s.MergeBUNUM, 5);
    EXPECT_EQ(s.LastBadRation, 10);
    EXPECT_EQ(s.FWblkQnty, 23);
    EXPECT_EQ(s.HSPDblkQnty, 40);
    EXPECT_EQ(s.HSPDCapacity, 20);
    EXPECT_EQ(s.wParaDieCapacity, 300);
    // wParaDieCapacity counts tenths, so the default 300 becomes 30.0 here, and CAPACITY=2555 in
    // the next test becomes 255.5.
    EXPECT_FLOAT_EQ(s.fDieCapacity, 30.0f);
    EXPECT_EQ(s.ParaDCO, 20);
    EXPECT_EQ(s.RmpPartialTHR, 0);
    EXPECT_EQ(s.PECycle, 65535);
}

TEST_F(ParaTest, KeysAndPatches) {
    AP_FlashSet.ucCellType = 9;
    AP_INIState.LunNumCount = 4;
    AP_INIState.FwLogBlkUnitQnty = 3;
    // EnVD and ParityInfoPlaneNum start at values that differ from the file's RAID=1 and
    // PARITY_INFO_PLANE=0, so finding 7 and 2 afterwards shows that the keys were not read.
    AP_INIState.EnVD = 7;
    AP_INIState.ParityInfoPlaneNum = 2;
    const std::string file = File(
        "[PARA_4]\nVD_NUM=16\nMERGE_BU=6\nLAST_BAD_RATION=12\nSYS_BU=30\nFIX_SLC_BU=41\n"
        "HSPD_CAPACITY=21\nCAPACITY=2555\nDCO=9\nPARTIAL=3\nPE=3000\nPLANE=0\n"
        "NANDMEM=4\nRAID=1\nPARITY_INFO_PLANE=0\n");
    EXPECT_EQ(ReadParaIni(file), 1);
    // A reference, so the checks after the second read below see the new values without taking the
    // record again.
    const auto& s = AP_INIState;
    EXPECT_EQ(s.VDNUM, 16);
    EXPECT_EQ(s.MergeBUNUM, 6);
    EXPECT_EQ(s.LastBadRation, 12);
    EXPECT_EQ(s.FWblkQnty, 33);  // SYS_BU plus FwLogBlkUnitQnty
    EXPECT_EQ(s.HSPDblkQnty, 41);
    EXPECT_EQ(s.wParaDieCapacity, 2555);
    EXPECT_FLOAT_EQ(s.fDieCapacity, 255.5f);
    EXPECT_EQ(s.ParaDCO, 9);
    EXPECT_EQ(s.RmpPartialTHR, 3);
    EXPECT_EQ(s.PECycle, 3000);
    EXPECT_EQ(s.PatchPlane, 0);
    EXPECT_EQ(AP_FlashSet.ucPlanes, 4);  // PLANE 0 leaves the flash type's count
    EXPECT_EQ(s.PatchNandmem, 4);
    EXPECT_EQ(s.EnVD, 7);  // RAID is read only with EnRaidByDie
    EXPECT_EQ(s.ParityInfoPlaneNum, 2);

    // With the switch on, the same two keys are read, and a PLANE other than 0 replaces the flash
    // type's plane count as well as PatchPlane.
    AP_INIState.EnRaidByDie = 1;
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\nPLANE=2\nRAID=1\nPARITY_INFO_PLANE=3\n")), 1);
    EXPECT_EQ(s.PatchPlane, 2);
    EXPECT_EQ(AP_FlashSet.ucPlanes, 2);
    EXPECT_EQ(s.EnVD, 1);
    EXPECT_EQ(s.ParityInfoPlaneNum, 3);
}

// The parameter file's numbers follow the rules of every settings key: never cut to their field
// (70000 is not 4464), named in one message, the default in their place, and a run does not start
// on them until the file is corrected.
TEST_F(ParaTest, NumbersTheirFieldsCannotHoldAreNamedAndStopARun) {
    AP_FlashSet.ucCellType = 9;
    AP_INIState.LunNumCount = 4;
    // Three lines are bad in different ways: 300 does not fit 8 bits, 70000 does not fit 16 (cut,
    // it would be 70000 - 65536 = 4464), and 12abc must not be read as 12. DCO=7 shows that a good
    // line beside them is still taken.
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\nVD_NUM=300\nCAPACITY=70000\nPE=12abc\nDCO=7\n")), 1);
    ASSERT_EQ(prompts_.texts().size(), 1u);
    const std::string text = prompts_.texts()[0];
    for (const char* part : {"[PARA_4] VD_NUM=300 is above 255; 32 is used instead.",
                             "[PARA_4] CAPACITY=70000 is above 65535; 300 is used instead.",
                             "[PARA_4] PE=12abc is not a whole decimal number; 65535 is used instead."})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(AP_INIState.VDNUM, 32);
    EXPECT_EQ(AP_INIState.wParaDieCapacity, 300);
    EXPECT_EQ(AP_INIState.ParaDCO, 7);
    EXPECT_EQ(RefusalsStoppingStart(),
              (std::vector<std::string>{
                  "[PARA_4] VD_NUM, line 2 \"VD_NUM=300\" (parameter file): is above 255",
                  "[PARA_4] CAPACITY, line 3 \"CAPACITY=70000\" (parameter file): is above 65535",
                  "[PARA_4] PE, line 4 \"PE=12abc\" (parameter file): is not a whole decimal number"}));
    // Another parameter file read: its own refusals only.
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\nVD_NUM=3\n")), 1);
    EXPECT_TRUE(RefusalsStoppingStart().empty());
}

TEST_F(ParaTest, CapacitiesByCellType) {
    struct Case {
        const char* name;
        u8 cell;
        u8 luns;
        // 65535 for CAPACITY, HSPD_CAPACITY or DCO asks the reader to work the value out. Other
        // numbers are taken as given, subject to the limits of the cell type.
        const char* keys;
        u8 turbo;
        // The capacity is in tenths, while hspd and dco are whole: 1280 stands for 128.0 beside an
        // hspd of 43.
        u16 capacity, hspd, dco;
        bool dcoMessage;
    };
    // TLC derived: 32 GB times 4 LUNs is 128.0, stored as 1280, and HSPD is a third rounded up,
    // 42.7 to 43. A given HSPD above that third is cut to it: 60 becomes 40 at 120.0. QLC takes a
    // quarter rounded up, so 120.0 gives 30 and 121.0 gives 31. MLC keeps a given HSPD of 60 even
    // at 30.0. SLC takes neither the 999 nor the 640 that MLC derives for two LUNs, but a quarter
    // of the latter, 160.
    const Case cases[] = {
        {"TLC derived", 2, 4, "CAPACITY=65535\nHSPD_CAPACITY=65535\nDCO=65535\n", 0, 1280, 43, 20, false},
        {"TLC over threshold", 2, 4, "CAPACITY=1200\nHSPD_CAPACITY=60\nDCO=20\n", 0, 1200, 40, 20, false},
        {"TLC below 128", 2, 4, "CAPACITY=1000\nHSPD_CAPACITY=65535\nDCO=65535\n", 0, 1000, 34, 34, false},
        {"TLC above 128", 2, 4, "CAPACITY=2560\nHSPD_CAPACITY=65535\nDCO=65535\n", 0, 2560, 86, 32, false},
        {"QLC 120", 3, 4, "CAPACITY=1200\nHSPD_CAPACITY=65535\nDCO=65535\n", 0, 1200, 30, 10, false},
        {"QLC 121", 3, 4, "CAPACITY=1210\nHSPD_CAPACITY=65535\nDCO=65535\n", 0, 1210, 31, 13, false},
        {"TLC turbo", 2, 4, "CAPACITY=5120\nHSPD_CAPACITY=20\nDCO=20\n", 1, 5120, 171, 171, false},
        {"MLC keeps HSPD", 1, 4, "CAPACITY=300\nHSPD_CAPACITY=60\n", 0, 300, 60, 15, false},
        {"MLC 250", 1, 4, "CAPACITY=2500\nHSPD_CAPACITY=65535\n", 0, 2500, 39, 15, false},
        {"MLC 200", 1, 4, "CAPACITY=2000\nHSPD_CAPACITY=65535\n", 0, 2000, 50, 15, false},
        {"MLC derived", 1, 2, "CAPACITY=65535\nHSPD_CAPACITY=65535\n", 0, 640, 16, 15, false},
        {"MLC DCO above HSPD", 1, 2, "CAPACITY=300\nHSPD_CAPACITY=10\n", 0, 300, 10, 15, true},
        {"SLC ignores CAPACITY", 0, 2, "CAPACITY=999\n", 0, 160, 20, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of the row before would otherwise be counted in this row's check for one
        // message or none.
        prompts_.prompt().clear();
        AP_FlashSet.ucCellType = c.cell;
        AP_INIState.LunNumCount = c.luns;
        AP_INIState.FullTurboMode = c.turbo;
        // A read can overwrite DCO: the turbo row leaves 171, and the MLC row after it expects 15
        // again.
        AP_INIState.DCO = 15;
        EXPECT_EQ(ReadParaIni(File(ParaSection(c.luns, c.keys))), 1);
        EXPECT_EQ(AP_INIState.wParaDieCapacity, c.capacity);
        EXPECT_EQ(AP_INIState.HSPDCapacity, c.hspd);
        EXPECT_EQ(AP_INIState.DCO, c.dco);
        // The message comes when the DCO of 15 exceeds the HSPD capacity. The derived MLC row,
        // with 16, just passes; the row with HSPD_CAPACITY=10 does not.
        if (c.dcoMessage) {
            ASSERT_EQ(prompts_.texts().size(), 1u);
            EXPECT_EQ(prompts_.texts()[0], "Please fix DCO_SYS(15) value");
        } else {
            EXPECT_TRUE(prompts_.texts().empty());
        }
    }
}

TEST_F(ParaTest, ModeOverrides) {
    AP_FlashSet.ucCellType = 2;
    AP_INIState.LunNumCount = 4;
    AP_INIState.PureSLC = 1;
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\nDCO=0\n")), 1);
    // The section has no FIX_SLC_BU, whose default is 40, so the 0 comes from the mode and not
    // from the file.
    EXPECT_EQ(AP_INIState.HSPDblkQnty, 0);
    EXPECT_EQ(AP_INIState.HSPDCapacity, 0);
    // Switched off again so that the second read shows what PureTLC does by itself.
    AP_INIState.PureSLC = 0;
    AP_INIState.PureTLC = 1;
    EXPECT_EQ(ReadParaIni(File("[PARA_4]\n")), 1);
    EXPECT_EQ(AP_INIState.HSPDblkQnty, 0);
    EXPECT_EQ(AP_INIState.HSPDCapacity, 0);
    EXPECT_EQ(AP_INIState.DCO, 0);
}

TEST_F(ParaTest, SystemBlockUnitsOfBic3Flash) {
    struct Case {
        u8 id1, id2, luns;
        u16 expected;
    };
    // The SYS_BU of 23 used with these rows is also one of the table's answers, so a 23 here does
    // not tell the two apart. The second table is read with 7, which no row of the table answers.
    const Case cases[] = {{0x3A, 0x98, 2, 23}, {0x3A, 0x98, 4, 15}, {0x3E, 0x98, 2, 71}, {0x48, 0x99, 4, 39},
                          {0x3E, 0x99, 2, 23}, {0x3C, 0x11, 2, 23}, {0x99, 0x98, 2, 23}};
    // Every row of the table, both answers; SYS_BU of the file (7) where no row answers.
    struct Row {
        u8 id1, id2, luns;
        u16 expected;
        const char* log;
    };
    constexpr const char* kUndefined = "Not define this SYS_BU\n";
    // Two LUNs give the larger answer of a pair, 23 or 71; the rows with 1, 4 or 8 LUNs give 15 or
    // 39. A known first byte with an unlisted second one is logged as undefined, while an unknown
    // first byte, as in 98 3A, falls back to SYS_BU without a log line.
    const Row whole[] = {
        {0x3A, 0x98, 2, 23, nullptr},   {0x3A, 0x98, 1, 15, nullptr},   {0x3C, 0x99, 2, 23, nullptr},
        {0x3C, 0x99, 4, 15, nullptr},   {0x3E, 0x9A, 2, 23, nullptr},   {0x3E, 0x9A, 8, 15, nullptr},
        {0x3E, 0x98, 2, 71, nullptr},   {0x3E, 0x98, 4, 39, nullptr},   {0x48, 0x99, 2, 71, nullptr},
        {0x48, 0x99, 1, 39, nullptr},   {0x3E, 0x99, 2, 7, "32G\n"},    {0x48, 0x9A, 4, 7, "32G\n"},
        {0x3A, 0x99, 2, 7, kUndefined}, {0x3C, 0x98, 2, 7, kUndefined}, {0x48, 0x98, 2, 7, kUndefined},
        {0x3E, 0x00, 2, 7, kUndefined}, {0x98, 0x3A, 2, 7, nullptr},    {0x00, 0x99, 2, 7, nullptr},
    };
    // Cell type, vendor and BIN type stay fixed through both loops; the rows vary just two ID
    // bytes and the LUN count.
    AP_FlashSet.ucCellType = 2;
    AP_FlashSet.ucVendor = 5;
    std::strcpy(AP_INIState.FlashBINType, "BIC3");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.id1) << " " << int(c.id2) << " " << int(c.luns));
        AP_FwSet.ucFlashID[1] = c.id1;
        AP_FwSet.ucFlashID[2] = c.id2;
        AP_INIState.LunNumCount = c.luns;
        // The section is named after the row's LUN count, since a mismatch would bring the default
        // SYS_BU and a prompt in place of the file's value.
        ReadParaIni(File(ParaSection(c.luns, "SYS_BU=23\n")));
        EXPECT_EQ(AP_INIState.FWblkQnty, c.expected);
    }
    for (const Row& c : whole) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.id1) << " " << int(c.id2) << " " << int(c.luns));
        AP_FwSet.ucFlashID[1] = c.id1;
        AP_FwSet.ucFlashID[2] = c.id2;
        AP_INIState.LunNumCount = c.luns;
        // Made anew for each row, so a line logged for an earlier row cannot satisfy or spoil this
        // one's check.
        testsupport::LogCapture log;
        ReadParaIni(File(ParaSection(c.luns, "SYS_BU=7\n")));
        EXPECT_EQ(AP_INIState.FWblkQnty, c.expected);
        for (const char* line : {"32G\n", kUndefined}) EXPECT_EQ(log.contains(line), c.log == line) << line;
    }
}

TEST_F(ParaTest, NothingToReadOrDeriveFrom) {
    // Differs from the default of 32, so the check after the read shows that an empty name returns
    // before the defaults are set.
    AP_INIState.VDNUM = 3;
    EXPECT_EQ(ReadParaIni(""), 0);
    EXPECT_EQ(AP_INIState.VDNUM, 3);

    // No flash type applied yet: nothing is derived, nothing divides by zero.
    AP_FlashSet.ucLunNum = 0;
    AP_FlashSet.ucCellType = 2;
    AP_INIState.LunNumCount = 1;
    EXPECT_EQ(ReadParaIni(File("[PARA_1]\nCAPACITY=65535\nDCO=65535\n")), 1);
    // The request to derive stays in the field as 65535, because without a LUN count there is no
    // die size to work from.
    EXPECT_EQ(AP_INIState.wParaDieCapacity, 65535);

    // A file that cannot be read: defaults and result 0.
    EXPECT_EQ(ReadParaIni((dir_->path() / "PARA" / "none.ini").string()), 0);
    EXPECT_EQ(AP_INIState.VDNUM, 32);
}

TEST_F(ParaTest, AnyFileNameIsReadFromItsOwnText) {
    AP_FlashSet.ucCellType = 9;
    AP_INIState.LunNumCount = 1;
    EXPECT_EQ(ReadParaIni(File("[PARA_1]\nVD_NUM=8\n", "xyz.ini")), 1);
    EXPECT_EQ(AP_INIState.VDNUM, 8);
    // No message means that the section was found in xyz.ini itself, with no Para.ini written by
    // this test.
    EXPECT_TRUE(prompts_.texts().empty());
}

}  // namespace
