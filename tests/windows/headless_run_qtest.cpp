// The run engine seen from outside the window: the program's unattended run ("AutoExecuteQuit"
// on the offscreen platform) with its result lines, exit codes and standard error; what a run
// leaves for the next start when the program is killed after it; a port that enters a second
// run failed for its serial number; and MDI on drives that an MPT run of the same session
// downloaded, behind both kinds of bridge.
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
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/SimNand.h"
// The controller's record names a field after a word Qt takes for a macro.
#pragma push_macro("forever")
#undef forever
#include "drivesim/SimController.h"
#pragma pop_macro("forever")
#include "drivesim/Station.h"
#include "drivesim/StationState.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRunEndMs = 180000;
constexpr int kSamplePorts = 5;

// Columns of an execution-log line.
constexpr int kColNo = 0, kColPort = 1, kColSn = 4, kColWwn = 5;

int CountFiles(const fs::path& folder, const std::string& prefix) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

// The log column whose header names it, or -1.
int LogColumn(const fs::path& folder, const QString& name) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("MPT_", 0) != 0) continue;
        QFile file(QString::fromStdString(e.path().string()));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QStringList header = QString::fromLatin1(file.readLine()).split('\t');
        for (int i = 0; i < header.size(); ++i)
            if (header[i].trimmed() == name) return i;
    }
    return -1;
}

// The program, unattended, on a station folder.
struct Unattended {
    int exitCode = -1;
    bool finished = false;
    QStringList out;  // standard output, by line
    QString err;      // standard error
};

// The program's environment on a machine without a display: the offscreen platform unless
// noPlatform, and the lock file beside the station.
QProcessEnvironment HeadlessEnvironment(const TestStation& station, bool noPlatform = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((station.folder().parent_path() / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "FENMORA_LOG_STDERR"}) env.remove(name);
    if (noPlatform) env.remove("QT_QPA_PLATFORM");
    return env;
}

Unattended RunUnattended(const TestStation& station, const fs::path& simFile,
                         const QString& path = FENMORA_PROGRAM, const QString& keyword = "AutoExecuteQuit",
                         bool noPlatform = false) {
    QProcess program;
    program.setProcessEnvironment(HeadlessEnvironment(station, noPlatform));
    const QString folder = QString::fromStdString(station.folder().string());
    QStringList args = {"--station", folder, "--sim", QString::fromStdString(simFile.string())};
    if (!keyword.isEmpty()) args << keyword;
    program.start(path, args);
    Unattended u;
    u.finished = program.waitForFinished(kRunEndMs);
    if (!u.finished) {
        program.kill();
        program.waitForFinished();
    }
    u.exitCode = program.exitCode();
    u.out = QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    u.err = QString::fromLocal8Bit(program.readAllStandardError());
    return u;
}

// Why an unattended run of the sample station is not one in which every port passed; empty when
// it is: it ended, said nothing on standard error, printed a Pass line per port and exit code 0.
QString NotAllPassed(const Unattended& u) {
    if (!u.finished) return "the run did not end";
    if (!u.err.isEmpty()) return u.err;
    for (int port = 1; port <= kSamplePorts; ++port)
        if (!u.out.contains(QString("Port(%1) Pass").arg(port))) return u.out.join('\n');
    return u.exitCode == kExitAllPassed ? QString() : QString("exit code %1").arg(u.exitCode);
}

// A station folder and its simulated drives, which outlive the windows opened on them: a window
// torn down without its close is a program killed after its run.
struct Station {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Station() { sim = LoadSimStation(station.folder() / "SimStation.txt"); }
    // A window after its first device scan; ports gets the connected ports.
    std::unique_ptr<Main> Open(std::vector<u8>& ports) {
        auto w = std::make_unique<Main>();
        ShowAndScan(*w);
        ports = ScannedPorts();
        return w;
    }
    static bool Execute(Main& w) {
        QSignalSpy ended(&w.run(), &MainRun::runEnded);
        QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(kRunEndMs);
    }
};

