// The start-up reading of a station and the settings commands of the main window.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Records what the settings commands ask of the window, with g_bFormReady at each call.
class RecordingHooks : public MainFormHooks {
public:
    // Kept in call order. Most checks compare the whole vector, so an added, missing or reordered
    // call fails them, not just the absence of an expected one.
    std::vector<std::string> calls;
    // What the two file dialogs answer. Left empty, the dialog counts as cancelled, which is how
    // the tests begin; a path stands for the file the user chose.
    std::optional<std::string> openAnswer, saveAnswer;
    // The open and save dialogs both add their starting folder here, also when the answer is a
    // cancel, so a cancelled click still shows where the dialog opened.
    std::vector<std::string> dialogFolders;

    void FormShow() override { Note("FormShow"); }
    void LockButtonClick() override { Note("LockButtonClick"); }
    void ToolType_RGClick() override { Note("ToolType_RGClick"); }
    void FunCheckListBoxClickCheck() override { Note("FunCheckListBoxClickCheck"); }
    void LoadINIToTreeView(const std::string& path) override { Note("LoadINIToTreeView " + path); }
    // Always answers true, so SaveIni exercises only a copy of the controls that succeeds.
    bool UpdateUI2Struct() override {
        Note("UpdateUI2Struct");
        return true;
    }
    void UpdateStruct2UI() override { Note("UpdateStruct2UI"); }
    void ChangeGlobalParameter() override { Note("ChangeGlobalParameter"); }
    void BinFileChkClick() override { Note("BinFileChkClick"); }
    void RestoreDefaultRatioButtonClick() override { Note("RestoreDefaultRatioButtonClick"); }
    void TurnCapsLockOff() override { Note("TurnCapsLockOff"); }
    std::optional<std::string> OpenDialog1(const FileDialogSetup& s) override {
        dialogFolders.push_back(s.initialDir);
        return openAnswer;
    }
    std::optional<std::string> SaveDialog1(const FileDialogSetup& s) override {
        dialogFolders.push_back(s.initialDir);
        return saveAnswer;
    }

private:
    // The flag is read at the moment of the call. LoadINIClick leaves g_bFormReady at 1 when it
    // returns, so only the suffix, as in "FormShow (not ready)", shows that the flag was down
    // during the refresh.
    void Note(const std::string& what) { calls.push_back(what + (g_bFormReady ? "" : " (not ready)")); }
};

// A copy of the sample station as the program folder.
class StartupTest : public testsupport::SettingsTest {
protected:
    // The base set-up runs first because dir_ is used right after it. Each test gets its own copy
    // of the station, so it can delete, rename and rewrite files without touching the sample or
    // another test.
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = dir_->path() / "station";
        fs::copy(FENMORA_STATION_DIR, station_, fs::copy_options::recursive);
        platform::SetProgramFolder(station_);
        // These globals outlive a test, so each one starts from fixed values. Tests that need
        // another start, such as SettingsLock or DramTypeChoice, set it themselves afterwards.
        g_bParaFileFound = 0;
        g_bSettingLock = 1;
        g_bFormReady = 1;
    }
    // BarcodeInputAndRewriteLock and LoadParameterFile leave the variant on Rewrite and rely on
    // this reset; without it the tests that run later would see the extra or missing window calls
    // of that variant.
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }

public:
    // Changes a key of the station's settings file.
    void Set(const std::string& section, const std::string& key, const std::string& value) {
        const fs::path ini = station_ / "VARODE.ini";
        LoadSettingIniText(ini.string());
        IniSetString(section.c_str(), key.c_str(), value.c_str());
        // The edit is made in the Setting text and carried over to SettingWork before the save, so
        // both texts hold the changed key when the file is written.
        SetIniText(IniTextId::SettingWork, IniText(IniTextId::Setting));
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // goes on.
        ASSERT_EQ(SaveSettingIniText(ini.string()), 1);
    }

protected:
    std::string Settings() const { return (station_ / "VARODE.ini").string(); }
    // Reads the station's file by its path and returns 1 when the read went through, 0 when it
    // stopped. SampleStationReadsWithoutAMessage uses StartupRead instead, which gets no path and
    // has to arrive at the same file by itself.
    int Read() { return settings_.ReadINI(Settings()); }

    fs::path station_;
    // Has to be declared before settings_, which is constructed with a reference to it; members
    // are built in declaration order and destroyed in reverse.
    RecordingHooks hooks_;
    MainSettings settings_{hooks_};
    testsupport::ScriptedPromptScope prompts_;
};

