// The main window: the settings pages, the port, device and block rows, the LUN map and the
// sort-result cells, its show sequence, and its shutdown, which stops every port's work before
// it saves the settings, the yield counters and the window layout.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fenmora/Controls.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainFiles.h"
#include "KQLib/run/CommandLine.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/FolderLock.h"

class PortPanels;
class ProgressPicture;
class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class About;
class EngineeringMenu;
class FlashTools;
class DriveDialogs;
class LogFolderMenu;
class DumpLogsMenu;
class MainRun;
class BinClassForm;
class RecoveryForm;
class RecoveryModeGroup;
class DieMapPage;
class CapacitySetting;
class FlashChoiceView;
class MainScan;
class MainSortResult;
class AnalysisPage;
class DramTestForm;
class TRDTDetailForm;
class ScriptServer;
class SettingsFileCommands;
class SettingsPages;
class SettingsEditingView;

inline constexpr int kDeviceRows = 16;
inline constexpr int kBlockPanels = 16;
inline constexpr int kSortResultCells = 16;
inline constexpr int kSettingPages = 10;

// One device (hub) row.
struct DeviceRow {
    Panel* DevicePanel = nullptr;
    Panel* MyDevicePanel = nullptr;
    LabeledEdit* MyDeviceSN = nullptr;
    LabeledEdit* MyDeviceWWN = nullptr;
};

// One port row: PortTestPanel shows while nothing is known of the port, PortPanel its state.
struct PortRow {
    Panel* PortTestPanel = nullptr;
    Panel* PortPanel = nullptr;
    LabeledEdit* PortLEdit = nullptr;
    LabeledEdit* PortLEditWWN = nullptr;
    QPushButton* PortBitBtn = nullptr;
    QProgressBar* PortCGuage = nullptr;
    QPushButton* StyleCFTBtn = nullptr;
    QPushButton* StyleRECBtn = nullptr;
    QPushButton* StyletSortResultBtn = nullptr;
    QLabel* StyleLabel1 = nullptr;
    QLabel* StyleLabel2 = nullptr;
};

// One large block panel of the four-column grid.
struct BlockRow {
    Panel* BlockPanel = nullptr;
    Panel* BlockPanelIndex = nullptr;
    QProgressBar* BlockCGuage = nullptr;
    QPushButton* BlockBitBtn = nullptr;
    QPushButton* BlockCFTBtn = nullptr;
    QPushButton* BlockSortBtn = nullptr;
    LabeledEdit* BlockSN = nullptr;
    LabeledEdit* BlockWWN = nullptr;
    std::array<QLabel*, 4> BlockLabel{};
};

// One sort-result cell.
struct SortResultCell {
    QGroupBox* box = nullptr;  // "Main_SR_GB_%03d"
    LabeledEdit* sn = nullptr;
    QGroupBox* dieNumber = nullptr;
    LabeledEdit* ch0 = nullptr;
    LabeledEdit* ch1 = nullptr;
};

// Rows of controls that no shown page needs before the window's first paint (the 128 port rows
// show only after the first device scan, the sort-result cells on a page whose tab stays hidden):
// made after the first paint, or at their first use if that comes sooner (any access below makes
// them).
template <typename Row, size_t N>
class LazyRows {
public:
    Row& operator[](size_t i) { return Made()[i]; }
    const Row& operator[](size_t i) const { return Made()[i]; }
    auto begin() { return Made().begin(); }
    auto end() { return Made().end(); }
    auto begin() const { return Made().begin(); }
    auto end() const { return Made().end(); }
    static constexpr size_t size() { return N; }
    // The rows exist; nothing is made by asking.
    bool made() const { return made_; }
    // Makes the rows now, once (what the window sets as `make`).
    void Make() const {
        if (made_ || !make) return;
        made_ = true;
        make();
    }
    std::function<void()> make;

private:
    std::array<Row, N>& Made() const {
        Make();
        return rows_;
    }
    mutable std::array<Row, N> rows_{};
    mutable bool made_ = false;
};

using LazyPortRows = LazyRows<PortRow, kMaxPorts>;

