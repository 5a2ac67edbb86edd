// Sections [Setting], [TestItems], [DeviceSetting], [CheckItems], [FwSetting] and [RDT]: defaults
// of an empty file, round trips of complete files, and the values the readers derive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"
#include "TestSupport.h"
#include "platform/Prompt.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

const std::filesystem::path kData = FENMORA_TEST_DATA;

template <typename T>
std::string List(const T* v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// Every key of the six sections as its field holds it (in the writer's form), then the fields
// that lists and derivations fill.
std::string DumpRecords() {
    struct {
        const char* name;
        std::vector<IniKeyDef> keys;
    } sections[] = {
        {"Setting", SettingSectionKeys()},
        {"TestItems", TestItemsSectionKeys()},
        {"DeviceSetting", DeviceSettingSectionKeys()},
        {"CheckItems", CheckItemsSectionKeys()},
        {"FwSetting", FwSettingSectionKeys()},
        {"RDT", RDTSectionKeys()},
    };
    std::string out;
    for (auto& s : sections) {
        out += std::string("[") + s.name + "]\n";
        for (const IniKeyDef& k : s.keys) out += std::string(k.key) + "=" + IniKeyValueText(k) + "\n";
        out += "\n";
    }
    const auto& st = AP_INIState;
    char f[64];
    out += "[derived]\n";
    out += "TestItemEnable=" + List(st.TestItemEnable, kTestItemCount) + "\n";
    std::snprintf(f, sizeof f, "%.2f", st.IDEMACapacityGB);
    out += std::string("IDEMACapacityGB=") + f + "\n";
    std::snprintf(f, sizeof f, "%.2f", st.fIDEMACapacity);
    out += std::string("fIDEMACapacity=") + f + "\n";
    out += "DiePageRaid=" + List(st.DiePageRaid, 64) + "\n";
    out += "Performance_set_Value=" + List(st.Performance_set_Value, 64) + "\n";
    out += "DieLocation=" + List(AP_RDT_Param.DieLocation, 32) + "\n";
    return out;
}

class SectionsTest : public SettingsTest {
protected:
    std::string Path() const { return (dir_->path() / "VARODE.ini").string(); }
    void Read(const std::string& body) {
        WriteFile(Path(), body);
        ReadMPTIni(Path());
    }
    std::string Save() {
        EXPECT_TRUE(WriteMPTIni(Path()));
        return ReadFile(Path());
    }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
};

// Writes the actual text next to the expected file when they differ, for review.
void ExpectSameAsFile(const std::string& actual, const std::filesystem::path& expected) {
    const std::string want = ReadFile(expected);
    if (actual != want) WriteFile(expected.string() + ".actual", actual);
    EXPECT_EQ(actual, want) << "differs from " << expected << " (see .actual)";
}

TEST_F(SectionsTest, EmptyFileGivesTheDefaults) {
    ReadMPTIni(Path());
    ExpectSameAsFile(DumpRecords(), kData / "defaults-dump.txt");
}

// Every written key but those a drive's serial number and WWN are made from: their built-in values
// are nobody's, and a run numbers no drive from them until the engineer writes the lines.
TEST_F(SectionsTest, SavingAnEmptyFileWritesEveryWrittenKeyInOrder) {
    ReadMPTIni(Path());
    ExpectSameAsFile(Save(), kData / "empty-save.ini");
}

// Each complete section, read and written back with nothing in between, comes out byte for byte
// as it went in: written keys keep their values and forms, read-only keys keep their lines.
TEST_F(SectionsTest, CompleteSectionsRoundTrip) {
    struct {
        const char* file;
        void (*read)();
        void (*write)();
    } cases[] = {
        {"Setting.ini", ReadSettingSection, WriteSettingSection},
        {"TestItems.ini", ReadTestItemsSection, WriteTestItemsSection},
        {"DeviceSetting.ini", ReadDeviceSettingSection, WriteDeviceSettingSection},
        {"CheckItems.ini", ReadCheckItemsSection, WriteCheckItemsSection},
        {"FwSetting.ini", ReadFwSettingSection, WriteFwSettingSection},
        {"RDT.ini", ReadRDTSection, WriteRDTSection},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        const std::string original = ReadFile(kData / c.file);
        WriteFile(Path(), original);
        LoadSettingIniText(Path());
        c.read();
        c.write();
        ASSERT_EQ(SaveSettingIniText(Path()), 1);
        EXPECT_EQ(ReadFile(Path()), original) << c.file;
    }
}

}  // namespace

