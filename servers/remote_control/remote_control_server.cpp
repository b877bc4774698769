/*
 * Runs the remote-control protocol on a worker object that lives in its own QThread. The
 * RemoteControlServer facade forwards setup, init, start, stop and new settings to it with
 * blocking queued calls, and reads its atomic counters directly. The worker accepts connections
 * from an event listener and keeps one Session per connection, in connection order. It parses
 * client lines, checks logins, answers the rule-list request, and on each tick of the pass timer
 * sends the rules' queued lines to the logged-in sessions. Closing has two phases: close() marks
 * and aborts a session, and removeClosed() later frees those whose sockets are gone.
 */
#include "servers/remote_control/remote_control_server.h"

#include "common/logs/debug_trace.h"
#include "common/remote_control/qmsg.h"
#include "common/remote_control/qmsg_wire.h"
#include "common/system/ipv4.h"
#include "platform/compat/limits.h"
#include "platform/net/event_socket.h"
#include "platform/net/refusal_pacer.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace travesko {

namespace {

// SECURITY: the digests have one length whatever was typed, and
// CRYPTO_memcmp takes the same time wherever they differ.
bool sameSecret(const QString &given, const QString &expected)
{
    // Both strings are hashed as UTF-8, so strings of different lengths are compared through
    // digests of the same size.
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(a.constData()), std::size_t(a.size()), da);
    SHA256(reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size()), db);
    return CRYPTO_memcmp(da, db, SHA256_DIGEST_LENGTH) == 0;
}

// A user name from the wire as a trace may show it.
QString forTrace(const QString &text)
{
    // Longer names are cut to 64 characters plus "...": a 100-character name traces as 67
    // characters.
    constexpr qsizetype kShown = 64;
    return text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text;
}

} // namespace

// The limits come from the program's defaults; passIntervalMs keeps its in-class 50.
RemoteControlOptions::RemoteControlOptions()
    : loginTimeoutMs(limits::kRemoteControlLoginTimeoutMs)
    , failedLoginDelayMs(limits::kRemoteControlFailedLoginDelayMs)
    , maxPendingBytes(limits::kMaxRemoteControlPendingBytes)
{
}

// Everything below runs in the server's thread.
class RemoteControlWorker : public QObject {
public:
    // Built on the owner's thread and creating no children here; setup() must run after
    // moveToThread so that the listener and timer are created in the worker's thread.
    RemoteControlWorker(RemoteControlOptions options, std::shared_ptr<RemoteControlRules> rules)
        : m_options(std::move(options))
        , m_rules(std::move(rules))
    {
    }

    void setup()
    {
        // The listener and the pass timer are children of the worker, so they live in its thread
        // and are deleted with it.
        m_server = new net::EventListener(this);
        m_server->onNewConnection = [this] { acceptPending(); };
        m_pass = new QTimer(this);
        m_pass->setInterval(m_options.passIntervalMs);
        QObject::connect(m_pass, &QTimer::timeout, this, [this] { broadcastPass(); });
    }

    // Debug tracing, the connection limit and the login check read the settings at once; the bind
    // address and port change only at the next init() and start().
    void setSettings(const TcpSrvValues &settings) { m_options.settings = settings; }

    bool init()
    {
        trace(QStringLiteral("TcpSrv, Init Tcp Server"));
        const TcpSrvValues &s = m_options.settings;
        const QString address = s.IP.trimmed();
        // The trimmed text is checked, but the trace shows the setting as stored.
        if (isInvalidIPv4(address)) {
            trace(QStringLiteral("TcpSrv, Init Tcp Server exception not an IPv4 address: ") + s.IP);
            return false;
        }
        // Port 0 passes: start() then reads back the port the listener got.
        if (s.Port < 0 || s.Port > 65535 || s.MaxCon < 0) {
            trace(QStringLiteral("TcpSrv, Init Tcp Server exception port or connection limit out of range"));
            return false;
        }
        // Leading zeros are allowed in the setting ("010" is 10), not by the socket layer.
        QStringList groups = address.split(u'.');
        for (QString &group : groups)
            group = QString::number(group.toInt());
        m_address = groups.join(u'.');
        m_initialised = true;
        return true;
    }

