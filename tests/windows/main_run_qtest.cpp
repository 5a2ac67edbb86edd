// Execute on the main window over the simulated station: a whole run of every port to its end, a
// refusal that leaves the window unlocked, Stop and a watchdog expiry mid-run (and one that comes
// after its port has ended), the elapsed time, closing the window mid-run, a second run after the
// first, and the program's unattended run ("AutoExecuteQuit").
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PortRunState.h"
#include "drivesim/StationTopology.h"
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

// The sample station's window after its first device scan.
struct RunWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    std::vector<u8> ports;
    RunWindow() : sim(LoadSim(station)) {
        g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
        for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
        w.show();
        w.scanTimer129->stop();
        QSignalSpy applied(&w.scan(), &MainScan::scanApplied);
        w.scan().EnumUSBDevice();
        if (!applied.wait(20000)) qWarning("the device scan did not end");
        for (int p = 0; p < g_TotalPortCount; ++p)
            if (tbl_PortDevInfo[p].nPortChipConnect) ports.push_back(static_cast<u8>(p));
        AP_INIState.TotalTestCount = AP_INIState.NumberOfPass = 0;
        AP_INIState.ConnectDevNum = 0;
        AP_INIState.CheckDeviceCount = 0;
        AP_INIState.AutoSaveIni = 0;
    }
    static std::unique_ptr<drivesim::SimulatedStation> LoadSim(TestStation& station) {
        std::string error;
        auto sim = drivesim::SimulatedStation::Load(station.folder() / "SimStation.txt", &error);
        if (!sim) qWarning("%s", error.c_str());
        return sim;
    }
    // Presses Execute and waits for the run's end.
    bool Execute() {
        QSignalSpy ended(&w.run(), &MainRun::runEnded);
        QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(kRunEndMs);
    }
    bool Unlocked() {
        return w.m_bRunning == 0 && w.commandBar.ExecuteButton->isEnabled() &&
               w.commandBar.RefreshButton->isEnabled() && w.run().state() == MainRun::State::Idle;
    }
};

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
        work.Hold({r.ports.begin(), r.ports.end()});
        r.w.run().portBody = work.Body();
        QSignalSpy ended(&r.w.run(), &MainRun::runEnded);
        QTest::mouseClick(r.w.commandBar.ExecuteButton, Qt::LeftButton);
        QTRY_COMPARE(work.entered(), int(r.ports.size()));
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
        for (u8 port : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(port);
            QCOMPARE(rec.nExecuteStatus, kExecFail);
            QCOMPARE(rec.nResult, -1);
            QCOMPARE(rec.nErrorCode, kHeldItem);  // the step it was in
            QVERIFY(!r.w.run().watchdog(port)->isActive());
        }
        QCOMPARE(AP_INIState.TotalTestCount, u32(r.ports.size()));
        QCOMPARE(AP_INIState.NumberOfPass, 0u);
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

    void closingMidRunStopsEveryPortBeforeTheSave() {
        HeldWork work;
        RunWindow r;
        QVERIFY(r.sim);
        work.Hold({r.ports.begin(), r.ports.end()});
        r.w.run().portBody = work.Body();
        QTest::mouseClick(r.w.commandBar.ExecuteButton, Qt::LeftButton);
        QTRY_COMPARE(work.entered(), int(r.ports.size()));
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

    // The unattended run of the README's run command: the program on the offscreen platform with
    // "AutoExecuteQuit" runs a whole MPT run on every port of the sample station (SATA-path and
    // USB-path bridges alike), prints each result and the log's name, and ends; every drive passes
    // with a serial number of its own.
    void autoExecuteQuitRunsEveryPortAndPrintsTheResults() {
        TestStation station;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR",
                   QString::fromStdString((station.folder().parent_path() / "run").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(env);
        const QString folder = QString::fromStdString(station.folder().string());
        program.start(FENMORA_PROGRAM,
                      {"--station", folder, "--sim", folder + "/SimStation.txt", "AutoExecuteQuit"});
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
