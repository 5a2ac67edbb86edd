// The rewrite program on the sample kept station after power cuts, run as a station runs it (both
// programs unattended, one start after the other): a drive put on a cut drive's port takes no
// identity behind any bridge, also behind the ZB10 family whose bridge passes no IDENTIFY; and a
// code-block map that gives some dies two blocks and others one leaves every drive booting its own
// firmware after a cut in either copy.
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "KQLib/run/RunOutcome.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/SimNand.h"
// The controller's record names a field after a word Qt takes for a macro.
#pragma push_macro("forever")
#undef forever
#include "drivesim/SimController.h"
#pragma pop_macro("forever")
#include "drivesim/Station.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRunEndMs = 180000;
constexpr int kSamplePorts = 5;

// The program, unattended, on a station folder.
struct Unattended {
    int exitCode = -1;
    bool finished = false;
    QStringList out;  // standard output, by line
    QString err;      // standard error
};

// The program's environment on a machine without a display, with the lock file beside the station.
QProcessEnvironment HeadlessEnvironment(const TestStation& station) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((station.folder().parent_path() / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "FENMORA_LOG_STDERR"}) env.remove(name);
    return env;
}

Unattended RunUnattended(const TestStation& station, const QString& program = FENMORA_PROGRAM) {
    QProcess p;
    p.setProcessEnvironment(HeadlessEnvironment(station));
    const fs::path sim = station.folder() / "SimStationKept.txt";
    p.start(program, {"--station", QString::fromStdString(station.folder().string()), "--sim",
                      QString::fromStdString(sim.string()), "AutoExecuteQuit"});
    Unattended u;
    u.finished = p.waitForFinished(kRunEndMs);
    if (!u.finished) {
        p.kill();
        p.waitForFinished();
    }
    u.exitCode = p.exitCode();
    u.out = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    u.err = QString::fromLocal8Bit(p.readAllStandardError());
    return u;
}
Unattended Rewrite(const TestStation& station) {
    return RunUnattended(station, FENMORA_REWRITE_PROGRAM);
}

// Why an unattended run is not one in which every port of the sample station passed; empty when
// it is.
QString NotAllPassed(const Unattended& u) {
    if (!u.finished) return "the run did not end";
    if (!u.err.isEmpty()) return u.err;
    for (int port = 1; port <= kSamplePorts; ++port)
        if (!u.out.contains(QString("Port(%1) Pass").arg(port))) return u.out.join('\n');
    return u.exitCode == kExitAllPassed ? QString() : QString("exit code %1").arg(u.exitCode);
}

// The result lines of the ports that failed.
QStringList FailLines(const Unattended& u) {
    return u.out.filter(QRegularExpression("^Port\\(\\d+\\) Fail"));
}

// The kept station's file with `edit` applied to its text.
void EditStation(const TestStation& station, const std::function<void(std::string&)>& edit) {
    const fs::path file = station.folder() / "SimStationKept.txt";
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    edit(text);
    std::ofstream(file, std::ios::trunc) << text;
}

// A line put after the drive line of the drive with that serial number.
void AfterDrive(std::string& text, const std::string& serial, const std::string& line) {
    const size_t drive = text.find("serial=" + serial);
    QVERIFY(drive != std::string::npos);
    text.insert(text.find('\n', drive) + 1, line + "\n");
}

