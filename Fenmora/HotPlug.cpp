/*
 * Picks a device event source, watches its descriptor and passes each event read to the handler;
 * without a usable source it logs a message and stays idle.
 */
#include "Fenmora/HotPlug.h"

#include <QSocketNotifier>

#include "KQLib/log/DebugLog.h"

HotPlugWatcher::HotPlugWatcher(QObject* parent, Handler handler)
    : QObject(parent), handler_(std::move(handler)) {
    source_ = platform::InstalledDeviceEvents();
    if (!source_) {
        owned_ = platform::OpenUdevMonitor();
        // owned_ is set only for a monitor opened here; an installed source is borrowed and not
        // freed.
        source_ = owned_.get();
    }
    if (!source_ || source_->Fd() < 0) {
        DebugLogPrint("Hot-plug: no device events can be watched; press Refresh after plugging drives\n");
        return;
    }
    notifier_ = new QSocketNotifier(source_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HotPlugWatcher::OnReadable);
}

HotPlugWatcher::~HotPlugWatcher() {
    // Deleted by hand while owned_ still exists. As a mere child it would go in the QObject
    // destructor, after the members and their descriptor.
    delete notifier_;
}

void HotPlugWatcher::OnReadable() {
    for (platform::DeviceEventKind kind : source_->Read()) handler_(kind);
}
