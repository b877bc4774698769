#pragma once
// Rule: one moving rule, the object the settings files and the remote-control
// texts know as TDMVidaDi. The host creates a fixed number of them at start-up,
// loads each once with ReadDMVidaDi from the rule sections of the settings
// store and from the script store, and frees them at shutdown. Everything a
// rule needs at run time hangs off this object.
//
// Threading. The rule lives on the host's main thread; its worker threads and
// the servers' connection threads read it. Shared state is safe to touch from
// any thread:
// - the stored settings are an immutable snapshot (Settings()); a writer
//   publishes a changed copy (UpdateSettings(), SetHoldVidaDi() ...), so a
//   reader never sees a half-written text or list;
// - the run-time flags and counters (run()) are atomics;
// - the names set at load and DisplayNameExt are behind the rule's lock;
// - TVL, TBL and LogList lock themselves.
// The work lists (work()) belong to the worker threads, one at a time.
//
// Worker threads, scan triggers, logging and masks: rule_workers.cpp,
// rule_triggers.cpp, rule_logging.cpp, rule_masks.cpp; the threading model
// is described in docs/threading-model.md.
//
// The scan-and-move cycle runs through RuleParts::cyclusWin32, which the
// hosts' rule parts give the engine's ScanCycle (servers/host/host_rule_parts).
//
// What later work adds to the rule. These parts are not built yet; each has
// its place here (RuleParts), and nothing stands in for them:
// - the remote getters: RuleParts::cyclusPop3, cyclusSFtp, cyclusFtp;
// - the "On Scan" and "After Scan" scripts: RuleParts::executeSourceScript;
// - FTP and POP3 client modules, SFTP clients: RuleParts::initFtpClients,
//   release;
// - event log entries, pop-ups, mails and their error-once lists; the script
//   engines: RuleParts::release;
// - scheduled events: RuleParts::attachScheduledEvents, loadScheduledEvents,
//   setScheduledEventsActive.

#include "common/global_settings.h"
#include "common/log_level.h"
#include "common/target_folder.h"
#include "common/thread_string_list.h"
#include "engine/dest_memory.h"
#include "engine/file_memory.h"
#include "engine/rename_tables.h"
#include "engine/rule_files.h"
#include "engine/rule_masks.h"
#include "engine/rule_settings.h"
#include "engine/rule_settings_io.h"
#include "engine/rule_triggers.h"
#include "platform/compat/date_time.h"
#include "platform/compat/format_date_time.h"
#include "platform/compat/result.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "platform/log/log_writer.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace travesko {
class TDMGlobal;
}
namespace travesko::os {
class ChangeNotifier;
}

namespace travesko::engine {

class Rule;
class WorkerSlot;

// Source kinds that are not folders, besides "[FTP]" and "[SFTP]"
// (common/locations.h). Prefixes compare with their case.
inline constexpr char16_t kAutoPrefix[] = u"[AUTO]";
inline constexpr char16_t kPop3Prefix[] = u"[POP3]";

// What a rule takes from its host.
struct RuleEnvironment {
    // SettingsDir, BaseName, DataFileStems, RunOnce and ServiceMode.
    std::shared_ptr<const GlobalValues> globals;
    // Where the private work folders are made (rule_files.h).
    QString systemTempDir = QDir::tempPath();
    // The live global settings: the common time window ([Options]
    // "TimeSchedule", "TSEnableDays") and [TcpSrv] "Enable" are read from
    // here at each use, so a change in the options takes effect at once.
    // Without it the values of `globals` serve.
    const GlobalSettings *globalSettings = nullptr;
    // The process's one folder change notifier; it lives on the main thread
    // and outlives every rule. Without it notification cannot be armed.
    os::ChangeNotifier *changeNotifier = nullptr;
    // "Now" of the time windows.
    compat::Clock clock = compat::SystemNow;
    // The process's locked-files table; a rule's claims are released when
    // its source job ends.
    TDMGlobal *lockedFiles = nullptr;
};

// The rule numbers ("RegExFileId") of one settings file. Before loading, the
// host scans every rule section once; a rule without a number, or with one an
// earlier rule of this load already took, gets a number no section holds:
// max([Options] RegExLastId, the highest stored number) + 1, and upwards. So
// two rules never share their data files, even when [Options] was lost or
// edited by hand.
class RuleIdAllocator {
public:
    // The numbers held by every [FrameVidaDi<n>Common] section of `ini`.
    static RuleIdAllocator Scan(const ini::IniFile &ini, int regExLastId);
    RuleIdAllocator(int regExLastId, const QList<int> &storedIds);

