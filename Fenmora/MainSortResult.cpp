/*
 * Runs the window's sorting-result commands one at a time: reading every connected drive or a
 * single one, filing all results or the die information, and polling the drives' sorting status.
 * Begin claims mode_ and locks the window, and End releases both. The reads run on the run's port
 * engine with a watchdog per port, while the filing and the polls have threads of their own. Work
 * off the window's thread hands its outcome back through calls_, so mode_, generation_, remaining_
 * and the controls are handled on the window's thread. A finished scan may go straight on to the
 * filing, and a poll arms the timer for the next one while a drive is still sorting.
 */
#include "Fenmora/MainSortResult.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/ProgressPicture.h"
#include "Fenmora/QueuedCalls.h"
#include "KQLib/forms/DieRemap.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunConfig.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/transport/PortTiming.h"
#include "platform/Paths.h"
#include "platform/StopToken.h"

namespace {

// Five minutes for each port, used when neither watchdogMs nor the TimeOut setting gives a time.
constexpr int kDefaultWatchdogMs = 300000;
// The command time limit, in seconds, that a single port's read sets for its port.
constexpr u32 kPortCommandTimeoutSec = 40;
// The period of the progress display during a scan, about twelve refreshes a second.
constexpr int kProgressMs = 83;

// The clamp keeps loops over the port count inside the kMaxPorts tables: a count below 0 gives no
// rows, one above kMaxPorts gives kMaxPorts.
int PortRows() {
    return std::clamp(g_TotalPortCount, 0, kMaxPorts);
}

bool Connected(u8 port) {
    return PortRecordSnapshot(port).nPortChipConnect != 0;
}

// Ascending and without duplicates, taken from the port records at the moment of the call. The
// commands keep this copy, so their list of ports stays the same until they end.
std::vector<u8> ConnectedPortList() {
    std::vector<u8> ports;
    for (int p = 0; p < PortRows(); ++p)
        if (Connected(static_cast<u8>(p))) ports.push_back(static_cast<u8>(p));
    return ports;
}

// None leaves the switch and shares the silver of the final return, as would a value that has no
// case.
QColor ColourOf(results::VerdictColour c) {
    switch (c) {
        case results::VerdictColour::Lime:
            return panels::clLime;
        case results::VerdictColour::Red:
            return panels::clRed;
        case results::VerdictColour::Yellow:
            return panels::clYellow;
        case results::VerdictColour::None:
            break;
    }
    return panels::clSilver;
}

}  // namespace

MainSortResult::MainSortResult(Main& window, MainCommandBar& bar)
    : QObject(&window), w_(window), bar_(bar), calls_(new QueuedCalls(this)) {
    for (int p = 0; p < kMaxPorts; ++p) {
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, p] {
            // Only these two modes put ports on the engine for this class. The generation tells
            // the engine which start the expiry belongs to.
            if (mode_ == Mode::Scan || mode_ == Mode::PortRead)
                w_.run().engine().Expire(static_cast<u8>(p), generation_);
        });
        watchdogs_[static_cast<size_t>(p)] = t;
    }
    progress_ = new QTimer(this);
    progress_->setInterval(kProgressMs);
    connect(progress_, &QTimer::timeout, this, &MainSortResult::ShowProgress);
    // Each poll re-arms the timer once it has ended, so the next comes 40 s after the last.
    bar_.SortStatusTimer->setSingleShot(true);
    connect(bar_.SortStatusTimer, &QTimer::timeout, this, &MainSortResult::SortStatusTimerTimer);
    connect(bar_.Get_EasySR_Btn, &QPushButton::clicked, this, &MainSortResult::Get_EasySR_BtnClick);
    // MainScan connects the same button for a run. This handler looks only at the modes of this
    // class, so a press during a run passes through it without effect.
    connect(bar_.StopSpeedButton, &QPushButton::clicked, this, &MainSortResult::StopButtonClick);
    // The port rows are made after the window's first paint (or when first used): bound then.
    if (w_.tbl_PortCtrl.port.made()) BindPortRows();
    // A block shows the port the device sequence put there, not the port of its own number.
    for (int j = 0; j < kBlockPanels; ++j)
        if (QPushButton* b = w_.tbl_PortCtrl.block[static_cast<size_t>(j)].BlockSortBtn)
            connect(b, &QPushButton::clicked, this,
                    [this, j] { StyletSortResultBtnClick(AP_INIState.BlockDevice2PortNum[j]); });
    // A default that only logs. The hook can be replaced, or left empty, since PortReadFinished
    // tests it before the call. The port is 0-based and the log shows it from 1.
    openDetailWindow = [](u8 port, u8 verdict) {
        DebugLogPrint("Port(%d): result %d read; the RDT detail window is not part of this tool yet\n",
                      port + 1, verdict);
    };
}

