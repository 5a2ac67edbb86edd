// The tool mode, the test-item list and its enable bytes, the preformat and sorting modes, the
// settings page change and the display style, on the settings form of the sample station.
#include "KQLib/forms/ToolModeHandlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/TestItemList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_Proc.h"
#include "SettingsEditingFixture.h"

namespace {

constexpr const char* kList = "FunCheckListBox";

// Walks items and itemChecked by the same index, so the two must be equally long. The texts come
// out in list order and can be compared directly with the checked lines of RunTestItemsOf.
std::vector<std::string> Checked(const FormModel& m) {
    std::vector<std::string> out;
    const ControlState& l = m[kList];
    for (size_t i = 0; i < l.items.size(); ++i)
        if (l.itemChecked[i]) out.push_back(l.items[i]);
    return out;
}

// Positions differ from mode to mode, so the tests look an item up by its text. ADD_FAILURE is
// used because a fatal ASSERT can't stand in a function that returns a value; a text not found
// fails the test and gives -1.
int ItemOf(const FormModel& m, const std::string& text) {
    const auto& items = m[kList].items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    ADD_FAILURE() << "no item " << text;
    return -1;
}

struct ModeCase {
    int tool;
    int activePage;
    std::array<bool, 4> tabs;
    const char* page2Caption;
    bool pformatEnabled;
    bool deletePartitionShown;
    bool mdiSwitchesShown;
    const char* firstItem;  // "" for an empty list
    const char* panel;
};

// The caption of page 2 splits the modes: MPT and SORT have "Device Setting", the other three
// "MDI". SORT alone disables the preformat group, MDI alone hides the delete-partition switch, and
// Updater alone has an empty list.
const ModeCase kModes[] = {
    {kToolMpt, 0, {true, false, true, false}, "Device Setting", true, true, false, "SSD Module Test", "MPT"},
    {kToolSort,
     0,
     {true, false, true, false},
     "Device Setting",
     false,
     true,
     false,
     "SSD Module Test",
     "SORT"},
    {kToolQc, 1, {false, true, false, false}, "MDI", true, true, true, "Model Number", "QC"},
    {kToolMdi, 2, {false, false, true, false}, "MDI", true, false, true, "Clear SMART Info", "MDI"},
    {kToolUpdater, 3, {false, false, false, true}, "MDI", true, true, true, "", "Updater"},
};

class ToolModeCases : public SettingsEditingTest, public ::testing::WithParamInterface<ModeCase> {};

}  // namespace

TEST_P(ToolModeCases, PagesListAndControls) {
    const ModeCase& c = GetParam();
    m().SetItemIndex("ToolType_RG", -1);  // no mode: the handler leaves everything as it is
    // Nothing may be recorded yet, or the exact call list compared further down would hold more
    // than the one mode change that follows.
    ASSERT_TRUE(window_.calls.empty());
    m().SetItemIndex("ToolType_RG", c.tool);
    EXPECT_EQ(AP_INIState.ToolMode, c.tool);
    const TestPageState& p = window_.pages;
    EXPECT_EQ(p.active, c.activePage);
    EXPECT_EQ(p.tabVisible, c.tabs);
    EXPECT_EQ(p.page2Caption, c.page2Caption);
    // QC and Updater leave the die map as the last mode had it: it was shown from the start.
    EXPECT_EQ(m()["Unbalance_GB"].visible, c.tool != kToolMdi);
    EXPECT_EQ(m()["PFormatRadioGroup"].enabled, c.pformatEnabled);
    EXPECT_EQ(m()["Del_Partition_CB"].visible, c.deletePartitionShown);
    EXPECT_EQ(m()["MDI_SN_CB"].visible, c.mdiSwitchesShown);
    EXPECT_EQ(m()["ProdModalPanel"].caption, c.panel);
    const ControlState& l = m()[kList];
    // An empty string in the row asks for an empty list, where nothing can be selected and the
    // index is -1; a filled list must come up with its first item selected.
    if (*c.firstItem) {
        ASSERT_FALSE(l.items.empty());
        EXPECT_EQ(l.items[0], c.firstItem);
        EXPECT_EQ(l.itemIndex, 0);
    } else {
        EXPECT_TRUE(l.items.empty());
        EXPECT_EQ(l.itemIndex, -1);
    }
    // The records were taken from the page being left before the new mode's list was shown.
    const std::vector<std::string> order = {"UpdateUI2Struct", "UpdateStruct2UI", "BinFileChkClick"};
    EXPECT_EQ(window_.calls, order);
    // The list is the one the run takes for the mode.
    EXPECT_EQ(l.items, RunTestItemsOf(AP_INIState, AP_RDT_Param).lines);
}

