#include "Fenmora/MainRun.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Fenmora/CapacitySetting.h"
#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/ProgressPicture.h"
#include "Fenmora/QueuedCalls.h"
#include "Fenmora/RecoveryModeGroup.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/forms/FlashChoice.h"
#include "KQLib/images/GdpParam.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/NandClass.h"
#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/procedures/V_ProcSortPages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/CodeBlockWorker.h"
#include "KQLib/run/DrivePreparation.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/run/ExecutionLog.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortWorker.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RdtImageLoad.h"
#include "KQLib/run/RunEndFiles.h"
#include "KQLib/run/RunIdentity.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/run/StationHandOut.h"
#include "KQLib/run/TestItemList.h"
#include "KQLib/settings/StationCounters.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/StopToken.h"

namespace {

constexpr int kDefaultWatchdogMs = 300000;

QString Q(const std::string& text) {
    return QString::fromStdString(PrintableText(text));
}

// An edit given the text it has lays that text out and repaints it again: the progress display
// would do so for two edits of every connected row, 128 rows, every tick.
void SetEditText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

int PortRows() {
    return std::clamp(g_TotalPortCount, 0, kMaxPorts);
}

bool Connected(u8 port) {
    return PortRecordSnapshot(port).nPortChipConnect != 0;
}

ConnectedPorts ConnectedNow() {
    ConnectedPorts connected;
    for (int p = 0; p < PortRows(); ++p) connected[p] = Connected(static_cast<u8>(p));
    return connected;
}

// The mode's test-item list with its checked lines, as the settings stand now.
RunTestItems CurrentTestItems() {
    return RunTestItemsOf(AP_INIState, AP_RDT_Param, CurrentProgramVariant() == ProgramVariant::Rewrite);
}

}  // namespace

MainRun::MainRun(Main& window, MainCommandBar& bar)
    : QObject(&window), w_(window), bar_(bar), calls_(new QueuedCalls(this)) {
    if (CurrentProgramVariant() == ProgramVariant::Rewrite)
        portBody = [this](PortSteps& s) { RunCodeBlockWorker(s, rewriteJob_, DriveCodeBlockProcedures()); };
    else
        portBody = [](PortSteps& s) { RunPortWorker(s, DrivePortProcedures()); };
    for (int p = 0; p < kMaxPorts; ++p) {
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, p] { Expired(static_cast<u8>(p)); });
        watchdogs_[static_cast<size_t>(p)] = t;
    }
    // The elapsed time of the run, in the window's status bar.
    auto* box = new QWidget;
    box->setFixedSize(290, 24);
    elapsed_ = new LabeledEdit(box, "Elapsed Time", 90);
    elapsed_->setObjectName("ElapsedTimeLabeledEdit");
    elapsed_->setGeometry(100, 1, 180, 22);
    elapsed_->setReadOnly(true);
    // How many connected drives the last run left out, beside the elapsed time: the rows that say
    // so may lie far below the first screen.
    notTested_ = new QLabel;
    notTested_->setObjectName("NotTestedLabel");
    notTested_->setStyleSheet(QString("QLabel { background-color: %1; color: black; font-weight: bold; "
                                      "padding: 1px 6px; }")
                                  .arg(panels::clAqua.name()));
    notTested_->hide();
    w_.statusBar()->addPermanentWidget(notTested_);
    w_.statusBar()->addPermanentWidget(box);
    elapsedTimer_ = new QTimer(this);
    elapsedTimer_->setObjectName("ElapsedTimer");
    elapsedTimer_->setInterval(kElapsedMs);
    connect(elapsedTimer_, &QTimer::timeout, this, &MainRun::ShowElapsedTime);
    progress_ = new QTimer(this);
    progress_->setObjectName("ProgressTimer");
    progress_->setInterval(kProgressMs);
    connect(progress_, &QTimer::timeout, this, [this] {
        ShowProgress();
        w_.ui.ProgressImage->Advance();
    });
}

MainRun::~MainRun() {
    CancelPreparation();
    if (preparation_.joinable()) preparation_.join();
    engine_.StopAll(StopReason::Shutdown);
    engine_.Join();
}

