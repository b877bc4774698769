/*
 * Runs a non-blocking TCP stream and listener from Qt socket notifiers on the owning thread.
 * connectToHost resolves the name on a detached thread and posts the addresses back. connectNext
 * then tries them in order, and writable() finishes each attempt by reading SO_ERROR. Once
 * connected, readable() drains the socket into m_in and flush() sends m_out from offset m_outSent.
 * watch() points the notifiers at the current descriptor, and closeSocket() disables them before
 * each close. abort() is the single reset path: fail() and finishClose() run it before any
 * callback, and QPointer guards stop work once a callback has destroyed the socket.
 */
#include "platform/net/event_socket.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"

#include "platform/threads/posted_call.h"
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace travesko::net {

// One resolved address, copied out of getaddrinfo's list so it stays valid after freeaddrinfo;
// `length` is how much of `storage` is in use.
struct EventSocket::Address {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

// The link from a resolving thread back to its socket; cut when the socket
// gives the connect up or goes away, so a late result reaches nobody.
struct ResolveTicket {
    // Guards `target`; the resolving thread holds it while it posts, so once cutTicket has cleared
    // `target` no new post can start.
    std::mutex mutex;
    EventSocket *target = nullptr;
};

namespace {

// Each recv asks for up to 64 KiB: m_in grows by this much before the call and shrinks back to
// what arrived.
constexpr qsizetype kReadChunk = qsizetype(64) * 1024;

// Fills `host` and `port` for IPv4 and IPv6 only; for any other family `host` becomes empty (the
// buffer starts zeroed) and `port` keeps its value.
void endpointOf(const sockaddr_storage &address, QString &host, quint16 &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    host = QString::fromLatin1(text);
}

// Clears `target` under the lock, then drops only this side's reference; the resolving thread's
// copy keeps the ticket alive until that thread ends.
void cutTicket(std::shared_ptr<ResolveTicket> &ticket)
{
    if (!ticket)
        return;
    const std::lock_guard lock(ticket->mutex);
    ticket->target = nullptr;
    ticket.reset();
}

} // namespace

EventSocket::EventSocket(QObject *parent)
    : QObject(parent)
    , m_readNotifier(new QSocketNotifier(QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(QSocketNotifier::Write, this))
{
    // The notifiers start with no descriptor and stay off until watch() gives them one.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readable(); });
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writable(); });
}

EventSocket::~EventSocket()
{
    // The ticket is cut first, so a resolver finishing later cannot post to a destroyed socket.
    cutTicket(m_ticket);
    closeSocket();
}

// Read is watched at once; write is watched only when flush() leaves bytes queued.
std::unique_ptr<EventSocket> EventSocket::adopt(UniqueFd socket, QObject *parent)
{
    auto result = std::make_unique<EventSocket>(parent);
    result->m_socket = std::move(socket);
    result->m_state = State::Connected;
    result->takePeer();
    result->watch(true, false);
    return result;
}

void EventSocket::connectToHost(const QString &host, quint16 port)
{
    // Drops any earlier connection, pending resolve and queued output; the fresh ticket below
    // marks any result of an earlier call as stale.
    abort();
    m_error.clear();
    m_state = State::Connecting;
    const QByteArray name = host.trimmed().toUtf8();
    // The port goes to getaddrinfo as a decimal service string, e.g. 21 becomes "21".
    const QByteArray service = QByteArray::number(port);
    auto ticket = std::make_shared<ResolveTicket>();
    ticket->target = this;
    m_ticket = ticket;
    // Name resolution blocks; it runs on its own thread and hands the
    // addresses back through this thread's event loop.
    std::thread([ticket, name, service] {
        // AF_UNSPEC returns IPv4 and IPv6 addresses in the resolver's order, which connectNext
        // keeps.
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int rc = getaddrinfo(name.constData(), service.constData(), &hints, &found);
        std::vector<Address> addresses;
        QString error;
        if (rc != 0) {
            error = QStringLiteral("Host not found: ") + QString::fromUtf8(gai_strerror(rc));
        } else {
            for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
                Address address;
                std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
                address.length = a->ai_addrlen;
                addresses.push_back(address);
            }
            freeaddrinfo(found);
        }
        // Holding the lock while posting makes cutTicket on the owning thread wait until the post
        // is done.
        const std::lock_guard lock(ticket->mutex);
        if (EventSocket *target = ticket->target)
            threads::postCall(target, [target, ticket, addresses = std::move(addresses), error]() mutable {
                // A call queued before the ticket was cut or replaced is dropped here, because
                // m_ticket no longer is this ticket.
                if (target->m_ticket == ticket)
                    target->resolved(std::move(addresses), error);
            });
    }).detach();
}

void EventSocket::resolved(std::vector<Address> addresses, const QString &error)
{
    m_ticket.reset();
    if (addresses.empty()) {
        // wasConnected is false: a failed resolve gives onError alone, never onDisconnected.
        fail(error.isEmpty() ? QStringLiteral("Host not found") : error, false);
        return;
    }
    m_addresses = std::move(addresses);
    connectNext();
}

