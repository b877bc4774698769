#pragma once
// A blocking TCP connection with time-outs and cancel, optionally TLS, for the
// command/reply protocols and their data connections. One thread uses a
// connection; only the CancelSignal it watches is touched by others.
//
// Guarantees:
// 1. Every wait (connect, handshake, read, write) ends at its time-out, at a
//    cancel of the watched signal, or when the socket is ready; never later.
// 2. No call raises SIGPIPE.
// 3. A TLS connection reads 0 only after the peer's close_notify; an end of
//    the stream without it is an error (a cut-off transfer is not complete).

#include "platform/compat/result.h"
#include "platform/compat/socket_buffers.h"
#include "platform/compat/unique_fd.h"
#include "platform/net/ssl_handles.h"
#include "platform/net/tls_client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>

namespace travesko::net {

class CancelSignal;

using travesko::SocketBuffers;

// What the reply reader reads from; a connection or a test's script.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes; 0 at the peer's orderly end. `timeoutMs` < 0 waits without limit.
    virtual Result<std::size_t> readSome(char *buffer, std::size_t size, int timeoutMs) = 0;
};

class Connection final : public ByteSource {
public:
    // Tries every address of `host` in turn. `cancel` may be null; it must
    // outlive the connection.
    static Result<std::unique_ptr<Connection>> connect(
        const QString &host, quint16 port, int timeoutMs, CancelSignal *cancel);
    // Takes a socket connected by other means (an accepted active-mode data connection).
    static std::unique_ptr<Connection> adopt(UniqueFd socket, const QString &host, quint16 port, CancelSignal *cancel);
    ~Connection() override;

    // Client handshake on the open socket (implicit TLS, or after AUTH TLS /
    // STLS / STARTTLS). Resumes a session from options.sessions when it has one.
    Status startTls(const TlsClientContext &context, const TlsClientOptions &options, int timeoutMs);

    Result<std::size_t> readSome(char *buffer, std::size_t size, int timeoutMs) override;
    Status writeAll(QByteArrayView data, int timeoutMs);
    // Ends the sending side: TLS close_notify (reading what the peer still
    // sends, such as session tickets, until its close_notify or the time-out),
    // then a TCP half-close. The socket stays open for close().
    Status shutdown(int timeoutMs);
    void close();

    bool isOpen() const { return m_socket.valid(); }
    bool tlsActive() const { return m_ssl != nullptr; }
    bool sessionReused() const;
    QString tlsVersion() const;
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString endpoint() const;
    // The local address as text (for PORT/EPRT), and the peer's.
    QString localAddress() const;
    QString peerAddress() const;
    // Grows the kernel's receive and send buffers (SO_RCVBUF, SO_SNDBUF) to at
    // least the sizes asked (0: left alone) and answers the sizes in effect.
    // A size not above the socket's own is left alone: a fixed buffer turns
    // off the kernel's automatic sizing, and a small one only slows a
    // transfer. The kernel caps what it grants (net.core.rmem_max, wmem_max).
    Result<SocketBuffers> growBuffers(int receiveBytes, int sendBytes);

private:
    Connection(UniqueFd socket, QString host, quint16 port, CancelSignal *cancel);
    // Waits for `events` on the socket until `deadline` (ms since the epoch of
    // the steady clock, or -1).
    Status waitFor(short events, qint64 deadline, const char *what);
    // After an OpenSSL call that did not complete: waits for what it wants,
    // or turns its error into ours.
    Status waitForTls(SSL *ssl, int result, qint64 deadline, const char *what, ErrorCode failure);
    Error ioError(const char *what, int error) const;

    UniqueFd m_socket;
    QString m_host;
    quint16 m_port;
    CancelSignal *m_cancel;
    std::shared_ptr<TlsSessionCache> m_sessions; // declared first: outlives m_ssl, which points to it
    SslPtr m_ssl;
};

// The deadline for a time-out from now (-1 for none), on the steady clock.
qint64 deadlineAfter(int timeoutMs);
// Milliseconds left until `deadline` (-1 for none, 0 when passed).
int remainingMs(qint64 deadline);

} // namespace travesko::net
