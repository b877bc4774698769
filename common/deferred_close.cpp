#include "common/deferred_close.h"

#include "platform/threads/thread_pool.h"

#include <algorithm>
#include <utility>

namespace travesko {

DeferredClose::DeferredClose(std::size_t maxPending, int maxThreads)
    : m_maxPending(maxPending)
    , m_maxThreads(std::max(1, maxThreads))
{
}

DeferredClose::~DeferredClose() { drain(); }

void DeferredClose::add(UniqueFd fd)
{
    if (!fd.valid())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_pending.size() + m_closing >= m_maxPending)
            return; // `fd` closes here, on the caller's thread
        m_pending.push_back(std::move(fd));
        // Another thread while more wait than the threads between two
        // closes will take: each close may wait on the disk on its own.
        if (m_threads >= m_maxThreads || m_pending.size() <= std::size_t(m_threads) - m_closing)
            return;
        ++m_threads;
    }
    try {
        // The future is not kept: drain() waits on m_threads instead.
        (void)threads::RunPooled([this] { closeAll(); });
    } catch (...) {
        // No thread to be had: this one closes.
        closeAll();
    }
}

void DeferredClose::closeAll()
{
    std::unique_lock lock(m_mutex);
    while (!m_pending.empty()) {
        UniqueFd closing = std::move(m_pending.back());
        m_pending.pop_back();
        ++m_closing;
        lock.unlock();
        closing.reset();
        lock.lock();
        --m_closing;
    }
    if (--m_threads == 0)
        m_idle.notify_all();
}

void DeferredClose::drain()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_threads == 0 && m_pending.empty(); });
}

} // namespace travesko
