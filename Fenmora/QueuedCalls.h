// Calls that worker threads queue to an object of the window's thread: each runs there in the
// window's own turn, in the order they were queued, and not at all once the object is gone. A call
// and its data cross threads under a lock of ours, so that ThreadSanitizer sees the handoff (the
// lock inside Qt's event queue is invisible to it, and the window's half of a run is checked under
// it).
#pragma once

#include <QObject>
#include <deque>
#include <functional>

class QueuedCalls : public QObject {
public:
    using QObject::QObject;
    // Calls that have not run yet are dropped.
    ~QueuedCalls() override;

    // From any thread.
    void Post(std::function<void()> call);

protected:
    bool event(QEvent* e) override;

private:
    std::deque<std::function<void()>> calls_;  // under the handoff lock
};
