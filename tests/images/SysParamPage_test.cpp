// The system parameter page: the three builders, their dumps, and reading a page back.
#include "KQLib/images/SysParamPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/access/SysParamParse.h"
#include "KQLib/images/V_RemapProcess.h"
#include "SimTestSupport.h"
#include "WriteFaults.h"
#include "drivesim/ParamCheck.h"
#include "drivesim/SimController.h"

namespace {

using testsupport::ImageTest;

// Builds the system parameter page over a patterned firmware page, checks single fields by offset
// and parses the page back into per-port records. The builders read process-wide settings and
// overwrite parts of an existing page, so a test sets its values first, then calls Built, and can
// compare untouched bytes with a fresh FirmwarePage. Further tests cover refused settings, the
// dump files, the loader pages and the simulated firmware's own check of the page. Multi-byte
// fields are little-endian and are read through the two helpers here.
u16 SysParamPageLe16(const std::vector<u8>& p, size_t at) {
    return static_cast<u16>(p[at] | p[at + 1] << 8);
}
u32 SysParamPageLe32(const std::vector<u8>& p, size_t at) {
    // The top byte is widened to an unsigned type before the shift. As a plain int, a value of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<u32>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<u32>(p[at + 3]) << 24);
}
// Offsets written as D + n count from the start of the parameter block; bare numbers such as 784
// or 1497 count from the start of the page.
constexpr size_t D = SYS_DPD_PARAM_START;

class SysPageTest : public ImageTest {
protected:
    // Page 0 of a made-up firmware image: a pattern everywhere, the signature and controller name.
    static std::vector<u8> FirmwarePage() {
        std::vector<u8> p(16384);
        // Multiplying by 7 gives neighbouring bytes different values that repeat only after 256
        // bytes, so a byte written by mistake or copied from the wrong place is likely to show.
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<u8>(i * 7 + 3);
        std::memcpy(&p[720], "ZVSSD", 5);
        std::memcpy(&p[766], "DR2203", 6);
        return p;
    }
    // Runs the three builders in turn on a new firmware page. A refusal is recorded as a failure
    // but does not stop the test, since the fatal assertions cannot be used in a function that
    // returns a value.
    static std::vector<u8> Built(u8 port = 0) {
        auto p = FirmwarePage();
        EXPECT_TRUE(Write_SYS_FW_DPD_Param(port, p));
        EXPECT_TRUE(Write_SYS_FW_Geometry(port, p));
        EXPECT_TRUE(Write_SYS_FW_FTL_Param(port, p));
        return p;
    }
};

TEST_F(SysPageTest, BuiltPageBootsTheSimulatedFirmwareAndKeepsTheImageElsewhere) {
    const auto image = FirmwarePage();
    const auto p = Built();
    const auto check = drivesim::CheckSysParamPage(p);
    EXPECT_TRUE(check.ok) << check.reason;
    // Everything before the timing region and after the geometry is the image's.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + SYS_TIMING_START, p.begin()));
    EXPECT_TRUE(
        std::equal(image.begin() + kSysParamPageMinBytes, image.end(), p.begin() + kSysParamPageMinBytes));
    // Kept fields of the block and the timing's type name.
    for (size_t at : {D + 60, D + 91, D + 132, D + 135, D + 192, D + 195, D + 504, D + 539, size_t{1494}})
        EXPECT_EQ(p[at], image[at]) << "byte " << at;
    // The last 20 bytes of the 160-byte timing region hold the type name and must still be the
    // image's.
    EXPECT_TRUE(std::equal(image.begin() + 784 + 140, image.begin() + 944, p.begin() + 784 + 140));
}

TEST_F(SysPageTest, FieldRules) {
    AP_INIState.IdleFlushTime = 30;
    AP_INIState.VDNUM = 16;
    AP_INIState.LunNumCount = 2;
    AP_INIState.DiePageRaid[1] = 0x11;
    AP_INIState.Performance_set_Value[1] = 0x2222;
    AP_INIState.HSPDCapacity = 40;
    AP_INIState.DCO = 100;
    AP_INIState.wHSPDCFixRation = 32;
    AP_INIState.FWblkQnty = 21;
    AP_Instance[0].wTotalGoodBU = 100;
    AP_INIState.ConnectorType = 1;
    AP_INIState.InternalThermal = 0xF6;
    auto p = Built();
    EXPECT_EQ(p[D], 30);
    EXPECT_EQ(p[D + 6], 0x11);
    EXPECT_EQ(p[D + 12], 8);
    // The neighbouring fields are checked at their full width, so a value written with too few
    // bytes would leave some of the image's pattern in and fail.
    EXPECT_EQ(SysParamPageLe32(p, D + 396), 3900u);
    EXPECT_EQ(SysParamPageLe32(p, D + 400), 8000u);
    // This is the capacity 40 scaled by 0.925, exactly 37. The 93 below is 100 scaled to 92.5 and
    // rounded up.
    EXPECT_EQ(SysParamPageLe16(p, D + 114), 37);
    EXPECT_EQ(SysParamPageLe16(p, D + 420), 93);
    EXPECT_EQ(SysParamPageLe16(p, D + 422), 0x2222);
    // 47 equals the 100 good units less 21 firmware units and the fixed share of 32.
    EXPECT_EQ(SysParamPageLe16(p, D + 126), 47);
    EXPECT_EQ(p[D + 488], 7);
    EXPECT_EQ(SysParamPageLe32(p, D + 180), 0xF000u);
    EXPECT_EQ(SysParamPageLe16(p, D + 112), 66) << "ECC mode 2 takes the third threshold";
    // The setting 0xF6 is a signed byte on the page, so it reads as -10.
    EXPECT_EQ(static_cast<i8>(p[D + 390]), -10);

    // Values that leave the image's bytes.
    AP_INIState.IdleFlushTime = 300;
    AP_INIState.VDNUM = 128;
    AP_INIState.ConnectorType = 3;
    AP_FlashSet.ucEccMode = 4;
    const auto image = FirmwarePage();
    // Built starts from a new firmware page, so what the first build wrote cannot be mistaken for
    // a kept byte.
    p = Built();
    for (size_t at : {D, D + 112, D + 113, D + 396, D + 403, D + 408, D + 164, D + 187, D + 488})
        EXPECT_EQ(p[at], image[at]) << "byte " << at;

    // SATAParaCus takes the settings' signal set even for an unknown connector.
    AP_INIState.SATAParaCus = 1;
    AP_INIState.EQ_Step = 7;
    AP_INIState.G3_Amplitude = 0x123456;
    p = Built();
    EXPECT_EQ(p[D + 408], 7);
    EXPECT_EQ(SysParamPageLe32(p, D + 184), 0x123456u);
}

TEST_F(SysPageTest, ScaledCapacitiesRoundUp) {
    // The counter is wider than 16 bits, because a u16 could never exceed 0xFFFF and the loop
    // would not end.
    for (u32 x = 0; x <= 0xFFFF; ++x) {
        // An exact product can come out slightly too large in floating point: 40 x 0.925 is 37,
        // but a tiny excess would be rounded up to 38. Taking off 1e-9 prevents this and is too
        // small to affect a real fraction.
        const double want = std::ceil(static_cast<double>(x) * 0.925 - 1e-9);
        ASSERT_EQ(ScaleBy0925(static_cast<u16>(x)), static_cast<u16>(want)) << x;
    }
    EXPECT_EQ(ScaleBy0925(20), 19);
    EXPECT_EQ(ScaleBy0925(15), 14);
}

TEST_F(SysPageTest, SwitchWordsAndDramFlags) {
    AP_FwFunc.bSwitch[44] = 1;
    // These two switches are stored crosswise: switch 44 sets bit 13 and switch 45 sets bit 12,
    // the reverse of their numbers.
    EXPECT_EQ(Pack_dwfunction_1(AP_FlashSet, AP_FwFunc), 0x2000u);
    AP_FwFunc.bSwitch[44] = 0;
    AP_FwFunc.bSwitch[45] = 1;
    EXPECT_EQ(Pack_dwfunction_1(AP_FlashSet, AP_FwFunc), 0x1000u);
    AP_FwFunc.bSwitch[0] = 1;
    // A switch counts as on for any nonzero value. The 9 here sets bit 31 alone and does not spill
    // into other bits.
    AP_FwFunc.bSwitch[31] = 9;
    EXPECT_EQ(Pack_dwfunction_0(AP_FlashSet, AP_FwFunc), 0x80000001u);

    const struct {
        u8 profile, dq, dm, odt;
        u16 want;
    } cases[] = {{4, 1, 0, 0, 0x000B}, {12, 0, 0, 1, 0x0020}, {11, 0, 2, 0, 0x0014}, {6, 0, 1, 0, 0}};
    for (const auto& c : cases) {
        // Every case writes all four settings, so nothing carries over from the case before.
        AP_INIState.DramProfile = c.profile;
        AP_INIState.DRAM_DQ_WIDTH = c.dq;
        AP_INIState.DRAM_DM_RATIO = c.dm;
        AP_INIState.DRAM_ODT_SET = c.odt;
        EXPECT_EQ(Get_DramTypeFlags(), c.want) << "profile " << int(c.profile);
    }
}

TEST_F(SysPageTest, TimingRegion) {
    tbl_PortDevInfo[0].dwNandSweep_DQSI = 0xA5;
    tbl_PortDevInfo[0].dwNandSweep_DQSO = 0x3C;
    AP_FwSet.BestTMC.dwnphy_io_delay[0] = 0;
    auto p = Built();
    EXPECT_EQ(SysParamPageLe32(p, 784 + 56), 0u) << "no merge outside a sorting sweep or range check";
    EXPECT_EQ(SysParamPageLe32(p, 784 + 136), 0x1AA097u);

    AP_INIState.EnCheckDlyRange = 1;
    AP_INIState.MptFunBitMap = 4;
    p = Built();
    // The low four bits of each sweep value are merged into the delay word: 5 from 0xA5 goes to
    // the bottom and 0xC from 0x3C to bits 24 to 27. The base word was set to 0 above, so nothing
    // else shows.
    EXPECT_EQ(SysParamPageLe32(p, 784 + 56), 0x0C000005u);

    for (size_t i = 0; i < sizeof(_FLASH_TIMING); ++i)
        reinterpret_cast<u8*>(&tbl_PortDevInfo[0].PreTMC)[i] = static_cast<u8>(0xC0 + i);
    AP_INIState.EnKeepTMC = 1;
    AP_INIState.MptFunBitMap = 4 | 2;
    p = Built();
    // With the kept timing in force, the whole 160-byte region comes from the port's earlier
    // timing, including the type name that a normal build leaves alone.
    EXPECT_EQ(std::memcmp(&p[784], &tbl_PortDevInfo[0].PreTMC, 160), 0);
    bool dumped = false;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path() / "log"))
        dumped |= e.path().filename().string().rfind("TMC_1_SN0001_", 0) == 0;
    EXPECT_TRUE(dumped);
}

