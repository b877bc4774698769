/*
 * Turns service events into syslog records and sends each one to the local syslog socket, falling
 * back to stderr. SyslogEventLog::write builds a record with record() and sends it over a datagram
 * socket under one mutex. If the socket cannot be reached or a send fails, the entry goes to
 * stderr and m_onStderr records that for wroteToStderr(). CaptureEventLog keeps the entries in
 * memory instead. The serviceText helpers word the service's own events alike.
 */
#include "platform/os/event_log.h"

#include "platform/compat/limits.h"
#include "platform/os/unix_socket.h"

#include <cstdio>
#include <ctime>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace travesko::os {

namespace {

int severity(EventType type)
{
    switch (type) {
    case EventType::Information:
        return LOG_INFO;
    case EventType::Warning:
        return LOG_WARNING;
    case EventType::Error:
        return LOG_ERR;
    }
    // Reached only for a value outside the enum; it is logged as an error.
    return LOG_ERR;
}

// RFC 3164 section 4.1.2: "Mmm dd hh:mm:ss" in local time, English month
// names whatever the process locale, the day padded with a space.
QByteArray timestamp()
{
    static const char *const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    char text[32];
    // `% 12` keeps the month index inside the table. Example: 5 March, 09:07:03 gives "Mar  5
    // 09:07:03".
    std::snprintf(text, sizeof(text), "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12], local.tm_mday, local.tm_hour,
        local.tm_min, local.tm_sec);
    return QByteArray(text);
}

QString serviceText(const QString &baseName, const QString &versionText, const QString &what)
{
    return QStringLiteral("Service ") + baseName + QStringLiteral(" v") + versionText + u' ' + what;
}

// "ident[pid]: message", the part of a record after the priority and time.
QByteArray taggedMessage(const QString &ident, const QString &message)
{
    return ident.toUtf8() + '[' + QByteArray::number(::getpid()) + "]: " + message.toUtf8();
}

} // namespace

SyslogEventLog::SyslogEventLog(QString ident, QString socketPath)
    : m_ident(std::move(ident))
    , m_socketPath(std::move(socketPath))
{
}

QByteArray SyslogEventLog::record(const QString &ident, EventType type, const QString &message)
{
    // PRI combines facility and severity. LOG_DAEMON (24) | LOG_WARNING (4) gives "<28>".
    QByteArray line = '<' + QByteArray::number(LOG_DAEMON | severity(type)) + '>' + timestamp() + ' '
        + taggedMessage(ident, message);
    // The cut keeps the priority, time and tag, because they come first.
    line.truncate(static_cast<qsizetype>(limits::kMaxLineLength));
    return line;
}

void SyslogEventLog::write(EventType type, const QString &message)
{
    const QByteArray line = record(m_ident, type, message);
    // One lock covers both the socket and the reconnect, since several threads may write.
    std::lock_guard lock(m_mutex);
    // A send can fail once after the syslog daemon restarted; connect again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_socket.valid()) {
            auto socket = connectUnixDatagram(m_socketPath);
            if (!socket)
                break;
            m_socket = std::move(socket).value();
        }
        if (sendDatagram(m_socket.get(), line, m_socketPath)) {
            // Cleared so that wroteToStderr() describes only the latest entry.
            m_onStderr = false;
            return;
        }
        m_socket.reset();
    }
    const QByteArray fallback = taggedMessage(m_ident, message) + '\n';
    std::fwrite(fallback.constData(), 1, static_cast<std::size_t>(fallback.size()), stderr);
    m_onStderr = true;
}

// Only tries to connect; the descriptor is discarded at once.
bool systemLogAnswers(const QString &socketPath) { return connectUnixDatagram(socketPath).ok(); }

void CaptureEventLog::write(EventType type, const QString &message)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back({ type, message });
}

std::vector<EventEntry> CaptureEventLog::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

QStringList CaptureEventLog::messages() const
{
    QStringList result;
    // Copies the entries under the lock first, so the loop runs without holding it.
    for (const EventEntry &entry : entries())
        result << entry.message;
    return result;
}

QString serviceEventText(const QString &baseName, const QString &versionText, ServiceEvent event)
{
    switch (event) {
    case ServiceEvent::Started:
        return serviceText(baseName, versionText, QStringLiteral("Started"));
    case ServiceEvent::Stopped:
        return serviceText(baseName, versionText, QStringLiteral("Stopped"));
    case ServiceEvent::Paused:
        return serviceText(baseName, versionText, QStringLiteral("Paused"));
    case ServiceEvent::Continued:
        return serviceText(baseName, versionText, QStringLiteral("Continued"));
    }
    return {};
}

QString serviceExceptionText(const QString &baseName, const QString &versionText, const QString &message)
{
    // The trailing space separates the word "Exception" from the message.
    return serviceText(baseName, versionText, QStringLiteral("Exception ")) + message;
}

} // namespace travesko::os
