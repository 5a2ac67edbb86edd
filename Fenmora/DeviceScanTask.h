// The device scan as a background task: the scan's waits, walks and drive commands run on a
// thread of their own, so the window's thread never sleeps or sends a command; the outcome comes
// back to the window's thread as a queued call. One scan at a time.
#pragma once

#include <QObject>
#include <thread>

#include "KQLib/run/PortScan.h"

class QueuedCalls;

class DeviceScanTask : public QObject {
    Q_OBJECT
public:
    explicit DeviceScanTask(QObject* parent = nullptr);
    // Asks a running scan to stop and waits for it.
    ~DeviceScanTask() override;

    // Starts a scan; false while one runs.
    bool Start(const PortScanSettings& settings, int previousConnected);
    bool Running() const { return running_; }

signals:
    // On the window's thread, once the scan has ended.
    void finished(const PortScanOutcome& outcome);

private:
    QueuedCalls* calls_;  // the scan's end, to the window's thread
    std::jthread thread_;
    bool running_ = false;
};
