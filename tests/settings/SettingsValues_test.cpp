// Values of the settings file that are not used as they stand: numbers out of their field's range,
// negative where the field holds none, not written as the key's getter reads them, outside a
// choice; texts outside ASCII or too long; lists with a bad piece; whole sections missing. Each is
// named in the one message of the read, the default is used, and the file keeps its line on saving
// while the default is still held. Both programs read the same keys (their differences aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::ScriptedPromptScope;
using testsupport::SettingsTest;

namespace {

const std::filesystem::path kSettingsValuesStation = FENMORA_STATION_DIR;

enum class SettingsValuesProgram { Both, Fenmora, Rewrite };

struct BadValue {
    const char* kind;  // width and kind of the key
    SettingsValuesProgram program;
    const char* section;
    const char* key;
    const char* value;
    const char* reason;  // what the message says of it
    const char* used;    // the field afterwards, in the writer's form
};

// clang-format off
const BadValue kBadValues[] = {
    {"8-bit, above",        SettingsValuesProgram::Both,    "TestItems",     "FlashTestDataPathThreshold", "300",    "is above 255", "0"},
    {"8-bit, negative",     SettingsValuesProgram::Both,    "FwSetting",     "ConnectorType",        "-1",            "is negative", "0"},
    {"8-bit, not a number", SettingsValuesProgram::Both,    "RDT",           "LED_Feature",          "xyz",           "is not a whole decimal number", "183"},
    {"8-bit, digits and text", SettingsValuesProgram::Both, "Setting",       "ConnectDevNum",        "12abc",         "is not a whole decimal number", "0"},
    {"8-bit signed, above", SettingsValuesProgram::Both,    "FlashSetting",  "EnPureMLC",            "200",           "is above 127", "0"},
    {"16-bit, above",       SettingsValuesProgram::Both,    "RDT",           "DelaySectoRun",        "99999",         "is above 65535", "0"},
    {"16-bit, above (LED)", SettingsValuesProgram::Both,    "RDT",           "RunLightOn_10MilliSec", "70000",        "is above 65535", "100"},
    {"16-bit, negative",    SettingsValuesProgram::Both,    "RDT",           "NANDTestLoops",        "-5",            "is negative", "2"},
    {"16-bit, empty",       SettingsValuesProgram::Both,    "RDT",           "NANDTestLoops",        "",              "is empty", "2"},
    {"16-bit written signed, below", SettingsValuesProgram::Both, "TestItems", "CacheTestBLK",       "-40000",        "is below -32768", "10"},
    {"32-bit, above",       SettingsValuesProgram::Both,    "TestItems",     "Smart_0C_Value",       "4294967296",    "is above 4294967295", "0"},
    {"32-bit, below",       SettingsValuesProgram::Both,    "FwSetting",     "ReadDisturb",          "-2147483649",   "is below -2147483648", "0"},
    {"32-bit, too large",   SettingsValuesProgram::Both,    "CheckItems",    "SmartAttrValue1",      "99999999999999999999", "is too large", "0"},
    {"32-bit minutes, negative", SettingsValuesProgram::Both, "Setting",     "TimeOut",              "-5",            "is negative", "200"},
    {"32-bit minutes, above", SettingsValuesProgram::Both,  "Setting",       "TimeOut",              "71583",         "is above 71582", "200"},
    {"64-bit into 32, above", SettingsValuesProgram::Both,  "FlashSetting",  "LunSetC0",             "4294967296",    "is above 4294967295", "0"},
    {"64-bit, negative",    SettingsValuesProgram::Both,    "CheckItems",    "SmartAttrValue6",      "-1",            "is negative", "0"},
    {"64-bit, too large",   SettingsValuesProgram::Both,    "CheckItems",    "SmartAttrValue7",      "18446744073709551616", "is too large", "0"},
    {"64-bit, most negative", SettingsValuesProgram::Both,  "CheckItems",    "SmartAttrValue6",      "-9223372036854775808", "is too large", "0"},
    {"64-bit, negative past 64 bits", SettingsValuesProgram::Both, "CheckItems", "SmartAttrValue7",      "-18446744073709551615", "is too large", "0"},
    {"32-bit, most negative", SettingsValuesProgram::Both,  "FwSetting",     "ReadDisturb",          "-9223372036854775808", "is too large", "0"},
    {"choice, not a number", SettingsValuesProgram::Both,   "Setting",       "ToolMode",             "abc",           "is not a whole decimal number", "0"},
    {"choice, above",       SettingsValuesProgram::Both,    "Setting",       "ToolMode",             "7",             "is above 4", "0"},
    {"choice, sensor",      SettingsValuesProgram::Both,    "FwSetting",     "ThermalSensorType",    "9",             "is above 8", "0"},
    {"choice, gap",         SettingsValuesProgram::Both,    "RDT",           "RunSortingMode",       "2",             "is not one of 0, 1, 6", "0"},
    {"choice, SATA speed",  SettingsValuesProgram::Both,    "CheckItems",    "CheckSATASpeedMode",   "0",             "is below 1", "3"},
    {"choice, bin type",    SettingsValuesProgram::Fenmora, "RDT",           "Bin1ClassType",        "4",             "is above 3", "0"},
    {"bits, unused bit",    SettingsValuesProgram::Both,    "RDT",           "LED_Feature",          "64",            "sets bits outside 0xBF", "183"},
    {"bits, SMART boxes",   SettingsValuesProgram::Both,    "TestItems",     "Smartbitmap",          "1024",          "sets bits outside 0x3FF", "0"},
    {"hexadecimal, no prefix", SettingsValuesProgram::Both, "TestItems",     "AssignBLK",            "FFFF",          "is not written as 0x and hexadecimal digits", "0xFFFF"},
    {"hexadecimal, upper X", SettingsValuesProgram::Both,   "FwSetting",     "G1_Emphasis",          "0X1F",          "is not written as 0x and hexadecimal digits", "0x000FF000"},
    {"hexadecimal 16-bit, above", SettingsValuesProgram::Both, "RDT",        "Test_Pattern_Value1",  "0x10000",       "is above 65535", "0xFFFF"},
    {"hexadecimal 32-bit, above", SettingsValuesProgram::Both, "FwSetting",  "function_Cus",         "0x100000000",   "is above 4294967295", "0x0"},
    {"read-only, above",    SettingsValuesProgram::Both,    "RDSetting",     "SCSICMDTOValue",       "70000",         "is above 65535", ""},
    {"rewrite's debug switch", SettingsValuesProgram::Rewrite, "RDSetting",  "DumpDBG",              "256",           "is above 255", ""},
    {"text, outside ASCII", SettingsValuesProgram::Both,    "DeviceSetting", "ModelNum",             "Z\xC3\xA4rvo 2203 SSD", "holds characters outside ASCII", "Zarvo 2203 SSD"},
    {"text, too long",      SettingsValuesProgram::Both,    "DeviceSetting", "SerialNum",            "0123456789012345678901234", "holds 25 characters, more than the 21 its field takes", "0123456789"},
};
// clang-format on

bool Runs(SettingsValuesProgram p, ProgramVariant v) {
    return p == SettingsValuesProgram::Both ||
           (p == SettingsValuesProgram::Fenmora) == (v == ProgramVariant::Fenmora);
}

const IniKeyDef* TableKey(const char* section, const char* key) {
    static const struct {
        const char* section;
        std::vector<IniKeyDef> (*keys)();
    } kTables[] = {{"Setting", SettingSectionKeys},
                   {"TestItems", TestItemsSectionKeys},
                   {"DeviceSetting", DeviceSettingSectionKeys},
                   {"CheckItems", CheckItemsSectionKeys},
                   {"FwSetting", FwSettingSectionKeys},
                   {"RDT", RDTSectionKeys}};
    for (const auto& t : kTables) {
        if (std::string(t.section) != section) continue;
        static std::vector<IniKeyDef> keys;
        keys = t.keys();
        return FindIniKey(keys, key);
    }
    return nullptr;
}

// The field of [section] key in the writer's form (the time-out in minutes, as it is written).
std::string FieldText(const char* section, const char* key) {
    if (std::string(key) == "TimeOut") return std::to_string(AP_INIState.TimeOut / 60000);
    if (std::string(key) == "LunSetC0") return std::to_string(AP_INIState.LunSetC0);
    if (std::string(key) == "EnPureMLC") return std::to_string(AP_INIState.EnPureMLC);
    const IniKeyDef* k = TableKey(section, key);
    return k ? IniKeyValueText(*k) : std::string();
}

class SettingsValuesTest : public SettingsTest {
protected:
    std::filesystem::path Path() const { return dir_->path() / "VARODE.ini"; }
    // The sample station's settings file (every section present) with one key set.
    void WriteStationFile(const BadValue& c) {
        std::filesystem::copy_file(kSettingsValuesStation / "VARODE.ini", Path(),
                                   std::filesystem::copy_options::overwrite_existing);
        ProfileIni ini(Path().string());
        ini.WriteString(c.section, c.key, c.value);
        ASSERT_TRUE(ini.Save());
    }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
};

TEST_F(SettingsValuesTest, BadValuesAreNamedTheDefaultIsUsedAndTheLineIsKept) {
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        for (const BadValue& c : kBadValues) {
            if (!Runs(c.program, program)) continue;
            SCOPED_TRACE(std::string(program == ProgramVariant::Rewrite ? "rewrite: " : "Fenmora: ") +
                         c.kind + " [" + c.section + "] " + c.key + "=" + c.value);
            WriteStationFile(c);
            const std::string line = std::string(c.key) + "=" + c.value + "\r\n";
            ScriptedPromptScope prompt;
            ReadMPTIni(Path().string());

            // One message for the whole file, naming the value and what is used instead.
            const std::vector<std::string> shown = prompt.texts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].find(std::string("[") + c.section + "] " + c.key), std::string::npos);
            EXPECT_NE(shown[0].find(c.reason), std::string::npos) << shown[0];
            if (*c.used) {
                EXPECT_EQ(FieldText(c.section, c.key), c.used);
                EXPECT_NE(shown[0].find(c.used), std::string::npos) << shown[0];
            }