    struct Claim {
        int id = 0; // the number the rule takes
        bool isNew = false; // a number handed out now: the rule writes it back
        int storedId = 0; // what the section held
        bool duplicate() const { return isNew && storedId != 0; }
    };
    Claim claim(int storedId);

    // [Options] RegExLastId after the claims; the host stores it when it differs
    // from what it read.
    int regExLastId() const { return m_lastId; }
    // Every duplicate renumbered so far, for the host's own log.
    const QList<Claim> &renumbered() const { return m_renumbered; }

private:
    int m_lastId = 0;
    int m_next = 0; // the last number handed out or held by a section
    QSet<int> m_taken;
    QList<Claim> m_renumbered;
};

// The scripts the source job runs.
enum class SourceScript { OnScan, AfterScan };

// Points of the load, the jobs and the destruction where the rule's parts from
// later work are set up, run and released. The defaults do nothing, because
// those parts do not exist yet. The load's and the destruction's callbacks run
// on the rule's thread, the jobs' on the worker thread that runs the job.
class RuleParts {
public:
    virtual ~RuleParts() = default;
    // The scheduled-events storage gets the rule's file (data file names known).
    virtual void attachScheduledEvents(Rule &, const QString & /*fileName*/) { }
    // The priority both workers now run at (SetThreadPriority); for parts
    // that run threads of their own.
    virtual void setThreadPriority(Rule &, QThread::Priority) { }
    // The FTP client modules take the Ftp settings.
    virtual void initFtpClients(Rule &) { }
    // The file and directory masks were compiled from the filter texts.
    virtual void updateMasks(Rule &) { }
    // The scheduled events are cleared, then loaded from the rule's file.
    virtual void loadScheduledEvents(Rule &) { }
    // Frees the FTP, POP3 and SFTP clients (a disconnect error is ignored), the
    // script engines and the pop-ups. A throw is caught and ignored.
    virtual void release(Rule &) { }
    // The scheduled events start with scanning and stop with it.
    virtual void setScheduledEventsActive(Rule &, bool /*active*/) { }