// Pops addresses from the front. A socket() failure or an immediate connect error is kept in
// m_error and the next address is tried. An immediate success goes through writable(), and
// EINPROGRESS waits for write readiness. When none is left, the last error is reported: with two
// refused addresses, that is the second one's text.
void EventSocket::connectNext()
{
    while (!m_addresses.empty()) {
        const Address address = m_addresses.front();
        m_addresses.erase(m_addresses.begin());
        // Closes the descriptor of the previous failed attempt, notifiers off first.
        closeSocket();
        UniqueFd socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!socket) {
            m_error = errnoText(errno);
            continue;
        }
        m_socket = std::move(socket);
        if (::connect(m_socket.get(), reinterpret_cast<const sockaddr *>(&address.storage), address.length) == 0) {
            writable();
            return;
        }
        if (errno == EINPROGRESS) {
            watch(false, true);
            return;
        }
        m_error = errnoText(errno);
    }
    fail(m_error.isEmpty() ? QStringLiteral("Connection refused") : m_error, false);
}

bool EventSocket::write(QByteArrayView data)
{
    // Only Connected accepts data, so nothing can be queued while Connecting or Closing.
    if (m_state != State::Connected)
        return false;
    if (data.isEmpty())
        return true;
    if (m_outSent > 0 && m_outSent == m_out.size()) {
        m_out.clear();
        m_outSent = 0;
    }
    // New data goes behind any unsent bytes, keeping the order on the wire.
    m_out.append(data);
    return flush();
}

QByteArray EventSocket::readAll()
{
    QByteArray taken;
    // Swapping hands over the buffer and leaves m_in empty without copying.
    taken.swap(m_in);
    return taken;
}

// Leaves m_error for errorString() and leaves m_in for a later readAll(); it calls no callback.
void EventSocket::abort()
{
    cutTicket(m_ticket);
    m_addresses.clear();
    closeSocket();
    m_out.clear();
    m_outSent = 0;
    m_state = State::Unconnected;
}

void EventSocket::disconnectFromHost()
{
    // A close during connecting just stops, with no callback. With output queued, write readiness
    // is watched so writable() sends the rest and then closes.
    if (m_state == State::Connecting) {
        abort();
        return;
    }
    if (m_state != State::Connected)
        return;
    m_state = State::Closing;
    if (bytesToWrite() == 0)
        finishClose();
    else
        watch(true, true);
}

void EventSocket::readable()
{
    if (!m_socket)
        return;
    bool ended = false;
    int error = 0;
    const qsizetype before = m_in.size();
    // Reads until the socket is empty (EAGAIN), so one wake-up takes everything that waits; EINTR
    // retries.
    for (;;) {
        const qsizetype at = m_in.size();
        m_in.resize(at + kReadChunk);
        const ssize_t n = ::recv(m_socket.get(), m_in.data() + at, std::size_t(kReadChunk), 0);
        if (n > 0) {
            m_in.resize(at + n);
            continue;
        }
        m_in.resize(at);
        if (n == 0)
            ended = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            error = errno;
        break;
    }
    // onReadyRead may delete or abort this socket. After that nothing of it may be touched, and
    // neither an error nor an end is reported.
    const QPointer<EventSocket> alive(this);
    // Data is delivered before an error or end is handled, so bytes that came just before the peer
    // closed still reach the reader.
    if (m_in.size() > before && onReadyRead && m_state != State::Unconnected) {
        onReadyRead();
        if (!alive || m_state == State::Unconnected)
            return;
    }
    // An error gives onError and then onDisconnected; an orderly end gives onDisconnected alone.
    if (error != 0)
        fail(errnoText(error), true);
    else if (ended)
        finishClose();
}

void EventSocket::writable()
{
    if (!m_socket)
        return;
    // While connecting, write readiness means the non-blocking connect has finished; SO_ERROR
    // tells whether it succeeded.
    if (m_state == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            m_error = errnoText(error);
            connectNext();
            return;
        }
        // Once one address connects, the rest are dropped.
        m_addresses.clear();
        m_state = State::Connected;
        takePeer();
        const int on = 1;
        ::setsockopt(m_socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        watch(true, bytesToWrite() > 0);
        if (onConnected)
            onConnected();
        return;
    }
    // flush() has already reported a failure when it returns false; in Closing the socket closes
    // once the queue is empty.
    if (flush() && m_state == State::Closing && bytesToWrite() == 0)
        finishClose();
}

