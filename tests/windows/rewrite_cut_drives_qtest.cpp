// The rewrite program on the sample kept station after power cuts, run as a station runs it (both
// programs unattended, one start after the other): a drive put on a cut drive's port takes no
// identity behind any bridge, also behind the ZB10 family whose bridge passes no IDENTIFY; and a
// code-block map that gives some dies two blocks and others one leaves every drive booting its own
// firmware after a cut in either copy.
#include <sys/stat.h>

#include <QRegularExpression>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "KQLib/run/RunOutcome.h"
// The controller state has a member that Qt's "forever" macro would take.
#pragma push_macro("forever")
#undef forever
#include "drivesim/SimController.h"
#pragma pop_macro("forever")
#include "drivesim/SimNand.h"
#include "drivesim/StationState.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path KeptStationFile(const TestStation& station) {
    return station.folder() / "SimStationKept.txt";
}
Unattended Produce(const TestStation& station) {
    return RunUnattended(station, KeptStationFile(station));
}
Unattended Rewrite(const TestStation& station) {
    return RunUnattended(station, KeptStationFile(station), FENMORA_REWRITE_PROGRAM);
}

// The result lines of the ports that failed.
QStringList FailLines(const Unattended& u) {
    return u.out.filter(QRegularExpression("^Port\\(\\d+\\) Fail"));
}

