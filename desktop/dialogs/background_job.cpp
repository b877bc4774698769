#include "desktop/dialogs/background_job.h"

namespace travesko::desktop {

BackgroundJob::BackgroundJob(QObject *parent)
    : QObject(parent)
{
}

BackgroundJob::~BackgroundJob()
{
    if (m_busy && m_cancel && !m_cancelled)
        m_cancel();
    join();
}

void BackgroundJob::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool BackgroundJob::start(std::function<void()> work, std::function<void()> done, std::function<void()> cancel)
{
    if (m_busy)
        return false;
    join();
    m_done = std::move(done);
    m_cancel = std::move(cancel);
    m_cancelled = false;
    m_busy = true;
    emit busyChanged(true);
    m_thread = std::thread([this, work = std::move(work)] {
        work();
        // Queued: runs in the GUI thread; dropped by Qt when this object is
        // destroyed first (its destructor has joined this thread by then).
        QMetaObject::invokeMethod(this, &BackgroundJob::finished, Qt::QueuedConnection);
    });
    return true;
}

void BackgroundJob::cancel()
{
    if (!m_busy || m_cancelled)
        return;
    m_cancelled = true;
    if (m_cancel)
        m_cancel();
}

void BackgroundJob::finished()
{
    join();
    m_busy = false;
    std::function<void()> done = std::move(m_done);
    m_cancel = {};
    if (!m_cancelled && done)
        done();
    emit busyChanged(false);
}

} // namespace travesko::desktop
