#include "Fenmora/SettingsFileCommands.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QUrl>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/IniSettingForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/OptionsForm.h"
#include "KQLib/log/DebugLog.h"

SettingsFileCommands::SettingsFileCommands(Main& window)
    : QObject(&window), w_(window), menu_(window.settings, *this) {
    iniForm_ = new IniSettingForm(static_cast<IniEditorHost&>(*this), &w_);
    iniForm_->setWindowModality(Qt::ApplicationModal);
    optionsForm_ = new OptionsForm(&w_);
    optionsForm_->setWindowModality(Qt::ApplicationModal);
    iniForm_->editor().LoadAtStartup(w_.settings.m_sIniFile);

    // File: below "Open VARODE.ini", above "Exit".
    QMenu* file = qobject_cast<QMenu*>(w_.ui.OpenKQVARODEini->parent());
    connect(w_.ui.OpenKQVARODEini, &QAction::triggered, this, [this] { menu_.OpenKQVARODEiniClick(); });
    QAction* exit = w_.ui.MainMenuExit;
    file->insertSeparator(exit);
    ui.OpenFlashini = new QAction("Open Flash.ini", file);
    ui.OpenFlashini->setObjectName("OpenFlashini");
    ui.LoadFlashini = new QAction("Load Flash.ini", file);
    ui.LoadFlashini->setObjectName("LoadFlashini");
    file->insertActions(exit, {ui.OpenFlashini, ui.LoadFlashini});
    file->insertSeparator(exit);
    connect(ui.OpenFlashini, &QAction::triggered, this, [this] { menu_.OpenFlashiniClick(); });
    connect(ui.LoadFlashini, &QAction::triggered, this, [this] { menu_.LoadFlashiniClick(); });

    // Tools: "Options" first, "INI Setting" just below "Erase Code Block".
    QMenu* tools = w_.ui.Tools;
    ui.Options = new QAction("Options", tools);
    ui.Options->setObjectName("Options");
    tools->insertAction(tools->actions().value(0), ui.Options);
    ui.INISetting = new QAction("INI Setting", tools);
    ui.INISetting->setObjectName("INISetting");
    const QList<QAction*> items = tools->actions();
    const qsizetype erase = items.indexOf(w_.engineering().ui.EraseAllCB1);
    tools->insertAction(items.value(erase + 1), ui.INISetting);
    connect(ui.Options, &QAction::triggered, this, [this] { menu_.OptionsClick(); });
    connect(ui.INISetting, &QAction::triggered, this, [this] { menu_.INISettingClick(); });
}

bool SettingsFileCommands::SaveSettings() {
    return w_.SaveMPTINI();
}

void SettingsFileCommands::ShowOptions() {
    // Modal to the operator, but no nested event loop: the window's timers and work go on.
    optionsForm_->open();
}

void SettingsFileCommands::ShowIniEditor() {
    // The editor works on the settings file in use: after "Save INI" chose another file, or when
    // the file did not exist at start-up, its tree is built from that file now.
    if (iniForm_->editor().path() != w_.settings.m_sIniFile)
        iniForm_->editor().LoadINIToTreeView(w_.settings.m_sIniFile);
    if (iniForm_->isVisible())
        iniForm_->editor().FormShow();
    else
        iniForm_->open();
}

bool SettingsFileCommands::OpenFile(const std::string& path) {
    if (openFile) return openFile(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

std::optional<std::string> SettingsFileCommands::ChooseFile(const FileDialogSetup& setup) {
    if (chooseFile) return chooseFile(setup);
    const QString name = QFileDialog::getOpenFileName(
        &w_, QString(), QString::fromStdString(setup.initialDir), "INI file(*.ini) (*.ini *.INI)");
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

void SettingsFileCommands::FlashInfoChange() {
    DebugLogPrint("FlashInfo Change\n");
    w_.formHooks().ChangeGlobalParameter();
    w_.UpdateStruct2UI();
}

void SettingsFileCommands::ReReadSettings(const std::string& path) {
    ReReadSettingsFile(w_.settings, path);
}

bool SettingsFileCommands::SettingsInUse() {
    // A run, a drive command, a sorting-result read or a device scan reads the records on threads
    // of its own.
    return w_.m_bRunning != 0 || w_.run().Active() || w_.engineering().Busy() || w_.sortResult().Active() ||
           w_.scan().ScanRunning();
}
