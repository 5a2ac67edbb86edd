// The rewrite program's window: its "Recovery Mode" group (and none in the production tool), the
// Load button's choice, and Execute, which makes "Raw_Data", refuses a restore on more than one
// drive and otherwise runs the rewrite job on every connected port.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/RecoveryForm.h"
#include "Fenmora/RecoveryModeGroup.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPageFaults.h"
#include "drivesim/Station.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The sample station's rewrite window after its first device scan.
struct RewriteWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    std::unique_ptr<Main> w;
    std::vector<u8> ports;
    // before, when given, runs in the production program's window on the same simulated station
    // before the rewrite program's window opens.
    // setup changes the station's files before either window reads them.
    explicit RewriteWindow(const std::function<void(RewriteWindow&)>& before = {},
                           const std::function<void(TestStation&)>& setup = {}) {
        if (setup) setup(station);
        sim = LoadSimStation(station.folder() / "SimStation.txt");
        if (before) {
            Open();
            before(*this);
            w.reset();
        }
        SetProgramVariant(ProgramVariant::Rewrite);
        Open();
    }
    void Open() {
        w = std::make_unique<Main>();
        ShowAndScan(*w);
        ports = ScannedPorts();
        AP_INIState.ConnectDevNum = 0;
        AP_INIState.CheckDeviceCount = 0;
        AP_INIState.AutoSaveIni = 0;
    }
    ~RewriteWindow() {
        w.reset();
        SetProgramVariant(ProgramVariant::Fenmora);
    }
    bool Execute() {
        QSignalSpy ended(&w->run(), &MainRun::runEnded);
        QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(120000);
    }
    bool Shown(const std::string& text) const {
        for (const auto& s : station.prompt.shown())
            if (s.text.find(text) != std::string::npos) return true;
        return false;
    }
};

// The simulated drive on the window's port, found by the path the scan opened it by.
drivesim::SimDrive* DriveOn(RewriteWindow& r, u8 port) {
    drivesim::Station& st = r.sim->station();
    const std::string path = PortRecordSnapshot(port).DevicePath;
    for (int i = 0; i < st.PortCount(); ++i)
        if (st.DevicePath(i) == path) return st.Port(i).Drive().get();
    return nullptr;
}

// The first code page of the copy the drive booted last (the first copy when it has not booted
// what the tool wrote), read raw from its first die.
std::vector<u8> BootedCodePage(RewriteWindow& r, u8 port) {
    drivesim::SimDrive* d = DriveOn(r, port);
    if (!d) return {};
    const drivesim::ToolBootState& booted = d->State<drivesim::ToolBootState>();
    const u16 block = booted.copy < 0 ? 0 : booted.block;
    std::vector<u8> out(16384);
    if (drivesim::Nand(*d).Read({0, 0, block, AP_FlashSet.wPageMap[55]}, drivesim::NandArray::kEccRaw, 0,
                                out.data(), static_cast<u32>(out.size())) != drivesim::NandResult::Ok)
        out.clear();
    return out;
}

