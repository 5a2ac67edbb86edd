// Applying a flash type: the records rebuilt from the flash list and the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

// Checks what choosing a flash type writes into the global records. The fixture reads the
// station's flash list into tbl_Flash; a test then sets fields of AP_INIState, applies a type by
// name or by table index, and compares AP_Flash, AP_FlashSet, AP_FwSet and their neighbours with
// expected values. The records are shared globals, so settings must be in place before the apply,
// and whatever an apply does not rewrite stays from the one before. Some tests rely on that,
// others reset the records between two applies.
const std::string kStationFlashList = std::string(FENMORA_STATION_DIR) + "/Flash.ini";

class FlashGlobalsTest : public SettingsTest {
protected:
    // The counts pin the station list the expectations below were written for. A failed ASSERT
    // here makes GoogleTest skip the test body, so no test applies a name against tables that were
    // not filled.
    void SetUp() override {
        SettingsTest::SetUp();
        i32 vendors = 0, records = 0;
        ASSERT_TRUE(fn_ParseFlashIni(kStationFlashList.c_str(), &vendors, &records));
        ASSERT_EQ(vendors, 7);
        ASSERT_EQ(records, 8);
    }
    // An ASSERT in a helper returns from the helper only: after a failed apply the calling test
    // goes on and its own checks run against the records as they were.
    void Apply(const char* name) { ASSERT_TRUE(ApplyFlashByName(name, AP_INIState)) << name; }
    // MakeFwBinFileName works in place, so the name is a writable array and not a pointer to a
    // literal. The result is the first eight characters, without ".bin". A # can remain in it, as
    // in "DBBHC#1C", and counts in the comparison.
    std::string FwBinName() {
        char name[] = "########.bin";
        MakeFwBinFileName(name);
        return std::string(name, 8);
    }
};

// One row for each flash type of the station list, with the values expected after applying it. In
// these rows sbuNum is totalBlock divided by planes and by lun: 3944 / 4 / 1 = 986 for K9CT2E841,
// and 4112 / 4 / 2 = 514 for Y9QL04T00.
struct StationFlash {
    const char* name;
    u16 totalBlock, sbuNum, pagePerBlock;
    u8 lun, sectorPerPage, planes, flashCfg, ifCode;
    u16 page1, page127;  // wPageMap entries
    const char* fwBinName;
};

// Test names show the case, not its bytes.
void PrintTo(const StationFlash& c, std::ostream* os) {
    *os << c.name;
}

class StationFlashTypes : public FlashGlobalsTest, public ::testing::WithParamInterface<StationFlash> {};

// Geometry is compared with the row's literals, while the fields copied unchanged (ID bytes, part
// number, GPIO, spare bytes, command type) are compared with the parsed record itself, so the row
// need not repeat them.
TEST_P(StationFlashTypes, DerivesGeometryAndNames) {
    const StationFlash& c = GetParam();
    Apply(c.name);
    EXPECT_STREQ(AP_INIState.FlashUniName, c.name);
    // The BIN type is the first four characters of the flash name, "B37R" for B37R06422.
    EXPECT_EQ(std::string(AP_INIState.FlashBINType), std::string(c.name, 4));
    EXPECT_EQ(AP_Flash.wTotalBlock, c.totalBlock);
    EXPECT_EQ(AP_Flash.wSBUNum, c.sbuNum);
    EXPECT_EQ(AP_Flash.wPagePerBlock, c.pagePerBlock);
    EXPECT_EQ(AP_Flash.ucLun, c.lun);
    EXPECT_EQ(AP_Flash.ucSectorPerPage, c.sectorPerPage);
    EXPECT_EQ(AP_FlashSet.ucPlanes, c.planes);
    EXPECT_EQ(AP_FlashSet.ucFlashCfg, c.flashCfg);
    EXPECT_EQ(AP_FwSet.ucFlashIFCode, c.ifCode);
    // Two entries tell the page maps apart: entry 127 is 127, 254 or 253, which fits n, 2n and 2n
    // - 1. Entry 1 alone would not do, since the first and the last both give 1 there.
    EXPECT_EQ(AP_FlashSet.wPageMap[1], c.page1);
    EXPECT_EQ(AP_FlashSet.wPageMap[127], c.page127);
    EXPECT_EQ(FwBinName(), c.fwBinName);
    // FindFlashRecord answers -1 for a name the table lacks, so this index is good only for names
    // of the list that SetUp read.
    const _FlashRecord& r = tbl_Flash[FindFlashRecord(c.name)];
    EXPECT_EQ(std::memcmp(AP_FwSet.ucFlashID, r.ucFlashID, 6), 0);
    EXPECT_EQ(std::memcmp(AP_FwSet.FlashIdList[0], r.ucFlashID, 6), 0);
    EXPECT_EQ(AP_FwSet.ucFlashIdCount, 1);
    EXPECT_STREQ(AP_FlashSet.sPartNumber, r.sPartNumber);
    EXPECT_STREQ(AP_Flash.GPIO, r.GPIO);
    EXPECT_EQ(AP_Flash.wSpareBytes, r.wSpareBytes);
    EXPECT_EQ(AP_Flash.bOPCmdType, r.bOPCmdType);
    // Without a patch setting, ucNandmem takes the same record field as bOPCmdType.
    // PatchedPlanesAndOpCommand shows both replaced together.
    EXPECT_EQ(AP_Flash.ucNandmem, r.bOPCmdType);
}