    bool start()
    {
        trace(QStringLiteral("TcpSrv, Start Tcp Server"));
        bool listening = false;
        // Without a successful init nothing is listened on, yet the pass below still starts.
        if (!m_initialised) {
            trace(QStringLiteral("TcpSrv, Start Tcp Server exception the server has no valid settings"));
        } else if (const Status listened = m_server->listen(m_address, quint16(m_options.settings.Port))) {
            listening = true;
        } else {
            trace(QStringLiteral("TcpSrv, Start Tcp Server exception ") + listened.error().message + u' '
                + listened.error().detail);
        }
        m_listening = listening;
        // The port is read back, so a configured 0 reports the port actually bound.
        m_port = listening ? m_server->port() : 0;
        // The queues are emptied even when nobody can connect.
        m_pass->start();
        return listening;
    }

    bool stop()
    {
        // The pass first: no broadcast may reach a connection being closed.
        m_pass->stop();
        trace(QStringLiteral("TcpSrv, Stop Tcp Server"));
        m_server->close();
        // Every session is marked and aborted. removeClosed then frees those whose sockets are
        // already unconnected, and the removals queued by close() handle the rest.
        for (const auto &session : m_sessions)
            close(*session);
        removeClosed();
        m_listening = false;
        m_port = 0;
        // Always true, so a stop never ends reInit's chain.
        return true;
    }

    // Atomic because the facade reads them from the owner's thread while the worker's thread
    // writes them.
    std::atomic<bool> m_listening { false };
    std::atomic<int> m_port { 0 };
    std::atomic<int> m_connections { 0 };
    std::atomic<int> m_loggedIn { 0 };

private:
    struct Session {
        // The splitter is bounded by the client line limit; readLines checks its oversized() count
        // after each feed.
        explicit Session(net::EventSocket *s)
            : socket(s)
            , splitter(limits::kMaxRemoteControlClientLine)
        {
        }
        // A QPointer becomes null once the socket object is deleted; find() and the handlers test
        // it.
        QPointer<net::EventSocket> socket;
        QmsgLineSplitter splitter;
        QString peer;
        QString address; // the peer's address alone
        bool loggedIn = false;
        bool closing = false; // no more reading; removed at the next chance
        bool rejected = false; // a failed login: nothing more is read
        // Created as a child of the socket, so it is deleted with the socket.
        QTimer *loginTimer = nullptr;
    };

    void trace(const QString &text) const { debugTrace(m_options.settings.Debug, text); }