void MainRun::ExecuteButtonClick() {
    if (state_ != State::Idle) return;
    // The engine's workers still read the drives (a sort-result scan or a port's read): a run would
    // rewrite the settings and the rows they read from, and could not start its ports anyway.
    if (engine_.RunningCount() != 0) {
        DebugLogPrint("Execute: the ports' workers are still reading; nothing is started\n");
        return;
    }
    state_ = State::Preparing;
    refusal_.clear();
    leftOut_.clear();
    lostRecord_.clear();
    refused_.clear();
    refusedReasons_.clear();
    // The drives the scan found that no run can take: each has its line in the results.
    for (int p = 0; p < PortRows(); ++p) {
        const _PortDevInfo r = PortRecordSnapshot(static_cast<u8>(p));
        if (!r.nPortFound || r.nPortChipConnect) continue;
        refused_.push_back(static_cast<u8>(p));
        refusedReasons_.push_back(FoundNotTestedReason(r.ChipFamilyCode));
        DebugLogPrint("Port(%d) is not tested: %s\n", p + 1, refusedReasons_.back().c_str());
    }
    Lock();
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    identity_ = MakeRunIdentity(platform::clock().LocalTime(), g_FwFileInfo.sGdpVersion, rewrite);
    ApplyRunIdentity(identity_);
    // The connected rows start yellow and empty; a sort-result scan's verdicts go with it.
    if (w_.portPanels) w_.portPanels->DropScanVerdicts();
    for (int p = 0; p < PortRows(); ++p) {
        const u8 port = static_cast<u8>(p);
        if (!Connected(port)) continue;
        PortRow& row = w_.tbl_PortCtrl.port[port];
        row.PortCGuage->setValue(0);
        row.PortPanel->setColor(panels::clYellow);
        WritePortRecord(port, [](_PortDevInfo& r) { r.nExecuteStatus = kExecIdle; });
        SetPortStatus(port, std::string());
        SetPortStatus2(port, std::string());
    }
    // A control that does not parse refuses the run; its message names it.
    if (!w_.UpdateUI2Struct()) {
        Close();
        return;
    }
    // A die map the tables cannot hold refuses the run, as an unsaved one does.
    if (std::string refusal; !SetDieReMapPara(AP_INIState, AP_FlashSet, &refusal)) {
        ShowErrorBox(refusal);
        Close();
        return;
    }
    NoteRunVerdictShape();
    w_.UpdateDrawPanel();
    DebugLogPrint("%s", ExecuteStartLogLine(AP_INIState.ToolMode, identity_).c_str());
    if (!CheckExecuteNow()) {
        Close();
        return;
    }
    // The drives are asked and prepared off the window's thread; Prepared goes on from there.
    const std::vector<u8> ports = RunPorts();
    cancelled_ = false;
    preparation_ =
        std::jthread([this, ports, settings = DrivePreparationSettingsFromRecords()](std::stop_token token) {
            platform::ScopedStopToken installed(token);
            DrivePreparation out = PrepareDrives(ports, settings);
            calls_->Post([this, ports, out = std::move(out)] { Prepared(ports, out); });
        });
}

void MainRun::ShowCheckErrors(const std::vector<std::string>& errors) {
    w_.portPanels->checkErrList.clear();
    for (const std::string& e : errors) w_.portPanels->checkErrList << QString::fromStdString(e);
    w_.portPanels->seq.ExclamationMarkSpeedButton->setVisible(!errors.empty());
}

void MainRun::CheckBeforeExecuteQuietly() {
    std::vector<u8> connected;
    for (int p = 0; p < PortRows(); ++p)
        if (Connected(static_cast<u8>(p))) connected.push_back(static_cast<u8>(p));
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    ShowCheckErrors(
        CheckBeforeExecute(AP_INIState, PreRunInputsFromRecords(connected, rewrite), false).errors);
}

