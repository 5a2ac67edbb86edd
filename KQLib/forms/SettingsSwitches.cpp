// The boxes of the settings pages that open other controls. The one table serves the refresh
// (which shows the records with the handlers blocked), the operator's click and every change from
// code alike, so that a control is never open while its box says it is closed.
#include "KQLib/forms/SettingsForm.h"

void SettingsForm::DeclareSwitches() {
    const std::vector<EnablingSwitch> all = {
        // The seven SATA PHY values are the connector's preset unless customised.
        {"SATA_Para_CB",
         true,
         {"G1_Emphasis_LabE", "G1_Amplitude_LabE", "G2_Emphasis_LabE", "G2_Amplitude_LabE",
          "G3_Emphasis_LabE", "G3_Amplitude_LabE", "EQ_Step_LE"},
         true},
        // The firmware file supplies the thresholds in automatic mode.
        {"SW_THR_Auto_CB", false, {"FW_SWL_LabEd", "FW_SWECThreshold_LabEd"}},
        // Pure TLC has no HSPD area.
        {"PureTLC_CB", false, {"HSPDCapacity_LabEd"}},
        {"DisableC2_CheckBox",
         true,
         {"External_thermal_RB", "Internal_thermal_RB", "Default_thermal_RB", "MaxThermal_LabEdit",
          "CurThermal_LabEdit", "MinThermal_LabEdit", "External_type_CB", "Internal_thermal_Scale_edit",
          "Internal_thermal_value_edit", "Internal_thermal_Minvalue_edit", "Internal_thermal_Maxvalue_edit",
          "throttle_high_LabE", "throttle_mid_LabE"}},
        // Device sleep and TCG exclude each other.
        {"Enable_DS_ChB", false, {"EnableTCG_ChB"}},
        {"EnableTCG_ChB", false, {"Enable_DS_ChB"}},
        {"Enable_LED_CBox", true, {"GroupBox2", "GroupBox3", "GroupBox4"}},
        {"Enable_Pattern_CBox", true, {"Pattern_GroupBox"}},
        {"En_EndSN_CB", true, {"End_SerialNumLabeledEdit"}},
    };
    for (const EnablingSwitch& sw : all) {
        if (!model_.Has(sw.box)) continue;
        EnablingSwitch kept = sw;
        std::erase_if(kept.controls, [this](const std::string& c) { return !model_.Has(c); });
        switches_.push_back(std::move(kept));
    }
    for (size_t i = 0; i < switches_.size(); ++i)
        model_.OnValueLooks(switches_[i].box, [this, i] { ApplySwitch(switches_[i]); });
    ApplyEnablingSwitches();
}

void SettingsForm::ApplySwitch(const EnablingSwitch& sw) {
    const bool open = model_[sw.box].checked == sw.openWhenChecked;
    for (const std::string& c : sw.controls) model_.SetEnabled(c, open);
}

void SettingsForm::ApplyEnablingSwitches() {
    for (const EnablingSwitch& sw : switches_) ApplySwitch(sw);
}