// The parameter name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores. Two types may share a firmware file name: B27B04421 and N28A10T20 both
// give DBFFC#1C.
INSTANTIATE_TEST_SUITE_P(
    Station, StationFlashTypes,
    ::testing::Values(StationFlash{"B37R06422", 2048, 1024, 2304, 1, 32, 2, 0x26, 8, 1, 127, "DBBHC#1C"},
                      StationFlash{"B27B04421", 1008, 504, 1536, 1, 32, 2, 0x15, 8, 1, 253, "DBFFC#1C"},
                      StationFlash{"TH58M0801", 4096, 1024, 256, 2, 32, 2, 0x22, 1, 2, 254, "PEBCC#1B"},
                      StationFlash{"K9CT2E841", 3944, 986, 1152, 1, 32, 4, 0x35, 3, 1, 127, "OPHNC#1C"},
                      StationFlash{"H27U1G8F1", 1024, 1024, 64, 1, 8, 1, 0x10, 0, 1, 127, "AGAAA#1A"},
                      StationFlash{"N28A10T20", 1008, 504, 1536, 1, 32, 2, 0x15, 8, 1, 253, "DBFFC#1C"},
                      StationFlash{"Y9QL04T00", 4112, 514, 3072, 2, 32, 4, 0x36, 10, 1, 253, "EC#MC#1H"},
                      StationFlash{"SD3T2B512", 2048, 1024, 2304, 1, 32, 2, 0x25, 9, 1, 127, "Q2BHC#1C"}),
    [](const ::testing::TestParamInfo<StationFlash>& i) { return std::string(i.param.name); });

// Sets a mix of switches at once and looks at chosen bytes only; EverySwitchByteFromItsSetting
// below compares the whole range, one setting at a time.
TEST_F(FlashGlobalsTest, FeatureSwitchesAndTags) {
    auto& s = AP_INIState;
    s.EnKeepEraseCount = 1;
    s.EnB0KB = 1;
    s.EnableSmartC2 = 1;  // byte 8 is its inverse
    s.EnableHIPM = 0;     // byte 10 likewise
    s.EnableDIPM = 1;
    s.EnIEEE = 1;
    s.EnAES = 1;
    s.AESMode = 2;
    s.KeyMode = 1;
    s.Disable_copy_task_chk = 1;
    s.EnThermalThrottle = 1;
    s.DefPercentage = 30;
    s.ResPercentage = 68;
    Apply("B37R06422");
    // This points into the global array and is no copy, so after the second Apply below the same
    // pointer shows the new bytes.
    const u8* b = AP_FwFunc.bSwitch;
    const std::pair<int, u8> expected[] = {{0, 1},  {1, 1},  {8, 0},  {10, 1}, {11, 0}, {25, 0},
                                           {35, 1}, {38, 1}, {39, 0}, {40, 1}, {41, 1}, {42, 0},
                                           {43, 1}, {54, 1}, {55, 0}, {56, 0}};
    for (auto [i, v] : expected) EXPECT_EQ(b[i], v) << "byte " << i;
    // The text is 15 characters long, so comparing 16 bytes also requires the terminating zero
    // behind it.
    EXPECT_EQ(std::memcmp(AP_FwFunc.LdbkBlocksTag, "LDBK BLOCKS V00", 16), 0);
    EXPECT_EQ(std::memcmp(AP_FwFunc.LdbkConfigTag, "LDBK CONFIG V00", 16), 0);
    EXPECT_EQ(AP_FwSet.DefPercentage, 30);
    EXPECT_EQ(AP_FwSet.ResPercentage, 68);
    EXPECT_EQ(AP_FwSet.EnAES, 1);
    EXPECT_EQ(AP_FwSet.AESMode, 2);
    EXPECT_EQ(AP_FwSet.KeyMode, 1);

    // Key mode 3 leaves bytes 41 and 42 as they were; AES mode 3 clears 39 and 40.
    s.KeyMode = 3;
    // EnAES is still 1 here, so it is the mode that clears byte 40, which mode 2 had set to 1.
    // Byte 41 still holds the 1 that key mode 1 wrote in the first apply: the apply must not clear
    // the switch array before filling it.
    s.AESMode = 3;
    Apply("B37R06422");
    EXPECT_EQ(b[39], 0);
    EXPECT_EQ(b[40], 0);
    EXPECT_EQ(b[41], 1);
    EXPECT_EQ(b[42], 0);
}

