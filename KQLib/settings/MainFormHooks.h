// What the start-up reading and the settings commands need of the main window and the settings
// editing. The window layer fills this in; every default does nothing (a cancelled dialog for the
// file dialogs), which is what the command-line program and the tests start from.
#pragma once

#include <optional>
#include <string>

// Set-up of the shared open and save dialogs.
struct FileDialogSetup {
    std::string initialDir;
    std::string defaultExt = ".ini";
    std::string filter = "INI file(*.ini)|*.ini";
};

class MainFormHooks {
public:
    virtual ~MainFormHooks() = default;

    // Refreshes the window from the records, warns about a missing parameter file, applies the
    // lock state and sets g_bFormReady.
    virtual void FormShow() {}
    // The lock button's handler with the window as sender: applies the current lock state.
    virtual void LockButtonClick() {}
    // Puts [Setting] ToolMode into effect on the window and copies the records into the controls.
    virtual void ToolType_RGClick() {}
    // Copies the test-item check marks into AP_INIState.TestItemEnable.
    virtual void FunCheckListBoxClickCheck() {}
    // Lists the sections and keys of path in the INI tree editor.
    virtual void LoadINIToTreeView(const std::string& /*path*/) {}
    // False when a control does not parse (the window has said which); the records are unchanged.
    virtual bool UpdateUI2Struct() { return true; }
    virtual void UpdateStruct2UI() {}
    // Re-applies the chosen flash type and reads its timing files.
    virtual void ChangeGlobalParameter() {}
    // Finds and checks the firmware images that the settings name.
    virtual void BinFileChkClick() {}
    // Reads the parameter file again and recomputes the capacity figures.
    virtual void RestoreDefaultRatioButtonClick() {}
    // Barcode input wants Caps Lock off: switches it off when it is on.
    virtual void TurnCapsLockOff() {}

    // The shared open dialog and the save dialog: the chosen path, nullopt when cancelled.
    virtual std::optional<std::string> OpenDialog1(const FileDialogSetup& /*setup*/) { return std::nullopt; }
    virtual std::optional<std::string> SaveDialog1(const FileDialogSetup& /*setup*/) { return std::nullopt; }
};