    void acceptPending()
    {
        // Drains every pending connection on each signal. A refused one is freed by its unique_ptr
        // when the loop continues; an accepted one is released into a session.
        while (std::unique_ptr<net::EventSocket> accepted = m_server->nextPending()) {
            const QString address = accepted->peerAddress();
            const QString peer = address + u':' + QString::number(accepted->peerPort());
            // SECURITY: one address cannot take every slot; a full server
            // makes room by dropping the oldest connection that has not
            // logged in, so strangers cannot lock the clients out.
            if (openFrom(address) >= limits::kRemoteControlMaxConnectionsPerAddress) {
                trace(QStringLiteral("TcpSrvConnect, too many connections from one address, refused ") + peer);
                accepted->abort();
                continue;
            }
            // The per-address check comes first, so a newcomer over its address's share is refused
            // even where room could be made. If the server is full and every open session has
            // logged in or is waiting for its refusal, nothing is dropped and the newcomer is
            // refused.
            if (openCount() >= connectionLimit() && !dropOldestStranger()) {
                trace(QStringLiteral("TcpSrvConnect, connection limit reached, refused ") + peer);
                accepted->abort();
                continue;
            }
            // Ownership passes to the worker as Qt parent; removeClosed later deletes the socket
            // with deleteLater.
            net::EventSocket *socket = accepted.release();
            socket->setParent(this);
            auto session = std::make_unique<Session>(socket);
            Session *raw = session.get();
            raw->peer = peer;
            raw->address = address;
            // The handlers capture the raw Session pointer; removeClosed clears them before the
            // session is erased, so none can reach a freed session.
            socket->onReadyRead = [this, raw] { readLines(*raw); };
            socket->onDisconnected = [this, raw] { close(*raw); };
            socket->onError = [this, raw](const QString &error) {
                // Errors raised once the session is closing are not traced.
                if (!raw->closing)
                    trace(QStringLiteral("TcpSrvExecute, ReadLn Exception ") + error);
            };
            // SECURITY: a connection that never logs in does not stay.
            raw->loginTimer = new QTimer(socket);
            raw->loginTimer->setSingleShot(true);
            QObject::connect(raw->loginTimer, &QTimer::timeout, this, [this, raw] {
                trace(QStringLiteral("TcpSrvExecute, no login within the time allowed, closed ") + raw->peer);
                close(*raw);
            });
            // A successful or a refused login both stop this timer, so it closes only connections
            // that never finish a login.
            raw->loginTimer->start(m_options.loginTimeoutMs);
            m_sessions.push_back(std::move(session));
            // Counts every listed session, including closing ones that have not been removed yet.
            m_connections = int(m_sessions.size());

            // Every new connection is greeted with the login request at once; a failed write here
            // closes it.
            const QString request = buildQmsg(qmsg::kLoginType, qmsg::kLoginRequestInfo, 0, {}, debug());
            trace(QStringLiteral("TcpSrvConnect, WriteLn ") + request);
            write(*raw, qmsgToWire(request), request);
        }
    }

    bool debug() const { return m_options.settings.Debug; }

    void readLines(Session &session)
    {
        // A readyRead after close or after a refused login is ignored, and its bytes are not read.
        if (session.closing || session.rejected || !session.socket)
            return;
        const QByteArray bytes = session.socket->readAll();
        const QStringList lines = session.splitter.feed(bytes);
        for (const QString &received : lines) {
            // SECURITY: after a refused login the rest of the read is not
            // looked at: a thousand guesses in one write get one answer.
            if (session.closing || session.rejected)
                return;
            handleLine(session, received);
        }
        // The complete lines of this read are handled first; then any over-long line closes the
        // connection.
        if (session.splitter.oversized() > 0 && !session.closing && !session.rejected) {
            trace(QStringLiteral("TcpSrvExecute, line too long, closed ") + session.peer);
            close(session);
        }
    }

    void handleLine(Session &session, QString line)
    {
        QmsgFields f;
        // Of the parse results, BadLength closes the connection and only Message is acted on; any
        // other result is dropped without an answer.
        const QmsgParse parsed = parseQmsg(line, f, debug());
        if (debug()) {
            // SECURITY: the login reply's data is the password.
            const QString shown = parsed == QmsgParse::NoTag
                ? line
                : line.left(qmsg::kHeaderLength) + qmsgTraceData(f.type, f.typeInfo, line.mid(qmsg::kHeaderLength));
            trace(QStringLiteral("TcpSrvExecute, ReadLn ") + shown);
        }
        if (parsed == QmsgParse::BadLength) {
            trace(QStringLiteral("TcpSrvExecute, ReadLn Exception the length field is not hexadecimal"));
            close(session);
            return;
        }
        if (parsed != QmsgParse::Message)
            return;
        // Any other message, including a rule-list request for a single rule number, is ignored
        // without an answer.
        if (f.type == qmsg::kLoginType && f.typeInfo == qmsg::kLoginReplyInfo) {
            login(session, f.data);
        } else if (f.type == qmsg::kRuleListType && f.typeInfo == qmsg::kRuleListRequestInfo
            && f.ruleNumber == qmsg::kAllRules) {
            // SECURITY: the rule list only after a login.
            if (session.loggedIn)
                sendRuleList(session);
            else
                trace(QStringLiteral("TcpSrvExecute, rule list asked before the login, ignored"));
        }
    }