namespace {

// Whether a saved text holds part, whatever its line ends (a save keeps the file's own).
bool SettingsSectionsHas(std::string text, std::string part) {
    std::erase(text, '\r');
    std::erase(part, '\r');
    return text.find(part) != std::string::npos;
}

// The line "key=value" as a save writes it.
std::string Line(const std::string& kv) {
    return "\n" + kv + "\n";
}

TEST_F(SectionsTest, TimeOutIsMinutesInTheFileAndMillisecondsInTheRecord) {
    struct {
        const char* line;
        u32 ms;
        const char* saved;
    } cases[] = {
        {"", 12000000, "TimeOut=200"},
        {"TimeOut=0\n", 300000, "TimeOut=5"},
        {"TimeOut=3\n", 180000, "TimeOut=3"},
        {"TimeOut=71582\n", 71582u * 60000u, "TimeOut=71582"},
        // More minutes than the field can hold in milliseconds, or fewer than none: not used (the
        // default is), and the file keeps the line.
        {"TimeOut=71583\n", 12000000, "TimeOut=71583"},
        {"TimeOut=-1\n", 12000000, "TimeOut=-1"},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        // A section with a key line: an empty one is read as missing, and no save fills it.
        Read(std::string("[Setting]\nToolMode=0\n") + c.line);
        EXPECT_EQ(AP_INIState.TimeOut, c.ms) << c.line;
        EXPECT_TRUE(SettingsSectionsHas(Save(), Line(c.saved))) << c.line;
    }
}

TEST_F(SectionsTest, KeptPreformatTypeReplacesTheSixSwitches) {
    struct {
        int keep;
        u8 expect[6];  // EnFactoryBad, EnInheritFW, EnEraseSearch, EnInheritRDT, EnInheritSORTING,
                       // EnAutoInherit
    } cases[] = {
        {0, {1, 0, 1, 0, 0, 1}},  // as the file says
        {1, {1, 0, 0, 0, 0, 0}}, {3, {0, 0, 1, 0, 0, 0}}, {6, {0, 0, 0, 0, 0, 1}}, {7, {0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        Read("[Setting]\nEnKeepPFormatSetting=" + std::to_string(c.keep) +
             "\n[TestItems]\nEnFactoryBad=1\nEnEraseSearch=1\nEnAutoInherit=1\n");
        const auto& s = AP_INIState;
        const u8 got[6] = {s.EnFactoryBad, s.EnInheritFW,      s.EnEraseSearch,
                           s.EnInheritRDT, s.EnInheritSORTING, s.EnAutoInherit};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.expect[i]) << "keep " << c.keep << " switch " << i;
    }
    // The replaced values are what the next save writes.
    Read("[Setting]\nEnKeepPFormatSetting=3\n[TestItems]\nEnFactoryBad=1\n");
    const std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("EnFactoryBad=0")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("EnEraseSearch=1")));
}

// Test item 43 ("Clear/Set SMART") is fed by both sections; [CheckItems] is read last.
TEST_F(SectionsTest, ClearSmartItemComesFromCheckItems) {
    struct {
        const char* testItems;
        const char* checkItems;
        u8 item43;
    } cases[] = {
        {"EnSMARTCheck=1\nEnClearSMART=1\n", "", 0},
        {"EnSMARTCheck=1\nEnClearSMART=1\n", "EnClearSMART=0\n", 0},
        {"EnSMARTCheck=0\nEnClearSMART=0\n", "EnClearSMART=1\n", 1},
        {"EnSMARTCheck=1\nEnClearSMART=0\n", "EnClearSMART=1\n", 1},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        Read(std::string("[TestItems]\n") + c.testItems + "[CheckItems]\n" + c.checkItems);
        EXPECT_EQ(AP_INIState.TestItemEnable[43], c.item43) << c.testItems << c.checkItems;
    }
    // Both writers write the entry, so both sections agree after a save.
    const std::string saved = Save();
    const size_t checkItems = saved.find("[CheckItems]");
    EXPECT_NE(saved.find(Line("EnClearSMART=1")), std::string::npos);
    EXPECT_NE(saved.find(Line("EnClearSMART=1"), checkItems), std::string::npos);
    EXPECT_EQ(saved.find(Line("EnClearSMART=0")), std::string::npos);
}

TEST_F(SectionsTest, CheckPPIDItemFollowsSetting) {
    Read("[Setting]\nEnPPID=1\n[TestItems]\nEnSMARTCheck=0\n");
    EXPECT_EQ(AP_INIState.TestItemEnable[36], 1);
    Read("[Setting]\nEnPPID=0\n");
    EXPECT_EQ(AP_INIState.TestItemEnable[36], 0);
}

TEST_F(SectionsTest, NumberedKeysAreNotAnsweredByLongerOnes) {
    // DevicePortNum_10 before DevicePortNum_1, TproBlock10 before TproBlock1, UIDInherit before UID.
    Read(
        "[Setting]\nDevicePortNum_10=9\nDevicePortNum_1=4\nDevicePortNum_17=8\n"
        "[DeviceSetting]\nUIDInherit=1\nUID=000000777\n"
        "[RDT]\nTproBlock10=99\nTproBlock1=55\n");
    EXPECT_EQ(AP_INIState.DevicePortNum[0], 4);
    EXPECT_EQ(AP_INIState.DevicePortNum[9], 9);
    EXPECT_STREQ(AP_INIState.UID, "000000777");
    EXPECT_EQ(AP_INIState.UIDInherit, 1);
    EXPECT_EQ(AP_RDT_Param.TproBlock[0], 55);
    EXPECT_EQ(AP_RDT_Param.TproBlock[9], 99);
    const std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("DevicePortNum_10=9")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("DevicePortNum_1=4")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("DevicePortNum_17=8")));  // not ours: kept as it was
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("UIDInherit=1")));
}

