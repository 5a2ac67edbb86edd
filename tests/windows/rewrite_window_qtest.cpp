// The rewrite program's window: its "Recovery Mode" group (and none in the production tool), the
// Load button's choice, and Execute, which makes "Raw_Data", refuses a restore on more than one
// drive and otherwise runs the rewrite job on every connected port.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>

#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/RecoveryForm.h"
#include "Fenmora/RecoveryModeGroup.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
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
    RewriteWindow() {
        SetProgramVariant(ProgramVariant::Rewrite);
        // The rewrite program wants the timing folder named after the flash's part number.
        fs::copy(station.folder() / "TMC" / "Default", station.folder() / "TMC" / "MT29F2T08EMHAF");
        station.SetSetting("Setting", "TMCFolder", "MT29F2T08EMHAF");
        std::string error;
        sim = drivesim::SimulatedStation::Load(station.folder() / "SimStation.txt", &error);
        g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
        for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
        w = std::make_unique<Main>();
        w->show();
        w->scanTimer129->stop();
        QSignalSpy applied(&w->scan(), &MainScan::scanApplied);
        w->scan().EnumUSBDevice();
        if (!applied.wait(20000)) qWarning("the device scan did not end");
        for (int p = 0; p < g_TotalPortCount; ++p)
            if (tbl_PortDevInfo[p].nPortChipConnect) ports.push_back(static_cast<u8>(p));
        AP_INIState.ConnectDevNum = 0;
        AP_INIState.CheckDeviceCount = 0;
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
    // finds no system code page, and fails with "Keep Info Fail" before anything is written.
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
        QCOMPARE(folders, static_cast<int>(r.ports.size()));
    }
};

}  // namespace

QTEST_MAIN(RewriteWindowTest)
#include "rewrite_window_qtest.moc"
