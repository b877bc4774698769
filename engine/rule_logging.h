#pragma once
// The rule's logging routine and its pieces.
//
// UpdateLogging(level, text) is called by every step of the engine, from any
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

#include "common/log_files.h"

#include <QString>

namespace travesko::engine {

struct RuleSettings;

// The rule log's writer options: append, the size limit in force, the tags,
// folder, generations and size from the settings, started when enabled.
LogFileOptions RuleLogFileOptions(const RuleSettings &s, const QString &fileName);

// Every character below U+0020 and U+007F replaced by "?", and the odd bytes
// of a file name that is not UTF-8 shown as "\xE9" (compat::PathForDisplay).
QString SanitizeLogText(const QString &text);

// The filter test: true for an empty filter. Otherwise the filter is cut at
// every ";" (text after the last ";" is ignored; stored filters end with
// ";"); each piece that is not blank is searched, as it stands, in the
// lower-cased text; true when one occurs, false when pieces were tested and
// none occurred, true when there was no piece to test (";"). Stored filters
// are lower case, so the test ignores case.
bool MatchesLogFilter(const QString &filter, const QString &text);

// Remote-control message types the rule queues.
inline constexpr int kQmsgLogLine = 4;
inline constexpr int kQmsgRuleStatus = 5;

} // namespace travesko::engine