// The result line of each port of the window's last run that did not pass.
QStringList FailedPorts(Main& w) {
    QStringList out;
    for (const MainRun::PortResult& r : w.run().lastResults())
        if (r.state != kExecPass) out << QString::fromStdString(PortResultLine(r.port, r.state, r.errorCode));
    return out;
}

void PassingWork(PortSteps& s) {
    s.RunItem(kItemModuleTest, [](std::span<u8>) { return true; });
}

// A station of n drives (ports 1 to n), and the settings expecting n drives.
fs::path WriteStationOf(TestStation& station, int n) {
    const fs::path file = station.folder() / StrFormat("Station%d.txt", n);
    WriteManyDriveStation(file, n);
    station.SetSetting("Setting", "ConnectDevNum", std::to_string(n));
    return file;
}

// The station file with `edit` applied to its text.
void EditStationFile(const fs::path& file, const std::function<void(std::string&)>& edit) {
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    edit(text);
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

// A kept station's drives as the next program start finds them (each powered on and booted from
// what it holds); nothing is saved back.
struct KeptDrive {
    drivesim::ControllerMode mode;
    std::string serial, wwn;  // what it answers as its identity: the firmware it booted, or the factory's
    bool loaderBlocksWritten = false;
    bool anyLoaderHead = false;  // a loader-block head on some die's block 0-3
    std::string refusal;
    int copy = -1;  // the loader-block copy it booted (-1: none)
};
std::vector<KeptDrive> KeptDrives(const fs::path& simFile) {
    std::vector<KeptDrive> out;
    std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(simFile);
    if (!sim) return out;
    for (int port = 0; port < sim->station().PortCount(); ++port) {
        const std::shared_ptr<drivesim::SimDrive> d = sim->station().Port(port).Drive();
        if (!d) continue;
        KeptDrive k;
        k.mode = d->Mode();
        const auto& ctl = d->State<drivesim::ControllerState>();
        k.loaderBlocksWritten = ctl.loaderBlocksWritten;
        k.refusal = ctl.bootRefusal;
        u8 id[512] = {};
        d->BuildIdentify(id);
        if (const auto& booted = d->State<drivesim::ToolBootState>().identify)
            std::copy(booted->begin(), booted->end(), id);
        k.copy = d->State<drivesim::ToolBootState>().copy;
        for (int w = 10; w < 20; ++w)
            k.serial += {static_cast<char>(id[2 * w + 1]), static_cast<char>(id[2 * w])};
        while (!k.serial.empty() && k.serial.back() == ' ') k.serial.pop_back();
        char wwn[17];
        std::snprintf(wwn, sizeof wwn, "%02X%02X%02X%02X%02X%02X%02X%02X", id[217], id[216], id[219], id[218],
                      id[221], id[220], id[223], id[222]);
        k.wwn = wwn;
        const drivesim::NandArray& nand = drivesim::Nand(*d);
        const drivesim::NandGeometry& g = nand.Geometry();
        u8 head[16] = {};
        for (u8 ch = 0; ch < g.channels; ++ch)
            for (u8 bank = 0; bank < g.banks; ++bank)
                for (u16 block = 0; block < 4; ++block)
                    k.anyLoaderHead |=
                        nand.Read({ch, bank, block, ctl.loaderPageMap[0]}, drivesim::NandArray::kEccRaw, 0,
                                  head, sizeof head) == drivesim::NandResult::Ok &&
                        std::memcmp(head, "LDBK BLOCKS V00", 16) == 0;
        out.push_back(k);
    }
    return out;
}

// Why the drives do not each answer with an identity of their own; empty when they do.
QString SharedIdentity(const std::vector<KeptDrive>& drives) {
    std::set<std::string> serials, wwns;
    for (const KeptDrive& d : drives) {
        if (!serials.insert(d.serial).second) return QString("serial number %1 twice").arg(d.serial.c_str());
        if (!wwns.insert(d.wwn).second) return QString("WWN %1 twice").arg(d.wwn.c_str());
    }
    return {};
}

// The station's system firmware file with `parts` code parts in its header: its three parts cut
// to the first two, or a fourth of 5,000 bytes added after them.
void SetFirmwareParts(const TestStation& station, int parts) {
    fs::path file;
    for (const auto& e : fs::directory_iterator(station.folder() / "SYS"))
        if (e.path().extension() == ".bin") file = e.path();
    std::string fw = station.ReadFile(file);
    fw[15] = static_cast<char>(parts);
    if (parts == 2) fw.resize(fw.size() - 1000);
    if (parts == 4) {
        const u32 map[2] = {0x30000, 5000};
        std::memcpy(&fw[16 + 8 * 3], map, sizeof map);
        fw.append(5000, '\x4D');
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << fw;
}

// A station of n drives in use, as the station folder's own simulated station.
std::unique_ptr<drivesim::SimulatedStation> UseStationOf(TestStation& station, int n) {
    const fs::path file = WriteStationOf(station, n);
    fs::copy_file(file, station.folder() / "SimStation.txt", fs::copy_options::overwrite_existing);
    return LoadSimStation(station.folder() / "SimStation.txt");
}

// A window on a station of n drives after its first device scan; every port's work passes at once.
struct ManyDrives {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    bool scanned = false;
    explicit ManyDrives(int n) : sim(UseStationOf(station, n)) {
        scanned = sim && ShowAndScan(w);
        w.run().portBody = PassingWork;
    }
};

// The port mapping on, the 16 slots naming ports first, first - 1, ...
void MapSlotsDown(TestStation& station, int first) {
    station.SetSetting("Setting", "EnAutoAlignmentByPortMapping", "1");
    for (int i = 0; i < 16; ++i)
        station.SetSetting("Setting", StrFormat("DevicePortNum_%d", i + 1), std::to_string(first - i));
}

// [Setting] EnAutoAlignmentByPortMapping and DevicePortNum_1 ... _16 as the settings file holds them.
std::vector<int> StoredMapping(const TestStation& station) {
    const ProfileIni ini(station.settingsFile().string());
    std::vector<int> v = {ini.ReadInteger("Setting", "EnAutoAlignmentByPortMapping", -1)};
    for (int i = 1; i <= 16; ++i)
        v.push_back(ini.ReadInteger("Setting", StrFormat("DevicePortNum_%d", i), -1));
    return v;
}

}  // namespace

class HeadlessRunTest : public QObject {
    Q_OBJECT

private slots:
    // The sample station unattended: every port passes, the exit code is 0, standard error holds
    // nothing (no remark of the platform plugin), and each drive got a WWN of its own.
    void theSampleStationPassesQuietlyWithAWwnPerDrive() {
        TestStation station;
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitAllPassed);
        QVERIFY2(u.err.isEmpty(), qPrintable(u.err));
        QCOMPARE(u.out.size(), kSamplePorts + 1);
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(kSamplePorts));
        std::set<QString> wwns;
        for (const QStringList& l : lines) wwns.insert(l[kColWwn]);
        QCOMPARE(wwns.size(), size_t(kSamplePorts));
        const ProfileIni settings(station.settingsFile().string());
        QCOMPARE(settings.ReadInteger("DeviceSetting", "EnWWN", 0), 1);
    }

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

    // Without any display (neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM): "AutoExecuteQuit"
    // runs the run unseen and ends as on the offscreen platform; "AutoExecute", whose window would
    // stay open, says why nothing runs and ends with 2; without a keyword the program reports the
    // station and ends.
    void withoutAnyDisplayARunRunsOrSaysWhyNot_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outHolds");
        QTest::addColumn<QString>("errHolds");
        QTest::newRow("AutoExecuteQuit") << "AutoExecuteQuit" << kExitAllPassed << "Port(5) Pass"
                                         << "";
        QTest::newRow("AutoExecute") << "AutoExecute" << kExitNotRun << ""
                                     << "AutoExecute needs a display";
        QTest::newRow("no keyword") << "" << 0 << "Simulated station"
                                    << "";
    }
    void withoutAnyDisplayARunRunsOrSaysWhyNot() {
        QFETCH(QString, keyword);
        QFETCH(int, exitCode);
        QFETCH(QString, outHolds);
        QFETCH(QString, errHolds);
        TestStation station;
        const Unattended u =
            RunUnattended(station, station.folder() / "SimStation.txt", FENMORA_PROGRAM, keyword, true);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, exitCode);
        if (errHolds.isEmpty())
            QVERIFY2(u.err.isEmpty(), qPrintable(u.err));
        else
            QVERIFY2(u.err.contains(errHolds), qPrintable(u.err));
        if (outHolds.isEmpty())
            QVERIFY2(u.out.isEmpty(), qPrintable(u.out.join('\n')));
        else
            QVERIFY2(u.out.join('\n').contains(outHolds), qPrintable(u.out.join('\n')));
        const fs::path log = station.folder() / "log";
        const size_t logged = fs::exists(log) ? ExecutionLogLines(log, "MPT_").size() : 0;
        QCOMPARE(logged, size_t(keyword == "AutoExecuteQuit" ? kSamplePorts : 0));
    }

    // Twenty drives in one session: a first run with the port mapping off takes ports 1-16 and the
    // status line counts the four it left out; the engineer then maps the slots to ports 20..5,
    // and the second run leaves ports 1-4 out. Their rows show no serial number or WWN of the first
    // run (nor its failure), the status line counts them, nobody is asked to reset the sequence,
    // and a device scan after the run changes none of it.
    void notTestedRowsShowNothingOfAnEarlierRunAndAScanKeepsTheirCount() {
        constexpr int kDrives = 20;
        ManyDrives m(kDrives);
        QVERIFY(m.scanned);
        TestStation& station = m.station;
        Main& w = m.w;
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
        auto check = [&](const char* when) {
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
            QCOMPARE(count->text(), QString("4 connected drives not tested (not in the device sequence)"));
            for (const auto& m : station.prompt.shown())
                QVERIFY2(m.text != "Do you want to click reset Device Seq?", when);
        };
        check("after the run");
        QSignalSpy scanned(&w.scan(), &MainScan::scanApplied);
        w.commandBar.RefreshButton->click();
        QVERIFY(!scanned.isEmpty() || scanned.wait(20000));
        check("after a scan");
        AP_INIState.EnAutoAlignmentByPortMapping = 0;
    }

    // Ways an unattended run does not start: each says why on standard error, prints no result
    // and no "Execution log:" line, and ends with exit code 2 instead of waiting for a click.
    void aRunThatCannotStartEndsWithExitCode2_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("stderrHolds");
        QTest::newRow("log folder cannot be created") << "logfolder"
                                                      << "Cannot create log directory.";
        QTest::newRow("wrong number of drives") << "count"
                                                << "Please Make sure the Connection devices Number!!";
        QTest::newRow("flash list missing") << "flashlist"
                                            << "Flash.ini";
        QTest::newRow("no drive") << "nodrive"
                                  << "No drive was found.";
    }
    void aRunThatCannotStartEndsWithExitCode2() {
        QFETCH(QString, why);
        QFETCH(QString, stderrHolds);
        TestStation station;
        fs::path sim = station.folder() / "SimStation.txt";
        if (why == "logfolder")  // a folder below a file can never be made
            station.SetSetting("Setting", "LogPath", (station.settingsFile() / "log").string());
        if (why == "count") station.SetSetting("Setting", "ConnectDevNum", "4");
        if (why == "flashlist") fs::remove(station.folder() / "Flash.ini");
        if (why == "nodrive") {
            sim = station.folder() / "Empty.txt";
            std::ofstream(sim) << "seed 1\n";
        }
        const Unattended u = RunUnattended(station, sim);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        QVERIFY2(u.err.contains(stderrHolds), qPrintable(u.err));
        QVERIFY2(!u.err.contains("Busy"), qPrintable(u.err));
        QVERIFY2(!u.err.contains("plugin"), qPrintable(u.err));
        QVERIFY2(u.out.isEmpty(), qPrintable(u.out.join('\n')));
    }

    // The end serial number is reached by the third port: the first two pass, the others fail
    // with state 6, say so on their result lines, and the run ends with exit code 1. The log keeps
    // its columns: "Fail" with an empty error code, and no serial number or WWN for the ports that
    // failed for it (none reached their drives, the end number itself among them).
    void anUnattendedRunWithFailedPortsEndsWithExitCode1() {
        TestStation station;
        station.SetSetting("DeviceSetting", "EnEndSN", "1");
        station.SetSetting("DeviceSetting", "EndSerialNum", "012345678B");
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        QCOMPARE(u.out.size(), kSamplePorts + 1);
        QCOMPARE(u.out[0], QString("Port(1) Pass"));
        QCOMPARE(u.out[1], QString("Port(2) Pass"));
        for (int port = 3; port <= kSamplePorts; ++port)
            QCOMPARE(
                u.out[port - 1],
                QString("Port(%1) Fail SN Fail! The serial number reached the end serial number").arg(port));
        QVERIFY(u.out.last().startsWith("Execution log: "));
        QVERIFY(u.err.contains("Load SN = End SN,Port(3)Err(012345678B)"));
        const fs::path log = station.folder() / "log";
        const int result = LogColumn(log, "Result"), code = LogColumn(log, "Error Code");
        QVERIFY(result > 0 && code > 0);
        for (const QStringList& l : ExecutionLogLines(log, "MPT_")) {
            const bool reached = l[kColPort].toInt() >= 3;
            QCOMPARE(l[result], QString(reached ? "Fail" : "Pass"));
            QCOMPARE(l[code], QString());
            QCOMPARE(l[kColSn].isEmpty(), reached);
            QCOMPARE(l[kColWwn].isEmpty(), reached);
        }
    }

    // The yield counters are on disk once a run has ended: a program killed after it starts
    // again from the right total, and the next run's "No." column goes on without a repeat.
    void theYieldCountersSurviveAKillAfterTheRun() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        {
            std::unique_ptr<Main> w = s.Open(ports);
            QVERIFY(!ports.empty());
            w->run().portBody = PassingWork;
            QVERIFY(Station::Execute(*w));
            const ProfileIni yield((s.station.folder() / "log" / "ZARSSD.log").string());
            QCOMPARE(yield.ReadInteger("TestRecord", "TotalTestCount", -1), int(ports.size()));
            QCOMPARE(yield.ReadInteger("TestRecord", "NumberOfPass", -1), int(ports.size()));
        }  // no close: the window ends as a killed program does, without its closing saves
        s.station.clock.Advance(65000);
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(AP_INIState.TotalTestCount, u32(ports.size()));
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        std::vector<int> numbers;
        for (const QStringList& l : ExecutionLogLines(s.station.folder() / "log", "MPT_"))
            numbers.push_back(l[kColNo].toInt());
        std::vector<int> expected(2 * ports.size());
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i + 1);
        QCOMPARE(numbers, expected);
    }

    // The operator leaves out the dies of channel 3 on the die map. Execute refuses until the map
    // is saved; Save rebuilds the tables for the six dies in use.
    void aDieMapLeftUnsavedRefusesTheRunAndSaveBuildsItsTables() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QVERIFY(!ports.empty());
        w->m_DieRemapCheckBox[3][0]->setChecked(false);
        w->m_DieRemapCheckBox[3][1]->setChecked(false);
        QCOMPARE(int(g_bDieRemapDirty), 1);
        QCOMPARE(AP_INIState.DieReMap[3 * 8 + 1], u8(0xEE));
        QVERIFY(!w->m_LunCheckBox[3][1][0]->isChecked());
        QVERIFY(Station::Execute(*w));
        QVERIFY(ExecutionLogLines(s.station.folder() / "log", "MPT_").empty());  // refused
        w->dieMapPage->DieRemap_Save_BtnClick();
        QCOMPARE(int(g_bDieRemapDirty), 0);
        QCOMPARE(int(AP_INIState.LunNumCount), 6);
        QCOMPARE(int(AP_FlashSet.ucChannel), 3);
        QCOMPARE(AP_INIState.bBank_Ch_Remap[3][0], u8(0xFF));
        QCOMPARE(AP_INIState.b_die_2_cech_FW[5], u8(0x06));  // CE1 of channel 2, the sixth die
        QCOMPARE(AP_INIState.b_die_2_cech_FW[6], u8(0xFF));
        QCOMPARE(AP_INIState.FwChannelSet[3], u8(0xFF));
        g_bDieRemapDirty = 0;
    }

    // The operator leaves out channel 1 CE 0 on the die map and saves it: a whole MPT run of the
    // sample station passes, and no drive's NAND sees a command for that die.
    void anMptRunWithADieLeftOutPassesAndNeverTouchesIt() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(int(ports.size()), kSamplePorts);
        w->m_DieRemapCheckBox[1][0]->setChecked(false);
        w->dieMapPage->DieRemap_Save_BtnClick();
        QCOMPARE(int(AP_INIState.LunNumCount), 7);
        QVERIFY(Station::Execute(*w));
        QCOMPARE(w->run().lastResults().size(), ports.size());
        QVERIFY2(FailedPorts(*w).isEmpty(), qPrintable(FailedPorts(*w).join('\n')));
        drivesim::Station& station = s.sim->station();
        int drives = 0;
        for (int p = 0; p < station.PortCount(); ++p) {
            const std::shared_ptr<drivesim::SimDrive> drive = station.Port(p).Drive();
            if (!drive) continue;
            ++drives;
            QCOMPARE(drivesim::Nand(*drive).DieAccessCount(1, 0), 0u);
            QVERIFY(drivesim::Nand(*drive).DieAccessCount(1, 1) > 0);
        }
        QCOMPARE(drives, kSamplePorts);
    }

    // Two runs in one session: the first fails a port in its download (an error file follows);
    // in the second every port reaches the end serial number (state 6). The ports carry no error
    // code of the first run, no second error file is written, and each row says "SN Fail!".
    void aPortEnteringTheSecondRunInState6CarriesNothingOfTheFirst() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QVERIFY(!ports.empty());
        const u8 failing = ports[0];
        w->run().portBody = [failing](PortSteps& st) {
            st.RunItem(kItemDownload, [&st, failing](std::span<u8> reply) {
                reply[0] = 0xD1;  // an early-table compare
                return st.Port() != failing;
            });
        };
        QVERIFY(Station::Execute(*w));
        const fs::path log = s.station.folder() / "log";
        QCOMPARE(PortRecordSnapshot(failing).nErrorCode, int(kItemDownload));
        QCOMPARE(CountFiles(log, "Error_"), 1);

        s.station.clock.Advance(65000);
        // The next serial number handed out is the end one: every port of the next run reaches it.
        std::snprintf(AP_INIState.EndSerialNum, sizeof AP_INIState.EndSerialNum, "%s", AP_INIState.SerialNum);
        AP_INIState.EnEndSN = 1;
        w->UpdateStruct2UI();  // Execute copies the pages into the records
        w->run().portBody = PassingWork;
        QVERIFY(Station::Execute(*w));
        QCOMPARE(CountFiles(log, "Error_"), 1);
        for (u8 port : ports) {
            const _PortDevInfo r = PortRecordSnapshot(port);
            QCOMPARE(r.nExecuteStatus, kExecSnOutOfRange);
            QCOMPARE(r.nErrorCode, 0);
            QCOMPARE(r.nLogErrorCode, 0);
            const QString label = w->tbl_PortCtrl.port[port].StyleLabel1->text();
            QVERIFY2(label.contains("SN Fail!"), qPrintable(label));
            // No number reached the drive: the row shows none, neither this run's nor the first's.
            QCOMPARE(w->tbl_PortCtrl.port[port].PortLEdit->text(), QString());
            QCOMPARE(w->tbl_PortCtrl.port[port].PortLEditWWN->text(), QString());
            QCOMPARE(r.sSN[0], '\0');
        }
        const std::vector<QStringList> lines = ExecutionLogLines(log, "MPT_");
        QCOMPARE(lines.size(), 2 * ports.size());
        const int code = LogColumn(log, "Error Code");
        for (size_t i = ports.size(); i < lines.size(); ++i) QCOMPARE(lines[i][code], QString());
    }

    // MDI end to end on the simulated station: a whole MPT run downloads every drive, then an MDI
    // run gives each a new identity and reads it back from the drive's parameter page, on the
    // bridges that pass vendor commands as SATA commands and on those that take SCSI commands.
    void mdiAfterAnMptRunPassesBehindEveryBridge() {
        Station s;
        QVERIFY(s.sim);
        std::vector<u8> ports;
        std::unique_ptr<Main> w = s.Open(ports);
        QCOMPARE(int(ports.size()), kSamplePorts);
        QVERIFY(Station::Execute(*w));
        for (const MainRun::PortResult& r : w->run().lastResults()) QCOMPARE(r.state, kExecPass);

        _AP_INIState& st = AP_INIState;
        st.ToolMode = kToolMdi;
        for (int item : {38, 39, 40}) st.TestItemEnable[item] = 1;
        st.EnModifySN = st.EnModifyWWN = 1;
        st.delaySec = 0;
        QVERIFY(Station::Execute(*w));
        QCOMPARE(w->run().lastResults().size(), ports.size());
        QVERIFY2(FailedPorts(*w).isEmpty(), qPrintable(FailedPorts(*w).join('\n')));
    }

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

    // A system firmware whose header names another number of code parts than the three the code
    // block takes: the production run and the rewrite refuse it before any drive command, with
    // the reason, and the drives keep what they held.
    void aFirmwareOfAnotherPartCountIsRefusedBeforeAnyDriveCommand_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("two parts, production run") << 2 << false;
        QTest::newRow("four parts, production run") << 4 << false;
        QTest::newRow("two parts, rewrite") << 2 << true;
        QTest::newRow("four parts, rewrite") << 4 << true;
    }
    void aFirmwareOfAnotherPartCountIsRefusedBeforeAnyDriveCommand() {
        QFETCH(int, parts);
        QFETCH(bool, rewrite);
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        if (rewrite) QCOMPARE(RunUnattended(station, sim).exitCode, kExitAllPassed);
        const std::vector<KeptDrive> before = KeptDrives(sim);
        SetFirmwareParts(station, parts);
        const Unattended u = RunUnattended(station, sim, rewrite ? FENMORA_REWRITE_PROGRAM : FENMORA_PROGRAM);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        const QString why = QString(
                                "The firmware file cannot be written: the firmware file's header names %1 "
                                "code parts, the code block takes 3")
                                .arg(parts);
        QVERIFY2(u.err.contains(why), qPrintable(u.err));
        const std::vector<KeptDrive> after = KeptDrives(sim);
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].loaderBlocksWritten, before[i].loaderBlocksWritten);
            QCOMPARE(after[i].serial, before[i].serial);
        }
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

    // A SORT run of the sample station downloads the sorting program (one code part) and passes
    // every drive; the system firmware beside it, even one of four parts, is not its concern.
    void aSortRunOfTheSampleStationPasses() {
        TestStation station;
        station.SetSetting("Setting", "ToolMode", "1");
        SetFirmwareParts(station, 4);
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY2(NotAllPassed(u).isEmpty(), qPrintable(NotAllPassed(u)));
    }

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
            line.startsWith("Port(1) Fail P34 Keep Info Fail: the drive holds no system code page, and the "
                            "port's last try left no drive unfinished"),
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

QTEST_MAIN(HeadlessRunTest)
#include "headless_run_qtest.moc"
