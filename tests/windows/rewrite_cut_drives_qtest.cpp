// The rewrite program on the sample kept station after power cuts, run as a station runs it (both
// programs unattended, one start after the other): a drive put on a cut drive's port takes no
// identity behind any bridge, also behind the ZB10 family whose bridge passes no IDENTIFY; and a
// code-block map that gives some dies two blocks and others one leaves every drive booting its own
// firmware after a cut in either copy.
#include <sys/stat.h>

#include <QRegularExpression>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <fstream>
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
    static TestStation produced;
    static bool made = false;
    if (!made) {
        const Unattended mpt = Produce(produced);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        made = true;
    }
    fs::copy(produced.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
}

// The third drive's port line of the sample kept station (port 3, a ZB10 bridge behind the hub).
constexpr const char* kThirdPort = "port usb token=ZB10\nat 1-3:1\n";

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
// seed) whose third drive answers the factory serial number FNM26B0000003, but whose code blocks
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
                text.replace(text.find("serial=FNM26A0000003"), 20, "serial=FNM26B0000003");
            });
        const Unattended mpt = Produce(from);
        QVERIFY2(NotAllPassed(mpt).isEmpty(), qPrintable(NotAllPassed(mpt)));
        made[otherNand] = true;
    }
    if (!otherNand) {
        fs::copy(from.folder() / "kept", station.folder() / "kept", fs::copy_options::recursive);
        return;
    }
    // The other station's third drive on a sixth port, behind the hub's last port.
    fs::copy_file(from.folder() / "kept" / drivesim::StateFileName(2),
                  station.folder() / "kept" / drivesim::StateFileName(kSamplePorts));
}

// The sixth port's line: a drive of other NAND whose code block carries the third drive's identity.
std::string SixthDrive(const QString& bridge) {
    return "port usb token=" + bridge.toStdString() +
           "\nat 1-3:4\ndrive serial=FNM26B0000003 model=\"Fenmora Simulated SSD\" firmware=SIM1.00 "
           "sectors=2097152 mode=system seed=3002\n";
}

// The code block's defect page (logical page 4) of the first die's first block that holds one:
// the drive's own tables, as its copy keeps them.
std::string DefectPage(const fs::path& simFile, int port) {
    std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(simFile);
    if (!sim) return {};
    const std::shared_ptr<drivesim::SimDrive> d = sim->station().Port(port).Drive();
    if (!d) return {};
    const auto& ctl = d->State<drivesim::ControllerState>();
    const drivesim::NandArray& nand = drivesim::Nand(*d);
    std::string page(4096, '\0');
    for (u16 block = 0; block < 4; ++block)
        if (nand.Read({0, 0, block, ctl.loaderPageMap[4]}, drivesim::NandArray::kEccRaw, 0,
                      reinterpret_cast<u8*>(page.data()),
                      static_cast<u32>(page.size())) == drivesim::NandResult::Ok)
            return page;
    return {};
}

// The try records left in Raw_Data.
int Records(const TestStation& station) {
    return CountFiles(station.folder() / "Raw_Data", "CB_Try_");
}

}  // namespace