bool MainRun::CheckExecuteNow() {
    const auto& s = AP_INIState;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    // The log folder the run's records go to: the settings may name another since the program
    // started, which another copy may hold.
    if (std::string why; !w_.HoldLogFolder(&why)) {
        refusal_ = why;
        ShowErrorBox(why);
        return false;
    }
    preformat_ = ResolvePreformat(s);
    for (const std::string& line : preformat_.logLines) DebugLogPrint("%s", line.c_str());
    ExecuteCheckInputs in;
    in.rewrite = rewrite;
    if (rewrite && !MakeRawDataFolder()) return false;
    // The operator's confirmations, in order, up to the first "No" (an unattended run answers No).
    for (const platform::PromptQuestion& q : ExecuteQuestions(s, AP_RDT_Param, preformat_)) {
        if (platform::prompt().Ask(q) == platform::PromptAnswer::Yes) continue;
        (q.caption == "Erase Search" ? in.eraseSearchConfirmed : in.fastSortConfirmed) = false;
        break;
    }
    const RunTestItems items = CurrentTestItems();
    in.testItemLines = static_cast<int>(items.lines.size());
    in.testItemsChecked = static_cast<int>(items.checked.size());
    in.dieRemapDirty = g_bDieRemapDirty != 0;
    // The chosen flash type in the records, as the flash choice leaves it, before the checks that
    // read it (the microcode section, the firmware files, the cell type).
    w_.formHooks().ChangeGlobalParameter();
    if (const std::optional<std::string> why = FlashChoiceRefusal(s)) in.flashChoiceRefusal = *why;
    in.cmdOpBinFound = CheckCmdOpBin() != 0;
    CheckGDPBin(g_bFormReady != 0);
    if (rewrite || ((s.ToolMode == kToolMpt || s.ToolMode == kToolSort) && s.TestItemEnable[kErrDownload]))
        w_.formHooks().BinFileChkClick();
    std::vector<u8> connected;
    for (int p = 0; p < PortRows(); ++p)
        if (Connected(static_cast<u8>(p))) connected.push_back(static_cast<u8>(p));
    if (!rewrite) {
        // The capacity figures for the settings as they now stand (the timing files first); the
        // checks below read what they leave.
        w_.settings.ReadFlashTimingFiles();
        if (!w_.capacitySetting->CalcIDEMAtoRatioButtonClick())
            in.capacityRefusal = w_.capacitySetting->lastMessage;
    }
    // The SN mask check (and the WWN mask check with the customer bit) on the settings as they
    // now stand, once the pages' values are in the records; SNLength becomes the mask's length
    // before the run's numbers are worked out.
    if (!rewrite) {
        const SerialFormatVerdict format = ExecuteSerialFormatChecks(s, g_bFormReady != 0);
        if (format.snLength) AP_INIState.SNLength = static_cast<u8>(*format.snLength);
        g_bSNFormatErr = format.error ? 1 : 0;
        for (const std::string& m : format.messages) DebugLogPrint("%s\n", m.c_str());
        in.serialFormatMessages = format.messages;
    }
    in.serialFormatError = g_bSNFormatErr != 0;
    FillExecuteInputsFromRecords(in, connected);
    if (rewrite && w_.recoveryMode) {
        // The job's switches are taken once per run: every port's worker reads this copy.
        rewriteJob_ = w_.recoveryMode->Job();
        rewriteJob_.keepFwBinDpd = s.bKeepFwBinDpd != 0;
        rewriteJob_.backupOnly = s.bBackupCBOnly != 0;
        rewriteJob_.loadFwFromFolder = s.bLoadFwFromFolder != 0;
        in.loadFwFromFolder = rewriteJob_.loadFwFromFolder;
        in.fwFolder = rewriteJob_.indexFile;
    }
    std::optional<ExecuteRefusal> refusal = CheckExecute(s, AP_RDT_Param, preformat_, in);
    // SORT: the sorting settings and the sorting program are read only once every check before
    // them has passed, and the checks after them run on what was read.
    if (!rewrite && s.ToolMode == kToolSort && (!refusal || refusal->check > ExecuteCheckId::FastSort)) {
        in.sortSettingsRead = ReadSORTIni(AP_Param.sSortIni) != 0;
        if (in.sortSettingsRead) {
            u8* image = AP_OtSet.pRdtImageBuf;
            in.rdtImage = LoadRdtImage(AP_Param.sRunFwBin,
                                       image ? std::span<u8>(image, kProgramImageSize) : std::span<u8>());
        }
        refusal = CheckExecute(s, AP_RDT_Param, preformat_, in);
    }
    if (refusal && refusal->check == ExecuteCheckId::PreRun)
        ShowCheckErrors(refusal->checkErrors);
    else if (!refusal)
        ShowCheckErrors({});
    if (!refusal) return true;
    if (!refusal->logLine.empty()) DebugLogPrint("%s", refusal->logLine.c_str());
    if (!refusal->message.empty()) {
        DebugLogPrint("Execute refused: %s\n", refusal->message.c_str());
        ShowErrorBox(refusal->message);
    } else
        refusal_ = refusal->logLine;
    return false;
}

bool MainRun::MakeRawDataFolder() {
    const std::filesystem::path folder = platform::ProgramFolder() / "Raw_Data";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        DebugLogPrint("create dir Fail(00) !!\n");
        ShowErrorBox("Cannot create root directory 0 .");
        return false;
    }
    // Every port backs up into it: a folder that takes no file would fail them all, one by one.
    std::string why;
    if (!platform::FolderWritable(folder.string(), &why)) {
        DebugLogPrint("Execute refused: %s cannot be written: %s\n", folder.c_str(), why.c_str());
        ShowErrorBox(StrFormat("Cannot write to %s (%s); nothing is started.", folder.c_str(), why.c_str()));
        return false;
    }
    // No port runs yet: what killed saves and unfinished backups left there can go.
    RemoveStaleCodeBlockTemporaries();
    RemoveUnfinishedCodeBlockBackups();
    return true;
}

void MainRun::Prepared(std::vector<u8> ports, const DrivePreparation& out) {
    preparation_.join();
    if (state_ != State::Preparing) return;
    for (u8 port : out.commandTimeout)
        WritePortRecord(port, [](_PortDevInfo& r) { r.nExecuteStatus = kExecCmdTimeout; });
    if (cancelled_) {
        refusal_ = "Execute: stopped while the drives were prepared; nothing is started\n";
        DebugLogPrint("%s", refusal_.c_str());
        Close();
        return;
    }
    if (out.refusal) {
        ShowErrorBox(*out.refusal);
        Close();
        return;
    }
    if (!HandOut(ports)) {
        Close();
        return;
    }
    ApplyPreformat(AP_INIState, preformat_);
    SetNandClass();
    MarkLeftOutPorts(ports);
    Launch(ports);
}

