#include "common/logs/debug_trace.h"

#include "platform/os/event_log.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>
#include <syslog.h>

namespace travesko {

namespace {

class SyslogSink : public DebugSink {
public:
    explicit SyslogSink(const QString &ident)
        : m_ident(ident.toLocal8Bit())
    {
        // openlog keeps the pointer: m_ident lives as long as the sink.
        openlog(m_ident.constData(), LOG_PID, LOG_USER);
    }
    ~SyslogSink() override { closelog(); }
    void write(const QString &line) override
    {
        const QByteArray bytes = line.toUtf8();
        syslog(LOG_DEBUG, "%s", bytes.constData());
    }

private:
    QByteArray m_ident;
};

class StderrSink : public DebugSink {
public:
    void write(const QString &line) override
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    }
};

std::shared_ptr<DebugSink> &sinkSlot()
{
    static std::shared_ptr<DebugSink> slot;
    return slot;
}

} // namespace

std::shared_ptr<DebugSink> makeSyslogDebugSink(const QString &ident) { return std::make_shared<SyslogSink>(ident); }

std::shared_ptr<DebugSink> makeStderrDebugSink() { return std::make_shared<StderrSink>(); }

std::shared_ptr<DebugSink> makeSystemDebugSink(const QString &ident, const QString &systemLogSocket)
{
    const bool systemLog = systemLogSocket.isEmpty() ? os::systemLogAnswers() : os::systemLogAnswers(systemLogSocket);
    return systemLog ? makeSyslogDebugSink(ident) : makeStderrDebugSink();
}

void CaptureDebugSink::write(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_lines.append(line);
}

QStringList CaptureDebugSink::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void CaptureDebugSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

void setDebugSink(std::shared_ptr<DebugSink> sink) { std::atomic_store(&sinkSlot(), std::move(sink)); }

std::shared_ptr<DebugSink> debugSink() { return std::atomic_load(&sinkSlot()); }

void debugTrace(bool flag, const QString &text)
{
    if (!flag)
        return;
    if (const auto sink = debugSink())
        sink->write(QString::fromUtf16(kDebugTracePrefix) + text);
}

} // namespace travesko
