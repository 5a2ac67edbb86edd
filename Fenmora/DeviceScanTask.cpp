#include "Fenmora/DeviceScanTask.h"

#include "Fenmora/QueuedCalls.h"
#include "KQLib/run/PortPanelRender.h"
#include "platform/StopToken.h"

DeviceScanTask::DeviceScanTask(QObject* parent) : QObject(parent), calls_(new QueuedCalls(this)) {}

DeviceScanTask::~DeviceScanTask() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

bool DeviceScanTask::Start(const PortScanSettings& settings, int previousConnected) {
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::jthread([this, settings, previousConnected](std::stop_token token) {
        PortScanOutcome out;
        {
            platform::ScopedStopToken installed(token);
            out = RunPortScan(settings, previousConnected);
            // What the rows show of an idle drive (capacity, mode, serial number, partitions, bins) is
            // read here, off the window's thread; a repaint only reads what was kept.
            for (const PortScanEntry& e : out.ports)
                if (e.nPortChipConnect && !token.stop_requested())
                    SetPortIdleFacts(static_cast<u8>(e.port),
                                     ProbePortIdleFacts(static_cast<u8>(e.port), settings.binClasses));
        }
        // Dropped when the task is gone; the destructor has waited for this thread then.
        calls_->Post([this, out = std::move(out)] {
            if (thread_.joinable()) thread_.join();
            running_ = false;
            emit finished(out);
        });
    });
    return true;
}
