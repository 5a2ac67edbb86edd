#include "KQLib/forms/IniTreeEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "KQLib/settings/V_Proc.h"
#include "StationSetup.h"
#include "TestSupport.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// Records what the editor asks of the main window.
class FakeHost : public IniEditorHost {
public:
    void ReReadSettings(const std::string& path) override { calls.push_back("reread " + path); }
    void FlashInfoChange() override { calls.push_back("flash"); }
    bool SettingsInUse() override { return inUse; }
    std::vector<std::string> calls;
    bool inUse = false;
};

class IniTreeEditorTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        file_ = dir_->path() / "VARODE.ini";
        testsupport::WriteFile(file_, kText);
        editor_.LoadINIToTreeView(file_.string());
    }
    // The names of the tree, a section as "[name]" followed by its keys.
    std::vector<std::string> Tree() const {
        std::vector<std::string> out;
        for (const IniTreeSection& s : editor_.sections()) {
            out.push_back("[" + s.name + "]");
            for (const std::string& k : s.keys) out.push_back(k);
        }
        return out;
    }
    void SelectKey(int section, int key) { editor_.Select(IniTreeSelection{section, key}); }
    std::string File() const { return testsupport::ReadFile(file_); }
    FormModel& m() { return editor_.model(); }

    static constexpr const char* kText =
        "[Setting]\r\nb=2\r\nA=1\r\na=3\r\nTimeOut=200\r\na=4\r\n\r\n"
        "[Other]\r\nOther=x\r\nKey=value\r\n";
    fs::path file_;
    FakeHost host_;
    IniTreeEditor editor_{host_};
    testsupport::ScriptedPromptScope prompt_;
};

TEST_F(IniTreeEditorTest, SectionsInFileOrderKeysSortedWithoutCaseRepeatsRed) {
    EXPECT_EQ(Tree(), (std::vector<std::string>{"[Setting]", "A", "a", "a", "b", "TimeOut", "[Other]", "Key",
                                                "Other"}));
    // The second "a" repeats the key above it; "A" differs from "Setting" and "a" in case.
    const std::vector<bool> red{false, false, true, false, false};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(editor_.IsRed(0, k), red[k]) << k;
    EXPECT_FALSE(editor_.IsRed(0, -1));
    EXPECT_FALSE(editor_.IsRed(1, -1));

    // A key named like its section, as the section's first key, is red.
    testsupport::WriteFile(file_, "[Key]\r\nKey=1\r\nZ=2\r\n");
    editor_.LoadINIToTreeView(file_.string());
    EXPECT_TRUE(editor_.IsRed(0, 0));
    EXPECT_FALSE(editor_.IsRed(0, 1));
}

TEST_F(IniTreeEditorTest, SelectingASectionOrAKeyShowsIt) {
    editor_.Select(IniTreeSelection{1, -1});
    EXPECT_EQ(m()["ItemLabel"].caption, "Other");
    EXPECT_FALSE(m()["INIValueLabeledEdit"].visible);
    EXPECT_FALSE(m()["INISettingAdd"].enabled);
    EXPECT_FALSE(m()["INISettingDelete"].enabled);

    SelectKey(1, 0);
    EXPECT_EQ(m()["ItemLabel"].caption, "Other - Key");
    EXPECT_TRUE(m()["INIValueLabeledEdit"].visible);
    EXPECT_EQ(m()["INIValueLabeledEdit"].text, "value");
    EXPECT_FALSE(m()["ApplyButton"].enabled);  // a value shown is no edit
    EXPECT_TRUE(m()["INISettingAdd"].enabled);
    EXPECT_TRUE(m()["INISettingDelete"].enabled);

    // Typing enables Apply; selecting again disables it.
    m().SetText("INIValueLabeledEdit", "new");
    EXPECT_TRUE(m()["ApplyButton"].enabled);
    SelectKey(0, 4);
    EXPECT_FALSE(m()["ApplyButton"].enabled);
    EXPECT_EQ(m()["INIValueLabeledEdit"].text, "200");

    // A key gone from the file since the tree was built reads "N/A", also when shown again.
    testsupport::WriteFile(file_, "[Setting]\r\n");
    editor_.FormShow();
    EXPECT_EQ(m()["INIValueLabeledEdit"].text, "N/A");

    // Nothing under the pointer: the menu's items act on nothing.
    editor_.Select(std::nullopt);
    EXPECT_FALSE(m()["INISettingAdd"].enabled);
    EXPECT_FALSE(editor_.INISettingDeleteClick());
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(IniTreeEditorTest, ApplyWritesTheKeyThenReReadsTheFile) {
    SelectKey(0, 4);
    m().SetText("INIValueLabeledEdit", "7");
    ASSERT_TRUE(editor_.ApplyButtonClick());
    ProfileIni ini(file_.string());
    EXPECT_EQ(ini.ReadString("Setting", "TimeOut", ""), "7");
    EXPECT_EQ(ini.ReadString("Other", "Key", ""), "value");  // every other line kept
    EXPECT_NE(File().find("a=4\r\n"), std::string::npos);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"reread " + file_.string(), "flash"}));
    EXPECT_FALSE(m()["ApplyButton"].enabled);
}

