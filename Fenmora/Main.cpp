#include "Fenmora/Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "Fenmora/About.h"
#include "Fenmora/AnalysisPage.h"
#include "Fenmora/AppDelay.h"
#include "Fenmora/BinClassForm.h"
#include "Fenmora/CapacitySetting.h"
#include "Fenmora/Controls.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/DramTestForm.h"
#include "Fenmora/DriveDialogs.h"
#include "Fenmora/DumpLogsMenu.h"
#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashChoiceView.h"
#include "Fenmora/FlashTools.h"
#include "Fenmora/IniSettingForm.h"
#include "Fenmora/LogFolderMenu.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PatternForm.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/ProgressPicture.h"
#include "Fenmora/RdtDetailForm.h"
#include "Fenmora/RecoveryForm.h"
#include "Fenmora/RecoveryModeGroup.h"
#include "Fenmora/ScriptServer.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsFileCommands.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/transport/KQUtilBuffers.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

using panels::kTemplates;

namespace {

constexpr i32 kChannelOptions[] = {1, 2, 3, 4};
constexpr i32 kBankOptions[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr const char* kFlashInterfaces[] = {"Legacy",    "Toggle 2.0",           "Legacy to Toggle 1.0",
                                            "ONFI 3.0",  "Legacy to Toggle 2.0", "ONFI 4.0",
                                            "Toggle 1.0"};
constexpr const char* kPagesFenmora[kSettingPages] = {
    "Device List", "Information", "Device Set/Test", "SYS Setting",      "SORT Setting",
    "DebugView",   "RD Setting",  "Disable",         "Analysis Result ", "Unused UI"};
constexpr const char* kPagesRewrite[kSettingPages] = {
    "Info",      "Device List", "Device Set/Test", "SYS Setting",      "SORT Setting",
    "DebugView", "RD Setting",  "Device Setting",  "Analysis Result ", "Unused UI"};

bool IsRewrite() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite;
}

// A row control's name, "PortLEdit12": made in one piece, as about two thousand of them are.
QString Name(const char* prefix, int index) {
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    const QLatin1StringView head(prefix), tail(digits, end - digits);
    QString name;
    name.reserve(head.size() + tail.size());
    name.append(head).append(tail);
    return name;
}

void Place(QWidget* w, const panels::Rect& r) {
    w->setGeometry(r.left, r.top, r.width, r.height);
}

void SetPixelFont(QWidget* w, int pixels, bool bold = false) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    w->setFont(f);
}

LabeledEdit* MakeEdit(QWidget* parent, const QString& name, const QString& label,
                      const panels::EditTemplate& t, int tag) {
    auto* e = new LabeledEdit(parent, label, t.labelWidth);
    e->setObjectName(name);
    e->setProperty("tag", tag);
    Place(e, t.rect);
    SetPixelFont(e, t.fontPixels);
    SetPixelFont(e->label(), t.fontPixels);
    e->setReadOnly(t.readOnly);
    return e;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, const panels::Rect& r,
                        int tag) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    Place(b, r);
    SetPixelFont(b, kTemplates.labelFontPixels);
    return b;
}

QProgressBar* MakeGauge(QWidget* parent, const QString& name, const panels::Rect& r, int tag) {
    auto* g = new QProgressBar(parent);
    g->setObjectName(name);
    g->setProperty("tag", tag);
    g->setRange(0, 100);
    g->setValue(0);
    Place(g, r);
    return g;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& caption, const panels::Rect& r,
                  int tag) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setProperty("tag", tag);
    Place(l, r);
    SetPixelFont(l, kTemplates.labelFontPixels);
    return l;
}

}  // namespace

// What the settings layer asks of the window while it reads or reloads the settings.
class Main::Hooks : public MainFormHooks {
public:
    explicit Hooks(Main& w) : w_(w) {}
    void FormShow() override {
        if (w_.isVisible()) w_.FormShow();
    }
    bool UpdateUI2Struct() override { return w_.UpdateUI2Struct(); }
    void UpdateStruct2UI() override { w_.UpdateStruct2UI(); }
    // Every settings load ends here: the records, tool mode included, are shown in the controls.
    void ToolType_RGClick() override { w_.settingsEditing->editing().toolMode.ShowToolModeOfRecords(); }
    void LockButtonClick() override { w_.settingsEditing->editing().lock.LockButtonClick(false); }
    void FunCheckListBoxClickCheck() override {
        w_.settingsEditing->editing().toolMode.FunCheckListBoxClickCheck();
    }
    // The flash type [FlashSetting] FlashUniName names, with what derives from it, into the
    // process-wide records and the flash group.
    void ChangeGlobalParameter() override {
        if (w_.flashChoice) w_.flashChoice->choice().ChangeGlobalParameter();
    }
    void BinFileChkClick() override {
        ChangeGlobalParameter();
        BinFileChk();
    }
    void LoadINIToTreeView(const std::string& path) override {
        if (w_.settingsFile) w_.settingsFile->iniSettingForm().editor().LoadINIToTreeView(path);
    }
    std::optional<std::string> OpenDialog1(const FileDialogSetup& setup) override {
        return w_.settingsFile->ChooseFile(setup);
    }
    std::optional<std::string> SaveDialog1(const FileDialogSetup& setup) override {
        return w_.settingsFile->ChooseSaveFile(setup);
    }
    void RestoreDefaultRatioButtonClick() override {
        if (w_.capacitySetting) w_.capacitySetting->RestoreDefaultRatioButtonClick();
    }

private:
    Main& w_;
};

