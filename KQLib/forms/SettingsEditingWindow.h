// What the settings editing handlers (the lock and its access codes, the tool mode and test
// items, the production options) need of the main window: the parts of the window that are not
// settings-form controls, and the operations of other units they call. The window fills it in;
// every default does nothing, which is what the headless tests start from.
#pragma once

#include <array>
#include <optional>
#include <string>

inline constexpr int kLockSettingPages = 10;
inline constexpr int kLockTestPages = 4;

// The window's side of the settings lock and the access codes, applied whole after every change.
// A field without a value is left as the window has it.
struct WindowAccess {
    bool menuEnabled = true;
    std::array<bool, kLockSettingPages> pageEnabled{};
    std::array<bool, kLockSettingPages> tabVisible{};
    std::array<bool, kLockTestPages> testPageEnabled{};
    bool lockButtonDown = false;
    bool stopEnabled = true;
    bool sortResultEnabled = true;           // "Scan Sort Result  " (also needs a connected drive)
    bool autoDetectEnabled = true;           // the flash auto-detect (also needs a connected drive)
    std::optional<bool> portButtonsEnabled;  // every port's "SR" and "?"
    std::optional<bool> testMenuVisible;     // the "Test" menu
    // Fenmora-rewrite's rows, device sequence and command bar.
    std::optional<bool> rowsEnabled;
    std::optional<bool> deviceSequenceEnabled;
    std::optional<bool> seqButtonEnabled;     // "Seq."
    std::optional<bool> resetRefreshEnabled;  // the yield "Reset" and "Refresh"
};

// The test pages of "Device Set/Test" as the tool mode arranges them.
struct TestPageState {
    int active = 0;
    std::array<bool, kLockTestPages> tabVisible{true, true, true, true};
    std::string page2Caption = "MDI";
};

class SettingsEditingWindow {
public:
    virtual ~SettingsEditingWindow() = default;
    // A run is in progress.
    virtual bool Running() const { return false; }

    // The settings lock.
    virtual void ApplyWindowAccess(const WindowAccess& /*access*/) {}
    // Only the lock button's down state (while a run has the other controls).
    virtual void SetLockButtonDown(bool /*down*/) {}
    virtual void UpdateDrawPanel() {}

    // The copies between the controls and the records. UpdateUI2Struct is false when a control
    // did not parse (the window has said which; the records are as they were).
    virtual bool UpdateUI2Struct() { return true; }
    virtual void UpdateStruct2UI() {}
    // Finds and checks the firmware files of the settings.
    virtual void BinFileChkClick() {}
    // The pre-run checks, quietly: refreshes the warning list only.
    virtual void CheckBeforeExecuteQuiet() {}
    virtual void ApplyTestPages(const TestPageState& /*pages*/) {}
    // The serial-number and WWN mask checks of the settings (false: the mask is wrong, said).
    virtual bool SerialFormatOk() { return true; }
    virtual bool WwnFormatOk() { return true; }
    // Brings "Device Set/Test" and its third test page to the front.
    virtual void ShowSerialSettings() {}
    // The port rows as a list (false) or as the sixteen block panels (true).
    virtual void ApplyPanelStyle(bool /*blocks*/) {}

    // The production options.
    virtual void RestoreDefaultRatio() {}
    virtual void ReadDramProfile() {}
    virtual void SetNandClass() {}
    // The MP DPD reference file: the chosen path, nullopt when cancelled.
    virtual std::optional<std::string> ChooseDpdFile(const std::string& /*initialDir*/) {
        return std::nullopt;
    }
    virtual void ShowPatternDialog() {}
    virtual void ShowDramTestDialog() {}
};