INSTANTIATE_TEST_SUITE_P(ToolMode, ToolModeCases, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.panel); });

// With copyOk false the page's values are not taken. The old mode must then stay in the record and
// the radio group must go back to it, or the two would disagree. UpdateStruct2UI may not run,
// since it would put the records over the values just entered.
TEST_F(SettingsEditingTest, AModeChangeWithAValueThatDoesNotFitKeepsTheOldMode) {
    ASSERT_EQ(AP_INIState.ToolMode, kToolMpt);
    window_.copyOk = false;
    m().SetItemIndex("ToolType_RG", kToolQc);
    EXPECT_EQ(AP_INIState.ToolMode, kToolMpt);
    EXPECT_EQ(m()["ToolType_RG"].itemIndex, kToolMpt);
    EXPECT_EQ(window_.Count("UpdateStruct2UI"), 0);
}

// Checking Download alone in MPT is undone, both in the list and in its enable byte; with
// Preformat checked first it stays. In SORT the same single click holds.
TEST_F(SettingsEditingTest, DownloadNeedsPreformatInMptOnly) {
    struct Case {
        int tool;
        std::vector<std::string> clicks;  // items toggled on, in order
        bool downloadOn;
    };
    const Case cases[] = {
        {kToolMpt, {"Download"}, false},
        {kToolMpt, {"Preformat", "Download"}, true},
        {kToolSort, {"Download"}, true},
    };
    for (const Case& c : cases) {
        m().SetItemIndex("ToolType_RG", c.tool);
        // Checking and then unchecking the box clears the list whatever the case before left in
        // it.
        m().SetChecked("SelectAllCheckBox", true);
        m().SetChecked("SelectAllCheckBox", false);
        ASSERT_TRUE(Checked(m()).empty());
        window_.calls.clear();
        for (const std::string& item : c.clicks) m().SetItemChecked(kList, ItemOf(m(), item), true);
        const int download = ItemOf(m(), "Download");
        EXPECT_EQ(m()[kList].itemChecked[download], c.downloadOn) << c.tool;
        EXPECT_EQ(AP_INIState.TestItemEnable[kItemDownload], c.downloadOn ? 1 : 0) << c.tool;
        EXPECT_GE(window_.Count("CheckBeforeExecute"), 1);  // the warning list is refreshed
    }
}

TEST_F(SettingsEditingTest, TheRunTakesExactlyTheCheckedItemsAfterSelectAllAndUnselectAll) {
    for (int tool : {kToolMpt, kToolSort, kToolQc, kToolMdi}) {
        m().SetItemIndex("ToolType_RG", tool);
        m().SetChecked("SelectAllCheckBox", true);
        const RunTestItems all = RunTestItemsOf(AP_INIState, AP_RDT_Param);
        // The first comparison shows that form and run agree, the second that the box reached
        // every line; agreement alone would also hold with nothing checked.
        EXPECT_EQ(all.checked, Checked(m())) << tool;
        EXPECT_EQ(all.checked, all.lines) << tool;
        m().SetChecked("SelectAllCheckBox", false);
        EXPECT_TRUE(RunTestItemsOf(AP_INIState, AP_RDT_Param).checked.empty()) << tool;
        // One item alone.
        m().SetItemChecked(kList, 0, true);
        EXPECT_EQ(RunTestItemsOf(AP_INIState, AP_RDT_Param).checked, Checked(m())) << tool;
    }
}