            // Saving keeps the file's line while the default is held.
            ASSERT_TRUE(WriteMPTIni(Path().string()));
            EXPECT_NE(ReadFile(Path()).find("\n" + line), std::string::npos);
        }
    }
}

// A value entered after the read is written; one the tool put into the field is not: the kept
// line stands for the refusal, not for the default.
TEST_F(SettingsValuesTest, AnEnteredValueIsWrittenOverTheKeptLine) {
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        WriteStationFile({"16-bit", SettingsValuesProgram::Both, "RDT", "NANDTestLoops", "-5", "", ""});
        ReadMPTIni(Path().string());
        AP_RDT_Param.NANDTestLoops = 7;
        ASSERT_TRUE(WriteMPTIni(Path().string()));
        EXPECT_NE(ReadFile(Path()).find("\nNANDTestLoops=-5\r\n"), std::string::npos);
        LiftRefusalsOfEnteredField(&AP_RDT_Param.NANDTestLoops);
        ASSERT_TRUE(WriteMPTIni(Path().string()));
        EXPECT_NE(ReadFile(Path()).find("\nNANDTestLoops=7\r\n"), std::string::npos);
        // Read again: the value is clean, nothing is named or kept.
        ScriptedPromptScope prompt;
        ReadMPTIni(Path().string());
        EXPECT_TRUE(prompt.texts().empty());
        EXPECT_EQ(AP_RDT_Param.NANDTestLoops, 7);
    }
}

