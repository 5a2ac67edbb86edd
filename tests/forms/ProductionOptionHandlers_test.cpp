// The production options that act when clicked: plain switches, the cell-mode and security
// interlocks, the SMART 0xC2 and thermal controls, the SATA presets and the loop total.
#include "KQLib/forms/ProductionOptionHandlers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "SettingsEditingFixture.h"
#include "platform/Paths.h"

// Each box is flipped and then put back, so both directions are checked whatever state the fixture
// starts it in, and the loop leaves every box as it found it.
TEST_F(SettingsEditingTest, PlainSwitchesStoreAtOnceOnlyOnceTheWindowIsReady) {
    // The stored value follows the check mark, not the box's name: checking DisableHIPM_CB stores
    // 1 in EnableHIPM.
    const std::pair<const char*, u8*> boxes[] = {
        {"DisableHIPM_CB", &AP_INIState.EnableHIPM},
        {"EnableQE_ChB", &AP_INIState.EnQuickErase},
        {"AdjustBBThreshold_CB", &AP_RDT_Param.AdjustBBThreshold},
        {"KeepSMARTInfo_CB", &AP_INIState.bKeepSMARTInfo},
        {"EnableSDML_CB", &AP_INIState.EnSDML},
    };
    for (const auto& [box, field] : boxes) {
        const bool was = m()[box].checked;
        m().SetChecked(box, !was);
        EXPECT_EQ(*field, was ? 0 : 1) << box;
        m().SetChecked(box, was);
        EXPECT_EQ(*field, was ? 1 : 0) << box;
    }
    g_bFormReady = 0;
    const u8 before = AP_INIState.EnableHIPM;
    // With the ready flag down the box still changes, but the record must keep the value read just
    // before.
    m().SetChecked("DisableHIPM_CB", !m()["DisableHIPM_CB"].checked);
    EXPECT_EQ(AP_INIState.EnableHIPM, before);
    // "Save Sort Result" acts also before.
    const bool save = m()["SaveSortResult_CB"].checked;
    m().SetChecked("SaveSortResult_CB", !save);
    EXPECT_EQ(AP_INIState.SaveAllSortResult, save ? 0 : 1);
}

// The window's counters are not cleared between these steps, so each expected count covers the
// whole test so far: one redraw after two clicks means that En_VD_CB caused none.
TEST_F(SettingsEditingTest, SideEffectsOfOptions) {
    m().SetChecked("En_VD_CB", !m()["En_VD_CB"].checked);
    EXPECT_EQ(window_.Count("RestoreDefaultRatio"), 1);
    m().SetChecked("RDT_Bin_CB", !m()["RDT_Bin_CB"].checked);
    EXPECT_EQ(window_.redraws, 1);
    m().SetItemIndex("Intel_NandType_RG", 1);
    EXPECT_EQ(AP_INIState.IntelN28Type, 1);
    EXPECT_EQ(window_.Count("BinFileChkClick"), 1);
    m().SetText("RmpPartialTHR_LabE", "1234");
    EXPECT_EQ(AP_INIState.RmpPartialTHR, 1234);
    // The text is refused as a whole; its leading 12 is not taken.
    m().SetText("RmpPartialTHR_LabE", "12x");  // not a number: the field keeps its value
    EXPECT_EQ(AP_INIState.RmpPartialTHR, 1234);
    m().SetChecked("Enable_LED_CBox", false);
    EXPECT_FALSE(m()["GroupBox3"].enabled);
    m().SetChecked("Enable_LED_CBox", true);
    EXPECT_TRUE(m()["GroupBox3"].enabled);
    // The threshold goes straight into the record, so the "77" expected in the closed edit can
    // only have been written there by the click.
    AP_INIState.SWLThreshold = 77;
    m().SetChecked("SW_THR_Auto_CB", true);
    EXPECT_FALSE(m()["FW_SWL_LabEd"].enabled);
    EXPECT_EQ(m()["FW_SWL_LabEd"].text, "77");
}

