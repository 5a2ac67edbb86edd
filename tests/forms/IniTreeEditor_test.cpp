#include "KQLib/forms/IniTreeEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Hand-written settings files through every writer of the file: what each leaves is the file as
// written, but for the lines it means to change, byte for byte (line ends, spacing, repeats, lines
// it did not read), and no line is added to a section the run refuses.
struct HandWrittenFile {
    const char* name;
    std::string (*edit)(std::string);
};
std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
std::string AllReplaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
std::string SectionOf(const std::string& text, const std::string& section) {
    const size_t at = text.find("[" + section + "]");
    const size_t end = text.find("\r\n[", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}
const HandWrittenFile kHandWrittenFiles[] = {
    {"a key written twice, same value",
     [](std::string t) {
         return ReplacedOnce(t, "ModelNum=Zarvo 2203 SSD\r\n",
                             "ModelNum=Zarvo 2203 SSD\r\nModelNum=Zarvo 2203 SSD\r\n");
     }},
    {"a key written twice, another value",
     [](std::string t) { return ReplacedOnce(t, "EnRWTest=1\r\n", "EnRWTest=1\r\nEnRWTest=0\r\n"); }},
    {"a section written again, same keys", [](std::string t) { return t + SectionOf(t, "RDT"); }},
    {"a section written again, the key edited there",
     [](std::string t) { return t + "[DeviceSetting]\r\nModelNum=Zarvo 2203 SSD\r\n"; }},
    {"a key in another section",
     [](std::string t) {
         return ReplacedOnce(ReplacedOnce(t, "EnRWTest=1\r\n", ""), "[Setting]\r\n",
                             "[Setting]\r\nEnRWTest=1\r\n");
     }},
    {"an empty section",
     [](std::string t) { return ReplacedOnce(t, SectionOf(t, "CheckItems"), "[CheckItems]\r\n\r\n"); }},
    {"CR line ends", [](std::string t) { return AllReplaced(t, "\r\n", "\r"); }},
    {"a last line without its end", [](std::string t) { return t.substr(0, t.size() - 2); }},
    {"a last remark without its end", [](std::string t) { return t + "; last"; }},
    {"a last header without its end", [](std::string t) { return t + "[Extra]"; }},
};

// The lines of a text with their ends ("\r\n", "\r", "\n" or none), as written.
std::vector<std::string> LinesWithEnds(const std::string& text) {
    std::vector<std::string> out;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos)
            end = text.size();
        else if (text.compare(end, 2, "\r\n") == 0)
            end += 2;
        else
            ++end;
        out.push_back(text.substr(from, end - from));
        from = end;
    }
    return out;
}

// What a writer meant to change: the lines of key in section get value, or go (value nullptr).
struct MeantChange {
    const char* section = nullptr;
    const char* key = nullptr;
    const char* value = nullptr;
};
// The text as a writer meaning change leaves before.
std::string AsMeant(const std::string& before, const MeantChange& change) {
    if (!change.section) return before;
    std::string out, section;
    for (const std::string& l : LinesWithEnds(before)) {
        const std::string bare = l.substr(0, l.find_first_of("\r\n"));
        if (bare.starts_with("[")) section = bare.substr(1, bare.find(']') - 1);
        const bool meant = section == change.section && bare.starts_with(std::string(change.key) + "=");
        if (!meant)
            out += l;
        else if (change.value)
            out += std::string(change.key) + "=" + change.value + l.substr(bare.size());
    }
    return out;
}

class WritersOnHandWrittenFiles : public EditorOnStation {
protected:
    std::string Path() const { return settings_.m_sIniFile; }
    // The file written, read as the window reads it at start, the editor showing it.
    void Load(const std::string& text) {
        testsupport::WriteFile(Path(), text);
        ReReadSettingsFile(settings_, Path());
        form_.UpdateStruct2UI(ctx_);
        editor_.LoadINIToTreeView(Path());
    }
    // A save of the window (closing, AutoSaveIni after a run, the Options and INI Setting dialogs'
    // save before they open, the pages' Save): the controls into the records, the records saved.
    bool SaveFromWindow(const std::string& path) {
        if (!form_.UpdateUI2Struct().ok) return false;
        return fn_SaveSettingINI(path);
    }
};

TEST_F(WritersOnHandWrittenFiles, EachWriterLeavesEveryLineItDidNotMeanToChange) {
    // The sample as the tool saves it (with the keys a save adds to it, the start's date stamp):
    // the files are edits of that.
    Load(testsupport::ReadFile(station_ / "VARODE.ini"));
    ASSERT_TRUE(SaveFromWindow(Path()));
    const std::string sample = testsupport::ReadFile(Path());
    const std::string other = (station_ / "Saved.ini").string();
    struct Writer {
        const char* name;
        std::function<bool()> write;
        MeantChange meant;
        bool elsewhere = false;  // writes the file "Saved.ini" instead
    };
    const Writer writers[] = {
        {"save in place", [&] { return SaveFromWindow(Path()); }, {}},
        {"Save INI to another file", [&] { return SaveFromWindow(other); }, {}, true},
        {"Load INI, then save",
         [&] {
             std::filesystem::copy_file(Path(), other, std::filesystem::copy_options::overwrite_existing);
             ReReadSettingsFile(settings_, other);
             form_.UpdateStruct2UI(ctx_);
             return SaveFromWindow(other);
         },
         {},
         true},
        {"tree editor Apply",
         [&] {
             Select("DeviceSetting", "ModelNum");
             editor_.model().SetText("INIValueLabeledEdit", "EDITED MODEL");
             return editor_.ApplyButtonClick();
         },
         {"DeviceSetting", "ModelNum", "EDITED MODEL"}},
        {"tree editor Delete",
         [&] {
             Select("DeviceSetting", "ModelNum");
             return editor_.INISettingDeleteClick();
         },
         {"DeviceSetting", "ModelNum", nullptr}},
    };
    for (const HandWrittenFile& file : kHandWrittenFiles)
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(file.name) + ", " + w.name);
            const std::string text = file.edit(sample);
            Load(text);
            std::filesystem::remove(other);
            if (!w.write()) {
                // A writer that refuses writes nothing.
                EXPECT_EQ(testsupport::ReadFile(Path()), text);
                continue;
            }
            const std::string after = testsupport::ReadFile(w.elsewhere ? other : Path());
            const std::vector<std::string> want = LinesWithEnds(AsMeant(text, w.meant)),
                                           got = LinesWithEnds(after);
            for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
                const std::string a = i < want.size() ? want[i] : "(none)",
                                  b = i < got.size() ? got[i] : "(none)";
                if (a == b) continue;
                ADD_FAILURE() << "line " << i + 1 << ": \"" << a << "\" became \"" << b << "\"";
                break;
            }
        }
}

}  // namespace
