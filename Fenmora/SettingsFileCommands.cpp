#include "Fenmora/SettingsFileCommands.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QUrl>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashChoiceView.h"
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
    iniForm_->editor().LoadAtStartup(w_.settings.m_sIniFile);

    // File: "Open VARODE.ini", "Load INI", "Save INI", then the flash list's commands above "Exit".
    QMenu* file = qobject_cast<QMenu*>(w_.ui.OpenKQVARODEini->parent());
    connect(w_.ui.OpenKQVARODEini, &QAction::triggered, this, [this] { menu_.OpenKQVARODEiniClick(); });
    QAction* exit = w_.ui.MainMenuExit;
    ui.LoadINI = Item(file, exit, "LoadINI", "Load INI", [this] { w_.settings.LoadINIClick(); });
    ui.SaveINI = Item(file, exit, "SaveINI", "Save INI", [this] { w_.settings.SaveINIClick(); });
    file->insertSeparator(exit);
    ui.OpenFlashini =
        Item(file, exit, "OpenFlashini", "Open Flash.ini", [this] { menu_.OpenFlashiniClick(); });
    ui.LoadFlashini =
        Item(file, exit, "LoadFlashini", "Load Flash.ini", [this] { menu_.LoadFlashiniClick(); });
    file->insertSeparator(exit);

    // Tools: "Options", "Erase Code Block", "INI Setting" and a separator above the engineering
    // commands.
    QMenu* tools = w_.ui.Tools;
    QAction* rest = tools->actions().value(0);
    ui.Options = Item(tools, rest, "Options", "Options", [this] { menu_.OptionsClick(); });
    QAction* erase = w_.engineering().ui.EraseAllCB1;
    tools->removeAction(erase);
    tools->insertAction(rest, erase);
    ui.INISetting = Item(tools, rest, "INISetting", "INI Setting", [this] { menu_.INISettingClick(); });
    tools->insertSeparator(rest);
}

QAction* SettingsFileCommands::Item(QMenu* menu, QAction* before, const char* name, const char* caption,
                                    std::function<void()> command) {
    auto* a = new QAction(caption, menu);
    a->setObjectName(name);
    menu->insertAction(before, a);
    connect(a, &QAction::triggered, this, std::move(command));
    return a;
}

bool SettingsFileCommands::SaveSettings() {
    return w_.SaveMPTINI();
}

void SettingsFileCommands::ShowOptions() {
    // Modal to the operator, but no nested event loop: the window's timers and work go on.
    optionsForm().open();
}

OptionsForm& SettingsFileCommands::optionsForm() {
    // Made when first wanted: the window's first paint does not wait for a dialog it does not show.
    if (!optionsForm_) {
        optionsForm_ = new OptionsForm(&w_);
        optionsForm_->setWindowModality(Qt::ApplicationModal);
    }
    return *optionsForm_;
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

namespace {

// "INI file(*.ini)|*.ini" as Qt writes it, the pattern also in capitals (names here keep case).
QString QtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << QString("%1 (%2 %3)").arg(parts[i], parts[i + 1], parts[i + 1].toUpper());
    return out.join(";;");
}

}  // namespace

std::optional<std::string> SettingsFileCommands::ChooseFile(const FileDialogSetup& setup) {
    if (chooseFile) return chooseFile(setup);
    const QString name = QFileDialog::getOpenFileName(
        &w_, QString(), QString::fromStdString(setup.initialDir), QtFilter(setup.filter));
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::optional<std::string> SettingsFileCommands::ChooseSaveFile(const FileDialogSetup& setup) {
    if (chooseSaveFile) return chooseSaveFile(setup);
    QFileDialog dialog(&w_, QString(), QString::fromStdString(setup.initialDir), QtFilter(setup.filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(setup.defaultExt).remove(0, 1));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void SettingsFileCommands::FlashInfoChange() {
    // A file put the flash name into the records: the lists are not copied over it.
    w_.flashChoice->choice().FlashInfoChange(false);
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