TEST_F(SettingsEditingTest, CellModesExcludeEachOther) {
    struct Case {
        u8 vendor;
        const char* click;
        bool slc, tlc, turbo;
        int ratioRestores;
    };
    const Case cases[] = {
        {0, "PureSLC_CB", false, false, false, 0},  // Micron: no pure SLC, the ratio as it was
        {4, "PureSLC_CB", false, false, false, 0},  // Intel
        {6, "PureSLC_CB", false, false, false, 0},  // YMTC
        {1, "PureSLC_CB", true, false, false, 3},   // and the two it unchecked restore theirs
        {1, "PureTLC_CB", false, true, false, 3},  {1, "TurboMode_CB", false, false, true, 3},
    };
    // Each row starts with the clicked box off and the other two on. For vendor 1 the click must
    // switch both off; for vendors 0, 4 and 6 the pure SLC click must not hold.
    for (const Case& c : cases) {
        AP_FlashSet.ucVendor = c.vendor;
        {
            // Two modes checked together is a state the click handlers would not allow, so it is
            // set up under the refresh guard. The block ends before the real click, which has to
            // run its handler.
            FormModel::Refresh quiet(m());
            for (const char* b : {"PureSLC_CB", "PureTLC_CB", "TurboMode_CB"})
                m().SetChecked(b, b != c.click);
        }
        // Only the restores caused by the click itself may count.
        window_.calls.clear();
        m().SetChecked(c.click, true);
        EXPECT_EQ(m()["PureSLC_CB"].checked, c.slc) << c.click << int(c.vendor);
        EXPECT_EQ(AP_INIState.PureSLC, c.slc ? 1 : 0);
        // For the other vendors only the pure SLC result is compared; the tlc and turbo columns of
        // their rows are not used.
        if (c.vendor == 1) {
            EXPECT_EQ(m()["PureTLC_CB"].checked, c.tlc) << c.click;
            EXPECT_EQ(m()["TurboMode_CB"].checked, c.turbo) << c.click;
            EXPECT_EQ(AP_INIState.PureTLC, c.tlc ? 1 : 0);
            EXPECT_EQ(AP_INIState.FullTurboMode, c.turbo ? 1 : 0);
        }
        EXPECT_EQ(window_.Count("RestoreDefaultRatio"), c.ratioRestores) << c.click << int(c.vendor);
    }
    // Pure TLC: no fixed SLC blocks and the HSPD capacity closed; unchecked, the blocks come back.
    AP_FlashSet.ucVendor = 1;
    // Unchecked first, so that the 12 is typed with the blocks open and the next call is a real
    // change, whichever row ran last.
    m().SetChecked("PureTLC_CB", false);
    m().SetText("HSPD_BLK_Qnty_LabEd", "12");
    m().SetChecked("PureTLC_CB", true);
    EXPECT_EQ(AP_INIState.wHSPDCFixRation, 0);
    EXPECT_FALSE(m()["HSPDCapacity_LabEd"].enabled);
    m().SetChecked("PureTLC_CB", false);
    EXPECT_EQ(AP_INIState.wHSPDCFixRation, 12);
    EXPECT_TRUE(m()["HSPDCapacity_LabEd"].enabled);
}

TEST_F(SettingsEditingTest, TcgAndDeviceSleepStayExclusiveBothWays) {
    for (const bool tcgFirst : {true, false}) {
        const char* first = tcgFirst ? "EnableTCG_ChB" : "Enable_DS_ChB";
        const char* second = tcgFirst ? "Enable_DS_ChB" : "EnableTCG_ChB";
        {
            // The second box is checked without its handler, so nothing opens or closes the first
            // one; the test enables it itself to make it clickable.
            FormModel::Refresh quiet(m());
            m().SetChecked(first, false);
            m().SetChecked(second, true);
            m().SetEnabled(first, true);
        }
        m().SetChecked(first, true);
        EXPECT_FALSE(m()[second].checked);
        EXPECT_FALSE(m()[second].enabled);
        // The next copy of the controls keeps them exclusive.
        ASSERT_TRUE(form_->UpdateUI2Struct().ok);
        EXPECT_EQ(AP_INIState.EnOPAL, tcgFirst ? 1 : 0);
        EXPECT_EQ(AP_INIState.EnDeviceSleep, tcgFirst ? 0 : 1);
        // Unchecking only opens the other box again. Its check mark, set before the click, does
        // not come back.
        m().SetChecked(first, false);
        EXPECT_TRUE(m()[second].enabled);
        EXPECT_FALSE(m()[second].checked);
    }
}

