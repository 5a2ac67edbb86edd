// The engineering commands on the main window: their items in the Tools and Test menus, the
// "Erase CB", "EraseAllData" and "  Delete Partition" controls, and the window's side of the
// engineering frame (the run lock, the control lock and restore, the port panels' refresh, the
// file choice). A command runs on a worker thread of its own, one at a time, so the window stays
// live while it talks to the drives; its questions and messages come through the prompt.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/forms/EngineeringFrame.h"

class Main;
class QAction;
class QCheckBox;
class QMenu;
class QPushButton;

struct EngineeringControls {
    // Tools
    QAction* JumptoLoader = nullptr;  // hidden, as the three after it
    QAction* LoadGDP = nullptr;
    QAction* LoadTESTbin = nullptr;
    QAction* ProgramSPI = nullptr;
    QAction* EraseSPI1 = nullptr;
    QAction* ReadSPI = nullptr;
    QAction* EraseAllCB1 = nullptr;
    QAction* DelPartition = nullptr;
    QAction* DumpDPD = nullptr;
    // Test
    QAction* Fn_Test1 = nullptr;
    QAction* Fn_Test2 = nullptr;
    QAction* Fn_Test3 = nullptr;
    QAction* Fn_Test4 = nullptr;
    QAction* Fn_Test5 = nullptr;
    QAction* Fn_Test6 = nullptr;
    // Buttons and the check box
    QPushButton* EraseCB_Btn = nullptr;       // page "Information", hidden until "Erase Code Block"
    QPushButton* EraseAllData_Btn = nullptr;  // page "Disable"
    // "K1K2K3": shown while [Setting] EnQUORBENK1K2K3 is on (never in the rewrite program)
    QMenu* N7 = nullptr;
    QAction* Fn_K1 = nullptr;
    QAction* Fn_K2 = nullptr;
    QAction* Fn_K3 = nullptr;
};

class EngineeringMenu : public QObject, private EngineeringHost {
    Q_OBJECT
public:
    EngineeringMenu(Main& window, QMenu* tools, QMenu* test);
    // A command still running is waited for.
    ~EngineeringMenu() override;

    // The check box and the "K1K2K3" menu from the settings record.
    void ShowSettings();
    // A command runs (from its click to its end on the window's thread).
    bool Busy() const { return busy_; }
    // Tests: the file choice instead of the open-file dialog.
    std::function<std::optional<std::string>()> chooseFile;

    EngineeringControls ui;
    EngineeringCommands& commands() { return commands_; }
    EngineeringFrame& frame() { return frame_; }
    // The window's side of the frame, for the flash tools that take the run lock themselves.
    EngineeringHost& host() { return *this; }
    // Runs work on the commands' thread, as a menu command; nothing when one runs.
    void Run(std::function<void()> work) { Start(std::move(work)); }

signals:
    // A command has ended and its thread is joined.
    void commandEnded();

private:
    using Command = FrameOutcome (EngineeringCommands::*)();
    void BuildTools(QMenu* tools);
    void BuildTest(QMenu* test);
    void BuildButtons();
    void BuildCarry();
    // Starts the command on its own thread; nothing when one runs.
    void Start(std::function<void()> work);
    QAction* Item(QMenu* menu, const char* name, const char* caption, Command command, bool visible = true);

    // EngineeringHost (called from the command's thread).
    bool TakeRunLock() override;
    void ReleaseRunLock() override;
    FramePorts Ports() override;
    void LockControls() override;
    void RestoreControls() override;
    void RescanPorts() override;
    void RedrawPorts() override;
    std::optional<std::string> ChooseBinFile() override;
    void SetControlsEnabled(bool enabled);

    Main& w_;
    EngineeringFrame frame_;
    EngineeringCommands commands_;
    std::jthread worker_;
    std::atomic<bool> busy_{false};
    std::string lastFolder_;  // the open-file dialog's folder
};
