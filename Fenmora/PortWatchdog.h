// The watchdog of each running port: armed when the port's worker starts (for [Setting] TimeOut),
// disarmed when it ends or is stopped. On expiry the worker is asked to stop, and once it has
// ended the port is marked timed out (code 53 "Timeout", state -1). A worker that ended by itself
// before the expiry was handled keeps its own result.
#pragma once

#include <QObject>
#include <array>
#include <set>

#include "KQLib/records/KQTypes.h"

class PortWorkers;
class QTimer;

class PortWatchdog : public QObject {
    Q_OBJECT
public:
    PortWatchdog(PortWorkers& workers, QObject* parent);

    void Arm(int port, int ms);
    void Disarm(int port);
    bool Armed(int port) const;

signals:
    // The port has been marked timed out.
    void portTimedOut(int port);

private:
    void Expired(int port);
    void CheckEnded();

    PortWorkers& workers_;
    std::array<QTimer*, kMaxPorts> timers_{};
    std::set<int> expiring_;
    QTimer* check_ = nullptr;
};
