#include "common/transfer/deferred_close.h"

#include "platform/threads/thread_pool.h"

#include <algorithm>
#include <utility>

namespace travesko {

namespace {

// Descriptors waiting per closing thread before another one is fetched.
constexpr std::size_t kHandful = 8;

} // namespace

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
        // Another thread once a handful waits for each thread between two
        // closes (each close may wait on the disk on its own); fewer are
        // left to those threads or to drain(), so a thread is not fetched
        // from the pool for every descriptor.
        const std::size_t free = std::size_t(m_threads) - m_closing;
        if (m_threads >= m_maxThreads || m_pending.size() < kHandful * (free + 1))
            return;
        ++m_threads;
    }
    try {
        // The future is not kept: drain() waits on m_threads instead.
        (void)threads::runPooled([this] { closeAll(); });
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
    {
        const std::lock_guard lock(m_mutex);
        if (m_pending.empty() && m_threads == 0)
            return;
        ++m_threads;
    }
    // What no thread was fetched for is closed here.
    closeAll();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_threads == 0 && m_pending.empty(); });
}

} // namespace travesko
