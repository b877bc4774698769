/*
 * Implements the running phase both hosts share: the common cycle timer, the scanning switch and
 * the termination passes over the host's rules. applyCycleTimer is the one place that starts or
 * stops the timer, and it reads two fields together: m_cycleEnabled and m_cycleInterval.
 * setScanning sets both ScanningOn and the enabled flag, while stopCycle clears only the enabled
 * flag. The scanning switch, the cycle's start check and the termination's trigger switch all run
 * through guarded. guarded turns a failed Status or an exception into ruleFailed, so the loop goes
 * on with the next rule.
 */
#include "host/main_loop.h"

#include "common/logs/debug_trace.h"
#include "common/system/time_schedule.h"
#include "platform/threads/thread_pool.h"

#include <QStringList>
#include <QTimer>

#include <exception>
#include <thread>

namespace travesko {

namespace {

// The step name used in a rule's failure line. OnAtStartup shares On's text because it differs
// only by the forced scan that follows.
QString scanningStep(MainLoop::Scanning how)
{
    switch (how) {
    case MainLoop::Scanning::On:
    case MainLoop::Scanning::OnAtStartup:
        return QStringLiteral("Scanning On");
    case MainLoop::Scanning::Off:
        return QStringLiteral("Scanning Off");
    case MainLoop::Scanning::Paused:
        return QStringLiteral("Scanning Paused");
    }
    // Reached only for a value outside the enum, and gives an empty step name.
    return {};
}

// Maps the host's four states onto the rule's three. OnAtStartup switches a rule as On does, and
// setScanning runs the forced scan as a step of its own.
RuleScanning ruleScanning(MainLoop::Scanning how)
{
    switch (how) {
    case MainLoop::Scanning::On:
    case MainLoop::Scanning::OnAtStartup:
        return RuleScanning::On;
    case MainLoop::Scanning::Off:
        return RuleScanning::Off;
    case MainLoop::Scanning::Paused:
        return RuleScanning::Paused;
    }
    // A value outside the enum leaves the rule off.
    return RuleScanning::Off;
}

// The step text the run-time log files are saved under at shutdown.
const QString kTerminateStep = QStringLiteral("TerminateVidaDi2Threads");

} // namespace

// The service's wait. Nothing on this thread has to handle events while the 200 ms pass.
WaitFunction sleepingWait()
{
    return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

// The desktop ends only the source thread. The caller's wait keeps the event loop turning, so a
// rule thread that waits on the main thread can still finish.
TerminationPolicy TerminationPolicy::desktop(WaitFunction waitPumping)
{
    TerminationPolicy policy;
    policy.endsDestinationThreads = false;
    policy.wait = std::move(waitPumping);
    return policy;
}

TerminationPolicy TerminationPolicy::Service()
{
    TerminationPolicy policy;
    policy.endsDestinationThreads = true;
    policy.wait = sleepingWait();
    return policy;
}

MainLoop::MainLoop(const GlobalSettings &globals, compat::Clock clock)
    : m_globals(globals)
    , m_clock(std::move(clock))
    , m_cycleTimer(new QTimer(&m_context))
{
    // Until setCycleInterval is called the interval is the one-hour default. The timer stays
    // stopped because m_cycleEnabled starts false.
    m_cycleTimer->setObjectName(QStringLiteral("tmrCyclus"));
    m_cycleTimer->setInterval(kDefaultCycleInterval);
    // Connected through m_context, which owns the timer, so the slot cannot outlive the loop.
    QObject::connect(m_cycleTimer, &QTimer::timeout, &m_context, [this] { tmrCyclusTimer(); });
}

MainLoop::~MainLoop() = default;

void MainLoop::setRules(std::vector<HostRule *> rules) { m_rules = std::move(rules); }

void MainLoop::clearRules() { m_rules.clear(); }

// The interval is applied at once. With scanning off it is only kept for the next start.
void MainLoop::setCycleInterval(int milliseconds)
{
    m_cycleInterval = milliseconds;
    applyCycleTimer();
}

bool MainLoop::cycleActive() const { return m_cycleTimer->isActive(); }

void MainLoop::applyCycleTimer()
{
    // Example: enabled with 5000 and a stopped timer, it starts at 5000. A second call with 5000
    // leaves it running untouched. An interval of 0, or scanning off, stops it.
    if (m_cycleEnabled && m_cycleInterval > 0) {
        // A running timer keeps its phase when only the interval changes.
        if (m_cycleTimer->interval() != m_cycleInterval || !m_cycleTimer->isActive())
            m_cycleTimer->start(m_cycleInterval);
    } else {
        m_cycleTimer->stop();
    }
}

bool MainLoop::commonWindowOpen() const
{
    // The settings snapshot is fetched at every check, so an edited TimeSchedule or TSEnableDays
    // takes effect at the next tick.
    const std::shared_ptr<const GlobalValues> values = m_globals.values();
    return checkTimeSchedule(values->Options.TimeSchedule, values->Options.TSEnableDays, m_clock);
}

void MainLoop::tmrCyclusTimer()
{
    // Ticks are dropped while scanning is off or the common window is closed. Each rule then
    // judges for itself through commonCycleDue.
    if (!m_scanningOn || !commonWindowOpen())
        return;
    // The scans this tick starts are handed to the pool together when the
    // loop ends: a few threads are woken once, not one per rule.
    const threads::ThreadPool::Batch batch;
    for (HostRule *rule : m_rules) {
        guarded(*rule, QStringLiteral("Common Cycle"), [&rule]() -> Status {
            // A rule that is not due is skipped. The lambda always reports success, so only an
            // exception counts as a failure here.
            if (rule->commonCycleDue())
                rule->startSourceThread();
            return {};
        });
    }
}

void MainLoop::setScanning(Scanning how)
{
    // OnAtStartup counts as on. Off and Paused both stop the cycle timer, and the difference
    // between them reaches only the rules.
    m_scanningOn = how == Scanning::On || how == Scanning::OnAtStartup;
    m_cycleEnabled = m_scanningOn;
    applyCycleTimer();

    const QString step = scanningStep(how);
    const RuleScanning ruleHow = ruleScanning(how);
    // Every rule is switched even after an earlier one failed, because guarded absorbs the
    // failure.
    for (HostRule *rule : m_rules) {
        const bool switched = guarded(*rule, step, [&rule, ruleHow] { return rule->setScanning(ruleHow); });
        // A rule whose notification could not be armed has no folder to scan.
        if (switched && how == Scanning::OnAtStartup) {
            guarded(*rule, QStringLiteral("Force Scan"), [&rule]() -> Status {
                rule->forceScanAtStart();
                return {};
            });
        }
    }
}

void MainLoop::stopCycle()
{
    m_cycleEnabled = false;
    applyCycleTimer();
}

int MainLoop::terminateRuleThreads(const TerminationPolicy &policy)
{
    int passes = 0;
    for (;;) {
        // The first pass counts as 1, so a shutdown whose threads have all ended returns 1.
        ++passes;
        QStringList stillRunning;
        for (int position = 0; position < ruleCount(); ++position) {
            HostRule &rule = ruleAt(position);
            // beforeRule runs before the rule is touched, so a status line can name the rule a
            // hang belongs to.
            if (policy.beforeRule)
                policy.beforeRule(rule, position);
            // Triggers go off first, so no new scan starts while the threads are being asked to
            // stop.
            guarded(rule, QStringLiteral("Terminate"), [&rule] { return rule.setScanning(RuleScanning::Off); });

            // The stop request is sent once. Later passes only check whether the thread has ended.
            if (!rule.sourceThreadTerminated())
                rule.terminateSourceThread();
            bool running = rule.sourceThreadRunning();
            if (policy.endsDestinationThreads) {
                if (!rule.destinationThreadTerminated())
                    rule.terminateDestinationThread();
                // With destination threads ended as well, the rule counts as running while either
                // of its threads runs.
                running = rule.sourceThreadRunning() || rule.destinationThreadRunning();
            }
            if (running) {
                debugTrace(rule.vidaDi2Debug(),
                    rule.displayName() + QStringLiteral(" Thread ") + QString::number(position)
                        + QStringLiteral(" is terminating.."));
                stillRunning << rule.displayName();
                // There is one wait per running rule, so three rules still running make a pass
                // wait about 600 ms.
                if (policy.wait)
                    policy.wait(kTerminationWait);
            }
            // The run-time log is saved in every pass, not only once the rule has stopped.
            if (rule.SaveRTLog())
                rule.saveRunTimeLog(kTerminateStep);
        }
        if (stillRunning.isEmpty())
            return passes;
        // Whatever the rules' own debug flags: a shutdown that seems to hang
        // must say what it waits for.
        debugTrace(true,
            m_globals.values()->BaseName + QStringLiteral(", TerminateRuleThreads pass ") + QString::number(passes)
                + QStringLiteral(", still running: ") + stillRunning.join(QStringLiteral(", ")));
    }
}

bool MainLoop::guarded(HostRule &rule, const QString &step, const std::function<Status()> &call)
{
    // Example: a failed Status with message X logs "<step> error: X". A thrown std::exception uses
    // its what() text, and any other throw gives "unknown exception".
    QString error;
    try {
        const Status status = call();
        if (status)
            return true;
        error = status.error().message;
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown exception");
    }
    ruleFailed(rule, step, error);
    return false;
}

void MainLoop::ruleFailed(HostRule &rule, const QString &step, const QString &error)
{
    try {
        rule.logResult(QStringLiteral(" ") + step + QStringLiteral(" error: ") + error);
    } catch (...) {
        // The log line is lost; the host still hears of the failure below.
    }
    // Without a handler the failure reaches only the rule's log. The handler's text also names the
    // rule by its display name.
    if (m_onFailure)
        m_onFailure(
            rule, step + QStringLiteral(" error. Rule: ") + rule.displayName() + QStringLiteral(" Error: ") + error);
}

} // namespace travesko
