// Execute on the main window: a state machine on the window's thread (idle, preparing, running,
// closing) with no nested event loop. Execute locks the window, builds the run's configuration,
// refuses what may not run, hands out the ports' serial numbers and WWNs, starts one worker per
// port (MultiPortRun) and arms each port's watchdog. Each port's end arrives as a queued call; once
// the last port has ended, or when Execute refused, the closing sequence runs: the window is
// unlocked, the yields are counted once per finished port, the scan asked for during the run
// follows. The rows show the ports' progress from a timer that reads the ports' snapshots, and a
// picture turns beside them while ports run. In SORT mode Execute also loads the sorting program.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/CodeBlockWorker.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/RunIdentity.h"

class Main;
struct DrivePreparation;
struct MainCommandBar;
class LabeledEdit;
class QLabel;
class QTimer;
class QueuedCalls;

class MainRun : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Preparing, Running, Closing };

    MainRun(Main& window, MainCommandBar& bar);
    // Work still going (a window torn down without its close) is asked to stop and waited for.
    ~MainRun() override;

    // The operator's START (also the automatic start).
    void ExecuteButtonClick();
    // The operator's Stop: every running port is asked to stop; each ends failed with the code of
    // the step it was in, once its work has ended.
    void StopButtonClick();
    // Closing the window: every running port is asked to stop (a preparation under way ends
    // without starting any); runEnded follows.
    void StopForClose();

    // Locks the window and starts a worker on each of ports (0-based, in start order) with the
    // current settings, without Execute's checks and hand-out (the ports keep the serial numbers
    // their records hold); the run's end follows the last port's end. False when a run is on.
    bool StartPorts(const std::vector<u8>& ports);

    // The pre-run check without a message: its errors into the "Check Errors" list and its button.
    void CheckBeforeExecuteQuietly();

    State state() const { return state_; }
    // Execute is on: from the press to the end of the closing sequence.
    bool Active() const { return state_ != State::Idle; }
    int RunningCount() const { return engine_.RunningCount(); }
    MultiPortRun& engine() { return engine_; }
    QTimer* watchdog(u8 port) const { return watchdogs_[port < kMaxPorts ? port : kMaxPorts - 1]; }
    QTimer* progressTimer() const { return progress_; }

    // The run lock for another command that drives the ports (the sort-result scan, the sorting
    // status poll): the same controls as a run's; Stop stays enabled. The page of the port rows
    // comes to the front; without showRows (a command of "Analysis Result ") the page it was on
    // stays in front, locked, until the lock ends.
    void LockWindow(bool showRows = true);
    void UnlockWindow();

    // What each port runs; tests put their own work here.
    MultiPortRun::Body portBody;
    // The watchdog's time in ms; below 0, [Setting] TimeOut.
    int watchdogMs = -1;
    // The ports' results of the last run, in the order they ended, for the automatic start's printout.
    struct PortResult {
        u8 port = 0;
        i32 state = 0;
        i32 errorCode = 0;
        std::string reason;  // why a port was not tested, when the printout says it on its line
    };
    const std::vector<PortResult>& lastResults() const { return results_; }
    // The connected ports the last run did not take (not tested), ascending.
    const std::vector<u8>& leftOutPorts() const { return leftOut_; }
    // The drives the scan found that the last run could not take, since they did not answer the
    // vendor-command enable, ascending.
    const std::vector<u8>& vendorRefusedPorts() const { return refused_; }
    // Prints each port's result of the last run (in port order; a connected port the run did not
    // take says "Not tested") and the execution log's name to
    // standard output, or, when the last Execute did not start the ports' work, why on standard
    // error; each file of the run's record that could not be written is named on standard error.
    // Returns the unattended run's exit code (RunOutcome.h): never 0 for a run whose record was
    // not kept.
    int PrintResults() const;
    // Standard error: the drives the scan found that no run can take, one line for each reason.
    void PrintRefusedLines() const;

    // The status line's count of the connected drives that the last run did not test (their rows
    // say "Not tested"), or, after a device scan, of those the next START will leave out; hidden
    // when there is none.
    void ShowNotTestedCount();
    // A device scan has bound the drives anew: until a run marks its own, the status line counts
    // the drives the next START leaves out.
    void ScanApplied() { forecastLeftOut_ = true; }
    QLabel* notTestedLabel() const { return notTested_; }

    QTimer* elapsedTimer() const { return elapsedTimer_; }
    LabeledEdit* elapsedEdit() const { return elapsed_; }
    static constexpr int kElapsedMs = 1000;
    // The progress display's period: the rows are refreshed and the picture turns one of its twelve
    // frames, about one turn a second.
    static constexpr int kProgressMs = 83;

