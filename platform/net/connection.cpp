#include "platform/net/connection.h"

#include "platform/compat/errno_text.h"
#include "platform/net/cancel_signal.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace travesko::net {

namespace {

// The socket under a TLS connection. OpenSSL's own socket BIO writes with
// write(2), which raises SIGPIPE when the peer has gone; this one sends with
// MSG_NOSIGNAL, so no OpenSSL call of ours can raise it (blocking the signal
// around each call instead cost four system calls per call: one 16 KiB record
// per read). Reads, the end of the stream and the retry flags behave as
// OpenSSL's socket BIO does; the socket stays the connection's (never closed
// here).
struct SocketBioState {
    int fd = -1;
    bool eof = false;
};

SocketBioState *socketState(BIO *bio) { return static_cast<SocketBioState *>(BIO_get_data(bio)); }

int socketBioWrite(BIO *bio, const char *data, size_t size, size_t *written)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::send(socketState(bio)->fd, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            *written = static_cast<size_t>(n);
            return 1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return 0;
    }
}

int socketBioRead(BIO *bio, char *data, size_t size, size_t *read)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(socketState(bio)->fd, data, size, 0);
        if (n > 0) {
            *read = static_cast<size_t>(n);
            return 1;
        }
        if (n == 0) {
            socketState(bio)->eof = true; // OpenSSL tells a cut stream from a close_notify by it
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return 0;
    }
}

long socketBioCtrl(BIO *bio, int command, long, void *)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return socketState(bio)->eof ? 1 : 0;
    default:
        return 0;
    }
}

int socketBioCreate(BIO *bio)
{
    BIO_set_data(bio, new SocketBioState);
    BIO_set_init(bio, 1);
    return 1;
}

int socketBioDestroy(BIO *bio)
{
    delete socketState(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

// One method table for the process, made on first use; OpenSSL keeps no
// reference of its own, so it lives as long as the program.
const BIO_METHOD *socketBioMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m
            = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "travesko socket");
        if (m) {
            BIO_meth_set_write_ex(m, socketBioWrite);
            BIO_meth_set_read_ex(m, socketBioRead);
            BIO_meth_set_ctrl(m, socketBioCtrl);
            BIO_meth_set_create(m, socketBioCreate);
            BIO_meth_set_destroy(m, socketBioDestroy);
        }
        return m;
    }();
    return method;
}

// A BIO on `fd` for both directions of an SSL (SSL_set_bio takes it once).
BIO *newSocketBio(int fd)
{
    const BIO_METHOD *method = socketBioMethod();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (bio)
        socketState(bio)->fd = fd;
    return bio;
}

QString addressText(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

bool isIpAddress(const QByteArray &host)
{
    in6_addr buffer {};
    return inet_pton(AF_INET, host.constData(), &buffer) == 1 || inet_pton(AF_INET6, host.constData(), &buffer) == 1;
}

} // namespace

qint64 deadlineAfter(int timeoutMs)
{
    if (timeoutMs < 0)
        return -1;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + timeoutMs;
}

int remainingMs(qint64 deadline)
{
    if (deadline < 0)
        return -1;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const qint64 left = deadline - std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<qint64>(left, INT32_MAX));
}

Connection::Connection(UniqueFd socket, QString host, quint16 port, CancelSignal *cancel)
    : m_socket(std::move(socket))
    , m_host(std::move(host))
    , m_port(port)
    , m_cancel(cancel)
{
}

Connection::~Connection() { close(); }

QString Connection::endpoint() const { return m_host + QLatin1Char(':') + QString::number(m_port); }

Error Connection::ioError(const char *what, int error) const
{
    return makeError(error == ETIMEDOUT ? ErrorCode::Timeout : ErrorCode::Io,
        QStringLiteral("%1 %2 failed").arg(QLatin1String(what), endpoint()), errnoText(error));
}