    void login(Session &session, const QString &data)
    {
        QString user;
        QString password;
        // A reply whose data yields no user and password closes the connection at once, without
        // the paced pause.
        if (!qmsgReadLogin(data, user, password)) {
            trace(QStringLiteral("TcpSrvExecute, login reply without user name and password, closed ") + session.peer);
            close(session);
            return;
        }
        const TcpSrvValues &s = m_options.settings;
        // Both compared, always: the time does not tell which one failed.
        const bool userOk = sameSecret(user.toLower(), s.Username.toLower());
        const bool passwordOk = sameSecret(password, s.Password);
        if (userOk && passwordOk) {
            session.loggedIn = true;
            session.loginTimer->stop();
            // Recounted from the sessions rather than incremented, so it always equals
            // loggedInCount().
            m_loggedIn = loggedInCount();
            const QString accepted = buildQmsg(qmsg::kLoginResultType, qmsg::kLoginAcceptedInfo, 0,
                qmsgListToData({ m_options.versionText }, debug()), debug());
            write(session, qmsgToWire(accepted), accepted);
            return;
        }
        // SECURITY: logged whatever the debug switch says, without the
        // password; the answer waits, so guessing is slow.
        debugTrace(true,
            QStringLiteral("TcpSrvExecute, login refused for user '") + forTrace(user) + QStringLiteral("' from ")
                + session.peer);
        // rejected makes readLines stop, and dropOldestStranger skips the session, so its refusal
        // still goes out.
        session.rejected = true;
        session.loginTimer->stop();
        // Only a QPointer to the socket is captured, because the session may be freed before the
        // delay ends; find() then finds nothing.
        QPointer<net::EventSocket> socket = session.socket;
        // The pacer chooses the delay by peer address, so refusals to one address stay spaced
        // however many connections it opens.
        QTimer::singleShot(m_pacer.nextDelayMs(session.address), this, [this, socket] {
            Session *target = find(socket);
            if (!target || !target->socket)
                return;
            const QString rejected = buildQmsg(qmsg::kLoginResultType, qmsg::kLoginRejectedInfo, 0, {}, debug());
            write(*target, qmsgToWire(rejected), rejected);
            // Sent first, then closed.
            target->socket->disconnectFromHost();
        });
    }

    // The MaxCon setting; 0 ("no limit") still has a ceiling.
    int connectionLimit() const
    {
        const int limit = m_options.settings.MaxCon;
        // MaxCon 5 gives 5; MaxCon 0, or a negative value set through setSettings, gives the
        // default limit.
        return limit > 0 ? limit : limits::kRemoteControlDefaultMaxConnections;
    }

