#include "scripted_tls_server.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

namespace travesko::test {

namespace {
// Set as both SO_RCVTIMEO and SO_SNDTIMEO, so a silent client makes readLine() end after 10 s
// instead of blocking the server thread.
constexpr int kPeerTimeoutSeconds = 10;
}

ScriptedPeer::ScriptedPeer(int fd, SSL_CTX *tls)
    : m_fd(fd)
    , m_tls(tls)
{
}

void ScriptedPeer::send(const QByteArray &bytes)
{
    if (m_ssl) {
        SSL_write(m_ssl.get(), bytes.constData(), static_cast<int>(bytes.size()));
        return;
    }
    ::send(m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
}

QByteArray ScriptedPeer::readLine()
{
    QByteArray line;
    char c = 0;
    for (;;) {
        // Reads one byte at a time so nothing past the newline is consumed; for example, a TLS
        // handshake that follows a command stays unread in the socket.
        const int n = m_ssl ? SSL_read(m_ssl.get(), &c, 1) : static_cast<int>(::recv(m_fd, &c, 1, 0));
        // On end of stream, error or time-out, the partial line is returned and is not added to
        // received.
        if (n <= 0)
            return line;
        if (c == '\n')
            break;
        // Carriage returns are dropped anywhere in the line, not only before the newline:
        // "a\rb\r\n" gives "ab".
        if (c != '\r')
            line += c;
    }
    received.append(line);
    return line;
}

bool ScriptedPeer::startTls()
{
    m_ssl.reset(SSL_new(m_tls));
    SSL_set_fd(m_ssl.get(), m_fd);
    // After a failed handshake the OpenSSL error queue is cleared and m_ssl is reset, so the peer
    // falls back to plain send and recv.
    if (SSL_accept(m_ssl.get()) != 1) {
        ERR_clear_error();
        m_ssl.reset();
        return false;
    }
    return true;
}

bool ScriptedPeer::sessionReused() const { return m_ssl && SSL_session_reused(m_ssl.get()) == 1; }

void ScriptedPeer::closeTls()
{
    if (!m_ssl)
        return;
    // A return of 0 means our close_notify went out but the client's has not arrived yet; reading
    // until SSL_read fails drains data until it comes or the time-out ends the wait.
    if (SSL_shutdown(m_ssl.get()) == 0) {
        char sink[256];
        while (SSL_read(m_ssl.get(), sink, sizeof sink) > 0) { }
    }
}

ScriptedServer::ScriptedServer(Script script, SSL_CTX *tls)
    : m_script(std::move(script))
    , m_tls(tls)
    , m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener.get(), 8);
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    m_stop.store(true);
    m_thread.join();
}

void ScriptedServer::run()
{
    // OpenSSL writes with write(): a client that went away would kill the test
    // with SIGPIPE. The signal goes to the writing thread, so blocking it here
    // leaves the client side's own handling under test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // A poll that times out undoes the increment, so index does not move while the server is idle;
    // a failed accept4 still advances it.
    for (int index = 0; !m_stop.load(); ++index) {
        pollfd listener { m_listener.get(), POLLIN, 0 };
        if (::poll(&listener, 1, 50) <= 0) {
            --index;
            continue;
        }
        UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        timeval timeout { kPeerTimeoutSeconds, 0 };
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ++m_accepted;
        ScriptedPeer peer(client.get(), m_tls);
        m_script(peer, index);
    }
}

net::SslCtxPtr makeServerContext(const QString &certFile, const QString &keyFile, int maxVersion)
{
    net::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
    SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.toLocal8Bit().constData());
    SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    static const unsigned char kContext[] = "travesko-test";
    SSL_CTX_set_session_id_context(ctx.get(), kContext, sizeof kContext - 1);
    // The server-side cache, together with the session id context, lets a later connection on the
    // same context resume an earlier session.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_SERVER);
    // Stateful tickets: TLS 1.3 resumption then uses each ticket once, as FTP servers that
    // demand session reuse do.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    return ctx;
}

} // namespace travesko::test
