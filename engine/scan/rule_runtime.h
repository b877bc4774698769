#pragma once
// The rule's runtime: its two worker slots and their jobs, the triggers
// that start a scan (timers, change notification, scheduled events, the
// common cycle through the host), its run-time flags and counters, and the
// work lists the jobs keep between scans.
//
// Threading (docs/threading-model.md): the flags and counters (state()) are
// atomics any thread may touch; the work lists (work()) belong to the worker
// threads, one at a time; the timers and the change-notification watch belong
// to the rule's thread (the main thread), and the calls that may come from
// elsewhere queue themselves to it.

#include "engine/rule/rule_parts.h"
#include "engine/scan/rule_state.h"
#include "platform/compat/result.h"

#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace travesko {
class LockedFiles;
struct Location;
}

namespace travesko::engine {

class ScanCycle;
class WorkerSlot;
enum class ScanTrigger; // rule_triggers.h
struct RuleSettings;
struct ScanParts;

class RuleRuntime {
public:
    // Makes the timers (children of the rule's object, both stopped: the scan
    // timer at 3600000 ms until the load sets it, the change-notification
    // repeat at 1000 ms) and the two worker slots. The run-time flags are the
    // rule's (`parts.state`).
    explicit RuleRuntime(const RuleParts &parts);
    // Ends what shutdown() has not ended.
    ~RuleRuntime();
    RuleRuntime(const RuleRuntime &) = delete;
    RuleRuntime &operator=(const RuleRuntime &) = delete;

    RuleRunState &state() { return m_state; }
    const RuleRunState &state() const { return m_state; }
    RuleWorkLists &work() { return m_work; }

    // ---- Worker threads (rule_workers.cpp)
    // Starts the source job unless the rule is held or its source job runs;
    // true when it started it. Any thread may call it; of callers at once
    // exactly one starts the job. It looks at neither "EnaVidaDi" nor the time
    // windows: its callers do (scanOnTrigger).
    bool startSource();
    // Starts the destination job unless held or running; true when started.
    // Called by the source job and the getters.
    bool startDestination();
    bool sourceRunning() const;
    bool destinationRunning() const;
    // A stop was asked of the running job; the jobs, getters and the cycle
    // poll these between their steps.
    bool sourceStopAsked() const;
    bool destinationStopAsked() const;
    // Asks the running job to stop; a stopped source job passes the stop on
    // to a running destination job while it waits for it.
    void stopSource();
    void stopDestination();
    // The slots, for a job's stop links (WorkerSlot::StopLink): a job blocked
    // in a network wait is woken by its stop.
    WorkerSlot &sourceSlot() { return *m_sourceThread; }
    WorkerSlot &destinationSlot() { return *m_destinationThread; }
    // Waits until neither job runs or `timeout` passed; true when idle. On the
    // rule's thread it keeps handling events meanwhile.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Shutdown: refuses every further job, stops both and waits for them.
    void shutdown();
    // "ThreadPriorty" 0..6 for both workers, from their next job on
    // (rule_workers.h). Set by the load.
    void setPriority(int priority);

    // ---- Scan triggers (rule_triggers.cpp); on the rule's thread unless noted
    bool commonWindowOpen() const; // any thread
    bool ruleWindowOpen() const; // any thread
    // Starts a scan when the trigger's conditions hold; any thread.
    bool scanOnTrigger(ScanTrigger trigger);
    // Arms (or only disarms) the change notification of the source folder;
    // sources that are no folders stay unarmed. A missing folder fails with
    // "Invalid or empty path (<folder>)". Warnings go to the rule log.
    Status armChangeNotify(bool notify);
    bool changeNotifyArmed() const;
    void onScanTimer();
    void onChangeRepeat();
    void onChange(const QString &folder);
    // The scheduled events' start handler; any thread (queued to the rule's).
    void onScheduledEvent();
    // At program start: one scan of a rule with "ChangeNotifyForceScan"
    // without waiting for a change.
    void forceScanAtStart();
    // Scanning on: the rule timer (when "UseMRScanTime"), the scheduled
    // events (when "UseMRScheduledEvents" and enabled), the change
    // notification (when "UseMRChangeNotify"). Off: all three stopped.
    Status setScanning(bool on);

    // ---- Timers
    // The rule's own scan timer ("tmrMRScan"). Its interval is MRScanTime; an
    // interval of 0 or less means "not started" (a zero-time Qt timer would
    // fire on every turn of the event loop), and startScanTimer() then answers
    // false. Timers start and stop on the rule's thread only; these two may
    // be called from any thread and are then queued to it.
    QTimer &scanTimer() { return *m_scanTimer; }
    // The one-second repeat of a pending change notification ("tmrChangeNotify").
    QTimer &changeRepeatTimer() { return *m_changeRepeat; }
    bool startScanTimer();
    void stopScanTimer();
    int scanInterval() const { return m_scanInterval; }
    // The load: MRScanTime, applied to the timer when above 0.
    void setScanInterval(int milliseconds);

    // The destruction: disarms the change notification and stops the timers.
    void stopTriggers();

    // The rule's scan-and-move cycle, made at the first call with the
    // environment's cycle settings and locked-files table; what it keeps
    // between scans lives as long as the rule. The destination worker's only.
    ScanCycle &scanCycle();
    // What one scan works with: the rule's parts, the flags, the work lists,
    // and the destination job's stop as the scan's end. For a getter's scan
    // and for the cycle.
    ScanParts scanParts();
    // Test seam: the destination job's work instead of the scan cycle
    // (`job` empty: the cycle again). Set while no job runs.
    void setScanJob(std::function<void()> job);

private:
    void makeWorkers();
    void sourceJob();
    void destinationJob();
    // Step 5: the destination job on the source job's thread, in the
    // destination slot (so it runs, stops and is waited for as any other);
    // false when held or a destination job runs.
    bool runDestinationHere();
    void waitForDestination();
    void cleanTempDownloads(const RuleSettings &settings, const Location &source);
    void onRuleThread(std::function<void()> call);
    void startChangeRepeat();
    void stopChangeRepeat();
    // A scan started: the pending notification's repeat stops, on the
    // rule's thread, unless a newer notification is pending by then.
    void dropChangeRepeat();
    void releaseChangeNotify();

    const RuleParts m_parts;
    RuleRunState &m_state;
    RuleWorkLists m_work;
    QTimer *m_scanTimer; // child of the rule
    QTimer *m_changeRepeat; // child of the rule
    std::atomic_bool m_changeRepeatOn { false }; // the repeat runs, for other threads
    std::uint64_t m_changeWatchId = 0; // rule's thread only
    std::atomic_int m_scanInterval { 3600000 };

    std::unique_ptr<LockedFiles> m_ownLockedFiles; // without the host's table
    std::unique_ptr<ScanCycle> m_cycle;
    std::function<void()> m_scanJob;

    // The jobs use everything of the rule; shutdown() ends them first.
    std::unique_ptr<WorkerSlot> m_sourceThread;
    std::unique_ptr<WorkerSlot> m_destinationThread;
    std::atomic_bool m_destinationHere { false }; // the destination job runs inside the source job
};

} // namespace travesko::engine
