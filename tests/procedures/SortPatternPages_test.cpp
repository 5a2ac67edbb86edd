// Pages 4-54 of a SORT loader block through a simulated drive: the RDT pattern page byte for byte
// at the offsets the sorting firmware reads, the rules for cell type, patterns and staged block
// units, the five copies without LDPC, the filler, and the variant that carries the settings text
// and the whole system firmware file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcSortPages.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniText.h"
#include "LoaderBlockFixture.h"

using namespace loadertest;

namespace {

// The defaults of the [RDT] keys the record carries.
void RdtDefaults() {
    // These settings are process-wide, so a test that changes one must call this again before it
    // relies on the defaults.
    _AP_RDT_Param& p = AP_RDT_Param;
    p.bTestFactoryBB = 1;
    p.bSkipTestBB = 0;
    p.SortMaxBadBlockPerPlane = 40;
    p.wRdtMaxBadBlockPerDie = 148;
    p.EnRDTTask = 1;
    p.EnScanFactoryBad = 1;
    // Byte 10 of the record takes 160 from here, or 70 from the next field once the cell type is
    // 1. Byte 138 likewise changes from 60 to 36.
    p.LDPCTLCThreshold = 160;
    p.LDPCMLCThreshold = 70;
    p.LDPCSLCThreshold = 60;
    p.LDPCSLC_MThreshold = 36;
    p.SortMaxReadFailBlock = 40;
    p.EnEraseAll = 1;
    p.EnNANDTest = 1;
    p.LED_Feature = 0xB7;
    p.NANDTestLoops = 2;
    p.NANDSLCTestLoops = 1;
    p.RunLightOn_10MilliSec = 100;
    p.RunLightOff_10MilliSec = 100;
    p.FailLightOn_10MilliSec = 25;
    p.FailLightOff_10MilliSec = 25;
    p.SortPgFailPerPlane = 40;
    p.SortEraseFailPerPlane = 40;
    // One bit for each of the five patterns below, the lowest for pattern 1. 0x1F selects them
    // all; 0x14 has bits 2 and 4 set and selects patterns 3 and 5.
    p.bPattern_Index4UI = 0x1F;
    p.Test_Pattern_Value1 = 0xFFFF;
    p.Test_Pattern_Value2 = 0xAA55;
    p.Test_Pattern_Value3 = 0x55AA;
    p.Test_Pattern_Value4 = 0x00FF;
    p.Test_Pattern_Value5 = 0xFF00;
    p.Pattern_Feature = 0xA5;
    p.wFactoryBadBlockPerDie = 200;
    p.bLED_OP = 1;
    // Zero on purpose: the record must carry 1 instead, while the setting itself stays 0 until the
    // corrections are stored.
    p.ReadLoop = 0;
    p.SLCReadLoop = 0;
    p.tProgThreshold = 200;
    p.TLCtProgThreshold = 200;
    p.LED_AddLoopThFail_LightOn = 25;
    p.LED_AddLoopThFail_LightOff = 200;
    p.LED_OnlyLoopThFail_LightOn = 400;
    p.LED_OnlyLoopThFail_LightOff = 25;
    p.TLCtProgThAssigmPage = 4000;
    p.TLCtProgPageEnd = 10;
    p.Block_RW = 1;
    p.PEBlockUStart = 100;
    p.PEBlockUEnd = 100;
    p.PowerThrottle = 4;
    // Deliberately above the 1024 units of a LUN, so the record has to show the limit and not this
    // value.
    p.BlockUnitStageWR = 5000;
    // Three neighbouring values, so that bytes 176, 178 and 180 of the record would show two
    // swapped fields.
    p.wRDTBadperDrive = 148;
    p.ProgramBadperDrive = 149;
    p.EraseBadperDrive = 150;
    // The record keeps two bytes of this value, so 52 is expected there; the part above 16 bits
    // must not spill into byte 187, which holds the minimum temperature.
    p.dwRdtReserveBU = 0x10000 + 52;
    p.RunSortingMode = 1;
    // The cast wraps the products at 256 (entry 86 is 258, stored as 2), which gives a changing
    // pattern that shows a shifted or truncated copy.
    for (int i = 0; i < kRetryTableSize; ++i) p.RetryTable[i] = static_cast<u8>(i * 3);
    AP_INIState.InternalThermal = 30;
    AP_INIState.InternalMinThermal = 20;
    AP_INIState.InternalMaxThermal = 90;
    AP_INIState.InternalThermalScale = 100;
    AP_INIState.EnPartialGood = 1;
    AP_Flash.wTotalBlock = 2048;
    AP_Flash.ucLun = 1;
}

class SortPages : public LoaderBlockTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the lines after it build on it, Dir() among them.
        LoaderBlockTest::SetUp();
        AP_INIState.ToolMode = 1;
        RdtDefaults();
        // Only the path is set here; the tests of the variant write or remove the file themselves.
        std::strcpy(AP_Param.sSysFwBin, (Dir() / "SYS.bin").c_str());
    }
    std::vector<u8> Record() {
        // Prefilled with 0xAA so that a byte the fill function leaves alone can be told from one
        // it sets to zero.
        std::vector<u8> page(kPageBytes, 0xAA);
        VP_FillRdtSettingPage(page.data(), kPort, "SN0000000000000001");
        return page;
    }
};