// The threads use poll_, portVerdict_ and calls_ through this object, so they are joined here,
// before any member is destroyed. The poll is asked to stop first; a filing thread is waited for
// without a request and runs to its end.
MainSortResult::~MainSortResult() {
    // Workers still reading report their end to this object: they end before it goes.
    if (mode_ == Mode::Scan || mode_ == Mode::PortRead) {
        w_.run().engine().StopAll(StopReason::Shutdown);
        w_.run().engine().Join();
    }
    if (pollThread_.joinable()) {
        pollThread_.request_stop();
        pollThread_.join();
    }
    if (workThread_.joinable()) workThread_.join();
}

// The one way into a command. False means that nothing was changed, so the caller only undoes what
// it did itself. After true, each path has to reach End, or the window stays locked and later
// commands are refused.
bool MainSortResult::Begin(Mode mode) {
    // A device scan probes the drives it finds: their result blocks are read after it.
    if (mode_ != Mode::Idle || w_.run().Active() || w_.scan().ScanRunning()) {
        DebugLogPrint("Sorting result: a run, scan or poll is on; the command waits for its end\n");
        return false;
    }
    mode_ = mode;
    // The die-information files are a command of "Analysis Result ": the window stays there.
    w_.run().LockWindow(mode != Mode::DieInfo);
    return true;
}

// Releases what Begin took. The scan request is queued, not called, so that the caller can begin a
// follow-up command first: ScanFinished calls End and then StartSaveAll, and the queued call then
// finds mode_ at SaveAll and does nothing. The End of that command posts another.
void MainSortResult::End() {
    for (QTimer* t : watchdogs_) t->stop();
    mode_ = Mode::Idle;
    w_.run().UnlockWindow();
    // A device scan asked for meanwhile follows, unless the command goes on (a scan's save-all).
    calls_->Post([this] {
        if (mode_ == Mode::Idle) w_.scan().RunEnded();
    });
}

// watchdogMs wins when it is 0 or more, then a TimeOut other than 0, then the default. The cap is
// there because QTimer takes an int: a TimeOut of 120000 is used as it is, 0 gives 300000, and
// 3000000000 becomes 2147483647.
int MainSortResult::WatchdogMs() const {
    return watchdogMs >= 0 ? watchdogMs
           : AP_INIState.TimeOut != 0
               ? static_cast<int>(std::min<u32>(AP_INIState.TimeOut, std::numeric_limits<int>::max()))
               : kDefaultWatchdogMs;
}

// Each port gets the full time from now. PortEnded, Stop and End stop the timers again.
void MainSortResult::ArmWatchdogs(const std::vector<u8>& ports) {
    const int ms = WatchdogMs();
    for (u8 port : ports) watchdogs_[port]->start(ms);
}

