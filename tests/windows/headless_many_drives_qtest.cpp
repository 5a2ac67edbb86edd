// Stations of more drives than a run takes: the 16 a run takes, the others reported not tested,
// the port mapping's sequence, and what a kill during a mapped run leaves in the settings file.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/SimNand.h"
#include "drivesim/StationState.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

class HeadlessManyDrivesTest : public QObject {
    Q_OBJECT

private slots:
    // More drives than a run takes: the first 16 run and pass; every other one gets a "Not tested"
    // line and no execution-log line, standard error counts them, and the exit code is 1, since
    // not every drive was tested.
    void moreThan16DrivesRunSixteenAndReportTheOthersNotTested_data() {
        QTest::addColumn<int>("drives");
        QTest::newRow("17 drives") << 17;
        QTest::newRow("128 drives") << 128;
    }
    void moreThan16DrivesRunSixteenAndReportTheOthersNotTested() {
        QFETCH(int, drives);
        TestStation station;
        const Unattended u = RunUnattended(station, WriteStationOf(station, drives));
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        QCOMPARE(u.out.size(), drives + 1);
        for (int port = 1; port <= drives; ++port)
            QCOMPARE(u.out[port - 1],
                     QString(port <= 16 ? "Port(%1) Pass" : "Port(%1) Not tested").arg(port));
        // Standard error says it in one line, nothing else.
        QCOMPARE(u.err, drives == 17
                            ? QString("[Execute] 1 connected drive not tested (a run takes 16 drives): "
                                      "Port(17)\n")
                            : QString("[Execute] 112 connected drives not tested (a run takes 16 "
                                      "drives): Port(17)-Port(128)\n"));
        QVERIFY(u.out.last().startsWith("Execution log: "));
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(16));
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(lines[i][kColNo].toInt(), i + 1);
            QCOMPARE(lines[i][kColPort].toInt(), i + 1);
        }
        const ProfileIni yield((station.folder() / "log" / "ZARSSD.log").string());
        QCOMPARE(yield.ReadInteger("TestRecord", "TotalTestCount", -1), 16);
        QCOMPARE(yield.ReadInteger("TestRecord", "NumberOfPass", -1), 16);
    }

    // Two runs of a 20-drive station in one session: each takes the same 16 drives, the rows of the
    // other four say "Not tested" in their own colour after each run, nothing counts them, and the
    // log's "No." column goes on from the first run's lines without a repeat.
    void twoRunsOfMoreThan16DrivesNumberTheirLinesWithoutRepeats() {
        constexpr int kDrives = 20;
        ManyDrives m(kDrives);
        QVERIFY(m.scanned);
        TestStation& station = m.station;
        Main& w = m.w;
        QCOMPARE(int(ScannedPorts().size()), kDrives);
        for (int pass = 1; pass <= 2; ++pass) {
            QVERIFY(Station::Execute(w));
            station.clock.Advance(65000);
            QCOMPARE(w.run().lastResults().size(), size_t(16));
            QCOMPARE(int(w.run().leftOutPorts().size()), kDrives - 16);
            QCOMPARE(AP_INIState.TotalTestCount, u32(16 * pass));
            QCOMPARE(AP_INIState.NumberOfPass, u32(16 * pass));
            for (int p = 16; p < kDrives; ++p) {
                QCOMPARE(PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus, kExecNotTested);
                const PortRow& row = w.tbl_PortCtrl.port[p];
                QVERIFY2(row.StyleLabel1->text().contains("Not tested"), qPrintable(row.StyleLabel1->text()));
                QCOMPARE(row.PortPanel->color(), panels::clAqua);
                QVERIFY(row.PortPanel->isVisibleTo(w.ui.rowArea));
            }
        }
        std::vector<int> numbers, ports;
        for (const QStringList& l : ExecutionLogLines(station.folder() / "log", "MPT_")) {
            numbers.push_back(l[kColNo].toInt());
            ports.push_back(l[kColPort].toInt());
        }
        QCOMPARE(numbers.size(), size_t(32));
        for (int i = 0; i < 32; ++i) {
            QCOMPARE(numbers[i], i + 1);
            QCOMPARE(ports[i], i % 16 + 1);
        }
    }

    // Twenty drives, the port mapping on and the slots naming ports 20 down to 5: the run asks
    // nothing, runs ports 20..5 in that order, reports ports 1-4 not tested with one line on
    // standard error, ends with exit code 1, and leaves the stored sequence as the engineer set it.
    void twentyDrivesMappedRunTheSequenceUnasked() {
        TestStation station;
        const fs::path sim = WriteStationOf(station, 20);
        MapSlotsDown(station, 20);
        const std::vector<int> chosen = StoredMapping(station);
        const Unattended u = RunUnattended(station, sim);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        QCOMPARE(u.err, QString("[Execute] 4 connected drives not tested (not in the device sequence): "
                                "Port(1)-Port(4)\n"));
        QCOMPARE(u.out.size(), 21);
        for (int port = 1; port <= 20; ++port)
            QCOMPARE(u.out[port - 1], QString(port <= 4 ? "Port(%1) Not tested" : "Port(%1) Pass").arg(port));
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(16));
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(lines[i][kColPort].toInt(), i + 5);
            // Port 20 started first and got the first serial number.
            if (i > 0) QVERIFY2(lines[i - 1][kColSn] > lines[i][kColSn], qPrintable(lines[i][kColSn]));
        }
        QCOMPARE(StoredMapping(station), chosen);
    }

    // The same run killed at three moments: once the serial numbers are handed out (the settings
    // file has just been written), while the ports run, and as soon as the execution log holds the
    // run's lines (the run's closing saves follow). Each time the settings file keeps the
    // engineer's sequence.
    void aKillDuringAMappedRunKeepsTheSequence_data() {
        QTest::addColumn<QString>("moment");
        QTest::newRow("at the hand-out") << "hand-out";
        QTest::newRow("while the ports run") << "ports";
        QTest::newRow("once the log is written") << "log";
    }
    void aKillDuringAMappedRunKeepsTheSequence() {
        QFETCH(QString, moment);
        TestStation station;
        const fs::path sim = WriteStationOf(station, 20);
        MapSlotsDown(station, 20);
        const std::vector<int> chosen = StoredMapping(station);
        const std::string serialBefore =
            ProfileIni(station.settingsFile().string()).ReadString("DeviceSetting", "SerialNum", "");
        QProcess program;
        program.setProcessEnvironment(HeadlessEnvironment(station));
        program.start(FENMORA_PROGRAM, {"--station", QString::fromStdString(station.folder().string()),
                                        "--sim", QString::fromStdString(sim.string()), "AutoExecuteQuit"});
        QVERIFY(program.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        auto waitFor = [&](const std::function<bool()>& reached) {
            while (!reached()) {
                if (waited.elapsed() > kRunEndMs || program.state() != QProcess::Running) return false;
                QThread::msleep(2);
            }
            return true;
        };
        // The hand-out saves the serial-number counter before any drive is written.
        QVERIFY(waitFor([&] {
            return ProfileIni(station.settingsFile().string()).ReadString("DeviceSetting", "SerialNum", "") !=
                   serialBefore;
        }));
        if (moment == "ports") program.waitForFinished(1500);
        if (moment == "log") {
            const fs::path log = station.folder() / "log";
            QVERIFY(waitFor([&] { return fs::exists(log) && CountFiles(log, "MPT_") > 0; }));
        }
        program.kill();
        QVERIFY(program.waitForFinished());
        QCOMPARE(StoredMapping(station), chosen);
    }

    // Twenty drives in one session: the first scan's status line says how many START will leave
    // out; a first run with the port mapping off takes ports 1-16 and the status line counts the
    // four it left out; the engineer then maps the slots to ports 20..5, and the second run leaves
    // ports 1-4 out. Their rows show no serial number or WWN of the first run (nor its failure),
    // the status line counts them, nobody is asked to reset the sequence, and a device scan after
    // the run keeps their rows and counts them as the drives the next START leaves out.
    void notTestedRowsShowNothingOfAnEarlierRunAndAScanCountsThemForTheNextStart() {
        constexpr int kDrives = 20;
        ManyDrives m(kDrives);
        QVERIFY(m.scanned);
        TestStation& station = m.station;
        Main& w = m.w;
        QCOMPARE(w.run().notTestedLabel()->text(),
                 QString("START leaves out 4 drives (a run takes 16 drives)"));
        // Port 1 fails its first run: as a row the second run leaves out, it keeps no error code,
        // so its "?" opens no failure report of the first run.
        w.run().portBody = [](PortSteps& st) {
            st.RunItem(kItemModuleTest, [&st](std::span<u8>) { return st.Port() != 0; });
        };
        QVERIFY(Station::Execute(w));
        QCOMPARE(PortRecordSnapshot(0).nErrorCode, int(kItemModuleTest));
        w.run().portBody = PassingWork;
        const QLabel* count = w.run().notTestedLabel();
        QVERIFY(count->isVisibleTo(&w));
        QCOMPARE(count->text(), QString("4 connected drives not tested (a run takes 16 drives)"));
        QVERIFY(!w.tbl_PortCtrl.port[0].PortLEdit->text().isEmpty());

        AP_INIState.EnAutoAlignmentByPortMapping = 1;
        for (int i = 0; i < 16; ++i) AP_INIState.DevicePortNum[i] = static_cast<u8>(kDrives - i);
        w.UpdateStruct2UI();
        station.prompt.clear();
        station.clock.Advance(65000);
        QVERIFY(Station::Execute(w));
        QCOMPARE(w.run().leftOutPorts(), (std::vector<u8>{0, 1, 2, 3}));
        auto check = [&](const char* when, const QString& counted) {
            for (u8 p = 0; p < 4; ++p) {
                const PortRow& row = w.tbl_PortCtrl.port[p];
                QVERIFY2(row.PortLEdit->text().isEmpty(),
                         qPrintable(QString(when) + ": " + row.PortLEdit->text()));
                QVERIFY2(row.PortLEditWWN->text().isEmpty(), when);
                QCOMPARE(row.StyleLabel1->text(), QString(" Not tested (not in the device sequence)"));
                QCOMPARE(row.PortPanel->color(), panels::clAqua);
                QVERIFY(PortDisplaySnapshot(p).sn.empty());
                QCOMPARE(PortRecordSnapshot(p).nErrorCode, 0);
            }
            QCOMPARE(count->text(), counted);
            for (const auto& m : station.prompt.shown())
                QVERIFY2(m.text != "Do you want to click reset Device Seq?", when);
        };
        check("after the run", "4 connected drives not tested (not in the device sequence)");
        QSignalSpy scanned(&w.scan(), &MainScan::scanApplied);
        w.commandBar.RefreshButton->click();
        QVERIFY(!scanned.isEmpty() || scanned.wait(20000));
        check("after a scan", "START leaves out 4 drives (not in the device sequence)");
        // A drive found that did not answer the vendor-command enable ("Not ZV") is counted too.
        WritePortRecord(kDrives - 1, [](_PortDevInfo& r) {
            r.nPortChipConnect = 0;
            r.nPortFound = 1;
            r.ChipFamilyCode = 1;
        });
        w.ShowYieldCount();
        QCOMPARE(count->text(),
                 QString("START leaves out 4 drives (not in the device sequence); 1 drive found "
                         "but not tested (the drive did not answer the vendor-command enable): "
                         "Port(20)"));
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
    }
};

QTEST_MAIN(HeadlessManyDrivesTest)
#include "headless_many_drives_qtest.moc"