TEST_F(SectionsTest, WidthsAndWriteForms) {
    Read(
        "[TestItems]\nAssignBLK=0x5\nCacheTestBLK=40000\nSmartbitmap=1023\nCheckTableFunBit=0x1F\n"
        "[FwSetting]\nG2_Emphasis=0xff000\nReadDisturb=-2\nCapacitySectorHigh=4294967295\n"
        "[RDT]\nRDTSearchRange=255\n");
    const auto& s = AP_INIState;
    EXPECT_EQ(s.AssignBLK, 5u);
    EXPECT_EQ(s.CacheTestBLK, 40000);
    EXPECT_EQ(s.Smartbitmap, 0x3FFu);
    EXPECT_EQ(s.CheckTableFunBit, 0x1F);
    EXPECT_EQ(s.G2_Emphasis, 0xFF000u);
    EXPECT_EQ(s.ReadDisturb, 0xFFFFFFFEu);
    EXPECT_EQ(s.CapacitySectorHigh, 0xFFFFFFFFu);
    EXPECT_EQ(AP_RDT_Param.RDTSearchRange, 255);
    const std::string saved = Save();
    for (const char* line :
         {"AssignBLK=0x0005", "AssignBLKChecktM26N28=0x0001", "CacheTestBLK=-25536", "Smartbitmap=1023",
          "G2_Emphasis=0x000FF000", "ReadDisturb=-2", "CapacitySectorHigh=4294967295", "ManufactureID=0x0000",
          "Read_Disturb_pc=0x600", "RDTSearchRange=255", "CheckTableFunBit=0x1F"})
        EXPECT_TRUE(SettingsSectionsHas(saved, Line(line))) << line;
}

// Values their keys do not hold are not cut to their fields' widths, nor read as 0: the default is
// used and the file keeps the line.
TEST_F(SectionsTest, ValuesTheKeysDoNotHoldKeepTheirLines) {
    Read(
        "[TestItems]\nSmartbitmap=4294967295\nCheckTableFunBit=0x1FF\n"
        "[FwSetting]\nG1_Emphasis=1F\nCapacitySectorHigh=8589934593\n"
        "[RDT]\nRDTSearchRange=300\nTest_Pattern_Value1=FFFF\n");
    const auto& s = AP_INIState;
    EXPECT_EQ(s.Smartbitmap, 0u);
    EXPECT_EQ(s.CheckTableFunBit, 3);
    EXPECT_EQ(s.G1_Emphasis, 0xFF000u);
    EXPECT_EQ(s.CapacitySectorHigh, 0u);
    EXPECT_EQ(AP_RDT_Param.RDTSearchRange, 10);
    EXPECT_EQ(AP_RDT_Param.Test_Pattern_Value1, 0xFFFF);
    const std::string saved = Save();
    for (const char* line :
         {"Smartbitmap=4294967295", "CheckTableFunBit=0x1FF", "G1_Emphasis=1F",
          "CapacitySectorHigh=8589934593", "RDTSearchRange=300", "Test_Pattern_Value1=FFFF"})
        EXPECT_TRUE(SettingsSectionsHas(saved, Line(line))) << line;
}

TEST_F(SectionsTest, ReadOnlyKeysAreNeverAdded) {
    ReadMPTIni(Path());
    AP_INIState.MPVersion = 1;
    AP_DevSet.SataBusMode = 1;
    AP_INIState.EnVREFEnable = 1;
    const std::string saved = Save();
    for (const char* key :
         {"SataBusMode=", "MPVersion=", "EnToolType=", "EnNoCheckBridge=", "DQSIORange=", "EnFlashModule=",
          "CopyImagePath=", "VIDThreshold_0=", "EnWWN=", "MSID=", "PartialRemapPolicy=", "IdleFlushTime=",
          "CwFormat_meta_size=", "DiePageRaid01=", "EnN38ALast3BUBad=", "DieLocation=", "Pos_Ch0Ce0=",
          "TproBlock1=", "EnSuperDie=0\r\nPos"})
        EXPECT_FALSE(SettingsSectionsHas(saved, "\n" + std::string(key))) << key;
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("EnVREFEnable=1")));
}