TEST_F(StartupTest, SampleStationReadsWithoutAMessage) {
    const uint64_t before = clock_.NowMs();
    EXPECT_EQ(settings_.StartupRead(), 1);
    EXPECT_TRUE(prompts_.texts().empty());
    // Measured on the fixture's clock_: the start-up reading has to let at least 200 ms of that
    // clock pass.
    EXPECT_GE(clock_.NowMs() - before, 200u);
    EXPECT_EQ(settings_.m_sIniFile, Settings());
    EXPECT_EQ(settings_.controls.INIFileLabeledEdit, "VARODE.ini");
    // rfind with position 0 is a starts-with test. The checksum itself is not pinned, so editing
    // the sample settings does not break this line.
    EXPECT_EQ(settings_.controls.CRC32Label.rfind("CRC32: ", 0), 0u);
    EXPECT_EQ(std::string(AP_Param.sSortIni), (station_ / "DAT" / "mem.ini").string());
    EXPECT_EQ(std::string(AP_Param.sParaIni), (station_ / "PARA" / "Para.ini").string());
    EXPECT_EQ(g_bParaFileFound, 1);
    EXPECT_EQ(settings_.controls.ParaINIFileLEdit, "Para.ini");
    EXPECT_EQ(settings_.m_sLogPath, (station_ / "log").string() + "/");
    EXPECT_EQ(settings_.m_sCustomTitle, "Sample station");
    EXPECT_EQ(settings_.m_sFlashIniFile, (station_ / "Flash.ini").string());
    const std::string lgc = (station_ / "TMC" / "MT29F2T08EMHAF" / "TMC_LGC.ini").string();
    // The flash interface of the sample station uses one file for both the initial and the best
    // timing, hence the same path twice.
    EXPECT_EQ(settings_.m_sInitTmcFile, lgc);
    EXPECT_EQ(settings_.m_sBestTmcFile, lgc);
    // A plain start asks the window for this one call. BarcodeInputAndRewriteLock shows the
    // settings and the variant that add others around it.
    EXPECT_EQ(hooks_.calls, std::vector<std::string>{"ToolType_RGClick"});
    EXPECT_NE(IniText(IniTextId::Mem).find("[B37R_001_1]"), std::string::npos);
    EXPECT_NE(IniText(IniTextId::Para).find("[PARA_4]"), std::string::npos);
}

// The files of the sample station hold what their readers look for.
TEST_F(StartupTest, SampleStationFilesServeTheirReaders) {
    // Retry table of the default flash, through the scramble: 15 entries of 7 bytes.
    std::strcpy(AP_INIState.FlashUniName, "B37R06422");
    std::strcpy(AP_INIState.FlashBINType, "B37R");
    AP_Flash.bOPCmdType = 1;
    AP_RDT_Param.Retrytype = 1;
    ASSERT_EQ(ReadSORTIni((station_ / "DAT" / "mem.ini").string()), 1);
    EXPECT_EQ(AP_RDT_Param.TLCShiftReadCnt, 15);
    // Byte b of entry e is minus (b + 1) * e * 2 as an unsigned byte. Entry 0 is all zero (256 &
    // 0xFF), entry 1 begins with 254, and the last byte of entry 14 is 256 - 7 * 14 * 2 = 60.
    for (int e = 0; e < 15; ++e)
        for (int b = 0; b < 7; ++b)
            ASSERT_EQ(AP_RDT_Param.RetryTable[e * 7 + b], (256 - (b + 1) * e * 2) & 0xFF) << e << " " << b;
    // Index 105 is the first byte behind the 15 entries of 7; a zero there shows that no value was
    // read into a sixteenth entry.
    EXPECT_EQ(AP_RDT_Param.RetryTable[15 * 7], 0);

    // Parameter sections for the LUN counts of the station, both files.
    for (const char* file : {"Para.ini", "Para_NULL.ini"})
        for (u8 luns : {1, 2, 4, 8}) {
            // The LUN count selects the section to read, for example [PARA_4] for 4, so both files
            // need a section for each count in the list.
            AP_INIState.LunNumCount = luns;
            EXPECT_EQ(ReadParaIni((station_ / "PARA" / file).string()), 1);
        }

    // Initial and best timing of every flash interface of the flash list at 200 MHz.
    AP_INIState.Clock = 200;
    for (u8 flashIF : {0, 1, 3, 7, 8, 9, 10}) {
        // The cast makes the trace print a number; a u8 would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(flashIF));
        const TmcFileChoice c = TmcChoiceForFlashIF(flashIF);
        // The readers take the interface from these globals and not as an argument, so they have
        // to be set before the two reads below.
        AP_Flash.ucFlashIF = flashIF;
        AP_INIState.InitTMCInterface = c.initInterface;
        AP_INIState.BestTMCInterface = c.bestInterface;
        const fs::path folder = station_ / "TMC" / "MT29F2T08EMHAF";
        EXPECT_EQ(ReadInitTMCIni((folder / c.initFile).string()), 1);
        EXPECT_EQ(ReadBestTMCIni((folder / c.bestFile).string()), 1);
        EXPECT_EQ(AP_FwSet.BestTMC.dwpll_flash_actl, 0x1A2097u);
    }
    EXPECT_TRUE(prompts_.texts().empty());
}

