// Runs a function on the window's thread and hands its result back: at once when called there,
// else as a blocking queued call from a worker (the window's thread must not wait for that worker
// meanwhile).
#pragma once

#include <QApplication>
#include <QThread>
#include <type_traits>

template <typename F>
auto OnWindowThread(F f) {
    if (QThread::currentThread() == qApp->thread()) return f();
    if constexpr (std::is_void_v<decltype(f())>) {
        QMetaObject::invokeMethod(
            qApp, [&] { f(); }, Qt::BlockingQueuedConnection);
    } else {
        decltype(f()) result{};
        QMetaObject::invokeMethod(
            qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