signals:
    // A port's work ended (on the window's thread).
    void portEnded(int port);
    // The closing sequence has run: the window is unlocked.
    void runEnded();

private:
    // The controls a run locks: the menus, the settings pages but the first, the rows' buttons
    // and edits, Execute, Reset, Refresh, the sorting-result read and the sequence controls; Stop
    // stays enabled.
    void SetRunControlsEnabled(bool enabled, bool showRows = true);
    bool keepPage_ = false;  // the lock leaves the page in front that the command came from
    void Lock();
    void Unlock();
    // The ports that take part in the run: connected ones, in the run's order (at most 16).
    std::vector<u8> RunPorts() const;
    // Whether this START keeps a SORT run record on its ports (SortRunRecord.h).
    static bool SortRunRecorded();
    // The connected ports that the run leaves out (past the 16th, or not in the sequence): each
    // row says "Not tested", and the result printout names them; so does it the drives the scan
    // found without vendor commands.
    void MarkLeftOutPorts(const std::vector<u8>& ports);
    // Preparing: the refusal checks before any drive is touched; false (after its message) when
    // the run may not start.
    bool CheckExecuteNow();
    void ShowCheckErrors(const std::vector<std::string>& errors);
    // The rewrite program's "Raw_Data" folder beside the program; false (told) when it cannot be made.
    bool MakeRawDataFolder();
    // The ports' serial numbers, WWNs, PPIDs and PSIDs, the counters saved first; false when they
    // could not be saved.
    bool HandOut(const std::vector<u8>& ports);
    // Closing: the execution log, the error files and the reuse list.
    void WriteRunFiles();
    // The drives' preparation has ended: the checks that follow it, then the start.
    void Prepared(std::vector<u8> ports, const DrivePreparation& out);
    // Stop or closing while the drives are prepared: nothing is started.
    void CancelPreparation();
    // Running: starts the ports' work with a configuration taken from the settings now.
    bool Launch(const std::vector<u8>& ports);
    void PortEnded(const PortRunEnd& end);
    void Expired(u8 port);
    void ShowProgress();
    // The elapsed time since Execute, once a second while the run is on.
    void ShowElapsedTime();
    // The closing sequence, on every way out of Execute.
    void Close();

    Main& w_;
    MainCommandBar& bar_;
    MultiPortRun engine_;
    State state_ = State::Idle;
    u64 generation_ = 0;
    size_t remaining_ = 0;  // ports whose end has not been taken yet
    RunIdentity identity_;
    PreformatChoice preformat_;
    std::string logFileName_;  // the execution log the last run wrote; empty when none
    // The files of the last run's record that could not be written ("<path>: <why>"): the run
    // does not end as a pass, and its rows say so.
    std::vector<std::string> lostRecord_;
    bool started_ = false;      // the last Execute started the ports' work
    std::string refusal_;       // why the last Execute did not start, when no message said so
    QueuedCalls* calls_;        // the preparation's and the ports' ends, to the window's thread
    std::jthread preparation_;  // the drives' preparation (sends drive commands)
    bool cancelled_ = false;    // serial numbers of failed downloads, for later drives
    std::array<QTimer*, kMaxPorts> watchdogs_{};
    QTimer* progress_ = nullptr;
    QTimer* elapsedTimer_ = nullptr;
    LabeledEdit* elapsed_ = nullptr;
    u64 startMs_ = 0;
    std::vector<PortResult> results_;
    std::vector<u8> leftOut_;                  // connected ports the last run did not take, ascending
    std::vector<u8> refused_;                  // found drives no run can take, ascending
    std::vector<std::string> refusedReasons_;  // why, one for each of refused_
    // Why the hand-out gave a port of this run no serial number (empty: it was given one).
    std::array<std::string, kMaxPorts> noNumberReason_;
    bool leftOutByMapping_ = false;  // the port mapping chose the run's ports
    bool forecastLeftOut_ = false;   // the status line counts what the next START leaves out
    QLabel* notTested_ = nullptr;
    CodeBlockJobSettings rewriteJob_;  // the rewrite program's switches, copied at Execute
};