// A decimal counter holding another character is refused with a message naming the key; it is
// kept as it stands (restarting from zeros would hand out numbers again), and so is the file's line.
TEST_F(SectionsTest, SerialNumberCountersThatAreNotDecimalAreRefused) {
    struct {
        const char* body;
        const char* serial;
        const char* uid;
        const char* message;  // the key the message names, or nothing
    } cases[] = {
        {"SNDecimal=1\nSerialNum=12AB5\n", "12AB5", "000000000", "[DeviceSetting] SerialNum=12AB5 holds"},
        {"SNDecimal=0\nSerialNum=12AB5\n", "12AB5", "000000000", nullptr},
        {"SNDecimal=1\nSerialNum=0042\n", "0042", "000000000", nullptr},
        {"UIDDecimal=1\nUID=00000000F\n", "0123456789", "00000000F", "[DeviceSetting] UID=00000000F holds"},
        {"UIDDecimal=0\nUID=00000000F\n", "0123456789", "00000000F", nullptr},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        testsupport::ScriptedPromptScope prompts;
        Read(std::string("[DeviceSetting]\n") + c.body);
        EXPECT_STREQ(AP_INIState.SerialNum, c.serial) << c.body;
        EXPECT_STREQ(AP_INIState.UID, c.uid) << c.body;
        // One message for the read (the sections the file lacks are named too).
        ASSERT_EQ(prompts.texts().size(), 1u) << c.body;
        if (c.message)
            EXPECT_TRUE(SettingsSectionsHas(prompts.texts()[0], c.message)) << c.body;
        else
            EXPECT_FALSE(SettingsSectionsHas(prompts.texts()[0], "holds characters other than 0-9"))
                << c.body;
        // A counter the file has no line for gets none: its built-in value is nobody's.
        const std::string saved = Save();
        const std::string body = c.body;
        EXPECT_EQ(SettingsSectionsHas(saved, Line(std::string("SerialNum=") + c.serial)),
                  SettingsSectionsHas(body, "SerialNum="))
            << c.body;
        EXPECT_EQ(SettingsSectionsHas(saved, Line(std::string("UID=") + c.uid)),
                  SettingsSectionsHas(body, "UID="))
            << c.body;
        EXPECT_EQ(SettingsSectionsHas(saved, "\nSerialNum="), SettingsSectionsHas(body, "SerialNum="))
            << c.body;
        EXPECT_EQ(SettingsSectionsHas(saved, "\nUID="), SettingsSectionsHas(body, "UID=")) << c.body;
    }
}

TEST_F(SectionsTest, ConditionalDeviceKeys) {
    // Not enabled: VendorSpecific is neither read nor written (its field keeps what it held);
    // IDE_UDMA5 0 keeps its line; an empty ExtParaFile is read as empty.
    std::strcpy(AP_INIState.VendorSpecific, "Kept");
    std::strcpy(AP_INIState.ExtParaFile, "Before.ini");
    Read("[DeviceSetting]\nEnVendorSpecific=0\nVendorSpecific=Old\nIDE_UDMA5=1\nExtParaFile=\n");
    EXPECT_STREQ(AP_INIState.VendorSpecific, "Kept");
    EXPECT_STREQ(AP_INIState.ExtParaFile, "");
    std::strcpy(AP_INIState.VendorSpecific, "New");
    AP_INIState.IDE_UDMA5 = 0;
    std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("VendorSpecific=Old")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("IDE_UDMA5=1")));
    EXPECT_TRUE(
        SettingsSectionsHas(saved, "[DeviceSetting]\r\nEnVendorSpecific=0"));  // ExtParaFile= kept, not set
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("ExtParaFile=")));
    // Enabled: read and written.
    Read("[DeviceSetting]\nEnVendorSpecific=1\nVendorSpecific=Old\n");
    EXPECT_STREQ(AP_INIState.VendorSpecific, "Old");
    std::strcpy(AP_INIState.VendorSpecific, "New");
    EXPECT_TRUE(SettingsSectionsHas(Save(), Line("VendorSpecific=New")));
}

TEST_F(SectionsTest, TooLongSerialTextIsRefused) {
    platform::ScriptedPrompt prompt;
    platform::SetPrompt(&prompt);
    testsupport::LogCapture log;
    const std::string long22(22, '1');
    Read("[DeviceSetting]\nSerialNum=" + long22 + "\nOUI=00A0B1C2\nUID=123456789\n");
    platform::SetPrompt(nullptr);
    EXPECT_STREQ(AP_INIState.SerialNum, "0123456789");  // the default, not a cut value
    EXPECT_STREQ(AP_INIState.OUI, "000000");
    EXPECT_STREQ(AP_INIState.UID, "123456789");  // 9 characters fit 12 bytes
    ASSERT_EQ(prompt.shown().size(), 1u);        // one message for the read, naming both
    EXPECT_TRUE(SettingsSectionsHas(prompt.shown()[0].text, "[DeviceSetting] SerialNum holds 22 characters"));
    EXPECT_TRUE(SettingsSectionsHas(prompt.shown()[0].text, "[DeviceSetting] OUI holds 8 characters"));
    EXPECT_TRUE(log.contains("[DeviceSetting] OUI holds 8 characters"));
    // The save keeps the operator's value in the file while the field holds the default.
    std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("SerialNum=" + long22)));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("OUI=00A0B1C2")));
    // A value the tool puts into the field (a counter padded, a run's next number) is no value
    // entered: the line stays; one entered in the window is saved.
    std::strcpy(AP_INIState.SerialNum, "0000000001");
    EXPECT_TRUE(SettingsSectionsHas(Save(), Line("SerialNum=" + long22)));
    LiftRefusalsOfEnteredField(AP_INIState.SerialNum);
    saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("SerialNum=0000000001")));
    // A value of 21 characters fits.
    Read("[DeviceSetting]\nSerialNum=" + std::string(21, '2') + "\n");
    EXPECT_EQ(std::string(AP_INIState.SerialNum), std::string(21, '2'));
}

