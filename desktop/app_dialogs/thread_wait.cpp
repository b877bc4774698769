/*
 * Waits for a thread to stop, advancing a progress bar on a timer, and closes itself once the
 * thread is gone or the ticks run out. ThreadWaitTicker holds the tick count and the last thread
 * check without any widget. The dialog's timer calls tickNow, which advances the ticker and shows
 * its progress. When told to close, tickNow stops the timer and sets m_closeAllowed, so closeEvent
 * and reject stop refusing.
 */
#include "desktop/app_dialogs/thread_wait.h"

#include "ui_thread_wait_dialog.h"

#include <QCloseEvent>
#include <QTimer>

#include <algorithm>

namespace travesko::desktop {

ThreadWaitTicker::ThreadWaitTicker(std::function<bool()> threadRunning)
    : m_threadRunning(std::move(threadRunning))
{
}

// The count stops at kMaxTicks: after 180 increments the 181st call sees timeUp and returns true
// without incrementing, so the bar never passes 180.
bool ThreadWaitTicker::Tick()
{
    // 1. At the end of the bar the window closes, but the thread is still
    // looked at, so NoThreadRunning tells the truth.
    const bool timeUp = m_progress >= kMaxTicks;
    // 2.
    m_noThreadRunning = !m_threadRunning();
    if (m_noThreadRunning || timeUp)
        return true;
    // 3.
    ++m_progress;
    return false;
}

ThreadWaitDialog::ThreadWaitDialog(
    std::function<bool()> threadRunning, QWidget *parent, std::chrono::milliseconds limit)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_ui(std::make_unique<Ui::frmDisableThread>())
    , m_ticker(std::move(threadRunning))
{
    m_ui->setupUi(this);
    m_ui->PrgBr->setMaximum(ThreadWaitTicker::kMaxTicks);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("TimerPrgBar"));
    // Interval is the limit split over the ticks, at least 1 ms: 180000 ms gives 1000 ms, 100 ms
    // gives 0 and so 1 ms.
    m_timer->setInterval(std::max(limit / ThreadWaitTicker::kMaxTicks, std::chrono::milliseconds(1)));
    connect(m_timer, &QTimer::timeout, this, &ThreadWaitDialog::tickNow);
    m_timer->start();
}

ThreadWaitDialog::~ThreadWaitDialog() = default;

void ThreadWaitDialog::tickNow()
{
    const bool close = m_ticker.Tick();
    m_ui->PrgBr->setValue(m_ticker.progress());
    if (!close)
        return;
    m_timer->stop();
    // Set before accept so the dialog no longer refuses its own closing.
    m_closeAllowed = true;
    accept();
}

void ThreadWaitDialog::closeEvent(QCloseEvent *event)
{
    if (!m_closeAllowed) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ThreadWaitDialog::reject()
{
    // Escape does not end the wait.
    if (m_closeAllowed)
        QDialog::reject();
}

} // namespace travesko::desktop
