/*
 * Limits how long a port's worker may run, in two stages. A single-shot timer per port asks an
 * overdue worker to stop; a shared poll then waits until that worker has really ended before
 * marking the port's record and emitting portTimedOut. Between the stages the port is kept in
 * expiring_.
 */
#include "Fenmora/PortWatchdog.h"

#include <QTimer>

#include "Fenmora/PortWorkers.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/run/PortRunState.h"

namespace {
constexpr int kEndCheckMs = 20;
}

PortWatchdog::PortWatchdog(PortWorkers& workers, QObject* parent) : QObject(parent), workers_(workers) {
    for (int p = 0; p < kMaxPorts; ++p) {
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, p] { Expired(p); });
        timers_[static_cast<size_t>(p)] = t;
    }
    check_ = new QTimer(this);
    check_->setInterval(kEndCheckMs);
    connect(check_, &QTimer::timeout, this, &PortWatchdog::CheckEnded);
}

void PortWatchdog::Arm(int port, int ms) {
    if (port < 0 || port >= kMaxPorts) return;
    // Arming a port that is already armed restarts its countdown from ms.
    timers_[static_cast<size_t>(port)]->start(ms);
}

void PortWatchdog::Disarm(int port) {
    if (port < 0 || port >= kMaxPorts) return;
    timers_[static_cast<size_t>(port)]->stop();
}

bool PortWatchdog::Armed(int port) const {
    return port >= 0 && port < kMaxPorts && timers_[static_cast<size_t>(port)]->isActive();
}

void PortWatchdog::Expired(int port) {
    // The worker has finished on its own: its result stands, whatever this timer says.
    if (!workers_.Running(port)) {
        DebugLogPrint("Watchdog of port %d expired after its work had ended; its result stands\n", port + 1);
        return;
    }
    DebugLogPrint("Watchdog of port %d expired: its work is asked to stop\n", port + 1);
    workers_.RequestStop(port);
    expiring_.insert(port);
    check_->start();
}

void PortWatchdog::CheckEnded() {
    for (auto it = expiring_.begin(); it != expiring_.end();) {
        if (workers_.Running(*it)) {
            ++it;
            continue;
        }
        const int port = *it;
        // Marked only once the worker has ended, so the mark lands after anything its work did.
        WritePortRecord(static_cast<u8>(port), [](_PortDevInfo& r) { MarkPortTimedOut(r); });
        // erase returns the next element, so this path must not advance the iterator; the port has
        // left the set before the signal goes out.
        it = expiring_.erase(it);
        emit portTimedOut(port);
    }
    if (expiring_.empty()) check_->stop();
}