    // ---- Called by the jobs on their worker thread
    // Runs "On Scan" or "After Scan" with no file and answers its exit code;
    // a disabled script answers 1, and so does the default.
    virtual int executeSourceScript(Rule &, SourceScript) { return 1; }
    // The remote getters of the source job; each acts only when the source
    // begins with its prefix, and starts (or requests) the destination job
    // after each fetched file.
    virtual void cyclusPop3(Rule &) { }
    virtual void cyclusSFtp(Rule &) { }
    virtual void cyclusFtp(Rule &) { }
    // One scan-and-move cycle over the source folder: the destination job.
    virtual void cyclusWin32(Rule &) { }
};

// Run-time state shared with the worker threads, the servers and the desktop.
struct RuleRunState {
    std::atomic_bool Initialised { false }; // the load has finished
    std::atomic_bool ReadingDMSettings { false }; // the desktop is filling its pages from the rule
    std::atomic_int ARuleStatus { 0 }; // shown status
    std::atomic_int PRuleStatus { -1 }; // previously shown status
    std::atomic_bool MRError { false }; // a failing step marks the rule (when MRErrorChk)
    std::atomic_bool MRChangeNotifyMem { false }; // a change notification waits for a scan
    std::atomic_bool FirstSourceThreadExecuted { false };
    std::atomic_bool FirstDestinationThreadExecuted { false };
    std::atomic_bool ReqDestinationThread { false };
    std::atomic_bool VidaDi2RunOnce { false }; // the host's RunOnce at load
    std::atomic_bool RestartNeeded { false };
    std::atomic_bool ExclLockedFilesInfo { false };
    std::atomic_bool FtpGetAbort { false };
    std::atomic_bool FtpPutAbort { false };
    std::atomic<qint64> InputRuleProgress { 0 };
    std::atomic<qint64> OutputRuleProgress { 0 };
    std::atomic<qint64> InputRuleProgressMax { 0 };
    std::atomic<qint64> OutputRuleProgressMax { 0 };
    std::atomic_int PrefOrderId { 0 };
    std::atomic_int LBIRecountMem { 1 }; // LBIRecount at load
    std::atomic_int psExitCode { 0 }; // exit code of the last script run
};

// Work lists of the scan and delivery cycle; only the rule's worker threads
// touch them, one at a time.
struct RuleWorkLists {
    QStringList BaseDirs;
    QStringList SubDirs;
    QStringList FtpGetSubDirs;
    QStringList SFtpGetSubDirs;
    QStringList SFtpGetFileList;
    QStringList StabFiles;
    QStringList BackupFiles;
    QStringList FtpGetStabFiles;
    QStringList SFtpGetStabFiles;
    QStringList OutputSubDirList;
    QStringList ExitCodeDestinationList;
    QString SubDirId;
    int LBId = 0;
    int FMInsertCnt = 0;
    int FMMaxInsertCnt = 0;
    int DestMemInsertCnt = 0;
    int DestMemMaxInsertCnt = 0;
    LeftoverSweeps TargetSweeps; // destination and backup folders swept since the start
};

// Names fixed by the load.
struct RuleNames {
    QString FrameName; // section prefix, never changed after load
    QString FtpId; // ".$" + rule number + "$"
    RuleDataFiles Files;
    QString DefaultFolder;
    QString CryptoTempDir;
    QString LogFileName; // the file the log writer writes
};

class Rule : public QObject {
    Q_OBJECT

public:
    // Makes the rule's own objects in their fixed order: lock, counters,
    // format settings, TVL (three empty items), TBL, the lists, LogList, the
    // timers (both stopped: the scan timer at 3600000 ms until the load sets
    // it, the change-notification timer at 1000 ms).
    explicit Rule(RuleEnvironment environment, std::shared_ptr<RuleParts> parts = {}, QObject *parent = nullptr);
    // Refuses new jobs, stops the running ones and waits for them (handling
    // events meanwhile; the host normally has ended them before), disarms the
    // change notification, then releases everything in the fixed order. The
    // log writer's stop-tag lines are the last lines.
    ~Rule() override;

    Rule(const Rule &) = delete;
    Rule &operator=(const Rule &) = delete;

    // Loads the rule at 1-based position `id` (see the steps in rule.cpp).
    // Sets `saveIni` when it wrote a new rule number into the settings store
    // (never clears it), so the host saves once after loading every rule.
    // A failure names the rule and the reason; the host logs it and skips the
    // rule. Secrets never reach a trace or a log line.
    Status ReadDMVidaDi(
        ini::IniFile &ini, bool &saveIni, ini::ScriptStore &psc, int id, LogNameClaims &logFiles, RuleIdAllocator &ids);
    // "Copy To": writes this rule's values of the chosen groups under the
    // sections of `frameName` (rule_settings_io.h). No rule in memory changes;
    // the store is not saved when it is in memory.
    Status WriteDMVidaDi(
        ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups) const;

    // ---- Stored settings
    std::shared_ptr<const RuleSettings> Settings() const;
    // Publishes a changed copy; writers are serialised.
    void UpdateSettings(const std::function<void(RuleSettings &)> &change);
    bool EnaVidaDi() const { return Settings()->EnaVidaDi; }
    void SetEnaVidaDi(bool on);
    bool HoldVidaDi() const { return Settings()->HoldVidaDi; }
    void SetHoldVidaDi(bool on);
    int LogLevel() const { return Settings()->LogLevel; }
    void SetLogLevel(int level);
    QString DisplayName() const { return Settings()->DisplayName; }
    int RegExFileId() const { return Settings()->RegExFileId; }

    // ---- Run-time state
    RuleRunState &run() { return m_run; }
    const RuleRunState &run() const { return m_run; }
    RuleWorkLists &work() { return m_work; }
    RuleNames Names() const;
    QString FrameName() const { return Names().FrameName; }
    QString DisplayNameExt() const;
    void SetDisplayNameExt(const QString &text);
    // Refreshes item 0 (rule number), 1 (DisplayName) or 2 (DisplayNameExt) of
    // TVL, control characters as "?"; other indexes do nothing.
    void SetTVL(int index);

