// The rewrite program on the sample kept station after power cuts, run as a station runs it (both
// programs unattended, one start after the other): a drive put on a cut drive's port takes no
// identity behind any bridge, also behind the ZB10 family whose bridge passes no IDENTIFY; and a
// code-block map that gives some dies two blocks and others one leaves every drive booting its own
// firmware after a cut in either copy.
#include <QRegularExpression>
#include <QtTest>
#include <cstring>
#include <string>

#include "KQLib/run/RunOutcome.h"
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

        EditStationFile(KeptStationFile(station), [](std::string& text) {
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
