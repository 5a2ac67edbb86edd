/*
 * Builds the engineering items of the Tools and Test menus, two page buttons and the "K1K2K3"
 * menu, and runs their commands without blocking the window. A click normally goes through Start,
 * which gives the command a worker thread and drops the click while busy_ is set. The command
 * reaches the window again through the host methods below. Those that return a value or must
 * finish first use OnWindowThread, while the port refreshes are only queued. The end of a command
 * is queued to the window's thread too, where the worker is joined and busy_ cleared.
 */
#include "Fenmora/EngineeringMenu.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <exception>
#include <fstream>
#include <iterator>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/SettingsPages.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/WindowThread.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/MainFormHooks.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

bool IsRewrite() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

}  // namespace

// The window's settings pages and ui.pages must exist already, as the builders put buttons on
// pages 1 and 7. The member order matters as well: commands_ is constructed from frame_, so frame_
// has to stay declared before it.
EngineeringMenu::EngineeringMenu(Main& window, QMenu* tools, QMenu* test)
    : QObject(&window), w_(window), frame_(*this, platform::prompt()), commands_(frame_) {
    // All four steps go over in one OnWindowThread call, so they run in this order on the window's
    // thread whichever thread the command is on.
    commands_.prepareGdpImage = [this] {
        OnWindowThread([this] {
            ReadInitTMCIni(w_.settings.m_sInitTmcFile);
            ReadBestTMCIni(w_.settings.m_sBestTmcFile);
            CheckCmdOpBin();
            CheckGDPBin(true);
        });
    };
    BuildTools(tools);
    BuildTest(test);
    BuildButtons();
    BuildCarry();
}

// Joining in the body, rather than leaving it to the thread member, keeps the whole object alive
// until the command returns; the command still uses frame_, commands_ and this object's virtual
// host methods.
EngineeringMenu::~EngineeringMenu() {
    if (worker_.joinable()) worker_.join();
}

// The command is a member function pointer, bound to commands_ only when the action is triggered.
// The FrameOutcome it returns is dropped here, so a command has to report its own result.
QAction* EngineeringMenu::Item(QMenu* menu, const char* name, const char* caption, Command command,
                               bool visible) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    a->setVisible(visible);
    connect(a, &QAction::triggered, this,
            [this, command] { Start([this, command] { (commands_.*command)(); }); });
    return a;
}

void EngineeringMenu::BuildTools(QMenu* tools) {
    using C = EngineeringCommands;
    // Present but offered by no step of the tool.
    tools->addSeparator()->setVisible(false);
    ui.JumptoLoader = Item(tools, "JumptoLoader", "Jump to Loader", &C::JumptoLoaderClick, false);
    ui.LoadGDP = Item(tools, "LoadGDP", "Load GDP", &C::LoadGDPClick, false);
    ui.LoadTESTbin = Item(tools, "LoadTESTbin", "Load TEST bin", &C::LoadTESTbinClick, false);
    ui.ProgramSPI = Item(tools, "ProgramSPI", "Program SPI", &C::ProgramSPIClick, !IsRewrite());
    ui.EraseSPI1 = Item(tools, "EraseSPI1", "Erase SPI", &C::EraseSPI1Click, !IsRewrite());
    // In the rewrite program ui.ReadSPI stays null, whereas ProgramSPI and EraseSPI1 exist there
    // but are hidden. Code that uses ui.ReadSPI has to test it first.
    if (!IsRewrite()) ui.ReadSPI = Item(tools, "ReadSPI", "Read SPI", &C::ReadSPIClick);
    ui.EraseAllCB1 = tools->addAction("Erase Code Block");
    ui.EraseAllCB1->setObjectName("EraseAllCB1");
    // This item starts no command: it only reveals the button that does, which makes the erase a
    // matter of two deliberate clicks. It therefore works while another command is running.
    connect(ui.EraseAllCB1, &QAction::triggered, this, [this] {
        DebugLogPrint("EraseAllCBClick\n");
        ui.EraseCB_Btn->setVisible(true);
    });
    ui.DelPartition = tools->addAction("Del Partition");
    ui.DelPartition->setObjectName("DelPartition");
    connect(ui.DelPartition, &QAction::triggered, this, [this] {
        // "  Delete Partition" is a settings control; its state is the settings form's.
        const bool del = w_.settingsPages->form().model()["Del_Partition_CB"].checked;
        // The check state was read on the window's thread and is captured by value, so the worker
        // never touches the form's model.
        Start([this, del] { commands_.DelPartitionClick(del); });
    });
    ui.DumpDPD = Item(tools, "DumpDPD", "Dump DPD", &C::DumpDPDClick);
    // The rewrite program offers none of the engineering commands.
    if (IsRewrite()) tools->menuAction()->setVisible(false);
}