TEST_F(SettingsEditingTest, SmartC2OpensTheThirteenThermalControls) {
    auto closed = [&] {
        int n = 0;
        for (const ControlState& c : m().Controls()) n += !c.enabled && c.page == "SYS Setting";
        return n;
    };
    // Despite its name, this box checked means the thermal controls are open; unchecking it stores
    // 0 in EnableSmartC2 and closes them.
    m().SetChecked("DisableC2_CheckBox", true);
    // Counted with the thermal controls open, so the difference taken below holds only what this
    // box closes.
    const int closedByOthers = closed();  // the SATA PHY edits of the sample station, ...
    m().SetChecked("DisableC2_CheckBox", false);
    EXPECT_EQ(AP_INIState.EnableSmartC2, 0);
    EXPECT_EQ(closed() - closedByOthers, 13);
    m().SetChecked("DisableC2_CheckBox", true);
    EXPECT_TRUE(m()["throttle_mid_LabE"].enabled);
}

TEST_F(SettingsEditingTest, TheConstantThermalValueAndItsLimits) {
    // A value other than the expected 0, so that the radio button has to change it.
    AP_FwSet.ThermalSensorType = 3;
    m().SetText("MaxThermal_LabEdit", "90");
    m().SetText("Internal_thermal_Scale_edit", "7");
    // Switched off first so that the next line is a change even if the button was already on.
    m().SetChecked("Default_thermal_RB", false);
    m().SetChecked("Default_thermal_RB", true);
    EXPECT_EQ(AP_FwSet.ThermalSensorType, 0);
    EXPECT_EQ(AP_INIState.CusMaxThermal, 90);
    EXPECT_EQ(AP_INIState.InternalThermalScale, 7);
}

TEST_F(SettingsEditingTest, EveryConnectorLoadsTheSamePreset) {
    for (int connector : {1, 0, 2}) {
        // Values outside the preset are put back before each connector, so a pass cannot succeed
        // on what the previous one loaded.
        AP_INIState.G1_Emphasis = AP_INIState.G3_Emphasis = 0x123;
        AP_INIState.EQ_Step = 7;
        // No selection first: choosing the connector that is already selected would otherwise be
        // no change.
        m().SetItemIndex("ConnectorType_RG", -1);
        m().SetItemIndex("ConnectorType_RG", connector);
        EXPECT_EQ(AP_INIState.ConnectorType, connector);
        EXPECT_EQ(AP_INIState.G1_Emphasis, 0u);
        EXPECT_EQ(AP_INIState.G2_Amplitude, 0x00536006u);
        EXPECT_EQ(AP_INIState.G3_Emphasis, 0x0000F000u);
        EXPECT_EQ(AP_INIState.EQ_Step, 0);
        EXPECT_EQ(m()["G3_Emphasis_LabE"].text, "0000F000");
    }
    m().SetChecked("SATA_Para_CB", true);
    EXPECT_TRUE(m()["G1_Emphasis_LabE"].enabled);
    m().SetChecked("SATA_Para_CB", false);
    EXPECT_FALSE(m()["G1_Emphasis_LabE"].enabled);
}

TEST_F(SettingsEditingTest, TheLoopTotalFollowsBothLoops) {
    m().SetText("TLCLoop_LabE", "3");
    m().SetText("SLCLoop_LabE", "4");
    EXPECT_EQ(m()["Download_OBJ_NANDTestLoopTEdit"].text, "7");
    // An empty edit leaves the last total standing: 7, not 3.
    m().SetText("SLCLoop_LabE", "");
    EXPECT_EQ(m()["Download_OBJ_NANDTestLoopTEdit"].text, "7");
}

