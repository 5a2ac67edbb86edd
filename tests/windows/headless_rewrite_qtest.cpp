// The rewrite program on a station that keeps its drives between program starts: a whole rewrite
// after a production run, a power cut during a rewrite, a replaced drive, and a station with one
// code-block copy per die.
#include <sys/mount.h>
#include <unistd.h>

#include <QLabel>
#include <QMap>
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

class HeadlessRewriteTest : public QObject {
    Q_OBJECT

private slots:
    // The second program, started on drives a production run left: it backs up and rewrites every
    // drive's code block, and says so per port.
    void theRewriteInASecondProgramStartRewritesEveryDrive() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY(mpt.finished);
        QCOMPARE(mpt.exitCode, kExitAllPassed);

        const Unattended rewrite = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(rewrite).isEmpty(), qPrintable(NotAllPassed(rewrite)));
        // Its rows stand under its own header, in a file of their own: not under the production
        // run's header in the day's first file.
        const QString named = rewrite.out.last();
        QVERIFY2(named.startsWith("Execution log: ") && named.endsWith("_001.txt"), qPrintable(named));
        const std::string text = station.ReadFile(named.mid(15).toStdString());
        QVERIFY2(text.rfind("  No.\t", 0) == 0, text.substr(0, 80).c_str());
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(1 + kSamplePorts));
        int backups = 0;
        for (const auto& e : fs::directory_iterator(station.folder() / "Raw_Data"))
            backups += e.is_directory();
        QCOMPARE(backups, kSamplePorts);
    }

    // "result.ini" (EnOutputAutoMPResult) over three rewrites: every drive passes and has its line;
    // a drive the next run finds and cannot test (its bridge no longer answers the vendor-command
    // enable) gets "Not tested: <why>", never the earlier "Pass"; a result.ini an editor saved as
    // UTF-16 is set aside under a name of its own, named, and this run's file written.
    void resultIniHasALineForEveryFoundDriveAndSetsAnUnreadableOneAside() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt",
                       result = station.folder() / "result.ini";
        QCOMPARE(RunUnattended(station, sim).exitCode, kExitAllPassed);
        station.SetSetting("Setting", "EnOutputAutoMPResult", "1");
        // Each device's verdict in result.ini's lines ("<device>=<verdict>").
        const auto verdicts = [&station, &result] {
            QMap<QString, QString> out;
            for (const QString& line : QString::fromStdString(station.ReadFile(result)).split("\r\n"))
                if (const qsizetype eq = line.indexOf('='); eq > 0)
                    out[line.left(eq)] = line.mid(eq + 1).trimmed();
            return out;
        };
        QMap<QString, QString> passed;
        for (int port = 0; port < kSamplePorts; ++port) passed[QString("sim:port%1").arg(port)] = "Pass";
        const Unattended first = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(first).isEmpty(), qPrintable(NotAllPassed(first)));
        QCOMPARE(verdicts(), passed);

        EditStationFile(sim, [](std::string& text) {
            const std::string from = "port usb token=ZB14\n";
            text.replace(text.find(from), from.size(), "port usb token=ZB14 ata=0\n");
        });
        station.SetSetting("Setting", "ConnectDevNum", "0");  // four drives to run, not five
        QMap<QString, QString> notTested = passed;
        notTested["sim:port1"] = "Not tested: the drive did not answer the vendor-command enable";
        const Unattended second = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QCOMPARE(second.exitCode, kExitPortFailed);
        QVERIFY2(second.out.contains("Port(2) " + notTested["sim:port1"]), qPrintable(second.out.join('\n')));
        QCOMPARE(verdicts(), notTested);

        const std::string utf16("\xFF\xFE[\0R\0e\0s\0u\0l\0t\0]\0", 18);
        std::ofstream(result, std::ios::binary | std::ios::trunc) << utf16;
        const Unattended third = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QCOMPARE(third.exitCode, kExitPortFailed);
        QVERIFY2(third.err.contains("result.ini.unreadable-"), qPrintable(third.err));
        QVERIFY2(!third.err.contains("record was not kept"), qPrintable(third.err));
        QCOMPARE(verdicts(), notTested);
        int asides = 0;
        for (const auto& e : fs::directory_iterator(station.folder()))
            if (e.path().filename().string().starts_with("result.ini.unreadable-")) {
                ++asides;
                QCOMPARE(station.ReadFile(e.path()), utf16);
            }
        QCOMPARE(asides, 1);
    }

    // A Raw_Data that takes no file (here a read-only one): START refuses, naming the folder and
    // the reason, before any drive command; no port fails one by one behind a box per port.
    void aReadOnlyRawDataRefusesTheRewriteNamingTheFolder() {
        TestStation station;
        const fs::path raw = station.folder() / "Raw_Data";
        fs::create_directories(raw);
        const std::string folder = raw.string();
        const Unattended u = RunUnattended(
            station, station.folder() / "SimStationKept.txt", FENMORA_REWRITE_PROGRAM, "AutoExecuteQuit",
            false, [&] {
                if (!EnterOwnMountNamespace() ||
                    ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    ::_exit(kNoMountNamespace);
            });
        if (u.exitCode == kNoMountNamespace && u.out.isEmpty()) QSKIP("no mount namespace on this machine");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        QVERIFY2(u.err.contains("Cannot write to " + QString::fromStdString(folder) +
                                " (Read-only file system); nothing is started."),
                 qPrintable(u.err));
        QVERIFY2(!u.err.contains("Cannot create openfile directory"), qPrintable(u.err));
    }

    // A power cut that the station file gives one drive: the rewrite fails that port and passes
    // every other; the cut happens once (the kept drives remember it), and the next rewrite passes
    // on every drive, the cut one with the copy the cut left whole.
    void aRewriteCutOnOneDriveFailsOnlyItsPortAndTheNextPassesEveryDrive() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY(mpt.finished);
        QCOMPARE(mpt.exitCode, kExitAllPassed);

        // The third drive loses its power at its 300th page write of the next start.
        std::string text;
        {
            std::ifstream in(sim);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t drive = text.find("serial=FNM26A0000003");
        QVERIFY(drive != std::string::npos);
        text.insert(text.find('\n', drive) + 1, "cut write=300\n");
        {
            std::ofstream out(sim, std::ios::trunc);
            out << text;
        }
        const Unattended cut = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY(cut.finished);
        QVERIFY2(cut.err.isEmpty(), qPrintable(cut.err));
        QCOMPARE(cut.exitCode, kExitPortFailed);
        QCOMPARE(cut.out.filter(QRegularExpression("^Port\\(\\d\\) Pass$")).size(), kSamplePorts - 1);
        QCOMPARE(cut.out.filter(QRegularExpression("^Port\\(\\d\\) Fail")).size(), 1);

        const Unattended again = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(again).isEmpty(), qPrintable(NotAllPassed(again)));
    }

    // A drive that holds no firmware of its own, put on a port of a kept station after a whole
    // rewrite: that port fails with 46 and its reason, nothing is written to the drive, and no
    // serial number or WWN is given twice; the other drives are rewritten.
    void aReplacedDriveWithoutFirmwareGetsNoOtherDrivesIdentity() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        QCOMPARE(RunUnattended(station, sim).exitCode, kExitAllPassed);
        const Unattended rewrite = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(rewrite).isEmpty(), qPrintable(NotAllPassed(rewrite)));

        // A never-downloaded drive in the first drive's place.
        EditStationFile(sim, [](std::string& text) {
            text.replace(text.find("serial=FNM26A0000001"), 20, "serial=FNM26A0000009");
        });
        const Unattended replaced = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY(replaced.finished);
        QCOMPARE(replaced.exitCode, kExitPortFailed);
        const QString line = replaced.out.filter(QRegularExpression("^Port\\(1\\) ")).join('\n');
        QVERIFY2(
            line.startsWith("Port(1) Fail P34 Keep Info Fail: the drive holds no system code page, and no "
                            "earlier try left a drive unfinished"),
            qPrintable(line));
        for (int port = 2; port <= kSamplePorts; ++port)
            QVERIFY2(replaced.out.contains(QString("Port(%1) Pass").arg(port)),
                     qPrintable(replaced.out.join('\n')));

        const std::vector<KeptDrive> drives = KeptDrives(sim);
        QCOMPARE(int(drives.size()), kSamplePorts);
        QVERIFY(!drives[0].loaderBlocksWritten);
        QVERIFY(!drives[0].anyLoaderHead);
        QCOMPARE(drives[0].serial, std::string("FNM26A0000009"));  // its factory identity, as it came
        QVERIFY2(SharedIdentity(drives).isEmpty(), qPrintable(SharedIdentity(drives)));
    }

    // One loader block per die ([RDSetting] Enassign_CB with "01" for every die): the production
    // run passes every drive, each boots its one copy; a rewrite whose power cut erases a drive's
    // only copy fails that port, the drive stays in its loader at the next program start (not the
    // factory firmware), and the next rewrite brings it back from its own backup.
    void aOneCopyStationPassesAndACutDriveComesBack() {
        TestStation station;
        station.SetSetting("RDSetting", "Enassign_CB", "1");
        std::string oneBlock;
        for (int i = 0; i < 32; ++i) oneBlock += i ? ",01" : "01";
        station.SetSetting("RDSetting", "DieMapLocation", oneBlock);
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        const std::vector<KeptDrive> produced = KeptDrives(sim);
        QCOMPARE(int(produced.size()), kSamplePorts);
        for (const KeptDrive& d : produced) QCOMPARE(d.mode, drivesim::ControllerMode::SystemFirmware);
        QVERIFY2(SharedIdentity(produced).isEmpty(), qPrintable(SharedIdentity(produced)));

        // The first drive loses its power at the erase of its last die's copy: no die keeps one.
        EditStationFile(sim, [](std::string& text) {
            const size_t drive = text.find("serial=FNM26A0000001");
            text.insert(text.find('\n', drive) + 1, "cut erase=8\n");
        });
        const Unattended cut = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY(cut.finished);
        QCOMPARE(cut.exitCode, kExitPortFailed);
        QVERIFY2(cut.out.filter(QRegularExpression("^Port\\(1\\) Fail")).size() == 1,
                 qPrintable(cut.out.join('\n')));
        QCOMPARE(cut.out.filter(QRegularExpression("^Port\\(\\d\\) Pass$")).size(), kSamplePorts - 1);

        const std::vector<KeptDrive> afterCut = KeptDrives(sim);
        QCOMPARE(afterCut[0].mode, drivesim::ControllerMode::Loader);
        QVERIFY(afterCut[0].loaderBlocksWritten);
        QVERIFY2(!afterCut[0].refusal.empty(), "the loader keeps why nothing boots");

        const Unattended again = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(again).isEmpty(), qPrintable(NotAllPassed(again)));
        const std::vector<KeptDrive> back = KeptDrives(sim);
        QCOMPARE(back[0].mode, drivesim::ControllerMode::SystemFirmware);
        QCOMPARE(back[0].serial, produced[0].serial);
        QCOMPARE(back[0].wwn, produced[0].wwn);
        QVERIFY2(SharedIdentity(back).isEmpty(), qPrintable(SharedIdentity(back)));
    }
};

QTEST_MAIN(HeadlessRewriteTest)
#include "headless_rewrite_qtest.moc"