// Position and stored mode differ: positions 0, 1 and 2 store 0, 1 and 6. Position 1 with the stop
// switch off sets the link byte and drops "Check RDT FW" from the list; with the switch on, that
// item is back and the byte is 0.
TEST_F(SettingsEditingTest, SortingModesAndTheirHiddenLinkItem) {
    struct Case {
        int sortingIndex;
        bool stop;
        std::vector<std::string> items;
        u8 runMode;
        u8 linkEnabled;
        const char* panel;
    };
    const Case cases[] = {
        {1, false, {"SSD Module Test", "Erase All Blocks", "Download"}, 1, 1, "SORT-Link"},
        {1, true, {"SSD Module Test", "Erase All Blocks", "Download", "Check RDT FW"}, 1, 0, "SORT-Link"},
        {0, false, {"SSD Module Test", "Erase All Blocks", "Download", "Check RDT FW"}, 0, 0, "SORT"},
        {2, false, {"SSD Module Test", "Download"}, 6, 0, "SORT-SPI"},
    };
    m().SetItemIndex("ToolType_RG", kToolSort);
    for (const Case& c : cases) {
        AP_INIState.TestItemEnable[kItemSortLink] = 0;
        // No sorting mode is selected while the stop switch changes, so the choice after it is a
        // real change even where two cases in a row use position 1.
        m().SetItemIndex("SortingMode_RG", -1);
        m().SetChecked("SuperDie_CB", c.stop);
        m().SetItemIndex("SortingMode_RG", c.sortingIndex);
        EXPECT_EQ(m()[kList].items, c.items) << c.sortingIndex << c.stop;
        EXPECT_EQ(AP_RDT_Param.RunSortingMode, c.runMode);
        EXPECT_EQ(AP_RDT_Param.RDTStop, c.stop ? 1 : 0);
        if (c.runMode != 6) {
            EXPECT_EQ(AP_INIState.TestItemEnable[kItemSortLink], c.linkEnabled);
        }
        EXPECT_EQ(m()["ProdModalPanel"].caption, c.panel);
    }
    // The stop switch rebuilds the list at once.
    m().SetItemIndex("SortingMode_RG", 1);
    m().SetChecked("SuperDie_CB", false);
    EXPECT_EQ(m()[kList].items.size(), 3u);
    m().SetChecked("SuperDie_CB", true);
    EXPECT_EQ(m()[kList].items.size(), 4u);
    EXPECT_EQ(AP_INIState.TestItemEnable[kItemSortLink], 0);
}

// Position 2 still stores mode 6 while MPT is active, but the list and the panel caption belong to
// the tool mode there and may not turn into the SORT-SPI ones.
TEST_F(SettingsEditingTest, ASortingModeOutsideSortChangesOnlyTheMode) {
    m().SetItemIndex("ToolType_RG", kToolMpt);
    const auto items = m()[kList].items;
    const std::string panel = m()["ProdModalPanel"].caption;
    m().SetItemIndex("SortingMode_RG", 2);
    EXPECT_EQ(AP_RDT_Param.RunSortingMode, 6);
    EXPECT_EQ(m()[kList].items, items);
    EXPECT_EQ(m()["ProdModalPanel"].caption, panel);
}

TEST_F(SettingsEditingTest, PreformatModesSetExactlyOneFlag) {
    // Follows the item order of PFormatRadioGroup, so flags[k] belongs to position k: position 2,
    // "Erase Search", is EnEraseSearch.
    u8* flags[] = {&AP_INIState.EnFactoryBad, &AP_INIState.EnInheritFW,      &AP_INIState.EnEraseSearch,
                   &AP_INIState.EnInheritRDT, &AP_INIState.EnInheritSORTING, &AP_INIState.EnAutoInherit};
    // All six start at 1, so the first choice, position 5, has to clear five flags; a handler that
    // only set its own would fail at once.
    for (u8* f : flags) *f = 1;
    for (int index = 5; index >= 0; --index) {
        m().SetItemIndex("PFormatRadioGroup", index);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(*flags[k], k == index ? 1 : 0) << index;
    }
    // Several flags in a settings file show the first of the priority order.
    for (u8* f : flags) *f = 0;
    // The flags of positions 3 and 5 are both set, and 3 is the one shown. They are written past
    // the control, so UpdateStruct2UI has to bring them to the form.
    AP_INIState.EnInheritRDT = AP_INIState.EnAutoInherit = 1;
    form_->UpdateStruct2UI({});
    EXPECT_EQ(m()["PFormatRadioGroup"].itemIndex, 3);
}

