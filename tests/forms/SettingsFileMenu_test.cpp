#include "KQLib/forms/SettingsFileMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "StationSetup.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// Records what the commands ask of the window, in order.
class FakeWindow : public SettingsFileHost {
public:
    bool SaveSettings() override {
        calls.push_back("save");
        return true;
    }
    void ShowOptions() override { calls.push_back("options"); }
    void ShowIniEditor() override { calls.push_back("editor"); }
    bool OpenFile(const std::string& path) override {
        calls.push_back("open " + path);
        return openWorks;
    }
    std::optional<std::string> ChooseFile(const FileDialogSetup& setup) override {
        calls.push_back("choose " + setup.initialDir);
        return chosen;
    }
    void FlashInfoChange() override { calls.push_back("flash"); }

    std::vector<std::string> calls;
    bool openWorks = true;
    std::optional<std::string> chosen;
};

class SettingsFileMenuTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = dir_->path() / "station";
        testsupport::ReadStation(station_);
        settings_.m_sIniFile = (station_ / "VARODE.ini").string();
        settings_.m_sFlashIniFile = (station_ / "Flash.ini").string();
        vendors_ = tbl_FlashVendorNum;
        flashes_ = tbl_FlashNum;
    }
    void TearDown() override {
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
    // A copy of the station's flash list with one text replaced.
    fs::path FlashListCopy(const std::string& name, const std::string& from, const std::string& to) {
        std::string text = testsupport::ReadFile(station_ / "Flash.ini");
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        const fs::path p = dir_->path() / "lists" / name;
        fs::create_directories(p.parent_path());
        testsupport::WriteFile(p, text);
        return p;
    }

    fs::path station_;
    MainFormHooks hooks_;
    MainSettings settings_{hooks_};
    FakeWindow window_;
    SettingsFileMenu menu_{settings_, window_};
    testsupport::ScriptedPromptScope prompt_;
    int vendors_ = 0, flashes_ = 0;
};

TEST_F(SettingsFileMenuTest, OptionsAndIniSettingSaveBeforeTheyShow) {
    menu_.OptionsClick();
    menu_.INISettingClick();
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"save", "options", "save", "editor"}));
}

TEST_F(SettingsFileMenuTest, OpenHandsThePathAsItIs) {
    // Blanks and shell characters stay part of the one path handed over.
    const fs::path odd = dir_->path() / "a b & c;.ini";
    testsupport::WriteFile(odd, "[S]\r\n");
    settings_.m_sIniFile = odd.string();
    EXPECT_TRUE(menu_.OpenKQVARODEiniClick());
    EXPECT_TRUE(menu_.OpenFlashiniClick());
    EXPECT_EQ(window_.calls,
              (std::vector<std::string>{"open " + odd.string(), "open " + settings_.m_sFlashIniFile}));
    EXPECT_TRUE(prompt_.texts().empty());

    // A missing file opens nothing; an editor that does not start is reported.
    window_.calls.clear();
    settings_.m_sIniFile = (dir_->path() / "gone.ini").string();
    EXPECT_FALSE(menu_.OpenKQVARODEiniClick());
    EXPECT_TRUE(window_.calls.empty());
    window_.openWorks = false;
    EXPECT_FALSE(menu_.OpenFlashiniClick());
    EXPECT_EQ(window_.calls.size(), 1u);
    EXPECT_EQ(prompt_.texts().size(), 2u);
}

TEST_F(SettingsFileMenuTest, LoadFlashListTakesOnlyAWholeListThatHoldsTheChosenFlash) {
    struct Case {
        const char* what;
        std::optional<std::string> chosen;  // nullopt: cancelled
        bool taken;
        std::string message;  // start of the message shown, empty for none
    };
    const fs::path good = FlashListCopy("Other.ini", "", "");
    const fs::path lacking = FlashListCopy("Lacking.ini", "=B37R06422 ", "=B37R0XXXX ");
    const fs::path bad = dir_->path() / "lists" / "Bad.ini";
    testsupport::WriteFile(bad, "");
    const std::string inUse = settings_.m_sFlashIniFile;
    const Case cases[] = {
        {"cancelled", std::nullopt, false, ""},
        {"no vendor", bad.string(), false, "Please make sure the flash file Bad.ini format correct!\n"},
        {"flash missing", lacking.string(), false, "The flash file Lacking.ini has no flash type B37R06422"},
        {"whole list", good.string(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window_.calls.clear();
        prompt_.prompt().clear();
        window_.chosen = c.chosen;
        EXPECT_EQ(menu_.LoadFlashiniClick(), c.taken);
        EXPECT_EQ(settings_.m_sFlashIniFile, c.taken ? good.string() : inUse);
        // The tables describe the list in use, and the chosen flash is in them.
        EXPECT_EQ(tbl_FlashVendorNum, vendors_);
        EXPECT_EQ(tbl_FlashNum, flashes_);
        EXPECT_GE(FindFlashRecord("B37R06422"), 0);
        const auto texts = prompt_.texts();
        if (c.message.empty()) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].rfind(c.message, 0), 0u) << texts[0];
        }
        EXPECT_EQ(window_.calls.back(), c.taken ? "flash" : "choose " + station_.string());
    }
    // The settings keep naming their own list.
    EXPECT_STREQ(AP_INIState.ExtFlashFile, "Flash.ini");
}

}  // namespace