// Values the writer itself writes, and the default in any form, are read as they are.
TEST_F(SettingsValuesTest, TheWritersOwnFormsAreNotNamed) {
    const BadValue clean[] = {
        {"32-bit written negative", SettingsValuesProgram::Both, "TestItems", "Smart_0C_Value", "-5", "",
         "-5"},
        {"16-bit written signed", SettingsValuesProgram::Both, "TestItems", "CacheTestBLK", "-25536", "",
         "-25536"},
        {"the default's own form", SettingsValuesProgram::Both, "FwSetting", "IdleFlushTime", "-1", "",
         "65535"},
        {"blanks around", SettingsValuesProgram::Both, "RDT", "NANDTestLoops", " 12 ", "", "12"},
        {"hexadecimal", SettingsValuesProgram::Both, "TestItems", "AssignBLK", "0x00ff", "", "0x00FF"},
        {"64-bit, every bit", SettingsValuesProgram::Both, "CheckItems", "SmartAttrValue8",
         "18446744073709551615", "", "18446744073709551615"},
    };
    for (const BadValue& c : clean) {
        SCOPED_TRACE(c.kind);
        WriteStationFile(c);
        ScriptedPromptScope prompt;
        ReadMPTIni(Path().string());
        EXPECT_TRUE(prompt.texts().empty()) << (prompt.texts().empty() ? "" : prompt.texts()[0]);
        if (std::string(c.key) == "IdleFlushTime")
            EXPECT_EQ(AP_INIState.IdleFlushTime, 0xFFFF);
        else
            EXPECT_EQ(FieldText(c.section, c.key), c.used);
    }
}