TEST_F(SettingsEditingTest, SelectingAnItemHighlightsItsGroup) {
    m().SetItemIndex("ToolType_RG", kToolQc);
    m().SetItemIndex(kList, ItemOf(m(), "Serial Number"));
    EXPECT_EQ(m()["CheckSNGroupBox"].colour, 0x00E1FFFFu);
    EXPECT_EQ(m()["CheckWWNGroupBox"].colour, 0x00F0F0F0u);
    m().SetItemIndex(kList, ItemOf(m(), "WWN"));
    EXPECT_EQ(m()["CheckSNGroupBox"].colour, 0x00F0F0F0u);
    EXPECT_EQ(m()["CheckWWNGroupBox"].colour, 0x00E1FFFFu);
}

TEST_F(SettingsEditingTest, ThePageChange) {
    struct Case {
        bool running;
        bool customerLayout;
        bool serialOk;
        std::vector<std::string> calls;
    };
    // While a run is going nothing is called, even with the customer layout and a failing serial
    // check. Otherwise the records are taken first, and the serial settings are shown only where
    // the customer layout is on and the serial check fails.
    const Case cases[] = {
        {true, true, false, {}},
        {false, false, false, {"UpdateUI2Struct"}},
        {false, true, true, {"UpdateUI2Struct"}},
        {false, true, false, {"UpdateUI2Struct", "ShowSerialSettings"}},
    };
    for (const Case& c : cases) {
        window_.running = c.running;
        window_.serialOk = c.serialOk;
        AP_INIState.wMptCusFunBitMap = c.customerLayout ? 1 : 0;
        window_.calls.clear();
        toolMode().SettingPageControlChange(2);
        EXPECT_EQ(window_.calls, c.calls);
        EXPECT_FALSE(toolMode().pageChanging());
    }
}

TEST_F(SettingsEditingTest, TheDisplayStyle) {
    m().SetItemIndex("PanelStyle_RG", 1);
    EXPECT_EQ(AP_INIState.EnPanelStyle, 1);
    m().SetItemIndex("PanelStyle_RG", 0);
    EXPECT_EQ(AP_INIState.EnPanelStyle, 0);
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"Blocks", "List"}));
    // Before the window is ready only the control changes.
    g_bFormReady = 0;
    m().SetItemIndex("PanelStyle_RG", 1);
    EXPECT_EQ(AP_INIState.EnPanelStyle, 0);
}

