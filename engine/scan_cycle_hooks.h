#pragma once
// The places where the scan-and-move cycle reaches parts of the rule that are
// built elsewhere: its events (sound, pop-up, event
// log, mail), its scripts, and the FTP, SFTP and mail branches of delivery with
// their upload clients.
//
// CycleHooks' defaults stand in until those parts exist, and never pretend:
// an event goes to the rule log only; a disabled script answers 1 ("go on") and
// an enabled one fails with a log line, since there is no script host to run
// it; a remote destination fails with a log line naming the missing branch.

#include "common/load_balancing.h"
#include "common/log_level.h"
#include "platform/compat/date_time.h"
#include "platform/ini/script_store.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace travesko::engine {

class Rule;

// One line of the rule log at a level: the rule's UpdateLogging, or a test's
// recorder. The cycle traces the same text to the debug output itself.
using CycleLog = std::function<void(LineLevel level, const QString &text)>;

// Event kinds, as the rule's notifications number them.
enum EventKind : int {
    kEventBackup = 0,
    kEventFetched = 1,
    kEventRemoteDelivery = 2,
    kEventFolderDelivery = 3,
    kEventMailDelivery = 4,
    kEventVerify = 5,
    kEventInUse = 6,
    kEventNoFile = 7,
    kEventScriptDestination = 8,
    kEventDelete = 9,
    kEventOutputAfterScan = 99, // ExecuteEventAfterScan only: the output group
};

// One event (ExecuteEvents).
struct CycleEvent {
    bool success = false;
    int kind = kEventFolderDelivery;
    QString fileName;
    QString readDir; // the input folder
    QString readSubDir; // the folder the file was found in
    QString writeDir; // the destination: folder, remote folder or mail entry
    QString checksum;
    qint64 size = 0;
    compat::TDateTime fileDateTime = 0;
    bool attachment = false;
    int maxAttachment = 0;
};

// One script run (ExecutePSC).
struct ScriptRun {
    QString step; // "On Backup", "On Command", "On Destination", "On Output"
    ini::ScriptEvent event = ini::ScriptEvent::OnDestination;
    bool enabled = false;
    QStringList script;
    QString fileName;
    QString readDir;
    QString readSubDir;
    qint64 size = 0;
    compat::TDateTime fileDateTime = 0;
};

// One file for an FTP, SFTP or mail destination.
struct RemoteDelivery {
    QString destination; // the location entry (holds credentials: never logged)
    int index = 0; // 0-based position in the destination list
    int function = 0; // 0 move, 1 copy
    QString readDir;
    QString readSubDir;
    QString fileName;
    QString outputNameSec; // the name to write
    qint64 size = 0;
    std::uint32_t dosTime = 0;
    compat::TDateTime fileDateTime = 0;
    int destinationCount = 0;
};

// What a remote branch reports back.
struct RemoteOutcome {
    bool done = false; // the destination has the file
    bool lowerRemote = false; // FTP or SFTP flag
    bool lowerMail = false;
    bool lowerLocal = false; // a failed encryption
};

class CycleHooks {
public:
    virtual ~CycleHooks() = default;

    // ExecuteEvents. Default: one line at level 10 of the rule log.
    virtual void executeEvents(Rule &rule, const CycleEvent &event, const CycleLog &log);
    // ExecuteEventAfterScan: the collected mail of one list. Default: nothing.
    virtual void executeEventAfterScan(Rule &, bool /*success*/, int /*kind*/) { }
    // An input folder without files empties the error-once and after-scan lists.
    virtual void clearEventLists(Rule &, bool /*errorOnce*/, bool /*afterScan*/) { }

    // ExecutePSC: the script's exit code; 1 lets the file or step go on.
    // Default: 1 for a disabled script; an enabled one cannot run here, so it
    // answers 0 with a level-1 line.
    virtual int executePSC(Rule &rule, const ScriptRun &run, const CycleLog &log);

    // Delivery to an "[FTP]", "[SFTP]" or "[SMTP]" entry. Default: fails with a
    // level-1 line; the rule's error mark goes up.
    virtual RemoteOutcome deliverRemote(Rule &rule, const RemoteDelivery &delivery, const CycleLog &log);
    // The destination folder of an empty input sub-folder on an FTP or SFTP
    // server. Default: a level-1 line, nothing created.
    virtual void createRemoteOutputDir(
        Rule &rule, const QString &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log);
    // Closes the FTP and SFTP upload connections after each input sub-folder.
    virtual void closeUploadConnections(Rule &) { }
    // Counts files on FTP and SFTP destinations for intelligent balancing.
    virtual LBFileCounters remoteFileCounters(Rule &) { return {}; }
};

} // namespace travesko::engine
