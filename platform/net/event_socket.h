#pragma once
// A non-blocking TCP stream and listener driven by the owning thread's Qt
// event loop, for the protocols whose one thread serves many peers at once
// (the remote-control server and its client). The blocking Connection in
// connection.h is for one peer per thread.
//
// Guarantees:
// 1. No call blocks the owning thread: connects, reads and writes wait for
//    readiness through the event loop; a host name is resolved on a short
//    helper thread and the result handed back through the event loop.
// 2. write() queues what the peer cannot take at once; bytesToWrite() tells
//    how much waits, so a caller can drop a peer that stops reading.
// 3. No call raises SIGPIPE.
// 4. abort() closes at once and calls no callback afterwards; a callback may
//    call abort() or disconnectFromHost() on its own socket.
// Use one socket from one thread only (the one that owns it).

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace travesko::net {

struct ResolveTicket;

class EventSocket : public QObject {
public:
    enum class State { Unconnected, Connecting, Connected, Closing };

    explicit EventSocket(QObject *parent = nullptr);
    ~EventSocket() override;
    EventSocket(const EventSocket &) = delete;
    EventSocket &operator=(const EventSocket &) = delete;

    // A socket the listener accepted; Connected at once.
    static std::unique_ptr<EventSocket> adopt(UniqueFd socket, QObject *parent = nullptr);

    // Starts connecting to an address literal or a host name; the outcome
    // comes as onConnected or onError (then onDisconnected is not called).
    void connectToHost(const QString &host, quint16 port);
    // Queues `data` and sends what the peer takes now; false when the socket
    // is not connected.
    bool write(QByteArrayView data);
    qint64 bytesToWrite() const { return qint64(m_out.size()) - qint64(m_outSent); }
    // Everything received and not yet taken.
    QByteArray readAll();
    // Closes now; unsent bytes are dropped and no callback follows.
    void abort();
    // Sends what is queued, then closes; onDisconnected follows.
    void disconnectFromHost();

    State state() const { return m_state; }
    QString errorString() const { return m_error; }
    QString peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }

    std::function<void()> onConnected;
    std::function<void()> onReadyRead;
    std::function<void()> onDisconnected;
    std::function<void(const QString &)> onError;

private:
    struct Address;
    void resolved(std::vector<Address> addresses, const QString &error);
    void connectNext();
    void readable();
    void writable();
    bool flush();
    void fail(const QString &text, bool wasConnected);
    void closeSocket();
    void finishClose();
    void takePeer();
    void watch(bool read, bool write);

    UniqueFd m_socket;
    State m_state = State::Unconnected;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_in;
    QByteArray m_out;
    qsizetype m_outSent = 0;
    QString m_error;
    QString m_peerAddress;
    quint16 m_peerPort = 0;
    std::vector<Address> m_addresses; // still to try while connecting
    std::shared_ptr<ResolveTicket> m_ticket;
};

// A listening TCP socket on an IPv4 address literal: non-blocking,
// SO_REUSEADDR only (SO_REUSEPORT would let a second server share a port in
// use instead of failing), backlog SOMAXCONN. Port 0 lets the system choose;
// `boundPort` gets the port listened on.
Result<UniqueFd> listenIPv4(const QString &ipv4, quint16 port, quint16 &boundPort);

class EventListener : public QObject {
public:
    explicit EventListener(QObject *parent = nullptr);
    ~EventListener() override;
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    // Listens on an IPv4 address literal; port 0 lets the system choose.
    Status listen(const QString &ipv4, quint16 port);
    void close();
    bool isListening() const { return m_listener.valid(); }
    quint16 port() const { return m_port; }
    // The next accepted connection, or null when none waits. When the
    // process is out of descriptors (EMFILE) or memory the listener rests
    // for limits::kAcceptShortagePauseMs before it signals again.
    std::unique_ptr<EventSocket> nextPending();

    std::function<void()> onNewConnection;

private:
    void restAfterShortage();

    UniqueFd m_listener;
    QSocketNotifier *m_notifier = nullptr;
    quint16 m_port = 0;
};

} // namespace travesko::net