TEST_F(SectionsTest, CheckItemsCorrections) {
    Read(
        "[Setting]\nEnSNBarCode=1\nEnWWNBarCode=0\n[CheckItems]\nCheckIDEMACapacityValue=1200\nSnCheckMode="
        "1\n"
        "WWNCheckMode=1\nSnCheckPattern=" +
        std::string(25, '7') + "\nWWNCheckMask=" + std::string(18, '#') +
        "\nCheckSATASpeedMode=0\nMPProfile=\nSmartAttrValue6=18446744073709551\n");
    const auto& s = AP_INIState;
    EXPECT_FLOAT_EQ(s.IDEMACapacityGB, 120.0f);
    EXPECT_EQ(s.SnCheckMode, 0);   // barcode input on: mode 1 is off
    EXPECT_EQ(s.WWNCheckMode, 1);  // no WWN barcode input
    // Patterns longer than what is compared are refused, never cut.
    EXPECT_EQ(std::string(s.SnCheckPattern), std::string(25, '7'));
    EXPECT_EQ(std::string(s.WWNCheckMask), std::string(18, '#'));
    // The sections this file lacks stop START as well; the values' refusals follow.
    std::vector<std::string> refused;
    for (const std::string& l : RefusalsStoppingStart())
        if (l.find("] section: is missing from the file") == std::string::npos) refused.push_back(l);
    // And like every refused value they stop START (the speed mode's stand-in too).
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_TRUE(SettingsSectionsHas(refused[0], "[CheckItems] SnCheckPattern, line 8"));
    EXPECT_TRUE(SettingsSectionsHas(refused[0], "holds 25 characters, more than the 20 that are compared"));
    EXPECT_TRUE(SettingsSectionsHas(refused[1], "[CheckItems] WWNCheckMask, line 9"));
    EXPECT_TRUE(SettingsSectionsHas(refused[2], "[CheckItems] CheckSATASpeedMode, line 10"));
    EXPECT_EQ(s.CheckSATASpeedMode, 3);
    EXPECT_STREQ(AP_OtSet.MPProfile, "");
    EXPECT_EQ(s.SmartAttrValue6, 18446744073709551ull);
    AP_INIState.IDEMACapacityGB = 120.5f;
    const std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("CheckIDEMACapacityValue=1205")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("MPProfile=")));  // empty: not set, the line stays
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("SmartAttrValue6=18446744073709551")));

    Read("[Setting]\nEnSNBarCode=1\n[CheckItems]\nSnCheckMode=2\n");
    EXPECT_EQ(AP_INIState.SnCheckMode, 2);

    for (auto [mode, expect] : {std::pair{7, 3}, {2, 2}, {1, 1}, {3, 3}}) {
        Read("[CheckItems]\nCheckSATASpeedMode=" + std::to_string(mode) + "\n");
        EXPECT_EQ(AP_INIState.CheckSATASpeedMode, expect) << mode;
    }
}

// With barcode input of serial numbers or WWNs, mode 1 of that check is off; each input switch
// acts on its own check only.
TEST_F(SectionsTest, BarcodeInputTurnsOffCheckModeOne) {
    const struct {
        int snBarcode, wwnBarcode, mode;
        u8 snMode, wwnMode;
    } table[] = {
        {0, 0, 1, 1, 1}, {1, 0, 1, 0, 1}, {0, 1, 1, 1, 0}, {1, 1, 1, 0, 0},
        {2, 2, 1, 1, 1}, {1, 1, 0, 0, 0}, {1, 1, 2, 2, 2}, {0, 0, 2, 2, 2},
    };
    for (auto& c : table) {
        const std::string mode = std::to_string(c.mode);
        Read("[Setting]\nEnSNBarCode=" + std::to_string(c.snBarcode) +
             "\nEnWWNBarCode=" + std::to_string(c.wwnBarcode) + "\n[CheckItems]\nSnCheckMode=" + mode +
             "\nWWNCheckMode=" + mode + "\n");
        EXPECT_EQ(AP_INIState.SnCheckMode, c.snMode) << c.snBarcode << c.wwnBarcode << c.mode;
        EXPECT_EQ(AP_INIState.WWNCheckMode, c.wwnMode) << c.snBarcode << c.wwnBarcode << c.mode;
    }
}

