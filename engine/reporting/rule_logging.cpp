#include "engine/reporting/rule_logging.h"

#include "common/logs/debug_trace.h"
#include "common/logs/log_files.h"
#include "common/remote_control/qmsg.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/path_bytes.h"

#include <algorithm>

namespace travesko::engine {

bool matchesLogFilter(const QString &filter, const QString &text)
{
    if (filter.isEmpty())
        return true;
    const QString lower = text.toLower();
    QStringList pieces = filter.split(u';');
    pieces.removeLast(); // after the last ";"
    bool tested = false;
    for (const QString &piece : std::as_const(pieces)) {
        if (compat::trim(piece).isEmpty())
            continue;
        if (lower.contains(piece))
            return true;
        tested = true;
    }
    return !tested;
}

// ---- The rule's log

RuleLogger::RuleLogger(const RuleSettingsSnapshot &settings, std::function<bool()> remoteControlEnabled)
    : m_settings(settings)
    , m_remoteControlEnabled(std::move(remoteControlEnabled))
{
}

void RuleLogger::line(LineLevel level, const QString &text) { line(*m_settings.current(), level, text); }

void RuleLogger::line(const RuleSettings &settings, LineLevel level, const QString &text)
{
    if (!logsAt(level, settings.LogLevel) || compat::trim(text).isEmpty())
        return;
    // Trailing blanks and line ends carry nothing; a "?" for each would.
    const QString safe = sanitizeLogText(compat::trimRight(text));

    if (settings.Logging && matchesLogFilter(settings.LogFilter, text)) {
        std::lock_guard lock(m_writerLock);
        if (m_writer)
            m_writer->add(settings.LogPrefixTag + u' ', sanitizeLogText(settings.DisplayName) + safe);
    }
    if (matchesLogFilter(settings.RTLogFilter, text)) {
        m_runTimeLog.insertIncTimeAndTrim(compat::trim(safe), settings.LogMaxCnt);
        queue(kQmsgLogLine, qmsgBreaksToBlanks(compat::trimRight(text)), settings.LogMaxCnt);
    }
}

void RuleLogger::step(LineLevel level, const QString &text)
{
    // Every step of every scan passes here: a line that goes nowhere costs
    // no look at the snapshot.
    if (!m_settings.debug() && !logsAt(level, m_settings.logLevel()))
        return;
    // One look at the settings for both.
    const auto settings = m_settings.current();
    if (settings->VidaDi2Debug) // the text is built only for a trace that is on
        debugTrace(true, sanitizeLogText(settings->DisplayName + text));
    line(*settings, level, text);
}

void RuleLogger::queueMessage(int id, const QString &data) { queue(id, data, std::nullopt); }

bool RuleLogger::writerOpen() const
{
    std::lock_guard lock(m_writerLock);
    return m_writer != nullptr;
}

Status RuleLogger::startWriter(const RuleSettings &s, const QString &fileName)
{
    std::lock_guard lock(m_writerLock);
    LogFileOptions options = ruleLogFileOptions(s, fileName);
    options.enable = s.Logging;
    return initLogFile(m_writer, options);
}

void RuleLogger::stopWriter(const QString &stopTags)
{
    std::lock_guard lock(m_writerLock);
    // Closing a writer cannot fail (only starting one can).
    LogFileOptions close;
    close.enable = false;
    close.stopTags = stopTags;
    (void)initLogFile(m_writer, close);
}

Status RuleLogger::restartWriter()
{
    const auto settings = m_settings.current();
    if (!settings->Logging)
        return {};
    const QString fileName = m_settings.names().LogFileName;
    // line() writes only while it holds this lock, so once it is held no
    // thread is inside the old writer, and none can reach it after.
    std::lock_guard lock(m_writerLock);
    m_writer.reset();
    return initLogFile(m_writer, ruleLogFileOptions(*settings, fileName));
}

void RuleLogger::queue(int id, const QString &data, std::optional<int> trimTo)
{
    QString message;
    if ((id == kQmsgLogLine || id == kQmsgRuleStatus) && m_remoteControlEnabled && m_remoteControlEnabled()) {
        const auto settings = m_settings.current();
        message = buildQmsg(id, 0, settings->RegExFileId, qmsgStringToData(sanitizeLogText(qmsgBreaksToBlanks(data))),
            settings->VidaDi2Debug);
    }
    if (message.isEmpty() && !trimTo)
        return;
    auto queue = m_remoteQueue.lock();
    if (!message.isEmpty())
        queue->append(message);
    if (trimTo) {
        const qsizetype keep = std::max(0, *trimTo);
        if (queue->size() > keep)
            queue->remove(0, queue->size() - keep);
    }
}

LogFileOptions ruleLogFileOptions(const RuleSettings &s, const QString &fileName)
{
    LogFileOptions options;
    options.stopTags = s.LogStopTag;
    options.startTags = s.LogStartTag;
    options.createFolder = s.CreateLogFolder;
    options.fileName = fileName;
    options.generations = s.LogHisCnt;
    options.sizeLimitMb = s.LogSize;
    return options;
}

} // namespace travesko::engine