bool MainRun::StartPorts(const std::vector<u8>& ports) {
    if (state_ != State::Idle) return false;
    state_ = State::Preparing;
    Lock();
    for (u8 port : ports)
        if (port < kMaxPorts) BeginPortRun(port);
    return Launch(ports);
}

bool MainRun::Launch(const std::vector<u8>& ports) {
    std::array<PortIdentity, kMaxPorts> identities;
    for (u8 port : ports) {
        if (port >= kMaxPorts) continue;
        const _PortDevInfo r = PortRecordSnapshot(port);
        const PortBarcodeBuffers& scanned = PortBarcodes();
        identities[port] = {PrintableField(r.sSN),         PrintableField(r.sWWN),
                            PrintableField(r.sPSID),       scanned.sPortBarcodeSN[port],
                            scanned.sPortBarcodeWWN[port], noNumberReason_[port]};
    }
    // What every port's parameter block and SORT settings record carry goes into the settings
    // records now, before any port works: a port's worker never writes the records the others read.
    StoreGdpMaxCounts();
    if (AP_INIState.ToolMode == kToolSort) StoreRdtSettingCorrections();
    auto config = MakeRunConfig(AP_INIState, AP_RDT_Param, CurrentTestItems().checked, identities);
    results_.clear();
    // A SORT run's ports take only result blocks of this run in a later sort-result scan.
    // An MPT run's inherit step judges by the sorting run's record: START keeps it.
    const bool sortRun = SortRunRecorded();
    const bool keepsSortRun = AP_INIState.ToolMode == kToolMpt;
    results::NewRunStart();
    for (u8 port : ports) results::NoteRunStart(port, sortRun, keepsSortRun);
    // Saves whose names change from run to run never meet the temporaries their killed saves
    // left: they go now, while no save of them runs.
    RemoveStaleErrorReportTemporaries(mainfiles::LogFolder(w_.settings.m_sLogPath));
    RemoveStaleDumpTemporaries(w_.m_sProgramFolder);
    generation_ = engine_.Start(config, ports, portBody, [this](const PortRunEnd& end) {
        // On the worker's thread: the window takes the end in its own turn.
        calls_->Post([this, end] { PortEnded(end); });
    });
    if (generation_ == 0) {
        refusal_ = "Execute: the previous run's work has not ended; nothing is started\n";
        DebugLogPrint("%s", refusal_.c_str());
        Close();
        return false;
    }
    state_ = State::Running;
    const std::vector<u8> started = engine_.Started();
    remaining_ = started.size();
    const int ms = watchdogMs >= 0 ? watchdogMs
                   : AP_INIState.TimeOut != 0
                       ? static_cast<int>(std::min<u32>(AP_INIState.TimeOut, std::numeric_limits<int>::max()))
                       : kDefaultWatchdogMs;
    for (u8 port : started) watchdogs_[port]->start(ms);
    if (started.empty()) {
        Close();
        return true;
    }
    w_.ui.ProgressImage->Start();
    progress_->start();
    ShowProgress();
    w_.ui.ProgressImage->Advance();
    return true;
}

std::vector<u8> MainRun::RunPorts() const {
    const auto& s = AP_INIState;
    std::vector<u8> ports;
    for (int p : RunPortOrder(s.EnAutoAlignmentByPortMapping != 0, s.DevicePortNum, ConnectedNow()))
        ports.push_back(static_cast<u8>(p));
    return ports;
}

bool MainRun::SortRunRecorded() {
    return AP_INIState.ToolMode == kToolSort && CurrentProgramVariant() != ProgramVariant::Rewrite;
}

void MainRun::MarkLeftOutPorts(const std::vector<u8>& ports) {
    leftOutByMapping_ = AP_INIState.EnAutoAlignmentByPortMapping != 0;
    forecastLeftOut_ = false;
    const std::string text = " " + NotTestedText(leftOutByMapping_);
    for (int p : LeftOutPorts(ConnectedNow(), std::vector<int>(ports.begin(), ports.end()))) {
        const u8 port = static_cast<u8>(p);
        leftOut_.push_back(port);
        // An earlier run's error code would let the row's "?" open that run's failure report.
        WritePortRecord(port, [](_PortDevInfo& r) {
            r.nExecuteStatus = kExecNotTested;
            r.nErrorCode = kErrNoError;
            r.nLogErrorCode = kErrNoError;
            r.bRecordNotKept = 0;
        });
        SetPortStatus(port, text);
        SetPortStatus2(port, " ");
        SetPortProgress(port, 0);
        SetPortSerial(port, std::string(), std::string());  // nothing of an earlier run
        // A SORT run that does not take the drive leaves it no result: a later scan shows it
        // without one, never the pass of an earlier run.
        if (SortRunRecorded()) results::NoteRunStart(port, true);
        DebugLogPrint("Port(%d) is not tested: the run takes %zu drives, not this one\n", p + 1,
                      ports.size());
    }
    if (!leftOut_.empty()) w_.UpdateDrawPanel();
}

