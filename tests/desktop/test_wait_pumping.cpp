// WaitPumping waits its time and keeps the event loop turning meanwhile.

#include "desktop/wait_pumping.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace travesko::desktop {
namespace {

TEST(WaitPumping, HandlesTimersAndQueuedCallsWhileWaiting)
{
    bool timerFired = false;
    QTimer::singleShot(20, qApp, [&] { timerFired = true; });

    // A worker that needs the main thread, as a rule thread asking for a pop-up does.
    std::atomic<bool> handledOnMainThread { false };
    std::thread worker([&] {
        QMetaObject::invokeMethod(
            qApp, [&] { handledOnMainThread = QThread::currentThread() == qApp->thread(); }, Qt::QueuedConnection);
    });
    worker.join();

    QElapsedTimer elapsed;
    elapsed.start();
    waitPumping(200);
    EXPECT_GE(elapsed.elapsed(), 200);
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(handledOnMainThread);
}

TEST(WaitPumping, ZeroHandlesPendingEventsOnce)
{
    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    waitPumping(0);
    EXPECT_TRUE(handled);
    waitPumping(-5); // no wait, no hang
}

} // namespace
} // namespace travesko::desktop
