#pragma once
// A cancel request that reaches a thread blocked in poll(): an eventfd that the
// connections poll beside their socket. cancel() may be called from any thread;
// one signal may be watched by several connections (the control and the data
// connection of one session).

#include "platform/compat/unique_fd.h"

#include <atomic>

namespace travesko::net {

class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal &) = delete;
    CancelSignal &operator=(const CancelSignal &) = delete;

    // Thread-safe; wakes every poll on fd() until reset().
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    // Called by the owning thread before it starts the next operation.
    void reset();
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
    std::atomic<bool> m_cancelled { false };
};

} // namespace travesko::net