// Reads a little-endian field. Offsets count from the record, which starts after the four bytes
// "SORT": record byte 93 is page byte 97, and 0x55 followed by 0xAA there gives 0xAA55. The width
// must not exceed 4, the size of the result.
u32 SortPatternPagesAt(const std::vector<u8>& page, size_t recordOffset, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<u32>(page[4 + recordOffset + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

TEST_F(SortPages, SettingRecordIsByteExactWithTheDefaults) {
    const std::vector<u8> page = Record();
    EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "SORT");
    const struct {
        size_t at;
        int width;
        u32 value;
    } golden[] = {
        {0, 1, 1},       {1, 1, 0},       {2, 2, 0},       {4, 2, 40},      {6, 2, 148},     {8, 1, 1},
        {9, 1, 1},       {10, 2, 160},    {12, 1, 0},      {13, 2, 0},      {63, 2, 40},     {65, 1, 1},
        {66, 1, 1},      {67, 1, 0},      {68, 1, 0xB7},   {69, 4, 2},      {73, 2, 0},      {75, 2, 100},
        {77, 2, 100},    {79, 2, 0},      {83, 2, 25},     {85, 2, 25},     {87, 2, 40},     {89, 2, 40},
        {91, 2, 0xFFFF}, {93, 2, 0xAA55}, {95, 2, 0x55AA}, {97, 2, 0x00FF}, {99, 2, 0xFF00}, {103, 1, 0xA5},
        {105, 2, 200},   {107, 1, 1},     {108, 2, 1},     {110, 2, 1},     {115, 2, 200},   {119, 2, 200},
        {121, 2, 25},    {123, 2, 200},   {125, 2, 400},   {127, 2, 25},    {130, 2, 4000},  {134, 2, 10},
        {136, 2, 1},     {138, 1, 60},    {139, 2, 0},     {141, 1, 1},     {142, 1, 30},    {146, 2, 100},
        {148, 2, 100},   {159, 1, 4},     {161, 2, 1024},  {176, 2, 148},   {178, 2, 149},   {180, 2, 150},
        {185, 2, 52},    {187, 1, 20},    {188, 1, 90},    {189, 1, 100},   {190, 1, 0},     {191, 1, 0},
    };
    for (const auto& g : golden)
        EXPECT_EQ(SortPatternPagesAt(page, g.at, g.width), g.value) << "record byte " << g.at;
    // The serial number starts at record byte 15, which is page byte 19, and has 18 characters
    // here.
    EXPECT_EQ(std::string(page.begin() + 19, page.begin() + 37), "SN0000000000000001");
    // Zeros fill the serial field up to record byte 62; the threshold at byte 63 follows directly.
    EXPECT_TRUE(std::all_of(page.begin() + 37, page.begin() + 67, [](u8 b) { return b == 0; }))
        << "serial padding";
    // The last field checked above is record byte 191, page byte 195. From there to the retry
    // table at 1024 the prefill must survive.
    EXPECT_TRUE(std::all_of(page.begin() + 196, page.begin() + 1024, [](u8 b) { return b == 0xAA; }));
    // A port's worker leaves the settings alone; the run's start stores what the record corrects.
    EXPECT_EQ(AP_RDT_Param.ReadLoop, 0);
    EXPECT_EQ(AP_RDT_Param.BlockUnitStageWR, 5000);
    StoreRdtSettingCorrections();
    EXPECT_EQ(AP_RDT_Param.ReadLoop, 1) << "0 is stored back as 1";
    EXPECT_EQ(AP_RDT_Param.SLCReadLoop, 1);
    EXPECT_EQ(AP_RDT_Param.BlockUnitStageWR, 1024) << "5000 is more than the 1024 units of a LUN";
    // Filling the page already applied the same corrections to its output, so storing them in the
    // settings must not change a byte.
    EXPECT_EQ(Record(), page) << "the record carries the stored values as it did";
}

TEST_F(SortPages, RulesOfTheRecord) {
    // Each case changes a setting or two from the defaults and reads back one field. An expected
    // 0xAA means that the field must not be written at all, as for the pattern slots left over
    // when only two patterns are selected.
    const struct {
        const char* name;
        std::function<void()> set;
        size_t at;
        int width;
        u32 value;
    } cases[] = {
        {"patterns 3 and 5 only", [] { AP_RDT_Param.bPattern_Index4UI = 0x14; }, 91, 2, 0x55AA},
        {"pattern 5 in the second slot", [] { AP_RDT_Param.bPattern_Index4UI = 0x14; }, 93, 2, 0xFF00},
        {"slots after the patterns", [] { AP_RDT_Param.bPattern_Index4UI = 0x14; }, 95, 4, 0xAAAAAAAA},
        {"SLC loop count", [] { AP_FlashSet.ucCellType = 0, AP_RDT_Param.NANDTestLoops = 5; }, 69, 4, 1},
        {"SLC read loop", [] { AP_FlashSet.ucCellType = 0, AP_RDT_Param.SLCReadLoop = 3; }, 108, 2, 3},
        {"NAND test off", [] { AP_RDT_Param.EnNANDTest = 0; }, 69, 4, 0},
        {"no NAND test loops", [] { AP_RDT_Param.NANDTestLoops = 0; }, 66, 1, 0},
        {"MLC threshold", [] { AP_FlashSet.ucCellType = 1; }, 10, 2, 70},
        {"MLC SLC threshold", [] { AP_FlashSet.ucCellType = 1; }, 138, 1, 36},
        {"L06B keeps the TLC threshold",
         [] {
             // Cell type 1 alone would give the threshold 70, as in the MLC case; the flash name
             // has to override that and keep 160.
             AP_FlashSet.ucCellType = 1;
             std::strcpy(AP_INIState.FlashUniName, "L06B0001");
         },
         10, 2, 160},
        {"run time set", [] { AP_RDT_Param.EnRDTSetRunTime = 1, AP_RDT_Param.NANDTestTime = 77; }, 13, 2, 77},
        {"Block_RW out of range", [] { AP_RDT_Param.Block_RW = 3; }, 141, 1, 0xAA},
        {"without partial good", [] { AP_INIState.EnPartialGood = 0; }, 176, 2, 0},
        {"stage units within the LUN", [] { AP_RDT_Param.BlockUnitStageWR = 600; }, 161, 2, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChooseSmallFlash();
        // Clears the name set by the L06B case, which would otherwise stay in force for the cases
        // after it.
        std::memset(AP_INIState.FlashUniName, 0, sizeof AP_INIState.FlashUniName);
        RdtDefaults();
        // Runs after the defaults are restored; the other way round they would overwrite the
        // change under test.
        c.set();
        EXPECT_EQ(SortPatternPagesAt(Record(), c.at, c.width), c.value);
    }
}

TEST_F(SortPages, PatternPageFiveTimesThenFiller) {
    Attach();
    ASSERT_TRUE(VP_WritePatternPages(kPort, "SN0000000000000001", "WWN", work_.data()));
    const std::vector<u8> first = Logical(4, 1, 1, 2);
    ASSERT_EQ(first.size(), kPageBytes);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "SORT");
    // The retry table fills page bytes 1024-3071, 2048 bytes, between the settings record and the
    // block that starts with "AUTOGETNANDINFO".
    EXPECT_TRUE(std::equal(first.begin() + 1024, first.begin() + 3072, AP_RDT_Param.RetryTable));
    EXPECT_EQ(std::string(first.begin() + 3072, first.begin() + 3087), "AUTOGETNANDINFO");
    EXPECT_EQ(first[3072 + 105], 1) << "sorting mode";
    EXPECT_TRUE(std::all_of(first.begin() + 3072 + 106, first.end(), [](u8 b) { return b == 0xAA; }));
    for (int i = 5; i < 9; ++i) EXPECT_EQ(Logical(i, 1, 1, 2), first) << "copy " << i;
    for (int i = 9; i < 55; ++i) {
        const std::vector<u8> page = Logical(i, 0, 1, 0);
        // Stops on a page of the wrong size, since all_of is true for an empty page and would let
        // a missing filler page pass.
        ASSERT_EQ(page.size(), kPageBytes) << i;
        EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](u8 b) { return b == 0x5A; })) << i;
    }
    // The pattern pages end at 54; this call must leave the page after them unwritten.
    EXPECT_TRUE(Logical(55).empty());
}

