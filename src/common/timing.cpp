/*
 * Holds the one changeable Timing that callers share, and a coroutine pause on a single-shot
 * timer.
 */
#include "timing.h"

#include <QCoroTimer>
#include <QTimer>

Timing &timing()
{
    static Timing values;
    return values;
}

QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration)
{
    // Lives in the coroutine's frame, so it outlasts the suspension.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}