bool MainRun::HandOut(const std::vector<u8>& ports) {
    const auto& s = AP_INIState;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    // Serial numbers and WWNs, in start order, only where the run writes them to its drives.
    // A drive that did not answer before the run fails at once: it is given nothing.
    const std::vector<int> order(ports.begin(), ports.end());
    ConnectedPorts failedBefore;
    for (u8 port : ports)
        if (PortRecordSnapshot(port).nExecuteStatus == kExecCmdTimeout) failedBefore.set(port);
    const SerialRunConfig numbering = SerialRunConfigFromSettings();
    // The reuse list is taken from a copy: a START refused here gives nothing out of it.
    SerialReuseList reuse = RunSerialReuseList();
    const RunHandOut handOut = HandOutRunPorts(order, numbering, SerialCountersFromSettings(), reuse,
                                               PortBarcodes(), s.EnPPID != 0, s.EnPSID != 0, failedBefore);
    // An operator at the window scans what is missing and starts again; unattended, nobody can, and
    // those ports fail with the reason while the others run.
    if (const std::vector<int> missing = PortsWithoutScannedNumber(handOut);
        !missing.empty() && !gMainGlobal.bUnattended) {
        std::string ports;
        for (int p : missing) ports += StrFormat("%sPort(%d)", ports.empty() ? "" : ", ", p + 1);
        std::string lines;
        for (const PortHandOut& h : handOut.ports)
            if (h.why == NoNumber::NotScanned)
                lines += StrFormat("\nPort(%d): %s", h.port + 1, h.reason.c_str());
        refusal_ = "No serial number to write for " + ports +
                   "; nothing is started. Scan each drive's serial number into its box, then press START "
                   "again." +
                   lines;
        DebugLogPrint("Execute refused: %s\n", refusal_.c_str());
        ShowErrorBox(refusal_);
        return false;
    }
    // The counters and the device sequence this run takes are saved together before any drive is
    // written, so that a number is never handed out twice and the file holds the run's sequence,
    // whatever happens to the run. The rewrite program hands out nothing and leaves the file as it is.
    if (!rewrite) {
        // The counters come from the station's counters file, as it is on disk under its lock; the
        // numbers they move past are recorded beside it before they move.
        StationCounters& station = TheStationCounters();
        std::string why;
        const std::string countersFile = (platform::ProgramFolder() / "VARODE.ini").string();
        if (!station.IsCountersFile(countersFile) &&
            station.Open(countersFile, &why) != platform::KeptLockResult::Taken)
            why = "the station's counters cannot be used: " + why;
        else
            why = StationHandOutRefusal(handOut, SerialCountersFromSettings(), numbering,
                                        PrintableField(s.OUI));
        if (!why.empty()) {
            refusal_ =
                "The serial numbers and WWNs of this run cannot be given; nothing is started: " + why + ".";
            DebugLogPrint("Execute refused: %s\n", refusal_.c_str());
            ShowErrorBox(refusal_);
            return false;
        }
        std::string startTime = identity_.startTimeText;
        while (!startTime.empty() && (startTime.back() == '\t' || startTime.back() == ' '))
            startTime.pop_back();
        bool countersSaved = true;
        const auto saveCounters = [&] {
            countersSaved = SaveRunStart(w_.settings.m_sIniFile, handOut.after,
                                         s.EnAutoAlignmentByPortMapping != 0, s.DevicePortNum);
            return countersSaved;
        };
        if (!KeepStationHandOut(handOut, SerialCountersFromSettings(), PrintableField(s.OUI), startTime,
                                saveCounters, &why)) {
            ShowErrorBox(
                countersSaved
                    ? StrFormat("The numbers of this run cannot be kept: %s; nothing is started.",
                                why.c_str())
                    : StrFormat("The serial-number counters could not be saved to %s; nothing is started.",
                                w_.settings.m_sIniFile.c_str()));
            return false;
        }
        // The counters moved on: the pages show them, so the next Execute copies them back as they are.
        w_.UpdateStruct2UI();
    }
    RunSerialReuseList() = reuse;
    noNumberReason_ = {};
    for (const PortHandOut& h : handOut.ports) {
        if (h.snOutOfRange && h.port >= 0 && h.port < kMaxPorts) noNumberReason_[h.port] = h.reason;
        const u8 port = static_cast<u8>(h.port);
        BeginPortRun(port);
        WritePortRecord(port, [&](_PortDevInfo& r) { PreparePortRecord(r, h); });
        const _PortDevInfo r = PortRecordSnapshot(port);
        // The WWN as the port's work will show it, so the row does not change its form mid-run.
        SetPortSerial(port, PrintableField(r.sSN), ShownWwn(r.sWWN, s.OUI, s.EnWWN != 0));
    }
    // Every port that gets no serial number, in one message before the ports start.
    if (const std::string message = EndSerialNumberMessage(handOut); !message.empty()) ShowErrorBox(message);
    return true;
}