// The controls the window builds at run time, by row.
struct PortControls {
    std::array<DeviceRow, kDeviceRows> device;
    LazyPortRows port;
    std::array<BlockRow, kBlockPanels> block;
    Panel* BlockPanelMask = nullptr;
    QDialog* tmcChooser = nullptr;  // "Select TMC folder"
    std::vector<QRadioButton*> tmcButtons;
};

// The controls every station has.
struct MainControls {
    QTabWidget* SettingPageControl = nullptr;
    std::array<QWidget*, kSettingPages> pages{};
    QScrollArea* StyleScrollBox = nullptr;
    QWidget* rowArea = nullptr;  // what StyleScrollBox scrolls
    QPlainTextEdit* DebugView_Memo = nullptr;
    LabeledEdit* YieldLabeledEdit = nullptr;
    QComboBox* FlashChannelComboBox = nullptr;
    QComboBox* FlashBankComboBox = nullptr;
    QComboBox* PlaneComboBox = nullptr;
    QComboBox* FIComboBox = nullptr;
    QComboBox* OBJ_ChannelCBox = nullptr;
    QComboBox* OBJ_BankCBox = nullptr;
    QGroupBox* Unbalance_GB = nullptr;  // "Die Map"
    QGroupBox* SortResult_GB = nullptr;
    QAction* MainMenuExit = nullptr;
    QAction* OpenKQVARODEini = nullptr;
    QAction* About = nullptr;
    QMenu* Tools = nullptr;
    QAction* RDTest = nullptr;  // the Test menu
    QMenu* Test = nullptr;
    ProgressPicture* ProgressImage = nullptr;  // turns beside the rows while ports run
};

// Thrown by Main's constructor when what its start waited for failed (and said why).
struct StartAbandoned {};

class Main : public QMainWindow {
    Q_OBJECT
    class Hooks;
    std::unique_ptr<Hooks> hooks_;  // before settings, which keeps a reference to it

public:
    // Builds the window and reads the station's settings. Throws std::runtime_error("Cannot
    // create log directory.") when the log folder is missing and cannot be made.
    // awaitStart: what the program's start runs beside the window's widgets (the simulated
    // station, whose clock and devices the settings read, the scan and the hot-plug watch use),
    // waited for before the settings are read; false throws StartAbandoned.
    explicit Main(QWidget* parent = nullptr, std::function<bool()> awaitStart = {});
    ~Main() override;

    // The show sequence; the window runs it when shown, the settings loads run it again.
    void FormShow();
    void ShowCaptionString();
    void ShowYieldCount();
    void AboutClick();
    // Sets both yield counters to 0, shows them and writes them to the yield file.
    void ResetYieldButtonClick();
    // The command-line keywords (the arguments after the program's path).
    void PaserCmdLine(const std::vector<std::string>& args);
    // Writes the settings records to the settings file in use; a failure is shown and logged.
    [[nodiscard]] bool SaveMPTINI();
    // The settings controls into the records, all or nothing: false (after a message naming the
    // control) when a control does not parse, the records then as they were.
    bool UpdateUI2Struct();
    // The settings records into the controls.
    void UpdateStruct2UI();
    // Writes the yield counters to the yield file in the log folder (whole, or not at all); a
    // failure is shown and logged. Closing the window and the end of every run call it.
    [[nodiscard]] bool SaveYieldCounters();
    // Says that the yield counters could not be saved, and why, in an error box and the debug log.
    void ReportYieldSaveFailure(const std::string& error);

    // False when a required settings file was missing: the program ends as soon as it can.
    bool settingsLoaded() const { return m_bSettingsLoaded; }
    bool terminateRequested() const { return m_bTerminateRequested; }
    // What the program ends with: 0, or what an unattended run left (KQLib/run/RunOutcome.h).
    int exitCode() const { return m_nExitCode; }
    // Repaints every port row from its port's record (see PortPanels).
    void UpdateDrawPanel();
    void UpdateDrawPanelSoon();
    // The port rows' "SR" and "?" buttons, on or off (the settings lock), the rows made later too.
    void SetPortButtonsEnabled(bool on);