// A line put after the drive line of the drive with that serial number in the kept station's file.
void AfterDrive(const TestStation& station, const std::string& serial, const std::string& line) {
    EditStationFile(KeptStationFile(station), [&](std::string& text) {
        const size_t drive = text.find("serial=" + serial);
        if (drive != std::string::npos) text.insert(text.find('\n', drive) + 1, line + "\n");
    });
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
    const ProducedRun* produced = ProducedStation();
    QVERIFY(produced);
    fs::copy(produced->station.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
}

// The sample kept station's drives, by index, behind each of the four bridge families: one station
// answers for every family at once, each port's line, reason and drive checked one by one (the
// fourth drive is a second ZB10). The program numbers the ports in the order of their places, here
// that of the station file: the drive of index i is on Port(i + 1).
struct CutPort {
    int drive;
    const char* bridge;
};
constexpr CutPort kCutPorts[] = {{0, "ZB01"}, {1, "ZB14"}, {2, "ZB10"}, {4, "ZB13"}};
constexpr int kCuts = int(std::size(kCutPorts));

// The factory serial number of the sample station's drive of that index.
std::string FactorySerial(int drive) {
    return "FNM26A000000" + std::to_string(drive + 1);
}
QString PortOf(int drive) {
    return QString("Port(%1)").arg(drive + 1);
}
// The result line of the drive's port; empty unless there is exactly one.
QString LineOf(const Unattended& u, int drive) {
    const QStringList lines = u.out.filter(QRegularExpression(QString("^Port\\(%1\\) ").arg(drive + 1)));
    return lines.size() == 1 ? lines.first() : QString();
}

// One code block per die ([RDSetting] Enassign_CB with DieMapLocation 01 on every die): a drive
// with a single copy, which a cut during its erase leaves in its loader with no system code page.
void OneCopyMap(TestStation& station) {
    station.SetSetting("RDSetting", "Enassign_CB", "1");
    std::string map;
    for (int die = 0; die < 32; ++die) map += std::string(die ? "," : "") + "01";
    station.SetSetting("RDSetting", "DieMapLocation", map);
}

// The kept station's drives with one copy, as an MPT run leaves them, copied into the station's
// folder (the run is made once). With `otherNand` they are drives of another NAND (another station
// seed) whose cut ports' drives answer the factory serial numbers FNM26B..., but whose code blocks
// carry the same identities as the first: a settings file restored before their run.
void ProducedOneCopy(const TestStation& station, bool otherNand) {
    static TestStation produced[2];
    static bool made[2] = {};
    TestStation& from = produced[otherNand];
    if (!made[otherNand]) {
        OneCopyMap(from);
        if (otherNand)
            EditStationFile(KeptStationFile(from), [](std::string& text) {
                text.replace(text.find("seed 2026"), 9, "seed 3000");
                for (const CutPort& c : kCutPorts)
                    text.replace(text.find("serial=" + FactorySerial(c.drive)), 20,
                                 "serial=FNM26B000000" + std::to_string(c.drive + 1));
            });
        const Unattended mpt = Produce(from);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        made[otherNand] = true;
    }
    if (!otherNand) {
        fs::copy(from.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
        return;
    }
    // The other station's drives of the cut ports on the ports after the sample station's (Twins).
    for (int j = 0; j < kCuts; ++j)
        fs::copy_file(from.folder() / "kept" / drivesim::StateFileName(kCutPorts[j].drive),
                      station.folder() / "kept" / drivesim::StateFileName(kSamplePorts + j));
}

// The other NAND's drives of the cut ports, each on a port of its own after the sample station's
// five (the hub's last port, then a second hub), behind the bridge of the drive whose code-block
// identity it carries.
std::string Twins() {
    const char* places[kCuts] = {"1-3:4", "1-4:1", "1-4:2", "1-4:3"};
    std::string text = "hub at=usb1:4 ports=4\n";
    for (int j = 0; j < kCuts; ++j)
        text += std::string("port usb token=") + kCutPorts[j].bridge + "\nat " + places[j] +
                "\ndrive serial=FNM26B000000" + std::to_string(kCutPorts[j].drive + 1) +
                " model=\"Fenmora Simulated SSD\" firmware=SIM1.00 sectors=2097152 mode=system seed=" +
                std::to_string(3000 + kCutPorts[j].drive) + "\n";
    return text;
}

// The code block's defect page (logical page 4) of the first die's first block that holds one:
// the drive's own tables, as its copy keeps them.
std::string DefectPage(drivesim::SimDrive& d) {
    const auto& ctl = d.State<drivesim::ControllerState>();
    const drivesim::NandArray& nand = drivesim::Nand(d);
    std::string page(4096, '\0');
    for (u16 block = 0; block < 4; ++block)
        if (nand.Read({0, 0, block, ctl.loaderPageMap[4]}, drivesim::NandArray::kEccRaw, 0,
                      reinterpret_cast<u8*>(page.data()),
                      static_cast<u32>(page.size())) == drivesim::NandResult::Ok)
            return page;
    return {};
}

// A kept station's drives as the next program start finds them, with their defect pages, from one
// load of the station.
struct Kept {
    std::vector<KeptDrive> drives;
    std::vector<std::string> tables;
};
Kept LoadKept(const TestStation& station) {
    Kept k;
    const std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(KeptStationFile(station));
    if (!sim) return k;
    for (int port = 0; port < sim->station().PortCount(); ++port)
        if (const std::shared_ptr<drivesim::SimDrive> d = sim->station().Port(port).Drive()) {
            k.drives.push_back(KeptDriveOf(*d));
            k.tables.push_back(DefectPage(*d));
        }
    return k;
}

// The try records left in Raw_Data.
int Records(const TestStation& station) {
    return CountFiles(station.folder() / "Raw_Data", "CB_Try_");
}

// The sample kept station with one copy per die after MPT, its third drive behind a bridge that
// passes IDENTIFY (ZB01: it comes back by itself) and cut in its erase by a rewrite, copied whole
// into station (the cut is made once). The cut drive's port, or nothing when the cut went otherwise.
QString CutOneCopyStation(const TestStation& station) {
    static TestStation cut;
    static QString port;
    static bool made = false;
    if (!made) {
        made = true;
        OneCopyMap(cut);
        ProducedOneCopy(cut, false);
        EditStationFile(KeptStationFile(cut), [](std::string& text) {
            const std::string third = "port usb token=ZB10\nat 1-3:1\n";
            text.replace(text.find(third), third.size(), "port usb token=ZB01\nat 1-3:1\n");
        });
        AfterDrive(cut, FactorySerial(2), "cut erase=8");
        const Unattended r = Rewrite(cut);
        if (r.finished && FailLines(r).size() == 1) port = FailLines(r).first().section(' ', 0, 0);
    }
    fs::copy(cut.folder(), station.folder(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return port;
}

}  // namespace

class RewriteCutDrivesTest : public QObject {
    Q_OBJECT

private slots:
    // MPT, then a rewrite cut in copy 0 of a drive behind each bridge family; each is replaced by
    // one never downloaded, and the next rewrite fails its port with 46 and the reason: the new
    // drive is not written and takes no other drive's identity, whichever bridge the port has.
    // Behind the ZB10 family no IDENTIFY passes, but the new drive has not the cut drive's factory
    // bad blocks: it is not taken for it, and nobody is asked. The four families are ports of one
    // station, cut and replaced at once (kCutPorts). A direct SATA port is no port of the program's
    // device scan, which walks the USB bridges; the rewrite's own tests take that case
    // (CodeBlockWorker_test).
    void aDriveOnACutDrivesPortTakesNoIdentityBehindAnyBridge() {
        TestStation station;
        ProducedDrives(station);
        const std::vector<KeptDrive> produced = KeptDrives(KeptStationFile(station));
        QCOMPARE(int(produced.size()), kSamplePorts);

        for (const CutPort& c : kCutPorts) AfterDrive(station, FactorySerial(c.drive), "cut write=300");
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QVERIFY2(FailLines(cut).size() == kCuts, qPrintable(cut.out.join('\n')));
        for (const CutPort& c : kCutPorts)
            QVERIFY2(LineOf(cut, c.drive).startsWith(PortOf(c.drive) + " Fail") &&
                         LineOf(cut, c.drive).contains("copy 0 of the code block"),
                     qPrintable(c.bridge + (": " + LineOf(cut, c.drive))));

        // Each new drive has a NAND of its own (the station's seed would give the port's next
        // drive the same bad blocks as the one before) and a factory serial number of its own.
        const auto newSerial = [](const CutPort& c) { return "FNM26A000009" + std::to_string(c.drive + 1); };
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            for (const CutPort& c : kCutPorts) {
                const size_t at = text.find("serial=" + FactorySerial(c.drive));
                text.replace(at, 20, "serial=" + newSerial(c));
                text.insert(text.find('\n', at), " seed=" + std::to_string(4243 + c.drive));
            }
        });
        const Unattended replaced = Rewrite(station);
        QVERIFY(replaced.finished);
        QCOMPARE(replaced.exitCode, kExitPortFailed);
        QVERIFY2(FailLines(replaced).size() == kCuts, qPrintable(replaced.out.join('\n')));
        // Nobody is asked about a drive that has not the cut drive's factory bad blocks, not even
        // behind ZB10, and no line names the cut drive.
        QVERIFY2(!replaced.err.contains("[Keep Info]"), qPrintable(replaced.err));
        const std::vector<KeptDrive> drives = KeptDrives(KeptStationFile(station));
        QCOMPARE(int(drives.size()), kSamplePorts);
        for (const CutPort& c : kCutPorts) {
            const QString why =
                QString(c.bridge) == "ZB10"
                    ? QString(
                          "its identity cannot be read (no IDENTIFY passes the port's bridge), and its "
                          "factory bad blocks are those of none of them")
                    : "the diagnostic program names it '" + QString::fromStdString(newSerial(c)) + "'";
            const QString line = LineOf(replaced, c.drive);
            QVERIFY2(line.startsWith(PortOf(c.drive) +
                                     " Fail P34 Keep Info Fail: the drive holds no system code page, and "
                                     "it is none of the drives an earlier try left unfinished: " +
                                     why),
                     qPrintable(c.bridge + (": " + line)));
            QVERIFY2(!line.contains(QString::fromStdString(produced[c.drive].wwn)), qPrintable(line));
            // The new drive is not written and answers with its own, factory, identity.
            QCOMPARE(drives[c.drive].serial, newSerial(c));
            QVERIFY2(!drives[c.drive].loaderBlocksWritten && !drives[c.drive].anyLoaderHead, c.bridge);
            // Nor does it share one with a drive not cut (the new drives all answer the factory's
            // WWN, zero).
            std::vector<KeptDrive> others{drives[c.drive]};
            for (int d = 0; d < kSamplePorts; ++d)
                if (std::none_of(std::begin(kCutPorts), std::end(kCutPorts),
                                 [&](const CutPort& o) { return o.drive == d; }))
                    others.push_back(drives[d]);
            QVERIFY2(SharedIdentity(others).isEmpty(),
                     qPrintable(c.bridge + (": " + SharedIdentity(others))));
        }
    }

    // A single-copy drive cut during its erase stays in its loader with no system code page; what
    // is put on its port next is taken for it only when the diagnostic program names it as it named
    // the cut drive and it has the cut drive's factory bad blocks. A new drive that answers the cut
    // drive's factory serial number (the station gives it another NAND) is not taken for it, on any
    // bridge, and behind the ZB10 family, where no IDENTIFY passes, the operator is not asked about
    // it either. Another drive whose code block carries the same identity (an old settings file
    // restored) is rewritten side by side: its whole try leaves the cut drive's record, and the cut
    // drive, put back, comes back from its own backup with its own pages. Each row cuts a drive
    // behind each of the four bridge families at once (kCutPorts), so every try leaves four records.
    void aCutDriveIsKnownByItsNameAndItsFactoryBadBlocks_data() {
        QTest::addColumn<bool>("sameSerial");  // the replacement answers the cut drive's serial; else
                                               // another drive carries the same code-block identity
        QTest::newRow("a new drive answering the cut drive's serial") << true;
        QTest::newRow("another drive of the same identity") << false;
    }
    void aCutDriveIsKnownByItsNameAndItsFactoryBadBlocks() {
        QFETCH(bool, sameSerial);
        const bool sameIdentity = !sameSerial;
        TestStation station;
        OneCopyMap(station);
        ProducedOneCopy(station, false);
        if (sameIdentity) {
            ProducedOneCopy(station, true);
            EditStationFile(KeptStationFile(station), [&](std::string& text) { text += Twins(); });
            station.SetSetting("Setting", "ConnectDevNum", std::to_string(kSamplePorts + kCuts));
        }
        const Kept produced = LoadKept(station);
        QCOMPARE(int(produced.drives.size()), kSamplePorts + (sameIdentity ? kCuts : 0));
        for (int j = 0; j < kCuts; ++j) {
            const int d = kCutPorts[j].drive;
            QVERIFY(!produced.tables[d].empty());
            if (!sameIdentity) continue;
            QCOMPARE(produced.drives[kSamplePorts + j].serial, produced.drives[d].serial);
            QVERIFY(produced.tables[kSamplePorts + j] != produced.tables[d]);
        }

        for (const CutPort& c : kCutPorts) AfterDrive(station, FactorySerial(c.drive), "cut erase=8");
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QVERIFY2(FailLines(cut).size() == kCuts, qPrintable(cut.out.join('\n') + cut.err));
        const Kept afterCut = LoadKept(station);
        for (const CutPort& c : kCutPorts) {
            QVERIFY2(LineOf(cut, c.drive).startsWith(PortOf(c.drive) + " Fail"),
                     qPrintable(LineOf(cut, c.drive)));
            QCOMPARE(afterCut.drives[c.drive].mode, drivesim::ControllerMode::Loader);
        }
        QCOMPARE(Records(station), kCuts);  // the other drives' whole tries left the cut drives' records

        // A new drive on each cut drive's port: its own NAND (a seed of its own), its factory serial
        // number the cut drive's or another. The cut drives are kept aside (their state files: each
        // port's next drive writes its own there).
        const auto statePath = [&](int d) { return station.folder() / "kept" / drivesim::StateFileName(d); };
        const auto asidePath = [&](int d) {
            return station.folder() / ("cut-drive-" + std::to_string(d) + ".state");
        };
        const auto cutLine = [](const CutPort& c) { return "serial=" + FactorySerial(c.drive); };
        const auto newSerial = [&](const CutPort& c) {
            return sameSerial ? FactorySerial(c.drive) : "FNM26A000009" + std::to_string(c.drive + 1);
        };
        const auto newLine = [&](const CutPort& c) {
            return "serial=" + newSerial(c) + " seed=" + std::to_string(4242 + c.drive);
        };
        for (const CutPort& c : kCutPorts) fs::copy_file(statePath(c.drive), asidePath(c.drive));
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            for (const CutPort& c : kCutPorts)
                text.replace(text.find(cutLine(c)), cutLine(c).size(), newLine(c));
        });
        const Unattended replaced = Rewrite(station);
        QVERIFY(replaced.finished);
        QVERIFY2(FailLines(replaced).size() == kCuts, qPrintable(replaced.out.join('\n')));
        QVERIFY2(!replaced.err.contains("[Keep Info]"), "nobody is asked about a drive it cannot be");
        const Kept afterReplaced = LoadKept(station);
        QStringList replacedLines;
        for (const CutPort& c : kCutPorts) {
            const QString serial = QString::fromStdString(newSerial(c));
            const QString why =
                QString(c.bridge) == "ZB10"
                    ? QString(
                          "its identity cannot be read (no IDENTIFY passes the port's bridge), and its "
                          "factory bad blocks are those of none of them")
                : sameSerial ? "the diagnostic program names it '" + serial +
                                   "' '0000000000000000', as it named a recorded drive, but its factory bad "
                                   "blocks are not that drive's"
                             : "the diagnostic program names it '" + serial +
                                   "' '0000000000000000', as it named none of them";
            replacedLines << LineOf(replaced, c.drive);
            QVERIFY2(replacedLines.last() ==
                         PortOf(c.drive) +
                             " Fail P34 Keep Info Fail: the drive holds no system code page, and it is none "
                             "of the drives an earlier try left unfinished: " +
                             why,
                     qPrintable(c.bridge + (": " + replacedLines.last())));
            QVERIFY2(!replaced.out.join('\n').contains(QString::fromStdString(produced.drives[c.drive].wwn)),
                     "no line names the cut drive");
            QVERIFY2(!afterReplaced.drives[c.drive].loaderBlocksWritten &&
                         !afterReplaced.drives[c.drive].anyLoaderHead,
                     "the new drive is not written");
        }
        QCOMPARE(Records(station), kCuts);

        // The cut drives put back: each comes back with its own identity and its own pages, the
        // other drive of its identity keeps its own. Behind ZB10 only the operator's Yes brings it
        // back (CodeBlockWorker_test): its port keeps the new drive, which fails as before, and
        // its record stays.
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            for (const CutPort& c : kCutPorts)
                if (QString(c.bridge) != "ZB10")
                    text.replace(text.find(newLine(c)), newLine(c).size(), cutLine(c));
        });
        for (const CutPort& c : kCutPorts)
            if (QString(c.bridge) != "ZB10")
                fs::copy_file(asidePath(c.drive), statePath(c.drive), fs::copy_options::overwrite_existing);
        const Unattended back = Rewrite(station);
        QVERIFY(back.finished);
        QVERIFY2(back.err.isEmpty(), qPrintable(back.err));
        QCOMPARE(back.exitCode, kExitPortFailed);  // the ZB10 port
        const int ports = kSamplePorts + (sameIdentity ? kCuts : 0);
        QCOMPARE(back.out.filter(QRegularExpression("^Port\\(\\d+\\) ")).size(), ports);
        for (int p = 0; p < ports; ++p) {
            const bool zb10Cut = p == kCutPorts[2].drive;
            QVERIFY2(LineOf(back, p) == (zb10Cut ? replacedLines[2] : PortOf(p) + " Pass"),
                     qPrintable(back.out.join('\n')));
        }
        const Kept drives = LoadKept(station);
        QCOMPARE(int(drives.drives.size()), ports);
        for (int j = 0; j < kCuts; ++j) {
            const int d = kCutPorts[j].drive;
            if (QString(kCutPorts[j].bridge) != "ZB10") {
                QVERIFY2(NotItsOwn(drives.drives[d], produced.drives[d]).isEmpty(),
                         qPrintable(NotItsOwn(drives.drives[d], produced.drives[d])));
                QVERIFY2(drives.tables[d] == produced.tables[d], "the cut drive keeps its own tables");
            }
            if (sameIdentity)
                QVERIFY2(
                    NotItsOwn(drives.drives[kSamplePorts + j], produced.drives[kSamplePorts + j]).isEmpty(),
                    qPrintable(
                        NotItsOwn(drives.drives[kSamplePorts + j], produced.drives[kSamplePorts + j])));
        }
        QCOMPARE(Records(station), 1);  // the drive cut behind ZB10
    }

    // A one-copy drive cut in its erase, then a terabyte (sparse) file or a FIFO put among the
    // backups, or named by the cut drive's record as its backup's index: the next rewrite ends by
    // itself with a line for every port; a port that needed the file fails with a reason naming it.
    // The rows start from the same cut station (CutOneCopyStation).
    void aHugeFileOrAFifoAmongTheBackupsEndsNoMoreThanItsPort_data() {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<bool>("asRecordsIndex");
        QTest::newRow("a terabyte among the backups") << false << false;
        QTest::newRow("a FIFO among the backups") << true << false;
        QTest::newRow("a terabyte as the record's index") << false << true;
        QTest::newRow("a FIFO as the record's index") << true << true;
    }
    void aHugeFileOrAFifoAmongTheBackupsEndsNoMoreThanItsPort() {
        QFETCH(bool, fifo);
        QFETCH(bool, asRecordsIndex);
        TestStation station;
        const QString port = CutOneCopyStation(station);
        QVERIFY(!port.isEmpty());

        const fs::path raw = station.folder() / "Raw_Data", folder = raw / "0101_000000_Port09_FW_CB",
                       bad = folder / "CB_Index_P9.bin";
        fs::create_directories(folder);
        if (fifo) {
            QCOMPARE(::mkfifo(bad.c_str(), 0600), 0);
        } else {
            { std::ofstream(bad, std::ios::binary); }
            fs::resize_file(bad, std::uintmax_t{1} << 40);
        }
        if (asRecordsIndex) {
            QCOMPARE(Records(station), 1);
            for (const auto& e : fs::directory_iterator(raw))
                if (e.path().filename().string().starts_with("CB_Try_"))
                    EditStationFile(e.path(), [&](std::string& text) {
                        const size_t at = text.find("Index=");
                        text.replace(at, text.find('\n', at) - at, "Index=" + bad.string());
                    });
        }
        const Unattended next = Rewrite(station);
        QVERIFY2(next.finished, "the program ends by itself");
        QVERIFY2(next.exitCode == kExitPortFailed || next.exitCode == 0, qPrintable(next.err));
        for (int p = 1; p <= kSamplePorts; ++p)
            QVERIFY2(
                next.out.filter(QRegularExpression(QString("^Port\\(%1\\) (Pass|Fail)").arg(p))).size() == 1,
                qPrintable(next.out.join('\n')));
        if (!asRecordsIndex) {
            QVERIFY2(NotAllPassed(next).isEmpty(), qPrintable(NotAllPassed(next)));
            return;
        }
        QCOMPARE(FailLines(next).size(), 1);
        QVERIFY2(FailLines(next).first().startsWith(port + " Fail P34 Keep Info Fail: ") &&
                     FailLines(next).first().contains(
                         QString::fromStdString(bad.string()) +
                         (fifo ? " is not a regular file" : " is 1099511627776 bytes")),
                 qPrintable(FailLines(next).first()));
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
        const Unattended mpt = Produce(station);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        const std::vector<KeptDrive> produced = KeptDrives(KeptStationFile(station));
        QCOMPARE(int(produced.size()), kSamplePorts);

        for (const auto& c : cuts) AfterDrive(station, c.serial, c.cut);
        const Unattended cutRun = Rewrite(station);
        QVERIFY(cutRun.finished);
        QVERIFY2(cutRun.err.isEmpty(), qPrintable(cutRun.err));
        QCOMPARE(FailLines(cutRun).size(), kSamplePorts);
        const std::vector<KeptDrive> afterCut = KeptDrives(KeptStationFile(station));
        for (size_t i = 0; i < produced.size(); ++i)
            QVERIFY2(NotItsOwn(afterCut[i], produced[i]).isEmpty(),
                     qPrintable(QString(cuts[i].where) + ": " + NotItsOwn(afterCut[i], produced[i])));

        const Unattended again = Rewrite(station);
        QVERIFY2(NotAllPassed(again).isEmpty(), qPrintable(NotAllPassed(again)));
        const std::vector<KeptDrive> back = KeptDrives(KeptStationFile(station));
        for (size_t i = 0; i < produced.size(); ++i)
            QVERIFY2(NotItsOwn(back[i], produced[i]).isEmpty(), qPrintable(NotItsOwn(back[i], produced[i])));
    }
};

QTEST_MAIN(RewriteCutDrivesTest)
#include "rewrite_cut_drives_qtest.moc"
