// The main window's commands on the settings file and the flash list: the File menu's
// "Open VARODE.ini", "Load INI", "Save INI", "Open Flash.ini" and "Load Flash.ini", the Tools menu's
// "Options" and "INI Setting", with the INI tree editor and the Options dialog they open. The commands are
// the headless menu's (KQLib/forms/SettingsFileMenu.h); this class fills in what the window does.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "KQLib/forms/IniTreeEditor.h"
#include "KQLib/forms/SettingsFileMenu.h"

class IniSettingForm;
class Main;
class OptionsForm;
class QAction;
class QMenu;

struct SettingsFileActions {
    QAction* LoadINI = nullptr;
    QAction* SaveINI = nullptr;
    QAction* OpenFlashini = nullptr;
    QAction* LoadFlashini = nullptr;
    QAction* Options = nullptr;
    QAction* INISetting = nullptr;
};

class SettingsFileCommands : public QObject, private SettingsFileHost, private IniEditorHost {
    Q_OBJECT
public:
    // Adds the items to the window's menus and builds the INI Setting dialog (the Options dialog
    // follows when first wanted); the editor shows the settings file the window has read.
    explicit SettingsFileCommands(Main& window);

    SettingsFileMenu& menu() { return menu_; }
    IniSettingForm& iniSettingForm() { return *iniForm_; }
    // The Options dialog, made when first wanted.
    OptionsForm& optionsForm();
    SettingsFileActions ui;

    // The window's open-file dialog (shared by the file-loading commands) and its save dialog:
    // the chosen path, nullopt when cancelled.
    std::optional<std::string> ChooseFile(const FileDialogSetup& setup) override;
    std::optional<std::string> ChooseSaveFile(const FileDialogSetup& setup);

    // Tests: instead of the desktop's editor and the two file dialogs.
    std::function<bool(const std::string&)> openFile;
    std::function<std::optional<std::string>(const FileDialogSetup&)> chooseFile;
    std::function<std::optional<std::string>(const FileDialogSetup&)> chooseSaveFile;

private:
    QAction* Item(QMenu* menu, QAction* before, const char* name, const char* caption,
                  std::function<void()> command);
    // SettingsFileHost
    bool SaveSettings() override;
    void ShowOptions() override;
    void ShowIniEditor() override;
    bool OpenFile(const std::string& path) override;
    void FlashInfoChange() override;
    // IniEditorHost
    void ReReadSettings(const std::string& path) override;
    bool SettingsInUse() override;

    Main& w_;
    SettingsFileMenu menu_;
    IniSettingForm* iniForm_ = nullptr;
    OptionsForm* optionsForm_ = nullptr;
};