TEST_F(SectionsTest, FwSettingDerivedValues) {
    struct {
        const char* body;
        u8 policy;
        u16 idleHandle;
    } cases[] = {
        {"EnPartialGood=1\n", 2, 30},
        {"EnPartialGood=1\nPartialRemapPolicy=1\nIdleHandleTime=2\n", 1, 5},
        {"EnPartialGood=0\nPartialRemapPolicy=3\nIdleHandleTime=0\n", 0, 5},
        {"EnPartialGood=1\nPartialRemapPolicy=0\nIdleHandleTime=65541\n", 2,
         30},  // past 16 bits: the default
        {"IdleHandleTime=6\n", 0, 6},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        Read(std::string("[FwSetting]\n") + c.body);
        EXPECT_EQ(AP_INIState.PartialRemapPolicy, c.policy) << c.body;
        EXPECT_EQ(AP_FwSet.IdleHandleTime, c.idleHandle) << c.body;
    }
    Read("[FwSetting]\nIDEMACapacity=1199\n[CheckItems]\nSnCheckMode=0\n");
    EXPECT_FLOAT_EQ(AP_INIState.fIDEMACapacity, 119.9f);
    AP_INIState.fIDEMACapacity = 119.99f;
    EXPECT_TRUE(SettingsSectionsHas(Save(), Line("IDEMACapacity=1199")));
    // Values the field cannot hold stop at its ends.
    AP_INIState.fIDEMACapacity = -3.0f;
    AP_INIState.IDEMACapacityGB = 1e9f;
    const std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("IDEMACapacity=0")));
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("CheckIDEMACapacityValue=65535")));
}

// Capacities in tenths survive the trip through the float the controls edit, read and written by
// the sections themselves. 7, 9 and 13 are among the values whose float times ten falls just
// below the whole number, which a plain truncation would save one tenth lower.
TEST_F(SectionsTest, CapacityTenthsRoundTrip) {
    for (u32 v : {0u, 1u, 7u, 9u, 13u, 1199u, 1200u, 1205u, 33333u, 65534u, 65535u}) {
        const std::string tenths = std::to_string(v);
        Read("[FwSetting]\nIDEMACapacity=" + tenths + "\n[CheckItems]\nCheckIDEMACapacityValue=" + tenths +
             "\n");
        const std::string saved = Save();
        EXPECT_TRUE(SettingsSectionsHas(saved, Line("IDEMACapacity=" + tenths))) << v;
        EXPECT_TRUE(SettingsSectionsHas(saved, Line("CheckIDEMACapacityValue=" + tenths))) << v;
    }
}

TEST_F(SectionsTest, DieCountLists) {
    std::memset(AP_INIState.DiePageRaid, 0xEE, sizeof AP_INIState.DiePageRaid);
    Read(
        "[FwSetting]\nDiePageRaid17=5,0x0A,3\nDiePageRaid33=1,, 7\n"
        "Performance_set_Value49=0xFFFF,40000\n");
    const auto& s = AP_INIState;
    EXPECT_EQ(s.DiePageRaid[0], 0);  // DiePageRaid01 missing: its default, sixteen zeros
    EXPECT_EQ(s.DiePageRaid[16], 5);
    EXPECT_EQ(s.DiePageRaid[17], 10);
    EXPECT_EQ(s.DiePageRaid[18], 3);
    EXPECT_EQ(s.DiePageRaid[19], 0xEE);  // past the last piece: kept
    EXPECT_EQ(s.DiePageRaid[32], 1);
    EXPECT_EQ(s.DiePageRaid[33], 7);  // empty pieces do not count; leading blanks are allowed
    EXPECT_EQ(s.DiePageRaid[34], 0xEE);
    EXPECT_EQ(s.Performance_set_Value[48], 0xFFFF);
    EXPECT_EQ(s.Performance_set_Value[49], 40000);
    // A piece that is no number, or one its entry does not hold (0x100 in a byte, -1): the list's
    // default, sixteen zeros.
    for (const char* bad : {"1,zz", "1,0x100", "1,-1"}) {
        std::memset(AP_INIState.DiePageRaid, 0xEE, sizeof AP_INIState.DiePageRaid);
        Read(std::string("[FwSetting]\nDiePageRaid33=") + bad + "\n");
        for (int i = 32; i < 48; ++i) EXPECT_EQ(s.DiePageRaid[i], 0) << bad << " " << i;
    }
    // More than sixteen values: refused whole, never cut to sixteen.
    std::string many;
    for (int i = 0; i < 20; ++i) many += std::to_string(i + 1) + ",";
    Read("[FwSetting]\nDiePageRaid49=" + many + "\n");
    EXPECT_EQ(s.DiePageRaid[63], 0);
    EXPECT_TRUE(SettingsSectionsHas(RefusalsStoppingStart().back(), "[FwSetting] DiePageRaid49, line 2"));
}

