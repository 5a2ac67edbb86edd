// The settings-file driver and section [RDSetting].
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

class RDSettingTest : public SettingsTest {
protected:
    void Read(const std::string& body) {
        WriteFile(dir_->path() / "VARODE.ini", body);
        ReadMPTIni((dir_->path() / "VARODE.ini").string());
    }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
};

TEST_F(RDSettingTest, MissingFileGivesDefaultsAndPauses) {
    const uint64_t before = clock_.NowMs();
    testsupport::LogCapture log;
    ReadMPTIni((dir_->path() / "VARODE.ini").string());
    EXPECT_EQ(clock_.NowMs() - before, 200u);
    EXPECT_TRUE(log.contains("Read MPT Ini = "));
    const auto& s = AP_INIState;
    for (u16 t : s.PortCmdTimeOut) ASSERT_EQ(t, 10);
    for (auto& row : s.DieMapLocation)
        for (u8 v : row) ASSERT_EQ(v, 3);
    EXPECT_EQ(s.DisableMptLog, 0x1E);
    EXPECT_EQ(s.FunBitMap, 0x40);
    EXPECT_EQ(s.delaySec, 5000);
    EXPECT_EQ(s.ScanUSBdelaySec, 30);
    EXPECT_EQ(s.delayDieCondition, 1);
    EXPECT_EQ(s.EraseDelaySec, 20);
    EXPECT_EQ(s.ChangeFWDelay, 1000);
    EXPECT_EQ(AP_OtSet.ModifyGDPBin, 1);
    EXPECT_EQ(s.En_CodeCompare, 1);
    EXPECT_EQ(s.EnKeepFormResult, 1);
    EXPECT_EQ(s.EnBinClassUI, 1);
    EXPECT_EQ(s.LDR_PatchDrv0, 0x0100002Au);
    EXPECT_EQ(s.LDR_PatchDrv1, 0x0100002Au);
    EXPECT_EQ(AP_OtSet.DBG, 0);
    EXPECT_EQ(AP_DevSet.DumpDebugFile, 0);
    EXPECT_EQ(AP_DevSet.DumpPftFile, 0);
    EXPECT_EQ(s.En_RDUI, 0);
    EXPECT_EQ(s.MptFunBitMap, 0);
    EXPECT_EQ(s.SKIP_CB, 0u);
    EXPECT_EQ(s.RdPerPlaneBad, 0);
}

TEST_F(RDSettingTest, Values) {
    Read(
        "[RDSetting]\nSCSICMDTOValue=300\nFunBitMap=1\nDisableMptLog=20\nMptFunBitMap=0x7\n"
        "MptCusFunBitMap=0x1\nPerPlaneBad=12\nDBG=1\nDumpPftFile=1\nSKIP_CB=0xDEADBEEF\n"
        "LDR_PatchDrv0=0x12\ndelaySec=70000\n");
    const auto& s = AP_INIState;
    for (u16 t : s.PortCmdTimeOut) ASSERT_EQ(t, 300);
    EXPECT_EQ(s.FunBitMap, 0x41);
    EXPECT_EQ(s.DisableMptLog, 0x1E);  // no "0x": not used, the default is
    EXPECT_EQ(s.MptFunBitMap, 7);
    EXPECT_EQ(s.wMptCusFunBitMap, 1);
    EXPECT_EQ(s.RdPerPlaneBad, 12);
    EXPECT_EQ(AP_OtSet.DBG, 1);
    EXPECT_EQ(AP_DevSet.DumpPftFile, 1);
    EXPECT_EQ(s.SKIP_CB, 0xDEADBEEFu);
    EXPECT_EQ(s.LDR_PatchDrv0, 0x12u);
    EXPECT_EQ(s.delaySec, 5000);  // above 16 bits: not used, the default is
}

