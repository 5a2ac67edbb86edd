// The NAND index input dialog's rules: which edits a flash type enables, what OK stores, and that
// Clear, Cancel and a refused text leave the stored texts alone.
#include "KQLib/forms/PatternForm.h"

#include <gtest/gtest.h>

namespace {

using results::NandIndexTexts;

class PatternFormTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = results::g_szNandIndex(); }
    void TearDown() override {
        // The texts are process-wide: leave them as found (empty ones as "xx" is what OK gives).
        NandIndexTexts back = saved_;
        results::SetNandIndexTexts(back);
    }
    NandIndexTexts saved_;
};

TEST_F(PatternFormTest, OkStoresWhatTheEnabledEditsHold) {
    struct Case {
        u8 channels;
        NandIndexTexts typed;
        NandIndexTexts stored;
    };
    const Case cases[] = {
        {4, {"", "", "", ""}, {"xx", "xx", "xx", "xx"}},
        {2, {"A1", "b2", "C3", "D4"}, {"A1", "b2", "xx", "xx"}},  // edits 2 and 3 are disabled
        {0, {"A1", "", "", ""}, {"xx", "xx", "xx", "xx"}},
        {8, {"ABCD", "1", "", "zz9"}, {"ABCD", "1", "xx", "zz9"}},
    };
    for (const Case& c : cases) {
        PatternFormModel m;
        m.FormShow(c.channels);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.enabled()[i], i < c.channels) << int(c.channels);
            m.SetText(i, c.typed[i]);
        }
        m.OK_ButtonClick();
        EXPECT_EQ(results::g_szNandIndex(), c.stored) << int(c.channels);
        EXPECT_EQ(m.text()[0], "");  // the edits are emptied
    }
}

TEST_F(PatternFormTest, OnlyShortLettersAndDigitsAreTaken) {
    PatternFormModel m;
    m.FormShow(4);
    const struct {
        const char* text;
        bool taken;
    } cases[] = {{"AB12", true}, {"ABCDE", false}, {"../", false},      {"a/b", false},
                 {"a b", false}, {"..", false},    {"\xC3\xA9", false}, {"", true}};
    for (const auto& c : cases) EXPECT_EQ(m.SetText(0, c.text), c.taken) << c.text;
    EXPECT_FALSE(results::SetNandIndexTexts({"..", "", "", ""}));
}

TEST_F(PatternFormTest, ClearAndCancelKeepTheStoredTexts) {
    PatternFormModel m;
    m.FormShow(4);
    m.SetText(0, "N0");
    m.OK_ButtonClick();
    m.FormShow(4);
    m.SetText(0, "X9");
    m.Clear_ButtonClick();
    EXPECT_EQ(m.text()[0], "");
    m.SetText(0, "Y8");
    m.Cancel_ButtonClick();
    EXPECT_EQ(results::g_szNandIndex()[0], "N0");
    // Every showing starts with empty edits.
    m.SetText(1, "Q");
    m.FormShow(4);
    EXPECT_EQ(m.text()[1], "");
}

}  // namespace
