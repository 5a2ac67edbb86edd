/*
 * Binds change handlers to the production controls of the settings form; a handler copies its
 * control into the global setting records and, where other values depend on it, has the window
 * recompute or redraw them. The constructor does all the binding, mostly through a wrapper that
 * ignores changes until g_bFormReady is set. Handlers talk to each other through the records and
 * the form model, so a record field is normally written before the window call that follows it.
 * Number edits pass through one strict parser, and text it rejects leaves the record as it was.
 */
#include "KQLib/forms/ProductionOptionHandlers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Paths.h"

namespace {

// Flash vendor codes of AP_FlashSet.
constexpr u8 kMicron = 0, kToshiba = 2, kIntel = 4, kYmtc = 6;

// The boxes that only store their check mark (the last also before the window is ready).
const char* const kPlainBoxes[] = {"DisableHIPM_CB",    "DisableDIPM_CB",     "EnablePLD_ChB",
                                   "EnablePLP_ChB",     "EnableWP_ChB",       "EnableQE_ChB",
                                   "KeepEraseCount_CB", "EnableAES_ChB",      "Intel_B0KB_CB",
                                   "Intel_M26_CB",      "FullincludeEasy_CB", "AdjustBBThreshold_CB"};

// LoadSataPreset writes the first six entries by index, so their order must match its values
// array. The seventh is written separately there, because it is shown in decimal rather than hex.
const char* const kSataEdits[] = {"G1_Emphasis_LabE",  "G1_Amplitude_LabE", "G2_Emphasis_LabE",
                                  "G2_Amplitude_LabE", "G3_Emphasis_LabE",  "G3_Amplitude_LabE",
                                  "EQ_Step_LE"};

// Indexed by the selected item of External_type_CB: item 0 stores 3, item 1 stores 2, item 2
// stores 4. ThermalSourceClick checks the index against a literal 7, which must follow the length
// of this table.
constexpr int kExternalSensorType[] = {3, 2, 4, 5, 6, 7, 8};  // "NAND", the last, has none

// A whole number in the edit (an optional sign, decimal digits); nullopt otherwise, and the field
// it goes to keeps its value.
std::optional<long long> WholeNumber(const std::string& text) {
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over here: " +12 "
    // gives 12.
    if (b < e && *b == '+') ++b;
    auto [end, ec] = std::from_chars(b, e, v);
    // Requiring the parse to end at e rejects trailing text such as "12a". A number too large for
    // long long comes back as an error code, so it is refused rather than wrapped.
    if (ec != std::errc() || end != e || b == e) return std::nullopt;
    return v;
}

}  // namespace