// The command time-out is held in 16 bits: a value outside them is not used (the default 10 s is),
// never wrapped round to a short (or zero) time-out.
TEST_F(RDSettingTest, CommandTimeOutOutsideSixteenBitsIsNotUsed) {
    const struct {
        const char* value;
        u16 want;
        bool named;
    } cases[] = {{"65535", 65535, false},
                 {"65536", 10, true},
                 {"700100", 10, true},
                 {"0", 0, false},
                 {"-5", 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testsupport::ScriptedPromptScope prompt;
        Read(std::string("[RDSetting]\nSCSICMDTOValue=") + c.value + "\n");
        for (u16 t : AP_INIState.PortCmdTimeOut) ASSERT_EQ(t, c.want);
        const std::vector<std::string> shown = prompt.texts();
        ASSERT_EQ(shown.size(), 1u);  // the missing sections at least
        EXPECT_EQ(shown[0].find("[RDSetting] SCSICMDTOValue=" + std::string(c.value)) != std::string::npos,
                  c.named);
    }
}

TEST_F(RDSettingTest, DieMapLocation) {
    struct {
        const char* value;
        u8 expect[4];  // channel 0 banks 0..3
        u8 last;       // channel 3 bank 7
    } cases[] = {
        {"5,0A", {5, 10, 0xEE, 0xEE}, 0xEE},
        {"1A,zz,07", {3, 3, 3, 3}, 3},  // a piece that is no number: the default list is used
        {"1A,100", {3, 3, 3, 3}, 3},    // a piece past a byte too
        {"", {0xEE, 0xEE, 0xEE, 0xEE}, 0xEE},
    };
    for (auto& c : cases) {
        std::memset(AP_INIState.DieMapLocation, 0xEE, sizeof AP_INIState.DieMapLocation);
        Read(std::string("[RDSetting]\nDieMapLocation=") + c.value + "\n");
        for (int b = 0; b < 4; ++b) EXPECT_EQ(AP_INIState.DieMapLocation[0][b], c.expect[b]) << c.value << b;
        EXPECT_EQ(AP_INIState.DieMapLocation[3][7], c.last) << c.value;
    }
    // More than 32 pieces: refused whole (and START with it), never cut to 32.
    std::string many;
    for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::to_string(i % 10);
    Read("[RDSetting]\nDieMapLocation=" + many + "\n");
    EXPECT_EQ(AP_INIState.DieMapLocation[3][7], 3);
    // The sections this file lacks stop START as well.
    std::vector<std::string> refused;
    for (const std::string& l : RefusalsStoppingStart())
        if (l.find("] section: is missing from the file") == std::string::npos) refused.push_back(l);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("holds more than the 32 values it takes"), std::string::npos);
}

TEST_F(RDSettingTest, ReadAgainRestoresSwitchesChangedAtRunTime) {
    Read("[RDSetting]\nDBG=0\nIsAutoDetect=1\n");
    AP_OtSet.DBG = 1;
    AP_OtSet.IsAutoDetect = 0;
    ReadMPTIni((dir_->path() / "VARODE.ini").string());
    EXPECT_EQ(AP_OtSet.DBG, 0);
    EXPECT_EQ(AP_OtSet.IsAutoDetect, 1);
}

TEST_F(RDSettingTest, RewriteProgramReadsItsOwnKeys) {
    SetProgramVariant(ProgramVariant::Rewrite);
    const uint64_t before = clock_.NowMs();
    Read("[RDSetting]\nDBG=1\nDumpDBG=0\nSKIP_CB=0x5\nEnBinClassUI=0\n");
    EXPECT_EQ(clock_.NowMs(), before);  // no pause
    EXPECT_EQ(AP_OtSet.DBG, 0);
    EXPECT_EQ(AP_INIState.SKIP_CB, 0u);
    EXPECT_EQ(AP_INIState.EnBinClassUI, 0);  // not read: stays as it was
    Read("[RDSetting]\nDumpDBG=1\n");
    EXPECT_EQ(AP_OtSet.DBG, 1);
}

TEST_F(RDSettingTest, SaveKeepsWhatNoWriterSets) {
    const std::string original =
        "[Setting]\r\nUnknownKey=abc\r\n\r\n[RDSetting]\r\nDBG=1\r\nSCSICMDTOValue=30\r\n\r\n[Custom]\r\nX="
        "1\r\n";
    WriteFile(dir_->path() / "VARODE.ini", original);
    ReadMPTIni((dir_->path() / "VARODE.ini").string());
    AP_OtSet.DBG = 0;
    ASSERT_TRUE(fn_SaveSettingINI("VARODE.ini"));
    const std::string saved = ReadFile(dir_->path() / "VARODE.ini");
    EXPECT_NE(saved.find("[RDSetting]\r\nDBG=1\r\nSCSICMDTOValue=30\r\n"), std::string::npos);
    EXPECT_NE(saved.find("[Custom]\r\nX=1\r\n"), std::string::npos);
    EXPECT_NE(saved.find("UnknownKey=abc"), std::string::npos);
}

TEST_F(RDSettingTest, SaveDoesNotAddRDSetting) {
    WriteFile(dir_->path() / "VARODE.ini", "[Setting]\r\nA=1\r\n");
    ReadMPTIni((dir_->path() / "VARODE.ini").string());
    ASSERT_TRUE(fn_SaveSettingINI("VARODE.ini"));
    EXPECT_EQ(ReadFile(dir_->path() / "VARODE.ini").find("RDSetting"), std::string::npos);
}

