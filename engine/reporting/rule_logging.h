#pragma once
// The rule's log part (RuleLogger) and its pieces.
//
// RuleLogger::line(level, text) is called by every step of the engine, from any
// thread. A line is logged when its level is at most the rule's "LogLevel"
// and it is not blank:
//   1. to the rule's log file, when "Logging" is on and "LogFilter" lets it
//      through: "LogPrefixTag" (its tags such as "{now}" expanded), a blank,
//      the display name and the text;
//   2. when "RTLogFilter" lets it through: at the top of the run-time log
//      (LogList, stamped, newest first, at most "LogMaxCnt" lines) and, while
//      the remote-control server is enabled, as a log message (type 4) at the
//      end of the remote-control queue TBL (at most "LogMaxCnt" lines, the
//      oldest dropped). Insertion and trimming are one locked step each, so
//      threads logging at once never trim the same line twice.
// Log levels: 0 always (the web page's requests), 1 results and errors,
// 2 steps of the threads and of connections, 3 locked files, 5 destination
// memory, 8 change notification, 10 every step.
//
// SECURITY: file names come from outside (remote listings, mail attachments,
// local names may hold CR or LF). Control characters become "?" before a text
// is stored anywhere (CR and LF a blank in a remote-control message, which is
// also cut to the length one message can carry), so a name cannot forge a log
// line, a run-time log entry or a remote-control message line.

#include "common/logs/log_files.h"
#include "common/logs/log_level.h"
#include "engine/reporting/log_safe_text.h"

#include "common/system/thread_string_list.h"
#include "platform/compat/result.h"
#include "platform/log/log_writer.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace travesko::engine {

class RuleSettingsSnapshot;
struct RuleSettings;

// The filter test: true for an empty filter. Otherwise the filter is cut at
// every ";" (text after the last ";" is ignored; stored filters end with
// ";"); each piece that is not blank is searched, as it stands, in the
// lower-cased text; true when one occurs, false when pieces were tested and
// none occurred, true when there was no piece to test (";"). Stored filters
// are lower case, so the test ignores case.
bool matchesLogFilter(const QString &filter, const QString &text);

// The log-file options of a rule's settings; `enable` and `start` are left
// set, the callers change what differs.
LogFileOptions ruleLogFileOptions(const RuleSettings &s, const QString &fileName);

// Remote-control message types the rule queues.
inline constexpr int kQmsgLogLine = 4;
inline constexpr int kQmsgRuleStatus = 5;

// The rule's log: its log file's writer, the run-time log and the queue of
// remote-control messages. Every member may be called from any thread.
class RuleLogger {
public:
    // `settings` gives the level, filters and names at each line;
    // `remoteControlEnabled` answers whether the remote-control server is on
    // now ([TcpSrv] Enable).
    RuleLogger(const RuleSettingsSnapshot &settings, std::function<bool()> remoteControlEnabled);
    RuleLogger(const RuleLogger &) = delete;
    RuleLogger &operator=(const RuleLogger &) = delete;

    // Logs one line by level and filters to the log file, the run-time log
    // and the remote-control queue (see above).
    void line(LineLevel level, const QString &text);
    // One step text: to the debug output (display name + text, when "Debug"
    // is set) and through line().
    void step(LineLevel level, const QString &text);
    // Queues a log-line (4) or rule-status (5) message for the remote-control
    // clients while the server is enabled; other types do nothing.
    void queueMessage(int id, const QString &data);

    // The load starts the writer from `settings` ("Logging" on: append, size
    // limit in force) and the destruction stops it, writing the stop-tag lines
    // as the file's last lines.
    Status startWriter(const RuleSettings &settings, const QString &fileName);
    void stopWriter(const QString &stopTags);
    // The log options were saved: while "Logging" is on, the writer is
    // replaced by one set up from the current settings (the old one writes
    // what it has queued and is freed). Under the writer lock, so no thread
    // logging at the same time writes through a freed writer.
    Status restartWriter();
    // Whether there is a writer (while "Logging" is on). The writer itself is
    // never handed out: a pointer kept outside the lock could outlive it.
    bool writerOpen() const;

    // The run-time log ("LogList"), newest line first.
    ThreadStringList &runTimeLog() { return m_runTimeLog; }
    // The remote-control queue ("TBL"): messages the server sends on.
    ThreadStringList &remoteQueue() { return m_remoteQueue; }

private:
    // Appends a message to the queue and, with `trimTo`, drops its oldest
    // lines beyond that many, in one lock hold.
    void queue(int id, const QString &data, std::optional<int> trimTo);
    // line() with the settings already at hand.
    void line(const RuleSettings &settings, LineLevel level, const QString &text);

    const RuleSettingsSnapshot &m_settings;
    const std::function<bool()> m_remoteControlEnabled;
    ThreadStringList m_remoteQueue;
    ThreadStringList m_runTimeLog;
    mutable std::mutex m_writerLock; // the writer pointer: set up, replaced and closed while jobs log
    std::unique_ptr<LogWriter> m_writer;
};

} // namespace travesko::engine