// Every switch byte the firmware reads comes from its own setting: each setting alone changes its
// byte and no other.
TEST_F(FlashGlobalsTest, EverySwitchByteFromItsSetting) {
    using Field = u8 _AP_INIState::*;
    // Pairs a byte's index in bSwitch with the setting that drives it, as a pointer to member, so
    // that one loop can switch on each setting in turn. A setting of another type than u8 does not
    // fit in here.
    struct Row {
        int byte;
        Field field;
    };
    // Bytes 25, 55 and 56 have no row and are expected to stay 0 throughout. Bytes 39 to 42 depend
    // on a mode value and are covered by the second table below.
    const Row rows[] = {
        {0, &_AP_INIState::EnKeepEraseCount},
        {1, &_AP_INIState::EnB0KB},
        {2, &_AP_INIState::RemapEnable},
        {3, &_AP_INIState::EnCodeBlockLowPage},
        {4, &_AP_INIState::EnSPI},
        {5, &_AP_INIState::EnDeviceSleep},
        {6, &_AP_INIState::EnTrimCmd},
        {7, &_AP_INIState::EnSuperDie},
        {8, &_AP_INIState::EnableSmartC2},
        {9, &_AP_INIState::EnAssertionHang},
        {10, &_AP_INIState::EnableHIPM},
        {11, &_AP_INIState::EnableDIPM},
        {12, &_AP_INIState::DisableAES_F0},
        {13, &_AP_INIState::EnQuorbenSmartC7},
        {14, &_AP_INIState::PureSLC},
        {15, &_AP_INIState::NoOpCode},
        {16, &_AP_INIState::EnVD},
        {17, &_AP_INIState::EnPLD},
        {18, &_AP_INIState::EnWriteProtect},
        {19, &_AP_INIState::EnQuickErase},
        {20, &_AP_INIState::EnPorDSDelay},
        {21, &_AP_INIState::EnPldlockcpu},
        {22, &_AP_INIState::EnSmart05Enable},
        {23, &_AP_INIState::EnSmartB1Enable},
        {24, &_AP_INIState::EnSmartC7Enable},
        {26, &_AP_INIState::EnPLP},
        {27, &_AP_INIState::EnSkipPF},
        {28, &_AP_INIState::EnSSC},
        {29, &_AP_INIState::EnSmartC4Enable},
        {30, &_AP_INIState::EnVREFEnable},
        {31, &_AP_INIState::EnSmartC7_Display},
        {32, &_AP_INIState::KeepSATASpeed},
        {33, &_AP_INIState::EnOPAL},
        {34, &_AP_INIState::EnSaveLog},
        {35, &_AP_INIState::EnAES},
        {36, &_AP_INIState::EnSM4},
        {37, &_AP_INIState::EnATA_SECURITY},
        {38, &_AP_INIState::EnIEEE},
        {43, &_AP_INIState::EnThermalThrottle},
        {44, &_AP_INIState::EnSmart01Enable},
        {45, &_AP_INIState::EnSmartC5Enable},
        {46, &_AP_INIState::EnSaveUncInfo},
        {47, &_AP_INIState::EnSmartA9Enable},
        {48, &_AP_INIState::EnSmartA9_Display},
        {49, &_AP_INIState::EnSmart01_Display},
        {50, &_AP_INIState::EnSmart05_Display},
        {51, &_AP_INIState::EnSmartB1_Display},
        {52, &_AP_INIState::EnSmartC4_Display},
        {53, &_AP_INIState::EnSmartC5_Display},
        {54, &_AP_INIState::Disable_copy_task_chk},
    };
    constexpr int kBytes = 57;
    // Returns a copy of the bytes, so that base keeps its values while later applies rewrite the
    // global array.
    auto switches = [&] {
        Apply("B37R06422");
        return std::vector<u8>(AP_FwFunc.bSwitch, AP_FwFunc.bSwitch + kBytes);
    };
    const std::vector<u8> base = switches();  // every setting 0: bytes 8, 10 and 11 are their inverses
    // The conditional binds weaker than ||, so the three comparisons together choose between 1 and
    // 0.
    for (int i = 0; i < kBytes; ++i) EXPECT_EQ(base[i], i == 8 || i == 10 || i == 11 ? 1 : 0) << "byte " << i;
    for (const Row& row : rows) {
        // Without the reset the settings of earlier rows would still be 1 and their bytes would
        // differ from base too. The list is read again after it because Apply looks the name up in
        // the flash tables.
        testsupport::ResetSettingsRecords();
        ASSERT_TRUE(fn_ParseFlashIni(kStationFlashList.c_str(), &tbl_FlashVendorNum, &tbl_FlashNum));
        AP_INIState.*row.field = 1;
        std::vector<u8> expected = base;
        // Flipping the bit serves both kinds of byte: an ordinary one goes from 0 to 1, an inverse
        // one such as byte 8 from 1 to 0.
        expected[row.byte] ^= 1;
        EXPECT_EQ(switches(), expected) << "byte " << row.byte;
    }
    // The AES and key modes choose one of two bytes each.
    const struct {
        // The third row has AES off with mode 1 and expects no byte at all: bytes 39 and 40 follow
        // AESMode only while EnAES is set.
        u8 aes, aesMode, keyMode;
        int set1, set2;  // bytes set besides the base (-1: none)
    } modes[] = {
        {1, 1, 0, 35, 39}, {1, 2, 0, 35, 40}, {0, 1, 0, -1, -1}, {0, 0, 1, 41, -1}, {0, 0, 2, 42, -1}};
    for (auto& m : modes) {
        testsupport::ResetSettingsRecords();
        ASSERT_TRUE(fn_ParseFlashIni(kStationFlashList.c_str(), &tbl_FlashVendorNum, &tbl_FlashNum));
        AP_INIState.EnAES = m.aes;
        AP_INIState.AESMode = m.aesMode;
        AP_INIState.KeyMode = m.keyMode;
        std::vector<u8> expected = base;
        for (int b : {m.set1, m.set2})
            if (b >= 0) expected[b] = 1;
        EXPECT_EQ(switches(), expected) << int(m.aes) << int(m.aesMode) << int(m.keyMode);
    }
}