// One row of the table: a change made to a good station, the result ReadINI must then return, and
// the one message it may show. A "%s" in the message stands for the full path of the settings
// file.
struct FileCase {
    const char* name;
    // Gets the fixture as well as the folder, because some cases change a settings key through
    // Set; that is why Set is public while the rest of the fixture is protected.
    std::function<void(StartupTest&, const fs::path&)> change;
    int result;
    const char* message;  // nullptr: none
};

class StartupFileTest : public StartupTest, public ::testing::WithParamInterface<FileCase> {};

// Insists that the file was there. A misspelt name in a case would otherwise leave the station
// whole, and the case would test something else.
void Remove(const fs::path& p) {
    ASSERT_TRUE(fs::remove(p)) << p;
}

const FileCase kFileCases[] = {
    // The default settings name the timing folder "Default".
    {"SettingsFileMissing",
     [](StartupTest&, const fs::path& st) {
         Remove(st / "VARODE.ini");
         fs::copy(st / "TMC" / "MT29F2T08EMHAF", st / "TMC" / "Default");
     },
     1, "The %s file cann't be found, and the application will create the default file!\n"},
    {"FlashListMissing", [](StartupTest&, const fs::path& st) { Remove(st / "Flash.ini"); }, 0,
     "Please make sure the flash file Flash.ini exist!\n"},
    {"FlashListWithoutVendors",
     [](StartupTest&, const fs::path& st) {
         WriteFile(st / "Flash.ini", "[Version]\nFlashIniVer=1\n[Vendor]\nName00=No\n");
     },
     0, "Please make sure the flash file Flash.ini format correct!\n"},
    {"FlashListOutsideTheStation",
     [](StartupTest& t, const fs::path& st) {
         // The copy does exist where "..\Flash.ini" leads, so the refusal comes from the name
         // leaving the station folder and not from a missing file. The message repeats the name as
         // configured, backslash included.
         fs::copy_file(st / "Flash.ini", st.parent_path() / "Flash.ini");
         t.Set("FlashSetting", "ExtFlashFile", "..\\Flash.ini");
     },
     0, "Please make sure the flash file ..\\Flash.ini exist!\n"},
    {"SortingSettingsMissing", [](StartupTest&, const fs::path& st) { Remove(st / "DAT" / "mem.ini"); }, 0,
     "Please make sure the SORT mem.ini file exist!\n"},
    {"ParameterFileFallsBack", [](StartupTest&, const fs::path& st) { Remove(st / "PARA" / "Para.ini"); }, 1,
     nullptr},
    {"ParameterFileAndFallbackMissing",
     [](StartupTest&, const fs::path& st) {
         Remove(st / "PARA" / "Para.ini");
         Remove(st / "PARA" / "Para_NULL.ini");
     },
     0, "Please make sure the file Para.ini exist!\n"},
    {"FirstTimingFileMissing",
     [](StartupTest&, const fs::path& st) { Remove(st / "TMC" / "MT29F2T08EMHAF" / "TMC_L2T2.ini"); }, 0,
     "Please make sure the file \"TMC\\MT29F2T08EMHAF\\TMC_L2T2.ini\" exist!\n"},
    {"TimingFilesCheckedInOrder",
     [](StartupTest&, const fs::path& st) {
         // Two files are gone but only TMC_ONFI3.ini is named: the check stops at the first
         // missing file, and a single message is shown.
         Remove(st / "TMC" / "MT29F2T08EMHAF" / "TMC_ONFI3.ini");
         Remove(st / "TMC" / "MT29F2T08EMHAF" / "TMC_TGL2.ini");
     },
     0, "Please make sure the file \"TMC\\MT29F2T08EMHAF\\TMC_ONFI3.ini\" exist!\n"},
    {"LastTimingFileMissing",
     [](StartupTest&, const fs::path& st) { Remove(st / "TMC" / "MT29F2T08EMHAF" / "TMC_TGL2.ini"); }, 0,
     "Please make sure the file \"TMC\\MT29F2T08EMHAF\\TMC_TGL2.ini\" exist!\n"},
    {"TimingFolderOutsideTheStation",
     [](StartupTest& t, const fs::path& st) {
         // The name is taken from the TMC folder: the first ".." leads to the station, the second
         // to its parent, where this copy lies. The folder is complete, so only its place can
         // cause the refusal.
         fs::copy(st / "TMC" / "MT29F2T08EMHAF", st.parent_path() / "Default");
         t.Set("Setting", "TMCFolder", "..\\..\\Default");
     },
     0, "Please make sure the file \"TMC\\..\\..\\Default\\TMC_L2T2.ini\" exist!\n"},
    {"NamesInAnyCase",
     [](StartupTest&, const fs::path& st) {
         fs::rename(st / "Flash.ini", st / "FLASH.INI");
         fs::rename(st / "DAT", st / "dat");
         fs::rename(st / "PARA" / "Para.ini", st / "PARA" / "para.ini");
         fs::rename(st / "TMC" / "MT29F2T08EMHAF", st / "TMC" / "mt29f2t08emhaf");
         // Comes last, since the rename of the timing folder above still goes through the path
         // "TMC".
         fs::rename(st / "TMC", st / "tmc");
     },
     1, nullptr},
    {"ParameterFileInASubFolder",
     [](StartupTest& t, const fs::path& st) {
         // The folder and file differ in case from the configured "sub\X.ini", and the setting
         // uses a backslash, so the lookup has to settle both. A section without keys is enough
         // for the read to succeed.
         WriteFile(st / "PARA" / "Sub" / "x.ini", "[PARA_4]\n");
         t.Set("DeviceSetting", "ExtParaFile", "sub\\X.ini");
     },
     1, nullptr},
};