ProductionOptionHandlers::ProductionOptionHandlers(SettingsForm& form, SettingsEditingWindow& window)
    : form_(form), m_(form.model()), rewrite_(form.rewrite()), w_(window) {
    // The flag is tested at each change, not at binding time, so handlers bound before the window
    // is filled start working once it is ready.
    auto ready = [](auto f) {
        return [f] {
            if (g_bFormReady) f();
        };
    };
    // Boxes the form does not have are skipped. Capturing the bare pointer is fine because the
    // names are string literals that live as long as the program.
    for (const char* box : kPlainBoxes)
        if (m_.Has(box)) m_.OnChange(box, ready([this, box] { StoreFlag(box); }));
    m_.OnChange("SaveSortResult_CB", [this] { StoreFlag("SaveSortResult_CB"); });
    // " Keep TMC" runs the same handler, which reads " Keep SMART Info" only.
    for (const char* box : {"KeepSMARTInfo_CB", "EnKeepTMC_CB"})
        m_.OnChange(box,
                    ready([this] { AP_INIState.bKeepSMARTInfo = m_["KeepSMARTInfo_CB"].checked ? 1 : 0; }));
    // The flag is stored first, so the record is already current when the ratio is restored.
    m_.OnChange("En_VD_CB", ready([this] {
                    StoreFlag("En_VD_CB");
                    w_.RestoreDefaultRatio();
                }));
    if (!rewrite_)
        m_.OnChange("RDT_Bin_CB", ready([this] {
                        StoreFlag("RDT_Bin_CB");
                        w_.UpdateDrawPanel();
                    }));
    m_.OnChange("EnableSDML_CB", ready([this] { StoreFlag("EnableSDML_CB"); }));
    // Only item 1 stores 1; any other index, including no selection, stores 0.
    m_.OnChange("Intel_NandType_RG", ready([this] {
                    AP_INIState.IntelN28Type = m_["Intel_NandType_RG"].itemIndex == 1 ? 1 : 0;
                    w_.BinFileChkClick();
                }));
    // Works before the window is ready too. Only 0 to 65535 is stored: "70000" or "abc" leaves the
    // setting unchanged.
    m_.OnChange("RmpPartialTHR_LabE", [this] {
        if (const auto v = WholeNumber(m_["RmpPartialTHR_LabE"].text); v && *v >= 0 && *v <= 0xFFFF)
            SettingsKeyField("FwSetting", "RmpPartialTHR").Store(*v);
    });
    m_.OnChange("SW_THR_Auto_CB", ready([this] { SwThrAutoClick(); }));
    // "Enable LED Setting", "Enable Test Pattern" and the other boxes that open controls do that
    // through the settings form's switch table, whatever their handlers do besides.
    m_.OnChange("En_EndSN_CB", ready([this] { StoreFlag("En_EndSN_CB"); }));
    m_.OnChange("FullCapacity_CB",
                ready([this] { AP_INIState.bFullCapacity = m_["FullCapacity_CB"].checked ? 1 : 0; }));
    m_.OnChange("PureSLC_CB", ready([this] { PureSLC_CBClick(); }));
    m_.OnChange("PureTLC_CB", ready([this] { PureTLC_CBClick(); }));
    m_.OnChange("TurboMode_CB", ready([this] { TurboMode_CBClick(); }));
    m_.OnChange("PureMLC_CB", ready([this] { PureMLC_CBClick(); }));
    m_.OnChange("EnableTCG_ChB", ready([this] { SecurityClick(true); }));
    m_.OnChange("Enable_DS_ChB", ready([this] { SecurityClick(false); }));
    m_.OnChange("DisableC2_CheckBox", [this] { SmartC2Click(); });
    m_.OnChange("Default_thermal_RB", [this] { ThermalSourceClick(); });
    // Changing the connector reloads the preset, which replaces any SATA values typed before.
    m_.OnChange("ConnectorType_RG", ready([this] {
                    AP_INIState.ConnectorType = static_cast<u8>(m_["ConnectorType_RG"].itemIndex);
                    LoadSataPreset();
                }));
    m_.OnChange("SATA_Para_CB", ready([this] { SataParaClick(); }));
    for (const char* e : {"TLCLoop_LabE", "SLCLoop_LabE"}) m_.OnChange(e, [this] { LoopEditChange(); });
    if (m_.Has("DramTypeComboBox"))
        m_.OnChange("DramTypeComboBox", ready([this] {
                        const int index = m_["DramTypeComboBox"].itemIndex;
                        if (index < 0) return;
                        AP_INIState.DramProfile = static_cast<u8>(index);
                        w_.ReadDramProfile();
                    }));
}

// The dialog opens in the folder of the last file chosen, or in the program folder the first time.
// Cancelling changes neither the remembered folder nor the record.
void ProductionOptionHandlers::LoadMPDpdButtonClick() {
    const std::string start = dpdFolder_.empty() ? platform::ProgramFolder().string() : dpdFolder_;
    const std::optional<std::string> chosen = w_.ChooseDpdFile(start);
    if (!chosen) return;
    const std::filesystem::path path(*chosen);
    dpdFolder_ = path.parent_path().string();
    const std::string name = path.filename().string();
    auto& dpd = AP_OtSet.DPDFile;
    // Zeroing the field and copying at most its size minus one keeps the name terminated; a longer
    // name is cut.
    std::memset(dpd, 0, sizeof dpd);
    std::memcpy(dpd, name.data(), std::min(name.size(), sizeof dpd - 1));
    w_.UpdateStruct2UI();
}

// The settings rows decide where the mark goes. Each Flag row naming this control is written, and
// a control without such a row stores nothing.
void ProductionOptionHandlers::StoreFlag(const char* control) {
    for (const SettingsRow& row : form_.rows())
        if (row.control == control && row.conv == RowConv::Flag) row.field.Store(m_[control].checked ? 1 : 0);
}

void ProductionOptionHandlers::PureSLC_CBClick() {
    DebugLogPrint("PureSLC_CBClick\n");
    auto& s = AP_INIState;
    const u8 vendor = AP_FlashSet.ucVendor;
    if (vendor == kMicron || vendor == kIntel || vendor == kYmtc) {
        // Pure SLC is not offered for these flashes: the box stays unchecked, the ratio as it is.
        FormModel::Refresh quiet(m_);
        m_.SetChecked("PureSLC_CB", false);
        s.PureSLC = 0;
        return;
    }
    s.PureSLC = m_["PureSLC_CB"].checked ? 1 : 0;
    // Unchecking the other boxes can run their handlers. Those see their own box unchecked and
    // take the off branch, so the calls do not bounce back. The fields are zeroed afterwards, so
    // they end at 0 whatever those handlers stored.
    if (s.PureSLC) {
        m_.SetChecked("PureTLC_CB", false);
        m_.SetChecked("TurboMode_CB", false);
        s.PureTLC = 0;
        s.FullTurboMode = 0;
    }
    w_.RestoreDefaultRatio();
}

