// File > "Open Log Folder" and "Clear Log Files", and Tools > "Set Current Thr" (created hidden,
// as the menu item of the fixture dialog is): their items on the main window and what they do there.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>

class Main;
class QAction;
class QMenu;
class SetCurrentThresholdForm;

class LogFolderMenu : public QObject {
    Q_OBJECT
public:
    // The two file items go before the item before, in file; the tools item at the end of tools.
    LogFolderMenu(Main& window, QMenu* file, QAction* before, QMenu* tools);

    QAction* OpenLogFolder = nullptr;
    QAction* ClearLogFiles = nullptr;
    QAction* SetCurrentThreshold = nullptr;
    SetCurrentThresholdForm* thresholdForm = nullptr;

    void OpenLogFolderClick();
    void ClearLogFilesClick();
    void SetCurrentThresholdClick();

    // How a folder is opened in the desktop's file manager (tests record it instead).
    std::function<void(const std::filesystem::path&)> openFolder;

private:
    std::filesystem::path LogFolderPath() const;
    Main& w_;
};