// Several problems, and missing sections, come in one message, in reading order.
TEST_F(SettingsValuesTest, OneMessageNamesEveryProblemAndTheMissingSections) {
    testsupport::WriteFile(
        Path(),
        "[Setting]\r\nToolMode=abc\r\n[TestItems]\r\nCacheTestBLK=70000\r\n"
        "[DeviceSetting]\r\nModelNum=Z\xC3\xA4rvo\r\n[FlashSetting]\r\nDieReMap=00,1FF,02\r\n"
        "[CheckItems]\r\n[RDSetting]\r\n");
    ScriptedPromptScope prompt;
    ReadMPTIni(Path().string());
    ASSERT_EQ(prompt.texts().size(), 1u);
    const std::string text = prompt.texts()[0];
    const char* inOrder[] = {"[FwSetting] is missing",
                             "[RDT] is missing",
                             "[Setting] ToolMode=abc",
                             "[TestItems] CacheTestBLK=70000 is above 65535",
                             "[DeviceSetting] ModelNum holds characters outside ASCII",
                             "[FlashSetting] DieReMap holds \"1FF\" (value 2)"};
    size_t at = 0;
    for (const char* part : inOrder) {
        const size_t found = text.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << "\n" << text;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(text.find("[Setting] is missing"), std::string::npos);
    // The refused map is all zero and kept in the file as it was.
    for (u8 v : AP_INIState.DieReMap) EXPECT_EQ(v, 0);
    ASSERT_TRUE(WriteMPTIni(Path().string()));
    EXPECT_NE(ReadFile(Path()).find("\nDieReMap=00,1FF,02\r\n"), std::string::npos);
    // A missing settings file is reported by its reader; its sections are not named again.
    std::filesystem::remove(Path());
    ScriptedPromptScope none;
    ReadMPTIni(Path().string());
    EXPECT_TRUE(none.texts().empty());
}

// Read-only lists are not used with a bad piece either: their default is.
TEST_F(SettingsValuesTest, ListsWithABadPieceTakeTheirDefault) {
    testsupport::WriteFile(Path(),
                           "[FwSetting]\r\nDiePageRaid17=5,300,3\r\n[RDT]\r\nDieLocation=1,zz\r\n"
                           "[RDSetting]\r\nDieMapLocation=5,100\r\n");
    AP_INIState.DiePageRaid[16] = 9;
    ScriptedPromptScope prompt;
    ReadMPTIni(Path().string());
    ASSERT_EQ(prompt.texts().size(), 1u);
    const std::string text = prompt.texts()[0];
    EXPECT_NE(
        text.find("[FwSetting] DiePageRaid17 holds \"300\" (value 2), which is not a number of 0 to 255"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[RDT] DieLocation holds \"zz\""), std::string::npos);
    EXPECT_NE(text.find("[RDSetting] DieMapLocation holds \"100\""), std::string::npos);
    EXPECT_EQ(AP_INIState.DiePageRaid[16], 0);
    EXPECT_EQ(AP_INIState.DiePageRaid[17], 0);
    EXPECT_EQ(AP_RDT_Param.DieLocation[0], 0x99);
    EXPECT_EQ(AP_INIState.DieMapLocation[0][1], 3);
}

// More SLC loops than NAND test loops in all: both keys are named at the read (not a negative count
// at START), the SLC loops take their default, the line is kept and a run waits for it.
TEST_F(SettingsValuesTest, SlcLoopsAboveTheLoopsTheyAreAShareOf) {
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        SetProgramVariant(program);
        WriteStationFile({"", SettingsValuesProgram::Both, "RDT", "NANDSLCTestLoops", "7", "", ""});
        ProfileIni ini(Path().string());
        ini.WriteString("RDT", "NANDTestLoops", "2");
        ASSERT_TRUE(ini.Save());
        ScriptedPromptScope prompt;
        ReadMPTIni(Path().string());
        ASSERT_EQ(prompt.texts().size(), 1u);
        EXPECT_NE(
            prompt.texts()[0].find(
                "[RDT] NANDSLCTestLoops=7 is above [RDT] NANDTestLoops=2, the loops it is a share of; 1 is "
                "used instead."),
            std::string::npos)
            << prompt.texts()[0];
        EXPECT_EQ(AP_RDT_Param.NANDSLCTestLoops, 1);
        ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
        EXPECT_EQ(RefusalsStoppingStart()[0].find("[RDT] NANDSLCTestLoops, line "), 0u);
        if (program == ProgramVariant::Fenmora) {
            ASSERT_TRUE(WriteMPTIni(Path().string()));
            EXPECT_NE(ReadFile(Path()).find("\nNANDSLCTestLoops=7\r\n"), std::string::npos);
        }
    }
}

// A section or key written twice is named with both lines: only the first is read.
TEST_F(SettingsValuesTest, SectionsAndKeysWrittenTwiceAreNamed) {
    testsupport::WriteFile(Path(),
                           "[Setting]\r\nToolMode=1\r\nToolMode =2\r\n[RDT]\r\nNANDTestLoops=3\r\n"
                           "[Setting]\r\nToolMode=3\r\n");
    ScriptedPromptScope prompt;
    ReadMPTIni(Path().string());
    ASSERT_EQ(prompt.texts().size(), 1u);
    const std::string text = prompt.texts()[0];
    EXPECT_NE(
        text.find("[Setting] ToolMode appears again on line 3 (first on line 2): only the first is read."),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[Setting] appears again on line 6 (first on line 1): only the first is read."),
              std::string::npos)
        << text;
    EXPECT_EQ(AP_INIState.ToolMode, 1);
}

}  // namespace
