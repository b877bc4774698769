/*
 * Collects settings writes in memory on the window thread and saves them in batches on a worker
 * thread. Each write goes into m_pending and starts a zero-interval single-shot timer; when it
 * fires, handOver() moves m_pending into m_batch and wakes the worker, unless a batch is already
 * waiting or being saved. run() applies the batch to the IniFile, records the save count and
 * status, and queues saved() back to the object's thread, which reports a failure and hands over
 * whatever gathered meanwhile. flush() stops the timer and waits until no batch is waiting or
 * saving and nothing is pending, and the destructor flushes before stopping and joining the
 * worker.
 */
#include "desktop/setup/settings_writer.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace travesko::desktop::setup {

// The worker thread runs run() from construction on and blocks until a batch or the stop flag
// arrives.
IniSettingsWriter::IniSettingsWriter(ini::IniFile &ini, std::function<void(const Status &)> failed)
    : m_ini(ini)
    , m_failed(std::move(failed))
    , m_timer(new QTimer(this))
    , m_thread([this] { run(); })
{
    m_timer->setSingleShot(true);
    // A zero interval fires on the next turn of the event loop, so every write of the current turn
    // joins one batch.
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &IniSettingsWriter::handOver);
}

IniSettingsWriter::~IniSettingsWriter()
{
    (void)flush();
    {
        const std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void IniSettingsWriter::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_batch.has_value(); });
        // A batch that is present when stopping is still saved, so the destructor's flush is not
        // lost.
        if (!m_batch)
            return; // stopping, nothing left
        const ini::IniChanges batch = std::move(*m_batch);
        m_batch.reset();
        m_saving = true;
        // The file is saved without the lock, so writes and pending() on the window thread do not
        // wait for it; m_saving keeps handOver() and flush() from queueing another batch
        // meanwhile.
        lock.unlock();
        Status status = m_ini.apply(batch);
        lock.lock();
        m_saving = false;
        ++m_saves;
        m_lastStatus = status;
        // Wakes flush(), which waits for no batch and no save in progress.
        m_changed.notify_all();
        // Reported and followed up on the window thread.
        QMetaObject::invokeMethod(
            this, [this, status] { saved(status); }, Qt::QueuedConnection);
    }
}

void IniSettingsWriter::schedule()
{
    // An already running timer is left alone, so later writes do not push the save back.
    if (!m_timer->isActive())
        m_timer->start();
}

void IniSettingsWriter::handOver()
{
    if (m_pending.isEmpty())
        return;
    {
        const std::lock_guard lock(m_lock);
        // Only one batch is ever queued or saving at a time.
        if (m_batch || m_saving)
            return; // saved() hands it over when this save has ended
        m_batch = std::exchange(m_pending, ini::IniChanges {});
    }
    m_changed.notify_all();
}

void IniSettingsWriter::saved(const Status &status)
{
    if (!status && m_failed)
        m_failed(status);
    handOver();
}

void IniSettingsWriter::writeBool(const QString &section, const QString &key, bool value)
{
    m_pending.WriteBool(section, key, value);
    schedule();
}

void IniSettingsWriter::writeInt(const QString &section, const QString &key, int value)
{
    m_pending.writeInteger(section, key, value);
    schedule();
}

void IniSettingsWriter::writeString(const QString &section, const QString &key, const QString &value)
{
    m_pending.WriteString(section, key, value);
    schedule();
}

void IniSettingsWriter::deleteKey(const QString &section, const QString &key)
{
    m_pending.DeleteKey(section, key);
    schedule();
}

void IniSettingsWriter::deleteNumberedKeys(const QString &section, const QString &prefix, int first)
{
    m_pending.DeleteNumberedKeys(section, prefix, first);
    schedule();
}

Status IniSettingsWriter::flush()
{
    m_timer->stop();
    std::unique_lock lock(m_lock);
    for (;;) {
        // Each round waits out the current save, then hands over what is pending and waits again;
        // with nothing pending it returns the status of the last save done.
        m_changed.wait(lock, [this] { return !m_batch && !m_saving; });
        if (m_pending.isEmpty())
            return m_lastStatus;
        m_batch = std::exchange(m_pending, ini::IniChanges {});
        m_changed.notify_all();
    }
}

bool IniSettingsWriter::pending() const
{
    const std::lock_guard lock(m_lock);
    return !m_pending.isEmpty() || m_batch || m_saving;
}

int IniSettingsWriter::saveCount() const
{
    const std::lock_guard lock(m_lock);
    return m_saves;
}

} // namespace travesko::desktop::setup
