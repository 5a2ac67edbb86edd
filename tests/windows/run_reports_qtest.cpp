// What a run reports of what it did, seen from outside: a run that would test nothing (Updater) is
// refused and counts nothing; a drive the scan found whose bridge passes no ATA commands has its
// line and makes the exit code say that not every drive was tested; and a table over the tool
// modes and the faults the station file can express, in which each faulted port fails with its
// code, the others pass, and every log line names the drive by the serial number it carries.
#include <QSignalSpy>
#include <QtTest>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/Station.h"
#include "drivesim/StationTopology.h"
#include "windows/HeadlessRunSupport.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::pair<int, int> StoredYield(const TestStation& station) {
    const ProfileIni yield((station.folder() / "log" / "ZARSSD.log").string());
    return {yield.ReadInteger("TestRecord", "TotalTestCount", 0),
            yield.ReadInteger("TestRecord", "NumberOfPass", 0)};
}

// The serial number the drive on a station port answers IDENTIFY with now, as its controller
// (whatever code it runs) gives it.
std::string CarriedSerial(drivesim::SimulatedStation& sim, int port) {
    const std::shared_ptr<drivesim::SimDrive> d = sim.station().Port(port).Drive();
    const drivesim::AtaHandler* identify = d ? d->FindAta(0xEC) : nullptr;
    if (!identify) return {};
    u8 id[512] = {};
    drivesim::AtaTaskFile tf;
    tf.command = 0xEC;
    tf.count = 1;
    {
        std::lock_guard lock(d->Lock());
        if (!(*identify)(*d, tf, {platform::DataDirection::In, id, sizeof id}).Ok()) return {};
    }
    std::string sn;
    for (int w = 10; w < 20; ++w) sn += {static_cast<char>(id[2 * w + 1]), static_cast<char>(id[2 * w])};
    while (!sn.empty() && (sn.back() == ' ' || sn.back() == '\0')) sn.pop_back();
    return sn;
}

// A station of the lines given, on one root hub in file order (ports 1, 2, ...).
std::string StationText(const std::vector<std::string>& ports) {
    std::string text =
        "seed 2026\nflash B37R06422\nnand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 "
        "planes=2\n";
    for (size_t i = 0; i < ports.size(); ++i) text += ports[i] + "\n";
    return text;
}

// A port with a drive in its system firmware behind a bridge (ZB01: the SATA path), and the
// station lines that follow the drive.
std::string Port(int n, const std::string& faults = {}, const std::string& bridge = "token=ZB01",
                 const std::string& mode = "system") {
    std::string text = "port usb " + bridge + "\n" +
                       StrFormat(
                           "drive serial=FNM26C%07d model=\"Fenmora Simulated SSD\" firmware=SIM1.00 "
                           "sectors=2097152 mode=%s",
                           n, mode.c_str());
    if (!faults.empty()) text += "\n" + faults;
    return text;
}

using Settings = std::vector<std::array<std::string, 3>>;  // section, key, value

struct ModeCase {
    std::vector<std::string> ports;
    Settings settings;
    QStringList results;        // each port's result line, in port order
    bool mptFirst = false;  // an MPT run of the same drives comes first
};

// QC's checks of the table: the first six reach a drive behind any bridge, the temperature and
// SMART need ATA commands.
const Settings kQcChecks = {{"Setting", "ToolMode", "2"},
                            {"CheckItems", "EnCheckModelNum", "1"},
                            {"CheckItems", "CheckModelNumberValue", "Fenmora Simulated SSD"},
                            {"CheckItems", "EnRWTestPartial", "1"},
                            {"CheckItems", "EnCheckSATASpeed", "1"},
                            {"CheckItems", "CheckSATASpeedMode", "3"},
                            {"CheckItems", "EnCheckTemperature", "1"},
                            {"CheckItems", "CheckMaxTemperatureValue", "60"},
                            {"CheckItems", "EnCheckSMART", "1"},
                            {"CheckItems", "SmartAttrValue1", "100"}};

}  // namespace

Q_DECLARE_METATYPE(ModeCase)

class RunReportsTest : public QObject {
    Q_OBJECT

private slots:
    // Updater has no steps of its own: on the kept sample station after an MPT run that passed
    // every drive, an unattended Updater run is refused with its reason (exit code 2), prints no
    // port "Pass", and leaves the execution log and the yield counters as the MPT run left them.
    void updaterOnTheKeptStationReportsNoPassAndCountsNothing() {
        TestStation station;
        fs::copy_file(station.folder() / "SimStationKept.txt", station.folder() / "SimStation.txt",
                      fs::copy_options::overwrite_existing);
        const Unattended mpt = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(mpt.finished);
        QCOMPARE(mpt.exitCode, kExitAllPassed);
        const std::pair<int, int> after = StoredYield(station);
        QCOMPARE(after, std::make_pair(5, 5));
        const size_t lines = ExecutionLogLines(station.folder() / "log", "MPT_").size();

        station.SetSetting("Setting", "ToolMode", std::to_string(kToolUpdater));
        const Unattended updater = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(updater.finished);
        QCOMPARE(updater.exitCode, kExitNotRun);
        QVERIFY2(updater.out.filter("Pass").isEmpty(), qPrintable(updater.out.join('\n')));
        QVERIFY2(updater.err.contains("Updater has no steps of its own"), qPrintable(updater.err));
        QVERIFY2(updater.err.contains("[Execute] The run did not start"), qPrintable(updater.err));
        QCOMPARE(StoredYield(station), after);
        QCOMPARE(ExecutionLogLines(station.folder() / "log", "MPT_").size(), lines);
    }