// A patch setting overrides the flash record. With two planes instead of four the block count per
// plane is 3944 / 2 = 1972 and no longer 986, while ucFlashCfg keeps the 0x35 it has without the
// patch.
TEST_F(FlashGlobalsTest, PatchedPlanesAndOpCommand) {
    AP_INIState.PatchPlane = 2;
    AP_INIState.PatchNandmem = 3;
    // The capture has to exist before Apply, which writes the messages checked at the end.
    testsupport::LogCapture log;
    Apply("K9CT2E841");  // a four-plane flash
    EXPECT_EQ(AP_FlashSet.ucPlanes, 2);
    EXPECT_EQ(AP_Flash.wSBUNum, 3944 / 2);
    EXPECT_EQ(AP_FlashSet.ucFlashCfg, 0x35);
    EXPECT_EQ(AP_Flash.bOPCmdType, 3);
    EXPECT_EQ(AP_Flash.ucNandmem, 3);
    EXPECT_TRUE(log.contains("===========PATCH PLANE = 2\n"));
    EXPECT_TRUE(log.contains("===========PATCH OPCmdType = 3\n, Nandmem=3\n"));
}

TEST_F(FlashGlobalsTest, InterfaceCodes) {
    const u8 expected[12] = {0, 1, 2, 3, 4, 3, 1, 3, 8, 9, 10, 10};  // 11 keeps the previous code
    const int index = FindFlashRecord("SD3T2B512");
    // The ascending order matters: interface 11 leaves the code alone, so its expected 10 is what
    // interface 10 wrote one step earlier. Interfaces 5, 6 and 7 share the codes 3, 1 and 3 of
    // others.
    for (u8 fi = 0; fi < 12; ++fi) {
        tbl_Flash[index].ucFlashIF = fi;
        VP_GetGlobalParameter(static_cast<u16>(index), AP_INIState);
        EXPECT_EQ(AP_FwSet.ucFlashIFCode, expected[fi]) << int(fi);
    }
}