void EngineeringMenu::BuildTest(QMenu* test) {
    using C = EngineeringCommands;
    ui.Fn_Test1 = Item(test, "Fn_Test1", "T1", &C::Test1SpeedButtonClick);
    ui.Fn_Test2 = Item(test, "Fn_Test2", "T2", &C::Test2SpeedButtonClick);
    ui.Fn_Test3 = Item(test, "Fn_Test3", "T3", &C::Test3SpeedButtonClick);
    ui.Fn_Test4 = Item(test, "Fn_Test4", "T4", &C::Test4SpeedButtonClick);
    if (IsRewrite()) {
        // Created hidden, and no step of the rewrite program shows it.
        test->menuAction()->setVisible(false);
        // Leaving here keeps ui.Fn_Test5 and ui.Fn_Test6 null in the rewrite program.
        return;
    }
    ui.Fn_Test5 = Item(test, "Fn_Test5", "T5 - JumpLoader", &C::Fn_Test5Click);
    ui.Fn_Test6 = Item(test, "Fn_Test6", "T6 - JumpSYS", &C::Fn_Test6Click);
}

void EngineeringMenu::BuildButtons() {
    // The button is a child of the page from the start; if the page has no box layout it is still
    // created, only not placed by one.
    QWidget* info = w_.ui.pages[1];
    ui.EraseCB_Btn = new QPushButton("Erase CB", info);
    ui.EraseCB_Btn->setObjectName("EraseCB_Btn");
    ui.EraseCB_Btn->setFixedSize(90, 24);
    ui.EraseCB_Btn->setVisible(false);
    // Below the port rows once shown: the row above them is full.
    if (auto* rows = qobject_cast<QBoxLayout*>(info->layout()))
        rows->addWidget(ui.EraseCB_Btn, 0, Qt::AlignLeft);
    connect(ui.EraseCB_Btn, &QPushButton::clicked, this,
            [this] { Start([this] { commands_.EraseCB_BtnClick(); }); });

    ui.EraseAllData_Btn = new QPushButton("EraseAllData", w_.ui.pages[7]);
    ui.EraseAllData_Btn->setObjectName("EraseAllData_Btn");
    ui.EraseAllData_Btn->setGeometry(16, 16, 100, 25);
    ui.EraseAllData_Btn->setVisible(!IsRewrite());
    connect(ui.EraseAllData_Btn, &QPushButton::clicked, this,
            [this] { Start([this] { commands_.EraseAllData_BtnClick(); }); });

}

