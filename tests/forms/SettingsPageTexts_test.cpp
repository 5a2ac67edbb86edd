// The texts of the settings pages as engineers know them from the stations they come from:
// captions, list items and the groups they sit in, blanks and spellings as they stand, and the
// controls that stay hidden. Each row is one text of the pages; the group is given by its caption
// (or by its object name where the controls' rules name it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQLib/forms/SettingsForm.h"
#include "SettingsEditingFixture.h"

namespace {

// One row drives one run of the parameterised test below. The control must exist in the form's
// model for each row; the other three fields are checked only where they are not nullptr, so the
// row of CHMAP0_CB states a group and a page and leaves the caption open.
struct TextCase {
    // Also becomes the name of the generated test, so it must be unique in the table and hold only
    // letters, digits and underscores; a second row for the same control would make googletest
    // reject the registration.
    const char* control;
    // Compared character by character: "Max " with its trailing blank and "Max" are different
    // captions here.
    const char* caption;  // nullptr: not checked
    // A plain text is looked up through the group control's caption; a text with a leading '=' is
    // compared with the group's object name itself. "=GroupBox1" wants the name GroupBox1, "SATA
    // Setting" wants a group whose caption reads so.
    const char* group;    // the group's caption, "=Name" for the group's object name; nullptr: not checked
    // The parts are joined by slashes, but "Device Set/Test" has a slash in its own name, so
    // "Device Set/Test/QC" is the QC page below that one and not a path of four parts.
    const char* page;     // nullptr: not checked
};

// The texts must match what the form shows, so "Current Settimg" or "  Modify Serial Namber" can't
// be corrected here alone. A misspelt group caption also binds the controls inside it:
// FlashTypeComboBox passes only if its group's caption reads "Flash Infornation". GroupBox12 is
// given by object name in the rows of its members because its caption, "FW Setting", is also the
// one expected for the group of SW_THR_Auto_CB on another page.
const TextCase kTexts[] = {
    // "Device List"
    {"SaveSortResult_CB", "Save Sort Result", nullptr, "Device List"},
    {"PanelStyle_RG", "Display Style ", nullptr, "Device List"},
    // "Information"
    {"CurrentSetting_GB", "Current Settimg", nullptr, "Information"},
    {"FlashTypeComboBox", "Type", "Flash Infornation", "Information"},
    {"PlaneComboBox", "Plane", nullptr, "Information"},
    {"OffLineMode_CB", "Off Line Mode", nullptr, "Device List"},
    // "Device Set/Test" itself, beside the test pages
    {"ToolType_RG", "Tool", nullptr, "Device Set/Test"},
    {"FIComboBox", "IF", nullptr, "Device Set/Test"},
    {"GroupBox1", "Check Test Item", nullptr, "Device Set/Test"},
    {"FunCheckListBox", nullptr, "=GroupBox1", "Device Set/Test"},
    {"SelectAllCheckBox", "Select/Unselect All", "=GroupBox1", "Device Set/Test"},
    // "MP/SORT"
    {"FlashModule_GB", "SSD Module Test", nullptr, "Device Set/Test/MP/SORT"},
    {"PFormatRadioGroup", "Preformat Mode", nullptr, "Device Set/Test/MP/SORT"},
    {"Unbalance_CB", " Unbalance ", nullptr, "Device Set/Test/MP/SORT"},
    {"HybridLUN_CB", "  Hybrid LUN", nullptr, "Device Set/Test/MP/SORT"},
    {"FullCapacity_CB", "  Full Capacity", nullptr, "Device Set/Test/MP/SORT"},
    {"DieRemap_CB", "  Die Remap", nullptr, "Device Set/Test/MP/SORT"},
    {"GroupBox30", "SMART Info", nullptr, "Device Set/Test/MP/SORT"},
    // "QC": one group per test item
    {"IDEMACapacityGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"RWTestPercentageGroupBox", "RWTest Percentage", nullptr, "Device Set/Test/QC"},
    {"CheckTemperatureGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"WriteTestFullGroupBox", "WriteTest Full", nullptr, "Device Set/Test/QC"},
    {"CheckSNGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"RWTestFullGroupBox", "RWTest Full", nullptr, "Device Set/Test/QC"},
    {"CheckModelNumberGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"CheckFirmwareVersionGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"CheckMPSettingGroupBox", "Check MP Setting", nullptr, "Device Set/Test/QC"},
    {"CheckSATAGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"CheckSMARTGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"CheckWWNGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"CheckPartitionGroupBox", nullptr, nullptr, "Device Set/Test/QC"},
    {"LoadMPDpdButton", "Load", "Check MP Setting", "Device Set/Test/QC"},
    {"MPDpdEdit", nullptr, "Check MP Setting", "Device Set/Test/QC"},
    // "MDI" ("Device Setting" in MPT and SORT)
    {"Capacity_ComboBox", "Capacity(GB)", nullptr, "Device Set/Test/MDI"},
    {"Del_Partition_CB", "  Delete Partition", nullptr, "Device Set/Test/MDI"},
    {"MDI_MN_CB", "  Modify Model Number", nullptr, "Device Set/Test/MDI"},
    {"MDI_FWV_CB", "  Modify FW Version", nullptr, "Device Set/Test/MDI"},
    {"MDI_SN_CB", "  Modify Serial Namber", nullptr, "Device Set/Test/MDI"},
    {"MDI_WWN_CB", "  Modify World Wide Name ", nullptr, "Device Set/Test/MDI"},
    {"WWNGroupBox", "World Wide Name", nullptr, "Device Set/Test/MDI"},
    {"Mount_Time_CB", "  Mount time", nullptr, "Device Set/Test/MDI"},
    {"Mount_Time_LE", "Mount Time", "Serial Number", "Device Set/Test/MDI"},
    {"Unbalance_GB", "Die Map", nullptr, "Device Set/Test/MDI"},
    {"DieRemap_CB_CH0_GB", "CH 0", "=Unbalance_GB", nullptr},
    {"DieRemap_CB_CH1_GB", "CH 1", "=Unbalance_GB", nullptr},
    {"DieRemap_CB_CH2_GB", "CH 2", "=Unbalance_GB", nullptr},
    {"DieRemap_CB_CH3_GB", "CH 3", "=Unbalance_GB", nullptr},
    // "SYS Setting"
    {"PureSLC_CB", " Pure SLC", "Feature Setting", "SYS Setting"},
    {"PureTLC_CB", " Pure TLC", "Feature Setting", "SYS Setting"},
    {"TurboMode_CB", " Full Turbo Mode", "Feature Setting", "SYS Setting"},
    {"En_VD_CB", " Enable RAID", nullptr, "SYS Setting"},
    {"DisableHIPM_CB", " Enable HIPM", "Feature Setting", "SYS Setting"},
    {"DisableDIPM_CB", " Enable DIPM", "Feature Setting", "SYS Setting"},
    {"EnablePLD_ChB", " Enable PLD", "Feature Setting", "SYS Setting"},
    {"EnablePLP_ChB", " Enable PLP", "Feature Setting", "SYS Setting"},
    {"EnableWP_ChB", " Enable Write Protect", "Feature Setting", "SYS Setting"},
    {"EnableQE_ChB", " Enable Quick Erase", "Feature Setting", "SYS Setting"},
    {"KeepEraseCount_CB", " Keep Erase Count", "Feature Setting", "SYS Setting"},
    {"KeepSMARTInfo_CB", " Keep SMART Info", "Feature Setting", "SYS Setting"},
    {"EnKeepTMC_CB", " Keep TMC", nullptr, "SYS Setting"},
    {"Enable_DS_ChB", " Enable Device Sleep", nullptr, "SYS Setting"},
    {"DisableC2_CheckBox", " Enable SMART 0xC2", "SMART Setting", "SYS Setting"},
    {"ThermalGroupBox", "Thermal Sensor", nullptr, "SYS Setting"},
    {"Internal_thermal_RB", "Internal Thermal Sensor", nullptr, "SYS Setting"},
    {"External_thermal_RB", "External Thermal Sensor", nullptr, "SYS Setting"},
    {"Default_thermal_RB", "Constant Value (ex:0~99)", "Thermal Sensor", "SYS Setting"},
    {"MaxThermal_LabEdit", "Max ", nullptr, "SYS Setting"},
    {"CurThermal_LabEdit", "Cur  ", nullptr, "SYS Setting"},
    {"MinThermal_LabEdit", "Min  ", nullptr, "SYS Setting"},
    {"Internal_thermal_Scale_edit", "Scale ", nullptr, "SYS Setting"},
    {"Internal_thermal_value_edit", "Base", nullptr, "SYS Setting"},
    {"Internal_thermal_Minvalue_edit", "Min ", nullptr, "SYS Setting"},
    {"Internal_thermal_Maxvalue_edit", "Max ", nullptr, "SYS Setting"},
    {"throttle_high_LabE", "Throttle High LV  ", nullptr, "SYS Setting"},
    {"throttle_mid_LabE", " Mid LV  ", nullptr, "SYS Setting"},
    {"IDEMALabeledEdit", "Capacity(GB)", "IDEMA Capacity Setting", "SYS Setting"},
    {"CalcIDEMAtoRatioButton", "Set", "IDEMA Capacity Setting", "SYS Setting"},
    {"RestoreDefaultRatioButton", "Restore", "IDEMA Capacity Setting", "SYS Setting"},
    {"DefectBlockRatioLabeledEdit", "Defect Ratio", "IDEMA Capacity Setting", "SYS Setting"},
    {"SW_THR_Auto_CB", "  Auto", "FW Setting", "SYS Setting"},
    {"FW_SWL_LabEd", "SWL Threshold ", nullptr, "SYS Setting"},
    {"FW_SWECThreshold_LabEd", "Switch EC THR", nullptr, "SYS Setting"},
    {"HSPDCapacity_LabEd", "HSPD Capacity (GB) ", nullptr, "SYS Setting"},
    {"HSPD_BLK_Qnty_LabEd", "Fix SLC BU ", nullptr, "SYS Setting"},
    {"GroupBox32", "SATA Setting", nullptr, "SYS Setting"},
    {"ConnectorType_RG", "SATA Connector Type", "SATA Setting", "SYS Setting"},
    {"SATA_Para_CB", " Customized Parameter", "SATA Setting", "SYS Setting"},
    {"G1_Emphasis_LabE", "G1_Emphasis 0x", "SATA Setting", nullptr},
    {"G1_Amplitude_LabE", "G1_Amplitude 0x", "SATA Setting", nullptr},
    {"G2_Emphasis_LabE", "G2_Emphasis 0x", "SATA Setting", nullptr},
    {"G2_Amplitude_LabE", "G2_Amplitude 0x", "SATA Setting", nullptr},
    {"G3_Emphasis_LabE", "G3_Emphasis 0x", "SATA Setting", nullptr},
    {"G3_Amplitude_LabE", "G3_Amplitude 0x", "SATA Setting", nullptr},
    {"EQ_Step_LE", "EQ_Step", "SATA Setting", nullptr},
    {"DramTypeComboBox", nullptr, "Dram", nullptr},
    {"DramOnBoard_CB", "  Dram on board", nullptr, "SYS Setting"},
    // "SORT Setting"
    {"SortingMode_RG", "Sorting Mode", nullptr, "SORT Setting"},
    {"Download_OBJ_FastSortCBox", "Fast Sort", nullptr, "SORT Setting"},
    {"SuperDie_CB", "Enable Link Mode Stop FW", nullptr, "SORT Setting"},
    {"Block_RW_RG", "Block R/W", nullptr, "SORT Setting"},
    {"RDT_Bin_CB", " Enable Sorting Result Bin Class", nullptr, "SORT Setting"},
    {"AdjustBBThreshold_CB", " Adjust Bad Block Threshod ", nullptr, "SORT Setting"},
    {"FullincludeEasy_CB", "WD BiC3 by Size", "Retry Table", "SORT Setting"},
    {"GroupBox12", "FW Setting", nullptr, "SORT Setting"},
    {"SLCLoop_LabE", "SLC Test Loop :", "=GroupBox12", "SORT Setting"},
    {"TLCLoop_LabE", "Non-SLC Test Loop :", "=GroupBox12", "SORT Setting"},
    {"SLCtProgTh_LE", "SLC : ", "=GroupBox12", "SORT Setting"},
    {"TLCtProgTh_LE", "Non-SLC : ", "=GroupBox12", "SORT Setting"},
    {"LED_Setting_GB", "LED Setting", nullptr, "SORT Setting"},
    {"Enable_LED_CBox", "Enable LED Setting", "=LED_Setting_GB", "SORT Setting"},
    {"GroupBox2", "LED Running Feature", nullptr, "SORT Setting"},
    {"GroupBox3", "LED Pass Feature", nullptr, "SORT Setting"},
    {"GroupBox4", "LED Fail Feature", nullptr, "SORT Setting"},
    {"RadioButton1", "Light", "LED Running Feature", nullptr},
    {"RadioButton2", "Dark", "LED Running Feature", nullptr},
    {"RadioButton3", "Blinking", "LED Running Feature", nullptr},
    {"RadioButton6", "Blinking", "LED Pass Feature", nullptr},
    {"RadioButton9", "Blinking", "LED Fail Feature", nullptr},
    {"LabeledEdit1", "Light On (sec)", "LED Running Feature", nullptr},
    {"LabeledEdit2", "Light Off (sec)", "LED Running Feature", nullptr},
    {"Enable_Pattern_CBox", "Enable Test Pattern", nullptr, "SORT Setting"},
    {"Pattern_GroupBox", "Test Pattern Setting", nullptr, "SORT Setting"},
    {"RadioButton10", "Random Pattern", "Test Pattern Setting", nullptr},
    {"RadioButton11", "Sequential Pattern (Word)", "Test Pattern Setting", nullptr},
    {"CheckBox3", "Pattern 1", "Test Pattern Setting", nullptr},
    {"CheckBox7", "Pattern 5", "Test Pattern Setting", nullptr},
    {"GroupBox31", "Auto Sorting Bin Level", nullptr, "SORT Setting"},
    {"GroupBox7", "Threshold Per Drive", nullptr, "SORT Setting"},
    {"GroupBox8", "Bad Block Per Plane / Per Die", nullptr, "SORT Setting"},
    {"RDT_RB", "RDT", "Detail Result Filter ", "SORT Setting"},
    {"Tool_RB", "Sorting", "Detail Result Filter ", "SORT Setting"},
    // "RD Setting"
    {"RmpPartialTHR_LabE", "RmpPartialTHR", "FW DPD", "RD Setting"},
    // "Disable"
    {"CHMAP0_CB", nullptr, "CH Map", "Disable"},
    {"CHMAP3_CB", nullptr, "CH Map", "Disable"},
    {"CEMAP0_CB", nullptr, "CE Map", "Disable"},
    {"CEMAP7_CB", nullptr, "CE Map", "Disable"},
    {"EnableSDML_CB", "  Enable Change ID", "Change ID", "Disable"},
    {"PECycle_S_LE", "Start BU: ", nullptr, "Disable"},
    {"PECycle_E_LE", "End BU", nullptr, "Disable"},
    // "Unused UI"
    {"EnableAES_ChB", " Enable AES", nullptr, "Unused UI"},
    {"Intel_B0KB_CB", " Intel L06B to B0KB", nullptr, "Unused UI"},
    {"Intel_M26_CB", "  Intel M26 to N28A", nullptr, "Unused UI"},
    {"Intel_NandType_RG", "Intel N28A Nand Type", nullptr, "Unused UI"},
    {"EnableTCG_ChB", " Enable TCG", nullptr, "Unused UI"},
    {"PureMLC_CB", " Pseudo MLC", nullptr, "Unused UI"},
};

// Pairs a list control with its complete items. The vectors are compared whole, so a missing,
// extra or moved item fails, as does a lost blank in "Block " or " 60GB".
struct ItemsCase {
    const char* control;
    std::vector<std::string> items;
};

// Order matters as much as wording, since handlers work from the position. In the tool-mode tests
// position 3 of PFormatRadioGroup, "Inherit RDT BB", sets EnInheritRDT; in the timing tests
// position 3 of FIComboBox, "ONFI 3.0", stores code 8. Moving an item without its handler would
// make a choice write the value of another item.
const ItemsCase kItems[] = {
    {"PanelStyle_RG", {"List", "Block "}},
    {"ToolType_RG", {"MPT", "SORT", "QC", "MDI", "Updater"}},
    {"PFormatRadioGroup",
     {"Factory Defect BB", "Inherit FW BB", "Erase Search", "Inherit RDT BB", "Inherit Sorting BB",
      "Auto Inherit"}},
    {"Capacity_ComboBox",
     {" Auto", " 60GB", " 64GB", " 120GB", " 128GB", " 240GB", " 250GB", " 256GB", " 480GB", " 500GB",
      " 512GB", " 960GB", " 1000GB", " 1024GB", " 1920GB", " 2000GB", " 2048GB"}},
    {"UIDInputComboBox",
     {"Don't Auto Increase", "Auto Increase in Decimal", "Auto Increase in Hexadecimal", "Inherit WWN"}},
    {"SNInputComboBox",
     {"Don't Auto Increase", "Auto Increase in Decimal", "Auto Increase in Hexadecimal", "Inherit SN"}},
    {"External_type_CB", {"LM75B", "G781", "TMP102", "S5851", "GT34TS02", "GT34TS04", "LM73", "NAND"}},
    {"ConnectorType_RG", {"2.5in", "M.2", "mSATA"}},
    {"SortingMode_RG", {"Classic", "Connect", "SPI"}},
    {"Intel_NandType_RG", {"Micron", "Intel"}},
    {"FIComboBox",
     {"Legacy", "Toggle 2.0", "Legacy to Toggle 1.0", "ONFI 3.0", "Legacy to Toggle 2.0", "ONFI 4.0",
      "Toggle 1.0"}},
};

// Hidden on every page whatever the settings say (their values are still kept).
const char* const kHidden[] = {
    "Smart_B1_CB",       "Smart_05_CB",      "Smart_B1_edit", "Smart_05_edit",    "Intel_B0KB_CB",
    "PureMLC_CB",        "EnableAES_ChB",    "EnableTCG_ChB", "KeepSMARTInfo_CB", "FullincludeEasy_CB",
    "Intel_NandType_RG", "SNLengthSpinEdit", "DieRemap_CB",   "DramOnBoard_CB",   "OffLineMode_CB"};

// GetParam needs WithParamInterface. Keeping that in a derived class leaves SettingsEditingTest
// free for the plain TEST_F tests below, which have no parameter.
class SettingsPageTexts : public SettingsEditingTest, public ::testing::WithParamInterface<TextCase> {};

}  // namespace

// Runs once per row of kTexts on a new fixture object and only reads the model, so the order of
// the rows does not matter.
TEST_P(SettingsPageTexts, CaptionGroupAndPage) {
    const TextCase& t = GetParam();
    // The fatal form ends the row here, so a missing control is reported once by its name instead
    // of through the comparisons that follow.
    ASSERT_TRUE(m().Has(t.control)) << t.control;
    const ControlState& c = m()[t.control];
    if (t.caption) EXPECT_EQ(c.caption, t.caption);
    if (t.page) EXPECT_EQ(c.page, t.page);
    if (t.group) {
        const std::string want = t.group;
        if (want[0] == '=') {
            // "=Unbalance_GB" leaves "Unbalance_GB" after substr(1), which is compared with the
            // stored group name; that group's caption, "Die Map", plays no part.
            EXPECT_EQ(c.group, want.substr(1));
        } else {
            // c.group is the key of the lookup on the next line, so it must not be empty there.
            // The message also tells a control without a group from one that sits in the wrong
            // group.
            ASSERT_FALSE(c.group.empty()) << t.control << " sits in no group";
            // Takes two steps: c.group gives the parent's object name, then that control's caption
            // is compared. RadioButton1 passes with GroupBox2 as its group, because GroupBox2 has
            // the caption "LED Running Feature".
            EXPECT_EQ(m()[c.group].caption, want);
        }
    }
}

// The lambda names each case after its control, so a failure ends in a name such as PureSLC_CB and
// not in a row number that shifts when rows are added.
INSTANTIATE_TEST_SUITE_P(Pages, SettingsPageTexts, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.control); });

// The lists in kItems are compared whole; the Dram list is checked by its length of 25, its first
// two items and its last one.
TEST_F(SettingsEditingTest, ListsOfferTheirItemsInOrder) {
    for (const ItemsCase& c : kItems) EXPECT_EQ(m()[c.control].items, c.items) << c.control;
    const auto& dram = m()["DramTypeComboBox"].items;
    // Fatal, because front(), back() and index 1 below need a list with at least two items; on an
    // empty vector they are undefined behaviour.
    ASSERT_EQ(dram.size(), 25u);
    EXPECT_EQ(dram.front(), "Non");
    EXPECT_EQ(dram[1], "64M16 (DDR3)");
    EXPECT_EQ(dram.back(), "512M16*2 (DDRLP)");
}

TEST_F(SettingsEditingTest, HiddenControlsStayHidden) {
    // Hidden does not mean absent: OffLineMode_CB and DieRemap_CB, for example, also have rows in
    // kTexts and must keep their caption and page.
    for (const char* h : kHidden) EXPECT_FALSE(m()[h].visible) << h;
    // The counter-check, so that a form hiding everything can't pass. EnKeepTMC_CB shares its page
    // with the hidden KeepSMARTInfo_CB, and Intel_M26_CB shares its page with the hidden
    // Intel_B0KB_CB.
    for (const char* shown : {"EnKeepTMC_CB", "Intel_M26_CB", "ToolType_RG", "GroupBox1"})
        EXPECT_TRUE(m()[shown].visible) << shown;
}

// Two conditions must meet for the list to show: a bitmap of 1 and the MPT or SORT mode. The cases
// break one at a time: {1, kToolMdi} fails on the mode alone, {0, kToolMpt} on the bitmap alone.
TEST_F(SettingsEditingTest, TheCapacityListBelongsToTheCustomerLayout) {
    struct Case {
        u16 bitmap;
        int tool;
        bool shown;
    };
    // The last row shows that a non-zero bitmap is not enough: 0x10 has a different bit set from
    // 1, and the list stays hidden in MPT, where a bitmap of 1 shows it.
    const Case cases[] = {{0, kToolMpt, false}, {0, kToolMdi, false}, {1, kToolMpt, true},
                          {1, kToolSort, true}, {1, kToolMdi, false}, {0x10, kToolMpt, false}};
    for (const Case& c : cases) {
        AP_INIState.wMptCusFunBitMap = c.bitmap;
        AP_INIState.ToolMode = static_cast<u8>(c.tool);
        // The records were written directly, past the controls, so this call has to bring them to
        // the form. Visibility must be worked out afresh each time: the fifth row hides again what
        // the third and fourth rows showed.
        form_->UpdateStruct2UI({});
        EXPECT_EQ(m()["Capacity_ComboBox"].visible, c.shown) << c.bitmap << " tool " << c.tool;
    }
}
