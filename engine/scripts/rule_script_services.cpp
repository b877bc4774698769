/*
 * Keeps one PerRule record per rule served, made lazily by of() under m_lock, holding the script
 * host callbacks, the RuleScripts that compiles and runs the scripts, the last exit code and the
 * scheduled events. attachSchedule makes the events object, loadSchedule fills it from the
 * schedule file, setScheduleActive starts or stops it, and release drops the record; each then
 * hands the call on to `next`. Every script run goes through execute, which wires the log, trace
 * and stop check of the calling job. executeRule searches the rules in load order, so the
 * earliest-served rule with a number wins.
 */
#include "engine/scripts/rule_script_services.h"

#include "common/logs/debug_trace.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_triggers.h"
#include "platform/compat/trusted_file.h"
#include "platform/ini/ini_file.h"

namespace travesko::engine {

namespace {

// Section under which loadSchedule reads the events and their Count.
const QString kSchedulePath = QStringLiteral("ScheduledEvents");

void traceFor(Rule &rule, const QString &text)
{
    const auto settings = rule.settings().current();
    // Each trace line starts with the rule's display name and a space.
    debugTrace(settings->VidaDi2Debug, settings->DisplayName + QLatin1Char(' ') + text);
}

} // namespace

struct ScriptScheduleServices::PerRule {
    quint64 order = 0; // the key of m_loadOrder
    script::HostServices host;
    std::atomic_int exitCode { 0 }; // the rule's psExitCode: the last script's answer
    std::unique_ptr<RuleScripts> scripts;
    QString scheduleFile;
    std::unique_ptr<schedule::ScheduledEvents> events;
};

ScriptScheduleServices::ScriptScheduleServices(Options options, std::shared_ptr<RuleServices> next)
    : m_options(std::move(options))
    , m_next(std::move(next))
{
    // Without a scheduler in the options, one is made here and traced unconditionally;
    // m_ownScheduler keeps it alive while the options point at it.
    if (!m_options.scheduler) {
        m_ownScheduler = std::make_unique<schedule::Scheduler>();
        m_ownScheduler->onTrace = [](const QString &text) { debugTrace(true, text); };
        m_options.scheduler = m_ownScheduler.get();
    }
}

ScriptScheduleServices::~ScriptScheduleServices() = default;

ScriptScheduleServices::PerRule &ScriptScheduleServices::of(Rule &rule)
{
    const std::lock_guard lock(m_lock);
    // Lookup and creation happen under one lock, so two threads asking for the same rule get the
    // same record.
    if (const auto found = m_rules.find(&rule); found != m_rules.end())
        return *found->second;
    auto per = std::make_unique<PerRule>();
    // Order numbers only grow, so rules first seen as A, B, C get 0, 1, 2 and m_loadOrder iterates
    // them in that order.
    per->order = m_nextOrder++;
    Rule *self = &rule;
    per->host.logWrite
        = [self](int level, const QString &text) { self->log().line(static_cast<LineLevel>(level), text); };
    per->host.executeRule = [this](int id) { return executeRule(id); };
    per->host.showMessage = [self, show = m_options.showMessage](const QString &text) {
        // No window to show it in: the text goes to the log, and the script goes on.
        if (!show || !show(self->settings().displayName(), text))
            self->log().line(LineLevel::Result, text);
    };
    per->host.ftpSend = m_options.ftpSend;
    per->host.trace = [self](const QString &text) { traceFor(*self, text); };
    per->scripts = std::make_unique<RuleScripts>(per->host, m_options.limits);
    // The reference is taken before the unique_ptr moves into the map; the record itself does not
    // move, so ref stays valid after the lock is released until release() erases it.
    PerRule &ref = *per;
    m_loadOrder.emplace(ref.order, self);
    m_rules.emplace(self, std::move(per));
    return ref;
}

bool ScriptScheduleServices::executeRule(int ruleId)
{
    // m_lock is held while the scan is started, so of() and release() on other threads wait until
    // this returns.
    const std::lock_guard lock(m_lock);
    for (const auto &entry : m_loadOrder) {
        Rule *rule = entry.second;
        // The first match in load order wins: with two rules numbered 5 at orders 0 and 3, only
        // order 0 is triggered, and true is returned even when it starts nothing.
        if (rule->settings().ruleNumber() != ruleId)
            continue;
        // Enabled and its own window open; held or busy rules start nothing.
        rule->runtime().scanOnTrigger(ScanTrigger::Script);
        return true;
    }
    return false;
}

// Both accessors create the record when it is missing.
schedule::ScheduledEvents *ScriptScheduleServices::events(Rule &rule) { return of(rule).events.get(); }

int ScriptScheduleServices::lastExitCode(Rule &rule) { return of(rule).exitCode.load(); }

void ScriptScheduleServices::attachSchedule(Rule &rule, const QString &fileName)
{
    PerRule &per = of(rule);
    // A later call only replaces the file name; the events object and callbacks made by the first
    // call are kept.
    per.scheduleFile = fileName;
    if (!per.events) {
        per.events = std::make_unique<schedule::ScheduledEvents>(m_options.scheduler);
        Rule *self = &rule;
        // A fired event asks the rule's runtime to scan.
        per.events->onStartEvent = [self](schedule::ScheduledEvent &) { self->runtime().onScheduledEvent(); };
        per.events->onTrace = [self](const QString &text) { traceFor(*self, text); };
    }
    if (m_next)
        m_next->attachSchedule(rule, fileName);
}

void ScriptScheduleServices::loadSchedule(Rule &rule)
{
    PerRule &per = of(rule);
    // Nothing is read before attachSchedule or with an empty file name, but the call is still
    // handed on.
    if (per.events && !per.scheduleFile.isEmpty()) {
        ini::IniFile file(per.scheduleFile);
        // Its events start scans: a file another user could have written is not obeyed.
        file.setTrustedOnly(true);
        per.events->loadEventStates(file, kSchedulePath);
        // A file that cannot be read (another user could have written it,
        // too large, not text) leaves the rule without its events: the
        // operator has to hear of it.
        const Status read = file.lastError();
        // An untrusted refusal is logged with its own message, any other failure except a missing
        // file gets a prefix, and a missing file is silent.
        if (!read.ok() && compat::isUntrustedRefusal(read.error()))
            rule.log().line(LineLevel::Result, read.error().message);
        else if (!read.ok() && read.error().code != ErrorCode::NotFound)
            rule.log().line(LineLevel::Result, QStringLiteral("Scheduled events not loaded: ") + read.error().message);
        // Count is read again only to report truncation: a stored count above kMaxEvents logs both
        // numbers and the file.
        const int stored = file.readInteger(kSchedulePath, QStringLiteral("Count"), 0);
        if (stored > schedule::ScheduledEvents::kMaxEvents)
            rule.log().line(LineLevel::Result,
                QStringLiteral("Scheduled events: only the first %1 of %2 loaded from %3")
                    .arg(schedule::ScheduledEvents::kMaxEvents)
                    .arg(stored)
                    .arg(per.scheduleFile));
    }
    if (m_next)
        m_next->loadSchedule(rule);
}

void ScriptScheduleServices::setScheduleActive(Rule &rule, bool active)
{
    PerRule &per = of(rule);
    // Before attachSchedule there are no events, and only `next` is told.
    if (per.events) {
        if (active)
            per.events->startAll();
        else
            per.events->stopAll();
    }
    if (m_next)
        m_next->setScheduleActive(rule, active);
}

void ScriptScheduleServices::release(Rule &rule)
{
    // The record is taken out under the lock but destroyed after it, so the events unregister from
    // the scheduler without m_lock held.
    std::unique_ptr<PerRule> gone;
    {
        const std::lock_guard lock(m_lock);
        if (const auto found = m_rules.find(&rule); found != m_rules.end()) {
            gone = std::move(found->second);
            // Both maps lose the rule together, which keeps them in step.
            m_loadOrder.erase(gone->order);
            m_rules.erase(found);
        }
    }
    // The events unregister from the scheduler as they go.
    gone.reset();
    if (m_next)
        m_next->release(rule);
}

int ScriptScheduleServices::execute(Rule &rule, const QString &step, ini::ScriptEvent event, bool enabled,
    const QStringList &text, const ScriptFileInfo &file, const CycleLog &log, bool sourceJob)
{
    // A disabled script answers 1 without creating the rule's record.
    if (!enabled)
        return 1;
    PerRule &per = of(rule);
    ScriptOutput out;
    out.log = log;
    out.trace = [&rule](const QString &line) { traceFor(rule, line); };
    RuleRuntime &runtime = rule.runtime();
    // The stop check follows the job that runs the script: source-side for the scan and FTP-get
    // scripts, destination-side otherwise.
    out.stopAsked
        = [&runtime, sourceJob] { return sourceJob ? runtime.sourceStopAsked() : runtime.destinationStopAsked(); };
    // The answer is also stored in the rule's exitCode for lastExitCode.
    return per.scripts->execute(step, event, enabled, text, file, out, &per.exitCode);
}

int ScriptScheduleServices::runSourceScript(Rule &rule, SourceScript which)
{
    const auto s = rule.settings().current();
    const bool onScan = which == SourceScript::OnScan;
    const bool enabled = onScan ? s->PSCEnaOnScan : s->PSCEnaAfterScan;
    if (!enabled)
        return 1; // before the clock is read: every idle scan passes here twice
    ScriptFileInfo file;
    file.dateTime = compat::nowDateTime(); // the scan scripts get no file, and now as its time
    // Scan-script output goes to the rule log as a step line, not through a caller's CycleLog.
    const CycleLog log = [&rule](LineLevel level, const QString &text) { rule.log().step(level, text); };
    return execute(rule, onScan ? QStringLiteral("On Scan") : QStringLiteral("After Scan"),
        onScan ? ini::ScriptEvent::OnScan : ini::ScriptEvent::AfterScan, enabled,
        onScan ? s->PSCOnScan : s->PSCAfterScan, file, log, true);
}

int ScriptScheduleServices::runScript(Rule &rule, const ScriptRun &run, const CycleLog &log)
{
    ScriptFileInfo file;
    file.fileName = run.fileName;
    file.readDir = run.readDir;
    file.readSubDir = run.readSubDir;
    file.size = run.size;
    file.dateTime = run.fileDateTime;
    // The FTP and SFTP getters run theirs on the source job.
    const bool sourceJob = run.event == ini::ScriptEvent::OnFtpGet;
    return execute(rule, run.step, run.event, run.enabled, run.script, file, log, sourceJob);
}

// ---- Handed on to `next`, or RuleServices' defaults.

void ScriptScheduleServices::threadPriorityChanged(Rule &rule, QThread::Priority priority)
{
    if (m_next)
        m_next->threadPriorityChanged(rule, priority);
}

void ScriptScheduleServices::ftpSettingsLoaded(Rule &rule)
{
    if (m_next)
        m_next->ftpSettingsLoaded(rule);
}

void ScriptScheduleServices::masksRebuilt(Rule &rule)
{
    if (m_next)
        m_next->masksRebuilt(rule);
}

void ScriptScheduleServices::fireEvent(Rule &rule, const CycleEvent &event, const CycleLog &log)
{
    // fireEvent alone falls back to the base implementation when there is no `next`.
    if (m_next)
        m_next->fireEvent(rule, event, log);
    else
        RuleServices::fireEvent(rule, event, log);
}

void ScriptScheduleServices::fireAfterScanEvents(Rule &rule, bool success, EventKind kind)
{
    if (m_next)
        m_next->fireAfterScanEvents(rule, success, kind);
}

void ScriptScheduleServices::clearEventLists(Rule &rule, bool errorOnce, bool afterScan)
{
    if (m_next)
        m_next->clearEventLists(rule, errorOnce, afterScan);
}

} // namespace travesko::engine
