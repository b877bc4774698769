#include "platform/net/cancel_signal.h"

#include <sys/eventfd.h>

#include <cstdint>
#include <stdexcept>

namespace travesko::net {

CancelSignal::CancelSignal()
    : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Without it no blocking call could be interrupted; a process out of
    // descriptors cannot go on sensibly.
    if (!m_fd)
        throw std::runtime_error("eventfd failed");
}

void CancelSignal::cancel()
{
    m_cancelled.store(true);
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64-2 writes; a full counter still wakes pollers.
    [[maybe_unused]] const ssize_t n = ::write(m_fd.get(), &one, sizeof one);
}

void CancelSignal::reset()
{
    std::uint64_t value = 0;
    while (::read(m_fd.get(), &value, sizeof value) > 0) { }
    m_cancelled.store(false);
}

} // namespace travesko::net