TEST_P(StartupFileTest, MessageAndResult) {
    const FileCase& c = GetParam();
    c.change(*this, station_);
    EXPECT_EQ(Read(), c.result);
    const auto shown = prompts_.prompt().shown();
    if (!c.message) {
        // The streamed part is evaluated only when the expectation fails, that is when shown has
        // at least one entry, so the index is valid.
        EXPECT_TRUE(shown.empty()) << shown[0].text;
        return;
    }
    // An ASSERT, because shown[0] is read right below.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
    std::string expected = c.message;
    if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, Settings());
    EXPECT_EQ(shown[0].text, expected);
    // The steps after a missing file do not run.
    if (c.result == 0) {
        EXPECT_TRUE(hooks_.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, ParameterFileFallback) {
    Remove(station_ / "PARA" / "Para.ini");
    // SetUp leaves this at 0; starting from 1 proves that the read itself clears it when it falls
    // back.
    g_bParaFileFound = 1;
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(g_bParaFileFound, 0);  // the window warns again
    EXPECT_EQ(settings_.controls.ParaINIFileLabeledEdit, "Para_NULL.ini");
    EXPECT_EQ(settings_.controls.ParaINIFileLEdit, "Para_NULL.ini");
    EXPECT_STREQ(AP_INIState.ExtParaFile, "Para.ini");  // saved with the configured name
    EXPECT_EQ(std::string(AP_Param.sParaIni), (station_ / "PARA" / "Para_NULL.ini").string());
}

TEST_F(StartupTest, SettingsLock) {
    struct Case {
        u8 lockBefore;
        const char* mpVersion;
        u8 lockAfter;
    };
    // MPVersion 0 leaves the lock as it was, whether set or not, while 1 and 7 both release it. No
    // value here turns a released lock on again.
    for (const Case& c : {Case{1, "0", 1}, Case{1, "1", 0}, Case{0, "0", 0}, Case{1, "7", 0}}) {
        SCOPED_TRACE(c.mpVersion);
        Set("Setting", "MPVersion", c.mpVersion);
        g_bSettingLock = c.lockBefore;
        EXPECT_EQ(Read(), 1);
        EXPECT_EQ(g_bSettingLock, c.lockAfter);
    }
}

TEST_F(StartupTest, LogFolderAndTitle) {
    struct Case {
        const char* value;
        std::string expected;
    };
    // Only the exact text "log" is replaced by the station's log folder with a closing slash.
    // Another case, a trailing backslash or an absolute path is kept as written.
    const Case cases[] = {{"log", (station_ / "log").string() + "/"},
                          {"Log", "Log"},
                          {"log\\", "log\\"},
                          {"/var/log/fenmora", "/var/log/fenmora"}};
    for (const Case& c : cases) {
        Set("Setting", "LogPath", c.value);
        EXPECT_EQ(Read(), 1);
        EXPECT_EQ(settings_.m_sLogPath, c.expected);
    }
    // Cuts everything from the CustomTitle key up to [TestItems], so the key is absent and not
    // merely empty. This needs the key to stand before that section in the sample file.
    const std::string text = ReadFile(station_ / "VARODE.ini");
    WriteFile(station_ / "VARODE.ini",
              text.substr(0, text.find("CustomTitle")) + text.substr(text.find("[TestItems]")));
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(settings_.m_sCustomTitle, "N/A");
}

TEST(FirmwareBanksAndChannels, MarkedInBounds) {
    struct Case {
        u8 bankNum, channelNum;
        std::array<u8, 8> banksUsed;
        std::array<u8, 4> channelsUsed;
    };
    // Two banks take entries 3 and 1 of the set and mark flags 3 and 1. The counts 12 and 9 exceed
    // the arrays and stop at 8 and 4 entries, with the 9 skipped. Counts of zero mark nothing.
    const Case cases[] = {{2, 1, {0, 1, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 0}},
                          {12, 9, {1, 1, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 1}},
                          {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}}};
    const u8 banks[8] = {3, 1, 9, 0, 0, 0, 0, 0};  // 9 is no bank
    const u8 channels[4] = {2, 0, 1, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bankNum));
        std::memcpy(AP_INIState.FwBankSet, banks, 8);
        std::memcpy(AP_INIState.FwChannelSet, channels, 4);
        // Filled with 7 so that a flag the function does not write shows up; every flag must come
        // out as 0 or 1.
        std::memset(AP_INIState.bFwBankUsed, 7, 8);
        AP_FlashSet.ucBankNum = c.bankNum;
        AP_FlashSet.ucChannel = c.channelNum;
        MarkFwBanksAndChannels();
        EXPECT_EQ(0, std::memcmp(AP_INIState.bFwBankUsed, c.banksUsed.data(), 8));
        EXPECT_EQ(0, std::memcmp(AP_INIState.bFwChannelUsed, c.channelsUsed.data(), 4));
    }
    // A plain TEST has no fixture to restore these globals, so they are cleared by hand for the
    // tests that follow.
    AP_INIState = {};
    AP_FlashSet = {};
}