void ProductionOptionHandlers::PureTLC_CBClick() {
    auto& s = AP_INIState;
    // Copies the controls into the records first, so that the values set below are written last
    // and win.
    w_.UpdateUI2Struct();
    s.PureTLC = m_["PureTLC_CB"].checked ? 1 : 0;
    if (s.PureTLC) {
        // The fixed ratio is 0 while Pure TLC is on. Switching it off takes the number from the
        // edit again, and an invalid or out-of-range text leaves the ratio alone.
        s.wHSPDCFixRation = 0;
        m_.SetChecked("PureSLC_CB", false);
        m_.SetChecked("TurboMode_CB", false);
        s.PureSLC = 0;
        s.FullTurboMode = 0;
    } else {
        if (const auto v = WholeNumber(m_["HSPD_BLK_Qnty_LabEd"].text); v && *v >= 0 && *v <= 0xFFFF)
            s.wHSPDCFixRation = static_cast<u16>(*v);
    }
    w_.RestoreDefaultRatio();
}

void ProductionOptionHandlers::TurboMode_CBClick() {
    auto& s = AP_INIState;
    s.FullTurboMode = m_["TurboMode_CB"].checked ? 1 : 0;
    if (s.FullTurboMode) {
        m_.SetChecked("PureSLC_CB", false);
        m_.SetChecked("PureTLC_CB", false);
        s.PureSLC = 0;
        s.PureTLC = 0;
    }
    w_.RestoreDefaultRatio();
}

void ProductionOptionHandlers::PureMLC_CBClick() {
    auto& s = AP_INIState;
    // Applies only to kToshiba flashes whose name starts with "BIC3"; for any other flash a click
    // leaves the records untouched.
    if (AP_FlashSet.ucVendor != kToshiba || std::strncmp(s.FlashUniName, "BIC3", 4) != 0) return;
    if (m_["PureMLC_CB"].checked) {
        s.EnPureMLC = 1;
        w_.SetNandClass();
    } else {
        s.EnPureMLC = 0;
        AP_Flash.bOPCmdType = 1;
    }
    w_.UpdateStruct2UI();
    w_.CheckBeforeExecuteQuiet();
}

// One handler serves both boxes, with tcg telling which was clicked. Switching a box on clears the
// other's setting; switching it off leaves the other as it is.
void ProductionOptionHandlers::SecurityClick(bool tcg) {
    const char* self = tcg ? "EnableTCG_ChB" : "Enable_DS_ChB";
    const char* other = tcg ? "Enable_DS_ChB" : "EnableTCG_ChB";
    const IniField opal = SettingsKeyField("FwSetting", "EnOPAL");
    const IniField sleep = SettingsKeyField("FwSetting", "EnDeviceSleep");
    const bool on = m_[self].checked;
    (tcg ? opal : sleep).Store(on ? 1 : 0);
    if (on) {
        (tcg ? sleep : opal).Store(0);
        // The other box is unchecked too: a checked, disabled box would set its field again at
        // the next copy of the controls, and both would be on.
        FormModel::Refresh quiet(m_);
        m_.SetChecked(other, false);
    }
}

void ProductionOptionHandlers::SmartC2Click() {
    const bool on = m_["DisableC2_CheckBox"].checked;
    AP_INIState.EnableSmartC2 = on ? 1 : 0;
}