Main::Main(QWidget* parent, std::function<bool()> awaitStart)
    : QMainWindow(parent), hooks_(std::make_unique<Hooks>(*this)), settings(*hooks_) {
    setObjectName("MainForm");
    DebugLogPrint("MainForm\t  [S]\n");
    m_sProgramFolder = platform::ProgramFolder().string();
    hungExit_ = [] { std::_Exit(0); };

    // 2-3: the settings record starts empty; every port gets its buffers.
    AP_INIState = {};
    if (!AllocPortBuffers()) DebugLogPrint("MainForm: the port buffers could not be allocated\n");

    resize(mainfiles::kDefaultWindowWidth, mainfiles::kDefaultWindowHeight);
    BuildMenus();
    BuildPages();
    ui.DebugView_Memo->clear();

    // 5: the lists of channel, bank and plane counts and the flash interfaces.
    gMainGlobal.pChannelOption = kChannelOptions;
    gMainGlobal.nChannelOptionCount = 4;
    gMainGlobal.pBankOption = kBankOptions;
    gMainGlobal.nBankOptionCount = 8;
    gMainGlobal.nMaxPlane = 4;
    for (i32 c : kChannelOptions) ui.FlashChannelComboBox->addItem(QString::number(c));
    for (i32 b : kBankOptions) ui.FlashBankComboBox->addItem(QString::number(b));
    for (int p = 1; p <= gMainGlobal.nMaxPlane; ++p) ui.PlaneComboBox->addItem(QString::number(p));
    for (const char* fi : kFlashInterfaces) ui.FIComboBox->addItem(fi);

    // 6: centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        move(s.left() + mainfiles::Centred(s.width(), width()),
             s.top() + mainfiles::Centred(s.height(), height()));
    }

    // 7-8: the rows, the LUN map and the sort-result cells (the port rows and the cells made later).
    BuildDeviceRows();
    tbl_PortCtrl.port.make = [this] { MakePortRows(); };
    BuildBlockPanels();
    BuildLunMap();
    sortResultCells.make = [this] { BuildSortResultCells(); };
    portPanels = new PortPanels(*this);  // the device-sequence edits among its controls
    settingsPages = new SettingsPages(*this);
    settingsEditing = new SettingsEditingView(*this);
    dieMapPage = new DieMapPage(*this);
    capacitySetting = new CapacitySetting(*this);
    flashChoice = new FlashChoiceView(*this);
    if (recoveryForm) {
        recoveryForm->takeSettings = [this] {
            if (!UpdateUI2Struct()) return false;
            if (std::string refusal; !SetDieReMapPara(AP_INIState, AP_FlashSet, &refusal)) {
                ShowErrorBox(refusal);
                return false;
            }
            formHooks().ChangeGlobalParameter();
            // No drive is rewritten for a flash type the settings do not name whole.
            if (const std::optional<std::string> why = FlashChoiceRefusal(AP_INIState)) {
                ShowErrorBox(*why);
                return false;
            }
            return true;
        };
        connect(portPanels, &PortPanels::binClassWanted, recoveryForm, &RecoveryForm::StyleRECBtnClick);
    }
    if (binClassForm) connect(portPanels, &PortPanels::binClassWanted, binClassForm, &BinClassForm::ShowPort);
    engineering_ = new EngineeringMenu(*this, ui.Tools, ui.Test);
    DebugLogPrint("Init device panel done!");

    if (awaitStart) {
        if (!awaitStart()) {
            FreePortBuffers();  // the destructor does not run for a window that was never built
            throw StartAbandoned{};
        }
        // Its clock is the program's from here on.
        commandBar.TimeTimers();
    }

    // 9-10: the settings file beside the program and the files it names.
    m_bSettingsLoaded = settings.StartupRead() != 0;
    if (!m_bSettingsLoaded) m_bTerminateRequested = true;
    settingsFile = new SettingsFileCommands(*this);
    // After the settings-file commands: the log-folder commands stand just above "Exit".
    logFolderMenu_ =
        new LogFolderMenu(*this, qobject_cast<QMenu*>(ui.MainMenuExit->parent()), ui.MainMenuExit, ui.Tools);
    dumpLogs_ = new DumpLogsMenu(*this, qobject_cast<QMenu*>(ui.About->parent()), ui.About);

    // 11
    DebugLogPrint("Init Read INI done!");
    if (!IsRewrite()) DebugLogPrint("AP_INIState.BarCodeInputMode = %d \n", AP_INIState.BarCodeInputMode);
    ApplyDeviceEditVisibility();
    if (!IsRewrite() && (AP_INIState.wMptCusFunBitMap & 1)) ApplyCompactLayout();

    // 12-13: the timing folders and their chooser.
    m_tmcFolders = mainfiles::ListTmcFolders(platform::ProgramFolder());
    for (const std::string& f : m_tmcFolders) DebugLogPrint("######### - %s <DIR>\n", f.c_str());
    BuildTmcChooser();
    flashTools = new FlashTools(*this);
    driveDialogs = new DriveDialogs(*this);
    DebugLogPrint("Init TMC done!");

    // 14: the saved window layout.
    ApplyStyleFile();
    DebugLogPrint("Init Style.cs done!");

    // 17-19: the log folder, the yield counters and the day's execution logs.
    PrepareLogs();

    // 21-25
    ShowYieldCount();
    g_sHostIP = mainfiles::HostIPv4();
    ShowCaptionString();
    DebugLogPrint("MainForm\t  [E]   %s\n", m_sProgramFolder.c_str());

    scanTimer129 = new QTimer(this);
    scanTimer129->setObjectName("ScanTimer129");
    scanTimer129->setSingleShot(true);
    connect(scanTimer129, &QTimer::timeout, this, [this] {
        // A scan never runs nested inside a wait: it follows once the wait is over.
        if (AppDelayActive())
            scanTimer129->start(WindowWaitMs(100));
        else
            emit deviceScanDue();
    });

    run_ = new MainRun(*this, commandBar);
    connect(commandBar.ExecuteButton, &QPushButton::clicked, run_, &MainRun::ExecuteButtonClick);
    connect(run_, &MainRun::runEnded, this, [this] {
        if (!gMainGlobal.bAutoExecuteQuit) return;
        // A SORT-Link run ends once the status poll it hands over to has every port's line.
        if (!MainSortResult::PollFollowsRun()) {
            QuitAfterRun();
            return;
        }
        awaitingSortPoll_ = true;
        // Unattended, nobody ends a poll whose drive never finishes: it may take as long as a
        // port's work may, then the run ends, saying which ports were not read.
        QTimer::singleShot(sortResult_->WatchdogMs(), this, [this] {
            if (awaitingSortPoll_)
                sortResult_->EndPoll("a drive was still sorting when the watchdog's time had passed");
        });
    });
    scan_ = new MainScan(*this, commandBar);
    connect(this, &Main::deviceScanDue, scan_, &MainScan::EnumUSBDevice);
    connect(scan_, &MainScan::panelsChanged, this, &Main::UpdateDrawPanel);
    connect(scan_, &MainScan::scanApplied, this, [this] { portPanels->ScanFinished(); });
    connect(scan_, &MainScan::scanApplied, this, &Main::NoDriveUnattended);
    connect(commandBar.ResetYieldButton, &QPushButton::clicked, this, &Main::ResetYieldButtonClick);
    sortResult_ = new MainSortResult(*this, commandBar);
    connect(run_, &MainRun::runEnded, sortResult_, &MainSortResult::RunEnded);
    connect(sortResult_, &MainSortResult::pollEnded, this, [this] {
        if (!awaitingSortPoll_ || !sortResult_->PollFinal()) return;
        awaitingSortPoll_ = false;
        QuitAfterRun();
        // Said on standard error with the run's lines, and never an exit code 0.
        if (const std::string& why = sortResult_->PollFileError(); !why.empty()) {
            std::fprintf(stderr, "sort_result.ini is not whole: %s\n", why.c_str());
            if (m_nExitCode == kExitAllPassed) m_nExitCode = kExitPortFailed;
        }
    });
    analysisPage = new AnalysisPage(*this);
    dramTestForm = new DramTestForm(this);
    dramTestForm->AddOpenButton(ui.pages[9]);
    sortResult_->openDetailWindow = [this](u8 port, u8) {
        const auto open = [this, port] {
            const QRect screen = this->screen()->availableGeometry();
            rdtDetail().FitTo(screen.width(), screen.height(), x(), y());
            rdtDetail().ShowFor(port);
        };
        // With [RDT] EnNandIndex the operator names the drive's NAND packages first: the texts go
        // into the result folder's name. The window opens once the dialog has closed, whichever
        // way; the texts of the last OK stand.
        PatternForm* pattern = analysisPage ? analysisPage->patternForm : nullptr;
        if (!rdtDetail().model().AsksNandIndexFirst() || !pattern) {
            open();
            return;
        }
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(pattern, &QDialog::finished, this, [once, open] {
            QObject::disconnect(*once);
            open();
        });
        pattern->open();
    };
    script_ = new ScriptServer(*this);
}

