#pragma once
// Set-up and closing of a log-file writer (the rules' log files, the FTP server's
// log), and the claim list that keeps two rules off one log file.

#include "common/debug_trace.h"
#include "common/thread_string_list.h"
#include "platform/compat/result.h"
#include "platform/log/log_writer.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace travesko {

// The lines of a start- or stop-tag text: the text split at ";", each item whose
// trimmed form is not empty, unchanged (";a; ;b" gives "a" and "b").
QStringList SplitLogTags(const QString &tags);

// enable set: creates the writer when `writer` holds none and configures it (file
// name, size limit of `sizeLimitMb` MB when `useSizeLimit`, append, generations,
// a size check every 60 s). With `start` set and a usable folder it starts the
// writer and writes the start-tag lines; the folder of `fileName` is usable when
// it exists, or, with `createFolder`, once it is created with its parents. An
// unusable folder leaves the writer configured but not started, nothing logged,
// and the answer names the folder.
// A writer already running keeps its settings until it is started again:
// callers that change them free the writer first.
// enable not set: writes the stop-tag lines, stops the writer (everything queued
// is written) and frees it; nothing when there is no writer.
Status InitLogFile(bool enable, std::unique_ptr<LogWriter> &writer, bool append, bool start, const QString &stopTags,
    const QString &startTags, bool createFolder, const QString &fileName, int generations, int sizeLimitMb,
    bool useSizeLimit);

// True when another rule already claimed `logName` in `logFiles` (entries
// "id;name", names compared without regard to case); otherwise appends
// "ruleId;logName" and answers false. Entries are never removed. Not thread-safe:
// called while the rules load and from the log options, one at a time.
bool LogNameExist(const Trace &trace, int ruleId, QStringList &logFiles, const QString &logName);
// The same on a shared list, holding its lock across the check and the claim.
bool LogNameExist(const Trace &trace, int ruleId, TThreadStringList &logFiles, const QString &logName);

} // namespace travesko
