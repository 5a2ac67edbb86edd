// The production options that act the moment they are clicked: they store their value at once,
// keep exclusive choices exclusive, load presets and refresh what derives from them (capacity
// ratio, NAND class, firmware files, port rows). Unless a handler says otherwise it acts only once
// the window has been filled from the settings (g_bFormReady); before that a click changes only
// the control. The controls a box opens follow it through the settings form's switch table
// (SettingsForm::enablingSwitches), at every change and every refresh, ready or not.
//
// Exclusive choices stay exclusive in the records as well as on the page: " Pure SLC",
// " Pure TLC" and " Full Turbo Mode" uncheck each other (running the unchecked box's own handler),
// and " Enable TCG" and " Enable Device Sleep" each uncheck the other (and close it, by the switch
// table), so that the next copy of the controls cannot set both. User-interface thread only.
#pragma once

#include <string>

#include "KQLib/forms/FormModel.h"
#include "KQLib/forms/SettingsEditingWindow.h"

class SettingsForm;

class ProductionOptionHandlers {
public:
    ProductionOptionHandlers(SettingsForm& form, SettingsEditingWindow& window);

    // The SATA PHY preset of a connector (the same for all three) into the record and the edits.
    void LoadSataPreset();
    // Leaving a NAND test-loop edit: an empty loop count becomes 1, and when both are 0 the
    // non-SLC count becomes 1, so that the total never falls below 1.
    void LoopEditExit();
    // "Load" of "Check MP Setting": the MP DPD reference file; only its name is kept ([CheckItems]
    // DPDFile), the check reads that name in the program's folder.
    void LoadMPDpdButtonClick();

private:
    // The box's check mark into the field its settings row names.
    void StoreFlag(const char* control);
    void PureSLC_CBClick();
    void PureTLC_CBClick();
    void TurboMode_CBClick();
    void PureMLC_CBClick();
    void SecurityClick(bool tcg);
    void SmartC2Click();
    void ThermalSourceClick();
    void SataParaClick();
    void SwThrAutoClick();
    void LoopEditChange();

    SettingsForm& form_;
    FormModel& m_;
    bool rewrite_;
    SettingsEditingWindow& w_;
    std::string dpdFolder_;  // the folder of the last MP DPD file chosen
};