TEST_F(IniTreeEditorTest, DeleteRemovesTheKeyFromFileAndTree) {
    SelectKey(0, 1);  // "a", written twice
    ASSERT_TRUE(editor_.INISettingDeleteClick());
    EXPECT_EQ(File(), "[Setting]\r\nb=2\r\nTimeOut=200\r\n\r\n[Other]\r\nOther=x\r\nKey=value\r\n");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"[Setting]", "b", "TimeOut", "[Other]", "Key", "Other"}));
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"reread " + file_.string()}));
    EXPECT_EQ(m()["ItemLabel"].caption, "Setting");
}

TEST_F(IniTreeEditorTest, AddAppendsAnEmptyKeyToTheShownFile) {
    SelectKey(1, 0);
    prompt_.prompt().QueueInput("NewKey");
    ASSERT_TRUE(editor_.INISettingAddClick());
    EXPECT_EQ(File(), std::string(kText) + "NewKey=\r\n");
    EXPECT_EQ(Tree().back(), "NewKey");  // the section's last node, unsorted
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"reread " + file_.string()}));
    ASSERT_FALSE(prompt_.texts().empty());
    EXPECT_EQ(prompt_.prompt().shown().back().caption, "Please Input the Parameter");
}

// What is refused leaves file and tree as they were, with a message (Cancel without one).
TEST_F(IniTreeEditorTest, RefusedNamesAndValuesChangeNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> input;  // Add's answer; nullopt: Cancel
        const char* value;                 // Apply's value, when not null
        bool message;
    };
    const Case cases[] = {
        {"cancelled Add", std::nullopt, nullptr, false},
        {"empty name", "", nullptr, true},
        {"blank name", "  ", nullptr, true},
        {"name with =", "a=b", nullptr, true},
        {"name with [", "[x", nullptr, true},
        {"name with ]", "x]", nullptr, true},
        {"name with CR", "x\ry", nullptr, true},
        {"name with LF", "x\nNew=1", nullptr, true},
        {"name read as a comment", " ;x", nullptr, true},
        {"name the section holds", "KEY", nullptr, true},
        {"value with =", {}, "1=2", true},
        {"value with [", {}, "[Other]", true},
        {"value with ]", {}, "x]", true},
        {"value with LF", {}, "1\n[New]", true},
        {"value with CR", {}, "1\r", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompt_.prompt().clear();
        SelectKey(1, 0);
        if (c.value) {
            m().SetText("INIValueLabeledEdit", c.value);
            EXPECT_FALSE(editor_.ApplyButtonClick());
        } else {
            prompt_.prompt().QueueInput(c.input);
            EXPECT_FALSE(editor_.INISettingAddClick());
        }
        EXPECT_EQ(File(), kText);
        EXPECT_EQ(Tree().size(), 9u);
        EXPECT_EQ(prompt_.prompt().shown().size(), (c.value ? 0u : 1u) + (c.message ? 1u : 0u));
    }
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(IniTreeEditorTest, NothingChangesWhilePortsRun) {
    host_.inUse = true;
    SelectKey(0, 4);
    m().SetText("INIValueLabeledEdit", "9");
    EXPECT_FALSE(editor_.ApplyButtonClick());
    EXPECT_FALSE(editor_.INISettingDeleteClick());
    prompt_.prompt().QueueInput("New");
    EXPECT_FALSE(editor_.INISettingAddClick());
    EXPECT_EQ(File(), kText);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(IniTreeEditorTest, AFailedSaveIsShownAndTheOldFileStays) {
    SelectKey(0, 4);
    m().SetText("INIValueLabeledEdit", "9");
    platform::SetSaveFaultHook([](size_t) { return false; });
    EXPECT_FALSE(editor_.ApplyButtonClick());
    EXPECT_FALSE(editor_.INISettingDeleteClick());
    platform::SetSaveFaultHook(nullptr);
    EXPECT_EQ(File(), kText);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(Tree().size(), 9u);
    const auto texts = prompt_.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Unable to write to " + file_.string());

    // A file that went away is not replaced by the one line.
    fs::remove(file_);
    EXPECT_FALSE(editor_.ApplyButtonClick());
    EXPECT_FALSE(fs::exists(file_));
}

// The station's counters file: an edit or a deletion that would set a counter back (numbers handed
// out given again) is refused naming the line and writes nothing; one that moves a counter on, or
// writes it again in another spelling, is taken, and the next START finds what the editor wrote.
TEST_F(IniTreeEditorTest, TheStationsCountersAreNeverSetBack) {
    const std::string text = "[DeviceSetting]\r\nSerialNum=00000010\r\nUID=00000001a\r\n";
    const struct {
        const char* key;
        const char* value;    // nullptr: the key deleted
        const char* refused;  // what the message names; nullptr: taken
    } cases[] = {
        {"SerialNum", "0000000F", "[DeviceSetting] SerialNum=0000000F is behind 00000010"},
        {"SerialNum", "00000009", "SerialNum=00000009 is behind"},
        {"UID", "000000019", "[DeviceSetting] UID=000000019 is behind 00000001a"},
        {"SerialNum", nullptr, "SerialNum=(removed) is behind"},
        {"SerialNum", "00000011", nullptr},
        {"SerialNum", "10", nullptr},
        {"UID", "00000001A", nullptr},
        {"UID", "00000002a", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(deleted)"));
        TheStationCounters().Close();
        testsupport::WriteFile(file_, text);
        std::string why;
        ASSERT_EQ(TheStationCounters().Open(file_.string(), &why), platform::KeptLockResult::Taken) << why;
        editor_.LoadINIToTreeView(file_.string());
        const std::vector<std::string>& keys = editor_.sections()[0].keys;
        const auto at = std::find(keys.begin(), keys.end(), std::string(c.key));
        ASSERT_NE(at, keys.end());
        SelectKey(0, static_cast<int>(at - keys.begin()));
        prompt_.prompt().clear();
        bool done;
        if (c.value) {
            m().SetText("INIValueLabeledEdit", c.value);
            done = editor_.ApplyButtonClick();
        } else {
            done = editor_.INISettingDeleteClick();
        }
        EXPECT_EQ(done, c.refused == nullptr);
        if (c.refused) {
            EXPECT_EQ(File(), text);
            const auto texts = prompt_.texts();
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find(c.refused), std::string::npos) << texts[0];
            continue;
        }
        EXPECT_EQ(ProfileIni(file_.string()).ReadString("DeviceSetting", c.key, ""), c.value);
        EXPECT_TRUE(TheStationCounters().CheckAtStart(&why)) << why;
    }
    TheStationCounters().Close();
}

TEST_F(IniTreeEditorTest, NoSettingsFileAtStartLeavesTheTreeEmpty) {
    IniTreeEditor editor(host_);
    testsupport::LogCapture log;
    editor.LoadAtStartup((dir_->path() / "missing.ini").string());
    EXPECT_TRUE(editor.sections().empty());
    EXPECT_TRUE(editor.path().empty());
    EXPECT_TRUE(log.contains("Can't find default INI file, tool will not build INI setting TreeView!"));
}

// The editor on the sample station with the settings pages' controls: the main window's re-read,
// whose closing refresh copies the controls into the records first while the window is ready.
class EditorOnStation : public testsupport::SettingsTest, public IniEditorHost, public MainFormHooks {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = dir_->path() / "station";
        testsupport::ReadStation(station_);
        form_.UpdateStruct2UI(ctx_);
        g_bFormReady = 1;
        settings_.m_sIniFile = (station_ / "VARODE.ini").string();
        editor_.LoadINIToTreeView(settings_.m_sIniFile);
    }
    void TearDown() override {
        g_bFormReady = 0;
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
    void ReReadSettings(const std::string& path) override { ReReadSettingsFile(settings_, path); }
    void ToolType_RGClick() override {
        if (g_bFormReady) {
            ASSERT_TRUE(form_.UpdateUI2Struct().ok);
        }
        form_.UpdateStruct2UI(ctx_);
    }
    void Select(const std::string& section, const std::string& key) {
        for (size_t s = 0; s < editor_.sections().size(); ++s) {
            const auto& keys = editor_.sections()[s].keys;
            for (size_t k = 0; k < keys.size(); ++k) {
                if (editor_.sections()[s].name == section && keys[k] == key)
                    return editor_.Select(IniTreeSelection{static_cast<int>(s), static_cast<int>(k)});
            }
        }
        FAIL() << key;
    }
    // What the window does when it closes: the controls into the records, the records saved.
    std::string SaveAsOnClose() {
        EXPECT_TRUE(form_.UpdateUI2Struct().ok);
        EXPECT_TRUE(fn_SaveSettingINI(settings_.m_sIniFile));
        return ProfileIni(settings_.m_sIniFile).ReadString("DeviceSetting", "ModelNum", "");
    }

    fs::path station_;
    SettingsForm form_{false};
    SettingsViewContext ctx_;
    MainSettings settings_{*this};
    IniTreeEditor editor_{*this};
    testsupport::ScriptedPromptScope prompt_;
};

TEST_F(EditorOnStation, AnEditSurvivesTheReReadAndTheNextSave) {
    Select("DeviceSetting", "ModelNum");
    editor_.model().SetText("INIValueLabeledEdit", "EDITED MODEL");
    ASSERT_TRUE(editor_.ApplyButtonClick());
    // The control follows the file, so the record keeps the edit through the next copy.
    EXPECT_EQ(form_.model()["ModelNumLabeledEdit"].text, "EDITED MODEL");
    EXPECT_STREQ(AP_INIState.ModelNum, "EDITED MODEL");
    EXPECT_EQ(g_bFormReady, 1);
    EXPECT_EQ(SaveAsOnClose(), "EDITED MODEL");
}

TEST_F(EditorOnStation, DeleteGivesTheReadersDefault) {
    Select("DeviceSetting", "ModelNum");
    ASSERT_TRUE(editor_.INISettingDeleteClick());
    EXPECT_FALSE(ProfileIni(settings_.m_sIniFile).ValueExists("DeviceSetting", "ModelNum"));
    // The control shows what the reader gives for a missing key.
    MainFormHooks none;
    MainSettings fresh(none);
    const std::string shown = form_.model()["ModelNumLabeledEdit"].text;
    AP_INIState = {};
    fresh.ReadINI(settings_.m_sIniFile);
    EXPECT_EQ(shown, std::string(AP_INIState.ModelNum));
}

}  // namespace
