// The flash interface, timing-type and timing-folder choices on the settings form.
#include "KQLib/forms/TimingChoice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/MainSettings.h"
#include "TestSupport.h"

namespace {

class TimingChoiceTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        best = (dir_->path() / "TMC_ONFI3.ini").string();
        // The temporary stream closes at the end of the statement, so both sections are on disk
        // before the handler reads them. Type 0820002, listed below, has no section here, which is
        // what yields the "N/A" note.
        std::ofstream(best) << "[TIMING_SETTING_TYPE_0820000]\nNote=Default ONFI 200\n"
                               "[TIMING_SETTING_TYPE_0820001]\nNote=Fast edges\n";
        AttachTimingChoice(form.model(), [this] { return best; });
        form.model().SetItems(
            "SelectTMCType_CB",
            {"TIMING_SETTING_TYPE_0820000", "TIMING_SETTING_TYPE_0820001", "TIMING_SETTING_TYPE_0820002"});
    }
    // The ready flag and the detecting flag are globals and would otherwise leak into the next
    // test.
    void TearDown() override {
        g_bFormReady = 0;
        AP_OtSet.IsAutoDetect = 0;
        SettingsTest::TearDown();
    }
    SettingsForm form{false};
    std::string best;
};

TEST_F(TimingChoiceTest, InterfaceChoiceWritesBothCodes) {
    // Indexed by list position: position 3 gives code 8, position 6 gives code 7. Position 4 comes
    // last in the loop, so 9 is the code still stored for the check after it.
    const int codes[] = {0, 1, 3, 8, 9, 10, 7};
    for (int pos : {3, 6, 0, 5, 1, 2, 4}) {
        form.model().SetItemIndex("FIComboBox", pos);
        EXPECT_EQ(AP_Flash.ucFlashIF, codes[pos]) << pos;
        EXPECT_EQ(AP_FwSet.ucFlashIFCode, codes[pos]) << pos;
    }
    form.model().SetItemIndex("FIComboBox", -1);  // no item: nothing changes
    EXPECT_EQ(AP_Flash.ucFlashIF, 9);
    // The list has positions 0 to 6, so 7 is the first one past its end and must give no code.
    EXPECT_FALSE(InterfaceCodeOfChoice(7));
}

TEST_F(TimingChoiceTest, TimingTypeActsOnlyWhileReadyOrDetecting) {
    struct Case {
        const char* name;
        u8 ready, detecting;
        int position;
        int profile;  // -1: unchanged (the start value 9)
        const char* note;
    } cases[] = {
        {"neither ready nor detecting", 0, 0, 1, -1, ""},
        {"ready, position 1", 1, 0, 1, 1, "Fast edges"},
        {"detecting, position 0", 0, 1, 0, 0, "Default ONFI 200"},
        {"a section without a note", 1, 0, 2, 2, "N/A"},
    };
    for (const Case& c : cases) {
        // 9 is no position of the three-item list, so an unchanged profile can't be mistaken for a
        // written one.
        AP_FwSet.bSetFeatureSettingProfile = 9;
        g_bFormReady = c.ready;
        AP_OtSet.IsAutoDetect = c.detecting;
        {
            // Each case starts with no choice and an empty note, so a note left by the case before
            // can't pass for the expected one.
            FormModel::Refresh quiet(form.model());
            form.model().SetItemIndex("SelectTMCType_CB", -1);
            form.model().SetText("TMCNote_String", "");
        }
        form.model().SetItemIndex("SelectTMCType_CB", c.position);
        EXPECT_EQ(AP_FwSet.bSetFeatureSettingProfile, c.profile < 0 ? 9 : c.profile) << c.name;
        EXPECT_EQ(form.model()["TMCNote_String"].text, c.note) << c.name;
    }
    // A profile past the list names no section: nothing is read or changed.
    g_bFormReady = 1;
    AP_FwSet.bSetFeatureSettingProfile = 4;
    form.model().SetItemIndex("SelectTMCType_CB", 7);
    EXPECT_EQ(AP_FwSet.bSetFeatureSettingProfile, 4);
}

TEST_F(TimingChoiceTest, TimingFolderNames) {
    EXPECT_TRUE(TMCFolderRadioButtonClick("Fast"));
    EXPECT_STREQ(AP_INIState.TMCFolder, "Fast");
    // Covers an empty text, dot entries, both kinds of slash and a drive colon; a refused name
    // must leave the stored "Fast" as it was.
    for (const char* bad : {"", ".", "..", "../Default", "a\\b", "C:"}) {
        EXPECT_FALSE(TMCFolderRadioButtonClick(bad)) << bad;
        EXPECT_STREQ(AP_INIState.TMCFolder, "Fast");
    }
}

}  // namespace
