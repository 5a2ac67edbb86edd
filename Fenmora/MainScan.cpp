#include "Fenmora/MainScan.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "Fenmora/AppDelay.h"
#include "Fenmora/HotPlug.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/KQGlobal.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/transport/PortDevice.h"

namespace {

constexpr int kDbtArrival = 0x8000;
constexpr int kDbtRemoval = 0x8004;

// A barcode box is open for a kind the settings ask for: a scan now would change the ports
// under it.
bool BarcodeBoxBlocksScan() {
    const auto& s = AP_INIState;
    const auto& g = gMainGlobal;
    if (s.BarCodeInputMode != 0) return false;
    return (s.EnSNBarCode && g.bSNBarcodeBusy) || (s.EnWWNBarCode && g.bWWNBarcodeBusy) ||
           (s.EnPSID && g.bPSIDBarcodeBusy) || (s.EnPPID && g.bPPIDBarcodeBusy);
}

}  // namespace

MainScan::MainScan(Main& window, MainCommandBar& bar) : QObject(&window), w_(window), bar_(bar), task_(this) {
    timer131_ = new QTimer(this);
    timer131_->setObjectName("ScanTimer131");
    timer131_->setSingleShot(true);
    connect(timer131_, &QTimer::timeout, this, [this] {
        if (AppDelayActive())
            timer131_->start(WindowWaitMs(100));
        else
            EnumUSBDevice();
    });
    connect(&task_, &DeviceScanTask::finished, this, &MainScan::ApplyOutcome);
    connect(bar_.RefreshButton, &QPushButton::clicked, this, &MainScan::RefreshButtonClick);
    connect(bar_.StopSpeedButton, &QPushButton::clicked, this, &MainScan::StopButtonClick);
    // Ports that end together (the last ones of a run often do) share one repaint.
    connect(&w_.run(), &MainRun::portEnded, this, [this] { w_.UpdateDrawPanelSoon(); });
    hotPlug_ = new HotPlugWatcher(this, [this](platform::DeviceEventKind kind) {
        DeviceChange(kind == platform::DeviceEventKind::Arrival ? DeviceEvent::Arrival
                                                                : DeviceEvent::Removal);
    });
    connect(bar_.AutoTestTimer, &QTimer::timeout, this, [this] {
        // The automatic start presses Execute once it can; until then it tries again every 3 s.
        bar_.AutoTestTimer->stop();
        if (!gMainGlobal.bAutoExecute) return;
        if (bar_.ExecuteButton->isEnabled()) {
            gMainGlobal.bAutoExecute = 0;
            bar_.ExecuteButton->click();
        } else {
            bar_.AutoTestTimer->start(WindowWaitMs(kAutoTestMs));
        }
    });
}

void MainScan::EnumUSBDevice() {
    DebugLogPrint("======================================= Enum USBDevice\r\n");
    if (!g_bFormReady) return;
    if (BarcodeBoxBlocksScan()) return;
    // Never under a running port, another scan, or a command reading the result blocks (the
    // sorting-result commands, the detail window: its page reads and the probe's would meet on the
    // same drive): the scan follows once that is over.
    if (w_.m_bRunning || task_.Running() || w_.sortResult().Active() || w_.RdtDetailBusy()) {
        DebugLogPrint("EnumUSBDevice: %s; the scan follows it\n", w_.m_bRunning ? "a run is on"
                                                                  : task_.Running()
                                                                      ? "a scan runs"
                                                                      : "a command reads the result blocks");
        pending_ = true;
        return;
    }
    pending_ = false;
    bar_.SetRunButtonsEnabled(false);
    task_.Start(PortScanSettings::FromRecords(CurrentProgramVariant() == ProgramVariant::Rewrite),
                g_nKQChipConnectedNum);
}

void MainScan::RefreshButtonClick() {
    DebugLogPrint("RefreshButton \n");
    EnumUSBDevice();
}

