/*
 * Holds its caller for a given time in nested event loops and counts those running, so that other
 * code can ask.
 */
#include "Fenmora/AppDelay.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
// A depth, not a flag: an event handled during one wait may start another, and the outer one still
// counts after the inner ends.
int gDepth = 0;
}

uint32_t AppDealyTime(uint32_t ms) {
    if (ms == 0) return 0;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    ++gDepth;
    loop.exec();
    --gDepth;
    // A precise timer may still wake a little early.
    while (elapsed.elapsed() < static_cast<qint64>(ms)) {
        QTimer::singleShot(std::chrono::milliseconds(ms - elapsed.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        ++gDepth;
        loop.exec();
        --gDepth;
    }
    return static_cast<uint32_t>(elapsed.elapsed());
}

bool AppDelayActive() {
    return gDepth > 0;
}