TEST_F(SettingsEditingTest, LeavingTheLoopEditsKeepsTheTotalAtOneOrMore) {
    struct Case {
        const char* tlc;
        const char* slc;
        const char* tlcAfter;
        const char* slcAfter;
        const char* total;
    };
    // An empty edit becomes 1, but a typed 0 may stay while the other loop is at least 1. With
    // both at 0 the TLC loop is raised, giving 1 + 0 = 1.
    const Case cases[] = {
        {"0", "0", "1", "0", "1"},
        {"5", "", "5", "1", "6"},
        {"", "2", "1", "2", "3"},
        {"4", "3", "4", "3", "7"},
    };
    for (const Case& c : cases) {
        m().SetText("TLCLoop_LabE", c.tlc);
        m().SetText("SLCLoop_LabE", c.slc);
        // Setting the text does not leave the edit, so the exit handler is called directly. For
        // "5" and "" it fills in the 1 and must also bring the total to 6.
        editing_->options.LoopEditExit();
        EXPECT_EQ(m()["TLCLoop_LabE"].text, c.tlcAfter);
        EXPECT_EQ(m()["SLCLoop_LabE"].text, c.slcAfter);
        EXPECT_EQ(m()["Download_OBJ_NANDTestLoopTEdit"].text, c.total);
    }
}

TEST_F(SettingsEditingTest, TheDramTypeChosenReadsItsProfile) {
    m().SetItemIndex("DramTypeComboBox", 5);
    EXPECT_EQ(AP_INIState.DramProfile, 5);
    EXPECT_EQ(window_.Count("ReadDramProfile"), 1);
    g_bFormReady = 0;  // before the window is filled only the list changes
    m().SetItemIndex("DramTypeComboBox", 7);
    EXPECT_EQ(AP_INIState.DramProfile, 5);
    EXPECT_EQ(window_.Count("ReadDramProfile"), 1);
}

// "Load" keeps only the chosen file's name (the check reads it in the program's folder); the
// next dialog starts where the last file was chosen; Cancel changes nothing.
TEST_F(SettingsEditingTest, TheMpDpdFileLoadedKeepsOnlyItsName) {
    const std::string program = platform::ProgramFolder().string();
    struct Case {
        std::optional<std::string> chosen;
        const char* startsIn;  // "" for the program's folder
        const char* kept;
    };
    // The rows depend on their order, because the stored name and the last folder carry over. The
    // second row still starts in the program's folder, as the first was cancelled; its choice then
    // sets the start for the third and fourth.
    const Case cases[] = {
        {std::nullopt, "", "DPD.raw"},
        {"/media/usb/ref/Golden.raw", "", "Golden.raw"},
        {std::nullopt, "/media/usb/ref", "Golden.raw"},
        {"/tmp/" + std::string(300, 'a') + ".raw", "/media/usb/ref", nullptr},  // cut to the field
    };
    std::snprintf(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile, "%s", "DPD.raw");
    for (const Case& c : cases) {
        // Cleared for each row so that the first recorded call is this row's dialog.
        window_.calls.clear();
        window_.dpdChoice = c.chosen;
        editing_->options.LoadMPDpdButtonClick();
        ASSERT_FALSE(window_.calls.empty());
        EXPECT_EQ(window_.calls[0], "ChooseDpdFile " + (*c.startsIn ? std::string(c.startsIn) : program));
        if (c.kept) {
            EXPECT_STREQ(AP_OtSet.DPDFile, c.kept);
        } else {
            // The bounded count would give the full field size if the terminator were missing, so
            // this checks both that the name fills the field and that it still ends inside it.
            EXPECT_EQ(strnlen(AP_OtSet.DPDFile, sizeof AP_OtSet.DPDFile), sizeof AP_OtSet.DPDFile - 1);
            // The path began with "/tmp/", so an 'a' in front shows that the folder was dropped
            // before the name was cut.
            EXPECT_EQ(AP_OtSet.DPDFile[0], 'a');
        }
        EXPECT_EQ(window_.Count("UpdateStruct2UI"), c.chosen ? 1 : 0);
        // The edit shows the name as stored, cut if need be, not the path that was chosen.
        if (c.chosen) EXPECT_EQ(m()["MPDpdEdit"].text, AP_OtSet.DPDFile);
    }
}
