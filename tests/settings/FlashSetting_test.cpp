// Section [FlashSetting] of the settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

class FlashSettingTest : public SettingsTest {
protected:
    void Read(const std::string& body) {
        path_ = (dir_->path() / "VARODE.ini").string();
        WriteFile(path_, "[FlashSetting]\r\n" + body);
        LoadSettingIniText(path_);
        ReadFlashSettingSection();
    }
    // The [FlashSetting] lines of the saved file.
    std::string WrittenSection() {
        EXPECT_TRUE(WriteMPTIni(path_));
        const std::string text = ReadFile(path_);
        const size_t start = text.find("[FlashSetting]\r\n");
        EXPECT_NE(start, std::string::npos);
        const size_t body = start + std::strlen("[FlashSetting]\r\n");
        const size_t end = text.find("\r\n[", body);
        std::string section =
            text.substr(body, end == std::string::npos ? std::string::npos : end + 2 - body);
        // The blank line before the next section is not part of this one.
        if (section.ends_with("\r\n\r\n")) section.resize(section.size() - 2);
        return section;
    }
    std::string path_;
};

TEST_F(FlashSettingTest, MissingKeysGiveDefaults) {
    Read("");
    const auto& s = AP_INIState;
    EXPECT_STREQ(s.ExtFlashFile, "Flash.ini");
    EXPECT_STREQ(s.FlashUniName, "B37R06422");
    EXPECT_EQ(AP_FlashSet.ucChannel, 4);
    EXPECT_EQ(AP_FlashSet.ucBankNum, 1);
    EXPECT_EQ(s.MaxChNum, 4);
    EXPECT_EQ(s.MaxCENum, 1);
    EXPECT_STREQ(s.ucode, "ucode.bin");
    EXPECT_EQ(s.Clock, 33);
    for (const u8* map : {s.DieReMap, s.DiePh, s.LunMap})
        for (int i = 0; i < 32; ++i) ASSERT_EQ(map[i], 0);
    EXPECT_EQ(s.NandClass, 0);
    EXPECT_EQ(s.LunSetC0, 0u);
    EXPECT_EQ(s.EnPureMLC, 0);
}

struct HexMapCase {
    const char* name;
    const char* value;
    u8 first[4];
    u8 last;  // entry 31
};

// Test names show the case, not its bytes.
void PrintTo(const HexMapCase& c, std::ostream* os) {
    *os << c.name;
}

class HexMapCases : public FlashSettingTest, public ::testing::WithParamInterface<HexMapCase> {};