// Reads the results of all connected drives. The button is disabled first, and the checks that
// refuse the scan before the engine is asked enable it again on their way out.
void MainSortResult::Get_EasySR_BtnClick() {
    if (mode_ != Mode::Idle || w_.run().Active()) return;
    bar_.Get_EasySR_Btn->setEnabled(false);
    // The settings as the controls hold them, the die map they give, and the GDP image for them.
    w_.UpdateUI2Struct();
    // While this flag is set, MainScan puts scan requests and device events aside as pending, so
    // the ports are not scanned anew while the die map is made.
    w_.m_bRunning = 1;
    std::string refusal;
    const bool mapped = SetDieReMapPara(AP_INIState, AP_FlashSet, &refusal);
    w_.m_bRunning = 0;
    if (!mapped) {
        ShowErrorBox(refusal);
        bar_.Get_EasySR_Btn->setEnabled(true);
        return;
    }
    CheckGDPBin(g_bFormReady != 0);
    const std::vector<u8> ports = ConnectedPortList();
    const int n = static_cast<int>(ports.size());
    // A ConnectDevNum of 0 accepts any number of drives except none. Otherwise the count must
    // match exactly: with 4 set, 3 or 5 connected drives are refused.
    if (n == 0 || (AP_INIState.ConnectDevNum != 0 && AP_INIState.ConnectDevNum != n)) {
        ShowErrorBox("Please Make sure the Connection devices Number!!");
        bar_.Get_EasySR_Btn->setEnabled(true);
        return;
    }
    if (!Begin(Mode::Scan)) {
        bar_.Get_EasySR_Btn->setEnabled(true);
        return;
    }
    // The verdicts of the previous scan go: this scan gives the rows theirs.
    if (w_.portPanels) w_.portPanels->DropScanVerdicts();
    // Cleared before the workers start, so that words left by an earlier scan cannot be taken for
    // this one's.
    for (auto& rows : AP_RDT_Param.wRsltBlk)
        for (auto& row : rows) std::fill(std::begin(row), std::end(row), u16{0});
    // The callback only posts a copy of the end, and PortEnded handles it on the window's thread.
    // A generation of 0 means that no port was started, so no end will come and the lock is
    // released at once.
    generation_ = results::StartSortResultScan(
        w_.run().engine(), ports, results::SortScanSettingsFromRecords(),
        [this](const PortRunEnd& end) { calls_->Post([this, end] { PortEnded(end); }); });
    if (generation_ == 0) {
        End();
        return;
    }
    // Setting this after the start is in time even if a port finishes at once: its end is a queued
    // call, which cannot be handled before this method has returned to the event loop.
    remaining_ = ports.size();
    ArmWatchdogs(ports);
    w_.ui.ProgressImage->Start();
    w_.UpdateDrawPanel();
    progress_->start();
}

// To be called once for a set of rows, since a second connection would run the handler twice for
// each click. Rows without the button are passed over.
void MainSortResult::BindPortRows() {
    for (int p = 0; p < kMaxPorts; ++p)
        if (QPushButton* b = w_.tbl_PortCtrl.port[static_cast<size_t>(p)].StyletSortResultBtn)
            connect(b, &QPushButton::clicked, this, [this, p] { StyletSortResultBtnClick(p); });
}

// Draws from snapshots of the ports' display state, so the workers never touch a control. A port's
// progress also goes to each enabled block that the device sequence maps to it.
void MainSortResult::ShowProgress() {
    w_.ui.ProgressImage->Advance();
    for (u8 port : w_.run().engine().Started()) {
        const PortDisplay d = PortDisplaySnapshot(port);
        PortRow& row = w_.tbl_PortCtrl.port[port];
        row.PortCGuage->setValue(d.progress);
        for (int j = 0; j < kBlockPanels; ++j) {
            BlockRow& b = w_.tbl_PortCtrl.block[static_cast<size_t>(j)];
            if (AP_INIState.BlockDevice2PortNum[j] == port && b.BlockPanel->isEnabled())
                b.BlockCGuage->setValue(d.progress);
        }
    }
}

// Takes one port's end. An end queued by an earlier start carries another generation and is
// dropped, so it cannot lower the count of the command that is on now.
void MainSortResult::PortEnded(const PortRunEnd& end) {
    if (end.generation != generation_ || mode_ == Mode::Idle || mode_ == Mode::Poll) return;
    watchdogs_[end.port]->stop();
    if (end.reason != StopReason::None) DebugLogPrint("######### - [Port %d]Stop Thread", end.port + 1);
    // Only the last end goes on: with three ports the count falls to 2 and 1, returning each time,
    // and at 0 the command is finished. For a single read the first end is the last.
    if (remaining_ > 0 && --remaining_ > 0) return;
    if (mode_ == Mode::Scan)
        ScanFinished();
    else
        PortReadFinished(end.port);
}

