#pragma once
// The remote-control server: remote clients log in, fetch the rule list and
// then receive every new run-time log line and rule-status change of every
// rule. It only reports; no message changes a rule. The messages and their
// bytes are in common/remote_control/qmsg.h and common/remote_control/qmsg_wire.h.
//
// Course of a connection: the server sends the login request; the client
// answers with its user name and password; the server answers "login
// accepted" (with its version) or, after a pause, "login rejected" and
// closes. After the login the client asks for the rule list and gets one
// rule-information message per rule; from then on it receives the lines
// the 50 ms pass takes from the rules' queues, rule by rule.
//
// Guarantees:
//  1. SECURITY: nothing but the login is answered before a login succeeds:
//     no rule information, no broadcast line. A connection that has not
//     logged in within 10 seconds of its connect is closed, whatever it
//     sends meanwhile; a failed login is answered only after a pause,
//     traced with the peer and the user name (never the password), and
//     closes the connection; nothing after it in the same read is looked
//     at. Refusals to one address are at least the pause apart, however
//     many connections it uses.
//  1a. SECURITY: at most limits::kRemoteControlMaxConnectionsPerAddress
//     connections from one address, and at most MaxCon in all (MaxCon 0:
//     limits::kRemoteControlDefaultMaxConnections). A full server makes room
//     for a newcomer by dropping the oldest connection that has not logged
//     in, from the address that holds the most of them. The listener rests
//     when the process runs out of descriptors instead of spinning.
//  2. SECURITY: user name and password are compared in constant time (their
//     SHA-256 digests with CRYPTO_memcmp), so the time of a refusal tells
//     nothing about how much of the password was right.
//  3. A client line longer than limits::kMaxRemoteControlClientLine, or one
//     whose length field is not hexadecimal, closes that connection; no line
//     is ever read in pieces.
//  4. One thread owns the listener, every connection and the 50 ms pass, so
//     lines to one connection never interleave. Writes never block it: a
//     client that stops reading is dropped once its unsent bytes pass
//     limits::kMaxRemoteControlPendingBytes, and the others keep receiving.
//  5. The rules' queues are emptied every 50 ms from Start() on, whether or
//     not the listener could bind and whether or not anyone is connected.
//  6. No message names a path: the server reads and writes no file.
//
// The owner calls Init/Start/Stop/ReInit from its own thread; each returns
// when the server's thread has done it.

#include "common/system/global_settings.h"

#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace travesko {

// What the server reads of the rules, from its own thread. The rule list
// never changes while the program runs.
class RemoteControlRules {
public:
    virtual ~RemoteControlRules() = default;
    virtual int Count() const = 0;
    // The rule number ("RegExFileId") of the rule at `index`.
    virtual int ruleNumber(int index) const = 0;
    // The rule's value list: rule number, display name, display text.
    virtual QStringList valueList(int index) = 0;
    // Every message line queued by the rule since the last call, oldest first;
    // the queue is empty afterwards.
    virtual QStringList takeQueued(int index) = 0;
};

struct RemoteControlOptions {
    TcpSrvValues settings;
    QString versionText; // the host's version, sent with "login accepted"
    // Seams for tests; the defaults are the program's.
    int loginTimeoutMs;
    int failedLoginDelayMs;
    long long maxPendingBytes;
    int passIntervalMs = 50;
    RemoteControlOptions();
};

class RemoteControlWorker;

class RemoteControlServer {
public:
    RemoteControlServer(RemoteControlOptions options, std::shared_ptr<RemoteControlRules> rules);
    // Stops the server and ends its thread.
    ~RemoteControlServer();
    RemoteControlServer(const RemoteControlServer &) = delete;
    RemoteControlServer &operator=(const RemoteControlServer &) = delete;

    // Takes the settings (trace "TcpSrv, Init Tcp Server"); false for a bind
    // address that is not an IPv4 address or a port out of range.
    bool init();
    // Listens (trace "TcpSrv, Start Tcp Server") and starts the 50 ms pass in
    // any case; true when listening.
    bool Start();
    // Stops the pass, then closes the listener and every connection.
    bool stop();
    // Stop, Init, Start, up to the first that fails.
    bool reInit();
    // New settings for the next Init (the setup dialog's re-init).
    void setSettings(const TcpSrvValues &settings);

    bool listening() const;
    // The port listened on (the given one, or the one the system chose for 0).
    quint16 serverPort() const;
    // Open connections, and those of them that have logged in.
    int connections() const;
    int LoggedIn() const;

private:
    std::unique_ptr<QThread> m_thread;
    RemoteControlWorker *m_worker = nullptr; // lives in m_thread
};

} // namespace travesko