TEST_F(SysPageTest, SettingsThatCannotFormTheBlockAreRefused) {
    const struct {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"no die", [] { AP_INIState.LunNumCount = 0; }},
        {"more dies than the lists hold", [] { AP_INIState.LunNumCount = 65; }},
        {"normal region below zero", [] { AP_Instance[0].wTotalGoodBU = 20; }},
    };
    for (const auto& c : cases) {
        // The die map and the number of good units are set again for each case, so a refusal comes
        // from that case's own change and not from the previous one.
        SetDieMap(2, 4);
        AP_Instance[0].wTotalGoodBU = 500;
        c.spoil();
        auto p = FirmwarePage();
        testsupport::LogCapture log;
        EXPECT_FALSE(Write_SYS_FW_DPD_Param(0, p)) << c.what;
        // A refused build must leave the page as it was, with no field half written.
        EXPECT_EQ(p, FirmwarePage()) << c.what;
        EXPECT_TRUE(log.contains("refused")) << c.what;
    }
    // 1,500 bytes are fewer than the three builders need, and each of them has to refuse by
    // itself.
    std::vector<u8> shortPage(1500);
    EXPECT_FALSE(Write_SYS_FW_DPD_Param(0, shortPage));
    EXPECT_FALSE(Write_SYS_FW_Geometry(0, shortPage));
    EXPECT_FALSE(Write_SYS_FW_FTL_Param(0, shortPage));
}

