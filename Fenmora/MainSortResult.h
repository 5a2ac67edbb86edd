// The main window's sorting-result commands: "Scan Sort Result  " (every connected drive's result
// read on the run engine's workers, then each row's verdict, colour and two status lines), the
// per-port "SR" and per-block "Sort" commands (one drive read, then the RDT detail window), and the
// sorting status poll of a "SORT-Link" run (SortStatusTimer, 40 s after the previous poll ended).
//
// Each command takes the run lock as Execute does, so no other command drives a port while it is
// read, and refuses while a run, a scan or a poll is on. Drives are only ever touched on workers;
// the window's thread takes their ends as queued calls. Stop and each port's watchdog ask a worker
// to stop; nothing is killed.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/SaveAllSortResults.h"
#include "KQLib/results/SortStatusPoll.h"
#include "KQLib/run/MultiPortRun.h"

class Main;
struct MainCommandBar;
class QTimer;
class QueuedCalls;

class MainSortResult : public QObject {
    Q_OBJECT
public:
    MainSortResult(Main& window, MainCommandBar& bar);
    // The port rows' "SR" buttons, once the window has made the rows.
    void BindPortRows();
    // A scan or a poll still going is asked to stop and waited for.
    ~MainSortResult() override;

    // "Scan Sort Result  ".
    void Get_EasySR_BtnClick();
    // "SR" of a port row, "Sort" of a block (0-based port).
    void StyletSortResultBtnClick(int port);
    // The 40 s timer, and the poll that follows a "SORT-Link" run at once.
    void SortStatusTimerTimer();
    // Stop: every port still being read is asked to stop; a poll ends after its current port.
    void StopButtonClick();
    // The end of a production run: a "SORT-Link" run with RDTStop 0 and its sorting-link item
    // enabled starts the status poll.
    void RunEnded();
    // Whether the run that just ended hands over to the status poll (RunEnded starts it).
    static bool PollFollowsRun();
    // "Save All Device Die Info": every connected drive's die-information files, written on a
    // worker under the run lock; `done` gets the outcome on the window's thread. False when a run,
    // a scan or a poll is on.
    bool SaveAllDieInfo(std::function<void(const results::DieInfoOutcome&)> done);

    bool Active() const { return mode_ != Mode::Idle; }
    bool Polling() const { return mode_ == Mode::Poll; }
    const std::vector<std::string>& resultText() const { return resultText_; }
    // The last poll was the last one: no drive still sorting, or it was stopped (its
    // "sort_result.ini" is final, or PollFileError says why not).
    bool PollFinal() const { return pollFinal_; }
    // Why the last poll's "sort_result.ini" is not whole; empty when it is (or none was asked).
    const std::string& PollFileError() const { return pollFileError_; }
    // Ends the status poll for good (an unattended run that may wait no longer): a poll under way
    // is asked to stop, otherwise no further one starts; pollEnded follows with PollFinal, and
    // PollFileError says `why`.
    void EndPoll(const std::string& why);
    // How long a port's work may take: the watchdog's time in ms.
    int WatchdogMs() const;
    QTimer* watchdog(u8 port) const { return watchdogs_[port < kMaxPorts ? port : kMaxPorts - 1]; }
    // The watchdog's time in ms; below 0, [Setting] TimeOut.
    int watchdogMs = -1;
    // Where the RDT detail window is opened for a port that was read (0-based port, the verdict);
    // the main window sets it. Without it, opening does nothing but log.
    std::function<void(u8 port, u8 verdict)> openDetailWindow;
    // Where the poll writes its report files and "sort_result.ini"; the program's folder if empty.
    std::string pollFolder;
    // The "Sorting_Log" folder of the saved results and die-information files; beside the program
    // if empty.
    std::string resultFolder;
    // What the last "Save Sort Result" filed.
    const results::SaveAllOutcome& lastSaveAll() const { return lastSaveAll_; }

signals:
    void scanEnded();
    void saveAllEnded();
    void portReadEnded(int port, int verdict);
    void pollEnded();

private:
    enum class Mode { Idle, Scan, PortRead, Poll, SaveAll, DieInfo };
    bool Begin(Mode mode);
    void End();
    void ArmWatchdogs(const std::vector<u8>& ports);
    void PortEnded(const PortRunEnd& end);
    void ScanFinished();
    void PortReadFinished(u8 port);
    void ShowVerdicts();
    void ShowProgress();
    void PollFinished(const results::SortPollOutcome& out);
    bool StartSaveAll();
    void SaveAllFinished(const results::SaveAllOutcome& out);
    std::filesystem::path ResultRoot() const;

    Main& w_;
    MainCommandBar& bar_;
    // The workers' ends, to the window's thread (their results cross under a lock of ours).
    QueuedCalls* calls_;
    Mode mode_ = Mode::Idle;
    u64 generation_ = 0;
    size_t remaining_ = 0;
    std::array<QTimer*, kMaxPorts> watchdogs_{};
    QTimer* progress_ = nullptr;
    std::array<u8, kMaxPorts> portVerdict_{};  // the per-port command's verdict, written by its worker
    results::SortStatusPoll poll_;
    std::jthread pollThread_;
    std::vector<std::string> resultText_;  // the poll's result text ("[Result]" and its lines)
    bool pollFinal_ = false;
    std::string pollFileError_;
    std::string pollEndedWhy_;  // EndPoll's reason, for the poll it stopped
    results::SaveAllOutcome lastSaveAll_;
    std::jthread workThread_;  // save-all and die-information files
};
