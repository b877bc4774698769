#pragma once
// The service's event log: syslog with the service's name as ident under the
// daemon facility, where an operator finds it with journalctl or in
// /var/log/syslog. The entry texts of the service's own steps are built here
// too, so that every writer words them alike.

#include "platform/compat/unique_fd.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace travesko::os {

// The local system log's socket (syslog(3) writes there too).
inline constexpr char16_t kSystemLogSocket[] = u"/dev/log";

// Whether a system log takes datagrams at `socketPath`. Without one (a
// container, a minimal system) syslog(3) drops every line silently.
bool systemLogAnswers(const QString &socketPath = QString::fromUtf16(kSystemLogSocket));

enum class EventType {
    Information, // LOG_INFO: start, stop, pause, continue
    Warning, // LOG_WARNING
    Error, // LOG_ERR
};

struct EventEntry {
    EventType type = EventType::Information;
    QString message;
};

// Thread-safe writers: rule threads may report too.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void write(EventType type, const QString &message) = 0;
    // Whether the last entry went to stderr, where an operator at a terminal
    // sees it already (so nobody needs to print it a second time).
    virtual bool wroteToStderr() const { return false; }
};

// Writes each entry as one RFC 3164 datagram to the local syslog socket
// itself: openlog(3) keeps a single process-wide ident, which the debug trace
// already sets to the base name, while these entries must carry the service's
// name. When no syslog socket answers (a container, a minimal system) the entry
// goes to stderr as "ident[pid]: message", which systemd also collects.
class SyslogEventLog : public EventLog {
public:
    explicit SyslogEventLog(QString ident, QString socketPath = QStringLiteral("/dev/log"));
    void write(EventType type, const QString &message) override;
    bool wroteToStderr() const override { return m_onStderr.load(); }

    // One record: "<PRI>Mmm dd hh:mm:ss ident[pid]: message", PRI the daemon
    // facility with the entry's severity (RFC 3164 section 4.1).
    static QByteArray record(const QString &ident, EventType type, const QString &message);

private:
    const QString m_ident;
    const QString m_socketPath;
    std::mutex m_mutex;
    UniqueFd m_socket; // connected lazily, again after a failed send
    std::atomic_bool m_onStderr { false };
};

// Keeps every entry, for tests.
class CaptureEventLog : public EventLog {
public:
    void write(EventType type, const QString &message) override;
    std::vector<EventEntry> entries() const;
    QStringList messages() const;

private:
    mutable std::mutex m_mutex;
    std::vector<EventEntry> m_entries;
};

enum class ServiceEvent { Started, Stopped, Paused, Continued };

// "Service " + base name + " v" + version + " Started" (or Stopped, Paused, Continued).
QString serviceEventText(const QString &baseName, const QString &versionText, ServiceEvent event);
// "Service " + base name + " v" + version + " Exception " + message.
QString serviceExceptionText(const QString &baseName, const QString &versionText, const QString &message);

} // namespace travesko::os
