// Watches the machine's device events (or the simulated station's) on the window's thread: the
// source's descriptor on a socket notifier, each arrival or removal handed on as it is read.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/DeviceEvents.h"

class QSocketNotifier;

class HotPlugWatcher : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(platform::DeviceEventKind)>;
    // The installed source when there is one, else the machine's udev monitor.
    HotPlugWatcher(QObject* parent, Handler handler);
    ~HotPlugWatcher() override;
    bool Watching() const { return notifier_ != nullptr; }

private:
    void OnReadable();

    Handler handler_;
    std::unique_ptr<platform::DeviceEvents> owned_;
    platform::DeviceEvents* source_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};
