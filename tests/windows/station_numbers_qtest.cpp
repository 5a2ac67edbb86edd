// The station's record of numbers handed out decides the program's START, whatever put older
// counters back into the station's VARODE.ini: the run is refused naming the record's line, and no
// drive is touched.
#include <QRegularExpression>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