TEST_F(StartupTest, BarcodeInputAndRewriteLock) {
    Set("Setting", "EnSNBarCode", "1");
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"ToolType_RGClick", "TurnCapsLockOff"}));
    hooks_.calls.clear();
    // The same station read again under the other variant: LockButtonClick is added, and it comes
    // before the two calls already seen.
    SetProgramVariant(ProgramVariant::Rewrite);
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(hooks_.calls,
              (std::vector<std::string>{"LockButtonClick", "ToolType_RGClick", "TurnCapsLockOff"}));
}

TEST_F(StartupTest, LoadIni) {
    ASSERT_EQ(Read(), 1);  // the start-up reading came first
    hooks_.calls.clear();
    settings_.m_sIniFile = "before";
    settings_.LoadINIClick();  // cancelled
    EXPECT_EQ(settings_.m_sIniFile, "before");
    EXPECT_EQ(hooks_.dialogFolders, std::vector<std::string>{station_.string()});
    EXPECT_TRUE(hooks_.calls.empty());

    // The flash list's name from any folder is refused.
    hooks_.openAnswer = (dir_->path() / "elsewhere" / "flash.ini").string();
    // The folder "elsewhere" is never created, so the refusal rests on the file name alone, and
    // "flash.ini" matches whatever its case.
    settings_.LoadINIClick();
    EXPECT_EQ(prompts_.texts(),
              std::vector<std::string>{
                  "The file is a setting file for flash, please choose a correct setting file for MP tool!"});
    EXPECT_EQ(settings_.m_sIniFile, "before");

    // Another settings file whose flash list is missing: its settings load and the window refreshes.
    prompts_.prompt().clear();
    const fs::path other = dir_->path() / "other.ini";
    fs::copy_file(Settings(), other);
    Set("FlashSetting", "ExtFlashFile", "Missing.ini");
    // Set changes the station's own file, so it is copied again to carry the missing flash list
    // name into the other file.
    fs::copy_file(Settings(), other, fs::copy_options::overwrite_existing);
    hooks_.openAnswer = other.string();
    settings_.LoadINIClick();
    EXPECT_EQ(settings_.m_sIniFile, other.string());
    EXPECT_EQ(prompts_.texts(),
              std::vector<std::string>{"Please make sure the flash file Missing.ini exist!\n"});
    // ToolType_RGClick is absent because the read stopped at the flash list before reaching it.
    // The four refresh calls come all the same, with the window marked not ready until they are
    // done.
    EXPECT_EQ(hooks_.calls,
              (std::vector<std::string>{
                  "LockButtonClick (not ready)", "FunCheckListBoxClickCheck (not ready)",
                  "LoadINIToTreeView " + other.string() + " (not ready)", "FormShow (not ready)"}));
    EXPECT_EQ(g_bFormReady, 1);
    EXPECT_EQ(settings_.controls.INIFileLabeledEdit, "other.ini");
}