void MainRun::PortEnded(const PortRunEnd& end) {
    if (end.generation != generation_ || state_ != State::Running) return;
    watchdogs_[end.port]->stop();
    CountPortYield(end.record.nResult, AP_INIState.TotalTestCount, AP_INIState.NumberOfPass);
    results_.push_back({end.port, end.record.nExecuteStatus, end.record.nLogErrorCode, {}});
    DebugLogPrint("Port(%d) ended: state %d, error code %d\n", end.port + 1, end.record.nExecuteStatus,
                  end.record.nErrorCode);
    emit portEnded(end.port);
    if (remaining_ > 0 && --remaining_ == 0) Close();
}

void MainRun::Expired(u8 port) {
    if (state_ == State::Running) engine_.Expire(port, generation_);
}

void MainRun::StopButtonClick() {
    if (state_ == State::Preparing) CancelPreparation();
    if (state_ != State::Running) return;
    for (u8 port : engine_.Started()) {
        if (!engine_.Running(port)) continue;
        DebugLogPrint("port %d\n", port + 1);
        watchdogs_[port]->stop();  // the stop is the operator's, not a time-out
        engine_.Stop(port, StopReason::Operator);
    }
}

void MainRun::CancelPreparation() {
    cancelled_ = true;
    if (preparation_.joinable()) preparation_.request_stop();
}

void MainRun::StopForClose() {
    if (state_ == State::Preparing) CancelPreparation();
    for (QTimer* t : watchdogs_) t->stop();
    engine_.StopAll(StopReason::Shutdown);
}

void MainRun::ShowProgress() {
    w_.ui.ProgressImage->DrawFrame();
    auto& ctl = w_.tbl_PortCtrl;
    for (int p = 0; p < PortRows(); ++p) {
        const u8 port = static_cast<u8>(p);
        if (!Connected(port)) continue;
        const PortDisplay d = PortDisplaySnapshot(port);
        PortRow& row = ctl.port[port];
        row.StyleLabel1->setText(Q(d.status));
        row.StyleLabel2->setText(Q(d.status2));
        row.PortCGuage->setValue(d.progress);
        SetEditText(row.PortLEdit, Q(d.sn));
        SetEditText(row.PortLEditWWN, Q(d.wwn));
        row.PortTestPanel->setCaption(Q(d.status));
        for (int j = 0; j < kBlockPanels; ++j) {
            BlockRow& b = ctl.block[j];
            if (AP_INIState.BlockDevice2PortNum[j] != port || !b.BlockPanel->isEnabled()) continue;
            b.BlockLabel[0]->setText(Q(d.status));
            b.BlockCGuage->setValue(d.progress);
            SetEditText(b.BlockSN, Q(d.sn));
            SetEditText(b.BlockWWN, Q(d.wwn));
        }
    }
}

void MainRun::SetRunControlsEnabled(bool enabled, bool showRows) {
    auto& ui = w_.ui;
    // The page of the rows, Execute and Stop stays usable and in front.
    QWidget* runPage = ui.StyleScrollBox->parentWidget();
    for (QAction* a : w_.menuBar()->actions()) a->setEnabled(enabled);
    for (QWidget* page : ui.pages) page->setEnabled(enabled || page == runPage);
    // The rows' buttons and edits are locked, not the rows: what the rows say stays legible and
    // every row can still be scrolled to.
    w_.portPanels->LockRowControls(!enabled);
    bar_.ExecuteButton->setEnabled(enabled);
    bar_.ResetYieldButton->setEnabled(enabled);
    bar_.RefreshButton->setEnabled(enabled);
    bar_.Get_EasySR_Btn->setEnabled(enabled);
    w_.portPanels->seq.DevicePortNumGroupBox->setEnabled(enabled);
    w_.portPanels->seq.SeqSpeedButton->setEnabled(enabled);
    bar_.StopSpeedButton->setEnabled(true);
    // A run or a scan shows the rows. A command of another page ("Analysis Result ") keeps that
    // page in front, locked with the others, while it works and while its messages wait for OK.
    if (!enabled) {
        keepPage_ = !showRows;
        if (showRows) ui.SettingPageControl->setCurrentWidget(runPage);
    } else if (keepPage_) {
        keepPage_ = false;
    } else {
        ui.SettingPageControl->setCurrentWidget(runPage);
    }
}

