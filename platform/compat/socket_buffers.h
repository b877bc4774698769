#pragma once
// The kernel buffers of a connected socket (SO_RCVBUF, SO_SNDBUF), shared by
// the FTP data connections and the SFTP session.

#include <cerrno>
#include <variant>

namespace travesko {

// The kernel buffers of a socket in bytes, as the kernel reports them.
struct SocketBuffers {
    int receive = 0;
    int send = 0;
};

// Grows the receive and send buffers of `fd` to at least the sizes asked (0:
// left alone) and answers the sizes in effect, or the errno of the call that
// failed. A size not above the socket's own is left alone: a fixed buffer
// turns off the kernel's automatic sizing, and a small one only slows a
// transfer. The kernel caps what it grants (net.core.rmem_max, wmem_max).
std::variant<SocketBuffers, int> growSocketBuffers(int fd, int receiveBytes, int sendBytes);

} // namespace travesko
