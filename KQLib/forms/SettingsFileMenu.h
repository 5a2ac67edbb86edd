// The main window's menu commands on the settings file and the flash list, without the window:
// "Open VARODE.ini" and "Open Flash.ini" (the file in the desktop's editor), "Load Flash.ini"
// (another flash list in place of the current one), "Options" and "INI Setting" (the settings
// saved, then the dialog shown). The window fills in the host and binds the menu items.
//
// A file is opened by handing its path to the desktop as one argument: no command interpreter,
// no command line built from the path. A flash list is taken only when it parses whole and still
// holds the flash type the settings choose ([FlashSetting] FlashUniName); otherwise the list in
// use stays, with a message. User-interface thread only.
#pragma once

#include <optional>
#include <string>

#include "KQLib/settings/MainFormHooks.h"

class MainSettings;

class SettingsFileHost {
public:
    virtual ~SettingsFileHost() = default;
    // Writes the settings records to the settings file in use; false (after its message) when
    // the save failed.
    [[nodiscard]] virtual bool SaveSettings() = 0;
    // Shows the dialog; returns at once or once it closed, as the window chooses.
    virtual void ShowOptions() = 0;
    virtual void ShowIniEditor() = 0;
    // Opens the file with the desktop's editor; false when that could not be started.
    virtual bool OpenFile(const std::string& path) = 0;
    // The shared open dialog: the chosen path, nullopt when cancelled.
    virtual std::optional<std::string> ChooseFile(const FileDialogSetup& setup) = 0;
    // A new flash list was taken: the flash choice of the settings applied to it.
    virtual void FlashInfoChange() = 0;
};

class SettingsFileMenu {
public:
    SettingsFileMenu(MainSettings& settings, SettingsFileHost& host) : settings_(settings), host_(host) {}

    bool OpenKQVARODEiniClick();
    bool OpenFlashiniClick();
    // True when the chosen flash list is now the one in use.
    bool LoadFlashiniClick();
    void OptionsClick();
    void INISettingClick();

private:
    bool OpenInEditor(const std::string& path);

    MainSettings& settings_;
    SettingsFileHost& host_;
};