TRDTDetailForm& Main::rdtDetail() {
    if (!rdtDetail_) {
        rdtDetail_ = new TRDTDetailForm(this);
        rdtDetail_->model().readers = forms::DriveReaders();
        rdtDetail_->model().rewriteProgram = IsRewrite();
        // A device scan asked for while the window read its drive follows once the read is over
        // (queued after the window's own end of the work).
        connect(
            rdtDetail_, &TRDTDetailForm::workEnded, this, [this] { scan().RunEnded(); },
            Qt::QueuedConnection);
    }
    return *rdtDetail_;
}

bool Main::RdtDetailBusy() const {
    return rdtDetail_ && rdtDetail_->Busy();
}

MainFormHooks& Main::formHooks() {
    return *hooks_;
}

Main::~Main() {
    closeAfterCommand_ = false;  // a window going away is not closed by a command's end
    // A drive command of the engineering thread may wait for this thread (the run lock, its
    // results): it is let end before anything goes, and no dialog of it opens any more.
    if (driveDialogs) driveDialogs->closing = true;
    if (flashTools) flashTools->closing = true;
    while (engineering_ && engineering_->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The detail window may still be reading a drive: it waits for that before it goes.
    delete rdtDetail_;
    rdtDetail_ = nullptr;
    // The sorting status poll works on the ports: it ends before the scan and the run.
    delete sortResult_;
    sortResult_ = nullptr;
    // The scan task works in the port buffers: it ends before they go.
    delete scan_;
    scan_ = nullptr;
    // Work that outlived the close (a window closed without its close sequence) is asked to stop
    // and waited for before the buffers it works in go.
    delete run_;
    run_ = nullptr;
    FreePortBuffers();
}

void Main::BuildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    ui.OpenKQVARODEini = file->addAction("Open VARODE.ini");
    ui.OpenKQVARODEini->setObjectName("OpenKQVARODEini");
    ui.MainMenuExit = file->addAction("Exit");
    ui.MainMenuExit->setObjectName("MainMenuExit");
    connect(ui.MainMenuExit, &QAction::triggered, this, &QWidget::close);
    ui.Tools = menuBar()->addMenu("Tools");
    ui.Tools->setObjectName("Tools");
    ui.Test = menuBar()->addMenu("Test");
    ui.RDTest = ui.Test->menuAction();
    ui.RDTest->setObjectName("RDTest");
    QMenu* help = menuBar()->addMenu("Help");
    ui.About = help->addAction("About");
    ui.About->setObjectName("About");
    connect(ui.About, &QAction::triggered, this, &Main::AboutClick);
}

void Main::BuildPages() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    ui.SettingPageControl = new QTabWidget(central);
    ui.SettingPageControl->setObjectName("SettingPageControl");
    layout->addWidget(ui.SettingPageControl);
    setCentralWidget(central);

    const auto& captions = IsRewrite() ? kPagesRewrite : kPagesFenmora;
    for (int i = 0; i < kSettingPages; ++i) {
        ui.pages[i] = new QWidget;
        ui.pages[i]->setObjectName(QString("SettingPage%1").arg(i));
        ui.SettingPageControl->addTab(ui.pages[i], captions[i]);
    }
    QWidget* panelPage = ui.pages[IsRewrite() ? 0 : 1];

    // The panel page: the yield and start stamp above the rows.
    ui.YieldLabeledEdit = new LabeledEdit(panelPage, "Pass/Total", 62);
    ui.YieldLabeledEdit->setObjectName("YieldLabeledEdit");
    ui.YieldLabeledEdit->setGeometry(82, 6, 70, 22);
    ui.YieldLabeledEdit->setReadOnly(true);
    // The start stamp ("Mount Time") is a setting: it is shown on the MDI page with the
    // serial-number mask it fills.
    ui.ProgressImage = new ProgressPicture(panelPage);
    ui.ProgressImage->move(156, 1);  // between the yield and the command bar
    commandBar.Build(panelPage, this, 330, 5);
    ui.StyleScrollBox = new QScrollArea(panelPage);
    ui.StyleScrollBox->setObjectName("StyleScrollBox");
    ui.StyleScrollBox->setGeometry(0, 34, 1000, 640);
    ui.StyleScrollBox->setWidgetResizable(false);
    ui.rowArea = new QWidget;
    ui.rowArea->setObjectName("StyleScrollBoxArea");
    ui.rowArea->resize(kTemplates.BlockPanelMask.left + kTemplates.BlockPanelMask.width, 0);
    ui.StyleScrollBox->setWidget(ui.rowArea);
    auto* panelLayout = new QVBoxLayout(panelPage);
    panelLayout->setContentsMargins(0, 34, 0, 0);
    panelLayout->addWidget(ui.StyleScrollBox);
    if (IsRewrite()) {
        recoveryMode = new RecoveryModeGroup(panelPage);
        panelLayout->addWidget(recoveryMode);
        recoveryForm = new RecoveryForm(this);
    } else {
        binClassForm = new BinClassForm(this);
    }

    // Device set-up: the flash geometry lists and the die map with its die boxes; the settings
    // pages place them on their pages.
    QWidget* setPage = ui.pages[2];
    auto combo = [setPage](const char* name) {
        auto* c = new QComboBox(setPage);
        c->setObjectName(name);
        return c;
    };
    ui.FlashChannelComboBox = combo("FlashChannelComboBox");
    ui.FlashBankComboBox = combo("FlashBankComboBox");
    ui.PlaneComboBox = combo("PlaneComboBox");
    ui.FIComboBox = combo("FIComboBox");
    ui.OBJ_ChannelCBox = combo("OBJ_ChannelCBox");
    ui.OBJ_BankCBox = combo("OBJ_BankCBox");
    ui.Unbalance_GB = new QGroupBox("Die Map", setPage);
    ui.Unbalance_GB->setObjectName("Unbalance_GB");
    for (int c = 0; c < 4; ++c) {
        auto* box = new QGroupBox(QString("CH %1").arg(c), ui.Unbalance_GB);
        box->setObjectName(QString("DieRemap_CB_CH%1_GB").arg(c));
        m_DieRemapGroupBox[c] = box;
        for (int ce = 0; ce < 8; ++ce) {
            auto* cb = new QCheckBox(QString("CE%1").arg(ce), box);
            cb->setObjectName(QString("DieRemap_CKB_CH%1CE%2").arg(c).arg(ce));
            cb->setGeometry(6 + (ce / 4) * 56, 20 + (ce % 4) * 21, 54, 20);
            m_DieRemapCheckBox[c][ce] = cb;
        }
    }

    // Debug view.
    ui.DebugView_Memo = new QPlainTextEdit(ui.pages[5]);
    ui.DebugView_Memo->setObjectName("DebugView_Memo");
    ui.DebugView_Memo->setReadOnly(true);
    (new QVBoxLayout(ui.pages[5]))->addWidget(ui.DebugView_Memo);

    // Sort results.
    ui.SortResult_GB = new QGroupBox("Sort Result", ui.pages[8]);
    ui.SortResult_GB->setObjectName("SortResult_GB");
    ui.SortResult_GB->setGeometry(4, 4, 960, 490);
    for (int k = 0; k < kSortResultCells; ++k) {
        auto* box = new QGroupBox(ui.SortResult_GB);
        box->setObjectName(QString("Main_SR_GB_%1").arg(k + 1, 2, 10, QChar('0')));
        Place(box, kTemplates.Main_SR_GB[k]);
        box->hide();  // a template: the cells take its place
        m_MainSRGroupBox[k] = box;
    }
}