TEST_F(SettingsTest, SavePathRule) {
    // A relative name goes under the program folder, whatever the working folder is.
    const auto sub = dir_->path() / "elsewhere";
    std::filesystem::create_directories(sub);
    std::filesystem::current_path(sub);
    IniSetString("S", "K", "1");
    ASSERT_TRUE(fn_SaveSettingINI("VARODE.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "VARODE.ini"));
    EXPECT_FALSE(std::filesystem::exists(sub / "VARODE.ini"));
    // Backslashes are folder separators.
    std::filesystem::create_directories(dir_->path() / "cfg");
    ASSERT_TRUE(fn_SaveSettingINI("cfg\\Other.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "cfg" / "Other.ini"));
    // An absolute path is used as it stands.
    const auto abs = sub / "abs.ini";
    ASSERT_TRUE(fn_SaveSettingINI(abs.string()));
    EXPECT_TRUE(std::filesystem::exists(abs));
    std::filesystem::current_path(dir_->path());
}

TEST_F(SettingsTest, SaveFailureIsReported) {
    testsupport::LogCapture log;
    EXPECT_FALSE(fn_SaveSettingINI("no/such/folder/VARODE.ini"));
    EXPECT_TRUE(log.contains("could not be saved"));
}

TEST_F(SettingsTest, SaveOfAnUnchangedFileKeepsIt) {
    // The first save adds the keys the file lacks; a file that holds them all is saved as it was.
    const std::string path = (dir_->path() / "VARODE.ini").string();
    WriteFile(path, "[A]\r\nX=1\r\n");
    ReadMPTIni(path);
    ASSERT_TRUE(WriteMPTIni(path));
    const std::string complete = ReadFile(path);
    EXPECT_EQ(complete.rfind("[A]\r\nX=1\r\n", 0), 0u);
    ReadMPTIni(path);
    ASSERT_TRUE(WriteMPTIni(path));
    EXPECT_EQ(ReadFile(path), complete);
}

// Whatever the settings file is called, its sections are read from its own text, and a save
// keeps its values.
TEST_F(SettingsTest, SettingsFileOfAnyNameReadsItsOwnText) {
    for (const char* name : {"VARODE.ini", "Para_line2.ini", "memory.ini", "TMC_station.ini", "TMC.ini"}) {
        testsupport::ResetSettingsRecords();
        const std::string path = (dir_->path() / name).string();
        WriteFile(path,
                  "[Setting]\r\nTimeOut=3\r\n[DeviceSetting]\r\nSerialNum=0000000777\r\n"
                  "[FlashSetting]\r\nDieReMap=01,02\r\n[RDSetting]\r\nSCSICMDTOValue=30\r\n");
        ReadMPTIni(path);
        EXPECT_EQ(AP_INIState.TimeOut, 180000u) << name;
        EXPECT_STREQ(AP_INIState.SerialNum, "0000000777") << name;
        EXPECT_EQ(AP_INIState.DieReMap[1], 2) << name;
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[0], 30) << name;
        ASSERT_TRUE(WriteMPTIni(path));
        EXPECT_NE(ReadFile(path).find("\r\nSerialNum=0000000777\r\n"), std::string::npos) << name;
    }
}

// A settings text that holds less than its file is never saved over that file: the rest would be
// lost. Nor under another name, where the keys it did not hold would be written as their defaults;
// a whole read of the file allows saving again.
TEST_F(SettingsTest, SettingsReadInPartAreNotSavedOver) {
    const std::string path = (dir_->path() / "VARODE.ini").string();
    static const char kZeroByte[] = "[Setting]\r\nTimeOut=3\r\n\0[RDSetting]\r\nDBG=1\r\n";
    std::string big = "[Setting]\r\nTimeOut=3\r\n";
    big += std::string(kMaxIniFileBytes, ';');
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"zero byte", std::string(kZeroByte, sizeof kZeroByte - 1), "holds a zero byte"},
        {"over 1 MB", big, "larger than 1 MB"},
    };
    for (auto& c : cases) {
        WriteFile(path, c.bytes);
        testsupport::ScriptedPromptScope prompts;
        testsupport::LogCapture log;
        ReadMPTIni(path);
        ASSERT_EQ(prompts.texts().size(), 1u) << c.name;
        EXPECT_NE(prompts.texts()[0].find(c.message), std::string::npos) << c.name;
        EXPECT_FALSE(WriteMPTIni(path)) << c.name;
        EXPECT_FALSE(WriteMPTIni((dir_->path() / "." / "VARODE.ini").string())) << c.name;
        EXPECT_FALSE(fn_SaveSettingINI("VARODE.ini")) << c.name;
        EXPECT_TRUE(log.contains("was read only in part; the settings are not saved to")) << c.name;
        EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
        const auto copy = dir_->path() / "Copy.ini";
        EXPECT_FALSE(WriteMPTIni(copy.string())) << c.name;
        EXPECT_FALSE(fn_SaveSettingINI(copy.string())) << c.name;
        EXPECT_FALSE(std::filesystem::exists(copy)) << c.name;
    }
    WriteFile(path, "[Setting]\r\nTimeOut=3\r\n");
    ReadMPTIni(path);
    EXPECT_TRUE(WriteMPTIni(path));
}

TEST_F(SettingsTest, SaveBufferedDrivePage) {
    const char page[] = "[Setting]\nFromDrive=1\n";
    std::array<u8, kSettingIniImageSize> image{};
    std::memcpy(image.data(), page, sizeof page - 1);
    SetSettingIniWorkImage(image.data(), image.size());
    ASSERT_TRUE(fn_SaveBufReadSettingINI("VARODE.ini"));
    EXPECT_EQ(ReadFile(dir_->path() / "VARODE.ini"), "[Setting]\r\nFromDrive=1\r\n");
}

}  // namespace