    int openCount() const
    {
        // Closing sessions that are still listed are not counted, so a drop makes room at once.
        return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto &s) { return !s->closing; }));
    }

    int openFrom(const QString &address) const
    {
        return int(std::count_if(
            m_sessions.begin(), m_sessions.end(), [&](const auto &s) { return !s->closing && s->address == address; }));
    }

    // The oldest connection that has not logged in (and is not waiting for
    // its refusal) of those from the addresses that hold the most of them.
    bool dropOldestStranger()
    {
        // Rejected sessions are spared so that their paced refusal still goes out.
        const auto stranger = [](const Session &s) { return !s.closing && !s.loggedIn && !s.rejected; };
        std::map<QString, int> strangers;
        for (const auto &s : m_sessions)
            if (stranger(*s))
                ++strangers[s->address];
        // With strangers A:3 and B:1, most is 3 and the first session from A in connection order
        // is closed. With no strangers at all, nothing matches and the result is false.
        int most = 0;
        for (const auto &[address, count] : strangers)
            most = std::max(most, count);
        for (const auto &s : m_sessions) { // in order of connection
            if (stranger(*s) && strangers[s->address] == most) {
                trace(QStringLiteral("TcpSrvConnect, connection limit reached, dropped ") + s->peer
                    + QStringLiteral(" that has not logged in"));
                close(*s);
                return true;
            }
        }
        return false;
    }

    void sendRuleList(Session &session)
    {
        QByteArray block;
        // Each rule goes as its own message with the rule number in the header; the messages are
        // gathered and written in one block.
        for (int i = 0; i < m_rules->Count(); ++i) {
            const QString info = buildQmsg(qmsg::kRuleListType, qmsg::kRuleInfoInfo, m_rules->ruleNumber(i),
                qmsgListToData(m_rules->valueList(i), debug()), debug());
            if (info.isEmpty())
                continue; // a rule number the header cannot carry
            trace(QStringLiteral("TcpSrvWriteMsg, ") + info);
            block += qmsgToWire(info);
        }
        // The line is empty because each message was already traced above.
        write(session, block, {});
    }

    void broadcastPass()
    {
        QByteArray block;
        for (int i = 0; i < m_rules->Count() && m_pass->isActive(); ++i) {
            // Queues are taken, and so emptied, even when nobody is logged in; clients that log in
            // later do not get those lines.
            for (const QString &line : m_rules->takeQueued(i)) {
                if (debug())
                    trace(QStringLiteral("TcpSrvBroadcastMsg to %1 client connections").arg(m_loggedIn.load()));
                block += qmsgToWire(line);
            }
        }
        if (block.isEmpty())
            return;
        // Every logged-in session gets the same block. A client over the pending limit is closed
        // inside write() and is skipped by later passes.
        for (const auto &session : m_sessions)
            if (session->loggedIn && !session->closing)
                write(*session, block, {});
        // Frees the sessions closed during this pass whose sockets are already unconnected.
        removeClosed();
    }

    // Queues `bytes` on the connection; never waits for the peer.
    void write(Session &session, const QByteArray &bytes, const QString &line)
    {
        // Writes to closing sessions or null sockets are dropped here, so callers such as the
        // broadcast need no checks of their own.
        if (!session.socket || session.closing || bytes.isEmpty())
            return;
        if (!line.isEmpty())
            trace(QStringLiteral("TcpSrvWriteMsg, ") + line); // the server never sends a password
        if (!session.socket->write(bytes)) {
            trace(QStringLiteral("TcpSrvWriteMsg, Writeln Exception ") + session.socket->errorString());
            close(session);
            return;
        }
        // The check comes after the write, so a single block larger than maxPendingBytes closes a
        // client that has not read it yet.
        if (session.socket->bytesToWrite() > m_options.maxPendingBytes) {
            trace(
                QStringLiteral("TcpSrvWriteMsg, Writeln Exception the client does not read, dropped ") + session.peer);
            close(session);
        }
    }

    // Marks the session closed and drops its connection. Removal from the
    // list waits for the event loop, so no handler up the stack loses its
    // session.
    void close(Session &session)
    {
        // closing is set before abort, so handlers fired during the abort find the session closing
        // and do nothing.
        session.closing = true;
        if (session.socket)
            session.socket->abort();
        // Because the call is queued, removal runs after the current handlers return; several
        // closes queue several calls, and the later ones find nothing more to remove.
        QMetaObject::invokeMethod(
            this, [this] { removeClosed(); }, Qt::QueuedConnection);
    }

    void removeClosed()
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            Session &s = **it;
            // Sessions marked closing whose socket is still connected stay listed for a later
            // call.
            const bool gone = !s.socket || s.socket->state() == net::EventSocket::State::Unconnected;
            if (s.closing && gone) {
                if (s.socket) {
                    // No signal of the socket or its timer may reach the freed session.
                    s.loginTimer->stop();
                    QObject::disconnect(s.loginTimer, nullptr, this, nullptr);
                    s.socket->onReadyRead = nullptr;
                    s.socket->onDisconnected = nullptr;
                    s.socket->onError = nullptr;
                    // deleteLater rather than delete, because the socket may still be inside one
                    // of its own signal handlers further up the stack.
                    s.socket->deleteLater();
                }
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        m_connections = int(m_sessions.size());
        m_loggedIn = loggedInCount();
    }

    int loggedInCount() const
    {
        int n = 0;
        for (const auto &s : m_sessions)
            n += s->loggedIn && !s->closing ? 1 : 0;
        return n;
    }

    // Matches by socket pointer; the delayed refusal uses it to learn whether its session still
    // exists.
    Session *find(const QPointer<net::EventSocket> &socket)
    {
        for (const auto &s : m_sessions)
            if (s->socket == socket)
                return s.get();
        return nullptr;
    }

    RemoteControlOptions m_options;
    std::shared_ptr<RemoteControlRules> m_rules;
    net::EventListener *m_server = nullptr;
    QTimer *m_pass = nullptr;
    QString m_address;
    bool m_initialised = false;
    std::vector<std::unique_ptr<Session>> m_sessions; // in order of connection
    // Declared after m_options, so the delay is read from options that are already built.
    net::RefusalPacer m_pacer { m_options.failedLoginDelayMs, limits::kMaxTrackedLoginAddresses };
};

