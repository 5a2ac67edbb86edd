// Which numbers a run spends and shows: the rewrite program hands out none and leaves the settings
// file as it was; MDI that writes no serial number or WWN logs each drive's own; the "No." column
// and the device sequence after a kill.
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/PortPanels.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/DeviceSequence.h"
#include "KQLib/settings/ProfileIni.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

namespace {

std::string SettingText(const TestStation& station, const char* section, const char* key) {
    return ProfileIni(station.settingsFile().string()).ReadString(section, key, "");
}

QString Trimmed(const QString& text) {
    return text.trimmed();
}

// The "No." column of every execution-log line, in file order.
std::vector<int> LoggedNumbers(const fs::path& logFolder) {
    std::vector<int> numbers;
    for (const QStringList& l : ExecutionLogLines(logFolder, "MPT_")) numbers.push_back(l[kColNo].toInt());
    return numbers;
}

}  // namespace

class RunNumbersTest : public QObject {
    Q_OBJECT

private slots:
    // The sample kept station after a production run, with the end serial number two numbers
    // ahead (a production run would fail three ports for it): the rewrite passes every drive,
    // leaves the settings file byte for byte as it was (counters, sequence, everything, although
    // the station saves its settings after every run), and logs each drive by its own serial number
    // and WWN, behind every bridge of the station (ZB01, ZB14, ZB10, ZB13).
    void aRewriteHandsOutNoNumberAndLeavesTheSettingsFileAsItWas() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        std::string end = SettingText(station, "DeviceSetting", "SerialNum");
        IncreaseHexString(end.data());
        IncreaseHexString(end.data());
        station.SetSetting("DeviceSetting", "EnEndSN", "1");
        station.SetSetting("DeviceSetting", "EndSerialNum", end);
        station.SetSetting("Setting", "AutoSaveIni", "1");
        const std::string before = station.ReadFile(station.settingsFile());

        const Unattended rewrite = RunUnattended(station, sim, FENMORA_REWRITE_PROGRAM);
        QVERIFY2(NotAllPassed(rewrite).isEmpty(), qPrintable(NotAllPassed(rewrite)));
        QVERIFY(station.ReadFile(station.settingsFile()) == before);

