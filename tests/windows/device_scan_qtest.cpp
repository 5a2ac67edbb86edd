// The main window's device scan on a simulated station: the scan as a background task and what
// the window does with its outcome, a scan asked for during a run, the hot-plug timers, Stop with
// nothing running, and the yield Reset.
#include <QCheckBox>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/StationTopology.h"
#include "platform/Clock.h"
#include "windows/WindowTestSupport.h"

namespace {

// Ports 1 and 3 have drives; port 2 a bridge without one.
constexpr const char* kStation = R"(roothub ports=4
port usb token=ZB01
drive serial=W1
at usb1:1
port usb token=ZB01
at usb1:2
port usb token=ZB10
drive serial=W3
at usb1:3
)";

std::unique_ptr<drivesim::SimulatedStation> LoadStation() {
    std::string error;
    auto sim = drivesim::SimulatedStation::FromDescription(kStation, &error, "wscan:");
    if (!sim) qWarning("%s", error.c_str());
    return sim;
}

// A station with the simulated one, and the main window shown on it, its first scan not yet run.
struct ScanWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim = LoadStation();
    Main w;
    ScanWindow() {
        // No earlier window's scan counts.
        g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
        for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
        w.show();
        w.scanTimer129->stop();
    }
};

// Runs one scan and waits for the window to apply it.
bool Scan(Main& w) {
    QSignalSpy applied(&w.scan(), &MainScan::scanApplied);
    w.scan().EnumUSBDevice();
    return applied.wait(20000);
}

}  // namespace

class DeviceScanTest : public QObject {
    Q_OBJECT

private slots:
    void scanBindsPortsAndEnablesTheRun() {
        ScanWindow s;
        QVERIFY(s.sim);
        Main& w = s.w;
        auto& sim = s.sim;
        const MainCommandBar& bar = w.commandBar;
        QVERIFY(!bar.ExecuteButton->isEnabled());
        w.tbl_PortCtrl.port[1].PortLEdit->setText("left over");
        w.tbl_PortCtrl.port[1].PortCGuage->setValue(40);
        QSignalSpy redraws(&w.scan(), &MainScan::panelsChanged);

        AP_INIState.EnAutoTest = 3;
        QVERIFY(Scan(w));
        QCOMPARE(g_nPortConnectedNum, 2);
        QCOMPARE(g_TotalPortCount, 4);
        QCOMPARE(tbl_PortDevInfo[0].nPortChipConnect, 1);
        QCOMPARE(tbl_PortDevInfo[1].nPortChipConnect, 0);
        QCOMPARE(tbl_PortDevInfo[2].nPortChipConnect, 1);
        QCOMPARE(QString(tbl_PortDevInfo[2].DevicePath), QString("wscan:port2"));
        QVERIFY(bar.ExecuteButton->isEnabled());
        QVERIFY(bar.Get_EasySR_Btn->isEnabled());
        QVERIFY(!bar.SN_BarCode_CB->isEnabled());
        QVERIFY(w.tbl_PortCtrl.port[1].PortLEdit->text().isEmpty());
        QCOMPARE(w.tbl_PortCtrl.port[1].PortCGuage->value(), 0);
        QVERIFY(!redraws.isEmpty());
        QVERIFY(!bar.AutoTestTimer->isActive());  // 3 wanted, 2 connected

        // The count matches: the automatic start is armed.
        AP_INIState.EnAutoTest = 2;
        QVERIFY(Scan(w));
        QVERIFY(bar.AutoTestTimer->isActive());
        QCOMPARE(bar.AutoTestTimer->interval(), 3000);
        QCOMPARE(int(gMainGlobal.bAutoExecute), 1);
        bar.AutoTestTimer->stop();
        // On a station whose clock runs ten times faster, so does the wait before the start.
        {
            platform::ScaledClock fast(10);
            platform::SetClock(&fast);
            QVERIFY(Scan(w));
            platform::SetClock(nullptr);
            QCOMPARE(bar.AutoTestTimer->interval(), 300);
            bar.AutoTestTimer->stop();
        }

        // Every drive gone: nothing to run, the barcode switches come back.
        sim->station().RemoveDrive(0);
        sim->station().RemoveDrive(2);
        QVERIFY(Scan(w));
        QCOMPARE(g_nPortConnectedNum, 0);
        QVERIFY(!bar.ExecuteButton->isEnabled());
        QVERIFY(bar.SN_BarCode_CB->isEnabled());
        QCOMPARE(tbl_PortDevInfo[0].nPortFound, 0);
    }

