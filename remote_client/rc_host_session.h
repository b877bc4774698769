#pragma once
// One remote host as the remote client sees it, without any widget: the TCP
// connection that logs in and asks for the rule list, the rules' value lists
// (rule number, display name, display text) and run-time log lists, and the
// reconnect state that the main window's status timer drives. The host
// window shows it; tests run it headless.
//
// The client only watches: it sends nothing but the login reply and the
// rule-list request.
//
// Guarantees:
//  1. TCP is a stream: a message split across received blocks is joined;
//     lines end only at LF, and a line longer than a whole message is
//     dropped up to its end. A piece that cannot be parsed is skipped and
//     reading goes on.
//  2. A message whose data decodes to no items never creates rule lists, and
//     the rule search passes over empty lists, so an odd message cannot hide
//     the rules after it.
//  3. Every list is cut to LogMaxCntRCC lines as lines arrive: nothing grows
//     without bound, and the shown rule keeps its newest lines.
//  4. Connects are asynchronous with a time-out; while one is pending the
//     host counts as trying, so the status timer does not start another.
//  5. Every run-time log line is stamped with the local date and time it
//     arrived, as the host's own run-time log stamps it (the protocol
//     carries the line without one).
//  6. Traces only with "Debug" and "Output Debug" both on.
//  7. SECURITY: the password is sent only in the login reply and never
//     reaches a trace or a status text.

#include "common/remote_control/qmsg_wire.h"
#include "platform/compat/date_time.h"
#include "platform/net/event_socket.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace travesko::rc {

// The settings of one host, sections "RCC<n>Common" and "RCC<n>RemoteHost".
struct HostSettings {
    // Traces of the message coding (the login data hidden) are written only
    // when both are set: "Debug" is on unless a file says otherwise and is
    // never written, so "Output Debug" of the connection setup is the switch
    // the operator sees and uses.
    bool Debug = true;
    int LogLevelRCC = 1; // read, no effect
    int LogMaxCntRCC = 100;
    QString DisplayName;
    bool Connect = false; // at start-up
    bool ReConnect = false; // after a lost connection
    QString IP = QStringLiteral("127.0.0.1");
    int Port = 3500;
    QString Username = QStringLiteral("anonymous");
    QString Password; // a secret
    bool OutputDebug = false;
    bool traces() const { return Debug && OutputDebug; }
};

class HostSession : public QObject {
    Q_OBJECT

public:
    explicit HostSession(int id, QObject *parent = nullptr);

    int id() const { return m_id; }
    HostSettings &Settings() { return m_settings; }
    const HostSettings &Settings() const { return m_settings; }

    // Starts a connection attempt to IP:Port (an open connection is closed
    // first); true when the attempt started. The result arrives as a status
    // text: " Connected Travesko Host ..." or " Connect exception ...".
    bool tcpClientConnect();
    // Closes the connection; true when it is closed afterwards.
    bool tcpClientDisconnect();
    bool Connected() const { return m_socket.state() == net::EventSocket::State::Connected; }
    bool connecting() const;

    // The rules in order of first arrival: value lists and run-time logs
    // (newest line first), same index.
    const QList<QStringList> &valueLists() const { return m_tvl; }
    const QList<QStringList> &logLists() const { return m_tll; }
    // Empties the run-time log of the rule at `index` (the "Clear RunTime Log").
    void clearLog(int index);
    void clearTLL() { m_tll.clear(); }
    void clearTVL() { m_tvl.clear(); }
    // Index of the value list whose item 0 is `ruleNumber`, else -1.
    int findRuleIndex(const QString &ruleNumber) const;

    QString version() const { return m_version; }
    // The pending status text, emptied by the call.
    QString takeStatusText();

    // Reconnection (tmrReconnect): the first attempt after `firstMs`, later
    // ones every ReconnectIntervalMs().
    QTimer &reconnectTimer() { return m_reconnect; }
    void startReconnect(int firstMs = 500);
    void setReconnectIntervalMs(int ms) { m_reconnectIntervalMs = ms; }
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    // "Now" for the stamps of arriving log lines (tests).
    void setClock(compat::Clock clock) { m_clock = std::move(clock); }

    // The status timer's step for this host: true when connected. When not,
    // clears the rule data (unless a reconnect is pending) and starts the
    // reconnect timer when reconnection is due.
    bool statusTick();

    bool ConnectRequested = false; // an attempt was made at least once
    bool DisconnectOnUserReq = false; // the operator disconnected
    bool ConnectionSetupRCC = false; // the setup dialog is open for this host

signals:
    void rulesChanged(); // value lists added or changed
    void logLinesAdded(int index);
    void dataCleared();
    void statusTextChanged();

private:
    void setStatus(const QString &text);
    void readBlocks();
    void handleLine(QString line);
    void send(const QString &line);
    void cutLog(QStringList &log) const;
    QString endpoint() const;

    int m_id;
    HostSettings m_settings;
    net::EventSocket m_socket;
    QTimer m_connectTimeout;
    QTimer m_reconnect;
    int m_reconnectIntervalMs = 15000;
    int m_connectTimeoutMs;
    QmsgLineSplitter m_splitter;
    QList<QStringList> m_tvl;
    QList<QStringList> m_tll;
    QString m_version = QStringLiteral("0.0.0.0");
    QString m_status;
    compat::Clock m_clock = compat::stampNow;
};

} // namespace travesko::rc
