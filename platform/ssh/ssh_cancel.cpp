/*
 * Implements the cancel under one mutex: cancel() sets the flag and shuts down any attached
 * socket, attach() records a socket and shuts it down at once if the cancel came first, and
 * detach() forgets it.
 */
#include "platform/ssh/ssh_cancel.h"

#include <sys/socket.h>

namespace travesko::ssh {

void SshCancel::cancel()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled.store(true);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

bool SshCancel::attach(int socket)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // The socket is recorded even when attach() refuses it, so the caller must still detach it
    // before closing.
    m_socket = socket;
    if (!m_cancelled.load())
        return true;
    ::shutdown(socket, SHUT_RDWR);
    return false;
}

void SshCancel::detach(int socket)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // Only a socket that is still the attached one is cleared, so a detach naming some other
    // socket leaves the current one in place.
    if (m_socket == socket)
        m_socket = -1;
}

} // namespace travesko::ssh
