#pragma once
// What the SFTP client speaks through: a byte stream both ways. The SSH
// channel of ssh_channel_transport.h in the programs; pipes to a local
// sftp-server, or a scripted peer, in the tests.

#include "platform/compat/result.h"
#include "platform/compat/socket_buffers.h"

#include <QByteArrayView>

#include <cstddef>

namespace travesko::ssh {

class SftpTransport {
public:
    virtual ~SftpTransport() = default;
    // Sends all of `data` or fails.
    virtual Status send(QByteArrayView data) = 0;
    // Up to `size` bytes, waiting at most `timeoutMs` for the first one. The
    // peer's end of the stream is an error (ErrorCode::Io): the client never
    // waits for it, so it always comes in the middle of a reply.
    virtual Result<std::size_t> receive(char *buffer, std::size_t size, int timeoutMs) = 0;
    // Ends the session; never fails. isOpen() is false afterwards.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Grows the kernel buffers of the stream's socket (growSocketBuffers);
    // Unsupported for a stream that has none.
    virtual Result<SocketBuffers> growBuffers(int /*receiveBytes*/, int /*sendBytes*/)
    {
        return makeError(ErrorCode::Unsupported, QStringLiteral("The SFTP stream has no socket buffers"));
    }
};

} // namespace travesko::ssh