    void aScanAskedForDuringARunFollowsIt() {
        ScanWindow s;
        QVERIFY(s.sim);
        Main& w = s.w;
        auto& sim = s.sim;
        QVERIFY(Scan(w));
        QCOMPARE(g_nPortConnectedNum, 2);

        w.m_bRunning = 1;
        tbl_PortDevInfo[0].nErrorCode = 17;
        sim->station().RemoveDrive(0);
        QSignalSpy applied(&w.scan(), &MainScan::scanApplied);
        w.scan().RefreshButtonClick();
        w.scan().DeviceChange(MainScan::DeviceEvent::Removal);
        QVERIFY(w.scan().ScanPending());
        QVERIFY(!w.scan().ScanRunning());
        QVERIFY(!w.scan().timer131()->isActive());
        QTest::qWait(50);
        QCOMPARE(applied.count(), 0);
        QCOMPARE(tbl_PortDevInfo[0].nErrorCode, 17);  // the run's port is left alone

        w.m_bRunning = 0;
        w.scan().RunEnded();
        QVERIFY(applied.wait(20000));
        QCOMPARE(g_nPortConnectedNum, 1);
        QCOMPARE(tbl_PortDevInfo[0].nPortFound, 0);
        QVERIFY(!w.scan().ScanPending());
    }

    void anOpenBarcodeBoxHoldsTheScanInItsMode() {
        ScanWindow s;
        QVERIFY(s.sim);
        Main& w = s.w;
        AP_INIState.EnSNBarCode = 1;
        gMainGlobal.bSNBarcodeBusy = 1;
        AP_INIState.BarCodeInputMode = 0;
        w.scan().EnumUSBDevice();
        QVERIFY(!w.scan().ScanRunning());
        QVERIFY(!w.scan().ScanPending());
        QCOMPARE(g_nPortConnectedNum, 0);
        AP_INIState.BarCodeInputMode = 1;
        QVERIFY(Scan(w));
        QCOMPARE(g_nPortConnectedNum, 2);
        gMainGlobal.bSNBarcodeBusy = 0;
    }

    void hotPlugEventsLeadToOneScanAfterTheLast() {
        ScanWindow s;
        QVERIFY(s.sim);
        Main& w = s.w;
        auto& sim = s.sim;
        QVERIFY(Scan(w));
        QVERIFY(w.commandBar.ExecuteButton->isEnabled());

        w.scan().DeviceChange(MainScan::DeviceEvent::Arrival);
        QVERIFY(!w.commandBar.ExecuteButton->isEnabled());
        QVERIFY(w.scanTimer129->isActive());
        QCOMPARE(w.scanTimer129->interval(), 1500);
        // The station tells of a drive taken off its port as a machine does.
        QSignalSpy applied(&w.scan(), &MainScan::scanApplied);
        sim->station().RemoveDrive(2);
        QTRY_VERIFY(w.scan().timer131()->isActive());
        QVERIFY(!w.scanTimer129->isActive());
        QCOMPARE(w.scan().timer131()->interval(), 1500);
        QVERIFY(applied.wait(20000));
        QCOMPARE(applied.count(), 1);
        QCOMPARE(g_nPortConnectedNum, 1);
        QVERIFY(w.commandBar.ExecuteButton->isEnabled());
    }

    void stopWithNothingRunningOnlyRedraws() {
        ScanWindow s;
        QVERIFY(s.sim);
        Main& w = s.w;
        QVERIFY(Scan(w));
        QSignalSpy redraws(&w.scan(), &MainScan::panelsChanged);
        QTest::mouseClick(w.commandBar.StopSpeedButton, Qt::LeftButton);
        QCOMPARE(redraws.count(), 1);
        QCOMPARE(tbl_PortDevInfo[0].nExecuteStatus, 0);
    }

    void resetSetsTheYieldToZeroAndWritesIt() {
        ScanWindow s;
        Main& w = s.w;
        AP_INIState.TotalTestCount = 9;
        AP_INIState.NumberOfPass = 7;
        w.ShowYieldCount();
        QCOMPARE(w.ui.YieldLabeledEdit->text(), QString("7 / 9"));
        // Counts of five digits each fit the box whole, from their first digit.
        AP_INIState.TotalTestCount = 12001;
        AP_INIState.NumberOfPass = 11234;
        w.ShowYieldCount();
        QCOMPARE(w.ui.YieldLabeledEdit->text(), QString("11234 / 12001"));
        QCOMPARE(w.ui.YieldLabeledEdit->width(), 70);
        QVERIFY(QFontMetrics(w.ui.YieldLabeledEdit->font()).horizontalAdvance("11234 / 12001") <=
                w.ui.YieldLabeledEdit->width() - 8);
        QCOMPARE(w.ui.YieldLabeledEdit->cursorPosition(), 0);
        // Counts past 2^31, as the counters' file may hold them, show as the counts they are.
        AP_INIState.TotalTestCount = 4294967295u;
        AP_INIState.NumberOfPass = 3000000000u;
        w.ShowYieldCount();
        QCOMPARE(w.ui.YieldLabeledEdit->text(), QString("3000000000 / 4294967295"));
        QTest::mouseClick(w.commandBar.ResetYieldButton, Qt::LeftButton);
        QCOMPARE(w.ui.YieldLabeledEdit->text(), QString("0 / 0"));
        const ProfileIni yield((s.station.folder() / "log" / "ZARSSD.log").string());
        QCOMPARE(yield.ReadInteger("TestRecord", "TotalTestCount", -1), 0);
        QCOMPARE(yield.ReadInteger("TestRecord", "NumberOfPass", -1), 0);
    }
};

QTEST_MAIN(DeviceScanTest)
#include "device_scan_qtest.moc"