void Main::RaiseScrollRange(int bottom) {
    if (ui.rowArea->height() < bottom) ui.rowArea->resize(ui.rowArea->width(), bottom);
}

void Main::BuildDeviceRows() {
    const auto& t = kTemplates;
    ui.rowArea->resize(ui.rowArea->width(), 0);
    DebugLogPrint("StyleScrollBox->VertScrollBar->Range  = %d\n", ui.rowArea->height());
    for (int i = 0; i < kDeviceRows; ++i) {
        DeviceRow& r = tbl_PortCtrl.device[i];
        const int top = t.StylePanel.height * i;
        r.DevicePanel = new Panel(ui.rowArea);
        r.DevicePanel->setObjectName(Name("DevicePanel", i));
        r.DevicePanel->setProperty("tag", i);
        r.DevicePanel->setCaption(QString::number(i + 1));
        r.DevicePanel->setGeometry(t.StyleDeviceIndex.left, top, t.StyleDeviceIndex.width,
                                   t.StylePanel.height);
        SetPixelFont(r.DevicePanel, t.rowFontPixels, true);
        r.DevicePanel->setColor(panels::clGradientActiveCaption);

        r.MyDevicePanel = new Panel(ui.rowArea, Qt::AlignLeft | Qt::AlignVCenter);
        r.MyDevicePanel->setObjectName(Name("MyDevicePanel", i));
        r.MyDevicePanel->setProperty("tag", i);
        r.MyDevicePanel->setGeometry(t.StylePanel.left, top, t.StylePanel.width, t.StylePanel.height);
        SetPixelFont(r.MyDevicePanel, t.rowFontPixels);
        r.MyDeviceSN = MakeEdit(r.MyDevicePanel, Name("MyDeviceSN", i), "SN ", t.StyleSNLEdit, i);
        r.MyDeviceWWN = MakeEdit(r.MyDevicePanel, Name("MyDeviceWWN", i), "WWN ", t.StyleWWNLEdit, i);
        RaiseScrollRange(top + t.StylePanel.height);
    }
    DebugLogPrint("StyleScrollBox->VertScrollBar->Range  = %d\n", ui.rowArea->height());
}

void Main::MakePortRows() {
    BuildPortRows();
    for (int i = 0; compactLayout_ && i < kMaxPorts; ++i) ApplyCompactPortRow(i);
    for (PortRow& r : tbl_PortCtrl.port) {
        if (formShown_) r.PortTestPanel->hide();
        for (QPushButton* b : {r.StyletSortResultBtn, r.PortBitBtn})
            if (portButtonsEnabled_) b->setEnabled(*portButtonsEnabled_);
    }
    if (portPanels) portPanels->BindPortRows();
    if (sortResult_) sortResult_->BindPortRows();
}

void Main::SetPortButtonsEnabled(bool on) {
    portButtonsEnabled_ = on;
    if (!tbl_PortCtrl.port.made()) return;
    for (PortRow& r : tbl_PortCtrl.port)
        for (QPushButton* b : {r.StyletSortResultBtn, r.PortBitBtn}) b->setEnabled(on);
}

void Main::BuildPortRows() {
    const auto& t = kTemplates;
    const bool rewrite = IsRewrite();
    // Made after the rest of the rows, they take the places they would have had among them: below
    // the block panels, and after the device rows in the focus chain.
    QWidget* above = tbl_PortCtrl.block[0].BlockPanel;
    QWidget* focusBefore = tbl_PortCtrl.device[kDeviceRows - 1].MyDeviceWWN;
    for (int i = 0; i < kMaxPorts; ++i) {
        PortRow& r = tbl_PortCtrl.port[i];
        const int top = t.StylePanel.height * i;
        for (Panel** p : {&r.PortTestPanel, &r.PortPanel}) {
            *p = new Panel(ui.rowArea, Qt::AlignLeft | Qt::AlignVCenter);
            if (above) (*p)->stackUnder(above);
            (*p)->setProperty("tag", i);
            (*p)->setCaption(QString::number(i + 1));
            (*p)->setGeometry(t.StylePanel.left, top, t.StylePanel.width, t.StylePanel.height);
            SetPixelFont(*p, t.rowFontPixels);
            (*p)->setColor(panels::clYellow);
        }
        r.PortTestPanel->setObjectName(Name("PortTestPanel", i));
        r.PortPanel->setObjectName(Name("PortPanel", i));
        r.PortPanel->hide();
        QWidget* p = r.PortPanel;
        r.PortLEdit = MakeEdit(p, Name("PortLEdit", i), "SN ", t.StyleSNLEdit, i);
        r.PortLEditWWN = MakeEdit(p, Name("PortLEditWWN", i), "WWN ", t.StyleWWNLEdit, i);
        r.PortBitBtn = MakeButton(p, Name("PortBitBtn", i), "?", t.StyleBitBtn, i);
        r.PortCGuage = MakeGauge(p, Name("PortCGuage", i), t.StyleCGauge, i);
        r.StyleCFTBtn = MakeButton(p, Name("StyleCFTBtn", i), "CFT", t.StyleCFTBtn, i);
        r.StyleRECBtn = MakeButton(p, Name("StyleRECBtn", i), rewrite ? "REC" : "Bin", t.StyleRECBtn, i);
        r.StyletSortResultBtn =
            MakeButton(p, Name("StyletSortResultBtn", i), rewrite ? "Sort" : "SR", t.StyletSortResultBtn, i);
        r.StyleLabel1 = MakeLabel(p, Name("StyleLabel1", i), "Bad Block Info1", t.StyleLabel1, i);
        r.StyleLabel2 = MakeLabel(p, Name("StyleLabel2", i), "Bad Block Info2", t.StyleLabel2, i);
        for (QWidget* w :
             std::initializer_list<QWidget*>{r.PortLEdit, r.PortLEditWWN, r.PortBitBtn, r.StyleCFTBtn,
                                             r.StyleRECBtn, r.StyletSortResultBtn}) {
            if (focusBefore) QWidget::setTabOrder(focusBefore, w);
            focusBefore = w;
        }
    }
}

