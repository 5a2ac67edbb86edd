/*
 * Connects the capacity buttons and list of the settings pages to the capacity calculation. All
 * three ways in end in CalcIDEMAtoRatioButtonClick, which copies the screen into the records,
 * calculates, stores the result and refreshes the screen. Restore and the list first put a
 * capacity into IDEMALabeledEdit, the text that calculation starts from.
 */
#include "Fenmora/CapacitySetting.h"

#include <QPushButton>

#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"

CapacitySetting::CapacitySetting(Main& window) : QObject(&window), w_(window) {
    if (auto* set = w_.findChild<QPushButton*>("CalcIDEMAtoRatioButton"))
        connect(set, &QPushButton::clicked, this, [this] { CalcIDEMAtoRatioButtonClick(); });
    if (auto* restore = w_.findChild<QPushButton*>("RestoreDefaultRatioButton"))
        connect(restore, &QPushButton::clicked, this, [this] { RestoreDefaultRatioButtonClick(); });
    // The settings pages must exist before this object is made.
    FormModel& m = w_.settingsPages->form().model();
    if (m.Has("Capacity_ComboBox")) m.OnChange("Capacity_ComboBox", [this] { Capacity_ComboBoxChange(); });
}

bool CapacitySetting::CalcIDEMAtoRatioButtonClick() {
    lastMessage.clear();
    if (!w_.UpdateUI2Struct()) {
        lastMessage = "A setting does not fit; the capacity was not set.";
        return false;
    }
    FormModel& m = w_.settingsPages->form().model();
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    const CapacityResult r = CalcCapacityRatio(CapacityInputsFromRecords(
        m["IDEMALabeledEdit"].text, ParaSectionRefusal(AP_INIState.LunNumCount).empty(),
        g_bDieRemapDirty != 0, rewrite));
    if (!r.ok()) {
        lastMessage = r.message;
        // The reason stays in lastMessage in either case; during a run no box opens to hold it up.
        if (!w_.m_bRunning) ShowErrorBox(r.message);
        return false;
    }
    StoreCapacityOutputs(r.out);
    if (r.out.capacityIndex && m.Has("Capacity_ComboBox")) {
        // Choosing the item can call Capacity_ComboBoxChange, which would start Set again from
        // within Set; the flag makes it return early.
        comboUpdating_ = true;
        m.SetItemIndex("Capacity_ComboBox", *r.out.capacityIndex);
        comboUpdating_ = false;
    }
    m.SetText("DefectBlockRatioLabeledEdit", std::to_string(AP_INIState.DefPercentage));
    // Only a warning: Set still completes and returns true.
    if (r.out.defectWarning)
        ShowMessage(
            StrFormat("wDefectRation(%d) > 1000 ,Please check IDEMA or other setting", r.out.defPercentage));
    DebugLogPrint("2 ucChannel %d  ucBankNum %d\n", AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    w_.UpdateStruct2UI();
    DebugLogPrint("3 ucChannel %d  ucBankNum %d\n", AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    return true;
}

bool CapacitySetting::RestoreDefaultRatioButtonClick() {
    DebugLogPrint("RestoreDefaultRatio ButtonClick \n");
    lastMessage.clear();
    if (!w_.UpdateUI2Struct()) return false;
    ReadParaIni(AP_Param.sParaIni);
    // Checked before the edit is touched, so a zero count leaves the previous capacity text in
    // place.
    if (AP_FlashSet.ucChannel == 0 || AP_FlashSet.ucBankNum == 0) {
        lastMessage = "Please Check CH/CE number";
        if (!w_.m_bRunning) ShowErrorBox(lastMessage);
        return false;
    }
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    const float gb = DefaultCapacityGB(AP_INIState.fDieCapacity, AP_FlashSet.ucCellType,
                                       AP_INIState.PureSLC != 0, rewrite);
    // The spare ratio is Set's to work out: when Set stops, the previous one stays.
    w_.settingsPages->form().model().SetText("IDEMALabeledEdit", StrFormat("%4.1f", static_cast<double>(gb)));
    return CalcIDEMAtoRatioButtonClick();
}

void CapacitySetting::Capacity_ComboBoxChange() {
    if (!g_bFormReady) return;
    if (w_.m_bRunning) {
        DebugLogPrint("######### - Execute Button is pressed\n");
        return;
    }
    FormModel& m = w_.settingsPages->form().model();
    const int index = m["Capacity_ComboBox"].itemIndex;
    DebugLogPrint("Capacity_ComboBox->ItemIndex  = %d \n", index);
    if (comboUpdating_) {
        DebugLogPrint("Set Capacity\n");
        return;
    }
    // The list sets the capacity only when the lowest bit is on.
    if (!(AP_INIState.wMptCusFunBitMap & 1)) return;
    AP_INIState.CapacityIndex = static_cast<u8>(index);
    // No selection (-1) clears the edit, an index from 1 up to the list's end fills in its
    // capacity, and index 0 leaves the text as it is. Set runs in each case.
    if (index < 0)
        m.SetText("IDEMALabeledEdit", "");
    else if (index >= 1 && index < static_cast<int>(kCapacityItemsGB.size()))
        m.SetText("IDEMALabeledEdit", std::to_string(kCapacityItemsGB[static_cast<size_t>(index)]));
    CalcIDEMAtoRatioButtonClick();
}