// A kept station's drive as the next program start finds it (powered on, booted from what it
// holds); nothing is saved back.
struct KeptDrive {
    drivesim::ControllerMode mode;
    std::string serial, wwn;  // what it answers as its identity: the firmware it booted, or the factory's
    bool loaderBlocksWritten = false;
    bool anyLoaderHead = false;  // a loader-block head on some die's block 0-3
    std::string refusal;
};
std::vector<KeptDrive> KeptDrives(const TestStation& station) {
    std::vector<KeptDrive> out;
    std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(station.folder() / "SimStationKept.txt");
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

// Why a drive does not boot its system firmware with the identity it had; empty when it does.
QString NotItsOwn(const KeptDrive& now, const KeptDrive& before) {
    if (now.mode != drivesim::ControllerMode::SystemFirmware)
        return QString("%1 boots nothing: %2").arg(before.serial.c_str(), now.refusal.c_str());
    if (now.serial != before.serial || now.wwn != before.wwn)
        return QString("%1 boots as %2 %3").arg(before.serial.c_str(), now.serial.c_str(), now.wwn.c_str());
    return {};
}

// The kept station's drives as an MPT run leaves them (every drive downloaded with its own serial
// number and WWN), put into the station's folder; the run is made once and its drives copied.
void ProducedDrives(const TestStation& station) {
    static TestStation produced;
    static bool made = false;
    if (!made) {
        const Unattended mpt = RunUnattended(produced);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        made = true;
    }
    fs::copy(produced.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
}

// The third drive's port line of the sample kept station (port 3, a ZB10 bridge behind the hub).
constexpr const char* kThirdPort = "port usb token=ZB10\nat 1-3:1\n";

}  // namespace

class RewriteCutDrivesTest : public QObject {
    Q_OBJECT

private slots:
    // MPT, then a rewrite cut in copy 0 of the third drive; that drive is replaced by one never
    // downloaded, and the next rewrite fails its port with 46 and the reason: the new drive is not
    // written and takes no other drive's identity, whichever bridge the port has. Behind the ZB10
    // family no IDENTIFY passes, so the tool cannot tell the drives apart: the operator is asked
    // (unattended: No) and the reason says how to bring the cut drive back ("%1": the cut drive's
    // serial number). A direct SATA port is no port of the program's device scan, which walks the
    // USB bridges; the rewrite's own tests take that row (CodeBlockWorker_test).
    void aDriveOnACutDrivesPortTakesNoIdentityBehindAnyBridge_data() {
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("why");
        const QString other =
            "the drive holds no system code page, and it is none of the drives an earlier try "
            "left unfinished: the diagnostic program names it 'FNM26A0000009'";
        QTest::newRow("ZB01") << "ZB01" << other;
        QTest::newRow("ZB14") << "ZB14" << other;
        QTest::newRow("ZB10")
            << "ZB10"
            << "the drive holds no system code page, and its identity cannot be read (no "
               "IDENTIFY passes the port's bridge): it is not taken for %1 (WWN %2). To bring "
               "%1 back, restore it with \" Load FW From \" and ";
        QTest::newRow("ZB13") << "ZB13" << other;
    }
    void aDriveOnACutDrivesPortTakesNoIdentityBehindAnyBridge() {
        QFETCH(QString, bridge);
        QFETCH(QString, why);
        TestStation station;
        ProducedDrives(station);
        EditStation(station, [&](std::string& text) {
            const size_t at = text.find(kThirdPort);
            QVERIFY(at != std::string::npos);
            text.replace(at, std::strlen(kThirdPort),
                         "port usb token=" + bridge.toStdString() + "\nat 1-3:1\n");
        });
        const std::vector<KeptDrive> produced = KeptDrives(station);

        EditStation(station, [](std::string& text) { AfterDrive(text, "FNM26A0000003", "cut write=300"); });
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QCOMPARE(FailLines(cut).size(), 1);
        const QString cutLine = FailLines(cut).first();
        QVERIFY2(cutLine.contains("copy 0 of the code block"), qPrintable(cutLine));
        const QString port = cutLine.section(' ', 0, 0);  // "Port(n)"

        EditStation(station, [](std::string& text) {
            text.replace(text.find("serial=FNM26A0000003"), 20, "serial=FNM26A0000009");
        });
        const Unattended replaced = Rewrite(station);
        QVERIFY(replaced.finished);
        QCOMPARE(replaced.exitCode, kExitPortFailed);
        const QStringList failed = FailLines(replaced);
        QCOMPARE(failed.size(), 1);
        if (why.contains("%1")) why = why.arg(produced[2].serial.c_str(), produced[2].wwn.c_str());
        QVERIFY2(failed.first().startsWith(port + " Fail P34 Keep Info Fail: " + why),
                 qPrintable(failed.first()));
        if (bridge == "ZB10") {
            // The question an operator would have answered, with the recorded drive, answered No.
            QVERIFY2(replaced.err.contains("[Keep Info]") && replaced.err.contains("(answered No)") &&
                         replaced.err.contains(produced[2].serial.c_str()) &&
                         replaced.err.contains(produced[2].wwn.c_str()),
                     qPrintable(replaced.err));
        } else {
            QVERIFY2(!replaced.err.contains("[Keep Info]"), qPrintable(replaced.err));
        }

        const std::vector<KeptDrive> drives = KeptDrives(station);
        QCOMPARE(int(drives.size()), kSamplePorts);
        bool seen = false;
        for (const KeptDrive& d : drives) {
            if (d.serial != "FNM26A0000009") continue;
            seen = true;
            QVERIFY2(!d.loaderBlocksWritten && !d.anyLoaderHead, "the new drive is not written");
        }
        QVERIFY2(seen, "the new drive answers with its own, factory, identity");
        QVERIFY2(SharedIdentity(drives).isEmpty(), qPrintable(SharedIdentity(drives)));
    }

    // Two code blocks on the dies of channels 0-1 and one on those of channels 2-3 ([RDSetting]
    // Enassign_CB with such a DieMapLocation): copy 1 lies on the dies of channels 0-1 only. A
    // rewrite cut at a point of either copy, each drive at its own (the counts as the simulated
    // station describes them: copy 0's erase is blocks 1-8 and its pages writes 1-1,024, copy 1's
    // erase blocks 9-32 and its pages writes 1,025-1,536), leaves every drive booting its own
    // identity, the old firmware or the new; the next rewrite passes on every drive.
    void aMixedCodeBlockMapBootsItsOwnAfterACutInEitherCopy() {
        const struct {
            const char* serial;
            const char* cut;
            const char* where;
        } cuts[] = {
            {"FNM26A0000001", "cut erase=1", "copy 0's erase, first die: the other dies keep their copy 0"},
            {"FNM26A0000002", "cut erase=8", "copy 0's erase, last die: only channels 0-1 keep a copy"},
            {"FNM26A0000003", "cut write=300", "copy 0's pages"},
            {"FNM26A0000004", "cut erase=20", "copy 1's erase"},
            {"FNM26A0000005", "cut write=1300", "copy 1's pages"},
        };
        TestStation station;
        station.SetSetting("RDSetting", "Enassign_CB", "1");
        std::string map;
        for (int die = 0; die < 32; ++die) map += std::string(die ? "," : "") + (die < 16 ? "03" : "01");
        station.SetSetting("RDSetting", "DieMapLocation", map);
        const Unattended mpt = RunUnattended(station);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        const std::vector<KeptDrive> produced = KeptDrives(station);
        QCOMPARE(int(produced.size()), kSamplePorts);

        EditStation(station, [&](std::string& text) {
            for (const auto& c : cuts) AfterDrive(text, c.serial, c.cut);
        });
        const Unattended cutRun = Rewrite(station);
        QVERIFY(cutRun.finished);
        QVERIFY2(cutRun.err.isEmpty(), qPrintable(cutRun.err));
        QCOMPARE(FailLines(cutRun).size(), kSamplePorts);
        const std::vector<KeptDrive> afterCut = KeptDrives(station);
        for (size_t i = 0; i < produced.size(); ++i)
            QVERIFY2(NotItsOwn(afterCut[i], produced[i]).isEmpty(),
                     qPrintable(QString(cuts[i].where) + ": " + NotItsOwn(afterCut[i], produced[i])));

        const Unattended again = Rewrite(station);
        QVERIFY2(NotAllPassed(again).isEmpty(), qPrintable(NotAllPassed(again)));
        const std::vector<KeptDrive> back = KeptDrives(station);
        for (size_t i = 0; i < produced.size(); ++i)
            QVERIFY2(NotItsOwn(back[i], produced[i]).isEmpty(), qPrintable(NotItsOwn(back[i], produced[i])));
    }
};

int main(int argc, char** argv) {
    // A case runs the programs several times one after the other: more than Qt's five minutes a
    // test function under the sanitizers on a busy machine.
    qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QApplication app(argc, argv);
    RewriteCutDrivesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "rewrite_cut_drives_qtest.moc"