    MainControls ui;
    PortControls tbl_PortCtrl;
    std::array<std::array<QCheckBox*, 8>, 4> m_DieRemapCheckBox{};
    std::array<QGroupBox*, 4> m_DieRemapGroupBox{};
    std::array<QGroupBox*, kSortResultCells> m_MainSRGroupBox{};  // the design-time cell places
    std::array<std::array<QGroupBox*, 8>, 4> m_LunGroupBox{};
    std::array<std::array<std::array<QCheckBox*, 4>, 8>, 4> m_LunCheckBox{};
    std::array<LabeledEdit*, kDeviceRows> m_DevicePortNumEdit{};
    LazyRows<SortResultCell, kSortResultCells> sortResultCells;
    // The port rows' painter, the device-sequence controls and the per-port buttons.
    PortPanels* portPanels = nullptr;
    // The settings pages' controls, bound to their headless form.
    SettingsPages* settingsPages = nullptr;
    // The settings lock and access codes, the tool-mode and test-item handlers, the options.
    SettingsEditingView* settingsEditing = nullptr;
    // "Analysis Result ": die-information files, the RDT analysis workbook, the NAND index dialog.
    AnalysisPage* analysisPage = nullptr;
    DramTestForm* dramTestForm = nullptr;       // "Test Sequence Setting", from "Assign Pattern"
    RecoveryModeGroup* recoveryMode = nullptr;  // the rewrite program's "Recovery Mode" group
    RecoveryForm* recoveryForm = nullptr;       // and its recovery window ("REC")
    BinClassForm* binClassForm = nullptr;       // the bin-class viewer ("Bin"), Fenmora only
    // The settings-file and flash-list commands, the INI tree editor and the Options dialog.
    SettingsFileCommands* settingsFile = nullptr;
    DieMapPage* dieMapPage = nullptr;            // the die map and its Save
    CapacitySetting* capacitySetting = nullptr;  // "IDEMA Capacity Setting"
    FlashChoiceView* flashChoice = nullptr;      // "Flash Infornation": vendor and type

    MainSettings settings;  // paths and texts of the settings files in use
    std::string m_sProgramFolder;
    std::string m_sMPTimeBitmap;
    std::vector<std::string> m_tmcFolders;
    mainfiles::ExecutionLogName m_mptLog, m_sortLog;  // the day's execution logs in use
    // Takes the log folder the settings name, as the station folder is taken: one copy of the tool
    // at a time writes a log folder's execution logs, reports and yield counters (two stations
    // whose LogPath names one folder would count and number over each other). False, why said,
    // while another copy holds it, or when its yield counters cannot be read.
    // Made when missing; a folder other than the one in use is taken up (TakeUpLogFolder).
    bool HoldLogFolder(std::string* why);
    // The log folder the run's records, the yield counters (their saves and Reset) and the log
    // folder's commands go to: the one taken up, whose counters are shown; the settings' before
    // the first is.
    std::filesystem::path LogFolderInUse() const;
    int m_logRollSize = mainfiles::kLogRollSize;
    int m_bRunning = 0;
    int m_bPageChanged = 0;

    // Execute and the ports' work; closing the window asks every port's work to stop and waits
    // for its end.
    MainRun& run() { return *run_; }
    // Execute is on (from START to the end of its closing sequence); false before the run engine exists.
    bool RunActive() const;
    bool hasRun() const { return run_ != nullptr; }
    // The longest time closing waits for the ports' work to end before the settings are saved
    // and the process ends without it.
    static constexpr int kStopWaitMs = 130000;
    // Tests: what ends the process when work still hangs after kStopWaitMs.
    void setHungExit(std::function<void()> f) { hungExit_ = std::move(f); }
    int stopWaitMs = kStopWaitMs;

    QTimer* scanTimer129 = nullptr;  // the device scan 1500 ms after a show
    MainCommandBar commandBar;
    CmdLineKeywords m_cmdLine;  // for the test-item list
    // The device scan, hot-plug and Stop; the script record's socket.
    MainScan& scan() { return *scan_; }
    // The sort-result scan, the per-port result commands and the sorting status poll.
    MainSortResult& sortResult() { return *sortResult_; }
    // The RDT detail window the "SR" and "Sort" buttons open; built when it is first wanted, so
    // that its pages do not delay the main window's first show.
    TRDTDetailForm& rdtDetail();
    // The RDT detail window reads its drive (a showing, its Flash IDs, a UART log).
    bool RdtDetailBusy() const;
    ScriptServer& scriptServer() { return *script_; }
    // What the settings layer and the settings editing do on the window.
    MainFormHooks& formHooks();