TEST_F(SysPageTest, DumpsNameThePortAndAHarmlessSerialNumber) {
    std::strcpy(AP_Instance[2].szDriveSN, "../A B");
    AP_Instance[2].wTotalGoodBU = 500;
    AP_Instance[2].wFwLogBU = 7;
    AP_INIState.EnSaveMPSetting = 1;
    auto p = FirmwarePage();
    ASSERT_TRUE(Write_SYS_FW_DPD_Param(2, p));
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path() / "log")) {
        const std::string name = e.path().filename().string();
        // The slash and the space are dropped from the serial number, so "../A B" can no longer
        // lead out of the log folder and becomes "..AB". Port 2 is written as 3.
        if (name.rfind("FWDPD_3_..AB_", 0) != 0) continue;
        ++dumps;
        const std::string text = testsupport::ReadFile(e.path());
        EXPECT_NE(text.find("bEnCodeBlkSlcMode 1\r\n"), std::string::npos);
        EXPECT_NE(text.find("PARA_16\r\n"), std::string::npos);
        EXPECT_NE(text.find("wLogBlkUnit 7\r\n"), std::string::npos);
    }
    EXPECT_EQ(dumps, 1);
    // The raw dump is the parameter block alone, byte for byte as it stands in the page, and its
    // name also uses the port number plus one.
    const auto raw = testsupport::ReadFile(dir_->path() / "DPD" / "DPD_D_03.raw");
    ASSERT_EQ(raw.size(), SYS_DPD_PARAM_SIZE);
    EXPECT_EQ(std::memcmp(raw.data(), &p[D], SYS_DPD_PARAM_SIZE), 0);
}

