#pragma once
// Set-up and closing of a log-file writer (the rules' log files, the FTP server's
// log), and the claim list that keeps two rules off one log file.

#include "common/logs/debug_trace.h"
#include "common/system/thread_string_list.h"
#include "platform/compat/result.h"
#include "platform/log/log_writer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace travesko {

// The lines of a start- or stop-tag text: the text split at ";", each item whose
// trimmed form is not empty, unchanged (";a; ;b" gives "a" and "b").
QStringList splitLogTags(const QString &tags);

// How InitLogFile sets up or closes a writer.
struct LogFileOptions {
    bool enable = true; // false: close the writer
    bool append = true;
    bool start = true;
    QString stopTags; // ";"-separated lines written when the writer closes
    QString startTags; // ... and when it starts
    bool createFolder = false;
    QString fileName;
    int generations = 0;
    int sizeLimitMb = 0;
    bool useSizeLimit = true;
};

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
// is written) and frees it; nothing when there is no writer. Only `stopTags`
// counts then, and closing never fails.
Status initLogFile(std::unique_ptr<LogWriter> &writer, const LogFileOptions &options);

// The claimed rule log names (`LogFiles`): entries "ruleId;logName" in claim
// order, and beside them an index of the names, so a claim costs the same
// whether ten or a hundred thousand rules claimed before it (a scan of the
// entries made loading n rules cost n * n). Thread-safe; entries are never
// removed except all at once.
class LogNameClaims {
public:
    // True when another rule already claimed `logName` (names compared without
    // regard to case); otherwise appends "ruleId;logName" and answers false.
    bool Claim(const Trace &trace, int ruleId, const QString &logName);
    // Takes an entry as it stands: "id;name" (only the first ";" splits; an id
    // that is no number counts as 0), or a name alone, which has id 0.
    void add(const QString &entry);
    void clear();
    QStringList snapshot() const;
    int Count() const;

private:
    struct Holder {
        int ruleId;
        qsizetype entry; // the holder's first entry of the name
    };
    void index(qsizetype entry);

    mutable std::mutex m_mutex;
    QStringList m_entries;
    QHash<QString, std::vector<Holder>> m_holders; // case-folded name -> its rules
};

// True when another rule already claimed `logName` in `logFiles`; otherwise
// claims it for `ruleId` and answers false (LogNameClaims::Claim). Called
// while the rules load and from the log options.
bool logNameExist(const Trace &trace, int ruleId, LogNameClaims &logFiles, const QString &logName);

} // namespace travesko
