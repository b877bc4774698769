#pragma once
// A remote-control server on 127.0.0.1 over rules the test fills, and a
// line client of our own that speaks to it with blocking reads.

#include "common/remote_control/qmsg.h"
#include "common/remote_control/qmsg_wire.h"
#include "servers/remote_control/remote_control_server.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace travesko::test {

// Rules whose value lists and queues the test sets; thread-safe, like the
// engine's lists.
class FakeRemoteRules : public RemoteControlRules {
public:
    struct Rule {
        int number;
        QStringList values;
        QStringList queue;
    };
    void add(int number, const QString &name, const QString &image = QStringLiteral("3"))
    {
        std::lock_guard lock(m_mutex);
        m_rules.push_back({ number, { QString::number(number), name, name + u';' + image }, {} });
    }
    // Queues a log line as the engine does.
    void Log(int index, const QString &text)
    {
        std::lock_guard lock(m_mutex);
        Rule &r = m_rules[std::size_t(index)];
        r.queue.append(buildQmsg(qmsg::kLogLineType, 0, r.number, qmsgStringToData(qmsgBreaksToBlanks(text)), false));
    }
    void setStatus(int index, const QString &text)
    {
        std::lock_guard lock(m_mutex);
        Rule &r = m_rules[std::size_t(index)];
        r.values[2] = text;
        r.queue.append(buildQmsg(qmsg::kRuleStatusType, 0, r.number, qmsgStringToData(text), false));
    }
    int queued() const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const Rule &r : m_rules)
            n += int(r.queue.size());
        return n;
    }
    int Count() const override
    {
        std::lock_guard lock(m_mutex);
        return int(m_rules.size());
    }
    int ruleNumber(int index) const override
    {
        std::lock_guard lock(m_mutex);
        return m_rules[std::size_t(index)].number;
    }
    QStringList valueList(int index) override
    {
        std::lock_guard lock(m_mutex);
        return m_rules[std::size_t(index)].values;
    }
    QStringList takeQueued(int index) override
    {
        std::lock_guard lock(m_mutex);
        QStringList lines;
        lines.swap(m_rules[std::size_t(index)].queue);
        return lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
};

inline TcpSrvValues loopbackSettings(const QString &user = QStringLiteral("anonymous"), const QString &password = {})
{
    TcpSrvValues s;
    s.Enable = true;
    s.IP = QStringLiteral("127.0.0.1");
    s.Port = 0; // the system chooses
    s.Username = user;
    s.Password = password;
    return s;
}

// A blocking client of our own.
class LineClient {
public:
    // `from`: a loopback source address (127.0.0.2 ...), as another peer.
    bool Connect(quint16 port, const QString &from = {})
    {
        if (!from.isEmpty() && !m_socket.bind(QHostAddress(from)))
            return false;
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(10000);
    }
    void send(const QString &line)
    {
        m_socket.write(qmsgToWire(line));
        m_socket.waitForBytesWritten(10000);
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(10000);
    }
    // The next line, or a null string when none comes within `ms` or the
    // connection closes.
    QString next(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (m_lines.isEmpty()) {
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
                return QString();
            m_lines += m_splitter.feed(m_socket.readAll());
            if (deadline.hasExpired() && m_lines.isEmpty())
                return QString();
        }
        return m_lines.takeFirst();
    }
    // True when the server closes the connection (with no line before it).
    bool closedWithoutLine(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
            m_lines += m_splitter.feed(m_socket.readAll());
        }
        m_lines += m_splitter.feed(m_socket.readAll());
        return m_socket.state() != QAbstractSocket::ConnectedState && m_lines.isEmpty();
    }
    // Logs in with the given account; the server's answer.
    QString Login(const QString &user, const QString &password)
    {
        if (next() != QStringLiteral("QMSG000110000000"))
            return QStringLiteral("<no login request>");
        send(buildQmsg(1, 2, 0, qmsgLoginData(user, password), false));
        return next();
    }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QmsgLineSplitter m_splitter { 1 << 17 };
    QStringList m_lines;
};

} // namespace travesko::test
