// Serial numbers and WWNs as the drives carry them after a run, over the numbering modes (counter,
// end serial number reached, a counter at the top of its range, inherited, scanned or not scanned)
// and the programs and tool modes that hand them out (MPT, MDI, Fenmora-rewrite). Each case runs on
// a copy of the sample kept station with its settings lines changed as an engineer would, and is
// judged by what each simulated drive boots with afterwards, not by the tool's own log: no serial
// number or WWN on two drives, none empty, none a refused key's default.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainRun.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "drivesim/SimPageFaults.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path KeptFile(const TestStation& station) {
    return station.folder() / "SimStationKept.txt";
}

std::string Setting(const TestStation& station, const char* section, const char* key) {
    return ProfileIni(station.settingsFile().string()).ReadString(section, key, "");
}

bool NoWwn(const KeptDrive& d) {
    return d.wwn.find_first_not_of('0') == std::string::npos;
}

// Why the drives do not each carry a serial number and a WWN of their own; empty when they do.
// A WWN of zeros is none: only a drive the run left as the factory made it (before: the drives
// before the run) may carry none. `refused` are numbers no drive may carry (a refused key's default).
QString BadIdentities(const std::vector<KeptDrive>& drives, const std::vector<KeptDrive>& before,
                      const std::vector<std::string>& refused = {}) {
    if (drives.size() != size_t(kSamplePorts) || before.size() != drives.size())
        return QString("%1 drives").arg(drives.size());
    std::set<std::string> serials, wwns;
    for (size_t i = 0; i < drives.size(); ++i) {
        const KeptDrive& d = drives[i];
        if (d.serial.empty()) return "a drive carries an empty serial number";
        if (!serials.insert(d.serial).second) return QString("serial number %1 twice").arg(d.serial.c_str());
        for (const std::string& r : refused)
            if (d.serial.find(r) != std::string::npos || d.wwn.find(r) != std::string::npos)
                return QString("a drive carries %1").arg(r.c_str());
        const bool untouchedFactory = NoWwn(d) && d.serial == before[i].serial && NoWwn(before[i]);
        if (untouchedFactory) continue;
        if (NoWwn(d)) return QString("%1 carries no WWN").arg(d.serial.c_str());
        if (!wwns.insert(d.wwn).second) return QString("WWN %1 twice").arg(d.wwn.c_str());
    }
    return {};
}

// The result lines of the ports that failed.
QStringList FailLines(const Unattended& u) {
    return u.out.filter(QRegularExpression("^Port\\(\\d+\\) Fail"));
}

// The drives of the kept station after one MPT run from the factory, copied into station: the run
// is made once. Each drive then carries a number the counters gave.
void ProducedDrives(const TestStation& station) {
    const ProducedRun* produced = ProducedStation();
    QVERIFY(produced);
    fs::copy(produced->station.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
    // The counters as that run left them, in a station of its own: not the produced station's id.
    fs::copy_file(produced->station.settingsFile(), station.settingsFile(),
                  fs::copy_options::overwrite_existing);
    ProfileIni settings(station.settingsFile().string());
    settings.DeleteKey("DeviceSetting", kStationIdKey);
    QVERIFY(settings.Save());
}

struct Identity {
    std::string serial, wwn;
    bool operator==(const Identity&) const = default;
};
std::vector<Identity> Identities(const std::vector<KeptDrive>& drives) {
    std::vector<Identity> out;
    for (const KeptDrive& d : drives) out.push_back({d.serial, d.wwn});
    return out;
}

// What the window said, each message on a line of its own.
QString Said(const TestStation& station) {
    QString said;
    for (const auto& m : station.prompt.shown()) said += QString::fromStdString(m.text) + "\n";
    return said;
}

// Cancels, while it runs, every box the window opens for a port: the test scans for it instead.
void CancelEveryBox(QTimer& timer) {
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
    });
    timer.start(50);
}

}  // namespace