void Main::BuildBlockPanels() {
    const auto& t = kTemplates;
    for (int j = 0; j < kBlockPanels; ++j) {
        BlockRow& r = tbl_PortCtrl.block[j];
        r.BlockPanel = new Panel(ui.rowArea, Qt::AlignHCenter | Qt::AlignTop);
        r.BlockPanel->setObjectName(Name("BlockPanel", j));
        r.BlockPanel->setProperty("tag", j);
        r.BlockPanel->setCaption("P(#)-N.A.");
        r.BlockPanel->setGeometry((j % 4) * t.BlockStylePanel.width, (j / 4) * t.BlockStylePanel.height,
                                  t.BlockStylePanel.width, t.BlockStylePanel.height);
        SetPixelFont(r.BlockPanel, t.rowFontPixels);
        QWidget* p = r.BlockPanel;
        r.BlockPanelIndex = new Panel(p);
        r.BlockPanelIndex->setObjectName(Name("BlockPanelIndex", j));
        r.BlockPanelIndex->setProperty("tag", j);
        r.BlockPanelIndex->setCaption(QString::number(j + 1));
        Place(r.BlockPanelIndex, t.BlockPanelIndex);
        SetPixelFont(r.BlockPanelIndex, t.rowFontPixels, true);
        r.BlockPanelIndex->setColor(panels::clGradientActiveCaption);
        r.BlockCGuage = MakeGauge(p, Name("BlockCGuage", j), t.BlockCGauge, j);
        r.BlockBitBtn = MakeButton(p, Name("BlockBitBtn", j), "?", t.BlockBitBtn, j);
        r.BlockCFTBtn = MakeButton(p, Name("BlockCFTBtn", j), "CFT", t.BlockCFTBtn, j);
        r.BlockCFTBtn->hide();
        r.BlockSortBtn = MakeButton(p, Name("BlockSortBtn", j), "Sort", t.BlockSortBtn, j);
        r.BlockSN = MakeEdit(p, Name("BlockSN", j), "SN ", t.BlockSNLEdit, j);
        r.BlockWWN = MakeEdit(p, Name("BlockWWN", j), "WWN ", t.BlockWWNLEdit, j);
        for (int k = 0; k < 4; ++k)
            r.BlockLabel[k] = MakeLabel(p, QString("BlockLabel%1%2").arg(k + 1).arg(j),
                                        QString("Bad Block Info%1").arg(k + 1), t.BlockLabel[k], j);
    }
    tbl_PortCtrl.BlockPanelMask = new Panel(ui.rowArea);
    tbl_PortCtrl.BlockPanelMask->setObjectName("BlockPanelMask");
    Place(tbl_PortCtrl.BlockPanelMask, t.BlockPanelMask);
}

void Main::BuildLunMap() {
    const auto& t = kTemplates;
    for (int c = 0; c < 4; ++c)
        for (int b = 0; b < 8; ++b) {
            auto* box = new QGroupBox(ui.Unbalance_GB);
            box->setObjectName(QString::asprintf("Lun_GB_C%dB%d", c, b));
            box->setGeometry(t.LunGP_00.left + t.lunChannelStep * c, t.LunGP_00.top + t.lunBankStep * b,
                             t.LunGP_00.width, t.LunGP_00.height);
            m_LunGroupBox[c][b] = box;
            for (int l = 0; l < 4; ++l) {
                auto* cb = new QCheckBox(box);
                cb->setObjectName(QString::asprintf("Lun_CB_C%dB%dL%d", c, b, l));
                cb->setGeometry(t.Lun_CB_001.left + t.lunStep * l, t.Lun_CB_001.top, t.Lun_CB_001.width,
                                t.Lun_CB_001.height);
                cb->setEnabled(true);
                m_LunCheckBox[c][b][l] = cb;
            }
        }
}

void Main::BuildSortResultCells() {
    const auto& t = kTemplates;
    for (int k = 0; k < kSortResultCells; ++k) {
        SortResultCell& cell = sortResultCells[k];
        cell.box = new QGroupBox(QString::asprintf("[Port:%02d]", k + 1), ui.SortResult_GB);
        cell.box->setObjectName(QString::asprintf("Main_SR_GB_%03d", k));
        cell.box->setProperty("tag", k);
        cell.box->setGeometry(m_MainSRGroupBox[k]->geometry());
        SetPixelFont(cell.box, t.srFontPixels);
        cell.sn = MakeEdit(cell.box, QString::asprintf("Main_SR_SN_LE_%03d", k), "SN", t.Main_SR_SN_LE, k);
        cell.dieNumber = new QGroupBox("Die Number", cell.box);
        cell.dieNumber->setObjectName(QString::asprintf("Ch_number_GB_%03d", k));
        cell.dieNumber->setProperty("tag", k);
        Place(cell.dieNumber, t.Ch_number_GB);
        cell.ch0 =
            MakeEdit(cell.dieNumber, QString::asprintf("Main_SR_C0_LE_%03d", k), "CH0", t.Main_SR_C0_LE, k);
        cell.ch1 =
            MakeEdit(cell.dieNumber, QString::asprintf("Main_SR_C1_LE_%03d", k), "CH1", t.Main_SR_C1_LE, k);
    }
}

void Main::ApplyDeviceEditVisibility() {
    const bool show = AP_INIState.BarCodeInputMode == 1;
    for (DeviceRow& r : tbl_PortCtrl.device) {
        r.MyDeviceSN->setVisible(show);
        r.MyDeviceWWN->setVisible(show);
    }
}

void Main::ApplyCompactLayout() {
    const auto& t = kTemplates;
    const int h = t.compactRowHeight;
    ui.rowArea->resize(ui.rowArea->width(), 0);
    for (int i = 0; i < kDeviceRows; ++i) {
        DeviceRow& r = tbl_PortCtrl.device[i];
        for (Panel* p : {r.DevicePanel, r.MyDevicePanel}) p->setGeometry(p->x(), h * i, p->width(), h);
        RaiseScrollRange(h * i + h);
    }
    compactLayout_ = true;
    if (tbl_PortCtrl.port.made())
        for (int i = 0; i < kMaxPorts; ++i) ApplyCompactPortRow(i);
    for (int j = 0; j < kBlockPanels; ++j) {
        Panel* p = tbl_PortCtrl.block[j].BlockPanel;
        p->setGeometry(p->x(), (j / 4) * t.compactBlockHeight, p->width(), t.compactBlockHeight);
    }
}