void MainSortResult::ScanFinished() {
    int stopped = 0, normal = 0;
    // The conditional picks the counter that is raised: four ended ports of which one was stopped
    // give normal 3 and stopped 1.
    for (const PortRunEnd& e : w_.run().engine().Ended()) (e.reason == StopReason::None ? normal : stopped)++;
    DebugLogPrint("######### - nExitThread is %d\n", normal);
    DebugLogPrint("######### - nStopThread is %d\n", stopped);
    progress_->stop();
    w_.ui.ProgressImage->Finish();
    // Has to precede StartSaveAll, whose Begin is refused unless mode_ is Idle. The repaint comes
    // before ShowVerdicts, which then writes the verdicts straight into the rows.
    End();
    w_.UpdateDrawPanel();
    ShowVerdicts();
    // "Save Sort Result": every page of every drive is filed before the scan ends.
    if (AP_INIState.SaveAllSortResult && StartSaveAll()) return;
    // Reached when nothing is to be filed or the filing could not begin. Otherwise SaveAllFinished
    // enables the button and emits scanEnded, so that signal still comes once for the scan.
    bar_.Get_EasySR_Btn->setEnabled(true);
    emit scanEnded();
}

std::filesystem::path MainSortResult::ResultRoot() const {
    return resultFolder.empty() ? platform::ProgramFolder() / "Sorting_Log"
                                : std::filesystem::path(resultFolder);
}

bool MainSortResult::StartSaveAll() {
    if (!Begin(Mode::SaveAll)) return false;
    if (workThread_.joinable()) workThread_.join();
    results::SaveAllSettings settings = results::SaveAllSettingsFromRecords();
    settings.root = ResultRoot();
    settings.rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    const std::vector<u8> ports = ConnectedPortList();
    // The thread works on copies of the settings and ports taken on the window's thread. Its
    // outcome goes back as a queued call, because the lock, the messages and the buttons belong to
    // that thread.
    workThread_ = std::jthread([this, settings, ports](std::stop_token token) {
        platform::ScopedStopToken installed(token);
        const results::SaveAllOutcome out = results::Get_SaveAllSR(ports, settings);
        calls_->Post([this, out] { SaveAllFinished(out); });
    });
    return true;
}

void MainSortResult::SaveAllFinished(const results::SaveAllOutcome& out) {
    // Posting this call was the thread's last step, so the join waits for little more than its
    // return.
    if (workThread_.joinable()) workThread_.join();
    lastSaveAll_ = out;
    End();
    for (const std::string& m : out.messages) ShowMessage(m);
    bar_.Get_EasySR_Btn->setEnabled(true);
    emit saveAllEnded();
    emit scanEnded();
}

// False means that another command is on, and done is then not called. After true, done is called
// on the window's thread, with the window unlocked and the messages passed to ShowMessage; it may
// be empty.
bool MainSortResult::SaveAllDieInfo(std::function<void(const results::DieInfoOutcome&)> done) {
    if (!Begin(Mode::DieInfo)) return false;
    if (workThread_.joinable()) workThread_.join();
    const std::vector<u8> ports = ConnectedPortList();
    const std::filesystem::path root = ResultRoot();
    workThread_ = std::jthread([this, ports, root, done](std::stop_token token) {
        platform::ScopedStopToken installed(token);
        const results::DieInfoOutcome out = results::Get_SaveAllDieInfo(ports, root);
        calls_->Post([this, out, done] {
            // This runs as the queued call on the window's thread, so the worker is joined from
            // outside and not by itself.
            if (workThread_.joinable()) workThread_.join();
            End();
            for (const std::string& m : out.messages) ShowMessage(m);
            if (done) done(out);
        });
    });
    return true;
}