// Each mode chosen from the window and chosen back: the mode's radio group and its test items
// stay on "Device Set/Test" itself, whatever test page the mode shows, and each mode lists its own.
TEST_F(SettingsEditingTest, EveryModeCanBeChosenAndLeftFromTheWindow) {
    struct Step {
        int tool;
        std::vector<std::string> items;
    };
    const std::vector<std::string> qc = {"Model Number",
                                         "Firmware Version",
                                         "IDEMA Capacity",
                                         "Serial Number",
                                         "WWN",
                                         "R/W Test (Partial)",
                                         "R/W Test (Percentage)",
                                         "Write Test (Full)",
                                         "R/W Test (Full)",
                                         "Check Temperature",
                                         "Check SATA Speed",
                                         "Check MP Setting",
                                         "Check SMART",
                                         "Erase All Data",
                                         "Clear/Set SMART",
                                         "Check Partition"};
    // Set before the first mode is chosen, so the lists compared below rest on known values and
    // not on those of the sample station.
    AP_INIState.EnPPID = 0;
    AP_INIState.EnSMARTCheck = 0;
    AP_INIState.EnToolType = 0x1F;
    const std::vector<std::string> mpt = {"SSD Module Test", "Preformat", "Download", "R/W Test",
                                          "Check Tables"};
    // MPT is the starting mode and also the last step, so the test leaves it and comes back.
    // Updater, whose list is empty, comes just before, so the filled list has to be built anew.
    const Step steps[] = {{kToolQc, qc},
                          {kToolMdi, {"Clear SMART Info", "Modify Device Info", "Check Device Info"}},
                          {kToolUpdater, {}},
                          {kToolMpt, mpt}};
    ASSERT_EQ(AP_INIState.ToolMode, kToolMpt);
    for (const Step& s : steps) {
        m().SetItemIndex("ToolType_RG", s.tool);
        EXPECT_EQ(AP_INIState.ToolMode, s.tool);
        for (const char* c : {"ToolType_RG", "GroupBox1", "FunCheckListBox", "SelectAllCheckBox"}) {
            EXPECT_EQ(m()[c].page, "Device Set/Test") << c;
            EXPECT_TRUE(m()[c].visible) << c;
            EXPECT_TRUE(m()[c].enabled) << c;
        }
        const ControlState& modes = m()["ToolType_RG"];
        EXPECT_EQ(modes.itemIndex, s.tool);
        // Every mode's button is on offer ([Setting] EnToolType 0x1F).
        for (int k = 0; k <= kToolUpdater; ++k)
            EXPECT_TRUE(modes.itemVisible.empty() || modes.itemVisible[k]) << k;
        EXPECT_EQ(m()[kList].items, s.items) << "tool mode " << s.tool;
        // The items can be checked in every mode that has some.
        if (!s.items.empty()) {
            m().SetItemChecked(kList, 0, !m()[kList].itemChecked[0]);
            // The enable byte is found by the item's text, since position 0 is a different item in
            // each of these modes.
            const int k = FindTestItemByStepName(s.items[0]);
            EXPECT_EQ(AP_INIState.TestItemEnable[k] != 0, m()[kList].itemChecked[0]) << s.items[0];
        }
    }
}

namespace {

// The sample station with its R/W switch refused ("EnRWTest=1 // keep R/W" is no number).
class RefusedSwitchTest : public SettingsEditingTest {
protected:
    // Hands Open a step that rewrites one line of VARODE.ini and then reads the file with
    // ReadMPTIni, so the refusal is already there when the test body starts.
    void SetUp() override {
        Open(false, [this] {
            const std::filesystem::path file = station_ / "VARODE.ini";
            std::string text = testsupport::ReadFile(file);
            // The newline in front ties the match to the start of a line, so a longer key that
            // ends in EnRWTest is not hit.
            const size_t at = text.find("\nEnRWTest=");
            ASSERT_NE(at, std::string::npos);
            // Swaps the line's text and keeps its line end, from after the newline up to the
            // carriage return. With at = 100 and "EnRWTest=1", the return is at 111, and 111 - 100
            // - 1 = 10 characters are replaced. This needs a file with CRLF line ends.
            text.replace(at + 1, text.find('\r', at) - at - 1, "EnRWTest=1 // keep R/W");
            testsupport::WriteFile(file, text);
            testsupport::ScriptedPromptScope prompt;
            ReadMPTIni(file.string());
        });
    }
    static bool RwRefused() {
        for (const std::string& l : RefusalsStoppingStart())
            if (l.starts_with("[TestItems] EnRWTest, line ")) return true;
        return false;
    }
};

}  // namespace

// Checking the item in the list is a value entered for its switch: the refusal goes; another item
// checked lifts nothing.
TEST_F(RefusedSwitchTest, CheckingTheTestItemLiftsTheRefusalOfItsSwitch) {
    m().SetItemIndex("ToolType_RG", kToolMpt);
    ASSERT_TRUE(RwRefused());
    const int rw = ItemOf(m(), "R/W Test");
    ASSERT_FALSE(m()[kList].itemChecked[rw]);
    // Toggles some other item: position 0, or 1 if R/W Test itself is at 0. The refusal must
    // survive this.
    m().SetItemChecked(kList, rw == 0 ? 1 : 0, !m()[kList].itemChecked[rw == 0 ? 1 : 0]);
    EXPECT_TRUE(RwRefused());
    m().SetItemChecked(kList, rw, true);
    EXPECT_FALSE(RwRefused());
    // Byte 12 is the one behind R/W Test here; the refusal may go only together with the value
    // arriving in the record.
    EXPECT_EQ(AP_INIState.TestItemEnable[12], 1);
}