void Main::ApplyCompactPortRow(int i) {
    const auto& t = kTemplates;
    const int h = t.compactRowHeight;
    PortRow& r = tbl_PortCtrl.port[i];
    for (Panel* p : {r.PortTestPanel, r.PortPanel}) p->setGeometry(p->x(), h * i, p->width(), h);
    r.PortCGuage->resize(r.PortCGuage->width(), t.compactGaugeHeight);
}

void Main::BuildTmcChooser() {
    const int n = static_cast<int>(m_tmcFolders.size());
    auto* chooser = new QDialog(this);
    chooser->setObjectName("TMCFolderForm");
    chooser->setWindowTitle("Select TMC folder");
    chooser->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    chooser->setFixedSize(400, 20 * n + 50);
    for (int k = 0; k < n; ++k) {
        auto* b = new QRadioButton(QString::fromStdString(m_tmcFolders[k]), chooser);
        b->setObjectName(QString("TMCFolderRadioButton%1").arg(k));
        b->setGeometry(10, 20 * k + 10, 360, 20);
        b->setChecked(m_tmcFolders[k] == AP_INIState.TMCFolder);
        tbl_PortCtrl.tmcButtons.push_back(b);
    }
    tbl_PortCtrl.tmcChooser = chooser;
}

void Main::ApplyStyleFile() {
    QRect screen(0, 0, width(), height());
    if (const QScreen* s = QGuiApplication::primaryScreen()) screen = s->availableGeometry();
    const auto saved =
        mainfiles::ReadStyleMain(std::filesystem::path(m_sProgramFolder) / mainfiles::kStyleFileName,
                                 screen.width(), screen.height(), width(), height());
    if (saved) {
        // The screen the saved position lies on, when one does; the primary one otherwise.
        if (const QScreen* s = QGuiApplication::screenAt(QPoint(saved->left, saved->top)))
            screen = s->availableGeometry();
        resize(saved->width, saved->height);
        move(saved->left, saved->top);
    }
    // Centred or saved, the window opens on the screen.
    const mainfiles::Bounds on = mainfiles::KeepOnScreen(
        {x(), y(), width(), height()}, {screen.x(), screen.y(), screen.width(), screen.height()});
    move(on.left, on.top);
}

void Main::PrepareLogs() {
    if (std::string why; !HoldLogFolder(&why)) {
        FreePortBuffers();  // the destructor does not run for a window that was never built
        throw std::runtime_error(why);
    }
    DebugLogPrint("Init log dir done!");
}

bool Main::HoldLogFolder(std::string* why) {
    const std::filesystem::path folder = mainfiles::LogFolder(settings.m_sLogPath);
    if (!mainfiles::EnsureLogFolder(folder)) {
        *why = "Cannot create log directory.";
        DebugLogPrint("%s %s\n", why->c_str(), folder.c_str());
        return false;
    }
    std::string holder, error;
    switch (logFolderLock_.Take(folder.string(), mainfiles::kLogFolderLockName, &holder, &error)) {
        case platform::FolderLockResult::Taken:
            if (TakeUpLogFolder(folder, why)) return true;
            // Its counters cannot be read: the folder in use stays the run's, held again.
            if (!logFolderInUse_.empty() &&
                logFolderLock_.Take(logFolderInUse_.string(), mainfiles::kLogFolderLockName) !=
                    platform::FolderLockResult::Taken)
                DebugLogPrint("The log folder %s could not be held again\n", logFolderInUse_.c_str());
            break;
        case platform::FolderLockResult::HeldByOther:
            *why = StrFormat(
                "Another copy of the tool (%s) writes the log folder %s; this one writes no run there.",
                holder.empty() ? "unknown" : holder.c_str(), folder.c_str());
            break;
        case platform::FolderLockResult::Failed:
            *why = StrFormat("The log folder %s cannot be locked (%s); no run is written there.",
                             folder.c_str(), error.c_str());
            break;
    }
    DebugLogPrint("%s\n", why->c_str());
    return false;
}

bool Main::TakeUpLogFolder(const std::filesystem::path& folder, std::string* why) {
    std::error_code ec;
    if (!logFolderInUse_.empty() && std::filesystem::equivalent(logFolderInUse_, folder, ec)) return true;
    // The folder's own counters and day's execution logs: a run's lines, reports and counters all
    // go to the folder the settings name, counted on from what that folder says. Counters a kill
    // left behind the execution log are brought up to it; counters that cannot be read are not
    // counted on from 0.
    std::string error;
    const std::optional<mainfiles::YieldCounters> c = mainfiles::SettleYieldCounters(folder, why, &error);
    if (!c) return false;
    if (!error.empty()) DebugLogPrint("%s: %s\n", mainfiles::kYieldFileName, error.c_str());
    AP_INIState.TotalTestCount = c->total;
    AP_INIState.NumberOfPass = c->pass;
    const std::tm today = platform::clock().LocalTime();
    m_mptLog = mainfiles::FindExecutionLog(folder, "MPT_", today);
    if (!IsRewrite()) m_sortLog = mainfiles::FindExecutionLog(folder, "SORT_", today);
    if (!logFolderInUse_.empty()) {
        DebugLogPrint("The log folder is now %s\n", folder.c_str());
        ShowYieldCount();
    }
    logFolderInUse_ = folder;
    return true;
}

bool Main::RunActive() const {
    return run_ && run_->Active();
}

void Main::UpdateDrawPanel() {
    portPanels->UpdateDrawPanel();
}

void Main::UpdateDrawPanelSoon() {
    portPanels->UpdateDrawPanelSoon();
}

void Main::ShowYieldCount() {
    // Each as the unsigned count it is: one past 2^31 is no negative number.
    const QString text = QString::asprintf("%u / %u", AP_INIState.NumberOfPass, AP_INIState.TotalTestCount);
    LabeledEdit* edit = ui.YieldLabeledEdit;
    edit->setText(text);
    // The box keeps its 70 pixels: a count too wide for them takes a smaller font, so that no digit
    // of it scrolls out of sight (a cut count would read as another number).
    constexpr int kYieldFontPx = 11, kSmallestPx = 6;
    QFont font = edit->font();
    int px = kYieldFontPx;
    font.setPixelSize(px);
    const int room = edit->width() - 8;  // the frame and the text margins
    while (px > kSmallestPx && QFontMetrics(font).horizontalAdvance(text) > room) font.setPixelSize(--px);
    edit->setFont(font);
    edit->setCursorPosition(0);
    edit->setToolTip(text);
    if (run_) run_->ShowNotTestedCount();
}

