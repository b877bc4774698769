#pragma once
// The running phase both programs share, without any window: the common cycle
// timer that starts due rules (tmrCyclus), the scanning switch that arms and
// disarms every rule's own triggers, and the termination passes that end the
// rules' worker threads before the rules are freed.
//
// The desktop adds its display, tray and window parts around this; the
// service drives it from its start, pause, continue and stop handlers. Where
// the two differ, TerminationPolicy says how:
//
//                    desktop                          service
// threads ended      the source thread (it ends its   the source thread, then
//                    destination thread itself)       the destination thread
// a pass ends when   no source thread runs            neither thread runs
// 200 ms wait        keeps handling events, because   plain sleep: nothing on
//                    a rule thread may wait for the   this thread serves the
//                    main thread to show a pop-up     rule threads
//
// Everything here runs on the thread that runs the event loop (the rules and
// their timers live there too). A failure of one rule never stops the others:
// it is written to that rule's log and handed to the host's failure handler.

#include "common/system/global_settings.h"
#include "engine/rule/host_rule.h"
#include "platform/compat/date_time.h"
#include "platform/compat/result.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

class QTimer;

namespace travesko {

using WaitFunction = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread; handles no events.
WaitFunction sleepingWait();

// How the termination passes end the rules' threads (see the table above).
struct TerminationPolicy {
    bool endsDestinationThreads = false;
    WaitFunction wait;
    // Before each rule of each pass (the desktop's status line names it).
    std::function<void(const HostRule &rule, int position)> beforeRule;

    // `waitPumping`: waits while the event loop goes on handling events.
    static TerminationPolicy desktop(WaitFunction waitPumping);
    static TerminationPolicy Service();
};

inline constexpr std::chrono::milliseconds kTerminationWait { 200 };
// The cycle timer's interval until the host sets it from [Options] CyclusTime.
inline constexpr int kDefaultCycleInterval = 3600000;

class MainLoop {
public:
    // A rule's failure: the rule and the text, already written to its log.
    using FailureHandler = std::function<void(const HostRule &rule, const QString &text)>;

    // The common time window and the base name for the trace come from
    // `globals`, read at each use.
    explicit MainLoop(const GlobalSettings &globals, compat::Clock clock = compat::systemNow);
    ~MainLoop();
    MainLoop(const MainLoop &) = delete;
    MainLoop &operator=(const MainLoop &) = delete;

    // The rules in list order (engine/rule/host_rule.h); positions are indexes
    // into it. The loop holds them, without owning them, until ClearRules,
    // which the host calls before it frees them.
    void setRules(std::vector<HostRule *> rules);
    void clearRules();
    int ruleCount() const { return static_cast<int>(m_rules.size()); }
    HostRule &ruleAt(int position) const { return *m_rules.at(static_cast<size_t>(position)); }

    void setFailureHandler(FailureHandler handler) { m_onFailure = std::move(handler); }

    // The common cycle timer, object name "tmrCyclus". An interval of 0 or less
    // means "not started": a Qt timer of interval 0 would fire on every pass of
    // the event loop, where such a timer must never fire at all.
    void setCycleInterval(int milliseconds);
    int cycleInterval() const { return m_cycleInterval; }
    // Whether the timer runs: enabled (scanning on) and an interval above 0.
    bool cycleActive() const;
    const QTimer &tmrCyclus() const { return *m_cycleTimer; }

    // The common cycle: while scanning is on and the common window is open,
    // every enabled rule without "DisableScanTime" and "UseMRScanTime" whose
    // own window is open gets StartSourceThread.
    void tmrCyclusTimer();
    bool commonWindowOpen() const;

    enum class Scanning {
        On, // scanning switched on later (the desktop's button, the service's continue)
        OnAtStartup, // as On, and every rule with "ChangeNotifyForceScan" scans once
        Off, // the desktop's button
        Paused, // the service's pause: as Off with the scheduled events paused
    };
    // Sets ScanningOn, starts or stops the cycle timer and switches every
    // rule's triggers. Scans that run go on. A rule that fails is logged and
    // the others are switched all the same.
    void setScanning(Scanning how);
    bool scanningOn() const { return m_scanningOn; }

    // The shutdown's step: the cycle timer stops for good (ScanningOn stays).
    void stopCycle();

    // Repeats passes until a pass finds no thread running that the policy
    // ends. In each pass, for every rule: its triggers off; its thread(s)
    // asked to stop unless they were; when one still runs the debug trace
    // (with the rule's flag) names it and the policy's wait takes 200 ms; the
    // run-time log is saved when the rule keeps it. Every unfinished pass
    // also names all rules still running in one trace line. No time limit:
    // a rule that never stops keeps the program waiting. Answers the number
    // of passes.
    int terminateRuleThreads(const TerminationPolicy &policy);

private:
    void applyCycleTimer();
    // Runs `call` for one rule; a failure or an exception is that rule's
    // failure of `step`. True when it succeeded.
    bool guarded(HostRule &rule, const QString &step, const std::function<Status()> &call);
    void ruleFailed(HostRule &rule, const QString &step, const QString &error);

    const GlobalSettings &m_globals;
    compat::Clock m_clock;
    std::vector<HostRule *> m_rules;
    FailureHandler m_onFailure;
    QObject m_context; // parent of the timer
    QTimer *m_cycleTimer;
    int m_cycleInterval = kDefaultCycleInterval;
    bool m_cycleEnabled = false; // the timer's "Enabled": set by scanning, cleared by StopCycle
    bool m_scanningOn = false;
};

} // namespace travesko