Status Connection::waitFor(short events, qint64 deadline, const char *what)
{
    pollfd fds[2] = { { m_socket.get(), events, 0 }, { m_cancel ? m_cancel->fd() : -1, POLLIN, 0 } };
    for (;;) {
        if (m_cancel && m_cancel->cancelled())
            return makeError(
                ErrorCode::Cancelled, QStringLiteral("%1 %2 cancelled").arg(QLatin1String(what), endpoint()));
        const int n = ::poll(fds, m_cancel ? 2 : 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ioError(what, errno);
        if (n == 0)
            return makeError(
                ErrorCode::Timeout, QStringLiteral("%1 %2 timed out").arg(QLatin1String(what), endpoint()));
        if (fds[1].revents != 0)
            continue; // the cancel check above answers
        return Status::success(); // ready, or an error the next call reports
    }
}

Status Connection::waitForTls(SSL *ssl, int result, qint64 deadline, const char *what, ErrorCode failure)
{
    const int e = SSL_get_error(ssl, result);
    if (e == SSL_ERROR_WANT_READ)
        return waitFor(POLLIN, deadline, what);
    if (e == SSL_ERROR_WANT_WRITE)
        return waitFor(POLLOUT, deadline, what);
    return makeError(failure, QStringLiteral("%1 %2 failed").arg(QLatin1String(what), endpoint()),
        e == SSL_ERROR_SYSCALL && errno != 0 ? errnoText(errno) : takeOpenSslErrors());
}

Result<std::unique_ptr<Connection>> Connection::connect(
    const QString &host, quint16 port, int timeoutMs, CancelSignal *cancel)
{
    const qint64 deadline = deadlineAfter(timeoutMs);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const QByteArray hostBytes = host.toUtf8();
    // An address needs no lookup; AI_ADDRCONFIG would still ask the kernel
    // for the machine's addresses (a netlink round) at every connection, an
    // FTP data connection included.
    hints.ai_flags = isIpAddress(hostBytes) ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    // getaddrinfo() has no time-out of its own; the resolver's (resolv.conf) applies.
    const int rc = ::getaddrinfo(hostBytes.constData(), service.constData(), &hints, &found);
    if (rc != 0)
        return makeError(ErrorCode::NotFound, QStringLiteral("Host %1 not found").arg(host),
            QString::fromLocal8Bit(gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    Error last = makeError(ErrorCode::NotFound, QStringLiteral("Host %1 has no address").arg(host));
    for (const addrinfo *a = addresses.get(); a; a = a->ai_next) {
        UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket) {
            last = makeError(ErrorCode::Io, QStringLiteral("Socket creation failed"), errnoText(errno));
            continue;
        }
        std::unique_ptr<Connection> connection(new Connection(std::move(socket), host, port, cancel));
        if (::connect(connection->m_socket.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last = connection->ioError("Connect to", errno);
                continue;
            }
            if (Status ready = connection->waitFor(POLLOUT, deadline, "Connect to"); !ready) {
                if (ready.error().code == ErrorCode::Cancelled)
                    return ready.error();
                last = ready.error();
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(connection->m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                last = connection->ioError("Connect to", error);
                continue;
            }
        }
        const int one = 1;
        // Commands are small and wait for their reply: send them at once.
        ::setsockopt(connection->m_socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connection;
    }
    return last;
}

std::unique_ptr<Connection> Connection::adopt(UniqueFd socket, const QString &host, quint16 port, CancelSignal *cancel)
{
    const int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    return std::unique_ptr<Connection>(new Connection(std::move(socket), host, port, cancel));
}

Status Connection::startTls(const TlsClientContext &context, const TlsClientOptions &options, int timeoutMs)
{
    if (m_ssl)
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("TLS already active on %1").arg(endpoint()));
    const qint64 deadline = deadlineAfter(timeoutMs);
    ERR_clear_error();
    SslPtr ssl(SSL_new(context.get()));
    BIO *bio = ssl ? newSocketBio(m_socket.get()) : nullptr;
    if (!bio)
        return makeError(
            ErrorCode::Internal, QStringLiteral("TLS setup for %1 failed").arg(endpoint()), takeOpenSslErrors());
    SSL_set_bio(ssl.get(), bio, bio); // one reference, owned by the SSL from here
    // One receive for what has arrived, not one for each record's header and
    // one for its body: a reply costs a call less, a download half its calls.
    SSL_set_read_ahead(ssl.get(), 1);

    const QByteArray host = (options.peerName.isEmpty() ? m_host : options.peerName).toUtf8();
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.constData());
    } else {
        SSL_set1_host(ssl.get(), host.constData());
        // RFC 6066 server name; SSL_set_tlsext_host_name() is this call behind a C cast.
        SSL_ctrl(
            ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(host.constData()));
    }
    if (options.sessions) {
        m_sessions = options.sessions;
        detail::attachSessionCache(ssl.get(), m_sessions.get());
        if (SslSessionPtr session = m_sessions->take())
            SSL_set_session(ssl.get(), session.get()); // takes its own reference
        detail::offerCachedGroupFirst(ssl.get(), *m_sessions);
    }

    for (;;) {
        const int r = SSL_connect(ssl.get());
        if (r == 1)
            break;
        if (Status waited = waitForTls(ssl.get(), r, deadline, "TLS handshake with", ErrorCode::Protocol); !waited)
            return waited;
    }
    if (Status accepted = detail::checkPeerCertificate(ssl.get(), endpoint(), options); !accepted)
        return accepted;
    if (m_sessions)
        detail::rememberGroup(ssl.get(), *m_sessions);
    m_ssl = std::move(ssl);
    return Status::success();
}

Result<std::size_t> Connection::readSome(char *buffer, std::size_t size, int timeoutMs)
{
    if (!m_socket)
        return makeError(ErrorCode::Io, QStringLiteral("Read from %1 on a closed connection").arg(endpoint()));
    const qint64 deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (m_cancel && m_cancel->cancelled())
            return makeError(ErrorCode::Cancelled, QStringLiteral("Read from %1 cancelled").arg(endpoint()));
        Status waited;
        if (m_ssl) {
            std::size_t n = 0;
            ERR_clear_error();
            const int r = SSL_read_ex(m_ssl.get(), buffer, size, &n);
            if (r == 1)
                return n;
            if (SSL_get_error(m_ssl.get(), r) == SSL_ERROR_ZERO_RETURN)
                return std::size_t { 0 };
            waited = waitForTls(m_ssl.get(), r, deadline, "TLS read from", ErrorCode::Io);
        } else {
            const ssize_t n = ::recv(m_socket.get(), buffer, size, 0);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return ioError("Read from", errno);
            waited = waitFor(POLLIN, deadline, "Read from");
        }
        if (!waited)
            return waited.error();
    }
}

