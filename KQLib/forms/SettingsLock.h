// The settings lock and the access codes of the main window.
//
// Line operators run, stop and look at the ports; engineers change the settings. The lock button
// ("LockSpeedButton") locks the settings at once and unlocks them with the unlock code; a double
// click on the mode panel ("ProdModalPanel") asks for a code that shows the pages "SYS Setting"
// and "SORT Setting", or that turns the engineering mode on (more hidden pages, the "Test" menu,
// the flash vendor and type choice, the debug log).
//
// The codes are checked against the station's access file (KQLib/settings/AccessFile.h): a code
// without a hash grants nothing. The typed text is asked in a password field, never logged, kept
// or shown. A wrong entry at the mode panel (an empty one and Cancel too) withdraws every right
// the codes granted; after each wrong code the next question waits longer (1 s, 2 s, 4 s, ...
// at most 64 s), and a question asked earlier is refused with a message, nothing checked.
//
// The lock state is g_bSettingLock (1 unlocked, 0 locked) with [Setting] MPVersion in memory
// (1 locked); the engineering code sets [RDSetting] En_RDUI and the debug-log switch in memory.
// What lies in the settings form is set on the form's controls; what lies in the window (menus,
// pages, tabs, per-port buttons, the command bar) is the WindowAccess the window applies whole
// after every change. User-interface thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "KQLib/forms/FormModel.h"
#include "KQLib/forms/SettingsEditingWindow.h"

class SettingsLock {
public:
    SettingsLock(FormModel& model, bool rewrite, SettingsEditingWindow& window);

    // The lock button's handler. fromButton: the operator pressed it (lock, or unlock with the
    // code); otherwise the current state is applied to the controls again (after a show, a scan,
    // a settings load, a run).
    void LockButtonClick(bool fromButton);
    // The mode panel's double click: asks for a code and grants or withdraws its rights (not
    // while a run is in progress).
    void ProdModalPanelDblClick();

    bool locked() const;
    bool pagesShown() const { return pagesGranted_; }
    bool engineering() const { return engineering_; }
    const WindowAccess& access() const { return access_; }
    // Tests: another access file than the station's.
    void SetAccessFile(std::filesystem::path path) { accessFile_ = std::move(path); }
    // The operator's wait before the next code is checked, in ms (0: none).
    std::uint64_t WaitBeforeNextTry() const;

private:
    // The typed code, or nullopt when the question is refused for the wait (after its message).
    std::optional<std::string> AskCode();
    bool Verify(int code, const std::string& typed);
    void ApplyUnlocked();
    void ApplyLocked();
    void ApplyCustomerLayout();
    void ApplyTabs();
    void Publish();

    FormModel& m_;
    bool rewrite_;
    SettingsEditingWindow& w_;
    std::filesystem::path accessFile_;
    WindowAccess access_;
    bool pagesGranted_ = false;
    bool engineering_ = false;
    // What the engineering code changed, to give back when it is withdrawn.
    std::uint8_t savedRdUi_ = 0;
    std::uint8_t savedDbg_ = 0;
    int wrongTries_ = 0;
    std::uint64_t lastWrongMs_ = 0;
};
