#pragma once
// The seam from a rule to its host: what the host adds to every rule
// that the engine's core does not build itself. One object per host, shared
// by its rules (RuleEnvironment::services); every member gets the rule it
// acts for.
//
// The defaults stand in until those parts exist, and never pretend: "On
// Scan" and "After Scan" answer 1; a disabled per-file script answers 1 ("go
// on") and an enabled one 0 with a level-1 line, since there is no script
// host to run it; an event goes to the rule log only; the scheduled events
// do nothing. The scan itself is the rule's runtime's, not a service.
//
// The load's and the destruction's members run on the rule's thread, the
// jobs' on the worker thread that runs the job.

#include "engine/scan/cycle_environment.h"
#include "platform/compat/date_time.h"
#include "platform/ini/script_store.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace travesko::engine {

class Rule;

// Event kinds, as the rule's notifications number them (the numbers appear
// in the debug trace).
enum class EventKind : int {
    Backup = 0,
    Fetched = 1,
    RemoteDelivery = 2,
    FolderDelivery = 3,
    MailDelivery = 4,
    Verify = 5,
    InUse = 6,
    NoFile = 7,
    ScriptDestination = 8,
    Delete = 9,
    OutputAfterScan = 99, // fireAfterScanEvents only: the output group
};

// One event.
struct CycleEvent {
    bool success = false;
    EventKind kind = EventKind::FolderDelivery;
    QString fileName;
    QString readDir; // the input folder
    QString readSubDir; // the folder the file was found in
    QString writeDir; // the destination: folder, remote folder or mail entry
    QString checksum;
    qint64 size = 0;
    compat::SerialDateTime fileDateTime = 0;
    bool attachment = false;
    int maxAttachment = 0;
};

// One run of a per-file script.
struct ScriptRun {
    QString step; // "On Backup", "On Command", "On Destination", "On Output"
    ini::ScriptEvent event = ini::ScriptEvent::OnDestination;
    bool enabled = false;
    QStringList script;
    QString fileName;
    QString readDir;
    QString readSubDir;
    qint64 size = 0;
    compat::SerialDateTime fileDateTime = 0;
};

// The scripts the source job runs.
enum class SourceScript { OnScan, AfterScan };

class RuleServices {
public:
    virtual ~RuleServices() = default;

    // ---- The load and the destruction (the rule's thread)
    // The scheduled-events storage gets the rule's file (data file names known).
    virtual void attachSchedule(Rule &, const QString & /*fileName*/) { }
    // The priority both workers now run at; for services that run threads
    // of their own.
    virtual void threadPriorityChanged(Rule &, QThread::Priority) { }
    // The FTP settings were read (their clients read them when made).
    virtual void ftpSettingsLoaded(Rule &) { }
    // The file and folder masks were compiled from the filter texts.
    virtual void masksRebuilt(Rule &) { }
    // The scheduled events are cleared, then loaded from the rule's file.
    virtual void loadSchedule(Rule &) { }
    // The scheduled events start with scanning and stop with it.
    virtual void setScheduleActive(Rule &, bool /*active*/) { }
    // Frees what these services hold for the rule (script engines, pop-ups).
    // A throw is caught and ignored.
    virtual void release(Rule &) { }

    // ---- The jobs (their worker thread)
    // Runs "On Scan" or "After Scan" with no file and answers its exit code.
    virtual int runSourceScript(Rule &, SourceScript) { return 1; }
    // A per-file script's exit code; 1 lets the file or step go on.
    virtual int runScript(Rule &rule, const ScriptRun &run, const CycleLog &log);
    // An outcome for the rule's notifications. Default: one level-10 line.
    virtual void fireEvent(Rule &rule, const CycleEvent &event, const CycleLog &log);
    // The collected mail of one after-scan list.
    virtual void fireAfterScanEvents(Rule &, bool /*success*/, EventKind /*kind*/) { }
    // An input folder without files empties the error-once and after-scan lists.
    virtual void clearEventLists(Rule &, bool /*errorOnce*/, bool /*afterScan*/) { }
};

} // namespace travesko::engine