// Sends what the peer takes now; false after a failure (reported).
bool EventSocket::flush()
{
    // A partial send moves the offset forward: with 100 bytes queued and 60 taken, m_outSent
    // becomes 60 and the next send offers the last 40.
    while (m_outSent < m_out.size()) {
        const ssize_t n = ::send(m_socket.get(), m_out.constData() + m_outSent, std::size_t(m_out.size() - m_outSent),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outSent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel buffer is full: writable() resumes the sending when the socket can take more.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(true, true);
            return true;
        }
        fail(errnoText(errno), true);
        return false;
    }
    // Everything is sent: the buffer is emptied and write watching stops, because a write notifier
    // on an idle socket would fire on every loop pass.
    m_out.clear();
    m_outSent = 0;
    watch(true, false);
    return true;
}

void EventSocket::fail(const QString &text, bool wasConnected)
{
    // m_error is set before abort(), which keeps it. abort() runs before the callbacks, so they
    // see Unconnected and may reconnect.
    m_error = text;
    abort();
    const QPointer<EventSocket> alive(this);
    if (onError)
        onError(m_error);
    if (alive && wasConnected && onDisconnected)
        onDisconnected();
}

void EventSocket::finishClose()
{
    // Both directions are shut down before the descriptor is closed; onDisconnected follows the
    // reset.
    if (m_socket)
        ::shutdown(m_socket.get(), SHUT_RDWR);
    abort();
    if (onDisconnected)
        onDisconnected();
}

void EventSocket::closeSocket()
{
    // The notifiers let go of the descriptor before it is closed.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_socket.reset();
}

void EventSocket::takePeer()
{
    // If getpeername fails, the peer address and port keep their earlier values.
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(m_socket.get(), reinterpret_cast<sockaddr *>(&peer), &length) == 0)
        endpointOf(peer, m_peerAddress, m_peerPort);
}

void EventSocket::watch(bool read, bool write)
{
    // When the descriptor has changed (a new connect attempt), the notifier is turned off,
    // re-pointed, then set to `on`.
    const auto set = [this](QSocketNotifier *notifier, bool on) {
        if (notifier->socket() != m_socket.get()) {
            notifier->setEnabled(false);
            notifier->setSocket(m_socket.get());
        }
        notifier->setEnabled(on);
    };
    set(m_readNotifier, read);
    set(m_writeNotifier, write);
}

EventListener::EventListener(QObject *parent)
    : QObject(parent)
{
}

EventListener::~EventListener() { close(); }

// Takes only a literal address, since inet_pton refuses names. The port is read back with
// getsockname, so port 0 gives the one the system chose. On any failure, UniqueFd closes the
// descriptor.
Result<UniqueFd> listenIPv4(const QString &ipv4, quint16 port, quint16 &boundPort)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ipv4.trimmed().toLatin1().constData(), &address.sin_addr) != 1)
        return Error { ErrorCode::InvalidArgument, QStringLiteral("Not an IPv4 address: ") + ipv4, {} };
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    const int on = 1;
    if (!listener || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener.get(), SOMAXCONN) != 0) {
        return Error { ErrorCode::Io, QStringLiteral("Cannot listen on %1:%2").arg(ipv4).arg(port), errnoText(errno) };
    }
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return Error { ErrorCode::Io, QStringLiteral("Cannot read the listening port"), errnoText(errno) };
    QString host;
    endpointOf(bound, host, boundPort);
    return listener;
}

Status EventListener::listen(const QString &ipv4, quint16 port)
{
    // Any earlier listener and its notifier go first; listenIPv4 writes m_port only once it
    // succeeds.
    close();
    Result<UniqueFd> listener = listenIPv4(ipv4, port, m_port);
    if (!listener)
        return listener.error();
    m_listener = std::move(listener).value();
    // The notifier fires while connections wait, so onNewConnection can call nextPending() until
    // it answers null.
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (onNewConnection)
            onNewConnection();
    });
    return Status::success();
}

// The connection that could not be taken stays in the queue and keeps the
// listener readable: woken for it again at once, the thread would do nothing
// else. The notifier rests until descriptors may have been freed.
void EventListener::restAfterShortage()
{
    // A rest that is already running is not started twice.
    if (!m_notifier || !m_notifier->isEnabled())
        return;
    m_notifier->setEnabled(false);
    // The timer runs in the notifier's context, so a notifier deleted by close() also cancels its
    // pending re-enable.
    QTimer::singleShot(
        limits::kAcceptShortagePauseMs, m_notifier, [notifier = m_notifier] { notifier->setEnabled(true); });
}

void EventListener::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // deleteLater because close() may run inside this notifier's own activated handler.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_listener.reset();
    m_port = 0;
}

std::unique_ptr<EventSocket> EventListener::nextPending()
{
    if (!m_listener)
        return nullptr;
    for (;;) {
        // EINTR and ECONNABORTED (a peer gone before it was accepted) retry at once. Each accepted
        // socket is non-blocking, uses TCP_NODELAY and has no parent.
        const int accepted = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0) {
            const int on = 1;
            ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return EventSocket::adopt(UniqueFd(accepted));
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            restAfterShortage();
        return nullptr; // EAGAIN, or a shortage retried after the rest
    }
}

} // namespace travesko::net
