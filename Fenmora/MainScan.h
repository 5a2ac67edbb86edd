// The main window's device scan, hot-plug and Stop. A scan runs as a background task and is
// applied on the window's thread; while a run is on, a scan runs, or a command reads the drives'
// result blocks (the sorting-result commands, the RDT detail window), a scan that is asked for (by
// Refresh, a hot-plug timer or the show timer) is done once that is over. Device events
// arm the hot-plug timers 129 (arrival) and 131 (removal), so a burst of events leads to one
// scan 1500 ms after the last. Stop asks every running port's work to stop (see MainRun).
#pragma once

#include <QObject>

#include "Fenmora/DeviceScanTask.h"

class Main;
struct MainCommandBar;
class HotPlugWatcher;
class QTimer;

class MainScan : public QObject {
    Q_OBJECT
public:
    MainScan(Main& window, MainCommandBar& bar);

    static constexpr int kHotPlugMs = 1500;
    enum class DeviceEvent { Arrival, Removal };

    void EnumUSBDevice();
    void RefreshButtonClick();
    void StopButtonClick();
    void DeviceChange(DeviceEvent event);
    // The run has ended: a scan asked for during it runs now.
    void RunEnded();

    bool ScanRunning() const { return task_.Running(); }
    bool ScanPending() const { return pending_; }
    QTimer* timer131() const { return timer131_; }

signals:
    // The ports' records changed: the panels are to be redrawn.
    void panelsChanged();
    // A scan's outcome has been applied (or the scan was left out).
    void scanApplied();

private:
    void ApplyOutcome(const PortScanOutcome& out);

    Main& w_;
    MainCommandBar& bar_;
    DeviceScanTask task_;
    QTimer* timer131_ = nullptr;
    HotPlugWatcher* hotPlug_ = nullptr;
    bool pending_ = false;
};
