#pragma once
// Waiting in tests for what the calling thread's event loop brings.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace travesko::test {

// Polls `done` (while the calling thread's events run) until it holds or
// `ms` pass; the result says which.
template <class F> bool WaitUntil(F done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace travesko::test