// Changes code bytes of the system firmware file's first code page (its header, version text and
// system parameter page stay as they are).
void ChangeTheFirmwareCode(const fs::path& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes(4096);
    f.seekg(4096 + 8192);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (char& c : bytes) c = static_cast<char>(c ^ 0x5A);
    f.seekp(4096 + 8192);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text words of an IDENTIFY image (two characters a word, high byte first), trailing blanks cut.
std::string IdentifyWords(const std::array<u8, 512>& id, int word, int count) {
    std::string s;
    for (int i = word; i < word + count; ++i) {
        s += static_cast<char>(id[static_cast<size_t>(2 * i + 1)]);
        s += static_cast<char>(id[static_cast<size_t>(2 * i)]);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string WwnOf(const std::array<u8, 512>& id) {
    char w[17];
    std::snprintf(w, sizeof w, "%04X%04X%04X%04X", id[216] | id[217] << 8, id[218] | id[219] << 8,
                  id[220] | id[221] << 8, id[222] | id[223] << 8);
    return w;
}

class RewriteWindowTest : public QObject {
    Q_OBJECT
private slots:
    void theGroupIsTheRewriteProgramsOnly() {
        {
            TestStation station;
            Main w;
            QVERIFY(!w.recoveryMode);
            QVERIFY(!w.findChild<QGroupBox*>("GroupBox13"));
        }
        RewriteWindow r;
        RecoveryModeGroup* g = r.w->recoveryMode;
        QVERIFY(g);
        QCOMPARE(g->title(), QString("Recovery Mode"));
        QCOMPARE(g->KeepFWBinDPD_CB->text(), QString(" Keep FW bin DPD (Erase Build)"));
        QCOMPARE(g->BackupCBInfo_CB->text(), QString(" Backup Code Block Info"));
        QCOMPARE(g->LoadFWPath_CB->text(), QString(" Load FW From "));
        QVERIFY(!g->FWPath_LE->isEnabled());
        QVERIFY(g->isVisibleTo(r.w.get()));
        // Load: the chosen index file is shown and goes into the job; a cancel changes nothing.
        QString offered;
        g->chooseFile = [&](const QString& folder) {
            offered = folder;
            return QString("/tmp/x/CB_Index_P2.bin");
        };
        g->LoadFW_btn->click();
        QVERIFY(offered.endsWith("Raw_Data"));
        QCOMPARE(g->FWPath_LE->text(), QString("/tmp/x/CB_Index_P2.bin"));
        g->chooseFile = [](const QString&) { return QString(); };
        g->LoadFW_btn->click();
        QCOMPARE(g->FWPath_LE->text(), QString("/tmp/x/CB_Index_P2.bin"));
        g->LoadFWPath_CB->setChecked(true);
        g->BackupCBInfo_CB->setChecked(true);
        const CodeBlockJobSettings job = g->Job();
        QVERIFY(job.loadFwFromFolder && job.backupOnly && !job.keepFwBinDpd);
        QCOMPARE(QString::fromStdString(job.indexFile), QString("/tmp/x/CB_Index_P2.bin"));
    }

    void aRestoreWantsOneDrive() {
        RewriteWindow r;
        QVERIFY(r.ports.size() > 1);
        r.w->recoveryMode->LoadFWPath_CB->setChecked(true);
        QVERIFY(r.Execute());
        QVERIFY(r.Shown("SSD Connected Num > 1 ,Use load FW From ***, SSD Connected Num do not > 1 "));
        QVERIFY(fs::is_directory(r.station.folder() / "Raw_Data"));
        for (u8 p : r.ports) QCOMPARE(PortRecordSnapshot(p).nExecuteStatus, kExecIdle);
    }

    // "REC" loads the diagnostic program and shows the window for that port; a drive without a
    // system code page leaves both buttons disabled.
    void recOpensTheRecoveryWindow() {
        RewriteWindow r;
        QVERIFY(!r.ports.empty());
        RecoveryForm* form = r.w->recoveryForm;
        QVERIFY(form);
        QSignalSpy ended(form, &RecoveryForm::workEnded);
        const u8 port = r.ports[0];
        r.w->tbl_PortCtrl.port[port].StyleRECBtn->click();
        QVERIFY(ended.wait(20000));                        // the diagnostic program
        QVERIFY(ended.count() >= 2 || ended.wait(20000));  // the window's look at the drive
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QString("Recovery (Port: %1)").arg(port + 1));
        QVERIFY(form->Memo1->toPlainText().contains("no system code page found"));
        QVERIFY(!form->BackUP_CB->isEnabled());
        QVERIFY(!form->ChangeBin_CB->isEnabled());
        form->close();
    }

    // The sample station's drives come without a code block: every port runs the rewrite job,
    // finds no system code page, and fails with "Keep Info Fail" before anything is written; the
    // backup folder each port made goes with it (it holds no backup).
    void executeRunsTheRewriteJobOnEveryPort() {
        RewriteWindow r;
        QVERIFY(!r.ports.empty());
        QVERIFY(r.Execute());
        for (u8 p : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(p);
            QCOMPARE(rec.nExecuteStatus, kExecFail);
            QCOMPARE(rec.nErrorCode, 46);
        }
        int folders = 0;
        for (const auto& e : fs::directory_iterator(r.station.folder() / "Raw_Data"))
            folders += e.is_directory();
        QCOMPARE(folders, 0);
    }

    // A production run downloads the firmware onto every drive of the sample station, each with a
    // WWN of its own; the rewrite program then backs up each drive's code block and writes it anew
    // from a changed firmware file. Every drive boots the new code with the serial number and WWN
    // the production run gave it.
    void theRewriteAfterAProductionRunBootsTheNewFirmwareOnEveryDrive() {
        struct Given {
            std::string serial, wwn;
            std::vector<u8> code;
        };
        std::map<u8, Given> given;
        std::set<std::string> wwns;
        RewriteWindow r(
            [&](RewriteWindow& mpt) {
                QVERIFY(mpt.ports.size() >= 5);
                QVERIFY(mpt.Execute());
                for (u8 p : mpt.ports) {
                    const _PortDevInfo rec = PortRecordSnapshot(p);
                    QCOMPARE(rec.nExecuteStatus, kExecPass);
                    drivesim::SimDrive* d = DriveOn(mpt, p);
                    QVERIFY(d && drivesim::PowerCycle(*d));
                    QVERIFY(d->Mode() == drivesim::ControllerMode::SystemFirmware);
                    const auto& id = d->State<drivesim::ToolBootState>().identify;
                    QVERIFY(id.has_value());
                    QCOMPARE(IdentifyWords(*id, 10, 10), std::string(rec.sSN));
                    given[p] = {rec.sSN, WwnOf(*id), BootedCodePage(mpt, p)};
                    wwns.insert(given[p].wwn);
                }
                ChangeTheFirmwareCode(mpt.station.folder() / "SYS" / drivesim::kStationSysFwName);
            },
            [](TestStation& st) {
                st.SetSetting("DeviceSetting", "OUI", "ABCDEF");
                st.SetSetting("DeviceSetting", "UIDAutoInc", "1");
            });
        QCOMPARE(wwns.size(), given.size());
        QCOMPARE(r.ports.size(), given.size());
        QVERIFY(r.Execute());
        for (u8 p : r.ports) {
            const _PortDevInfo rec = PortRecordSnapshot(p);
            QVERIFY2(rec.nExecuteStatus == kExecPass,
                     qPrintable(QString("port %1 error %2").arg(p + 1).arg(rec.nErrorCode)));
        }
        for (u8 p : r.ports) {
            drivesim::SimDrive* d = DriveOn(r, p);
            QVERIFY(d && drivesim::PowerCycle(*d));
            QVERIFY(d->Mode() == drivesim::ControllerMode::SystemFirmware);
            const auto& id = d->State<drivesim::ToolBootState>().identify;
            QVERIFY(id.has_value());
            QCOMPARE(IdentifyWords(*id, 10, 10), given[p].serial);
            QCOMPARE(WwnOf(*id), given[p].wwn);
            const std::vector<u8> code = BootedCodePage(r, p);
            QVERIFY(!code.empty());
            QVERIFY2(code != given[p].code, qPrintable(QString("port %1 kept the old code").arg(p + 1)));
        }
    }

    // The unattended run of the rewrite program on the sample station, as a fresh program start
    // finds it: the timing folder passes the check, every port runs the job and its result line is
    // printed (drives that never had a production run hold no code block to keep), then the
    // execution log's name.
    void autoExecuteQuitPrintsEveryPortsResult() {
        TestStation station;
        QProcess program;
        StartHeadlessRun(program, FENMORA_REWRITE_PROGRAM, station);
        const QString folder = QString::fromStdString(station.folder().string());
        QVERIFY(program.waitForFinished(120000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(!err.contains("TMC folder"), qPrintable(err));
        const QStringList lines =
            QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        for (int port = 1; port <= 5; ++port)
            QCOMPARE(lines[port - 1].trimmed(),
                     QString("Port(%1) Fail P34 Keep Info Fail: the drive holds no system code page, and no "
                             "earlier try left a drive unfinished")
                         .arg(port));
        QVERIFY2(lines[5].startsWith("Execution log: " + folder + "/log/"), qPrintable(lines[5]));
        QVERIFY(fs::is_directory(station.folder() / "Raw_Data"));
    }
};

}  // namespace

QTEST_MAIN(RewriteWindowTest)
#include "rewrite_window_qtest.moc"
