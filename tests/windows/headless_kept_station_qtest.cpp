// The station that keeps its drives between program starts: MDI on drives a production run of an
// earlier start left, and a power cut during the production download.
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

class HeadlessKeptStationTest : public QObject {
    Q_OBJECT

private slots:
    // MDI in a second program start, on the drives an MPT run of the first start downloaded: the
    // sample station that keeps its drives' state saves them when the first program ends and
    // puts them back at the second, so "Check Device Info" finds each drive's parameter page.
    void mdiInASecondProgramStartPassesOnDrivesTheFirstDownloaded() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY(mpt.finished);
        QCOMPARE(mpt.exitCode, kExitAllPassed);
        QVERIFY2(mpt.err.isEmpty(), qPrintable(mpt.err));
        // The first start says that each drive starts fresh.
        QCOMPARE(mpt.out.filter("starts fresh").size(), kSamplePorts);
        for (int port = 0; port < kSamplePorts; ++port)
            QVERIFY(fs::exists(station.folder() / "kept" / drivesim::StateFileName(port)));

        station.SetSetting("Setting", "ToolMode", std::to_string(kToolMdi));
        for (const char* key :
             {"EnClearSMARTINfo", "EnModifyDeviceInfo", "EnCheckDeviceInfo", "EnModifySN", "EnModifyWWN"})
            station.SetSetting("TestItems", key, "1");
        station.SetSetting("RDSetting", "delaySec", "0");
        const Unattended mdi = RunUnattended(station, sim);
        QVERIFY(mdi.finished);
        QVERIFY2(mdi.err.isEmpty(), qPrintable(mdi.err));
        QVERIFY2(mdi.out.filter("starts fresh").isEmpty(), qPrintable(mdi.out.join('\n')));
        for (int port = 1; port <= kSamplePorts; ++port)
            QVERIFY2(mdi.out.contains(QString("Port(%1) Pass").arg(port)), qPrintable(mdi.out.join('\n')));
        QCOMPARE(mdi.exitCode, kExitAllPassed);
        // The run was MDI: each of its log lines has the three MDI items and the result, all "Pass"
        // (an MPT line has six).
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(2 * kSamplePorts));
        for (size_t i = kSamplePorts; i < lines.size(); ++i)
            QVERIFY2(lines[i].count("Pass") == 4 && !lines[i].contains("Fail"),
                     qPrintable(lines[i].join('|')));
    }

    // A power cut during the second copy of the production download: that port fails at the
    // download, the drive boots the first copy (the new firmware, with the serial number that run
    // gave it), the other ports pass; the next run passes every drive, each with an identity of its
    // own.
    void anMptCutDuringTheSecondCopyFailsThatPortAndTheNextRunPasses_data() {
        QTest::addColumn<QString>("cut");
        QTest::newRow("the second copy's erase") << "cut erase=20";
        QTest::newRow("the second copy's code pages") << "cut write=1600";
    }
    void anMptCutDuringTheSecondCopyFailsThatPortAndTheNextRunPasses() {
        QFETCH(QString, cut);
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        EditStationFile(sim, [&](std::string& text) {
            const size_t drive = text.find("serial=FNM26A0000002");
            text.insert(text.find('\n', drive) + 1, cut.toStdString() + "\n");
        });
        const Unattended first = RunUnattended(station, sim);
        QVERIFY(first.finished);
        QCOMPARE(first.exitCode, kExitPortFailed);
        const QString line = first.out.filter(QRegularExpression("^Port\\(2\\) ")).join('\n');
        QVERIFY2(line.startsWith("Port(2) Fail D00 Download FW Fail"), qPrintable(first.out.join('\n')));
        QCOMPARE(first.out.filter(QRegularExpression("^Port\\(\\d\\) Pass$")).size(), kSamplePorts - 1);
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QString given;
        for (const QStringList& l : lines)
            if (l[kColPort].toInt() == 2) given = l[kColSn].trimmed();
        QVERIFY(!given.isEmpty());
        const std::vector<KeptDrive> afterCut = KeptDrives(sim);
        QCOMPARE(afterCut[1].mode, drivesim::ControllerMode::SystemFirmware);
        QCOMPARE(afterCut[1].copy, 0);
        QCOMPARE(QString::fromStdString(afterCut[1].serial), given);

        const Unattended again = RunUnattended(station, sim);
        QVERIFY2(NotAllPassed(again).isEmpty(), qPrintable(NotAllPassed(again)));
        const std::vector<KeptDrive> back = KeptDrives(sim);
        for (const KeptDrive& d : back) QCOMPARE(d.mode, drivesim::ControllerMode::SystemFirmware);
        QVERIFY2(SharedIdentity(back).isEmpty(), qPrintable(SharedIdentity(back)));
    }
};

QTEST_MAIN(HeadlessKeptStationTest)
#include "headless_kept_station_qtest.moc"