// Puts each connected port's verdict into its row and into the blocks mapped to it. When the view
// is not to be shown, caption and colour stay as they are, but the status lines are still
// refreshed and the progress set to 100.
void MainSortResult::ShowVerdicts() {
    const bool blockStyle = AP_INIState.EnPanelStyle == 1;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    auto& ctl = w_.tbl_PortCtrl;
    for (int p = 0; p < PortRows(); ++p) {
        const u8 port = static_cast<u8>(p);
        const int connected = PortRecordSnapshot(port).nPortChipConnect;
        DebugLogPrint("Port %d = %d \n", p + 1, connected);
        if (!connected) continue;
        PortRow& row = ctl.port[port];
        row.PortLEdit->hide();
        row.PortLEditWWN->hide();
        const u8 state = AP_RDT_Param.SortResultState[port];
        DebugLogPrint("Port %d     GetResult =%d \n", p + 1, state);
        const results::SortVerdictView v =
            results::MakeSortVerdictView(state, port, results::PortSortFigures(port), blockStyle, rewrite);
        if (v.shown) {
            // Later repaints (the access code, the analysis switch) show this verdict again.
            if (w_.portPanels) w_.portPanels->HoldScanVerdict(p, v);
            row.PortPanel->setCaption(QString::fromStdString(v.caption));
            row.PortPanel->setColor(ColourOf(v.colour));
            SetPortStatus(port, v.line1);
            SetPortStatus2(port, v.line2);
            if (v.logLines) {
                DebugLogPrint("%s\n", v.figures.c_str());
                DebugLogPrint("%s\n", v.line2.c_str());
            }
        }
        SetPortProgress(port, 100);
        // Taken after the status lines and progress are set, so the labels show the new verdict,
        // or the lines the read left when there is none to show.
        const PortDisplay d = PortDisplaySnapshot(port);
        row.StyleLabel1->setText(QString::fromStdString(d.status));
        row.StyleLabel2->setText(QString::fromStdString(d.status2));
        row.PortTestPanel->setCaption(QString::fromStdString(d.status));
        row.PortCGuage->setValue(100);
        for (int j = 0; j < kBlockPanels; ++j) {
            BlockRow& b = ctl.block[static_cast<size_t>(j)];
            if (AP_INIState.BlockDevice2PortNum[j] != port || !b.BlockPanel->isEnabled()) continue;
            b.BlockLabel[0]->setText(QString::fromStdString(d.status));
            b.BlockCGuage->setValue(100);
            if (v.shown) {
                b.BlockPanel->setCaption(QString::fromStdString(v.caption));
                b.BlockPanel->setColor(ColourOf(v.colour));
            }
        }
    }
}

void MainSortResult::StyletSortResultBtnClick(int port) {
    // The number may come from the block mapping, so its range is tested as an int before the
    // cast: 256 would otherwise turn into port 0.
    if (port < 0 || port >= kMaxPorts || !Connected(static_cast<u8>(port))) return;
    if (!Begin(Mode::PortRead)) return;
    const u8 p = static_cast<u8>(port);
    const std::vector<u8> one = {p};
    const results::SortScanSettings settings = results::SortScanSettingsFromRecords();
    // The read of one port runs like a scan's, with the per-port command's GDP step; the scan's
    // verdict of the port stays as it was.
    std::array<PortIdentity, kMaxPorts> identities{};
    generation_ = w_.run().engine().Start(
        MakeRunConfig(AP_INIState, AP_RDT_Param, {}, identities), one,
        [settings, verdicts = &portVerdict_](PortSteps& steps) {
            const u8 port = steps.Port();
            results::SortPortRead r;
            {
                // The braces confine the longer limit to the read itself; the object is gone
                // before the verdict is stored.
                ScopedPortCmdTimeOut longer(port, kPortCommandTimeoutSec);
                r = results::ScanSortResultPort(port, settings, results::GdpStepKind::PortCommand);
            }
            (*verdicts)[port] = r.refused || steps.CheckStop() ? kSortResultReading : r.state;
        },
        [this](const PortRunEnd& end) { calls_->Post([this, end] { PortEnded(end); }); },
        MultiPortRun::Frame::ReadOnly);
    if (generation_ == 0) {
        End();
        return;
    }
    remaining_ = 1;
    ArmWatchdogs(one);
}

// The low four bits choose the reaction: 0x13, for example, is judged as 3. A refused or stopped
// read was stored as kSortResultReading, which opens no detail window. The window is unlocked
// before a message or the detail window appears.
void MainSortResult::PortReadFinished(u8 port) {
    End();
    const u8 verdict = portVerdict_[port];
    const u8 low = verdict & 0x0F;
    if (low == kSortVerdictNoResult)
        ShowErrorBox("Get Sort Result fail or no result !");
    else if (verdict != kSortResultReading && low <= kSortVerdictWarning && openDetailWindow)
        openDetailWindow(port, verdict);
    emit portReadEnded(port, verdict);
}

