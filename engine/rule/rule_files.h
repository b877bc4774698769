#pragma once
// The names a rule gives its files and itself: its section prefix, its data
// files, its log file, its list text, and its private work folders.

#include "common/logs/debug_trace.h"
#include "common/system/global_settings.h"
#include "common/system/thread_string_list.h"
#include "platform/compat/result.h"

#include <QString>

namespace travesko::engine {

// "FrameVidaDi" + the 1-based position at load: the prefix of the rule's
// section names. It never changes, even when the host sorts its rules.
QString ruleFrameName(int position);

// The rule's data files in the settings folder, named by the rule number:
// <BaseName>.RegEx<id>.xml, .RegExW<id>.xml, .RegExDir<id>.xml,
// .RegExWDir<id>.xml (rename tables), .Mem<id>.db3, .DMem<id>.db3 (memory
// databases) and .SE<id>.ini (scheduled events).
struct RuleDataFiles {
    QString RegExAFileName;
    QString RegExWFileName;
    QString RegExADirName;
    QString RegExWDirName;
    QString FileMemName;
    QString DestMemName;
    QString ScheduledEventsFilename;
    QString MoveJournalName; // the moves a batch is publishing (move_journal.h)
};
// `settingsDir` ends with "/"; `stems` are the host's DataFileStems.
RuleDataFiles makeRuleDataFiles(const QString &settingsDir, const FileStems &stems, int ruleId);

// ---- The rule's log file

// <settingsDir><BaseName>.Copy<id>.log; in service mode the service prefix
// stands before the base name: <settingsDir><prefix><BaseName>.Copy<id>.log.
QString defaultRuleLogName(
    const QString &settingsDir, const QString &baseName, int ruleId, bool serviceMode, const QString &srvLogPrefix);

struct RuleLogName {
    QString LogName; // the rule's "LogName" value
    QString WriterName; // the file its log writer writes
};

// Which file the rule logs to, given the stored "LogName" (the default when
// missing) and the names other rules already claimed in `logFiles` (names
// compare without regard to case; a free name is claimed for this rule).
// Desktop: a name another rule claimed falls back to the default, and the
// writer writes LogName. Service: LogName stays; the writer writes the file
// with the service prefix put before its file-name part, or the default when
// that is claimed. The default of a service rule already holds the prefix, so a
// service rule without "LogName" writes <prefix><prefix><BaseName>.Copy<id>.log
// ("SrvSrv..."): log watchers know the name, so it stays.
RuleLogName resolveRuleLogName(const Trace &trace, int ruleId, const QString &storedLogName,
    const QString &defaultLogName, bool serviceMode, const QString &srvLogPrefix, LogNameClaims &logFiles);

// ---- The rule's row in rule lists

// The image of the rule list: 3 enabled, 28 enabled and held, 4 disabled
// (held or not).
int ruleListImage(bool enabled, bool held);
// DisplayName + ";" + the image number.
QString makeDisplayNameExt(const QString &displayName, bool enabled, bool held);

// ---- Private work folders

struct RuleWorkFolders {
    QString DefaultFolder; // default of the source, backup, destination, error and fetch folders
    QString CryptoTempDir; // work folder of encryption, ending with "/"
    QString Note; // why a fresh folder was used instead of the usual one; empty normally
    bool Fresh = false; // DefaultFolder was made by this call (mkdtemp), not the usual name
};

// The rule's work folders below the system's temporary folder. Not the shared
// "<tmp>/<BaseName>" other users could make (or plant a link at) first, but
// "<tmp>/<BaseName>-<uid>", checked by EnsurePrivateFolder, with "Crypto/"
// inside. When that name is refused, a fresh private folder
// "<tmp>/<BaseName>-<uid>-XXXXXX" is made instead and Note says why.
Result<RuleWorkFolders> ensureRuleWorkFolders(const QString &systemTempDir, const QString &baseName);

// The work folders in `root`, a folder EnsureRuleWorkFolders gave before (the
// host makes them once and its rules share them): `root` checked again by
// EnsurePrivateFolder, "Crypto/" made when missing.
Result<RuleWorkFolders> ruleWorkFoldersAt(const QString &root);

// At the end of the process: a fresh folder (Fresh) goes when it is empty, its
// "Crypto/" with it, so the starts of a user whose usual name is taken leave
// no folder behind each. One that holds files (a rule's default destination)
// stays; the usual folder always stays.
void removeFreshWorkFolders(const RuleWorkFolders &folders);

} // namespace travesko::engine