// The logical-block-unit word carries the firmware log unit that the port's remap run found in
// its fixed-SLC scan.
TEST_F(SysPageTest, LogBlockUnitComesFromTheRemapRunsScan) {
    AP_Flash.ucLun = 1;
    AP_Flash.wTotalBlock = 256;
    AP_Flash.wSBUNum = 128;
    AP_Flash.wCEExtendBlock = 0;
    AP_Flash.ucSectorPerPage = 32;
    AP_FwFunc.bSwitch[2] = 1;  // remapping on
    AP_INIState.FWblkQnty = 4;
    AP_INIState.QBT_Qnty = 1;
    AP_INIState.wHSPDCFixRation = 2;
    AP_INIState.wPerPlaneBad = 40;
    AP_INIState.FwLogBlkUnitQnty = 2;
    std::vector<u32> words(kBadListBufBytes / 4, 0);
    words[0] = MakeBadRec(3, 0x21, 1, 2);
    // The list works on the words of this vector, and the buffer set below holds plain pointers
    // into three more. All four must outlive the remap run.
    BadList list(words.data(), words.size());
    std::vector<u8> image(kSysTableImageBytes), ratio(kRatioBufBytes), vinfo(kVirtualInfoBufBytes);
    ASSERT_TRUE(vRM_RemapProcess(0, list, SysTableBufSet{image.data(), ratio.data(), vinfo.data()}));
    const u16 logUnit = AP_Instance[0].wFwLogBU;
    // Two log units are asked for and the scan starts at unit 2, so the second one found cannot be
    // below 3.
    ASSERT_GE(logUnit, 3) << "the second clean unit from unit 2 on";

    // The remap run has to come first: it stores the log unit in the port's instance, and the
    // builder only copies it from there.
    const auto p = Built();
    EXPECT_EQ(SysParamPageLe16(p, D + 496), logUnit);
    EXPECT_TRUE(drivesim::CheckSysParamPage(p).ok);
}

// --- reading the page back ---

