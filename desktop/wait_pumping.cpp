/*
 * Waits on the main thread in short sleeps, with events processed before the first sleep and after
 * each one.
 */
#include "desktop/wait_pumping.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace travesko::desktop {

void waitPumping(int milliseconds)
{
    constexpr qint64 kStepMs = 10;
    const QDeadlineTimer deadline(std::max(milliseconds, 0), Qt::PreciseTimer);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!deadline.hasExpired()) {
        // The sleep is the smaller of 10 ms and the remaining time, with a floor of 1 ms; for
        // example, 3 ms left gives a 3 ms sleep.
        QThread::msleep(static_cast<unsigned long>(std::min(kStepMs, std::max<qint64>(deadline.remainingTime(), 1))));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace travesko::desktop