TEST_F(SortPages, VariantCarriesTheSettingsTextAndTheWholeFirmware) {
    AP_INIState.EnQUORBENK1K2K3 = 1;
    SetIniText(IniTextId::Setting, "[Setting]\r\nToolMode=1\r\n");
    // One byte more than three pages, so the firmware needs a fourth page that is almost empty.
    // The distinct last byte shows whether the tail arrives.
    std::string fw(3 * kPageBytes + 1, 'F');
    fw.back() = 'L';
    testsupport::WriteFile(Dir() / "SYS.bin", fw);
    Attach();
    ASSERT_TRUE(VP_WritePatternPages(kPort, "SN", "WWN", work_.data()));
    const std::vector<u8> settings = Logical(9);
    EXPECT_EQ(std::string(settings.begin(), settings.begin() + 23), "[Setting]\r\nToolMode=1\r\n");
    // The text is 23 bytes long, and a zero ends it on the page.
    EXPECT_EQ(settings[23], 0);
    // Page 10 describes the firmware: its size with the high byte first, the first page and the
    // number of pages. With 16384-byte pages, 3 * 16384 + 1 is 0xC001, starting at page 11 and
    // taking 4 pages. The filler 0x5A follows.
    const std::vector<u8> size = Logical(10);
    EXPECT_EQ(std::vector<u8>(size.begin(), size.begin() + 7),
              (std::vector<u8>{0x00, 0x00, 0xC0, 0x01, 11, 4, 0x5A}));
    // Page 13 is the third firmware page and must be full to its last byte.
    EXPECT_EQ(Logical(13)[kPageBytes - 1], 'F');
    const std::vector<u8> last = Logical(14);
    EXPECT_EQ(last[0], 'L');
    // The unused rest of the last firmware page is 0xAA, unlike the 0x5A of the pages after it.
    EXPECT_TRUE(std::all_of(last.begin() + 1, last.end(), [](u8 b) { return b == 0xAA; }));
    EXPECT_EQ(Logical(15)[0], 0x5A);
    EXPECT_EQ(Logical(54)[kPageBytes - 1], 0x5A);
}

TEST_F(SortPages, VariantRefusesAFirmwareItCannotCarry) {
    AP_INIState.EnQUORBENK1K2K3 = 1;
    const struct {
        const char* name;
        // Pages 11-54 are 44 pages, so 44 * kPageBytes + 1 is the smallest size that no longer
        // fits.
        size_t bytes;  // 0: no file
        const char* log;
    } cases[] = {
        {"missing", 0, "open bin file"},
        {"runs into the code pages", 44 * kPageBytes + 1, "is larger than pages 11-54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any file left in place first, so that the case with 0 bytes really finds none;
        // removing a file that does not exist is no error.
        std::filesystem::remove(Dir() / "SYS.bin");
        if (c.bytes) testsupport::WriteFile(Dir() / "SYS.bin", std::string(c.bytes, 'F'));
        Attach();
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_WritePatternPages(kPort, "SN", "WWN", work_.data()));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // Page 4 is still empty, so the firmware must be checked before the first pattern page is
        // written and a refusal leaves no partial set behind.
        EXPECT_TRUE(Logical(4).empty());
    }
}

}  // namespace
