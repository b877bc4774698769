#pragma once
// What the scripts and the scheduled events add to every rule of a host: a
// RuleServices that runs the rule's Pascal scripts at their eight points
// (ExecutePSC, rule_scripts.h), gives "[PS]" destinations their "On Output"
// script, and keeps each rule's scheduled events (the ".SE" file) on the
// process's scheduler, starting a scan when one fires.
//
// The members it does not take over (events, the scan itself) go to `next`,
// so another host part can stand behind it; without one, RuleServices'
// defaults answer.
//
// Threading: a rule's scripts run on its worker threads, one event per
// thread (rule_scripts.h); its scheduled events live on the rule's thread,
// which made them at the load. psExecuteRule may come from any rule's
// worker: the rules served are kept under a lock, and a rule leaves the list
// (release) before it is freed.

#include "engine/rule/rule_services.h"
#include "engine/scripts/rule_scripts.h"
#include "platform/schedule/scheduled_events.h"
#include "platform/schedule/scheduler.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace travesko::engine {

class ScriptScheduleServices : public RuleServices {
public:
    struct Options {
        // The process's scheduler; null: these services make and own one.
        schedule::Scheduler *scheduler = nullptr;
        // ShowMessage from a rule's script, on the rule's worker thread. The
        // desktop gives `showMessage`, which must queue the box and return at
        // once (a rule thread never waits for the window); it answers false
        // when it shows nothing (too many boxes open), and then, as in the
        // service, which has no window, the text goes to the rule's log at
        // level 1 and the script goes on.
        std::function<bool(const QString &ruleName, const QString &text)> showMessage;
        // psFtpSend through the host's FTP client; null: it fails with a trace line.
        decltype(script::HostServices::ftpSend) ftpSend;
        script::RunLimits limits;
    };

    explicit ScriptScheduleServices(Options options, std::shared_ptr<RuleServices> next = {});
    ~ScriptScheduleServices() override;

    void attachSchedule(Rule &rule, const QString &fileName) override;
    void loadSchedule(Rule &rule) override;
    void setScheduleActive(Rule &rule, bool active) override;
    void release(Rule &rule) override;
    int runSourceScript(Rule &rule, SourceScript which) override;
    int runScript(Rule &rule, const ScriptRun &run, const CycleLog &log) override;

    void threadPriorityChanged(Rule &rule, QThread::Priority priority) override;
    void ftpSettingsLoaded(Rule &rule) override;
    void masksRebuilt(Rule &rule) override;
    void fireEvent(Rule &rule, const CycleEvent &event, const CycleLog &log) override;
    void fireAfterScanEvents(Rule &rule, bool success, EventKind kind) override;
    void clearEventLists(Rule &rule, bool errorOnce, bool afterScan) override;

    // psExecuteRule: the first rule served with that number starts a scan when
    // it is enabled and its own window is open; true when there is one.
    bool executeRule(int ruleId);

    // The psExitCode of the rule's last script run.
    int lastExitCode(Rule &rule);
    // The rule's scheduled events (the schedule dialog edits them); null before attachSchedule.
    schedule::ScheduledEvents *events(Rule &rule);

private:
    struct PerRule;
    PerRule &of(Rule &rule);
    int execute(Rule &rule, const QString &step, ini::ScriptEvent event, bool enabled, const QStringList &text,
        const ScriptFileInfo &file, const CycleLog &log, bool sourceJob);

    Options m_options;
    std::shared_ptr<RuleServices> m_next;
    std::unique_ptr<schedule::Scheduler> m_ownScheduler; // outlives the rules' events below
    std::mutex m_lock; // guards the two maps below (each PerRule is used as its header says)
    // Every rule served, found by address in constant time (each rule asks
    // for its own several times while it loads), and the same rules in load
    // order for psExecuteRule's "first rule with that number".
    std::unordered_map<const Rule *, std::unique_ptr<PerRule>> m_rules;
    std::map<quint64, Rule *> m_loadOrder;
    quint64 m_nextOrder = 0;
};

} // namespace travesko::engine
