#include "Fenmora/QueuedCalls.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>

namespace {

// One lock for every queue: Qt's queue of the window thread's events is changed by each post, and
// this lock orders those changes for the race checker too.
std::mutex& HandoffMutex() {
    static std::mutex m;
    return m;
}

QEvent::Type CallEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

QueuedCalls::~QueuedCalls() {
    std::lock_guard lock(HandoffMutex());
    QCoreApplication::removePostedEvents(this, CallEventType());
    calls_.clear();
}

void QueuedCalls::Post(std::function<void()> call) {
    std::lock_guard lock(HandoffMutex());
    calls_.push_back(std::move(call));
    QCoreApplication::postEvent(this, new QEvent(CallEventType()));
}

bool QueuedCalls::event(QEvent* e) {
    // The event itself was made by the posting thread: it is read under the lock too.
    bool mine = false;
    std::function<void()> call;
    {
        std::lock_guard lock(HandoffMutex());
        mine = e->type() == CallEventType();
        if (mine && !calls_.empty()) {
            call = std::move(calls_.front());
            calls_.pop_front();
        }
    }
    if (!mine) return QObject::event(e);
    if (call) call();
    return true;
}
