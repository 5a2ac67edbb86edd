// The production options that act the moment they are clicked: they store their value at once,
// enable or disable the controls that depend on them, keep exclusive choices exclusive, load
// presets and refresh what derives from them (capacity ratio, NAND class, firmware files, port
// rows). Unless a handler says otherwise it acts only once the window has been filled from the
// settings (g_bFormReady); before that a click changes only the control. User-interface thread only.
#pragma once

#include "KQLib/forms/FormModel.h"
#include "KQLib/forms/SettingsEditingWindow.h"

class ProductionOptionHandlers {
public:
    ProductionOptionHandlers(FormModel& model, bool rewrite, SettingsEditingWindow& window);

private:
    FormModel& m_;
    bool rewrite_;
    SettingsEditingWindow& w_;
};
