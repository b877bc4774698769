/*
 * Drives one host's connection: the constructor wires the socket callbacks and two timers,
 * tcpClientConnect starts an attempt guarded by a connect time-out, and received bytes pass
 * through the line splitter into handleLine. handleLine answers the login request, asks for all
 * rules once the login is accepted, and fills m_tvl and m_tll at matching indexes. Status texts
 * are kept in m_status and announced by statusTextChanged until takeStatusText empties them.
 * statusTick, called by the main window on each status interval, clears the rule data after a loss
 * and starts the reconnect timer when reconnection is due.
 */
#include "remote_client/rc_host_session.h"

#include "common/remote_control/qmsg.h"
#include "platform/compat/limits.h"

#include "platform/compat/format_date_time.h"

#include <algorithm>

namespace travesko::rc {

namespace {

// The date and time in the locale's short formats, whole seconds, and one
// blank: the stamp the host's own run-time log puts before its lines.
QString logStamp(QDateTime now)
{
    // The milliseconds are dropped so the stamp carries whole seconds, e.g. 12:03:07.845 becomes
    // 12:03:07.
    const QTime t = now.time();
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    return compat::dateTimeToStr(now) + u' ';
}

} // namespace

HostSession::HostSession(int id, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_connectTimeoutMs(limits::kRemoteControlConnectTimeoutMs)
    , m_splitter(limits::kMaxRemoteControlServerLine)
{
    m_settings.DisplayName = QStringLiteral(" Travesko No %1").arg(id);
    // One time-out per attempt: started in tcpClientConnect and stopped by a connect, a connect
    // error or a disconnect.
    m_connectTimeout.setSingleShot(true);
    // The first reconnect comes after 500 ms; the timeout handler below then switches to
    // m_reconnectIntervalMs for later attempts.
    m_reconnect.setInterval(500);
    m_socket.onConnected = [this] {
        m_connectTimeout.stop();
        setStatus(QStringLiteral(" Connected Travesko Host ") + endpoint());
    };
    m_socket.onReadyRead = [this] { readBlocks(); };
    m_socket.onError = [this](const QString &error) {
        // Only an error while a connect is pending sets a status text; an error after the connect
        // was made leaves the status text unchanged.
        if (m_connectTimeout.isActive()) {
            m_connectTimeout.stop();
            // A copy, since replace works in place; CR LF pairs become blanks so the status text
            // stays on one line.
            QString shown = error;
            setStatus(
                QStringLiteral(" Connect exception ") + shown.replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
        }
    };
    connect(&m_connectTimeout, &QTimer::timeout, this, [this] {
        m_socket.abort();
        setStatus(QStringLiteral(" Connect exception Connection timed out"));
    });
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        // The timer stops itself after each attempt, so statusTick restarts it only once that
        // attempt is no longer pending: one attempt per interval, never an abort of a pending
        // connect.
        m_reconnect.setInterval(m_reconnectIntervalMs);
        m_reconnect.stop();
        tcpClientConnect();
    });
}

QString HostSession::endpoint() const { return m_settings.IP + u':' + QString::number(m_settings.Port); }

bool HostSession::connecting() const { return m_socket.state() == net::EventSocket::State::Connecting; }

bool HostSession::tcpClientConnect()
{
    // A new attempt cancels an earlier operator disconnect, so statusTick may reconnect again
    // after a later loss.
    DisconnectOnUserReq = false;
    m_version = QStringLiteral("0.0.0.0");
    ConnectRequested = true;
    setStatus(QStringLiteral(" Connecting Travesko Host ") + endpoint());
    // The old connection is aborted and the splitter rebuilt, so a partial line of the old stream
    // cannot join the first line of the new one.
    m_socket.abort();
    m_splitter = QmsgLineSplitter(limits::kMaxRemoteControlServerLine);
    if (m_settings.Port < 0 || m_settings.Port > 65535) {
        setStatus(QStringLiteral(" Connect exception port out of range"));
        return false;
    }
    // The time-out runs before connectToHost, so an error reported during the call still finds it
    // active and is shown.
    m_connectTimeout.start(m_connectTimeoutMs);
    m_socket.connectToHost(m_settings.IP.trimmed(), quint16(m_settings.Port));
    return true;
}

bool HostSession::tcpClientDisconnect()
{
    setStatus(QStringLiteral(" Disconnecting Travesko Host ") + endpoint());
    m_connectTimeout.stop();
    m_socket.abort();
    // Closed means Unconnected right after the abort; otherwise the status stays at
    // "Disconnecting".
    const bool closed = m_socket.state() == net::EventSocket::State::Unconnected;
    if (closed)
        setStatus(QStringLiteral(" Disconnected Travesko Host ") + endpoint());
    return closed;
}

void HostSession::setStatus(const QString &text)
{
    m_status = text;
    emit statusTextChanged();
}

QString HostSession::takeStatusText()
{
    QString text;
    // The swap leaves m_status empty, so each text is taken only once.
    text.swap(m_status);
    return text;
}

void HostSession::startReconnect(int firstMs)
{
    m_reconnect.setInterval(firstMs);
    m_reconnect.start();
}

bool HostSession::statusTick()
{
    if (Connected())
        return true;
    // Only with data present and no reconnect or connect pending, so dataCleared is emitted once
    // per loss, not on every tick.
    if (!m_reconnect.isActive() && !connecting() && !m_tvl.isEmpty()) {
        m_tvl.clear();
        m_tll.clear();
        emit dataCleared();
    }
    // A pending connect is an attempt in progress: starting the timer now
    // would make its next tick abort that connect.
    if (!DisconnectOnUserReq && m_settings.ReConnect && !ConnectionSetupRCC && ConnectRequested && !connecting()
        && !m_reconnect.isActive())
        m_reconnect.start();
    return false;
}

int HostSession::findRuleIndex(const QString &ruleNumber) const
{
    // The first value list whose item 0 matches wins; empty lists are passed over.
    for (int i = 0; i < m_tvl.size(); ++i)
        if (!m_tvl[i].isEmpty() && m_tvl[i].first() == ruleNumber)
            return i;
    return -1;
}

void HostSession::clearLog(int index)
{
    if (index >= 0 && index < m_tll.size())
        m_tll[index].clear();
}

void HostSession::cutLog(QStringList &log) const
{
    // A negative LogMaxCntRCC counts as 0. With 100 kept and 103 lines, the last 3 go; the log
    // holds the newest first, so these are the oldest.
    const qsizetype keep = std::max(0, m_settings.LogMaxCntRCC);
    if (log.size() > keep)
        log.erase(log.begin() + keep, log.end());
}

void HostSession::send(const QString &line)
{
    // Empty lines and writes while not connected are dropped without notice.
    if (!line.isEmpty() && Connected())
        m_socket.write(qmsgToWire(line));
}

void HostSession::readBlocks()
{
    // feed returns only complete lines; a trailing partial line waits in the splitter for the next
    // block.
    const QStringList lines = m_splitter.feed(m_socket.readAll());
    for (const QString &line : lines)
        handleLine(line);
}

void HostSession::handleLine(QString line)
{
    const bool debug = m_settings.traces();
    QmsgFields f;
    // A piece that is not a whole message (cut, not ours, a bad length field)
    // is skipped; the next line is read as usual.
    if (parseQmsg(line, f, debug) != QmsgParse::Message)
        return;
    if (f.type == qmsg::kLoginType && f.typeInfo == qmsg::kLoginRequestInfo) {
        // SECURITY: built without traces; BuildQmsg hides the login data.
        send(buildQmsg(qmsg::kLoginType, qmsg::kLoginReplyInfo, 0,
            qmsgLoginData(m_settings.Username, m_settings.Password), debug));
        return;
    }
    // The first item of the accepted login is the host's version, shown in the status text before
    // all rules are requested.
    if (f.type == qmsg::kLoginResultType && f.typeInfo == qmsg::kLoginAcceptedInfo) {
        const QStringList items = qmsgDataToList(f.data, debug);
        if (items.isEmpty())
            return;
        m_version = items.first();
        setStatus(QStringLiteral(" Travesko v") + m_version);
        send(buildQmsg(qmsg::kRuleListType, qmsg::kRuleListRequestInfo, qmsg::kAllRules, {}, debug));
        return;
    }
    if (f.type == qmsg::kLoginResultType && f.typeInfo == qmsg::kLoginRejectedInfo) {
        m_version = QStringLiteral("0.0.0.0");
        setStatus(QStringLiteral(" Authentication Error"));
        return;
    }
    const QString ruleNumber = QString::number(f.ruleNumber);
    if (f.type == qmsg::kRuleListType && f.typeInfo == qmsg::kRuleInfoInfo) {
        const QStringList items = qmsgDataToList(f.data, debug);
        if (items.isEmpty())
            return; // never an empty pair of lists
        // A new rule gets a value list and an empty log at the same index, keeping m_tvl and m_tll
        // aligned.
        int index = findRuleIndex(ruleNumber);
        if (index < 0) {
            m_tvl.append(QStringList());
            m_tll.append(QStringList());
            index = int(m_tvl.size()) - 1;
        }
        QStringList &values = m_tvl[index];
        // A value list grows to the item count but never shrinks: with 3 stored items and a 2-item
        // message, item 2 is kept.
        while (values.size() < items.size())
            values.append(QString());
        for (qsizetype i = 0; i < items.size(); ++i)
            values[i] = items[i];
        emit rulesChanged();
        return;
    }
    if (f.type == qmsg::kLogLineType && f.typeInfo == 0) {
        const int index = findRuleIndex(ruleNumber);
        // Log lines of a rule not yet listed are dropped.
        if (index < 0)
            return;
        const QStringList items = qmsgDataToList(f.data, debug);
        if (items.isEmpty())
            return;
        QStringList &log = m_tll[index];
        const QString stamp = logStamp(m_clock());
        // All items of one message share one stamp and each is prepended, so items a, b leave the
        // log starting b, a.
        for (const QString &item : items)
            log.prepend(stamp + item);
        // Cut after prepending, so the oldest lines go.
        cutLog(log);
        emit logLinesAdded(index);
        return;
    }
    if (f.type == qmsg::kRuleStatusType && f.typeInfo == 0) {
        const int index = findRuleIndex(ruleNumber);
        if (index < 0)
            return;
        const QStringList items = qmsgDataToList(f.data, debug);
        // Only item 2, the display text, is replaced, and only when the rule already has at least
        // 3 items.
        if (m_tvl[index].size() >= 3 && !items.isEmpty()) {
            m_tvl[index][2] = items.first();
            emit rulesChanged();
        }
    }
}

} // namespace travesko::rc