void Main::ShowCaptionString() {
    const QString caption = QString::fromStdString(mainfiles::CaptionString(settings.m_sCustomTitle));
    // Only the main window carries the station's caption: it is not made the application's
    // display name, which the platform would append to every dialog's title.
    setWindowTitle(caption);
}

void Main::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!e->spontaneous()) FormShow();
}

void Main::paintEvent(QPaintEvent* e) {
    QMainWindow::paintEvent(e);
    if (painted_) return;
    painted_ = true;
    // After this paint has reached the screen.
    QTimer::singleShot(0, this, [this] {
        tbl_PortCtrl.port.Make();
        sortResultCells.Make();
    });
}

void Main::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    emit moving(x(), y());
}

void Main::FormShow() {
    auto& s = AP_INIState;
    DebugLogPrint("FormShow     [S]\n");
    // The start stamp becomes the date part of the serial-number mask.
    const std::tm now = platform::clock().LocalTime();
    const std::string stamp = mainfiles::StartTimeStampText(now);
    std::memset(s.SNTime, 0, sizeof s.SNTime);
    std::memcpy(s.SNTime, stamp.data(), std::min(stamp.size(), sizeof s.SNTime - 1));
    m_sMPTimeBitmap = mainfiles::StartTimeLine(now);
    DebugLogPrint("%s", m_sMPTimeBitmap.c_str());
    s.ucodeoffset = ~u64{0};
    engineering_->ShowSettings();
    ui.DebugView_Memo->appendPlainText(QString::fromStdString(m_sMPTimeBitmap).trimmed());
    // The program images: the diagnostic program's version (the run identity of the first
    // Execute carries it), the firmware files of the chosen flash and the microcode section.
    CheckGDPBin(g_bFormReady != 0);
    std::error_code ec;
    if (!settings.m_sFlashIniFile.empty() && std::filesystem::is_regular_file(settings.m_sFlashIniFile, ec))
        hooks_->BinFileChkClick();
    CheckCmdOpBin();
    if (s.EnRSABin) CheckRsaPubKeyBin();

    // Pages: the engineering and R&D pages only when the settings ask for them.
    const bool rewrite = IsRewrite();
    auto* pc = ui.SettingPageControl;
    for (int i = 0; i < kSettingPages; ++i) pc->setTabVisible(i, true);
    if (rewrite) {
        for (int i : {7, 8, 9}) pc->setTabVisible(i, false);
        if (!s.En_EngineeringUI) pc->setTabVisible(3, false), pc->setTabVisible(4, false);
        if (!s.En_RDUI) pc->setTabVisible(5, false), pc->setTabVisible(6, false);
        pc->setCurrentIndex(0);
    } else {
        for (int i : {5, 7, 8, 9}) pc->setTabVisible(i, false);
        if (!s.En_EngineeringUI) pc->setTabVisible(3, false), pc->setTabVisible(4, false);
        if (!s.En_RDUI) pc->setTabVisible(6, false);
        pc->setCurrentIndex(1);
    }

    // Block panels by the panel style; the port rows wait for the device scan.
    for (BlockRow& r : tbl_PortCtrl.block) r.BlockPanel->setVisible(s.EnPanelStyle != 0);
    tbl_PortCtrl.BlockPanelMask->setVisible(s.EnPanelStyle != 0);
    formShown_ = true;
    if (tbl_PortCtrl.port.made())
        for (PortRow& r : tbl_PortCtrl.port) r.PortTestPanel->hide();
    ui.OpenKQVARODEini->setText("Open VARODE.ini");

    ui.OBJ_ChannelCBox->clear();
    for (int c = 0; c < AP_FlashSet.ucChannel; ++c) ui.OBJ_ChannelCBox->addItem(QString::number(c));
    ui.OBJ_ChannelCBox->setCurrentIndex(0);
    ui.OBJ_BankCBox->clear();
    for (int b = 0; b < AP_FlashSet.ucBankNum; ++b) ui.OBJ_BankCBox->addItem(QString::number(b));
    ui.OBJ_BankCBox->setCurrentIndex(0);

    if (!rewrite) {
        if (s.wMptCusFunBitMap & 1) pc->setCurrentIndex(0);
        ui.RDTest->setVisible(false);
    }
    if (!g_bParaFileFound && m_bSettingsLoaded)
        ShowErrorBox(
            StrFormat("Please make sure the file %s exist!,Tool load Para_NULL.ini\n", s.ExtParaFile));
    if (!rewrite) m_bPageChanged = 0;
    dieMapPage->FormShow();
    UpdateStruct2UI();
    settingsEditing->FormShown(m_cmdLine);
    g_bFormReady = 1;
    AP_OtSet.IsAutoDetect = 0;
    // Now that the window is ready the diagnostic program is also composed into its image.
    CheckGDPBin(g_bFormReady != 0);
    m_bRunning = 0;
    DebugLogPrint(
        "[Final] ReadPara INI  --- bVDNUM %d  bMergeBUNUM %d  blastBadRation %d  wHSPDC_BLKQnty %d  "
        "wFW_BLKQnty %d   "
        "wHSPDCapacity %d   wParaDieCapacity %d   fDieCapacity %2.2f   DCO_SYS %d \n",
        s.VDNUM, s.MergeBUNUM, s.LastBadRation, s.HSPDblkQnty, s.FWblkQnty, s.HSPDCapacity,
        s.wParaDieCapacity, static_cast<double>(s.fDieCapacity), s.DCO);
    DebugLogPrint("FormShow\t  [E]\n");
    scanTimer129->start(WindowWaitMs(1500));
}

About* Main::aboutForm() {
    if (!about_) about_ = new About(this);
    return about_;
}

void Main::AboutClick() {
    About* about = aboutForm();
    about->Title =
        QString::asprintf("%s %s MP/Sorting/QC/MDI Tool", mainfiles::kToolMaker, mainfiles::kToolModel);
    about->Version = mainfiles::kToolVersion;
    about->BuildDate = __DATE__;
    about->BuildTime = __TIME__;
    about->ReleaseTo.clear();
    about->GDPVersion = QString::fromStdString(mainfiles::GdpVersionText(gMainGlobal.sBinText[3]));
    about->FlashIniVersion = QString::fromStdString(g_sFlashIniVer);
    about->exec();
}

void Main::ResetYieldButtonClick() {
    AP_INIState.TotalTestCount = 0;
    AP_INIState.NumberOfPass = 0;
    ShowYieldCount();
    // Into the file the counters shown were read from, which the next save writes too.
    std::string error;
    if (!mainfiles::WriteYieldCounters(LogFolderInUse(), {}, &error)) ReportYieldSaveFailure(error);
}