        const std::vector<KeptDrive> drives = KeptDrives(sim);
        QCOMPARE(int(drives.size()), kSamplePorts);
        QVERIFY2(SharedIdentity(drives).isEmpty(), qPrintable(SharedIdentity(drives)));
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(2 * kSamplePorts));
        for (size_t i = kSamplePorts; i < lines.size(); ++i) {
            const QStringList& l = lines[i];
            const KeptDrive& d = drives[static_cast<size_t>(l[kColPort].toInt() - 1)];
            QCOMPARE(Trimmed(l[kColSn]), QString::fromStdString(d.serial));
            QCOMPARE(l[kColWwn], QString::fromStdString(d.wwn));
        }
    }

    // MDI that changes only the model number, after a production run of the sample kept station:
    // it hands out no number, steps no counter, and its rows and log lines name each drive by the
    // serial number and WWN the drive carries (read by IDENTIFY, and behind the ZB10 bridges of
    // ports 3 and 4 from its device information), never by the counters' next numbers.
    void mdiChangingOnlyTheModelLogsEachDrivesOwnNumbers() {
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const Unattended mpt = RunUnattended(station, sim);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        const std::string serialNum = SettingText(station, "DeviceSetting", "SerialNum");
        const std::string uid = SettingText(station, "DeviceSetting", "UID");
        const std::string oui = SettingText(station, "DeviceSetting", "OUI");

        station.SetSetting("Setting", "ToolMode", std::to_string(kToolMdi));
        for (const char* key : {"EnModifyDeviceInfo", "EnModifyMN", "EnCheckDeviceInfo"})
            station.SetSetting("TestItems", key, "1");
        for (const char* key : {"EnClearSMARTINfo", "EnModifySN", "EnModifyWWN", "EnModifyFWV"})
            station.SetSetting("TestItems", key, "0");
        station.SetSetting("DeviceSetting", "ModelNum", "Zarvo 2203 SSD Rev B");
        station.SetSetting("RDSetting", "delaySec", "0");
        const Unattended mdi = RunUnattended(station, sim);
        QVERIFY2(NotAllPassed(mdi).isEmpty(), qPrintable(NotAllPassed(mdi)));
        QCOMPARE(SettingText(station, "DeviceSetting", "SerialNum"), serialNum);
        QCOMPARE(SettingText(station, "DeviceSetting", "UID"), uid);

        const std::vector<KeptDrive> drives = KeptDrives(sim);
        QCOMPARE(int(drives.size()), kSamplePorts);
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(2 * kSamplePorts));
        const QString next = QString::fromStdString("QV_" + serialNum);
        for (size_t i = 0; i < size_t(kSamplePorts); ++i) {
            const QStringList& production = lines[i];
            const QStringList& l = lines[kSamplePorts + i];
            QCOMPARE(l[kColPort], production[kColPort]);
            const KeptDrive& d = drives[static_cast<size_t>(l[kColPort].toInt() - 1)];
            // The serial number and WWN the production run wrote, as the drive reports them.
            QCOMPARE(Trimmed(l[kColSn]), production[kColSn]);
            // Both logs spell a WWN whole, as the drive carries it.
            QCOMPARE(l[kColWwn], production[kColWwn]);
            QVERIFY(l[kColWwn].startsWith(QString::fromStdString("5" + oui)));
            QCOMPARE(Trimmed(l[kColSn]), QString::fromStdString(d.serial));
            QCOMPARE(l[kColWwn], QString::fromStdString(d.wwn));
            QVERIFY(l[kColSn] != next);
            QVERIFY(!l[kColWwn].endsWith(QString::fromStdString(uid)));
        }
    }

    // The same kill after a run that wrote, before its log, what the counters would be: the next
    // start finds the run in the log and brings the counters up to it; another start adds nothing.
    void theNextStartBringsCountersAKillLeftBehindUpToTheLog() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        const fs::path log = s.station.folder() / "log";
        {
            std::unique_ptr<Main> w = s.Open(ports);
            QVERIFY(!ports.empty());
            w->run().portBody = PassingWork;
            QVERIFY(Station::Execute(*w));
        }
        const int n = static_cast<int>(ports.size());
        QCOMPARE(LoggedNumbers(log).size(), ports.size());
        s.station.SetSetting("Setting", "AutoSaveIni", "0");
        {
            std::ofstream yield(log / "ZARSSD.log", std::ios::binary | std::ios::trunc);
            yield << "[TestRecord]\r\nTotalTestCount=0\r\nNumberOfPass=0\r\n[RunInLog]\r\nLastNumber=0\r\n"
                  << "TotalTestCount=" << n << "\r\nNumberOfPass=" << n << "\r\n";
        }
        for (int start = 0; start < 2; ++start) {
            s.station.clock.Advance(65000);
            std::unique_ptr<Main> w = s.Open(ports);
            QCOMPARE(AP_INIState.TotalTestCount, u32(n));
            QCOMPARE(AP_INIState.NumberOfPass, u32(n));
            QCOMPARE(w->ui.YieldLabeledEdit->text(), QString("%1 / %1").arg(n));
        }
    }

    // A program killed between the execution log and the yield counters: the log holds the run's
    // lines, the counters do not count it. The next run's "No." values are new all the same.
    void theNextRunsNumbersAreNewAfterAKillBetweenTheLogAndTheCounters() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        const fs::path log = s.station.folder() / "log";
        {
            std::unique_ptr<Main> w = s.Open(ports);
            QVERIFY(!ports.empty());
            w->run().portBody = PassingWork;
            QVERIFY(Station::Execute(*w));
        }  // no close: the program ends as a killed one does
        QCOMPARE(LoggedNumbers(log).size(), ports.size());
        // The kill came after the log's lines, before the counters were written.
        s.station.SetSetting("Setting", "AutoSaveIni", "0");
        {
            std::ofstream yield(log / "ZARSSD.log", std::ios::binary | std::ios::trunc);
            yield << "[TestRecord]\r\nTotalTestCount=0\r\nNumberOfPass=0\r\n";
        }
        s.station.clock.Advance(65000);
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(AP_INIState.TotalTestCount, 0u);
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        std::vector<int> expected(2 * ports.size());
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i + 1);
        QCOMPARE(LoggedNumbers(log), expected);
    }

    // The engineer turns the port mapping on and types a sequence, saves nothing, and presses
    // START: while the ports run (where a kill would leave the file) the settings file holds the
    // sequence this run took, written with the counters before any port started.
    void aKillDuringARunStartedWithAnUnsavedSequenceFindsThatSequenceInTheFile() {
        constexpr int kDrives = 20;
        // Held ports outlive the window, whose end stops them.
        HeldPortWork held({static_cast<u8>(kDrives - 1)});
        ManyDrives m(kDrives);
        QVERIFY(m.scanned);
        const std::vector<int> stored = StoredMapping(m.station);
        QCOMPARE(stored[0], 0);
        m.w.portPanels->seq.PortMappingButton->click();
        QCOMPARE(int(AP_INIState.EnAutoAlignmentByPortMapping), 1);
        // Slots 1-16 name ports 5-20, typed into the edits.
        std::vector<int> typed = {1};
        std::vector<u8> order;
        for (int i = 0; i < kDeviceSlots; ++i) {
            LabeledEdit* edit = m.w.m_DevicePortNumEdit[i];
            edit->selectAll();
            QTest::keyClicks(edit, QString::number(5 + i));
            typed.push_back(5 + i);
            order.push_back(static_cast<u8>(4 + i));
        }
        QCOMPARE(StoredMapping(m.station), stored);  // nothing saved yet

        m.w.run().portBody = held.Body();
        QSignalSpy ended(&m.w.run(), &MainRun::runEnded);
        QTest::mouseClick(m.w.commandBar.ExecuteButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m.w.run().engine().Running(kDrives - 1) || !m.w.run().Active(), kRunEndMs);
        QVERIFY(m.w.run().engine().Running(kDrives - 1));
        QCOMPARE(StoredMapping(m.station), typed);
        held.ReleaseAll();
        QVERIFY(!ended.isEmpty() || ended.wait(kRunEndMs));
        QCOMPARE(m.w.run().engine().Started(), order);
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
    }
};

QTEST_MAIN(RunNumbersTest)
#include "run_numbers_qtest.moc"
