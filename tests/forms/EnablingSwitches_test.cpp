// The boxes that open other controls: from the first showing of the records on, a control is open
// exactly while its box says so, in both programs, whether the box was set by the records, by code
// before the window is ready or by the operator; and a closed control's text never goes unsaid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "SettingsEditingFixture.h"

namespace {

// Each box with the controls it opens, as the pages are laid down (independent of the form's own
// table, so that a box the table forgets shows), and the record that checks it.
struct SwitchCase {
    const char* box;
    bool openWhenChecked;
    std::vector<const char*> opens;
    std::function<void(bool)> record;
};

const std::vector<SwitchCase>& Switches() {
    static const std::vector<SwitchCase> cases = {
        {"SATA_Para_CB",
         true,
         {"G1_Emphasis_LabE", "G1_Amplitude_LabE", "G2_Emphasis_LabE", "G2_Amplitude_LabE",
          "G3_Emphasis_LabE", "G3_Amplitude_LabE", "EQ_Step_LE"},
         [](bool on) { AP_INIState.SATAParaCus = on; }},
        {"SW_THR_Auto_CB",
         false,
         {"FW_SWL_LabEd", "FW_SWECThreshold_LabEd"},
         [](bool on) { AP_INIState.EnSwThrAuto = on; }},
        {"PureTLC_CB", false, {"HSPDCapacity_LabEd"}, [](bool on) { AP_INIState.PureTLC = on; }},
        {"DisableC2_CheckBox",
         true,
         {"External_thermal_RB", "Internal_thermal_RB", "Default_thermal_RB", "MaxThermal_LabEdit",
          "CurThermal_LabEdit", "MinThermal_LabEdit", "External_type_CB", "Internal_thermal_Scale_edit",
          "Internal_thermal_value_edit", "Internal_thermal_Minvalue_edit", "Internal_thermal_Maxvalue_edit",
          "throttle_high_LabE", "throttle_mid_LabE"},
         [](bool on) { AP_INIState.EnableSmartC2 = on; }},
        {"Enable_DS_ChB",
         false,
         {"EnableTCG_ChB"},
         [](bool on) { AP_INIState.EnDeviceSleep = on, AP_INIState.EnOPAL = 0; }},
        {"EnableTCG_ChB",
         false,
         {"Enable_DS_ChB"},
         [](bool on) { AP_INIState.EnOPAL = on, AP_INIState.EnDeviceSleep = 0; }},
        {"Enable_LED_CBox",
         true,
         {"GroupBox2", "GroupBox3", "GroupBox4"},
         [](bool on) { AP_RDT_Param.LED_Feature = on ? 0x97 : 0x17; }},
        {"Enable_Pattern_CBox",
         true,
         {"Pattern_GroupBox"},
         [](bool on) { AP_RDT_Param.Pattern_Feature = on ? 0xA0 : 0x20; }},
        {"En_EndSN_CB", true, {"End_SerialNumLabeledEdit"}, [](bool on) { AP_INIState.EnEndSN = on; }},
    };
    return cases;
}

class EnablingSwitchTest : public SettingsEditingTest {
protected:
    void Reopen(bool rewrite, const std::function<void()>& beforeShow) {
        TearDown();
        Open(rewrite, beforeShow);
    }
    // The controls the box opens are open exactly when it says so.
    void ExpectOpen(const SwitchCase& c, const std::string& where) {
        const bool open = m()[c.box].checked == c.openWhenChecked;
        for (const char* control : c.opens)
            EXPECT_EQ(m()[control].enabled, open) << where << ": " << c.box << " -> " << control;
    }
};

}  // namespace