void MainScan::ApplyOutcome(const PortScanOutcome& out) {
    if (!out.ran) {
        bar_.SetRunButtonsEnabled(g_nPortConnectedNum > 0);
        emit scanApplied();
        if (pending_) EnumUSBDevice();
        return;
    }
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    DebugLogPrint(
        "USBDevice  old ================================= g_nPortConnectedNum = %d , g_TotalPortCount = "
        "%d\r\n",
        g_nPortConnectedNum, g_TotalPortCount);
    if (!out.walked) ShowErrorBox("PC Device I/O Control Busy. Please click refresh!");
    for (const std::string& path : out.deniedPaths)
        ShowErrorBox(StrFormat("%s: %s", path.c_str(), kDeviceAccessDeniedText));
    for (PortRow& r : w_.tbl_PortCtrl.port) {
        r.PortLEdit->clear();
        r.PortLEditWWN->clear();
        r.PortPanel->setCaption(QString());
        r.PortCGuage->setValue(0);
    }
    // A SORT run's record stays with its port whatever node or path the drive has now: every reader
    // tells the run's drive from another by what the drive says of itself.
    ApplyPortScan(out);
    g_TotalPortCount = out.totalPorts;
    g_nPortConnectedNum = out.connected;
    g_nKQChipConnectedNum = out.connected;
    if (out.forceBusMode1) {
        AP_DevSet.SataBusMode = 1;
        AP_OtSet.CurSataBusMode = 1;
    }
    DebugLogPrint(
        "USBDevice  new ================================= g_nPortConnectedNum = %d , g_TotalPortCount = "
        "%d\r\n",
        g_nPortConnectedNum, g_TotalPortCount);

    if (out.connected == 0) {
        bar_.SetRunButtonsEnabled(false);
        bar_.SN_BarCode_CB->setEnabled(true);
        bar_.WWN_BarCode_CB->setEnabled(true);
    } else {
        const PortScanSettings s = PortScanSettings::FromRecords(rewrite);
        if (!rewrite && s.SortLink()) {
            bar_.SortStatusTimer->stop();
            if (out.sortStatusTimer) bar_.SortStatusTimer->start();
        }
        // Ports beyond the tables are left out; the operator is told, and the tool goes on.
        if (out.TooManyPorts())
            ShowErrorBox(StrFormat("Up to the limitation of total port number(%d), Please remove the usb hub",
                                   kMaxPorts));
        bool connected[kMaxPorts] = {};
        for (int p = 0; p < kMaxPorts; ++p)
            connected[p] = PortRecordSnapshot(static_cast<u8>(p)).nPortChipConnect != 0;
        mainfiles::AssignDiskLetters(connected, g_TotalPortCount, tbl_DiskLetter);
        bar_.SetRunButtonsEnabled(true);
        bar_.SN_BarCode_CB->setEnabled(false);
        bar_.WWN_BarCode_CB->setEnabled(false);
    }
    w_.run().ScanApplied();
    emit panelsChanged();
    if (out.connected > 0) {
        if (!rewrite) w_.formHooks().LockButtonClick();
        const int want = AP_INIState.EnAutoTest;
        if (want != 0 && want == g_nPortConnectedNum) {
            DebugLogPrint("Enable AutoTestTimer . g_nPortConnectedNum(%d) = AP_INIState.EnAutoTest(%d) \n",
                          g_nPortConnectedNum, want);
            gMainGlobal.bAutoExecute = 1;
            bar_.AutoTestTimer->start(WindowWaitMs(kAutoTestMs));
        }
    }
    emit scanApplied();
    if (pending_) EnumUSBDevice();
}

void MainScan::StopButtonClick() {
    DebugLogPrint("======================================================================= StopButton \n");
    // Each running port ends failed with the code of its step once its work has ended; the run
    // takes it from there.
    w_.run().StopButtonClick();
    emit panelsChanged();
}

void MainScan::DeviceChange(DeviceEvent event) {
    const int wParam = event == DeviceEvent::Arrival ? kDbtArrival : kDbtRemoval;
    DebugLogPrint("Device Change in %d  , WParam 0X%X\r\n", w_.m_bRunning, wParam);
    // The drives under a run stay as they are; the ports are scanned once the run is over.
    if (w_.m_bRunning) {
        pending_ = true;
        return;
    }
    const bool autoDetectWasEnabled = bar_.FlashAutoDetectButton->isEnabled();
    bar_.SetRunButtonsEnabled(false);
    w_.scanTimer129->stop();
    timer131_->stop();
    if (event == DeviceEvent::Arrival) {
        DebugLogPrint("1. Normal Plug-in event captured - in\r\n");
        w_.scanTimer129->start(WindowWaitMs(kHotPlugMs));
    } else {
        DebugLogPrint("2. Normal Unplug event captured - out\r\n");
        if (!autoDetectWasEnabled) DebugLogPrint("Device Change by FlashAutoDetectBtn \r\n");
        timer131_->start(WindowWaitMs(kHotPlugMs));
    }
}

void MainScan::RunEnded() {
    if (pending_) EnumUSBDevice();
}
