// Execute on the main window over the simulated station: a whole run of every port to its end, a
// refusal that leaves the window unlocked, Stop and a watchdog expiry mid-run (and one that comes
// after its port has ended), the elapsed time, closing the window mid-run, a second run after the
// first, the device sequence a run takes (after Reset, the question's Yes, Save; duplicates
// refused), and the program's unattended run ("AutoExecuteQuit").
#include <QFile>
#include <QGroupBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/PortPanels.h"
#include "Fenmora/ProgressPicture.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunEndFiles.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/StationTopology.h"
#include "platform/FolderLock.h"
#include "platform/StopToken.h"
#include "windows/WindowTestSupport.h"

namespace {

constexpr int kRunEndMs = 120000;
constexpr int kHeldItem = 1;  // the module test, on in the sample station

// Work that the test holds in its step until it lets the port go or the port is asked to stop.
// It outlives the window, so that the window's end never leaves a worker waiting on it.
class HeldWork {
public:
    void Hold(std::set<u8> ports) {
        std::lock_guard lock(m_);
        held_ = std::move(ports);
    }
    MultiPortRun::Body Body() {
        return [this](PortSteps& s) {
            s.RunItem(kHeldItem, [this, port = s.Port()](std::span<u8>) {
                std::unique_lock lock(m_);
                ++entered_;
                changed_.notify_all();
                changed_.wait(lock, platform::CurrentStopToken(), [&] { return !held_.count(port); });
                return true;
            });
        };
    }
    int entered() {
        std::lock_guard lock(m_);
        return entered_;
    }
    void Release(u8 port) {
        std::lock_guard lock(m_);
        held_.erase(port);
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable_any changed_;
    std::set<u8> held_;
    int entered_ = 0;
};

// Work that passes on every port.
void PassingWork(PortSteps& s) {
    s.RunItem(kHeldItem, [](std::span<u8>) { return true; });
}

// The sample station's window after its first device scan; setup changes the station's files
// before the window reads them.
struct RunWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    std::vector<u8> ports;
    explicit RunWindow(const std::function<void(TestStation&)>& setup = {}) : sim(LoadSim(station, setup)) {
        ShowAndScan(w);
        ports = ScannedPorts();
        AP_INIState.TotalTestCount = AP_INIState.NumberOfPass = 0;
        AP_INIState.ConnectDevNum = 0;
        AP_INIState.CheckDeviceCount = 0;
        AP_INIState.AutoSaveIni = 0;
    }
    static std::unique_ptr<drivesim::SimulatedStation> LoadSim(
        TestStation& station, const std::function<void(TestStation&)>& setup) {
        if (setup) setup(station);
        auto sim = LoadSimStation(station.folder() / "SimStation.txt");
        return sim;
    }
    // Presses Execute and waits for the run's end.
    bool Execute() {
        QSignalSpy ended(&w.run(), &MainRun::runEnded);
        QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(kRunEndMs);
    }
    // Presses Execute with every port held in `work`; true once each port is inside its held step.
    bool ExecuteHeld(HeldWork& work) {
        work.Hold({ports.begin(), ports.end()});
        w.run().portBody = work.Body();
        QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
        return QTest::qWaitFor([&] { return work.entered() == int(ports.size()); });
    }
    bool Unlocked() {
        return w.m_bRunning == 0 && w.commandBar.ExecuteButton->isEnabled() &&
               w.commandBar.RefreshButton->isEnabled() && w.run().state() == MainRun::State::Idle;
    }
};

// The sample station's window after a passing run in its log folder ("log"), and another folder
// ("line2") that Load INI may name instead.
struct RunInFirstLogFolder {
    RunWindow r;
    std::filesystem::path first = r.station.folder() / "log", second = r.station.folder() / "line2";
    bool ran = false;
    RunInFirstLogFolder() {
        r.w.run().portBody = PassingWork;
        ran = r.sim && r.Execute();
    }
};

// The serial numbers the last run gave the ports, in the order the ports started (the counter steps
// once per started port, so the smallest went first).
std::vector<u8> PortsBySerial(const std::vector<u8>& ports) {
    std::vector<std::pair<std::string, u8>> bySn;
    for (u8 port : ports) bySn.emplace_back(PortRecordSnapshot(port).sSN, port);
    std::sort(bySn.begin(), bySn.end());
    std::vector<u8> order;
    for (const auto& [sn, port] : bySn) order.push_back(port);
    return order;
}

// The 16 sequence edits' texts, up to the last that is not "0".
QStringList SequenceEdits(Main& w) {
    QStringList texts;
    for (LabeledEdit* e : w.m_DevicePortNumEdit) texts << e->text();
    while (!texts.isEmpty() && texts.last() == "0") texts.removeLast();
    return texts;
}

// Types text into a sequence edit as the operator does (the group shown first).
void TypeSlot(Main& w, int slot, const QString& text) {
    if (!w.portPanels->seq.DevicePortNumGroupBox->isVisible()) w.portPanels->seq.SeqSpeedButton->click();
    LabeledEdit* e = w.m_DevicePortNumEdit[slot];
    e->selectAll();
    QTest::keyClicks(e, text);
}

// [Setting] DevicePortNum_1 ... as the settings file holds them, up to the last that is not 0.
std::vector<int> StoredSequence(const TestStation& station) {
    const ProfileIni ini(station.settingsFile().string());
    std::vector<int> seq;
    for (int i = 1; i <= 16; ++i)
        seq.push_back(ini.ReadInteger("Setting", "DevicePortNum_" + std::to_string(i), 0));
    while (!seq.empty() && seq.back() == 0) seq.pop_back();
    return seq;
}

// The sample station with the port mapping on and its five drives named in reverse order (or the
// first three of them only).
std::function<void(TestStation&)> Mapped(int named) {
    return [named](TestStation& st) {
        st.SetSetting("Setting", "EnAutoAlignmentByPortMapping", "1");
        for (int i = 0; i < named; ++i)
            st.SetSetting("Setting", "DevicePortNum_" + std::to_string(i + 1), std::to_string(5 - i));
    };
}

bool Shown(const TestStation& station, const std::string& part) {
    for (const auto& m : station.prompt.shown())
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

class MainRunTest : public QObject {
    Q_OBJECT

private slots:
    void executeRunsEverySimulatedPortToItsEnd() {
        RunWindow r;
        QVERIFY(r.sim);
        QVERIFY(r.ports.size() >= 2);
        QVERIFY(r.w.commandBar.ExecuteButton->isEnabled());
        QVERIFY(r.Execute());
        QVERIFY(r.Unlocked());
        QCOMPARE(r.w.run().lastResults().size(), r.ports.size());
        u32 passed = 0;
        for (u8 port : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(port);
            QVERIFY2(rec.nExecuteStatus == kExecPass || rec.nExecuteStatus == kExecFail,
                     qPrintable(QString("port %1 state %2").arg(port + 1).arg(rec.nExecuteStatus)));
            passed += rec.nExecuteStatus == kExecPass;
            QCOMPARE(r.w.tbl_PortCtrl.port[port].PortCGuage->value(), 100);
            QVERIFY(rec.sSN[0] != '\0');  // every port was given its serial number
        }
        // The yields count each port once.
        QCOMPARE(AP_INIState.TotalTestCount, u32(r.ports.size()));
        QCOMPARE(AP_INIState.NumberOfPass, passed);
        QVERIFY(!r.w.run().progressTimer()->isActive());
    }

    void aRefusalLeavesTheWindowUnlocked() {
        RunWindow r;
        QVERIFY(r.sim);
        AP_INIState.ConnectDevNum = static_cast<u8>(r.ports.size() + 1);
        AP_INIState.CheckDeviceCount = static_cast<u8>(r.ports.size());
        r.w.UpdateStruct2UI();  // Execute copies the pages into the records first
        QVERIFY(r.Execute());
        QVERIFY(r.Unlocked());
        const auto shown = r.station.prompt.shown();
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown[shown.size() - 2].text,
                 std::string("Please Make sure the Connection devices Number!!"));
        QCOMPARE(shown.back().text, std::string("Device Number Mismatch! Please check it."));
        QCOMPARE(r.w.run().engine().Generation(), u64{0});  // nothing started
        QCOMPARE(AP_INIState.TotalTestCount, 0u);
    }

    void stopEndsEveryRunningPortMidRun() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QVERIFY(r.ExecuteHeld(work));
        QCOMPARE(r.w.run().state(), MainRun::State::Running);
        QVERIFY(!r.w.commandBar.ExecuteButton->isEnabled());
        QVERIFY(r.w.commandBar.StopSpeedButton->isEnabled());
        // The elapsed time since Execute, once a second.
        QVERIFY(r.w.run().elapsedTimer()->isActive());
        r.station.clock.Advance(3725000);
        QMetaObject::invokeMethod(r.w.run().elapsedTimer(), "timeout");
        QCOMPARE(r.w.run().elapsedEdit()->text(), QString("1 Hour 2 Min 5 Sec"));
        QTest::mouseClick(r.w.commandBar.StopSpeedButton, Qt::LeftButton);
        QVERIFY(ended.wait(kRunEndMs));
        QVERIFY(r.Unlocked());
        QVERIFY(!r.w.run().elapsedTimer()->isActive());
        // A stop is no failure of the drive: each port is stopped, the step it was in did not end,
        // and its row and its log line say so ("Stopped", "----", no error code).
        for (u8 port : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(port);
            QCOMPARE(rec.nExecuteStatus, kExecStopped);
            QCOMPARE(rec.nResult, 0);  // no step decided anything: not counted
            QCOMPARE(rec.nErrorCode, 0);
            QCOMPARE(rec.nItemResult[kHeldItem], kItemNotRun);
            QVERIFY(!r.w.run().watchdog(port)->isActive());
            QCOMPARE(r.w.tbl_PortCtrl.port[port].StyleLabel1->text(), QString(" Stopped"));
        }
        const std::vector<QStringList> lines = ExecutionLogLines(r.station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), r.ports.size());
        for (const QStringList& l : lines) {
            QVERIFY2(!l.contains("Fail") && l.contains("Stopped"), qPrintable(l.join('|')));
            QCOMPARE(l[l.indexOf("Stopped") + 1], QString());  // no error code
        }
        // Stopped before any of their steps decided anything: no drive is counted as tested.
        QCOMPARE(AP_INIState.TotalTestCount, 0u);
        QCOMPARE(AP_INIState.NumberOfPass, 0u);
        // A stopped port's gauge stays where its work stopped.
        for (u8 port : r.ports) {
            const int gauge = r.w.tbl_PortCtrl.port[port].PortCGuage->value();
            QVERIFY2(gauge < 100, qPrintable(QString("port %1 gauge %2").arg(port + 1).arg(gauge)));
            QCOMPARE(gauge, PortDisplaySnapshot(port).progress);
        }
    }

    // While ports run, the rows' buttons and edits are locked but the rows themselves are not: their
    // texts read as outside a run and the rows scroll. When one port ends, every port still running
    // keeps its step on its row.
    void aRunLocksTheRowsControlsAndKeepsEachRunningRowsStep() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        QVERIFY(r.ports.size() >= 3);
        const u8 first = r.ports[0];
        QSignalSpy portEnded(&r.w.run(), &MainRun::portEnded);
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QVERIFY(r.ExecuteHeld(work));
        r.w.run().progressTimer()->start(3600000);  // the refreshes come from the test from here on

        QVERIFY(r.w.ui.StyleScrollBox->isEnabled());
        for (u8 port : r.ports) {
            const PortRow& row = r.w.tbl_PortCtrl.port[port];
            QVERIFY(row.PortPanel->isEnabled());
            QVERIFY(row.StyleLabel1->isEnabled());
            QVERIFY(row.PortCGuage->isEnabled());
            QVERIFY(!row.PortBitBtn->isEnabled());
            QVERIFY(!row.StyleCFTBtn->isEnabled());
            QVERIFY(row.PortLEdit->isEnabled());
            QVERIFY(row.PortLEdit->isReadOnly());
            QVERIFY(row.PortLEditWWN->isReadOnly());
        }

        const QString step = ErrorItemOf(kHeldItem).stepName;
        work.Release(first);
        QTRY_COMPARE(portEnded.count(), 1);
        // The ended port's row shows its result without another repaint asked for: the repaint its
        // end asks for follows within a frame, and the rows still running keep their step.
        QTRY_COMPARE(r.w.tbl_PortCtrl.port[first].PortPanel->color(), QColor(panels::clLime));
        QMetaObject::invokeMethod(r.w.run().progressTimer(), "timeout");
        QCOMPARE(PortRecordSnapshot(first).nExecuteStatus, kExecPass);
        for (size_t i = 1; i < r.ports.size(); ++i) {
            const u8 port = r.ports[i];
            QCOMPARE(QString::fromStdString(PortDisplaySnapshot(port).status), step);
            QCOMPARE(r.w.tbl_PortCtrl.port[port].StyleLabel1->text(), step);
        }

        for (u8 port : r.ports) work.Release(port);
        QVERIFY(ended.wait(kRunEndMs));
        QVERIFY(r.Unlocked());
        for (u8 port : r.ports) {
            const PortRow& row = r.w.tbl_PortCtrl.port[port];
            QVERIFY(row.PortBitBtn->isEnabled());
            QVERIFY(!row.PortLEdit->isReadOnly());
        }
    }

    // Ports that end together, or a Stop right after a port's end: once the run has ended its rows
    // show each port's end, and no repaint asked for by a port's end comes after the run's own
    // and paints the rows again.
    void theRunsLastRepaintIsItsOwn() {
        enum class Then { ReleaseAll, StopAtOnce, StopAfterTheEnd };
        for (const Then then : {Then::ReleaseAll, Then::StopAtOnce, Then::StopAfterTheEnd}) {
            const QString name = QString("case %1").arg(static_cast<int>(then));
            HeldWork work;
            RunWindow r;
            QVERIFY(r.sim);
            QVERIFY(r.ports.size() >= 2);
            const u8 first = r.ports[0];
            QSignalSpy portEnded(&r.w.run(), &MainRun::portEnded);
            QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
            QVERIFY(r.ExecuteHeld(work));
            if (then == Then::ReleaseAll) {
                for (u8 port : r.ports) work.Release(port);
            } else {
                work.Release(first);
                if (then == Then::StopAfterTheEnd) QTRY_COMPARE(portEnded.count(), 1);
                QTest::mouseClick(r.w.commandBar.StopSpeedButton, Qt::LeftButton);
            }
            QVERIFY2(ended.wait(kRunEndMs), qPrintable(name));
            const auto* soon = r.w.portPanels->findChild<QTimer*>("RepaintSoonTimer");
            QVERIFY(soon);
            QVERIFY2(!soon->isActive(), qPrintable(name));
            std::vector<std::pair<QColor, QString>> shown;
            for (u8 port : r.ports)
                shown.push_back({r.w.tbl_PortCtrl.port[port].PortPanel->color(),
                                 r.w.tbl_PortCtrl.port[port].StyleLabel1->text()});
            const _PortDevInfo firstRecord = PortRecordSnapshot(first);
            if (firstRecord.nExecuteStatus == kExecPass) QCOMPARE(shown[0].first, QColor(panels::clLime));
            QTest::qWait(3 * PortPanels::kRepaintSoonMs);
            for (size_t i = 0; i < r.ports.size(); ++i) {
                const PortRow& row = r.w.tbl_PortCtrl.port[r.ports[i]];
                QCOMPARE(row.PortPanel->color(), shown[i].first);
                QCOMPARE(row.StyleLabel1->text(), shown[i].second);
            }
        }
    }

    void theWatchdogEndsOnlyItsPortAndALateExpiryChangesNothing() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        const u8 hung = r.ports[0];
        work.Hold({hung});
        r.w.run().portBody = work.Body();
        r.w.run().watchdogMs = 60000;
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QSignalSpy portEnded(&r.w.run(), &MainRun::portEnded);
        QTest::mouseClick(r.w.commandBar.ExecuteButton, Qt::LeftButton);
        QTRY_COMPARE(portEnded.count(), int(r.ports.size() - 1));
        // A port that has ended keeps its result when its expiry comes late.
        const u8 done = r.ports[1];
        QVERIFY(!r.w.run().watchdog(done)->isActive());
        QMetaObject::invokeMethod(r.w.run().watchdog(done), "timeout");
        QVERIFY(r.w.run().watchdog(hung)->isActive());
        r.w.run().watchdog(hung)->start(1);
        QVERIFY(ended.wait(kRunEndMs));
        QVERIFY(r.Unlocked());
        QCOMPARE(PortRecordSnapshot(hung).nErrorCode, kErrTimeout);
        QCOMPARE(PortRecordSnapshot(hung).nExecuteStatus, kExecFail);
        for (size_t i = 1; i < r.ports.size(); ++i)
            QCOMPARE(PortRecordSnapshot(r.ports[i]).nExecuteStatus, kExecPass);
        QCOMPARE(AP_INIState.NumberOfPass, u32(r.ports.size() - 1));
    }

    // After a whole run that left results in items the next list does not name (as the rewrite
    // and the module test's riders record theirs), START and a Stop before any step of the new
    // run decided: the Pass/Total box and the counters stay where the whole run left them.
    void aStopInTheFirstInstantCountsNoDrive() {
        RunWindow r;
        QVERIFY(r.sim);
        r.w.run().portBody = [](PortSteps& s) {
            PassingWork(s);
            s.Update([](_PortDevInfo& rec) { rec.nItemResult[kItemRwTest] = kItemPass; });
        };
        QVERIFY(r.Execute());
        const u32 n = u32(r.ports.size());
        QCOMPARE(AP_INIState.TotalTestCount, n);
        const QString whole = r.w.ui.YieldLabeledEdit->text();
        QCOMPARE(whole, QString("%1 / %1").arg(n));

        HeldWork work;
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QVERIFY(r.ExecuteHeld(work));
        QTest::mouseClick(r.w.commandBar.StopSpeedButton, Qt::LeftButton);
        QVERIFY(ended.wait(kRunEndMs));
        for (u8 port : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(port);
            QCOMPARE(rec.nExecuteStatus, kExecStopped);
            QCOMPARE(rec.nResult, 0);
            QCOMPARE(rec.nItemResult[kItemRwTest], kItemNotRun);
        }
        QCOMPARE(AP_INIState.TotalTestCount, n);
        QCOMPARE(AP_INIState.NumberOfPass, n);
        QCOMPARE(r.w.ui.YieldLabeledEdit->text(), whole);
        QCOMPARE(ReadYieldCounters(r.station.folder() / "log", nullptr).value().total, n);
    }

    // The settings name another log folder between two runs (Load INI mid-shift, spelt with its
    // trailing separator): the second run's execution log lines, reports and counters all go to
    // that folder, counted on from what that folder said; the first folder keeps its own records
    // as the first run left them, and the counters shown before that run are saved to their own.
    void aLogFolderNamedAnewTakesTheRunsWholeRecord() {
        namespace fs = std::filesystem;
        RunInFirstLogFolder one;
        QVERIFY(one.ran);
        RunWindow& r = one.r;
        const fs::path &first = one.first, &second = one.second;
        const u32 n = u32(r.ports.size());
        const auto logs = [&r](const fs::path& folder) {
            std::map<std::string, std::string> out;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.path().filename().string().starts_with("MPT_"))
                    out[e.path().filename().string()] = r.station.ReadFile(e.path());
            return out;
        };
        const auto firstLogs = logs(first);
        QCOMPARE(firstLogs.size(), size_t(1));
        fs::create_directories(second);
        QVERIFY(WriteYieldCounters(second, {7, 4}, nullptr));
        r.w.settings.m_sLogPath = second.string() + "/";
        // Closing before a run there saves the counters shown, the first folder's, to that folder.
        QVERIFY(r.w.SaveYieldCounters());
        QCOMPARE(ReadYieldCounters(second, nullptr).value().total, u32(7));
        QCOMPARE(ReadYieldCounters(first, nullptr).value().total, n);

        QVERIFY(r.Execute());
        QCOMPARE(logs(first), firstLogs);
        const auto secondLogs = logs(second);
        QCOMPARE(secondLogs.size(), size_t(1));
        const std::string lines = secondLogs.begin()->second;
        QCOMPARE(size_t(std::count(lines.begin(), lines.end(), '\n')),
                 size_t(n + 1));  // header and a line a port
        QCOMPARE(ReadYieldCounters(first, nullptr).value().total, n);
        QCOMPARE(ReadYieldCounters(second, nullptr).value().total, 7 + n);
        QCOMPARE(ReadYieldCounters(second, nullptr).value().pass, 4 + n);
        QCOMPARE(AP_INIState.TotalTestCount, 7 + n);
    }

    // Load INI names another log folder (its counters 7 / 4): Reset sets the counters shown to
    // 0 / 0 in the folder they were read from, the one the next save writes, and leaves the other
    // folder's. That folder's counters torn, or the folder held by another station: the START
    // that would take it up is refused naming the file (or the copy), runs no drive, and leaves
    // Pass/Total and both folders' files as they were.
    void aResetWritesTheCountersShownAndUnreadCountersRefuseStart() {
        namespace fs = std::filesystem;
        RunInFirstLogFolder ran;
        QVERIFY(ran.ran);
        RunWindow& r = ran.r;
        const u64 runs = r.w.run().engine().Generation();
        const u32 n = u32(r.ports.size());
        QCOMPARE(r.w.ui.YieldLabeledEdit->text(), QString("%1 / %1").arg(n));
        // The records of a folder, its lock file aside (taken again as it was).
        const auto records = [&r](const fs::path& folder) {
            std::map<std::string, std::string> files;
            for (const auto& e : fs::directory_iterator(folder))
                if (e.is_regular_file() && e.path().filename() != ".ZARSSD.log.lock")
                    files[e.path().filename().string()] = r.station.ReadFile(e.path());
            return files;
        };
        fs::create_directories(ran.second);
        QVERIFY(WriteYieldCounters(ran.second, {7, 4}, nullptr));
        r.w.settings.m_sLogPath = ran.second.string();
        QTest::mouseClick(r.w.commandBar.ResetYieldButton, Qt::LeftButton);
        QCOMPARE(r.w.ui.YieldLabeledEdit->text(), QString("0 / 0"));
        QCOMPARE(ReadYieldCounters(ran.first, nullptr).value().total, 0u);
        QCOMPARE(ReadYieldCounters(ran.first, nullptr).value().pass, 0u);
        QCOMPARE(ReadYieldCounters(ran.second, nullptr).value().total, 7u);
        QCOMPARE(ReadYieldCounters(ran.second, nullptr).value().pass, 4u);

        const struct {
            const char* name;
            const char* text;
            const char* why;
        } cases[] = {
            {"cut in a count", "[TestRecord]\r\nTotalTestCount=12\r\nNumberOfPass=1",
             "it ends inside a line: it was cut short"},
            {"not a number", "[TestRecord]\r\nTotalTestCount=1,200\r\nNumberOfPass=3\r\n",
             "[TestRecord] TotalTestCount=1,200 is not a count"},
            {"empty", "", "it holds no [TestRecord] counters"},
        };
        for (const auto& c : cases) {
            std::ofstream(ran.second / "ZARSSD.log", std::ios::binary | std::ios::trunc) << c.text;
            const auto before = records(ran.second);
            const auto firstBefore = records(ran.first);
            r.station.prompt.clear();
            QVERIFY(r.Execute());
            QVERIFY2(Shown(r.station, (ran.second / "ZARSSD.log").string() + " cannot be read (" + c.why),
                     c.name);
            QVERIFY2(Shown(r.station, "remove it to start the counters from 0"), c.name);
            QVERIFY(r.Unlocked());
            QCOMPARE(r.w.run().engine().Generation(), runs);  // nothing started
            QCOMPARE(r.w.ui.YieldLabeledEdit->text(), QString("0 / 0"));
            QVERIFY2(records(ran.second) == before, c.name);
            QVERIFY2(records(ran.first) == firstBefore, c.name);
        }
        // Set right by hand but held by another station (its LogPath names the folder too): refused
        // naming that copy, nothing counted or written there.
        QVERIFY(WriteYieldCounters(ran.second, {7, 4}, nullptr));
        {
            platform::FolderLock otherStation;
            QCOMPARE(otherStation.Take(ran.second.string(), kLogFolderLockName),
                     platform::FolderLockResult::Taken);
            const auto before = records(ran.second);
            r.station.prompt.clear();
            QVERIFY(r.Execute());
            QVERIFY(Shown(r.station, "Another copy of the tool (pid "));
            QCOMPARE(r.w.run().engine().Generation(), runs);
            QCOMPARE(r.w.ui.YieldLabeledEdit->text(), QString("0 / 0"));
            QVERIFY(records(ran.second) == before);
        }
        // Let go, the folder is taken up and counted on from what it says.
        QVERIFY(r.Execute());
        QCOMPARE(r.w.ui.YieldLabeledEdit->text(), QString("%1 / %2").arg(4 + n).arg(7 + n));
        QCOMPARE(ReadYieldCounters(ran.second, nullptr).value().total, 7 + n);
        QCOMPARE(ReadYieldCounters(ran.first, nullptr).value().total, 0u);
    }

    void closingMidRunStopsEveryPortBeforeTheSave() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        QVERIFY(r.ExecuteHeld(work));
        QVERIFY(!r.w.close());  // not yet: the ports are asked to stop first
        QTRY_VERIFY_WITH_TIMEOUT(!r.w.isVisible(), 10000);
        QCOMPARE(r.w.run().RunningCount(), 0);
        for (const PortRunEnd& end : r.w.run().engine().Ended()) QCOMPARE(end.reason, StopReason::Shutdown);
        QVERIFY(std::filesystem::exists(r.station.folder() / "log" / "ZARSSD.log"));
    }

    void aSecondExecuteRunsAfterTheFirst() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        r.w.run().portBody = work.Body();
        QVERIFY(r.Execute());
        QVERIFY(r.Execute());
        QCOMPARE(r.w.run().engine().Generation(), u64{2});
        QCOMPARE(AP_INIState.TotalTestCount, u32(2 * r.ports.size()));
        QCOMPARE(AP_INIState.NumberOfPass, u32(2 * r.ports.size()));
        QVERIFY(r.Unlocked());
    }

    // While ports run a picture turns beside the rows, one of twelve frames per refresh of the
    // rows; once the run has ended (after one last refresh) it is hidden and freed.
    void theProgressPictureTurnsWhilePortsRun() {
        auto same = [](const QImage& a, const QImage& b) {
            return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
        };
        for (int n = 1; n <= ProgressPicture::kFrames; ++n)
            QVERIFY(
                !same(ProgressPicture::Frame(n), ProgressPicture::Frame(n % ProgressPicture::kFrames + 1)));

        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        ProgressPicture* picture = r.w.ui.ProgressImage;
        QCOMPARE(picture->objectName(), QString("ProgressImage"));
        QCOMPARE(picture->size(), QSize(32, 32));
        QVERIFY(!picture->isVisible());
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QVERIFY(r.ExecuteHeld(work));
        QVERIFY(picture->isVisible());
        QCOMPARE(picture->parentWidget(), r.w.ui.SettingPageControl->currentWidget());
        r.w.run().progressTimer()->start(3600000);  // the ticks come from the test from here on
        std::vector<int> turn;
        for (int tick = 0; tick < ProgressPicture::kFrames + 1; ++tick) {
            const int next = picture->frame();
            QMetaObject::invokeMethod(r.w.run().progressTimer(), "timeout");
            QVERIFY(same(picture->pixmap().toImage(), ProgressPicture::Frame(next)));
            QCOMPARE(picture->frame(), next % ProgressPicture::kFrames + 1);
            turn.push_back(next);
        }
        QCOMPARE(turn.back(), turn.front());  // twelve ticks make one turn
        QCOMPARE(std::set<int>(turn.begin(), turn.end()).size(), size_t(ProgressPicture::kFrames));
        for (u8 port : r.ports) work.Release(port);
        QVERIFY(ended.wait(kRunEndMs));
        QVERIFY(!picture->isVisible());
        QVERIFY(picture->pixmap().isNull());
        // The rows were last refreshed at the end, after the ports' last words.
        for (u8 port : r.ports) {
            QVERIFY(PortDisplaySnapshot(port).progress > 0);
            QCOMPARE(r.w.tbl_PortCtrl.port[port].PortCGuage->value(), PortDisplaySnapshot(port).progress);
        }
    }

    // The run identity of the very first Execute names the diagnostic program's version: the
    // window's show has read it from GDP.bin.
    void theFirstRunCarriesTheDiagnosticProgramsVersion() {
        g_FwFileInfo = _FwFileInfo{};
        std::memset(AP_OtSet.GdpVersion, 0, sizeof AP_OtSet.GdpVersion);
        RunWindow r;
        QVERIFY(r.sim);
        const std::string gdp = r.station.ReadFile(r.station.folder() / "GDP.bin");
        QVERIFY(gdp.size() > 778);
        const std::string version = gdp.substr(772, 6);
        QCOMPARE(g_FwFileInfo.sGdpVersion, version);
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        const std::string dotted =
            version.substr(0, 1) + "." + version.substr(1, 2) + "." + version.substr(3, 3);
        QCOMPARE(std::string(AP_OtSet.GdpVersion), dotted);
    }

    // Two runs in the same window, the second a whole MPT run of the simulated drives: what the
    // first left on a port (a failure, its code, its serial number and start time) is not in the
    // second run's results or execution-log lines.
    void twoRunsBackToBackEachHaveTheirOwnResults() {
        RunWindow r;
        QVERIFY(r.sim);
        const MultiPortRun::Body whole = r.w.run().portBody;
        const u8 failing = r.ports[0];
        r.w.run().portBody = [failing](PortSteps& s) {
            s.RunItem(kHeldItem, [failing, port = s.Port()](std::span<u8>) { return port != failing; });
        };
        QVERIFY(r.Execute());
        QCOMPARE(PortRecordSnapshot(failing).nLogErrorCode, kHeldItem);
        for (u8 port : r.ports) {
            // The handed-out WWN in the form the port's work shows it: "5", the OUI, the 9-digit UID.
            const QString wwn = r.w.tbl_PortCtrl.port[port].PortLEditWWN->text();
            QCOMPARE(wwn.size(), 16);
            QVERIFY(wwn.startsWith('5'));
            QVERIFY(wwn.endsWith(QString::fromLatin1(PortRecordSnapshot(port).sWWN)));
        }
        r.station.clock.Advance(65000);
        r.w.run().portBody = whole;
        QVERIFY(r.Execute());
        QVERIFY(r.Unlocked());
        QCOMPARE(r.w.run().lastResults().size(), r.ports.size());
        for (const MainRun::PortResult& res : r.w.run().lastResults()) {
            QCOMPARE(res.state, kExecPass);
            QCOMPARE(res.errorCode, 0);
        }
        const std::vector<QStringList> lines = ExecutionLogLines(r.station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), 2 * r.ports.size());
        for (size_t i = 0; i < r.ports.size(); ++i) {
            const QStringList& first = lines[i];
            const QStringList& second = lines[r.ports.size() + i];
            QVERIFY2(second.size() >= 13, qPrintable(second.join('|')));
            const u8 port = static_cast<u8>(second[1].toInt() - 1);
            QCOMPARE(first[1], second[1]);
            QCOMPARE(first[11], QString(port == failing ? "Fail" : "Pass"));
            QCOMPARE(second[11], QString("Pass"));
            QCOMPARE(second[12], QString(""));     // no error code
            QCOMPARE(second[6], QString("Pass"));  // the module test column
            QVERIFY(second[2] != first[2]);        // its own start time
            QVERIFY(second[4] != first[4]);        // its own serial number
            QCOMPARE(second[4].toStdString(), std::string(PortRecordSnapshot(port).sSN));
            QCOMPARE(r.w.tbl_PortCtrl.port[port].PortLEdit->text(), second[4]);
            QCOMPARE(r.w.tbl_PortCtrl.port[port].PortCGuage->value(), 100);
        }
    }

    // SORT mode: Execute loads the sorting program into the RDT image buffer and composes it there
    // before any port starts.
    void sortExecuteLoadsTheSortingProgram() {
        RunWindow r([](TestStation& st) { st.SetSetting("Setting", "ToolMode", "1"); });
        QVERIFY(r.sim);
        QCOMPARE(AP_INIState.ToolMode, u8{1});
        u8* image = AP_OtSet.pRdtImageBuf;
        QVERIFY(image);
        std::memset(image, 0, kProgramImageSize);
        AP_INIState.RdtDpdOffset = 0;
        const std::string file = r.station.ReadFile(r.station.folder() / "SORT" / "SORT.bin");
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QCOMPARE(r.w.run().lastResults().size(), r.ports.size());
        QVERIFY(std::memcmp(image + 768, file.data() + 768, 4 + 18) == 0);  // "RDT_" and the version
        QVERIFY(std::memcmp(image + 768, "RDT_", 4) == 0);
        QVERIFY(AP_INIState.RdtDpdOffset != 0);  // composed: the per-port block has its place
    }

    // SORT-Link: painting a passed port's row hands the port to the sorting program (its state
    // becomes "sorting running", or "finished" when the link failed). Every ended port's row is
    // painted before the run writes its log, the ports that end last too, so each line of the log
    // says what its port's record and row say, whatever the moment each port ended.
    void aSortLinkRunsLogAgreesWithItsRows() {
        RunWindow r([](TestStation& st) {
            st.SetSetting("Setting", "ToolMode", "1");
            st.SetSetting("RDT", "RunSortingMode", "1");
            st.SetSetting("RDT", "RDTStop", "0");
        });
        QVERIFY(r.sim);
        AP_INIState.TestItemEnable[14] = 1;
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        // The verdict's column, as the log's header names it.
        qsizetype verdict = -1;
        for (const auto& e : std::filesystem::directory_iterator(r.station.folder() / "log"))
            if (e.path().filename().string().starts_with("SORT_")) {
                QFile file(QString::fromStdString(e.path().string()));
                QVERIFY(file.open(QIODevice::ReadOnly));
                verdict = QString::fromLatin1(file.readLine()).split('\t').indexOf("Result");
            }
        QVERIFY(verdict > 0);
        const std::vector<QStringList> lines = ExecutionLogLines(r.station.folder() / "log", "SORT_");
        QCOMPARE(lines.size(), r.ports.size());
        for (const QStringList& l : lines) {
            const u8 port = static_cast<u8>(l[1].toInt() - 1);
            const _PortDevInfo rec = PortRecordSnapshot(port);
            QVERIFY2(rec.nExecuteStatus == kExecSortRunning || rec.nExecuteStatus == kExecSortFinished,
                     qPrintable(QString("port %1 state %2").arg(port + 1).arg(rec.nExecuteStatus)));
            QVERIFY2(l.size() > verdict && l[verdict] == ExecuteStatusName(rec.nExecuteStatus),
                     qPrintable(l.join('|')));
        }
        AP_INIState.TestItemEnable[14] = 0;
    }

    // SORT mode with a sorting program that is missing, no RDT program or larger than the buffer:
    // the run ends before any port starts, with a log line and no message.
    void sortExecuteRefusesAnUnusableSortingProgram_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tagged");
        QTest::newRow("one byte larger than the buffer") << int(kProgramImageSize + 1) << true;
        QTest::newRow("not an RDT program") << 0x8000 << false;
        QTest::newRow("missing") << 0 << false;
    }
    void sortExecuteRefusesAnUnusableSortingProgram() {
        QFETCH(int, size);
        QFETCH(bool, tagged);
        // With the download off Execute does not check the firmware files again, so the load is
        // the first to find the change (with it on, that check refuses the file with a message).
        RunWindow r([](TestStation& st) {
            st.SetSetting("Setting", "ToolMode", "1");
            st.SetSetting("TestItems", "EnDownload", "0");
        });
        QVERIFY(r.sim);
        // The file changes (or goes) after the firmware-file check accepted it.
        const std::filesystem::path path = r.station.folder() / "SORT" / "SORT.bin";
        std::string file = r.station.ReadFile(path);
        file.resize(static_cast<size_t>(size), '\x66');
        if (size == 0) {
            std::filesystem::remove(path);
        } else {
            if (!tagged) file.replace(768, 4, "GDP_");
            std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
        }
        const size_t messages = r.station.prompt.shown().size();
        std::memcpy(AP_OtSet.pRdtImageBuf + 768, "RDT_", 4);  // what an earlier load left
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QVERIFY(r.Unlocked());
        QCOMPARE(r.w.run().engine().Generation(), u64{0});  // nothing started
        QCOMPARE(r.station.prompt.shown().size(), messages);
        if (size != 0) QVERIFY(std::memcmp(AP_OtSet.pRdtImageBuf + 768, "RDT_", 4) != 0);
    }

    // With the port mapping on, the sequence the window shows after a reset is the one START takes:
    // Reset on a sequence of the five drives in reverse order, or Yes to the question that a
    // sequence of three raises after the scan; the edits then say 1 to 5, and the serial numbers go
    // to ports 1 to 5 in that order, every drive run.
    void startTakesTheSequenceTheWindowShows_data() {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("Reset") << true;
        QTest::newRow("the question's Yes") << false;
    }
    void startTakesTheSequenceTheWindowShows() {
        QFETCH(bool, byButton);
        RunWindow r(Mapped(byButton ? 5 : 3));
        QVERIFY(r.sim);
        QCOMPARE(r.ports, (std::vector<u8>{0, 1, 2, 3, 4}));
        // The scan's repaint asks only when the sequence leaves drives out (the script answers Yes).
        QCOMPARE(Shown(r.station, "Do you want to click reset Device Seq?"), !byButton);
        if (byButton) {
            QCOMPARE(SequenceEdits(r.w), (QStringList{"5", "4", "3", "2", "1"}));
            r.w.portPanels->seq.ResetSeq_Btn->click();
        }
        QCOMPARE(SequenceEdits(r.w), (QStringList{"1", "2", "3", "4", "5"}));
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QCOMPARE(r.w.run().lastResults().size(), size_t(5));
        QVERIFY(r.w.run().leftOutPorts().empty());
        QCOMPARE(PortsBySerial(r.ports), r.ports);
        QCOMPARE(SequenceEdits(r.w), (QStringList{"1", "2", "3", "4", "5"}));
    }

    // After a reset the operator types two slots and saves: the run takes what the edits show, every
    // drive runs, and the settings file saved at the run's end holds that sequence.
    void aSaveAfterResetKeepsWhatTheEditsShow() {
        RunWindow r(Mapped(5));
        QVERIFY(r.sim);
        AP_INIState.AutoSaveIni = 1;
        r.w.portPanels->seq.ResetSeq_Btn->click();
        TypeSlot(r.w, 0, "2");
        TypeSlot(r.w, 1, "1");
        r.w.portPanels->seq.SaveSeq_Btn->click();
        QVERIFY(!Shown(r.station, "Please Check duplicate value!"));
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QCOMPARE(r.w.run().lastResults().size(), size_t(5));
        QCOMPARE(PortsBySerial(r.ports), (std::vector<u8>{1, 0, 2, 3, 4}));
        QCOMPARE(StoredSequence(r.station), (std::vector<int>{2, 1, 3, 4, 5}));
    }

    // Two slots on one port: START refuses, as Save does, and starts nothing; neither the settings
    // nor the settings file saved by the refusal's closing take the duplicate. Corrected, it runs.
    void startRefusesASequenceWithDuplicates() {
        RunWindow r(Mapped(5));
        QVERIFY(r.sim);
        AP_INIState.AutoSaveIni = 1;
        TypeSlot(r.w, 1, "3");  // 5, 3, 3, 2, 1 on the edits, not saved
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QVERIFY(r.Unlocked());
        QVERIFY(Shown(r.station, "Please Check duplicate value!"));
        QCOMPARE(r.w.run().engine().Generation(), u64{0});
        QCOMPARE(int(AP_INIState.DevicePortNum[1]), 4);
        QCOMPARE(StoredSequence(r.station), (std::vector<int>{5, 4, 3, 2, 1}));
        r.station.prompt.clear();
        r.w.portPanels->seq.SaveSeq_Btn->click();
        QVERIFY(Shown(r.station, "Please Check duplicate value!"));
        QCOMPARE(int(AP_INIState.DevicePortNum[1]), 4);
        TypeSlot(r.w, 1, "4");
        QVERIFY(r.Execute());
        QCOMPARE(PortsBySerial(r.ports), (std::vector<u8>{4, 3, 2, 1, 0}));
    }

    // With the port mapping off the sequence names no run's ports; Reset still fills it from the
    // connected drives, and START keeps port order whatever it holds.
    void aResetWithTheMappingOffChangesNoRunOrder() {
        RunWindow r(Mapped(5));
        QVERIFY(r.sim);
        r.w.portPanels->seq.PortMappingButton->click();  // off (and Save)
        QCOMPARE(int(AP_INIState.EnAutoAlignmentByPortMapping), 0);
        r.w.portPanels->ResetSeq_BtnClick();
        QCOMPARE(SequenceEdits(r.w), (QStringList{"1", "2", "3", "4", "5"}));
        QVERIFY(r.w.UpdateUI2Struct());
        QCOMPARE(int(AP_INIState.DevicePortNum[0]), 1);
        r.w.run().portBody = PassingWork;
        QVERIFY(r.Execute());
        QCOMPARE(PortsBySerial(r.ports), r.ports);
    }

    // The unattended run of the README's run command: the program on the offscreen platform with
    // "AutoExecuteQuit" runs a whole MPT run on every port of the sample station (SATA-path and
    // USB-path bridges alike), prints each result and the log's name, and ends; every drive passes
    // with a serial number of its own.
    void autoExecuteQuitRunsEveryPortAndPrintsTheResults() {
        TestStation station;
        QProcess program;
        StartHeadlessRun(program, FENMORA_PROGRAM, station);
        const QString folder = QString::fromStdString(station.folder().string());
        QVERIFY(program.waitForFinished(kRunEndMs));
        QCOMPARE(program.exitCode(), 0);
        const QStringList lines =
            QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        for (int port = 1; port <= 5; ++port)
            QCOMPARE(lines[port - 1].trimmed(), QString("Port(%1) Pass").arg(port));
        const QString log = folder + "/log/MPT_";
        QVERIFY2(lines[5].startsWith("Execution log: " + log), qPrintable(lines[5]));
        const QStringList logLines = QString::fromStdString(station.ReadFile(lines[5].mid(15).toStdString()))
                                         .split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(logLines.size(), 6);  // the header and a line per port
        std::set<QString> serials;
        for (int i = 1; i < logLines.size(); ++i) {
            const QStringList columns = logLines[i].split('\t');
            QVERIFY2(columns.size() > 11, qPrintable(logLines[i]));
            QCOMPARE(columns[11], QString("Pass"));  // the Result column
            serials.insert(columns[4]);
        }
        QCOMPARE(serials.size(), size_t(5));
    }
};

QTEST_MAIN(MainRunTest)
#include "main_run_qtest.moc"