TEST_F(StartupTest, SettingsPageFromADrive) {
    // The extra newline makes the page differ from the file on disk while its settings stay the
    // same.
    const std::string page = ReadFile(Settings()) + "\n";
    SetIniText(IniTextId::SettingWork, page);
    settings_.m_sIniFile = "before";
    settings_.K1K2K3_LoadINI();
    EXPECT_EQ(settings_.m_sIniFile, Settings());
    EXPECT_TRUE(prompts_.texts().empty());
    EXPECT_EQ(hooks_.calls.back(), "FormShow (not ready)");
    // Five calls fit the ToolType_RGClick of a complete read plus the four refresh calls listed in
    // LoadIni.
    EXPECT_EQ(hooks_.calls.size(), 5u);
    EXPECT_EQ(g_bFormReady, 1);

    // The read stops at a missing file: the plain message, and no refresh.
    hooks_.calls.clear();
    Remove(station_ / "DAT" / "mem.ini");
    SetIniText(IniTextId::SettingWork, page);
    settings_.K1K2K3_LoadINI();
    // Only the last message is checked, since the read has already shown its own about mem.ini.
    EXPECT_EQ(prompts_.texts().back(), "Not found VARODE.ini !");
    EXPECT_EQ(prompts_.prompt().shown().back().caption, "Fenmora");
    EXPECT_TRUE(hooks_.calls.empty());
    EXPECT_EQ(g_bFormReady, 1);
}

// When the drive's page cannot be saved, reading the settings file again would show the old
// settings as the drive's: the failure is shown and nothing is read.
TEST_F(StartupTest, SettingsPageFromADriveThatCannotBeSaved) {
    const std::string before = ReadFile(Settings());
    SetIniText(IniTextId::SettingWork, "[Setting]\nToolMode=2\n");
    // Makes saving fail until the hook is taken off again, which happens before the checks so that
    // the fault does not reach other tests.
    platform::SetSaveFaultHook([](size_t) { return false; });
    settings_.K1K2K3_LoadINI();
    platform::SetSaveFaultHook(nullptr);
    EXPECT_EQ(prompts_.texts(),
              std::vector<std::string>{"The settings read from the drive could not be saved to " +
                                       Settings() + "!\n"});
    EXPECT_EQ(prompts_.prompt().shown().back().caption, "Error");
    EXPECT_TRUE(hooks_.calls.empty());
    EXPECT_EQ(ReadFile(Settings()), before);
    EXPECT_EQ(g_bFormReady, 1);
}

