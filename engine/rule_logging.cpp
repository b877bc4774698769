/*
 * Formats and routes a rule's log lines. SanitizeLogText and MatchesLogFilter are pure helpers
 * that UpdateLogging uses to send one line to the file writer, the run-time list and the
 * remote-control queue; LogStep adds a debug trace first. The file writer is shared between
 * threads under m_logWriterLock, which RestartLogWriter holds while it drops and reopens it.
 * queueQmsg appends to and trims TBL under its lock, but builds a message only for the log and
 * status types while the server is enabled, so PrepareQMSG with any other id queues nothing.
 */
#include "engine/rule_logging.h"

#include "common/debug_trace.h"
#include "common/log_files.h"
#include "common/qmsg.h"
#include "engine/rule.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/path_bytes.h"

#include <algorithm>

namespace travesko::engine {

QString SanitizeLogText(const QString &text)
{
    // A file name that is not valid UTF-8 carries its odd bytes as lone
    // surrogates, which no log file can hold: they are shown as "\xE9".
    QString result = compat::PathForDisplay(text);
    for (QChar &c : result)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return result;
}

bool MatchesLogFilter(const QString &filter, const QString &text)
{
    if (filter.isEmpty())
        return true;
    const QString lower = text.toLower();
    QStringList pieces = filter.split(u';');
    pieces.removeLast(); // after the last ";"
    bool tested = false;
    for (const QString &piece : std::as_const(pieces)) {
        if (compat::Trim(piece).isEmpty())
            continue;
        if (lower.contains(piece))
            return true;
        tested = true;
    }
    // A filter with no ";" at all, such as "abc", leaves no piece after the cut and so lets every
    // text through; "abc;" gives the one piece "abc".
    return !tested;
}

// ---- The rule's logging

void Rule::UpdateLogging(LineLevel level, const QString &text)
{
    const auto settings = Settings();
    // Level and blankness are judged on the raw text, before trimming and sanitising.
    if (!LogsAt(level, settings->LogLevel) || compat::Trim(text).isEmpty())
        return;
    // Trailing blanks and line ends carry nothing; a "?" for each would.
    const QString safe = SanitizeLogText(compat::TrimRight(text));

    // Both filters are tested on the unsanitised text; MatchesLogFilter lower-cases it, so a line
    // that differs only in case still matches.
    if (settings->Logging && MatchesLogFilter(settings->LogFilter, text)) {
        std::lock_guard lock(m_logWriterLock);
        if (m_logWriter)
            m_logWriter->Add(settings->LogPrefixTag + u' ', SanitizeLogText(settings->DisplayName) + safe);
    }
    if (MatchesLogFilter(settings->RTLogFilter, text)) {
        m_logList.InsertIncTimeAndTrim(compat::Trim(safe), settings->LogMaxCnt);
        // The queue is trimmed to LogMaxCnt even while remote control is off: queueQmsg then
        // appends nothing but still trims.
        queueQmsg(kQmsgLogLine, QmsgBreaksToBlanks(compat::TrimRight(text)), settings->LogMaxCnt);
    }
}

void Rule::LogStep(LineLevel level, const QString &text)
{
    const auto settings = Settings();
    // The debug trace is written whatever the log level; only the routing below depends on
    // LogLevel.
    DebugTrace(settings->VidaDi2Debug, SanitizeLogText(settings->DisplayName + text));
    UpdateLogging(level, text);
}

void Rule::PrepareQMSG(int id, const QString &data) { queueQmsg(id, data, std::nullopt); }

bool Rule::LogWriterOpen() const
{
    std::lock_guard lock(m_logWriterLock);
    return m_logWriter != nullptr;
}

Status Rule::RestartLogWriter()
{
    const auto settings = Settings();
    // With logging off, any writer already open is left as it is; UpdateLogging stops using it
    // because it checks Logging too.
    if (!settings->Logging)
        return {};
    const QString fileName = Names().LogFileName;
    // UpdateLogging writes only while it holds this lock, so once it is held
    // no thread is inside the old writer, and none can reach it after.
    std::lock_guard lock(m_logWriterLock);
    m_logWriter.reset();
    return InitLogFile(m_logWriter, RuleLogFileOptions(*settings, fileName));
}

LogFileOptions RuleLogFileOptions(const RuleSettings &s, const QString &fileName)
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

void Rule::queueQmsg(int id, const QString &data, std::optional<int> trimTo)
{
    QString message;
    if ((id == kQmsgLogLine || id == kQmsgRuleStatus) && remoteControlEnabled()) {
        const auto settings = Settings();
        message = BuildQmsg(id, 0, settings->RegExFileId, QmsgStringToData(SanitizeLogText(QmsgBreaksToBlanks(data))),
            settings->VidaDi2Debug);
    }
    if (message.isEmpty() && !trimTo)
        return;
    auto queue = m_tbl.Lock();
    if (!message.isEmpty())
        queue->append(message);
    if (trimTo) {
        // A negative LogMaxCnt counts as 0 and empties the queue.
        const qsizetype keep = std::max(0, *trimTo);
        if (queue->size() > keep)
            queue->remove(0, queue->size() - keep);
    }
}

bool Rule::remoteControlEnabled() const { return liveGlobals()->TcpSrv.Enable; }

} // namespace travesko::engine
