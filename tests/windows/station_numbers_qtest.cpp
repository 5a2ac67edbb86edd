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

// The station after the sample's production run: its drives, counters and record.
bool CopyProducedStation(const TestStation& station) {
    const ProducedRun* produced = ProducedStation();
    if (!produced) return false;
    fs::copy(produced->station.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
    for (const char* name : {"VARODE.ini", kHandOutRecordName})
        fs::copy_file(produced->station.folder() / name, station.folder() / name,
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
    void olderCountersPutBackAreRefusedByTheRecord_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("a backup from before the run copied over VARODE.ini") << "backup";
        QTest::newRow("the same backup with CR-only line ends") << "backup CR";
        QTest::newRow("the Start SN typed back into the file") << "SerialNum";
        QTest::newRow("the UID typed back into the file") << "UID";
    }

    void olderCountersPutBackAreRefusedByTheRecord() {
        QFETCH(QString, how);
        TestStation factory;
        const std::string backup = factory.ReadFile(factory.settingsFile());
        const ProfileIni before(factory.settingsFile().string());

        TestStation station;
        QVERIFY(CopyProducedStation(station));
        const std::vector<KeptDrive> produced = KeptDrives(KeptFile(station));
        if (how.startsWith("backup")) {
            std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc)
                << (how.endsWith("CR") ? WithLineEnd(backup, "\r") : backup);
        } else {
            const std::string key = how.toStdString();
            station.SetSetting("DeviceSetting", key, before.ReadString("DeviceSetting", key, ""));
        }
        const Unattended u = RunUnattended(station, KeptFile(station));
        QVERIFY(u.finished);
        QVERIFY(u.exitCode != 0);
        QVERIFY2(u.err.contains("nothing is started"), qPrintable(u.err));
        QVERIFY2(u.err.contains(QString(kHandOutRecordName) + " line"), qPrintable(u.err));
        QVERIFY2(u.err.contains("names it as given before"), qPrintable(u.err));
        QVERIFY(u.out.filter(QRegularExpression("^Port\\(\\d+\\) Pass")).isEmpty());
        const std::vector<KeptDrive> after = KeptDrives(KeptFile(station));
        QCOMPARE(after.size(), produced.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(QString::fromStdString(after[i].serial), QString::fromStdString(produced[i].serial));
            QCOMPARE(QString::fromStdString(after[i].wwn), QString::fromStdString(produced[i].wwn));
        }
    }
};

QTEST_MAIN(StationNumbersTest)
#include "station_numbers_qtest.moc"