TEST_F(EnablingSwitchTest, EveryBoxThatOpensControlsIsInTheFormsTable) {
    for (const bool rewrite : {false, true}) {
        Reopen(rewrite, {});
        std::set<std::string> table;
        for (const EnablingSwitch& sw : form_->enablingSwitches()) table.insert(sw.box);
        std::set<std::string> listed;
        for (const SwitchCase& c : Switches()) {
            listed.insert(c.box);
            const auto& all = form_->enablingSwitches();
            const auto sw =
                std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.box == c.box; });
            ASSERT_NE(sw, all.end()) << c.box;
            EXPECT_EQ(sw->openWhenChecked, c.openWhenChecked) << c.box;
            for (const char* control : c.opens)
                EXPECT_NE(std::find(sw->controls.begin(), sw->controls.end(), control), sw->controls.end())
                    << c.box << " -> " << control;
        }
        EXPECT_EQ(table, listed) << (rewrite ? "Fenmora-rewrite" : "Fenmora");
    }
}

// The first copy of the records into the form, then the box changed from code before the window
// is ready (no handler acts then) and by the operator once it is.
TEST_F(EnablingSwitchTest, ControlsAreOpenExactlyWhileTheirBoxSaysSoFromTheFirstShowing) {
    for (const bool rewrite : {false, true}) {
        for (const SwitchCase& c : Switches()) {
            for (const bool on : {false, true}) {
                const std::string where = std::string(rewrite ? "rewrite" : "Fenmora") + ", records " +
                                          (on ? "checked" : "unchecked");
                Reopen(rewrite, [&] { c.record(on); });
                ASSERT_EQ(m()[c.box].checked, on) << where << ": " << c.box;
                ExpectOpen(c, where + ", first showing");
                g_bFormReady = 0;
                m().SetChecked(c.box, !on);
                ExpectOpen(c, where + ", changed before the window is ready");
                g_bFormReady = 1;
                m().SetChecked(c.box, on);
                ExpectOpen(c, where + ", changed back by the operator");
                // A refresh from the records leaves them as the box now stands.
                form_->UpdateStruct2UI({});
                ExpectOpen(c, where + ", shown again");
            }
        }
    }
}

// " Customized Parameter" unchecked: a SATA PHY value in its edit is not taken, and the copy says
// so and shows what is kept; checked, the value is taken.
TEST_F(EnablingSwitchTest, ASataValueThatIsNotKeptIsSaidAndShownBack) {
    struct Case {
        const char* name;
        int connector;  // 3: no preset of its own, the stored values stay
        bool custom;
        const char* typed;
        u32 kept;
        bool said;
    };
    const Case cases[] = {
        {"preset, not customised", 0, false, "0000ABCD", 0x00000000, true},
        {"no preset, not customised", 3, false, "0000ABCD", 0x00001234, true},
        {"customised", 0, true, "0000ABCD", 0x0000ABCD, false},
        {"not customised, the kept value retyped", 3, false, "00001234", 0x00001234, false},
    };
    for (const bool rewrite : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(rewrite ? "rewrite: " : "Fenmora: ") + c.name;
            Reopen(rewrite, [&] {
                AP_INIState.ConnectorType = static_cast<u8>(c.connector);
                AP_INIState.SATAParaCus = c.custom;
                AP_INIState.G1_Emphasis = 0x1234;
            });
            // The text reaches the edit whichever way (a closed edit takes no typing, but code,
            // a paste or a box unchecked without its handler can leave it there).
            m().SetText("G1_Emphasis_LabE", c.typed);
            const SettingsCopyResult r = form_->UpdateUI2Struct();
            ASSERT_TRUE(r.ok) << where << ": " << r.message;
            EXPECT_EQ(AP_INIState.G1_Emphasis, c.kept) << where;
            const bool said = std::any_of(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
                return w.find("G1_Emphasis_LabE") != std::string::npos &&
                       w.find("Customized Parameter") != std::string::npos;
            });
            EXPECT_EQ(said, c.said) << where;
            char shown[16];
            std::snprintf(shown, sizeof shown, "%08X", c.kept);
            EXPECT_EQ(m()["G1_Emphasis_LabE"].text, shown) << where;
            // Said once: the edit now shows what is kept.
            EXPECT_TRUE(form_->UpdateUI2Struct().warnings.empty()) << where;
        }
    }
}