TEST_F(SectionsTest, DieLocationAndLocationTexts) {
    struct {
        const char* value;
        u8 expect[4];
    } cases[] = {
        {nullptr, {0x99, 0xEE, 0xEE, 0xEE}},  // missing: the default "99"
        {"1,2,,A", {1, 2, 0x0A, 0xEE}},
        {"zz,5", {0x99, 0xEE, 0xEE, 0xEE}},       // not a number: the default list
        {"1,2,3,0x4", {0x99, 0xEE, 0xEE, 0xEE}},  // "0x4" is not written as the list's pieces are
        {"1,100", {0x99, 0xEE, 0xEE, 0xEE}},      // past a byte
    };
    for (auto& c : cases) {
        std::memset(AP_RDT_Param.DieLocation, 0xEE, sizeof AP_RDT_Param.DieLocation);
        Read(std::string("[RDT]\n") + (c.value ? std::string("DieLocation=") + c.value + "\n" : ""));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(AP_RDT_Param.DieLocation[i], c.expect[i]) << c.value << i;
    }
    // The keys after it are still read.
    Read("[RDT]\nDieLocation=zz\nEnRDTTask=0\nPos_Ch0Ce0=ABCDEFGHIJKL\nPos_Ch3Ce7=B7\n");
    EXPECT_EQ(AP_RDT_Param.EnRDTTask, 0);
    EXPECT_STREQ(AP_INIState.Pos_ChCe[0][0], "");  // longer than its 9 characters: refused, not cut
    EXPECT_STREQ(AP_INIState.Pos_ChCe[3][7], "B7");
    std::string many;
    for (int i = 0; i < 40; ++i) many += std::to_string(i % 10) + ",";
    Read("[RDT]\nDieLocation=" + many + "\n");
    EXPECT_EQ(AP_RDT_Param.DieLocation[0], 0x99) << "more than 32: refused whole";
    EXPECT_TRUE(
        SettingsSectionsHas(RefusalsStoppingStart().back(), "holds more than the 32 values it takes"));
}

TEST_F(SectionsTest, RunSortingModeIsLogged) {
    testsupport::LogCapture log;
    Read("[RDT]\nRunSortingMode=6\n");
    EXPECT_TRUE(log.contains("0. RunSortingMode  6\n"));
}

TEST_F(SectionsTest, NumberWrittenAsTextIsNamed) {
    testsupport::ScriptedPromptScope prompt;
    Read("[Setting]\nTimeOut=abc\nConnectDevNum=12abc\nEnPSID=3\n[FwSetting]\nG1_Emphasis=1F\n");
    EXPECT_EQ(AP_INIState.TimeOut, 12000000u);  // the default 200 minutes, not "abc" read as 0
    EXPECT_EQ(AP_INIState.ConnectDevNum, 0);
    EXPECT_EQ(AP_INIState.EnPSID, 3);
    ASSERT_EQ(prompt.texts().size(), 1u);
    const std::string text = prompt.texts()[0];
    EXPECT_NE(text.find("[Setting] TimeOut=abc is not a whole decimal number; 200 is used instead."),
              std::string::npos);
    EXPECT_NE(text.find("[Setting] ConnectDevNum=12abc is not a whole decimal number"), std::string::npos);
    EXPECT_NE(text.find("[FwSetting] G1_Emphasis=1F is not written as 0x and hexadecimal digits"),
              std::string::npos);
    EXPECT_EQ(text.find("EnPSID"), std::string::npos);
}

TEST_F(SectionsTest, RewriteProgramKeys) {
    SetProgramVariant(ProgramVariant::Rewrite);
    Read("[Setting]\nEnIncludeEnter=0\n");
    EXPECT_EQ(AP_INIState.EnIncludeEnter, 0);
    AP_INIState.EnIncludeEnter = 1;
    EXPECT_EQ(AP_INIState.DQSIORange, 7);
    testsupport::LogCapture log;
    ReadMPTIni(Path());
    EXPECT_FALSE(log.contains("RunSortingMode"));
    WriteFile(Path(), "");
    ReadMPTIni(Path());
    const std::string saved = Save();
    EXPECT_FALSE(SettingsSectionsHas(saved, "EnIncludeEnter"));
    EXPECT_FALSE(SettingsSectionsHas(saved, "MaxPlane"));
    EXPECT_FALSE(SettingsSectionsHas(saved, "Bin1ClassType"));
    EXPECT_FALSE(SettingsSectionsHas(saved, "ThermalType"));
    EXPECT_TRUE(SettingsSectionsHas(saved, "ResultFilter=0\r\nRDT_Bin=0\r\nLevel1_Bin=0\r\n"));
    EXPECT_TRUE(SettingsSectionsHas(saved, "Level5_Bin=0\r\nLevel1_Value=0\r\n"));
    EXPECT_TRUE(SettingsSectionsHas(saved, "Level5_Value=0\r\nCommandMode=0\r\n"));
}

// The key tables are kept per program variant: switching between the two, each read and save uses
// its own keys and defaults, whichever was used first.
TEST_F(SectionsTest, EachProgramVariantKeepsItsOwnKeysAcrossSwitches) {
    for (const ProgramVariant v : {ProgramVariant::Rewrite, ProgramVariant::Fenmora, ProgramVariant::Rewrite,
                                   ProgramVariant::Fenmora}) {
        const bool rewrite = v == ProgramVariant::Rewrite;
        SetProgramVariant(v);
        WriteFile(Path(),
                  "[Setting]\nToolMode=0\n[FwSetting]\nEnN38ALast3BUBad=1\n[RDT]\nRunSortingMode=0\n");
        AP_INIState.EnN38ALast3BUBad = 0;
        ReadMPTIni(Path());
        EXPECT_EQ(AP_INIState.DQSIORange, rewrite ? 7 : 5) << rewrite;
        EXPECT_EQ(AP_INIState.EnN38ALast3BUBad, rewrite ? 0 : 1) << rewrite;
        const std::string saved = Save();
        EXPECT_EQ(SettingsSectionsHas(saved, "EnIncludeEnter"), !rewrite) << rewrite;
        EXPECT_EQ(SettingsSectionsHas(saved, "ThermalType"), !rewrite) << rewrite;
    }
}

}  // namespace