class NumberingModesTest : public QObject {
    Q_OBJECT

private slots:
    // One START per case, unattended, checked against the drives (the MPT run from the factory with
    // the sample's settings is the one the rows on produced drives start from, made once). Columns: the
    // settings lines, the program, whether the drives went through a production run first, how many ports
    // pass, the words of each failing port's line, and which drives end with a number of this run.
    void eachModeLeavesEveryDriveANumberOfItsOwn_data() {
        QTest::addColumn<QStringList>("lines");  // "Section/Key=value"
        QTest::addColumn<bool>("rewrite");
        QTest::addColumn<bool>("produced");
        QTest::addColumn<int>("passed");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("keepsIdentities");  // every drive ends as it started
        QTest::addColumn<QString>("serialNumAfter");
        QTest::addColumn<QString>("uidAfter");

        const auto row = [](const char* name, const QStringList& lines, bool rewrite, bool produced,
                            int passed, const char* failure, bool keeps, const char* serialNumAfter,
                            const char* uidAfter) {
            QTest::newRow(name) << lines << rewrite << produced << passed << QString(failure) << keeps
                                << QString(serialNumAfter) << QString(uidAfter);
        };
        // MDI writing the serial number (and the WWN) through "Modify Device Info", checked back.
        const auto mdi = [](bool wwn, const QStringList& more) {
            return QStringList{"Setting/ToolMode=3",
                               "TestItems/EnModifyDeviceInfo=1",
                               "TestItems/EnModifySN=1",
                               wwn ? "TestItems/EnModifyWWN=1" : "TestItems/EnModifyWWN=0",
                               "TestItems/EnCheckDeviceInfo=1",
                               "TestItems/EnClearSMARTINfo=0",
                               "TestItems/EnModifyMN=0",
                               "TestItems/EnModifyFWV=0",
                               "RDSetting/delaySec=0"} +
                   more;
        };
        // "Inherit SN" and "Inherit WWN" as the input-mode boxes set them.
        const QStringList inherit = {"DeviceSetting/SNInherit=1", "DeviceSetting/UIDInherit=1",
                                     "DeviceSetting/SNAutoInc=0", "DeviceSetting/UIDAutoInc=0"};
        const char* notScanned = "P08 Set Serial Fail: no serial number was scanned for this drive";

        row("MPT, counters", {}, false, false, 5, "", false, "012345678E", "000000006");
        row("MPT, end serial number reached",
            {"DeviceSetting/EnEndSN=1", "DeviceSetting/EndSerialNum=012345678B"}, false, false, 2,
            "P08 Set Serial Fail: the serial number reached the end serial number", false, "012345678B",
            "000000003");
        row("MPT, UID at the top of its range", {"DeviceSetting/UID=FFFFFFFFD"}, false, false, 2,
            "P08 Set Serial Fail: the UID counter FFFFFFFFF is at the top of its range", false, "012345678B",
            "FFFFFFFFF");
        row("MPT, serial number at the top of its range (decimal)",
            {"DeviceSetting/SNDecimal=1", "DeviceSetting/SerialNum=9999999998"}, false, false, 1,
            "P08 Set Serial Fail: the serial-number counter 9999999999 is at the top of its range", false,
            "9999999999", "000000002");
        row("MPT, scanned serial numbers on, nothing scanned", {"Setting/EnSNBarCode=1"}, false, false, 0,
            notScanned, true, "0123456789", "000000001");
        row("MPT, serial number and WWN inherited", inherit, false, true, 5, "", true, "", "");
        row("MDI, serial number and WWN inherited", mdi(true, inherit), false, true, 5, "", true, "", "");
        row("MDI, serial number and WWN from the counters", mdi(true, {}), false, true, 5, "", false,
            "0123456793", "00000000B");
        row("MDI, scanned serial numbers on, nothing scanned", mdi(false, {"Setting/EnSNBarCode=1"}), false,
            true, 0, notScanned, true, "", "");
        // SNLength is the mask's length once START checks the mask: nothing is cut or padded.
        row("MPT, SNLength past the mask", {"DeviceSetting/SNLength=14"}, false, false, 5, "", false,
            "012345678E", "000000006");
        // The rewrite gives no number, so counters that would be refused elsewhere stop nothing.
        row("Fenmora-rewrite, counters out of their form",
            {"DeviceSetting/UID=1000000001", "DeviceSetting/SerialNum=01234567890",
             "DeviceSetting/SNAutoInc=0"},
            true, true, 5, "", true, "01234567890", "1000000001");
        row("Fenmora-rewrite, counters at their top and scanned serial numbers on",
            {"DeviceSetting/UID=FFFFFFFFF", "DeviceSetting/SerialNum=FFFFFFFFFF", "Setting/EnSNBarCode=1"},
            true, true, 5, "", true, "FFFFFFFFFF", "FFFFFFFFF");
    }