void ProductionOptionHandlers::ThermalSourceClick() {
    auto& s = AP_INIState;
    const int ext = m_["External_type_CB"].itemIndex;
    AP_FwSet.ExThermalSensorType = static_cast<u8>(ext);
    bool limits = true;
    if (m_["External_thermal_RB"].checked) {
        // The eighth item has no table entry, so choosing it keeps the previous ThermalSensorType.
        if (ext >= 0 && ext < 7) AP_FwSet.ThermalSensorType = static_cast<u8>(kExternalSensorType[ext]);
    } else if (m_["Internal_thermal_RB"].checked) {
        AP_FwSet.ThermalSensorType = 1;
    } else if (m_["Default_thermal_RB"].checked) {
        AP_FwSet.ThermalSensorType = 0;
    } else {
        // With no source selected the three Cus limits stay as they are; the internal sensor
        // values below are stored in every case.
        limits = false;
    }
    // The fields are one byte wide, so only 0 to 255 is accepted; other text keeps the old value.
    auto store = [this](const char* edit, u8& field) {
        if (const auto v = WholeNumber(m_[edit].text); v && *v >= 0 && *v <= 0xFF)
            field = static_cast<u8>(*v);
    };
    if (limits) {
        store("MaxThermal_LabEdit", s.CusMaxThermal);
        store("CurThermal_LabEdit", s.CusCurThermal);
        store("MinThermal_LabEdit", s.CusMinThermal);
    }
    store("Internal_thermal_value_edit", s.InternalThermal);
    store("Internal_thermal_Maxvalue_edit", s.InternalMaxThermal);
    store("Internal_thermal_Minvalue_edit", s.InternalMinThermal);
    store("Internal_thermal_Scale_edit", s.InternalThermalScale);
}

// Writes the record first and then fills the edits from it, so both show the same numbers.
void ProductionOptionHandlers::LoadSataPreset() {
    auto& s = AP_INIState;
    s.G1_Emphasis = 0x00000000, s.G1_Amplitude = 0x00536006;
    s.G2_Emphasis = 0x00000000, s.G2_Amplitude = 0x00536006;
    s.G3_Emphasis = 0x0000F000, s.G3_Amplitude = 0x00536006;
    s.EQ_Step = 0;
    const u32 values[] = {s.G1_Emphasis,  s.G1_Amplitude, s.G2_Emphasis,
                          s.G2_Amplitude, s.G3_Emphasis,  s.G3_Amplitude};
    FormModel::Refresh quiet(m_);
    char buf[16];
    for (int i = 0; i < 6; ++i) {
        // Eight padded hex digits, so 0xF000 appears as "0000F000".
        std::snprintf(buf, sizeof buf, "%08X", values[i]);
        m_.SetText(kSataEdits[i], buf);
    }
    m_.SetText("EQ_Step_LE", std::to_string(s.EQ_Step));
}

void ProductionOptionHandlers::SataParaClick() {
    const bool custom = m_["SATA_Para_CB"].checked;
    AP_INIState.SATAParaCus = custom ? 1 : 0;
    // Turning customizing off discards the typed values by reloading the preset; turning it on
    // keeps the current ones as a starting point.
    if (!custom) LoadSataPreset();
}

void ProductionOptionHandlers::SwThrAutoClick() {
    auto& s = AP_INIState;
    // Set before the firmware-file check, which depends on the mode. The edits are refilled after
    // it, so they show the thresholds it left in the record.
    s.EnSwThrAuto = m_["SW_THR_Auto_CB"].checked ? 1 : 0;
    // The firmware-file check supplies the thresholds in automatic mode.
    w_.BinFileChkClick();
    FormModel::Refresh quiet(m_);
    m_.SetText("FW_SWL_LabEd", std::to_string(s.SWLThreshold));
    m_.SetText("FW_SWECThreshold_LabEd", std::to_string(s.SwitchEcThreshold));
}

// Shows the sum of both loop counts, for example "3" and "5" give "8". While either edit holds no
// whole number, as in the middle of typing, the last total stays.
void ProductionOptionHandlers::LoopEditChange() {
    const auto tlc = WholeNumber(m_["TLCLoop_LabE"].text);
    const auto slc = WholeNumber(m_["SLCLoop_LabE"].text);
    if (!tlc || !slc) return;
    FormModel::Refresh quiet(m_);
    m_.SetText("Download_OBJ_NANDTestLoopTEdit", std::to_string(*tlc + *slc));
}

void ProductionOptionHandlers::LoopEditExit() {
    auto blank = [this](const char* edit) {
        const std::string& t = m_[edit].text;
        return t.find_first_not_of(' ') == std::string::npos;
    };
    if (blank("TLCLoop_LabE")) m_.SetText("TLCLoop_LabE", "1");
    if (blank("SLCLoop_LabE")) m_.SetText("SLCLoop_LabE", "1");
    // An unparsable text is nullopt, which does not equal 0, so only two real zeros are corrected.
    // For example, "" and "0" become "1" and "0", giving a total of 1.
    if (WholeNumber(m_["TLCLoop_LabE"].text) == 0 && WholeNumber(m_["SLCLoop_LabE"].text) == 0)
        m_.SetText("TLCLoop_LabE", "1");
    LoopEditChange();
}