    // Help > About's window, made when first wanted.
    About* aboutForm();
    // The engineering commands of the Tools and Test menus.
    EngineeringMenu& engineering() { return *engineering_; }
    // Flash auto-detect, the timing choices and the NAND sweep.
    FlashTools* flashTools = nullptr;
    // The dialogs of the port rows' "CFT" and "?" buttons.
    DriveDialogs* driveDialogs = nullptr;
    // "Open Log Folder", "Clear Log Files" and the fixture's current thresholds.
    LogFolderMenu& logFolderMenu() { return *logFolderMenu_; }
    // Help > "Dump Logs".
    DumpLogsMenu& dumpLogs() { return *dumpLogs_; }

signals:
    // Timer 129 expired: the device scan is due.
    void deviceScanDue();
    // The window was moved (the watermark follows it).
    void moving(int left, int top);

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildPages();
    void BuildMenus();
    void BuildDeviceRows();
    // The port rows with what the window set on them before they were made: their buttons'
    // handlers, the compact layout, hidden as the show hides them.
    void MakePortRows();
    void BuildPortRows();
    void BuildBlockPanels();
    void BuildLunMap();
    void BuildSortResultCells();
    void ApplyDeviceEditVisibility();
    void ApplyCompactLayout();
    void ApplyCompactPortRow(int i);
    void BuildTmcChooser();
    void ApplyStyleFile();
    void PrepareLogs();
    void StartStopping();
    void StoppedForClose();
    // "AutoExecuteQuit": prints each port's result and the execution log's name (or why the run
    // did not start), keeps the exit code, then closes.
    void QuitAfterRun();
    // Unattended "AutoExecuteQuit": a device scan that found no drive ends the program refused.
    void NoDriveUnattended();
    // The closing steps after every port's work has ended: the layout file, the settings file
    // and the yield counters.
    void FormDestroy();
    void SaveOnClose();
    void NoteSettingsShownOrSaved();
    void RaiseScrollRange(int bottom);

    MainScan* scan_ = nullptr;
    MainRun* run_ = nullptr;
    MainSortResult* sortResult_ = nullptr;
    TRDTDetailForm* rdtDetail_ = nullptr;
    ScriptServer* script_ = nullptr;
    About* about_ = nullptr;
    EngineeringMenu* engineering_ = nullptr;
    LogFolderMenu* logFolderMenu_ = nullptr;
    DumpLogsMenu* dumpLogs_ = nullptr;
    bool formShown_ = false;                  // FormShow has run: rows made later start hidden
    bool compactLayout_ = false;              // the compact rows of [wMptCusFunBitMap] bit 0
    bool painted_ = false;                    // the first paint is done (or due): the port rows follow it
    std::optional<bool> portButtonsEnabled_;  // what the settings lock last set on the row buttons
    bool m_bSettingsLoaded = false;
    // The settings file's read or save the pages last showed or saved (SettingsReadsAndSaves), and
    // how many values the pages held set then: a value entered since is saved at closing even
    // while START stands refused.
    unsigned m_nSettingsReadOrSaveShown = ~0u;
    std::uint64_t m_nSettingsEditsShown = 0;
    bool m_bTerminateRequested = false;
    int m_nExitCode = 0;
    bool closing_ = false;
    // An unattended SORT-Link run ended: the program quits once its status poll is final.
    bool awaitingSortPoll_ = false;
    bool closed_ = false;
    bool closeAfterCommand_ = false;  // a close came during an engineering command: it follows its end
    bool hung_ = false;
    QTimer* stopTimer_ = nullptr;
    QProgressDialog* stopProgress_ = nullptr;
    std::function<void()> hungExit_;
    // Its yield counters and day's execution logs become the run's, unless it is the folder in use.
    // False, why said, when its yield counters cannot be read: nothing changes then.
    bool TakeUpLogFolder(const std::filesystem::path& folder, std::string* why);
    platform::FolderLock logFolderLock_;  // held while this copy writes the log folder
    std::filesystem::path logFolderInUse_;
};
