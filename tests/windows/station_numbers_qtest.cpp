// The station's record of numbers handed out decides the program's START, whatever put older
// counters back into the station's VARODE.ini: the run is refused naming the record's line, and no
// drive is touched.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/SettingsFileCommands.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path KeptFile(const TestStation& station) {
    return station.folder() / "SimStationKept.txt";
}

// The drives and files of the station of the sample's production run copied into station: its
// counters file, and its record too when withRecord.
bool CopyProducedStation(const TestStation& station, bool withRecord) {
    const ProducedRun* produced = ProducedStation();
    if (!produced) return false;
    fs::copy(produced->station.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
    fs::copy_file(produced->station.settingsFile(), station.settingsFile(),
                  fs::copy_options::overwrite_existing);
    if (withRecord)
        fs::copy_file(produced->station.folder() / kHandOutRecordName, station.folder() / kHandOutRecordName,
                      fs::copy_options::overwrite_existing);
    return true;
}

std::string WithLineEnd(const std::string& text, const std::string& eol) {
    std::string out;
    for (char c : text)
        if (c == '\n')
            out += eol;
        else if (c != '\r')
            out += c;
    return out;
}

}  // namespace

class StationNumbersTest : public QObject {
    Q_OBJECT

private slots:
    // Each way older counters come back into a station's VARODE.ini after its production run, and
    // each way a station is copied: the next run starts nothing, naming why, and no drive changes.
    void olderCountersOrACopyAreRefused_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("named");
        const QString given = QString(kHandOutRecordName) + " line";
        QTest::newRow("a backup from before the run copied over VARODE.ini") << "backup" << given;
        QTest::newRow("the same backup with CR-only line ends") << "backup CR" << given;
        QTest::newRow("the Start SN typed back into the file") << "SerialNum" << given;
        QTest::newRow("the UID typed back into the file") << "UID" << given;
        QTest::newRow("the station folder copied whole") << "copy"
                                                         << "the station folder was copied";
        QTest::newRow("its VARODE.ini copied into another station folder") << "copy file"
                                                                           << "never names";
    }

    void olderCountersOrACopyAreRefused() {
        QFETCH(QString, how);
        QFETCH(QString, named);
        TestStation station;
        const std::string backup = station.ReadFile(station.settingsFile());
        const ProfileIni before(station.settingsFile().string());
        if (how.startsWith("copy")) {
            QVERIFY(CopyProducedStation(station, how == "copy"));
        } else {
            const Unattended first = RunUnattended(station, KeptFile(station));
            QVERIFY2(NotAllPassed(first).isEmpty(), qPrintable(NotAllPassed(first)));
        }
        const std::vector<KeptDrive> produced = KeptDrives(KeptFile(station));
        if (how.startsWith("backup")) {
            std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc)
                << (how.endsWith("CR") ? WithLineEnd(backup, "\r") : backup);
        } else if (!how.startsWith("copy")) {
            const std::string key = how.toStdString();
            station.SetSetting("DeviceSetting", key, before.ReadString("DeviceSetting", key, ""));
        }
        const Unattended u = RunUnattended(station, KeptFile(station));
        QVERIFY(u.finished);
        QVERIFY(u.exitCode != 0);
        QVERIFY2(u.err.contains("nothing is started"), qPrintable(u.err));
        QVERIFY2(u.err.contains(named), qPrintable(u.err));
        QVERIFY(u.out.filter(QRegularExpression("^Port\\(\\d+\\) Pass")).isEmpty());
        const std::vector<KeptDrive> after = KeptDrives(KeptFile(station));
        QCOMPARE(after.size(), produced.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(QString::fromStdString(after[i].serial), QString::fromStdString(produced[i].serial));
            QCOMPARE(QString::fromStdString(after[i].wwn), QString::fromStdString(produced[i].wwn));
        }
    }

    // In the window, after a run: each way older counters come back (Load INI of a backup, a Start
    // SN or UID typed on the settings page, the window closed and a backup copied over before it
    // opens again) and a label holding the record's words scanned again: START starts nothing,
    // naming the record's line, and the counters file stays past the first run's numbers.
    void inTheWindowTheRecordDecidesEveryStart_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Load INI of a backup of VARODE.ini") << "load";
        QTest::newRow("the Start SN typed on the settings page") << "SerialNumLabeledEdit";
        QTest::newRow("the UID typed on the settings page") << "UIDLabeledEdit";
        QTest::newRow("closed, a backup copied over, opened again") << "close";
        QTest::newRow("a label holding the record's words scanned again") << "label";
    }

    void inTheWindowTheRecordDecidesEveryStart() {
        QFETCH(QString, how);
        Station s;
        QVERIFY(s.sim);
        const fs::path file = s.station.settingsFile();
        if (how == "label") s.station.SetSetting("Setting", "EnSNBarCode", "1");
        const std::string backup = s.station.ReadFile(file);
        const ProfileIni before(file.string());
        // The test scans the labels itself: every box the window opens for a port is given up.
        QTimer giveUp;
        QObject::connect(&giveUp, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
        });
        giveUp.start(50);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QVERIFY(!ports.empty());
        const auto scan = [&] {
            for (u8 p : ports)
                SubmitBarcode(kBarcodeSN, p + 1, "L" + std::to_string(p + 1) + " START refused");
        };
        if (how == "label") scan();
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        QVERIFY2(FailedPorts(*w).isEmpty(), qPrintable(FailedPorts(*w).join('\n')));
        const std::string after = s.station.ReadFile(file);
        if (how == "load") {
            // Another writer puts the backup back: refused as changed, then the Load INI of the file
            // that message advises takes its counters.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << backup;
            s.station.prompt.clear();
            QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
            QTRY_VERIFY(!s.station.prompt.shown().empty());
            QVERIFY(QString::fromStdString(s.station.prompt.shown().front().text)
                        .contains("changed by another writer"));
            w->settingsFile->chooseFile = [&](const FileDialogSetup&) {
                return std::optional<std::string>(file.string());
            };
            w->settings.LoadINIClick();
        } else if (how.endsWith("LabeledEdit")) {
            const std::string key = how == "UIDLabeledEdit" ? "UID" : "SerialNum";
            w->settingsPages->form().model().SetText(how.toStdString(),
                                                     before.ReadString("DeviceSetting", key, ""));
        } else if (how == "close") {
            w->close();
            w.reset();
            std::ofstream(file, std::ios::binary | std::ios::trunc) << backup;
            TheStationCounters().Close();  // as a program that ended
            w = s.Open(ports);
            w->run().portBody = PassingWork;
        } else {
            scan();
        }
        s.station.prompt.clear();
        const fs::path record = s.station.folder() / kHandOutRecordName;
        const std::string recorded = s.station.ReadFile(record), counters = s.station.ReadFile(file);
        QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
        QTRY_VERIFY(!s.station.prompt.shown().empty());
        QString said;
        for (const auto& m : s.station.prompt.shown()) said += QString::fromStdString(m.text) + "\n";
        QVERIFY2(said.contains("nothing is started"), qPrintable(said));
        QVERIFY2(said.contains(QString(kHandOutRecordName) + " line"), qPrintable(said));
        // Nothing was handed out: the record and the counters file are as they were.
        QVERIFY(s.station.ReadFile(record) == recorded);
        QVERIFY(s.station.ReadFile(file) == counters);
        // Closing saves the settings: never counters behind those the first run left (where no
        // backup was put over them).
        w->close();
        w.reset();
        if (how == "load" || how == "close") return;
        const ProfileIni saved(file.string());
        ProfileIni first;
        first.SetText(after);
        for (const char* key : {"SerialNum", "UID"})
            QCOMPARE(QString::fromStdString(saved.ReadString("DeviceSetting", key, "")),
                     QString::fromStdString(first.ReadString("DeviceSetting", key, "")));
    }

    // Another bench that shares this station's counters file has its window open: the production
    // program is refused, the rewrite program (which hands out no number) runs.
    void onlyTheProgramThatHandsOutNumbersNeedsTheCounters() {
        TestStation station;
        QVERIFY(CopyProducedStation(station, true));
        StationCounters otherBench;
        std::string why;
        QCOMPARE(otherBench.Open(station.settingsFile().string(), &why), platform::KeptLockResult::Taken);
        const Unattended mpt = RunUnattended(station, KeptFile(station));
        QVERIFY(mpt.finished);
        QVERIFY2(mpt.err.contains("counters cannot be used"), qPrintable(mpt.err));
        const Unattended rewrite = RunUnattended(station, KeptFile(station), FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(rewrite).isEmpty(), qPrintable(NotAllPassed(rewrite)));
    }
};

QTEST_MAIN(StationNumbersTest)
#include "station_numbers_qtest.moc"
