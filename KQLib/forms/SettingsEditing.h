// The settings editing handlers of the main window, bound to its settings form: the settings lock
// and the access codes, the tool mode and test items, and the production options. The window
// owns one and fills in SettingsEditingWindow. User-interface thread only.
#pragma once

#include "KQLib/forms/ProductionOptionHandlers.h"
#include "KQLib/forms/SettingsEditingWindow.h"
#include "KQLib/forms/SettingsForm.h"
#include "KQLib/forms/SettingsLock.h"
#include "KQLib/forms/ToolModeHandlers.h"

class SettingsEditing {
public:
    SettingsEditing(SettingsForm& form, SettingsEditingWindow& window)
        : lock(form.model(), form.rewrite(), window),
          toolMode(form.model(), form.rewrite(), window),
          options(form, window) {}

    SettingsLock lock;
    ToolModeHandlers toolMode;
    ProductionOptionHandlers options;
};