TEST_F(SysPageTest, RoundTripIntoThePortsOwnRecords) {
    for (int k = 0; k < 55; ++k) AP_FwFunc.bSwitch[k] = (k % 3 == 0) ? 1 : 0;
    AP_FwFunc.bSwitch[25] = 0;
    AP_Flash.FwBankSet[0] = 0x77;
    const auto p = Built();
    const _AP_FlashSet chosen = AP_FlashSet;
    const _AP_FwFunc chosenFunc = AP_FwFunc;

    // Another port's drive carries other geometry; the process-wide records stay as chosen.
    AP_FlashSet.wBlocks = 1024;
    AP_FlashSet.ucChannel = 4;
    AP_Instance[1].wTotalGoodBU = 500;
    const auto other = Built(1);
    // The chosen flash is put back before any record is loaded, so port 1's geometry can reach its
    // record only through the parsed page.
    AP_FlashSet = chosen;

    _PortSysRecords& r0 = LoadPortSysRecords(0);
    // These three values are planted to tell what the parser writes from what it leaves: the tag
    // must be replaced, while switch 16 and the threshold of another ECC mode must stay.
    std::memset(r0.FwFunc.LdbkBlocksTag, 0, 16);
    r0.FwFunc.bSwitch[16] = 1;
    r0.FwSet.LDPCRate1ReadEmptyThreshold = 5;
    ASSERT_TRUE(Parse_SYS_FW_Param(AP_Instance[0], r0.FlashSet, r0.FwSet, r0.FwFunc, r0.Flash, p));
    _PortSysRecords& r1 = LoadPortSysRecords(1);
    ASSERT_TRUE(Parse_SYS_FW_Param(AP_Instance[1], r1.FlashSet, r1.FwSet, r1.FwFunc, r1.Flash, other));

    // Port 0 is checked only after port 1 has been loaded and parsed as well. If the two shared
    // their storage, the values of the second drive would show up here.
    EXPECT_EQ(r0.FlashSet.wBlocks, 2048);
    EXPECT_EQ(r0.FlashSet.ucChannel, 2);
    EXPECT_EQ(r1.FlashSet.wBlocks, 1024);
    EXPECT_EQ(r1.FlashSet.ucChannel, 4);
    EXPECT_EQ(AP_FlashSet.wBlocks, 2048) << "parsing never touches the chosen flash";
    EXPECT_EQ(AP_FlashSet.ucChannel, 2);

    EXPECT_EQ(r0.FlashSet.ucVendor, chosen.ucVendor);
    EXPECT_EQ(r0.FlashSet.ucCellType, chosen.ucCellType);
    EXPECT_EQ(r0.FlashSet.wPages, chosen.wPages);
    EXPECT_EQ(r0.FlashSet.wPageSizeKB, chosen.wPageSizeKB);
    EXPECT_EQ(r0.FlashSet.ucLunNum, chosen.ucLunNum);
    EXPECT_EQ(r0.FlashSet.ucPlanes, chosen.ucPlanes);
    EXPECT_EQ(r0.FlashSet.ucEccMode, chosen.ucEccMode);
    EXPECT_EQ(r0.FlashSet.ucFlashCfg, chosen.ucFlashCfg);
    EXPECT_EQ(r0.FlashSet.ucBankNum, chosen.ucBankNum);
    EXPECT_EQ(r0.FlashSet.ucCENum, chosen.ucCENum);
    EXPECT_EQ(r0.FwSet.DefPercentage, 30);
    EXPECT_EQ(r0.FwSet.ResPercentage, 68);
    EXPECT_EQ(r0.FwSet.LDPCRate3ReadEmptyThreshold, 66);
    EXPECT_EQ(r0.FwSet.LDPCRate1ReadEmptyThreshold, 5) << "other modes' thresholds stay";
    EXPECT_EQ(r0.Flash.wCEExtendBlock, 16);
    EXPECT_EQ(std::memcmp(r0.Flash.FwBankSet, AP_INIState.FwBankSet, 8), 0);
    EXPECT_EQ(std::memcmp(r0.Flash.FwChannelSet, AP_INIState.FwChannelSet, 4), 0);
    EXPECT_EQ(std::memcmp(r0.FwSet.ucFwInfo, &p[720], 64), 0);
    for (int k = 0; k < 55; ++k) {
        if (k == 16) continue;
        EXPECT_EQ(r0.FwFunc.bSwitch[k], chosenFunc.bSwitch[k]) << "switch " << k;
    }
    EXPECT_EQ(r0.FwFunc.bSwitch[16], 1) << "EnVD stays the settings' choice";
    // The tag is 15 characters and a terminating zero, and all 16 bytes are compared.
    EXPECT_EQ(std::memcmp(r0.FwFunc.LdbkBlocksTag, "LDBK BLOCKS V00", 16), 0) << "DR2203 pages set the tags";
}