// Creates the menu hidden, as ShowSettings decides on its visibility, and fills the hooks through
// which the K commands reach the window. K2 and K3 run on the worker, so each hook moves its work
// to the window's thread itself.
void EngineeringMenu::BuildCarry() {
    ui.N7 = w_.menuBar()->addMenu("K1K2K3");
    ui.N7->setObjectName("N7");
    ui.N7->menuAction()->setVisible(false);
    ui.Fn_K1 = ui.N7->addAction("K1");
    ui.Fn_K1->setObjectName("Fn_K1");
    ui.Fn_K2 = ui.N7->addAction("K2");
    ui.Fn_K2->setObjectName("Fn_K2");
    ui.Fn_K3 = ui.N7->addAction("K3");
    ui.Fn_K3->setObjectName("Fn_K3");
    // K1 only saves and starts a run: it stays on the window's thread.
    connect(ui.Fn_K1, &QAction::triggered, this, [this] {
        // Start is bypassed, so busy_ has to be tested here to keep K1 from running beside another
        // command.
        if (!busy_) commands_.K1_BtnClick();
    });
    connect(ui.Fn_K2, &QAction::triggered, this, [this] { Start([this] { commands_.K2_BtnClick(); }); });
    connect(ui.Fn_K3, &QAction::triggered, this, [this] { Start([this] { commands_.K3_BtnClick(); }); });

    CarryHooks& h = commands_.carry;
    h.formReady = [] { return OnWindowThread([] { return g_bFormReady != 0; }); };
    // The controls are copied into the settings record before the record is saved, otherwise the
    // file would miss the latest edits. The setting text is reloaded from the file only after a
    // successful save; on failure the text in memory stays as it was.
    h.saveSettings = [this] {
        return OnWindowThread([this] {
            w_.UpdateUI2Struct();
            if (!w_.SaveMPTINI()) return false;
            LoadSettingIniText(w_.settings.m_sIniFile);
            return true;
        });
    };
    h.settingsText = [] { return OnWindowThread([] { return IniText(IniTextId::Setting); }); };
    h.reloadSettings = [this](const std::string& text) {
        // Capturing text by reference is sound because OnWindowThread hands back the lambda's
        // result, so the caller's string outlives the call.
        return OnWindowThread([this, &text] {
            const std::string wanted = WithLfLineEnds(text);
            SetIniText(IniTextId::SettingWork, wanted);
            w_.settings.K1K2K3_LoadINI();
            // The reload's show sequence arms a device scan; the run that follows starts first.
            w_.scanTimer129->stop();
            // The settings file beside the program must now hold the text (the reload says why not).
            std::ifstream f(w_.settings.m_sIniFile, std::ios::binary);
            const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // Both sides pass through WithLfLineEnds, so a file saved with "\r\n" still matches a
            // text held with "\n". A file that cannot be opened reads as empty and so fails the
            // comparison with a non-empty text.
            return WithLfLineEnds(saved) == wanted;
        });
    };
    h.startRun = [this](bool switchToMpt) {
        // Queued, so the hook returns before the run starts and reports nothing about it. For a
        // switch, the tool mode is set in both the state and the control before the click handler
        // runs, and the run is started last, when the mode is in place.
        QMetaObject::invokeMethod(
            &w_,
            [this, switchToMpt] {
                if (switchToMpt) {
                    AP_INIState.ToolMode = kToolMpt;
                    w_.settings.controls.ToolType_RG = kToolMpt;
                    w_.formHooks().ToolType_RGClick();
                    w_.UpdateDrawPanel();
                }
                w_.run().ExecuteButtonClick();
            },
            Qt::QueuedConnection);
    };
}

// Has to be called again after the settings record changes, since nothing here watches
// EnQUORBENK1K2K3.
void EngineeringMenu::ShowSettings() {
    ui.N7->menuAction()->setVisible(!IsRewrite() && AP_INIState.EnQUORBENK1K2K3 != 0);
}

void EngineeringMenu::Start(std::function<void()> work) {
    if (busy_) return;
    if (worker_.joinable()) worker_.join();
    // Set before the thread exists, so a second click handled after this one already finds the
    // menu busy.
    busy_ = true;
    worker_ = std::jthread([this, work = std::move(work)] {
        // An exception that left the thread's function would end the program. A std::exception is
        // logged instead, and the queued call below still runs, so the menu does not stay busy.
        try {
            work();
        } catch (const std::exception& e) {
            DebugLogPrint("######### - engineering command ended by an error: %s\n", e.what());
        }
        // A thread cannot join itself, so its last act is to queue this to the window's thread.
        // The join waits only for the thread to finish returning, and busy_ is cleared before the
        // signal, which lets a slot of commandEnded start the next command.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (worker_.joinable()) worker_.join();
                busy_ = false;
                emit commandEnded();
            },
            Qt::QueuedConnection);
    });
}

// The tests and the setting of m_bRunning happen in one call on the window's thread, so no run
// started from that thread can slip in between. On false nothing was taken, and ReleaseRunLock
// must not be called: it clears the flag unconditionally and would clear that of the run in
// progress.
bool EngineeringMenu::TakeRunLock() {
    return OnWindowThread([this] {
        if (w_.m_bRunning || w_.run().Active() || w_.scan().ScanRunning()) return false;
        // Device scans and hot-plug events wait while m_bRunning is set, as during a run.
        w_.m_bRunning = 1;
        return true;
    });
}

