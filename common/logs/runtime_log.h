#pragma once
// Run-time log files: a rule's run-time log list (newest line first) kept across
// a restart in <settings folder>/RTLog/<base name>.RT<rule id>.log, UTF-8 with a
// byte-order mark, one CR LF-ended line per entry, in list order. Loading also
// accepts a file without the mark and with LF line ends.

#include "common/logs/debug_trace.h"
#include "common/system/thread_string_list.h"

#include <QString>

namespace travesko {

// The folder of the run-time log files: `settingsDir`, "/", "RTLog/".
QString runTimeLogFolder(const QString &settingsDir);
// The file name without folder: `baseName` + ".RT" + id + ".log".
QString runTimeLogFileName(const QString &baseName, int ruleId);

// True when the list was saved, or at once when it is empty (an older file is
// then kept). The file is written aside and renamed into place, so a failed
// save leaves the previous file whole. Creates the folder when missing.
bool saveRunTimeLog(
    const Trace &trace, int ruleId, ThreadStringList &list, const QString &settingsDir, const QString &baseName);
// True when the file existed and its lines replaced the list's contents; on any
// failure the list keeps what it held.
bool loadRunTimeLog(
    const Trace &trace, int ruleId, ThreadStringList &list, const QString &settingsDir, const QString &baseName);
// True when the file existed and was deleted.
bool delRunTimeLog(const Trace &trace, int ruleId, const QString &settingsDir, const QString &baseName);

} // namespace travesko