    void eachModeLeavesEveryDriveANumberOfItsOwn() {
        QFETCH(QStringList, lines);
        QFETCH(bool, rewrite);
        QFETCH(bool, produced);
        QFETCH(int, passed);
        QFETCH(QString, failure);
        QFETCH(bool, keepsIdentities);
        QFETCH(QString, serialNumAfter);
        QFETCH(QString, uidAfter);

        TestStation station;
        if (produced) ProducedDrives(station);
        const std::vector<KeptDrive> before = KeptDrives(KeptFile(station));
        const std::string serialNum = Setting(station, "DeviceSetting", "SerialNum");
        const std::string uid = Setting(station, "DeviceSetting", "UID");
        for (const QString& l : lines) {
            const QStringList sk = l.split('/');
            const QStringList kv = sk[1].split('=');
            station.SetSetting(sk[0].toStdString(), kv[0].toStdString(), kv[1].toStdString());
        }
        // The MPT run from the factory with the sample's settings is the run the produced rows start
        // from: it is made once, and this row judges it, its drives and counters copied here.
        const ProducedRun* factoryRun =
            lines.isEmpty() && !rewrite && !produced ? ProducedStation() : nullptr;
        if (lines.isEmpty() && !rewrite && !produced) {
            QVERIFY(factoryRun);
            ProducedDrives(station);
        }
        const Unattended u = factoryRun ? factoryRun->mpt
                                        : RunUnattended(station, KeptFile(station),
                                                        rewrite ? FENMORA_REWRITE_PROGRAM : FENMORA_PROGRAM);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, passed == kSamplePorts ? 0 : 1);
        QCOMPARE(u.out.filter(QRegularExpression("^Port\\(\\d+\\) Pass$")).size(), passed);
        const QStringList failed = FailLines(u);
        QCOMPARE(failed.size(), kSamplePorts - passed);
        for (const QString& f : failed) QVERIFY2(f.contains(failure), qPrintable(f));

