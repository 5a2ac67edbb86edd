/*
 * Adds the log-folder commands and a hidden threshold command to the main window's menus and
 * carries them out. Opening goes by the path in the current settings while clearing works on the
 * folder in use, so the two can differ after other settings are loaded.
 */
#include "Fenmora/LogFolderMenu.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

#include "Fenmora/Main.h"
#include "Fenmora/MainFiles.h"
#include "Fenmora/SetCurrentThreshold.h"
#include "KQLib/forms/LogFolderCommands.h"
#include "KQLib/log/DebugLog.h"
#include "platform/Prompt.h"

LogFolderMenu::LogFolderMenu(Main& window, QMenu* file, QAction* before, QMenu* tools)
    : QObject(&window), w_(window) {
    OpenLogFolder = new QAction("Open Log Folder", file);
    OpenLogFolder->setObjectName("OpenLogFolder");
    ClearLogFiles = new QAction("Clear Log Files", file);
    ClearLogFiles->setObjectName("ClearLogFiles");
    // Both go in before the same action, so the order of these calls is the menu order: Open, then
    // Clear.
    file->insertAction(before, OpenLogFolder);
    file->insertAction(before, ClearLogFiles);
    connect(OpenLogFolder, &QAction::triggered, this, &LogFolderMenu::OpenLogFolderClick);
    connect(ClearLogFiles, &QAction::triggered, this, &LogFolderMenu::ClearLogFilesClick);

    SetCurrentThreshold = tools->addAction("Set Current Thr");
    SetCurrentThreshold->setObjectName("SetCurrentThreshold");
    // Hidden but connected below: setVisible(true) is enough to offer it.
    SetCurrentThreshold->setVisible(false);
    connect(SetCurrentThreshold, &QAction::triggered, this, &LogFolderMenu::SetCurrentThresholdClick);
    thresholdForm = new SetCurrentThresholdForm(&window);

    // Called through the member at each click, so a replacement set after construction takes
    // effect.
    openFolder = [](const std::filesystem::path& folder) {
        // The desktop's own file manager, started without a shell.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))))
            DebugLogPrint("Open Log Folder: no file manager opened %s\n", folder.c_str());
    };
}

std::filesystem::path LogFolderMenu::LogFolderPath() const {
    // Worked out on each call, so reloaded settings need no update here.
    return mainfiles::LogFolder(w_.settings.m_sLogPath);
}

void LogFolderMenu::OpenLogFolderClick() {
    // Only shown: the folder the settings name, whether or not a run has taken it up yet.
    const std::filesystem::path folder = LogFolderToOpen(LogFolderPath(), platform::prompt());
    // An empty path means nothing is to be opened.
    if (!folder.empty()) openFolder(folder);
}

void LogFolderMenu::ClearLogFilesClick() {
    // The logs of the folder whose counters the Reset that follows sets to 0.
    if (RunClearLogFiles(w_.LogFolderInUse(), platform::prompt())) w_.ResetYieldButtonClick();
}

void LogFolderMenu::SetCurrentThresholdClick() {
    // Modal: returns once the form, reused for each click, is closed.
    thresholdForm->exec();
}
