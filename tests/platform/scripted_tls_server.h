#pragma once
// A scripted peer for the connection layer's tests: listens on 127.0.0.1 at a
// free port, accepts connections one after the other on its own thread and
// runs the test's script on each (send lines, read lines, switch to TLS with
// a throwaway certificate). Blocking I/O with a receive time-out, so a broken
// client fails the test instead of hanging it.

#include "platform/compat/unique_fd.h"
#include "platform/net/ssl_handles.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace travesko::test {

class ScriptedPeer {
public:
    ScriptedPeer(int fd, SSL_CTX *tls);
    void send(const QByteArray &bytes);
    QByteArray readLine(); // without CRLF; empty at the end or on error
    bool startTls(); // server side of the handshake
    bool sessionReused() const;
    void closeTls(); // close_notify, then waits for the client's
    // The same connection's lines received, in order.
    QList<QByteArray> received;

private:
    int m_fd;
    SSL_CTX *m_tls;
    net::SslPtr m_ssl;
};

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedPeer &peer, int index)>;
    // `tls` (may be null) is the server context startTls() uses; the server does not own it.
    ScriptedServer(Script script, SSL_CTX *tls = nullptr);
    ~ScriptedServer(); // stops accepting and joins the thread
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void run();

    Script m_script;
    SSL_CTX *m_tls;
    UniqueFd m_listener;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_accepted { 0 };
    std::thread m_thread;
};

// Server TLS context from PEM files, TLS 1.2 .. `maxVersion`, stateful session
// cache (with TLS 1.3 this gives single-use tickets).
net::SslCtxPtr makeServerContext(const QString &certFile, const QString &keyFile, int maxVersion);

} // namespace travesko::test
