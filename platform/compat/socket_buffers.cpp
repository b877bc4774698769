/*
 * Enlarges a socket's kernel receive and send buffers, never shrinking them. The result is the
 * sizes the kernel then reports, or the errno of the first call that failed.
 */
#include "platform/compat/socket_buffers.h"

#include <sys/socket.h>

namespace travesko {

namespace {

// The buffer `option` of `fd` grown to `wanted`; false with errno set.
bool grow(int fd, int option, int wanted, int &current)
{
    socklen_t length = sizeof current;
    if (::getsockopt(fd, SOL_SOCKET, option, &current, &length) != 0)
        return false;
    // A request of 0 or less never passes this test, so that buffer keeps its kernel default.
    if (wanted <= current)
        return true;
    if (::setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted) != 0)
        return false;
    // The kernel may grant a size other than the one asked for, so the size in effect is read
    // back.
    length = sizeof current;
    return ::getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0;
}

} // namespace

std::variant<SocketBuffers, int> growSocketBuffers(int fd, int receiveBytes, int sendBytes)
{
    SocketBuffers buffers;
    // If the receive buffer fails, the send buffer is never touched, and errno still belongs to
    // the failing call.
    if (!grow(fd, SO_RCVBUF, receiveBytes, buffers.receive) || !grow(fd, SO_SNDBUF, sendBytes, buffers.send))
        return errno;
    return buffers;
}

} // namespace travesko