class RewriteCutDrivesTest : public QObject {
    Q_OBJECT

private slots:
    // MPT, then a rewrite cut in copy 0 of the third drive; that drive is replaced by one never
    // downloaded, and the next rewrite fails its port with 46 and the reason: the new drive is not
    // written and takes no other drive's identity, whichever bridge the port has. Behind the ZB10
    // family no IDENTIFY passes, but the new drive has not the cut drive's factory bad blocks: it
    // is not taken for it, and nobody is asked. A direct SATA port is no port of the program's device scan,
    // which walks the USB bridges; the rewrite's own tests take that row (CodeBlockWorker_test).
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
            << "the drive holds no system code page, and it is none of the drives an earlier "
               "try left unfinished: its identity cannot be read (no IDENTIFY passes the "
               "port's bridge), and its factory bad blocks are those of none of them";
        QTest::newRow("ZB13") << "ZB13" << other;
    }
    void aDriveOnACutDrivesPortTakesNoIdentityBehindAnyBridge() {
        QFETCH(QString, bridge);
        QFETCH(QString, why);
        TestStation station;
        ProducedDrives(station);
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            const size_t at = text.find(kThirdPort);
            QVERIFY(at != std::string::npos);
            text.replace(at, std::strlen(kThirdPort),
                         "port usb token=" + bridge.toStdString() + "\nat 1-3:1\n");
        });
        const std::vector<KeptDrive> produced = KeptDrives(KeptStationFile(station));

        AfterDrive(station, "FNM26A0000003", "cut write=300");
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QCOMPARE(FailLines(cut).size(), 1);
        const QString cutLine = FailLines(cut).first();
        QVERIFY2(cutLine.contains("copy 0 of the code block"), qPrintable(cutLine));
        const QString port = cutLine.section(' ', 0, 0);  // "Port(n)"

        // The new drive has a NAND of its own (the station's seed would give the port's next drive
        // the same bad blocks as the one before).
        EditStationFile(KeptStationFile(station), [](std::string& text) {
            const size_t at = text.find("serial=FNM26A0000003");
            text.replace(at, 20, "serial=FNM26A0000009");
            text.insert(text.find('\n', at), " seed=4243");
        });
        const Unattended replaced = Rewrite(station);
        QVERIFY(replaced.finished);
        QCOMPARE(replaced.exitCode, kExitPortFailed);
        const QStringList failed = FailLines(replaced);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(port + " Fail P34 Keep Info Fail: " + why),
                 qPrintable(failed.first()));
        // Nobody is asked about a drive that has not the cut drive's factory bad blocks, not even
        // behind ZB10, and no line names the cut drive.
        QVERIFY2(!replaced.err.contains("[Keep Info]"), qPrintable(replaced.err));
        QVERIFY2(!failed.first().contains(QString::fromStdString(produced[2].wwn)),
                 qPrintable(failed.first()));

        const std::vector<KeptDrive> drives = KeptDrives(KeptStationFile(station));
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

    // A single-copy drive cut during its erase stays in its loader with no system code page; what
    // is put on its port next is taken for it only when the diagnostic program names it as it named
    // the cut drive and it has the cut drive's factory bad blocks. A new drive that answers the cut
    // drive's factory serial number (the station gives it another NAND) is not taken for it, on any
    // bridge, and behind the ZB10 family, where no IDENTIFY passes, the operator is not asked about
    // it either. Another drive whose code block carries the same identity (an old settings file
    // restored) is rewritten side by side: its whole try leaves the cut drive's record, and the cut
    // drive, put back, comes back from its own backup with its own pages.
    void aCutDriveIsKnownByItsNameAndItsFactoryBadBlocks_data() {
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<bool>("sameSerial");    // the replacement answers the cut drive's serial
        QTest::addColumn<bool>("sameIdentity");  // another drive carries the same code-block identity
        for (const char* bridge : {"ZB01", "ZB14", "ZB10", "ZB13"}) {
            QTest::addRow("%s, a new drive answering the cut drive's serial", bridge)
                << bridge << true << false;
            QTest::addRow("%s, another drive of the same identity", bridge) << bridge << false << true;
        }
    }
    void aCutDriveIsKnownByItsNameAndItsFactoryBadBlocks() {
        QFETCH(QString, bridge);
        QFETCH(bool, sameSerial);
        QFETCH(bool, sameIdentity);
        TestStation station;
        OneCopyMap(station);
        ProducedOneCopy(station, false);
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            const size_t at = text.find(kThirdPort);
            QVERIFY(at != std::string::npos);
            text.replace(at, std::strlen(kThirdPort),
                         "port usb token=" + bridge.toStdString() + "\nat 1-3:1\n");
        });
        if (sameIdentity) {
            ProducedOneCopy(station, true);
            EditStationFile(KeptStationFile(station), [&](std::string& text) { text += SixthDrive(bridge); });
            station.SetSetting("Setting", "ConnectDevNum", std::to_string(kSamplePorts + 1));
        }
        const std::vector<KeptDrive> produced = KeptDrives(KeptStationFile(station));
        const std::string tables = DefectPage(KeptStationFile(station), 2);
        QVERIFY(!tables.empty());
        if (sameIdentity) {
            QCOMPARE(produced.back().serial, produced[2].serial);
            QVERIFY(DefectPage(KeptStationFile(station), kSamplePorts) != tables);
        }

        AfterDrive(station, "FNM26A0000003", "cut erase=8");
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QVERIFY2(FailLines(cut).size() == 1, qPrintable(cut.out.join('\n') + cut.err));
        const QString port = FailLines(cut).first().section(' ', 0, 0);
        QCOMPARE(KeptDrives(KeptStationFile(station))[2].mode, drivesim::ControllerMode::Loader);
        QCOMPARE(Records(station), 1);  // the other drive's whole try left the cut drive's record

        // A new drive on the cut drive's port: its own NAND (a seed of its own), its factory serial
        // number the cut drive's or another. The cut drive is kept aside (its state file: the
        // port's next drive writes its own there).
        const fs::path cutState = station.folder() / "kept" / drivesim::StateFileName(2),
                       aside = station.folder() / "cut-drive.state";
        fs::copy_file(cutState, aside);
        const std::string cutLine = "serial=FNM26A0000003", newLine = sameSerial
                                                                          ? "serial=FNM26A0000003 seed=4242"
                                                                          : "serial=FNM26A0000009 seed=4242";
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            text.replace(text.find(cutLine), cutLine.size(), newLine);
        });
        const Unattended replaced = Rewrite(station);
        QVERIFY(replaced.finished);
        QCOMPARE(FailLines(replaced).size(), 1);
        const QString why =
            bridge == "ZB10" ? "its identity cannot be read (no IDENTIFY passes the port's bridge), and its "
                               "factory bad blocks "
                               "are those of none of them"
            : sameSerial
                ? "the diagnostic program names it 'FNM26A0000003' '0000000000000000', as it named a "
                  "recorded drive, but its factory bad blocks are not that drive's"
                : "the diagnostic program names it 'FNM26A0000009' '0000000000000000', as it named none of "
                  "them";
        QVERIFY2(
            FailLines(replaced).first() ==
                port +
                    " Fail P34 Keep Info Fail: the drive holds no system code page, and it is none of the "
                    "drives an earlier try left unfinished: " +
                    why,
            qPrintable(FailLines(replaced).first()));
        QVERIFY2(!replaced.err.contains("[Keep Info]"), "nobody is asked about a drive it cannot be");
        QVERIFY2(!replaced.out.join('\n').contains(QString::fromStdString(produced[2].wwn)),
                 "no line names the cut drive");
        const std::vector<KeptDrive> afterReplaced = KeptDrives(KeptStationFile(station));
        QVERIFY2(!afterReplaced[2].loaderBlocksWritten && !afterReplaced[2].anyLoaderHead,
                 "the new drive is not written");
        QCOMPARE(Records(station), 1);

        // The cut drive put back: it comes back with its own identity and its own pages, the
        // other drive of its identity keeps its own.
        // Behind ZB10 only the operator's Yes brings it back (CodeBlockWorker_test).
        if (bridge == "ZB10") return;
        EditStationFile(KeptStationFile(station), [&](std::string& text) {
            text.replace(text.find(newLine), newLine.size(), cutLine);
        });
        fs::copy_file(aside, cutState, fs::copy_options::overwrite_existing);
        const Unattended back = Rewrite(station);
        QVERIFY2(NotAllPassed(back).isEmpty(), qPrintable(NotAllPassed(back)));
        const std::vector<KeptDrive> drives = KeptDrives(KeptStationFile(station));
        QVERIFY2(NotItsOwn(drives[2], produced[2]).isEmpty(), qPrintable(NotItsOwn(drives[2], produced[2])));
        QVERIFY2(DefectPage(KeptStationFile(station), 2) == tables, "the cut drive keeps its own tables");
        if (sameIdentity)
            QVERIFY2(NotItsOwn(drives.back(), produced.back()).isEmpty(),
                     qPrintable(NotItsOwn(drives.back(), produced.back())));
        QCOMPARE(Records(station), 0);
    }

    // A one-copy drive cut in its erase, then a terabyte (sparse) file or a FIFO put among the
    // backups, or named by the cut drive's record as its backup's index: the next rewrite ends by
    // itself with a line for every port; a port that needed the file fails with a reason naming it.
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
        OneCopyMap(station);
        ProducedOneCopy(station, false);
        // The cut drive behind a bridge that passes IDENTIFY: it comes back by itself.
        EditStationFile(KeptStationFile(station), [](std::string& text) {
            text.replace(text.find(kThirdPort), std::strlen(kThirdPort), "port usb token=ZB01\nat 1-3:1\n");
        });
        AfterDrive(station, "FNM26A0000003", "cut erase=8");
        const Unattended cut = Rewrite(station);
        QVERIFY(cut.finished);
        QCOMPARE(FailLines(cut).size(), 1);
        const QString port = FailLines(cut).first().section(' ', 0, 0);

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