void EngineeringMenu::ReleaseRunLock() {
    OnWindowThread([this] {
        // The flag goes down before RunEnded, because scans wait for as long as it is set.
        w_.m_bRunning = 0;
        // A scan asked for meanwhile (the refresh, a drive plugged in) follows now.
        w_.scan().RunEnded();
    });
}

FramePorts EngineeringMenu::Ports() {
    return OnWindowThread([] {
        FramePorts p;
        // The clamp keeps the loop inside tbl_PortDevInfo: a count of -1 becomes 0 and gives an
        // empty list, and one above kMaxPorts is cut to it. The connected list has exactly
        // totalPorts entries, while connectedCount is copied unclamped.
        p.totalPorts = std::clamp(g_TotalPortCount, 0, kMaxPorts);
        p.connectedCount = g_nPortConnectedNum;
        for (int i = 0; i < p.totalPorts; ++i)
            p.connected.push_back(tbl_PortDevInfo[i].nPortChipConnect != 0);
        return p;
    });
}

void EngineeringMenu::SetControlsEnabled(bool enabled) {
    auto& ui = w_.ui;
    QWidget* runPage = ui.StyleScrollBox->parentWidget();
    for (QAction* a : w_.menuBar()->actions()) a->setEnabled(enabled);
    // A disabled parent disables its children in Qt, so the page holding the port rows stays
    // enabled and only its scroll box is switched. The menu bar's actions above include the
    // "K1K2K3" menu.
    for (QWidget* page : ui.pages) page->setEnabled(enabled || page == runPage);
    ui.StyleScrollBox->setEnabled(enabled);
    w_.commandBar.ExecuteButton->setEnabled(enabled);
    w_.portPanels->seq.DevicePortNumGroupBox->setEnabled(enabled);
    w_.commandBar.ResetYieldButton->setEnabled(enabled);
    w_.commandBar.RefreshButton->setEnabled(enabled);
    w_.commandBar.Get_EasySR_Btn->setEnabled(enabled);
    w_.portPanels->seq.SeqSpeedButton->setEnabled(enabled);
    // Enabled in both directions, so that stopping stays possible while the rest is locked.
    w_.commandBar.StopSpeedButton->setEnabled(true);
}

void EngineeringMenu::LockControls() {
    OnWindowThread([this] { SetControlsEnabled(false); });
}

void EngineeringMenu::RestoreControls() {
    OnWindowThread([this] {
        SetControlsEnabled(true);
        // The settings lock disables what it guards again.
        if (!IsRewrite()) w_.formHooks().LockButtonClick();
        // Comes last so that the stop button ends up enabled whatever the settings lock has just
        // done.
        w_.commandBar.StopSpeedButton->setEnabled(true);
    });
}

// Only queued, so the command goes on without waiting for the scan.
void EngineeringMenu::RescanPorts() {
    QMetaObject::invokeMethod(
        &w_, [this] { w_.scan().RefreshButtonClick(); }, Qt::QueuedConnection);
}

void EngineeringMenu::RedrawPorts() {
    QMetaObject::invokeMethod(
        &w_, [this] { w_.UpdateDrawPanel(); }, Qt::QueuedConnection);
}

std::optional<std::string> EngineeringMenu::ChooseBinFile() {
    return OnWindowThread([this]() -> std::optional<std::string> {
        if (chooseFile) return chooseFile();
        // A reference into the settings, so the folder of the chosen file becomes the starting
        // folder next time: after "/a/b.bin" it is "/a". Cancelling leaves it alone, apart from an
        // empty one having become the program's folder.
        std::string& dir = w_.settings.openDialogInitialDir;
        if (dir.empty()) dir = platform::ProgramFolder().string();
        const QString name = QFileDialog::getOpenFileName(&w_, QString(), QString::fromStdString(dir),
                                                          "BIN file(*.bin) (*.bin *.BIN)");
        if (name.isEmpty()) return std::nullopt;
        dir = std::filesystem::path(name.toStdString()).parent_path().string();
        return name.toStdString();
    });
}