RemoteControlServer::RemoteControlServer(RemoteControlOptions options, std::shared_ptr<RemoteControlRules> rules)
    : m_thread(std::make_unique<QThread>())
{
    // OpenSSL loads its configuration on first use, and a thread that does so
    // keeps an error state that is never freed when it ends. Loaded here, on
    // the owner's thread, the server's thread only ever hashes.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    m_thread->setObjectName(QStringLiteral("remote-control"));
    m_worker = new RemoteControlWorker(std::move(options), std::move(rules));
    m_worker->moveToThread(m_thread.get());
    // The worker is deleted in its own thread once that thread's event loop finishes.
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // Blocks until setup() has run in the worker's thread, so the listener and the timer exist
    // before any init or start call.
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->setup(); }, Qt::BlockingQueuedConnection);
}

RemoteControlServer::~RemoteControlServer()
{
    // Stops first, while the thread's event loop still runs, because the blocking call needs that
    // loop.
    stop();
    m_thread->quit();
    m_thread->wait();
}

bool RemoteControlServer::init()
{
    bool ok = false;
    // The [&] captures stay valid only because the call blocks until the lambda has run.
    QMetaObject::invokeMethod(
        m_worker, [&] { ok = m_worker->init(); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool RemoteControlServer::Start()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_worker, [&] { ok = m_worker->start(); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool RemoteControlServer::stop()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_worker, [&] { ok = m_worker->stop(); }, Qt::BlockingQueuedConnection);
    return ok;
}

// The chain stops at the first failure: a failed init() leaves the server stopped and Start()
// uncalled.
bool RemoteControlServer::reInit() { return stop() && init() && Start(); }

void RemoteControlServer::setSettings(const TcpSrvValues &settings)
{
    QMetaObject::invokeMethod(
        m_worker, [this, settings] { m_worker->setSettings(settings); }, Qt::BlockingQueuedConnection);
}

// These getters read the worker's atomics across threads without calling into the worker's thread.
bool RemoteControlServer::listening() const { return m_worker->m_listening; }
quint16 RemoteControlServer::serverPort() const { return quint16(m_worker->m_port.load()); }
int RemoteControlServer::connections() const { return m_worker->m_connections; }
int RemoteControlServer::LoggedIn() const { return m_worker->m_loggedIn; }

} // namespace travesko