    TThreadStringList &TVL() { return m_tvl; }
    TThreadStringList &TBL() { return m_tbl; }
    TThreadStringList &LogList() { return m_logList; }
    const compat::FormatSettings &SFrmtSettings() const { return m_sFormat; }
    const compat::FormatSettings &DFrmtSettings() const { return m_dFormat; }

    // ---- Worker threads (rule_workers.cpp)
    // Starts the source job unless the rule is held or its source job runs;
    // true when it started it. Any thread may call it; of callers at once
    // exactly one starts the job. It looks at neither "EnaVidaDi" nor the time
    // windows: its callers do (ScanOnTrigger).
    bool StartSourceThread();
    // Starts the destination job unless held or running; true when started.
    // Called by the source job and the getters.
    bool StartDestinationThread();
    bool SourceThreadRunning() const;
    bool DestinationThreadRunning() const;
    // A stop was asked of the running job; the jobs, getters and the cycle
    // poll these between their steps.
    bool SourceThreadTerminated() const;
    bool DestinationThreadTerminated() const;
    // Asks the running job to stop; a stopped source job passes the stop on
    // to a running destination job while it waits for it.
    void TerminateSourceThread();
    void TerminateDestinationThread();
    // Waits until neither job runs or `timeout` passed; true when idle. On the
    // rule's thread it keeps handling events meanwhile.
    bool WaitThreadsEnded(std::chrono::milliseconds timeout);
    // Shutdown: refuses every further job, stops both and waits for them.
    void ShutdownThreads();
    // "ThreadPriorty" 0..6 for both workers, from their next job on
    // (rule_workers.h). Set by the load.
    void SetThreadPriority(int vidaDi2TP);

    // ---- Logging (rule_logging.h)
    // Logs one line by level and filters to the log file, the run-time log
    // and the remote-control queue; any thread.
    void UpdateLogging(LineLevel level, const QString &text);
    // One step text: to the debug output (display name + text, when "Debug"
    // is set) and through UpdateLogging.
    void LogStep(LineLevel level, const QString &text);
    // Queues a log-line (4) or rule-status (5) message for the remote-control
    // clients while the server is enabled; other types do nothing.
    void PrepareQMSG(int id, const QString &data);
    // The log options were saved: while "Logging" is on, the log writer is
    // replaced by one set up from the current settings (the old one writes
    // what it has queued and is freed). Under the writer lock, so no thread
    // logging at the same time writes through a freed writer; any thread.
    Status RestartLogWriter();

    // ---- Masks (rule_masks.h); rebuilt from the current settings
    void UpdateIncludeExcludeMasks();
    void UpdateIncludeExcludeDirMasks();
    std::shared_ptr<const RuleMasks> Masks() const;

    // ---- Scan triggers (rule_triggers.h); on the rule's thread unless noted
    bool CommonWindowOpen() const; // any thread
    bool RuleWindowOpen() const; // any thread
    // Starts a scan when the trigger's conditions hold; any thread.
    bool ScanOnTrigger(ScanTrigger trigger);
    // Arms (or only disarms) the change notification of the source folder;
    // sources that are no folders stay unarmed. A missing folder fails with
    // "Invalid or empty path (<folder>)". Warnings go to the rule log.
    Status InitDMChangeNotify(bool notify);
    bool ChangeNotifyArmed() const;
    void tmrMRScanTimer();
    void tmrChangeNotifyTimer();
    void DmChangeNotifyChangeNotify(const QString &dir);
    // The scheduled events' start handler; any thread (queued to the rule's).
    void MRScheduledEventsStartEvent();
    // At program start: one scan of a rule with "ChangeNotifyForceScan"
    // without waiting for a change.
    void ForceScanAtStart();
    // Scanning on: the rule timer (when "UseMRScanTime"), the scheduled
    // events (when "UseMRScheduledEvents" and enabled), the change
    // notification (when "UseMRChangeNotify"). Off: all three stopped.
    Status SetScanning(bool on);

    // ---- Owned components
    // The rule's own scan timer. Its interval is MRScanTime; an interval of 0
    // or less means "not started" (a zero-time Qt timer would fire on every
    // turn of the event loop), and StartMRScanTimer() then answers false.
    // Timers start and stop on the rule's thread only; these two may be
    // called from any thread and are then queued to it.
    QTimer &tmrMRScan() { return *m_tmrMRScan; }
    QTimer &tmrChangeNotify() { return *m_tmrChangeNotify; }
    bool StartMRScanTimer();
    void StopMRScanTimer();
    int MRScanInterval() const { return m_mrScanInterval; }