// Only asks for the stop. The mode and the lock stay until the ends arrive through PortEnded or
// PollFinished. A port's watchdog is stopped first, so that it cannot expire a port the operator
// has already stopped.
void MainSortResult::StopButtonClick() {
    if (mode_ == Mode::Scan || mode_ == Mode::PortRead) {
        for (u8 port : w_.run().engine().Started()) {
            if (!w_.run().engine().Running(port)) continue;
            watchdogs_[port]->stop();
            w_.run().engine().Stop(port, StopReason::Operator);
        }
    } else if (mode_ == Mode::Poll && pollThread_.joinable()) {
        pollThread_.request_stop();
    }
}

// Ends the polling for the reason given. With a poll under way the reason is kept for
// PollFinished, which reports it; otherwise the final state is set here. In both cases listeners
// hear of it through pollEnded.
void MainSortResult::EndPoll(const std::string& why) {
    bar_.SortStatusTimer->stop();
    if (mode_ == Mode::Poll && pollThread_.joinable()) {
        pollEndedWhy_ = why;
        pollThread_.request_stop();  // PollFinished follows, and starts no further poll
        return;
    }
    pollFinal_ = true;
    pollFileError_ = why;
    emit pollEnded();
}

bool MainSortResult::PollFollowsRun() {
    const auto& s = AP_INIState;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    return !rewrite && s.ToolMode == kToolSort && AP_RDT_Param.RunSortingMode == 1 &&
           AP_RDT_Param.RDTStop == 0 && s.TestItemEnable[kItemSortLink];
}

// Polls at once instead of waiting for the timer's first tick. Reset comes first, because poll_ is
// kept from one poll to the next and would still hold the state of the previous run.
void MainSortResult::RunEnded() {
    if (!PollFollowsRun()) return;
    poll_.Reset();
    SortStatusTimerTimer();
}

void MainSortResult::SortStatusTimerTimer() {
    DebugLogPrint("[SORTING_SATA_LINK polling ]\t  Sort Status Timerwork \n");
    // One poll at a time; a tick that comes while a command runs is taken by the next one.
    if (mode_ == Mode::Poll) return;  // the poll under way re-arms the timer at its end
    bar_.SortStatusTimer->stop();
    if (!Begin(Mode::Poll)) {
        bar_.SortStatusTimer->start();  // again once the run or the scan has ended
        return;
    }
    if (pollThread_.joinable()) pollThread_.join();
    const std::filesystem::path folder =
        pollFolder.empty() ? platform::ProgramFolder() : std::filesystem::path(pollFolder);
    // Settings and ports are read here, on the window's thread. The thread then has poll_ to
    // itself, since Poll mode keeps a second poll from starting before PollFinished has joined it.
    const results::SortPollSettings settings = results::SortPollSettingsFromRecords(folder);
    const std::vector<u8> ports = ConnectedPortList();
    pollThread_ = std::jthread([this, settings, ports](std::stop_token token) {
        platform::ScopedStopToken installed(token);
        const results::SortPollOutcome out = poll_.Poll(settings, ports);
        calls_->Post([this, out] { PollFinished(out); });
    });
}

void MainSortResult::PollFinished(const results::SortPollOutcome& out) {
    if (pollThread_.joinable()) pollThread_.join();
    resultText_ = out.resultText;
    // With two drives of which one is still sorting, anyRunning is true, so the result is not
    // final and the timer is armed below. No drive sorting, or a stop, makes it final.
    pollFinal_ = !out.anyRunning || out.stopped;
    // Taking the reason also empties it, so that it cannot be reported for a later poll.
    std::string endedWhy = std::exchange(pollEndedWhy_, std::string());
    if (out.stopped)
        pollFileError_ =
            endedWhy.empty() ? "the status poll was stopped before every port was read" : std::move(endedWhy);
    else
        pollFileError_ = out.iniError;
    End();
    if (out.anyRunning && !out.stopped) bar_.SortStatusTimer->start();
    if (!out.iniError.empty()) ShowErrorBox("sort_result.ini could not be written: " + out.iniError);
    w_.UpdateDrawPanel();
    emit pollEnded();
}
