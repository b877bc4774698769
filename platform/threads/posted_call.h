#pragma once

#include "platform/compat/thread_sanitizer.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace travesko::threads {

#ifdef TRAVESKO_TSAN
namespace detail {

// Qt hands a queued call to the receiver's thread through its own futex
// locks, inside a library ThreadSanitizer does not see into. The call object
// is built by Qt's inline code on the posting thread and read and freed on
// the receiver's, so every queued lambda would show as a race. Under the
// sanitizer alone, one lock of ours spans the whole post and is taken again
// before the call or its destruction touches the object. Recursive: the
// posting thread destroys its own moved-from copies while it holds the lock.
inline std::recursive_mutex &handOverLock()
{
    static std::recursive_mutex lock;
    return lock;
}

template <typename F> class HandedOver {
public:
    explicit HandedOver(F call)
        : m_call(std::move(call))
    {
    }
    HandedOver(HandedOver &&) = default;
    HandedOver(const HandedOver &) = delete;
    HandedOver &operator=(const HandedOver &) = delete;
    HandedOver &operator=(HandedOver &&) = delete;
    ~HandedOver() { seen(); }

    void operator()()
    {
        seen();
        m_call();
    }

private:
    static void seen() { const std::lock_guard lock(handOverLock()); }

    F m_call;
};

} // namespace detail
#endif

// Runs `call` later on the thread of `receiver`, from its event loop (a
// queued call); dropped unseen when `receiver` is destroyed first.
template <typename F> void postCall(QObject *receiver, F &&call)
{
#ifdef TRAVESKO_TSAN
    const std::lock_guard lock(detail::handOverLock());
    QMetaObject::invokeMethod(
        receiver, detail::HandedOver<std::decay_t<F>>(std::forward<F>(call)), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(receiver, std::forward<F>(call), Qt::QueuedConnection);
#endif
}

} // namespace travesko::threads