TEST_P(HexMapCases, ReadsTheMap) {
    const HexMapCase& c = GetParam();
    Read(std::string("DieReMap=") + c.value + "\r\n");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(AP_INIState.DieReMap[i], c.first[i]) << i;
    EXPECT_EQ(AP_INIState.DieReMap[31], c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexMapCases,
    ::testing::Values(
        HexMapCase{"ZeroZero", "0,0", {0, 0, 0, 0}, 0}, HexMapCase{"Three", "1,2,3", {1, 2, 3, 0}, 0},
        HexMapCase{"EmptyPiecesSkipped", ",1,,A,", {1, 0x0A, 0, 0}, 0},
        // A piece past a byte: the whole map is not used, the default's (all zero) is.
        HexMapCase{"PastAByte", "1FF,ab", {0, 0, 0, 0}, 0},
        // A 33rd value has no entry: the map is refused whole, not cut to 32.
        HexMapCase{"ThirtyThreeValues",
                   "1,2,3,4,5,6,7,8,9,A,B,C,D,E,F,10,11,12,13,14,15,16,17,18,19,1A,1B,1C,1D,1E,1F,20,21",
                   {0, 0, 0, 0},
                   0},
        // Not hexadecimal as the map is written: the default's map, all zero.
        HexMapCase{"BlankAfterComma", "1, 2,3", {0, 0, 0, 0}, 0},
        HexMapCase{"WrittenWith0x", "0x1,2", {0, 0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<HexMapCase>& i) { return i.param.name; });

TEST_F(FlashSettingTest, MapsDoNotInheritFromEachOther) {
    Read("DieReMap=1,2,3,4\r\nDiePh=9\r\n");
    EXPECT_EQ(AP_INIState.DiePh[0], 9);
    EXPECT_EQ(AP_INIState.DiePh[1], 0);
    EXPECT_EQ(AP_INIState.DieReMap[3], 4);
}

TEST_F(FlashSettingTest, ChangeIDListNeedsTheSwitch) {
    AP_INIState.EnChangeID_UI = 0;
    Read("ChangeIDList=1\r\n");
    EXPECT_EQ(AP_INIState.ChangeIDList, 0);
    AP_INIState.EnChangeID_UI = 1;
    Read("ChangeIDList=1\r\n");
    EXPECT_EQ(AP_INIState.ChangeIDList, 1);
}

// A name longer than the field, cut to fit, would choose another flash type: it is refused with
// a message, no flash type is chosen, and the file keeps the name.
TEST_F(FlashSettingTest, LongFlashNameIsRefused) {
    testsupport::ScriptedPromptScope prompts;
    Read("FlashUniName=B37R064229\r\n");
    EXPECT_STREQ(AP_INIState.FlashUniName, "");
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_EQ(
        prompts.texts()[0],
        "[FlashSetting] FlashUniName holds 10 characters, more than the 9 its field takes; it is not used.\n"
        "The settings file keeps its line until the value is changed here.");
    EXPECT_NE(WrittenSection().find("FlashUniName=B37R064229\r\n"), std::string::npos);
    Read("FlashUniName=B37R06422\r\n");
    EXPECT_STREQ(AP_INIState.FlashUniName, "B37R06422");
}

// Values the keys do not hold (33 bits in a 32-bit field, 200 in a signed byte) take the defaults
// and keep their lines; while a LUN mask is refused, the channel and bank counts worked out from
// the masks are not added either.
TEST_F(FlashSettingTest, WritesKeysInOrderWithTheirFormats) {
    Read(
        "ExtFlashFile=Lists\\Flash2.ini\r\nFlashUniName=T15M\r\nNandClass=3\r\nChannel=2\r\nBank=8\r\n"
        "DieReMap=1,2,3\r\nLunSetC0=4294967295\r\nLunSetC3=4294967296\r\nEnPureMLC=200\r\nClock=266\r\n"
        "ucode=u.bin\r\nEnSDML=1\r\nEnONFI4=1\r\nDefaultTiming=1\r\n");
    EXPECT_EQ(AP_INIState.LunSetC0, 4294967295u);
    EXPECT_EQ(AP_INIState.LunSetC3, 0u);
    EXPECT_EQ(AP_INIState.EnPureMLC, 0);
    EXPECT_EQ(AP_INIState.EnSDML, 1);
    std::string expected =
        "ExtFlashFile=Lists\\Flash2.ini\r\nFlashUniName=T15M\r\nNandClass=3\r\nChannel=2\r\nBank=8\r\n"
        "DieReMap=01,02,03,";
    for (int i = 3; i < 32; ++i) expected += "00,";
    expected +=
        "\r\nLunSetC0=4294967295\r\nLunSetC3=4294967296\r\nEnPureMLC=200\r\nClock=266\r\nucode=u."
        "bin\r\nEnSDML=1\r\n"
        "EnONFI4=1\r\nDefaultTiming=1\r\nLunSetC1=0\r\nLunSetC2=0\r\nEnB0KB=0\r\n"
        "EnM26=0\r\nIseTLC=0\r\nIsiTLC=0\r\nDiePh=";
    for (int i = 0; i < 32; ++i) expected += "00,";
    expected += "\r\nLunMap=";
    for (int i = 0; i < 32; ++i) expected += "00,";
    expected += "\r\nChangeIDList=0\r\n";
    EXPECT_EQ(WrittenSection(), expected);
}

TEST_F(FlashSettingTest, EmptyFlashListNameIsLeftAlone) {
    Read("ExtFlashFile=\r\n");
    EXPECT_STREQ(AP_INIState.ExtFlashFile, "");
    EXPECT_EQ(WrittenSection().rfind("ExtFlashFile=\r\nFlashUniName=B37R06422\r\n", 0), 0u);
}

// The two switches the settings pages edit are written; the keys no page shows are not added.
TEST_F(FlashSettingTest, ReadOnlyKeysAreNotAdded) {
    Read("");
    const std::string written = WrittenSection();
    for (const char* key : {"ucode=", "EnONFI4="}) EXPECT_EQ(written.find(key), std::string::npos) << key;
    for (const char* key : {"EnSDML=0\r\n", "ChangeIDList=0\r\n"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
    EXPECT_NE(written.find("Clock=33\r\n"), std::string::npos);
}

}  // namespace