// Page 5 is a sample at which the maps differ: ids 0 and 3 give 5, id 1 gives 10 and id 2 gives 9.
TEST_F(FlashGlobalsTest, PageMapIds) {
    const int index = FindFlashRecord("B37R06422");
    const std::pair<u8, u16> cases[] = {{0, 5}, {3, 5}, {1, 10}, {2, 9}};  // id, wPageMap[5]
    for (auto [id, page5] : cases) {
        tbl_Flash[index].ucPageMapId = id;
        VP_GetGlobalParameter(static_cast<u16>(index), AP_INIState);
        EXPECT_EQ(AP_FlashSet.wPageMap[5], page5) << int(id);
    }
}

// Both fields lie in AP_FlashSet, a record the apply otherwise fills from the flash type. An apply
// that cleared the whole record first would lose them.
TEST_F(FlashGlobalsTest, ChannelsAndBanksStayAsConfigured) {
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 8;
    Apply("TH58M0801");
    EXPECT_EQ(AP_FlashSet.ucChannel, 2);
    EXPECT_EQ(AP_FlashSet.ucBankNum, 8);
}

TEST_F(FlashGlobalsTest, IdentityByToolMode) {
    auto& s = AP_INIState;
    std::strcpy(s.FirmwareVer, "12345678");
    std::strcpy(s.ModelNum, "Zarvo 2203 SSD");
    std::strcpy(s.CheckFirmwareVersionValue, "QC000001");
    std::strcpy(s.CheckModelNumberValue, "Zarvo QC");
    std::strcpy(s.MSID, "QELTRAWN");
    std::strcpy(s.OUI, "00A0C8");
    AP_DevSet.SataBusMode = 2;
    // Mode 2 takes firmware version and model name from the Check values, the other three from the
    // ordinary settings. Mode 3 comes after mode 2, so the loop also shows that the ordinary
    // values return.
    for (u8 mode : {0, 1, 2, 3}) {
        s.ToolMode = mode;
        Apply("B37R06422");
        EXPECT_STREQ(AP_DevSet.FirmwareVer, mode == 2 ? "QC000001" : "12345678");
        EXPECT_STREQ(AP_DevSet.ModelNum, mode == 2 ? "Zarvo QC" : "Zarvo 2203 SSD");
    }
    EXPECT_STREQ(AP_DevSet.MSID, "QELTRAWN");
    EXPECT_STREQ(AP_DevSet.OUI, "00A0C8");
    EXPECT_EQ(AP_OtSet.CurSataBusMode, 2);
}