TEST_F(StartupTest, LoadParameterFile) {
    AP_INIState.LunNumCount = 4;
    AP_FlashSet.ucPlanes = 2;
    const fs::path chosen = station_ / "PARA" / "sub" / "x.ini";
    WriteFile(chosen, "[PARA_4]\nVD_NUM=9\nPLANE=4\n");
    hooks_.openAnswer = chosen.string();
    settings_.LoadPara_BtnClick();
    EXPECT_EQ(hooks_.dialogFolders, std::vector<std::string>{(station_ / "PARA").string()});
    // Stored relative to the PARA folder and with a backslash, the form in which ExtParaFile is
    // read back from the settings file at the next start.
    EXPECT_STREQ(AP_INIState.ExtParaFile, "sub\\x.ini");
    EXPECT_EQ(settings_.controls.ParaINIFileLEdit, "sub\\x.ini");
    EXPECT_EQ(std::string(AP_Param.sParaIni), chosen.string());
    EXPECT_EQ(AP_INIState.VDNUM, 9);
    // PLANE=4 from the chosen file gives index 3, one less than the plane count; the 2 set above
    // would not give it.
    EXPECT_EQ(settings_.controls.PlaneComboBox, 3);
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"UpdateStruct2UI", "ChangeGlobalParameter",
                                                      "BinFileChkClick", "RestoreDefaultRatioButtonClick"}));

    // The open dialog is shared: Load INI now opens in the parameter folder.
    hooks_.openAnswer.reset();
    settings_.LoadINIClick();
    EXPECT_EQ(hooks_.dialogFolders.back(), (station_ / "PARA").string());

    // A file outside the parameter folder would be stored under a name no start finds.
    hooks_.calls.clear();
    hooks_.openAnswer = (dir_->path() / "x.ini").string();
    settings_.LoadPara_BtnClick();
    EXPECT_STREQ(AP_INIState.ExtParaFile, "sub\\x.ini");
    EXPECT_EQ(prompts_.texts().size(), 1u);
    EXPECT_TRUE(hooks_.calls.empty());

    // Under this variant the same click makes only the first two of the four window calls.
    SetProgramVariant(ProgramVariant::Rewrite);
    hooks_.openAnswer = (station_ / "PARA" / "Para.ini").string();
    settings_.LoadPara_BtnClick();
    EXPECT_STREQ(AP_INIState.ExtParaFile, "Para.ini");
    EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"UpdateStruct2UI", "ChangeGlobalParameter"}));
}

TEST_F(StartupTest, DramTypeChoice) {
    // While the window is not ready, a change of the combo box is ignored and the profile stays 0.
    g_bFormReady = 0;
    settings_.DramTypeComboBoxChange(3);
    EXPECT_EQ(AP_INIState.DramProfile, 0);
    g_bFormReady = 1;
    settings_.DramTypeComboBoxChange(3);  // no DRAM-profile file set: only the choice is kept
    EXPECT_EQ(AP_INIState.DramProfile, 3);
    EXPECT_EQ(AP_INIState.DRAM_MCLK_FREQ, 0u);
    const fs::path dram = station_ / "DAT" / "dram.ini";
    // Choice 3 reads section 002: the section number is one less than the choice, written with
    // three digits.
    WriteFile(dram, "[DRAM_PROFILE_002]\nDRAM_MCLK_FREQ=800\n");
    std::snprintf(AP_Param.sDramProfileIni, sizeof AP_Param.sDramProfileIni, "%s", dram.c_str());
    settings_.DramTypeComboBoxChange(3);
    EXPECT_EQ(AP_INIState.DRAM_MCLK_FREQ, 800u);
}

TEST_F(StartupTest, SaveIni) {
    settings_.m_sIniFile = "before";
    settings_.SaveINIClick();  // cancelled: the controls were copied all the same
    EXPECT_EQ(hooks_.calls, std::vector<std::string>{"UpdateUI2Struct"});
    EXPECT_EQ(settings_.m_sIniFile, "before");

    LoadSettingIniText(Settings());
    const fs::path target = dir_->path() / "saved.ini";
    hooks_.saveAnswer = target.string();
    settings_.SaveINIClick();
    EXPECT_EQ(settings_.m_sIniFile, target.string());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(prompts_.texts().empty());

    // The folders "no/such" do not exist, so the file cannot be created and the save has to report
    // it.
    hooks_.saveAnswer = (dir_->path() / "no" / "such" / "folder.ini").string();
    settings_.SaveINIClick();
    ASSERT_EQ(prompts_.texts().size(), 1u);
    EXPECT_EQ(prompts_.prompt().shown()[0].caption, "Error");
    // The file that could not be written does not become the settings file in use.
    EXPECT_EQ(settings_.m_sIniFile, target.string());
}

}  // namespace