TEST_F(SysPageTest, ParseEdges) {
    auto p = Built();
    _PortSysRecords& r = LoadPortSysRecords(0);
    // Bit 16 of word 0 is ignored, bit 17 sets its switch; 0x1000 in word 1 sets 45 and clears 44.
    const u32 w0 = 1u << 16 | 1u << 17, w1 = 0x1000;
    // The words are replaced as a whole, so switches the builder had packed into them are gone.
    // The packed order holds here too: 0x1000 is bit 12 and means switch 45.
    std::memcpy(&p[D + 148], &w0, 4);
    std::memcpy(&p[D + 152], &w1, 4);
    r.FwFunc.bSwitch[44] = 1;
    // ECC mode 4 stores no threshold; another controller leaves the tags.
    p[1495] = 4;
    std::memcpy(&p[766], "XX9999", 6);
    std::memset(r.FwFunc.LdbkBlocksTag, 'Q', 16);
    const _AP_FwSet fwBefore = r.FwSet;
    ASSERT_TRUE(Parse_SYS_FW_Param(AP_Instance[0], r.FlashSet, r.FwSet, r.FwFunc, r.Flash, p));
    EXPECT_EQ(r.FwFunc.bSwitch[16], 0);
    EXPECT_EQ(r.FwFunc.bSwitch[17], 1);
    EXPECT_EQ(r.FwFunc.bSwitch[45], 1);
    EXPECT_EQ(r.FwFunc.bSwitch[44], 0);
    EXPECT_EQ(r.FwSet.LDPCRate4ReadEmptyThreshold, fwBefore.LDPCRate4ReadEmptyThreshold);
    EXPECT_EQ(r.FwFunc.LdbkBlocksTag[0], 'Q');

    // A garbled geometry is refused and changes nothing.
    p[1497] = 9;
    const _AP_FlashSet fsBefore = r.FlashSet;
    EXPECT_FALSE(Parse_SYS_FW_Param(AP_Instance[0], r.FlashSet, r.FwSet, r.FwFunc, r.Flash, p));
    EXPECT_EQ(std::memcmp(&fsBefore, &r.FlashSet, sizeof fsBefore), 0);
    EXPECT_FALSE(Parse_SYS_FW_Param(AP_Instance[0], r.FlashSet, r.FwSet, r.FwFunc, r.Flash,
                                    std::span<const u8>(p).first(1000)));
}

TEST_F(SysPageTest, LoaderBlockNumbers) {
    const struct {
        u8 map;
        u16 first, second;
    } cases[] = {{0x0A, 1, 3}, {0x0F, 0, 1}, {0x04, 2, 0xFFFF}, {0x00, 0xFFFF, 0xFFFF}};
    std::vector<u8> p(2048);
    for (const auto& c : cases) {
        // Old numbers are planted so that a map with fewer than two bits must overwrite them and
        // cannot leave the last drive's blocks in place.
        AP_Instance[3].aLoaderBlockNo[0] = 7;  // a previous drive's
        AP_Instance[3].aLoaderBlockNo[1] = 7;
        p[972] = c.map;
        ASSERT_TRUE(Get_LoaderBlockNo(AP_Instance[3], p));
        EXPECT_EQ(AP_Instance[3].aLoaderBlockNo[0], c.first) << int(c.map);
        EXPECT_EQ(AP_Instance[3].aLoaderBlockNo[1], c.second) << int(c.map);
    }
}

TEST_F(SysPageTest, LoaderPagesAndPageMap) {
    std::vector<u8> page(2048);
    std::memcpy(page.data(), "LDBK BLOCKS V00", 16);
    EXPECT_TRUE(IsValidLoaderPage(page));
    // Byte 15 is the zero that ends the tag. Changing it shows that the terminator is part of the
    // comparison.
    page[15] = '1';
    EXPECT_FALSE(IsValidLoaderPage(page));
    EXPECT_FALSE(IsValidLoaderPage(std::span<const u8>(page).first(8)));

    for (int i = 0; i < 128; ++i) {
        page[800 + 2 * i] = static_cast<u8>(i * 3);
        page[801 + 2 * i] = static_cast<u8>(i >> 4);
    }
    _AP_FlashSet fs{};
    ASSERT_TRUE(Get_PageMap(fs, page));
    EXPECT_EQ(fs.wPageMap[0], 0);
    // Entry 127 has the low byte 381 - 256 = 125 and the high byte 7, giving 0x077D. The map takes
    // 128 x 2 bytes from byte 800 and so needs 1,056 bytes, more than the 1,000 offered below.
    EXPECT_EQ(fs.wPageMap[127], static_cast<u16>((127 >> 4) << 8 | static_cast<u8>(127 * 3)));
    EXPECT_FALSE(Get_PageMap(fs, std::span<const u8>(page).first(1000)));
}

// Reading the diagnostic program's error log empties it on the drive; the answer is true either way.
class ClearErrorCountTest : public testsupport::SimStationTest {};