// The security-erase master password: read (the firmware's own by default), never written back,
// logged or shown; one too long for its 32 bytes is refused, not cut.
TEST_F(SectionsTest, SecurityMasterPasswordIsReadButNeverSaved) {
    Read("[CheckItems]\nEnEraseAllData=1\n");
    EXPECT_STREQ(AP_INIState.SecurityMasterPassword, kDefaultSecurityMasterPassword);
    EXPECT_FALSE(SettingsSectionsHas(Save(), "SecurityMasterPassword"));

    testsupport::LogCapture log;
    Read("[CheckItems]\nSecurityMasterPassword=Station7Secret\n");
    EXPECT_STREQ(AP_INIState.SecurityMasterPassword, "Station7Secret");
    std::strcpy(AP_INIState.SecurityMasterPassword, "Changed");
    const std::string saved = Save();
    EXPECT_TRUE(SettingsSectionsHas(saved, Line("SecurityMasterPassword=Station7Secret")));
    EXPECT_FALSE(SettingsSectionsHas(saved, "Changed"));

    platform::ScriptedPrompt prompt;
    platform::SetPrompt(&prompt);
    const std::string long33(33, 'k');
    Read("[CheckItems]\nSecurityMasterPassword=" + long33 + "\n");
    platform::SetPrompt(nullptr);
    EXPECT_STREQ(AP_INIState.SecurityMasterPassword, "");
    ASSERT_EQ(prompt.shown().size(), 1u);
    EXPECT_FALSE(SettingsSectionsHas(prompt.shown()[0].text, long33));
    EXPECT_FALSE(log.contains("Station7Secret"));
    EXPECT_FALSE(log.contains(long33));
    EXPECT_FALSE(log.contains(kDefaultSecurityMasterPassword));
}

// A table kept for the program's life, written in orders that change between saves at the same
// place in memory and at new places: each save writes the keys its order names now, a name's
// first entry where the table repeats it. Its first entries, kept as a table of their own, write
// only their own keys, whatever the whole table wrote for the same order.
TEST_F(SettingsTest, KeptTableWritesWhatEachOrderNamesNow) {
    static i32 a = 1, b = 2, c = 3, b2 = 4;
    static const std::vector<IniKeyDef> table = {IntKey("A", a), IntKey("B", b), IntKey("C", c),
                                                 IntKey("B", b2)};
    static const std::span<const IniKeyDef> head(table.data(), 2);
    static const bool kept = (KeepKeyTableIndex(table), KeepKeyTableIndex(head), true);
    ASSERT_TRUE(kept);
    std::vector<const char*> order = {"A", "B", "C"};
    std::vector<const char*> other = {"C", "A"};
    const struct {
        std::vector<const char*> names;  // what order holds for this save
        bool inPlace;                    // the same vector changed, else another one
        bool whole;                      // the whole table, else its first two entries
        const char* expect;
    } saves[] = {
        {{"A", "B", "C"}, true, true, "[S]\nA=1\nB=2\nC=3\n"},
        {{"C", "A", "B"}, true, true, "[S]\nC=3\nA=1\nB=2\n"},
        {{"C", "X", "B"}, true, true, "[S]\nC=3\nB=2\n"},  // no such key: nothing written for it
        {{"C", "A"}, false, true, "[S]\nC=3\nA=1\n"},
        {{"B", "C"}, false, true, "[S]\nB=2\nC=3\n"},
        {{"A", "B", "C"}, true, true, "[S]\nA=1\nB=2\nC=3\n"},
        {{"A", "C"}, false, true, "[S]\nA=1\nC=3\n"},
        {{"A", "C"}, false, false, "[S]\nA=1\n"},
        {{"A", "B"}, false, false, "[S]\nA=1\nB=2\n"},
        {{"A", "B"}, false, true, "[S]\nA=1\nB=2\n"},
    };
    for (const auto& save : saves) {
        std::vector<const char*>& into = save.inPlace ? order : other;
        const void* before = into.data();
        std::copy(save.names.begin(), save.names.end(), into.begin());
        into.resize(save.names.size());
        ASSERT_EQ(into.data(), before);  // changed where it stood
        SetIniText(IniTextId::Setting, "");
        WriteIniKeysInOrder("S", save.whole ? std::span<const IniKeyDef>(table) : head, into);
        EXPECT_EQ(IniText(IniTextId::Setting), save.expect);
    }
}