// Applying a flash type never touches the counters: whatever they hold (too long, too short or
// empty for the mask and SNLength, a blank or a letter in them) stays byte for byte, for the
// run's check to judge.
TEST_F(FlashGlobalsTest, CountersAreNeverCutPaddedOrFilledIn) {
    const struct {
        const char* mask;
        u8 length;
        const char* serial;
        const char* uid;
    } cases[] = {
        {"QV_", 12, "ABCDEFGHIJ", "XYZ"},                   // the number longer than the places left
        {"QV_##########", 14, "0123456789", "1000000001"},  // SNLength past the mask; UID one past its 9
        {"QV_##%%", 10, "ABCD", "000000001"},
        {"QV_####", 7, "", ""},  // empty: never filled with zeros
        {"", 200, "7", "0000A001"},
        {"QV_##########", 13, "012345678\t", "00000000G"},  // a TAB, a letter past F
    };
    auto& s = AP_INIState;
    // The records are not reset between the cases; each case writes all four fields, so nothing of
    // the one before remains in them.
    for (const auto& c : cases) {
        std::strcpy(s.SerialString, c.mask);
        std::strcpy(s.SerialNum, c.serial);
        std::strcpy(s.UID, c.uid);
        s.SNLength = c.length;
        Apply("B37R06422");
        EXPECT_STREQ(s.SerialNum, c.serial) << c.mask;
        EXPECT_STREQ(s.UID, c.uid) << c.mask;
        EXPECT_EQ(s.SNLength, c.length);
    }
}

TEST_F(FlashGlobalsTest, LongNameAndIndexOutsideTheTable) {
    Apply("K9CT2E841");
    // A copy by value, since the call under test works on the global itself.
    const _AP_Flash chosen = AP_Flash;
    const int index = FindFlashRecord("B37R06422");
    // The name is put straight into the table because the list parser leaves out names longer than
    // nine characters. This one has 13, so it exercises the check in VP_GetGlobalParameter itself.
    std::strcpy(tbl_Flash[index].sFlashName, "B37R064229999");
    AP_INIState.NandClass = 0x5A;  // the field after the name must stay
    testsupport::LogCapture log;
    VP_GetGlobalParameter(static_cast<u16>(index), AP_INIState);
    // Cut to "B37R06422", the name would choose this record again only by chance: not applied.
    EXPECT_STREQ(AP_INIState.FlashUniName, "K9CT2E841");
    EXPECT_EQ(std::memcmp(&chosen, &AP_Flash, sizeof chosen), 0);
    EXPECT_EQ(AP_INIState.NandClass, 0x5A);
    EXPECT_TRUE(log.contains("flash name B37R064229999 longer than the settings hold; not applied"));

    const _AP_FlashSet before = AP_FlashSet;
    // kMaxFlashRecords is the first index past the table. Such a call must leave the records
    // alone.
    VP_GetGlobalParameter(kMaxFlashRecords, AP_INIState);
    EXPECT_EQ(std::memcmp(&before, &AP_FlashSet, sizeof before), 0);
}

// The chosen flash is kept by name because its index belongs to one list: K9CT2E841 is record 3 in
// the station list and record 0 in the list written below.
TEST_F(FlashGlobalsTest, AnotherListKeepsTheChosenFlashByName) {
    Apply("K9CT2E841");
    ASSERT_EQ(FindFlashRecord("K9CT2E841"), 3);
    // The same flash type at another position of another list.
    WriteFile(
        dir_->path() / "Flash2.ini",
        "[Vendor]\nName00=Samsung\n[Samsung]\n"
        "Name000=K9CT2E841 K9CTGZ8J5A 1 2 4 3944 1152 16 1 3 0xEC 0x3C 0xA5 0x89 0x57 0x02 0 0 0 7 4 1500 "
        "2 0 00 2048\n");
    i32 vendors = 0, records = 0;
    ASSERT_TRUE(fn_ParseFlashIni((dir_->path() / "Flash2.ini").string().c_str(), &vendors, &records));
    // The name passed in is the same FlashUniName field that an apply fills, so source and target
    // may be one buffer here.
    ASSERT_TRUE(ApplyFlashByName(AP_INIState.FlashUniName, AP_INIState));
    EXPECT_STREQ(AP_INIState.FlashUniName, "K9CT2E841");
    EXPECT_EQ(AP_FlashSet.ucVendor, 1);
    EXPECT_EQ(AP_FlashSet.ucPlanes, 4);
    // A name the list does not hold changes nothing.
    const _AP_Flash before = AP_Flash;
    // The station list did hold this name, so the refusal also shows that the second list replaced
    // the first instead of adding to it.
    EXPECT_FALSE(ApplyFlashByName("B37R06422", AP_INIState));
    EXPECT_STREQ(AP_INIState.FlashUniName, "K9CT2E841");
    EXPECT_EQ(std::memcmp(&before, &AP_Flash, sizeof before), 0);
}

}  // namespace