        const std::vector<KeptDrive> after = KeptDrives(KeptFile(station));
        QVERIFY2(BadIdentities(after, before).isEmpty(), qPrintable(BadIdentities(after, before)));
        if (keepsIdentities)
            for (size_t i = 0; i < after.size(); ++i) {
                QCOMPARE(QString::fromStdString(after[i].serial), QString::fromStdString(before[i].serial));
                QCOMPARE(QString::fromStdString(after[i].wwn), QString::fromStdString(before[i].wwn));
            }
        // A port that failed before anything was written left its drive as it was.
        for (const QString& f : failed) {
            const int port = QRegularExpression("^Port\\((\\d+)\\)").match(f).captured(1).toInt();
            QCOMPARE(after[size_t(port - 1)].serial, before[size_t(port - 1)].serial);
            QCOMPARE(after[size_t(port - 1)].wwn, before[size_t(port - 1)].wwn);
        }
        QCOMPARE(QString::fromStdString(Setting(station, "DeviceSetting", "SerialNum")),
                 serialNumAfter.isEmpty() ? QString::fromStdString(serialNum) : serialNumAfter);
        QCOMPARE(QString::fromStdString(Setting(station, "DeviceSetting", "UID")),
                 uidAfter.isEmpty() ? QString::fromStdString(uid) : uidAfter);
    }

    // A refused identity key (a no-break space pasted from a spreadsheet, letters in a decimal
    // counter) refuses the run: exit 2, the key named, no drive touched, and the file's line as it
    // was, byte for byte; nothing derived from the key's default is saved. One row for a value the
    // reader refuses alone and one for a value refused beside another line: every identity key and
    // every way its value goes wrong are swept in-process in RefusalsStopStart_test.
    void aRefusedIdentityKeyRefusesTheRun_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("also");  // another line changed first ("Key=value"), or ""
        const QByteArray nbsp("\xC2\xA0");
        QTest::newRow("SerialNum, a no-break space") << "SerialNum"
                                                     << "01234" + nbsp + "56789"
                                                     << "";
        QTest::newRow("SerialNum, letters in a decimal counter")
            << "SerialNum" << QByteArray("01234567A9") << "SNDecimal=1";
    }

    void aRefusedIdentityKeyRefusesTheRun() {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, also);
        TestStation station;
        if (!also.isEmpty()) {
            const QStringList kv = also.split('=');
            station.SetSetting("DeviceSetting", kv[0].toStdString(), kv[1].toStdString());
        }
        const std::vector<KeptDrive> before = KeptDrives(KeptFile(station));
        // The line as a paste leaves it, in the file's own bytes.
        std::string text = station.ReadFile(station.settingsFile());
        const std::string name = "\r\n" + key.toStdString() + "=";
        const size_t at = text.find(name, text.find("[DeviceSetting]"));
        QVERIFY(at != std::string::npos);
        const size_t from = at + name.size();
        text.replace(from, text.find("\r\n", from) - from, value.toStdString());
        std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc) << text;
        const std::string line = key.toStdString() + "=" + value.toStdString();

        const Unattended u = RunUnattended(station, KeptFile(station));
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, 2);
        QVERIFY2(u.err.contains("nothing is started"), qPrintable(u.err));
        QVERIFY2(u.err.contains("[DeviceSetting] " + key + ", line"), qPrintable(u.err));
        QVERIFY(u.out.filter(QRegularExpression("^Port\\(\\d+\\) (Pass|Fail)")).isEmpty());
        const std::string after = station.ReadFile(station.settingsFile());
        QVERIFY2(after.find("\r\n" + line + "\r\n") != std::string::npos,
                 qPrintable(QString::fromStdString(after)));
        const std::vector<KeptDrive> drives = KeptDrives(KeptFile(station));
        for (size_t i = 0; i < drives.size(); ++i) {
            QCOMPARE(QString::fromStdString(drives[i].serial), QString::fromStdString(before[i].serial));
            QCOMPARE(QString::fromStdString(drives[i].wwn), QString::fromStdString(before[i].wwn));
        }
    }

    // A value the settings read takes but that would give a number out of its form, or the same
    // number on every drive, refuses the run before any drive is touched: exit 2, the rule and its
    // key named, every line as the file has it, every drive as it was. One row for each way START
    // refuses (the mask check, a counter's form, a number for more than one drive); the values each
    // rule refuses, in each tool mode, are swept in-process in RefusalsStopStart_test.
    void aNumberOutOfItsFormRefusesTheRun_data() {
        QTest::addColumn<QStringList>("lines");  // "Section/Key=value"
        QTest::addColumn<QString>("said");
        const auto row = [](const char* name, const QStringList& lines, const char* said) {
            QTest::newRow(name) << lines << QString(said);
        };
        row("a mask one '#' short of the counter", {"DeviceSetting/SerialString=QV_#########"},
            "SN length(10) != 9");
        row("a UID one past its places", {"DeviceSetting/UID=1000000001"},
            "[DeviceSetting] UID=1000000001 has 10 characters where a UID has 9");
        row("Don't Auto Increase on five drives", {"DeviceSetting/SNAutoInc=0"},
            "[DeviceSetting] SNAutoInc=0 (\"Don't Auto Increase\") would give all 5 drives");
    }

    void aNumberOutOfItsFormRefusesTheRun() {
        QFETCH(QStringList, lines);
        QFETCH(QString, said);
        TestStation station;
        for (const QString& l : lines) {
            const QStringList sk = l.split('/');
            const qsizetype eq = sk[1].indexOf('=');
            station.SetSetting(sk[0].toStdString(), sk[1].left(eq).toStdString(),
                               sk[1].mid(eq + 1).toStdString());
        }
        const std::vector<KeptDrive> before = KeptDrives(KeptFile(station));
        const Unattended u = RunUnattended(station, KeptFile(station));
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, 2);
        QVERIFY2(u.err.contains("nothing is started"), qPrintable(u.err));
        QVERIFY2(u.err.contains(said), qPrintable(u.err));
        QVERIFY(u.out.filter(QRegularExpression("^Port\\(\\d+\\) (Pass|Fail)")).isEmpty());
        for (const QString& l : lines) {
            const QString line = l.split('/')[1];
            QVERIFY2(station.ReadFile(station.settingsFile()).find("\r\n" + line.toStdString() + "\r\n") !=
                         std::string::npos,
                     qPrintable(line));
        }
        QVERIFY(Identities(KeptDrives(KeptFile(station))) == Identities(before));
    }

    // "Check Format" checks the serial-number group as the page shows it: each broken rule in a box
    // of its own, SNLength set to the mask's length, the target SN shown; START then refuses with
    // the same rules. A mask that fits clears the error.
    void checkFormatSaysEachBrokenRuleAndStartRefusesTheSame() {
        TestStation station;
        std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptFile(station));
        QVERIFY(sim);
        Main w;
        QVERIFY(ShowAndScan(w));
        w.run().portBody = PassingWork;
        auto* mask = w.findChild<QLineEdit*>("SerialNum_StringEdit");
        auto* check = w.findChild<QPushButton*>("Check_SN_Format_Btn");
        auto* target = w.findChild<QLineEdit*>("TargetSN_LabE");
        QVERIFY(mask && check && target);
        mask->selectAll();
        QTest::keyClicks(mask, "QV_#########");
        station.prompt.clear();
        check->click();
        QStringList shown;
        for (const auto& m : station.prompt.shown()) shown << QString::fromStdString(m.text);
        QCOMPARE(shown, (QStringList{"SN length(10) != 9", "Format error"}));
        QCOMPARE(int(AP_INIState.SNLength), 12);
        QCOMPARE(target->text(), QString("QV_012345678"));

        station.prompt.clear();
        QVERIFY(Station::Execute(w));
        QVERIFY(w.run().engine().Started().empty());
        const QString said = Said(station);
        QVERIFY2(said.contains(
                     "The serial-number or WWN format check failed; nothing is started:\nSN length(10) != 9"),
                 qPrintable(said));

        mask->selectAll();
        QTest::keyClicks(mask, "QV-##########");
        station.prompt.clear();
        check->click();
        QVERIFY(station.prompt.shown().empty());
        QCOMPARE(int(AP_INIState.SNLength), 13);
        QCOMPARE(target->text(), QString("QV-0123456789"));
    }

    // In the window the same refusal is said in its error box, naming the key and its line.
    void theWindowSaysWhichRefusedKeyStartsNothing() {
        TestStation station;
        std::string text = station.ReadFile(station.settingsFile());
        const size_t at = text.find("\r\nUID=");
        QVERIFY(at != std::string::npos);
        text.insert(text.find("\r\n", at + 2), "\xC2\xA0");
        std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc) << text;
        std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptFile(station));
        QVERIFY(sim);
        Main w;
        QVERIFY(ShowAndScan(w));
        w.run().portBody = PassingWork;
        station.prompt.clear();
        QVERIFY(Station::Execute(w));
        QVERIFY(w.run().engine().Started().empty());
        const QString shown = Said(station);
        QVERIFY2(shown.contains("nothing is started"), qPrintable(shown));
        QVERIFY2(shown.contains("[DeviceSetting] UID, line"), qPrintable(shown));
    }

    // SNErrReuse: a download cut while its second copy is written leaves the drive booting the first
    // copy, with the number it was given. The operator takes that drive off; the next START gives
    // that number to no other drive.
    void aCutDownloadsNumberIsNotGivenAgain() {
        TestStation station;
        station.SetSetting("DeviceSetting", "SNErrReuse", "1");
        station.SetSetting("Setting", "ConnectDevNum", "0");  // the station runs on with four drives
        std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptFile(station));
        QVERIFY(sim);
        const std::shared_ptr<drivesim::SimDrive> cut = sim->station().Port(1).Drive();
        QVERIFY(cut);
        // The power goes at a page of the second copy (the code blocks 1 and 3 of each die).
        drivesim::PageWriteFaults& faults = drivesim::InstallPageWriteFaults(*cut);
        faults.cutBlock = 1;
        faults.powerCutAt = 40;
        Main w;
        QVERIFY(ShowAndScan(w));
        QVERIFY(Station::Execute(w));
        const QStringList failed = FailedPorts(w);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].startsWith("Port(2) Fail D"), qPrintable(failed[0]));
        sim->station().RemoveDrive(1);
        QVERIFY(drivesim::PowerCycle(*cut));
        const KeptDrive carried = KeptDriveOf(*cut);
        QVERIFY2(carried.serial.rfind("QV_", 0) == 0, carried.serial.c_str());

        QVERIFY(ShowAndScan(w));
        QVERIFY(Station::Execute(w));
        QVERIFY2(FailedPorts(w).isEmpty(), qPrintable(FailedPorts(w).join('\n')));
        QVERIFY(sim->SaveState(nullptr));
        for (const KeptDrive& d : KeptDrives(KeptFile(station))) {
            QVERIFY2(d.serial != carried.serial, d.serial.c_str());
            QVERIFY2(d.wwn != carried.wwn, d.wwn.c_str());
        }
    }

    // A counter at its top stays there across STARTs: the next START gives nothing either, and the
    // drives keep the numbers the first one gave.
    void aCounterAtItsTopStaysThereAcrossStarts() {
        TestStation station;
        station.SetSetting("DeviceSetting", "UID", "FFFFFFFFE");
        const std::vector<KeptDrive> factory = KeptDrives(KeptFile(station));
        const Unattended first = RunUnattended(station, KeptFile(station));
        QCOMPARE(FailLines(first).size(), kSamplePorts - 1);
        const std::vector<KeptDrive> drives = KeptDrives(KeptFile(station));
        QVERIFY2(BadIdentities(drives, factory).isEmpty(), qPrintable(BadIdentities(drives, factory)));
        QCOMPARE(Setting(station, "DeviceSetting", "UID"), std::string("FFFFFFFFF"));
        const Unattended second = RunUnattended(station, KeptFile(station));
        QVERIFY(second.finished);
        QCOMPARE(FailLines(second).size(), kSamplePorts);
        for (const QString& f : FailLines(second))
            QVERIFY2(f.contains("is at the top of its range"), qPrintable(f));
        QVERIFY(Identities(KeptDrives(KeptFile(station))) == Identities(drives));
        QCOMPARE(Setting(station, "DeviceSetting", "UID"), std::string("FFFFFFFFF"));
    }

    // In the window, scanned serial numbers go to the drives they were scanned for; a box left empty
    // starts nothing and the window says why, naming the port; the counters stay as they were.
    void theWindowWritesScannedNumbersAndSaysWhyAnEmptyBoxStartsNothing() {
        TestStation station;
        station.SetSetting("Setting", "EnSNBarCode", "1");
        const std::string serialNum = Setting(station, "DeviceSetting", "SerialNum");
        const std::string uid = Setting(station, "DeviceSetting", "UID");
        std::vector<std::string> labels;
        const std::vector<KeptDrive> factory = KeptDrives(KeptFile(station));
        {
            std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptFile(station));
            QVERIFY(sim);
            // The operator gives up on the box the window opens for a port without a serial number.
            QTimer giveUp;
            CancelEveryBox(giveUp);
            Main w;
            QVERIFY(ShowAndScan(w));
            const std::vector<u8> ports = ScannedPorts();
            QCOMPARE(int(ports.size()), kSamplePorts);
            for (u8 p : ports) {
                labels.push_back("QV_SCAN00000" + std::to_string(p + 1));
                if (p != 2) SubmitBarcode(kBarcodeSN, p + 1, labels.back());
            }
            station.prompt.clear();
            QVERIFY(Station::Execute(w));
            QVERIFY(w.run().engine().Started().empty());
            const QString shown = Said(station);
            QVERIFY2(shown.contains("No serial number to write for Port(3); nothing is started"),
                     qPrintable(shown));
            QVERIFY2(shown.contains("Port(3): no serial number was scanned for this drive"),
                     qPrintable(shown));
            QCOMPARE(Setting(station, "DeviceSetting", "SerialNum"), serialNum);

            SubmitBarcode(kBarcodeSN, 3, labels[2]);
            QVERIFY(Station::Execute(w));
            QVERIFY2(FailedPorts(w).isEmpty(), qPrintable(FailedPorts(w).join('\n')));
            QVERIFY(sim->SaveState(nullptr));
        }
        const std::vector<KeptDrive> drives = KeptDrives(KeptFile(station));
        QVERIFY2(BadIdentities(drives, factory).isEmpty(), qPrintable(BadIdentities(drives, factory)));
        for (size_t i = 0; i < drives.size(); ++i) QCOMPARE(drives[i].serial, labels[i]);
        // A scanned serial number steps no serial counter; the WWNs came from the UID.
        QCOMPARE(Setting(station, "DeviceSetting", "SerialNum"), serialNum);
        QVERIFY(Setting(station, "DeviceSetting", "UID") != uid);
    }

    // Scanned WWNs are compared as the drives will carry them: one WWN in two cases on two ports
    // starts nothing and the window names both ports; once each box holds its own, each drive
    // carries the WWN scanned for it (lower case as its value), and no UID steps.
    void scannedWwnsAreComparedAsTheDrivesCarryThem() {
        TestStation station;
        station.SetSetting("Setting", "EnWWNBarCode", "1");
        const std::string uid = Setting(station, "DeviceSetting", "UID");
        std::vector<std::string> labels;
        const std::vector<KeptDrive> factory = KeptDrives(KeptFile(station));
        {
            std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptFile(station));
            QVERIFY(sim);
            // The boxes the window opens for the ports are scanned here instead.
            QTimer giveUp;
            CancelEveryBox(giveUp);
            Main w;
            QVERIFY(ShowAndScan(w));
            const std::vector<u8> ports = ScannedPorts();
            QCOMPARE(int(ports.size()), kSamplePorts);
            for (u8 p : ports) {
                // Another maker's OUI: a label with the station's own is in its UID counter's range.
                labels.push_back("5001B44000000ab" + std::to_string(p + 1));
                QVERIFY(
                    !SubmitBarcode(kBarcodeWWN, p + 1, p == 2 ? "5001B44000000AB1" : labels.back()).rejected);
            }
            station.prompt.clear();
            QVERIFY(Station::Execute(w));
            QVERIFY(w.run().engine().Started().empty());
            const QString shown = Said(station);
            QVERIFY2(shown.contains("nothing is started"), qPrintable(shown));
            QVERIFY2(shown.contains("Port(1), Port(3): one WWN 5001B44000000AB1 for each of them"),
                     qPrintable(shown));

            QVERIFY(!SubmitBarcode(kBarcodeWWN, 3, labels[2]).rejected);
            QVERIFY(Station::Execute(w));
            QVERIFY2(FailedPorts(w).isEmpty(), qPrintable(FailedPorts(w).join('\n')));
            QVERIFY(sim->SaveState(nullptr));
        }
        const std::vector<KeptDrive> drives = KeptDrives(KeptFile(station));
        QVERIFY2(BadIdentities(drives, factory).isEmpty(), qPrintable(BadIdentities(drives, factory)));
        for (size_t i = 0; i < drives.size(); ++i)
            QCOMPARE(QString::fromStdString(drives[i].wwn), QString::fromStdString(labels[i]).toUpper());
        QCOMPARE(Setting(station, "DeviceSetting", "UID"), uid);
    }
};

QTEST_MAIN(NumberingModesTest)
#include "numbering_modes_qtest.moc"