void Main::PaserCmdLine(const std::vector<std::string>& args) {
    m_cmdLine = ::PaserCmdLine(args, kTestItemCount);
    if (!m_cmdLine.autoExecute) return;
    gMainGlobal.bAutoExecute = 1;
    gMainGlobal.bAutoExecuteQuit = m_cmdLine.autoExecuteQuit ? 1 : 0;
    commandBar.AutoTestTimer->start(WindowWaitMs(kAutoTestMs));
}

bool Main::UpdateUI2Struct() {
    if (!settingsPages->UpdateUI2Struct()) return false;
    dieMapPage->CopyToRecords();
    return true;
}

void Main::UpdateStruct2UI() {
    settingsPages->UpdateStruct2UI();
    if (SettingsReadsAndSaves() != m_nSettingsReadOrSaveShown) NoteSettingsShownOrSaved();
}

void Main::NoteSettingsShownOrSaved() {
    m_nSettingsReadOrSaveShown = SettingsReadsAndSaves();
    m_nSettingsEditsShown = settingsPages->form().model().ValueEdits();
}

bool Main::SaveMPTINI() {
    if (fn_SaveSettingINI(settings.m_sIniFile)) {
        NoteSettingsShownOrSaved();
        return true;
    }
    DebugLogPrint("SaveMPTINI: the settings file %s could not be written\n", settings.m_sIniFile.c_str());
    ShowErrorBox(StrFormat("The settings could not be saved to %s; the file on disk is unchanged.",
                           settings.m_sIniFile.c_str()));
    return false;
}

void Main::closeEvent(QCloseEvent* e) {
    if (closed_) {
        e->accept();
        return;
    }
    if (run_->Active() && !hung_) {
        StartStopping();
        e->ignore();
        return;
    }
    // An engineering command ends at its own pace (its drive commands time out); the window waits
    // for it and then closes.
    if (engineering_->Busy()) {
        if (!closeAfterCommand_) {
            closeAfterCommand_ = true;
            connect(
                engineering_, &EngineeringMenu::commandEnded, this,
                [this] {
                    if (std::exchange(closeAfterCommand_, false)) close();
                },
                Qt::SingleShotConnection);
        }
        e->ignore();
        return;
    }
    FormDestroy();
    SaveOnClose();
    closed_ = true;
    e->accept();
    if (hung_) hungExit_();
}

void Main::StartStopping() {
    if (closing_) return;
    closing_ = true;
    const int running = run_->RunningCount();
    DebugLogPrint("Close: asking %d port(s) to stop\n", running);
    stopProgress_ = new QProgressDialog("Stopping the ports' work...", QString(), 0, running, this);
    stopProgress_->setObjectName("StopProgress");
    stopProgress_->setWindowTitle(windowTitle());
    stopProgress_->setMinimumDuration(0);
    stopProgress_->setWindowModality(Qt::WindowModal);
    stopProgress_->setValue(0);
    connect(run_, &MainRun::portEnded, stopProgress_,
            [this] { stopProgress_->setValue(stopProgress_->maximum() - run_->RunningCount()); });
    connect(run_, &MainRun::runEnded, this, &Main::StoppedForClose);
    stopTimer_ = new QTimer(this);
    stopTimer_->setSingleShot(true);
    connect(stopTimer_, &QTimer::timeout, this, [this] {
        hung_ = true;
        DebugLogPrint(
            "Close: %d port(s) did not stop in %d ms; the settings are saved and the program ends\n",
            run_->RunningCount(), stopWaitMs);
        StoppedForClose();
    });
    stopTimer_->start(stopWaitMs);
    run_->StopForClose();
}

void Main::QuitAfterRun() {
    m_nExitCode = run_->PrintResults();
    QTimer::singleShot(0, this, &QWidget::close);
}

void Main::NoDriveUnattended() {
    const auto& g = gMainGlobal;
    // With a display the automatic start waits for a drive; unattended, nobody plugs one in.
    if (!g.bUnattended || !g.bAutoExecuteQuit || !g.bAutoExecute || closing_) return;
    if (g_nKQChipConnectedNum != 0 || run_->Active()) return;
    gMainGlobal.bAutoExecute = 0;
    commandBar.AutoTestTimer->stop();
    ShowErrorBox("No drive was found.");
    QuitAfterRun();
}

void Main::StoppedForClose() {
    stopTimer_->stop();
    // Gone, not hidden: its own show timer could still bring it back after the window closed, and a
    // dialog left visible keeps the program from ending.
    delete stopProgress_;
    stopProgress_ = nullptr;
    close();
}

void Main::FormDestroy() {
    std::vector<mainfiles::NamedBounds> panels;
    for (const PortRow& r : tbl_PortCtrl.port) {
        const QRect g = r.PortPanel->geometry();
        panels.push_back({r.PortPanel->objectName().toStdString(), {g.x(), g.y(), g.width(), g.height()}});
    }
    const QRect m = geometry();
    std::string error;
    const auto path = std::filesystem::path(m_sProgramFolder) / mainfiles::kStyleFileName;
    if (!mainfiles::WriteStyleFile(path, panels, {x(), y(), m.width(), m.height()}, &error))
        DebugLogPrint("FormDestroy: %s could not be written: %s\n", path.c_str(), error.c_str());
}

void Main::SaveOnClose() {
    UpdateUI2Struct();
    if (IsRewrite()) return;
    // A settings file that did not load is not replaced by what the window holds instead.
    if (!m_bSettingsLoaded) {
        DebugLogPrint("Close: the settings were not loaded; the settings file is left as it is\n");
        return;
    }
    // Each reports its own failure in a box, naming the file; closing goes on either way. What
    // was entered on the pages since the file was read or saved is saved whatever START found.
    const bool entered = SettingsReadsAndSaves() != m_nSettingsReadOrSaveShown ||
                         settingsPages->form().model().ValueEdits() != m_nSettingsEditsShown;
    if (const std::string why = SettingsLeftAtClose(); !why.empty() && !entered)
        DebugLogPrint("Close: %s\n", why.c_str());
    else
        (void)SaveMPTINI();
    (void)SaveYieldCounters();
}

bool Main::SaveYieldCounters() {
    std::string error;
    if (mainfiles::WriteYieldCounters(LogFolderInUse(),
                                      {AP_INIState.TotalTestCount, AP_INIState.NumberOfPass}, &error))
        return true;
    ReportYieldSaveFailure(error);
    return false;
}

std::filesystem::path Main::LogFolderInUse() const {
    // The counters shown are the folder's in use: settings loaded since may name another, whose
    // own counters they would replace. START takes that one up (HoldLogFolder).
    return logFolderInUse_.empty() ? mainfiles::LogFolder(settings.m_sLogPath) : logFolderInUse_;
}

void Main::ReportYieldSaveFailure(const std::string& error) {
    const auto folder = LogFolderInUse();
    DebugLogPrint("The yield counters could not be saved: %s\n", error.c_str());
    ShowErrorBox(StrFormat("The yield counters could not be saved to %s.",
                           (folder / mainfiles::kYieldFileName).c_str()));
}