Status Connection::writeAll(QByteArrayView data, int timeoutMs)
{
    if (!m_socket)
        return makeError(ErrorCode::Io, QStringLiteral("Write to %1 on a closed connection").arg(endpoint()));
    const qint64 deadline = deadlineAfter(timeoutMs);
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(data.size());
    while (done < total) {
        if (m_cancel && m_cancel->cancelled())
            return makeError(ErrorCode::Cancelled, QStringLiteral("Write to %1 cancelled").arg(endpoint()));
        Status waited;
        if (m_ssl) {
            std::size_t n = 0;
            ERR_clear_error();
            const int r = SSL_write_ex(m_ssl.get(), data.data() + done, total - done, &n);
            if (r == 1) {
                done += n;
                continue;
            }
            waited = waitForTls(m_ssl.get(), r, deadline, "TLS write to", ErrorCode::Io);
        } else {
            const ssize_t n = ::send(m_socket.get(), data.data() + done, total - done, MSG_NOSIGNAL);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return ioError("Write to", errno);
            waited = waitFor(POLLOUT, deadline, "Write to");
        }
        if (!waited)
            return waited;
    }
    return Status::success();
}

Status Connection::shutdown(int timeoutMs)
{
    if (!m_socket)
        return Status::success();
    const qint64 deadline = deadlineAfter(timeoutMs);
    if (m_ssl) {
        // Records that arrived before our close_notify are read first: once it
        // is sent, OpenSSL drops the TLS 1.3 session tickets that follow, and a
        // connection that only wrote (an upload) would bring none home.
        for (;;) {
            char sink[4096];
            std::size_t n = 0;
            ERR_clear_error();
            if (SSL_read_ex(m_ssl.get(), sink, sizeof sink, &n) != 1)
                break;
        }
        for (;;) {
            ERR_clear_error();
            const int r = SSL_shutdown(m_ssl.get());
            if (r == 1)
                break; // both close_notify alerts are through
            if (r == 0) {
                // Ours is sent; read until the peer's arrives. What comes before
                // it (a late session ticket, the rest of the data) is read and
                // dropped; tickets still reach the session cache.
                char sink[4096];
                std::size_t n = 0;
                const int rr = SSL_read_ex(m_ssl.get(), sink, sizeof sink, &n);
                if (rr == 1)
                    continue;
                const int e = SSL_get_error(m_ssl.get(), rr);
                if (e == SSL_ERROR_ZERO_RETURN)
                    continue;
                if (e != SSL_ERROR_WANT_READ)
                    break; // the peer closed without its alert: nothing more to wait for
                if (Status waited = waitFor(POLLIN, deadline, "TLS shutdown of"); !waited)
                    return waited;
                continue;
            }
            const int e = SSL_get_error(m_ssl.get(), r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (Status waited = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "TLS shutdown of");
                    !waited)
                    return waited;
                continue;
            }
            break;
        }
    }
    ::shutdown(m_socket.get(), SHUT_WR);
    return Status::success();
}

void Connection::close()
{
    m_ssl.reset();
    m_socket.reset();
}

bool Connection::sessionReused() const { return m_ssl && SSL_session_reused(m_ssl.get()) == 1; }

QString Connection::tlsVersion() const { return m_ssl ? QString::fromLatin1(SSL_get_version(m_ssl.get())) : QString(); }

QString Connection::localAddress() const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(m_socket.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return addressText(address);
}

QString Connection::peerAddress() const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(m_socket.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return addressText(address);
}

Result<SocketBuffers> Connection::growBuffers(int receiveBytes, int sendBytes)
{
    const std::variant<SocketBuffers, int> grown = growSocketBuffers(m_socket.get(), receiveBytes, sendBytes);
    if (const int *error = std::get_if<int>(&grown))
        return ioError("Socket buffers of", *error);
    return std::get<SocketBuffers>(grown);
}

} // namespace travesko::net