void MainRun::Lock() {
    SetRunControlsEnabled(false);
    bar_.SortStatusTimer->stop();
    w_.m_bRunning = 1;
    elapsed_->clear();
    startMs_ = platform::clock().NowMs();
    elapsedTimer_->start();
}

void MainRun::LockWindow(bool showRows) {
    SetRunControlsEnabled(false, showRows);
}

void MainRun::UnlockWindow() {
    SetRunControlsEnabled(true);
    // The settings lock disables what it guards again; Stop stays usable either way.
    if (CurrentProgramVariant() != ProgramVariant::Rewrite) w_.formHooks().LockButtonClick();
    bar_.StopSpeedButton->setEnabled(true);
}

void MainRun::ShowNotTestedCount() {
    const bool byMapping = AP_INIState.EnAutoAlignmentByPortMapping != 0;
    std::string text;
    if (forecastLeftOut_ && !Active()) {
        const std::vector<u8> ports = RunPorts();
        text = LeftOutForecast(
            LeftOutPorts(ConnectedNow(), std::vector<int>(ports.begin(), ports.end())).size(), byMapping);
    } else {
        size_t count = 0;
        for (int p = 0; p < PortRows(); ++p) {
            const _PortDevInfo r = PortRecordSnapshot(static_cast<u8>(p));
            count += r.nPortChipConnect && r.nExecuteStatus == kExecNotTested;
        }
        text = NotTestedSummary(count, byMapping);
    }
    // The drives the scan found that no run can take ("Not ZV") are not tested either: the line
    // names them too, by reason.
    std::map<std::string, std::vector<u8>> found;
    for (int p = 0; p < PortRows(); ++p) {
        const _PortDevInfo r = PortRecordSnapshot(static_cast<u8>(p));
        if (r.nPortFound && !r.nPortChipConnect)
            found[FoundNotTestedReason(r.ChipFamilyCode)].push_back(static_cast<u8>(p));
    }
    for (const auto& [reason, ports] : found)
        text += (text.empty() ? "" : "; ") + FoundNotTestedLine(ports, reason);
    notTested_->setText(QString::fromStdString(text));
    notTested_->setVisible(!text.empty());
}

void MainRun::ShowElapsedTime() {
    if (!(AP_INIState.DisableMptLog & 0x40))
        DebugLogPrint(
            "============================================START ElapsedTimer "
            "============================================\n");
    const u64 ms = platform::clock().NowMs() - startMs_;
    elapsed_->setText(QString::fromStdString(ElapsedTimeText(static_cast<std::int64_t>(ms / 1000))));
}

void MainRun::Unlock() {
    // The run's whole time stays shown.
    if (elapsedTimer_->isActive()) ShowElapsedTime();
    elapsedTimer_->stop();
    w_.m_bRunning = 0;
    UnlockWindow();
}

void MainRun::Close() {
    // The rows of the ports that ended last are painted as those of the others were, while the run
    // still goes, before anything of the run's end reads their records.
    if (w_.portPanels) w_.portPanels->UpdateDrawPanelIfDue();
    const bool ran = state_ == State::Running;
    started_ = ran;
    state_ = State::Closing;
    for (QTimer* t : watchdogs_) t->stop();
    if (progress_->isActive()) {
        progress_->stop();
        ShowProgress();  // the last values the workers wrote ("Pass", 100) stay on the rows
    }
    Unlock();
    if (ran) {
        w_.ShowYieldCount();
        // The log, then the counters, saved at once: a program killed after this run still numbers
        // its next lines ("No.") on from this run's total, and one killed between the two has not
        // counted a run its log lacks.
        WriteRunFiles();
    }
    w_.UpdateDrawPanel();
    w_.ui.ProgressImage->Finish();
    const auto& s = AP_INIState;
    if (s.CheckDeviceCount != 0) {
        int pass = 0, fail = 0;
        for (int p = 0; p < PortRows(); ++p) {
            const _PortDevInfo r = PortRecordSnapshot(static_cast<u8>(p));
            if (!r.nPortChipConnect) continue;
            DebugLogPrint("Count Test 2: pPortDevInfoTmp->nPortChipConnect (%d)\n", p);
            pass += r.nExecuteStatus == kExecPass;
            fail += r.nExecuteStatus == kExecFail;
            DebugLogPrint("bPasscount=%d bFailcount=%d\n", pass, fail);
        }
        if (pass + fail != s.CheckDeviceCount) ShowErrorBox("Device Number Mismatch! Please check it.");
    }
    // The rewrite program never writes the settings file, and a run that did not start saves
    // nothing: what it refused (a device sequence, a value) would be saved for the next start.
    if (ran && s.AutoSaveIni && CurrentProgramVariant() != ProgramVariant::Rewrite) {
        DebugLogPrint("===================== Auto Save VArode Ini\n");
        (void)w_.SaveMPTINI();  // a failure is shown in its own box, naming the file
    }
    state_ = State::Idle;
    emit runEnded();
    w_.scan().RunEnded();
}