    // Present from the load on (data file names known); open only when the
    // settings ask for them.
    FileMemory *fileMemory() { return m_fileMemory.get(); }
    DestMemory *destMemory() { return m_destMemory.get(); }
    RenameTable *fileRenameTable() { return m_fileRenameTable.get(); }
    RenameTable *dirRenameTable() { return m_dirRenameTable.get(); }
    // Whether the rule has a log writer (while "Logging" is on). The writer
    // itself is never handed out: it is replaced under the rule's writer lock,
    // and a pointer kept outside that lock could outlive it.
    bool LogWriterOpen() const;

    // LockCsMR/UnlockCsMR: kept for the scripts and dialogs that serialise
    // several steps on one rule; the rule's own accessors do not need them.
    void LockCsMR() { m_csMR.lock(); }
    void UnlockCsMR() { m_csMR.unlock(); }

private:
    struct LoadContext;

    void publish(const RuleSettings &settings);
    // The load's own notes (a renumbered rule, a refused work folder): always
    // to the debug output, and to the logs at level 1.
    void loadNote(const RuleSettings &settings, const QString &text);
    Status readSteps(LoadContext &load);
    void openFileTables(const RuleSettings &settings, const KeyRow &row);
    void openOutputTables(const RuleSettings &settings, const KeyRow &row);
    void release();
    std::shared_ptr<const GlobalValues> liveGlobals() const;

    // Jobs and their waits (rule_workers.cpp).
    void makeWorkers();
    void SourceThreadExecute();
    void DestinationThreadExecute();
    void waitForDestination();
    void cleanTempDownloads(const RuleSettings &settings);
    // Logging (rule_logging.cpp): appends a message to TBL and, with
    // `trimTo`, drops its oldest lines beyond that many, in one lock hold.
    void queueQmsg(int id, const QString &data, std::optional<int> trimTo);
    bool remoteControlEnabled() const;
    void publishMasks(const std::function<void(RuleMasks &)> &change);
    // Triggers (rule_triggers.cpp).
    void onRuleThread(std::function<void()> call);
    void startChangeNotifyTimer();
    void stopChangeNotifyTimer();
    // A scan started: the pending notification's repeat stops, on the
    // rule's thread, unless a newer notification is pending by then.
    void dropChangeNotifyRepeat();
    void releaseChangeNotify();

    const RuleEnvironment m_env;
    std::shared_ptr<RuleParts> m_parts;

    // Created in this order.
    std::recursive_mutex m_csMR;
    RuleRunState m_run;
    const compat::FormatSettings m_sFormat;
    const compat::FormatSettings m_dFormat;
    TThreadStringList m_tvl;
    TThreadStringList m_tbl;
    RuleWorkLists m_work;
    TThreadStringList m_logList;
    QTimer *m_tmrMRScan; // child of the rule
    QTimer *m_tmrChangeNotify; // child of the rule

    mutable std::mutex m_lock; // guards the members below
    std::shared_ptr<const RuleSettings> m_settings;
    RuleNames m_names;
    QString m_displayNameExt;
    std::shared_ptr<const RuleMasks> m_masks;
    std::mutex m_writerLock; // one UpdateSettings at a time

    mutable std::mutex m_logWriterLock; // the writer pointer: set up, replaced and closed while jobs log
    std::atomic_bool m_changeNotifyTimerOn { false }; // tmrChangeNotify runs, for other threads
    std::uint64_t m_changeWatchId = 0; // rule's thread only
    std::atomic_int m_mrScanInterval { 3600000 };
    std::unique_ptr<FileMemory> m_fileMemory;
    std::unique_ptr<DestMemory> m_destMemory;
    std::unique_ptr<RenameTable> m_fileRenameTable;
    std::unique_ptr<RenameTable> m_dirRenameTable;
    std::unique_ptr<LogWriter> m_logWriter;

    // The workers use everything above; ~Rule ends them first.
    std::unique_ptr<WorkerSlot> m_sourceThread;
    std::unique_ptr<WorkerSlot> m_destinationThread;
};

using TDMVidaDi = Rule;

} // namespace travesko::engine