    // A bridge that passes no ATA commands on port 3, and [Setting] ConnectDevNum 0: the drive
    // behind it does not answer the vendor-command enable. Or a bridge whose chip the tool does
    // not know (the probe gives family 0). It is not dropped: its line says why it was not tested,
    // standard error counts it, and the exit code is 1 although the others pass.
    void aBridgeWithoutAtaCommandsHasItsLineAndExitCode1_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("reason");
        const QString noAta = "port usb token=ZB01 ata=0",
                      refused = "the drive did not answer the vendor-command enable";
        const QString unknown = "port usb token=ZX99",
                      chip = "the tool does not know the chip of its USB bridge";
        QTest::newRow("MPT") << int(kToolMpt) << noAta << refused;
        QTest::newRow("QC") << int(kToolQc) << noAta << refused;
        QTest::newRow("MPT, unknown bridge chip") << int(kToolMpt) << unknown << chip;
        QTest::newRow("QC, unknown bridge chip") << int(kToolQc) << unknown << chip;
    }
    void aBridgeWithoutAtaCommandsHasItsLineAndExitCode1() {
        QFETCH(int, mode);
        QFETCH(QString, bridge);
        QFETCH(QString, reason);
        TestStation station;
        EditStationFile(station.folder() / "SimStation.txt", [&](std::string& text) {
            const std::string from = "port usb token=ZB10\nat 1-3:1";
            text.replace(text.find(from), from.size(), bridge.toStdString() + "\nat 1-3:1");
        });
        station.SetSetting("Setting", "ConnectDevNum", "0");
        // QC: the checks that reach a drive behind every bridge of the sample station.
        if (mode == kToolQc)
            for (size_t i = 0; i < 6; ++i)
                station.SetSetting(kQcChecks[i][0], kQcChecks[i][1], kQcChecks[i][2]);
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        QStringList want;
        for (int port : {1, 2, 4, 5}) want << QString("Port(%1) Pass").arg(port);
        want.insert(2, "Port(3) Not tested: " + reason);
        QCOMPARE(u.out.mid(0, 5), want);
        QCOMPARE(u.err, "[Execute] 1 drive found but not tested (" + reason + "): Port(3)\n");
        // It takes no line and no count.
        QCOMPARE(ExecutionLogLines(station.folder() / "log", "MPT_").size(), size_t(4));
        QCOMPARE(StoredYield(station), std::make_pair(4, 4));
    }

    // The tool modes over the faults a station file can express, one fault per port: each faulted
    // port fails with its code, a drive that cannot be run is not tested with its reason, the
    // others pass, and every log line names the drive by the serial number it carries.
    void eachFaultedPortFailsWithItsCode_data() {
        QTest::addColumn<ModeCase>("c");
        QTest::newRow("MPT") << ModeCase{
            {Port(1), Port(2, "die ch=1 bank=0 fail"), Port(3, {}, "token=ZB01", "loader"),
             Port(4, "cut write=1600"), Port(5, {}, "token=ZB14 ata=0"), Port(6, {}, "token=ZB10"),
             Port(7, "sector lba=128 corrupt")},
            {},
            {"Port(1) Pass", "Port(2) Fail B00 Flash Interface Fail", "Port(3) Pass",
             "Port(4) Fail D00 Download FW Fail",
             "Port(5) Not tested: the drive did not answer the vendor-command enable", "Port(6) Pass",
             "Port(7) Fail E00 R/W Test Fail"},
            false};
        QTest::newRow("SORT") << ModeCase{
            {Port(1), Port(2, "die ch=1 bank=0 fail"), Port(3, {}, "token=ZB01", "loader"),
             Port(4, {}, "token=ZB14 ata=0"), Port(5, {}, "token=ZB13")},
            {{"Setting", "ToolMode", "1"}, {"TestItems", "EnCheckRDTFW", "1"}},
            {"Port(1) Pass", "Port(2) Fail B00 Flash Interface Fail", "Port(3) Pass",
             "Port(4) Not tested: the drive did not answer the vendor-command enable", "Port(5) Pass"},
            false};
        // QC on drives that arrive in their loader, diagnostic or sorting program: the jump knows the
        // system firmware by the drive's own answer, not by [DeviceSetting] ModelNum.
        QTest::newRow("QC") << ModeCase{
            {Port(1), Port(2, {}, "token=ZB01", "diagnostic"), Port(3, {}, "token=ZB01", "loader"),
             Port(4, {}, "token=ZB01", "rdt"), Port(5, "sector lba=128 corrupt"), Port(6, "smart temp=80"),
             Port(7, "link speed=1"), Port(8, "smart id=5 raw=120"), Port(9, {}, "token=ZB14 ata=0")},
            kQcChecks,
            {"Port(1) Pass", "Port(2) Pass", "Port(3) Pass", "Port(4) Pass",
             "Port(5) Fail E02 Partial R/W Fail", "Port(6) Fail Q09 Check Temperature Fail",
             "Port(7) Fail Q10 SATA Speed Fail", "Port(8) Fail Q14 Check SMART Fail",
             "Port(9) Not tested: the drive did not answer the vendor-command enable"},
            false};
        // Behind the bridges that take vendor commands as SCSI commands (no IDENTIFY, no SMART pass
        // there) the identity comes from the device information, the data through the bridge.
        QTest::newRow("QC behind ZB10") << ModeCase{
            {Port(1, {}, "token=ZB10"), Port(2, {}, "token=ZB10", "loader"),
             Port(3, "sector lba=128 corrupt", "token=ZB10"), Port(4, "link speed=1", "token=ZB10"),
             "port usb token=ZB10\ndrive serial=FNM26C0000005 model=\"Other SSD\" mode=system"},
            {kQcChecks.begin(), kQcChecks.begin() + 6},
            {"Port(1) Pass", "Port(2) Pass", "Port(3) Fail E02 Partial R/W Fail",
             "Port(4) Fail Q10 SATA Speed Fail", "Port(5) Fail Q00 Model Number Fail"},
            false};
        QTest::newRow("MDI after MPT") << ModeCase{
            {Port(1), Port(2, "devinfo refuse"), Port(3, {}, "token=ZB10"), Port(4, {}, "token=ZB14 ata=0")},
            {},
            {"Port(1) Pass", "Port(2) Fail W02 Modify Device Info Fail", "Port(3) Pass",
             "Port(4) Not tested: the drive did not answer the vendor-command enable"},
            true};
        // Updater has no steps of its own: the run is refused, no port passes, nothing is counted.
        QTest::newRow("Updater") << ModeCase{{Port(1), Port(2, "smart temp=80"), Port(3, {}, "token=ZB10")},
                                             {{"Setting", "ToolMode", "4"}},
                                             {}};
    }
    void eachFaultedPortFailsWithItsCode() {
        QFETCH(ModeCase, c);
        TestStation station;
        const fs::path file = station.folder() / "SimStation.txt";
        WriteText(file, StationText(c.ports));
        station.SetSetting("Setting", "ConnectDevNum", "0");
        station.SetSetting("RDSetting", "delaySec", "0");
        for (const auto& [section, key, value] : c.settings) station.SetSetting(section, key, value);
        std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(file);
        QVERIFY(sim);
        Main w;
        QVERIFY(ShowAndScan(w));
        if (c.mptFirst) {
            QVERIFY(Station::Execute(w));
            // MDI, as the settings pages would be set: a new serial number and WWN for each drive.
            _AP_INIState& st = AP_INIState;
            st.ToolMode = kToolMdi;
            for (int item : {38, 39, 40}) st.TestItemEnable[item] = 1;
            st.EnModifySN = st.EnModifyWWN = 1;
            w.UpdateStruct2UI();
        }
        const size_t before = ExecutionLogLines(station.folder() / "log", "MPT_").size();
        const u32 tested = AP_INIState.TotalTestCount;
        QVERIFY(Station::Execute(w));
        QStringList results;
        std::vector<MainRun::PortResult> byPort = w.run().lastResults();
        for (u8 port : w.run().vendorRefusedPorts())
            byPort.push_back({port, kExecNotTested, 0, "the drive did not answer the vendor-command enable"});
        std::sort(byPort.begin(), byPort.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
        for (const MainRun::PortResult& r : byPort)
            results << QString::fromStdString(PortResultLine(r.port, r.state, r.errorCode, r.reason));
        QCOMPARE(results, c.results);
        // A run that tested nothing counts nothing.
        if (c.results.isEmpty()) {
            QCOMPARE(AP_INIState.TotalTestCount, tested);
            QCOMPARE(ExecutionLogLines(station.folder() / "log", "MPT_").size(), before);
        }

        // Every line of this run names its drive by the serial number the drive carries.
        const std::string kind = AP_INIState.ToolMode == kToolSort ? "SORT_" : "MPT_";
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", kind);
        QStringList wrong;
        for (size_t i = kind == "MPT_" ? before : 0; i < lines.size(); ++i) {
            const int port = lines[i][1].toInt() - 1;
            // A download cut short left its number on the NAND, which the drive boots only at its
            // next start: what it answers now tells nothing of it.
            if (lines[i].contains(ErrorItemOf(kItemDownload).fourCharCode)) continue;
            const QString logged = lines[i][kColSn].trimmed();
            const QString carried = QString::fromStdString(CarriedSerial(*sim, port));
            if (!logged.isEmpty() && logged != carried)
                wrong << QString("Port(%1): log %2, drive %3").arg(port + 1).arg(logged, carried);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }
};

QTEST_MAIN(RunReportsTest)
#include "run_reports_qtest.moc"