int MainRun::PrintResults() const {
    if (!started_) {
        // The refusal's message went to standard error already, unless it had none.
        std::string reason = refusal_;
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
        std::fprintf(stderr, "[Execute] The run did not start%s%s\n", reason.empty() ? "." : ": ",
                     reason.c_str());
        PrintRefusedLines();
        std::fflush(stderr);
        return kExitNotRun;
    }
    std::vector<PortResult> byPort = results_;
    for (u8 port : leftOut_) byPort.push_back({port, kExecNotTested, 0, {}});
    for (size_t i = 0; i < refused_.size(); ++i)
        byPort.push_back({refused_[i], kExecNotTested, 0, refusedReasons_[i]});
    std::sort(byPort.begin(), byPort.end(),
              [](const PortResult& a, const PortResult& b) { return a.port < b.port; });
    std::vector<i32> states;
    for (const PortResult& r : byPort) {
        const std::string why = r.state == kExecNotTested
                                    ? r.reason
                                    : DetailReason(ErrorDetailBuffers().Read(r.port, r.errorCode));
        std::printf("%s\n", PortResultLine(r.port, r.state, r.errorCode, why).c_str());
        states.push_back(r.state);
    }
    if (!logFileName_.empty()) std::printf("Execution log: %s\n", logFileName_.c_str());
    std::fflush(stdout);
    // The exit code says a drive was not tested; this line says how many and which.
    if (!leftOut_.empty())
        std::fprintf(stderr, "[Execute] %s\n", NotTestedLine(leftOut_, leftOutByMapping_).c_str());
    PrintRefusedLines();
    // A run whose record was not kept is not a pass, whatever its drives did.
    for (const std::string& lost : lostRecord_)
        std::fprintf(stderr, "[Execute] The run's record was not kept: %s\n", lost.c_str());
    std::fflush(stderr);
    return RunExitCode(states, lostRecord_.empty());
}

void MainRun::PrintRefusedLines() const {
    // One line for each reason, the reasons in the order of their first port.
    std::vector<std::string> reasons;
    for (const std::string& why : refusedReasons_)
        if (std::find(reasons.begin(), reasons.end(), why) == reasons.end()) reasons.push_back(why);
    for (const std::string& why : reasons) {
        std::vector<u8> ports;
        for (size_t i = 0; i < refused_.size(); ++i)
            if (refusedReasons_[i] == why) ports.push_back(refused_[i]);
        std::fprintf(stderr, "[Execute] %s\n", FoundNotTestedLine(ports, why).c_str());
    }
}

void MainRun::WriteRunFiles() {
    const auto& s = AP_INIState;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    RunFilesInput in;
    in.logFolder = w_.LogFolderInUse();
    in.log = ExecutionLogSettingsOf(s, CurrentTestItems().lines, rewrite);
    in.totalTestCount = s.TotalTestCount;
    in.startTimeText = identity_.startTimeText;
    in.endTime = platform::clock().LocalTime();
    in.sectorsPerPage = AP_Flash.ucSectorPerPage;
    in.snErrReuse = s.SNErrReuse != 0;
    if (rewrite && s.EnOutputAutoMPResult) {
        in.resultIni = std::filesystem::path(w_.m_sProgramFolder) / "result.ini";
        // Every drive the scan found has its line: those the run did not take say why.
        const auto notTested = [&](u8 port, const std::string& why) {
            in.notTested.push_back({PrintableField(PortRecordSnapshot(port).DevicePath), why});
        };
        for (u8 port : leftOut_) notTested(port, NotTestedReason(leftOutByMapping_));
        for (size_t i = 0; i < refused_.size(); ++i) notTested(refused_[i], refusedReasons_[i]);
    }
    ExecutionLogName& log = s.ToolMode == kToolSort ? w_.m_sortLog : w_.m_mptLog;
    const RunEndFiles end = WriteRunEndFiles(in, log, engine_.Started(), {s.TotalTestCount, s.NumberOfPass});
    const RunFilesResult& result = end.files;
    // Empty when the log could not be written (its error box says so).
    logFileName_ = result.logFileName;
    if (!result.message.empty()) ShowErrorBox(result.message);
    if (!end.countersSaved) w_.ReportYieldSaveFailure(end.countersError);
    lostRecord_ = end.LostFiles();
    if (!end.RecordKept()) {
        // The drives were tested all the same; their rows say that this run's record is not kept.
        for (u8 port : engine_.Started())
            WritePortRecord(port, [](_PortDevInfo& r) { r.bRecordNotKept = 1; });
        std::string files;
        for (const std::string& lost : lostRecord_) files += "\n" + lost;
        ShowErrorBox("The run's record was not kept:" + files);
    }
    if (in.snErrReuse) RunSerialReuseList().Update(result.failedDownloadSns);
}