TEST_F(ClearErrorCountTest, ReadingTheLogEmptiesIt) {
    drivesim::DriveConfig config;
    config.mode = drivesim::ControllerMode::Diagnostic;
    auto drive = AddSata(3, config);
    // The first byte is the number of entries and the other two are the entries themselves, hence
    // the count of 2 in the log.
    drive->State<drivesim::ControllerState>().errorLog = {2, 0x80, 0x81};
    testsupport::LogCapture log;
    EXPECT_TRUE(Clear_ErrorCount(3));
    EXPECT_TRUE(log.contains("Clear Error Count=2\n"));
    EXPECT_TRUE(drive->State<drivesim::ControllerState>().errorLog.empty());

    drive->SetMode(drivesim::ControllerMode::Loader);  // the read fails there
    EXPECT_TRUE(Clear_ErrorCount(3));
    EXPECT_TRUE(log.contains("Clear Error Count=0\n"));
}

TEST_F(SysPageTest, SimulatedFirmwareRefusesDamagedPages) {
    const auto good = Built();
    const struct {
        const char* what;
        size_t at;
        u8 value;
    } cases[] = {
        {"signature", 720, 'X'},      {"channels", 1497, 0},     {"planes", 1493, 3},
        {"SLC code block", D + 7, 0}, {"die count", D + 11, 0},  {"die order", D + 196, 0xFF},
        {"loader map", D + 28, 0x10}, {"bank order", D + 17, 0}, {"feature bit", D + 148 + 3, 0x02},
    };
    // Each case changes one byte of a page that was built correctly, so the refusal can be traced
    // to that field alone.
    for (const auto& c : cases) {
        auto p = good;
        p[c.at] = c.value;
        EXPECT_FALSE(drivesim::CheckSysParamPage(p).ok) << c.what;
    }
}

// Each write of the page's dumps failed in turn, as a full disk fails it: the page is built as ever,
// no dump is left empty or cut under its name, and the lost one is logged.
TEST_F(SysPageTest, ADumpThatCannotBeSavedIsLoggedAndLeavesNoCutFile) {
    std::strcpy(AP_Instance[1].szDriveSN, "FULL42");
    AP_Instance[1].wTotalGoodBU = 700;
    AP_INIState.EnSaveMPSetting = 1;
    AP_INIState.EnKeepTMC = 1;
    AP_INIState.MptFunBitMap = 2;
    std::vector<u8> want;
    // The builders run once unharmed to count their writes and to keep the page they produce. That
    // page is the yardstick for the runs with a failing write.
    const int writes = testsupport::WritesOf([&] { want = Built(1); });
    ASSERT_EQ(writes, 3);  // both dumps and the raw block
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        // Both folders are emptied so that a dump of an earlier round cannot stand in for one
        // missing now. Only the log folder is made again; the builder has to provide the other
        // one.
        std::filesystem::remove_all(dir_->path() / "log");
        std::filesystem::remove_all(dir_->path() / "DPD");
        std::filesystem::create_directories(dir_->path() / "log");
        testsupport::LogCapture log;
        std::string failed;
        std::vector<u8> page;
        {
            // The fault applies only inside this block. The name of the failed file is taken
            // before it ends, and the folder is inspected after writing works again.
            const testsupport::FailNthWrite fail(n);
            page = Built(1);
            failed = fail.Failed();
        }
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(page, want);
        EXPECT_TRUE(log.contains(failed + " cannot be written")) << log.text();
        const auto files = testsupport::FilesUnder(dir_->path());
        // Three dumps less the one that failed leave two. A cut file left under a temporary name
        // would also raise this number.
        EXPECT_EQ(files.size(), 2u);
        for (const auto& [name, text] : files) {
            EXPECT_NE(dir_->path() / name, std::filesystem::path(failed));
            // Each dump whole: through its last line, or the raw block at its size.
            if (name.rfind("log/FWDPD_2_FULL42_", 0) == 0)
                EXPECT_NE(text.find("wLogBlkUnit 0\r\n"), std::string::npos) << name;
            else if (name.rfind("log/TMC_2_FULL42_", 0) == 0)
                EXPECT_NE(text.find("dwTypeName: "), std::string::npos) << name;
            else
                EXPECT_EQ(name + " " + std::to_string(text.size()),
                          "DPD/DPD_D_02.raw " + std::to_string(SYS_DPD_PARAM_SIZE));
        }
    }
}

}  // namespace
