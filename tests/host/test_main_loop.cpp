// The running phase both programs share: the common cycle starts only due
// rules inside both time windows, the scanning switch arms, pauses and
// disarms every rule's triggers (one rule's failure stops no other), and the
// termination passes wait for the threads the host ends, saving run-time
// logs where asked.

#include "host/main_loop.h"
#include "tests/host/fake_loop_rule.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace travesko {
namespace {

using test::FakeLoopRule;
using test::FakeTime;

// A Monday, 10:00.
QDateTime fixedNow() { return QDateTime(QDate(2024, 1, 8), QTime(10, 0)); }

class MainLoopTest : public ::testing::Test {
protected:
    MainLoopTest() { setCommonWindow(QString(), false); }

    void setCommonWindow(const QString &schedule, bool tsEnableDays)
    {
        globals.update([&](GlobalValues &values) {
            values.BaseName = QStringLiteral("MoverSrv");
            values.Options.TimeSchedule = schedule;
            values.Options.TSEnableDays = tsEnableDays;
        });
    }

    // Hands the rules named to the loop, in this order; the fixture owns
    // them, as the start-up core owns a host's rules, and frees the rules of
    // an earlier install once the loop holds the new ones.
    std::vector<FakeLoopRule *> install(const QStringList &names)
    {
        std::vector<std::unique_ptr<FakeLoopRule>> made;
        std::vector<FakeLoopRule *> rules;
        std::vector<HostRule *> held;
        for (const QString &name : names) {
            auto rule = std::make_unique<FakeLoopRule>(name, time);
            rules.push_back(rule.get());
            held.push_back(rule.get());
            made.push_back(std::move(rule));
        }
        loop.setRules(std::move(held));
        owned = std::move(made);
        return rules;
    }

    GlobalSettings globals;
    FakeTime time;
    std::vector<std::unique_ptr<FakeLoopRule>> owned; // outlives the loop
    MainLoop loop { globals, fixedNow };
};

TEST_F(MainLoopTest, CommonCycleStartsDueRulesOnlyInsideBothWindows)
{
    struct Case {
        const char *what;
        bool enabled, disableScanTime, useMRScanTime, ruleWindowOpen;
        const char *commonSchedule;
        bool started;
    };
    const Case cases[] = {
        { "due, no common window", true, false, false, true, "", true },
        { "due, common window open", true, false, false, true, "Monday 08:00:00 17:00:00", true },
        { "common window closed", true, false, false, true, "Monday 12:00:00 13:00:00", false },
        { "common window on other days only", true, false, false, true, "Tuesday 08:00:00 17:00:00", false },
        { "rule window closed", true, false, false, false, "", false },
        { "disabled", false, false, false, true, "", false },
        { "DisableScanTime", true, true, false, true, "", false },
        { "own timer (UseMRScanTime)", true, false, true, true, "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setCommonWindow(QString::fromLatin1(c.commonSchedule), false);
        auto rules = install({ QStringLiteral("Rule") });
        FakeLoopRule &rule = *rules[0];
        rule.enabled = c.enabled;
        rule.disableScanTime = c.disableScanTime;
        rule.useMRScanTime = c.useMRScanTime;
        rule.ruleWindowOpen = c.ruleWindowOpen;
        loop.setScanning(MainLoop::Scanning::On);
        loop.tmrCyclusTimer();
        EXPECT_EQ(rule.sourceStarts, c.started ? 1 : 0);
    }
}

TEST_F(MainLoopTest, CycleTimerRunsWhileScanningWithAPositiveInterval)
{
    EXPECT_EQ(loop.tmrCyclus().objectName(), QStringLiteral("tmrCyclus"));
    EXPECT_EQ(loop.cycleInterval(), kDefaultCycleInterval);
    EXPECT_FALSE(loop.cycleActive()); // disabled until scanning is switched on

    // 0 or less means "not started": such a timer never fires.
    for (const int interval : { -1, 0, 2500 }) {
        SCOPED_TRACE(interval);
        loop.setScanning(MainLoop::Scanning::Off);
        loop.setCycleInterval(interval);
        loop.setScanning(MainLoop::Scanning::On);
        EXPECT_EQ(loop.cycleActive(), interval > 0);
    }
    EXPECT_EQ(loop.tmrCyclus().interval(), 2500); // as stored, not rounded

    loop.setCycleInterval(0);
    EXPECT_FALSE(loop.cycleActive());
    loop.setCycleInterval(1000); // still enabled: runs again
    EXPECT_TRUE(loop.cycleActive());
    loop.stopCycle();
    EXPECT_FALSE(loop.cycleActive());
    EXPECT_TRUE(loop.scanningOn());
}

TEST_F(MainLoopTest, CycleTimerStartsRulesFromTheEventLoop)
{
    auto rules = install({ QStringLiteral("Rule") });
    loop.setCycleInterval(10);
    loop.setScanning(MainLoop::Scanning::On);
    QDeadlineTimer deadline(5000);
    while (rules[0]->sourceStarts < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(rules[0]->sourceStarts, 2);
}

TEST_F(MainLoopTest, ScanningOffStartsNothing)
{
    auto rules = install({ QStringLiteral("A"), QStringLiteral("B") });
    loop.setCycleInterval(1000);
    loop.tmrCyclusTimer(); // before start-up switched scanning on
    loop.setScanning(MainLoop::Scanning::OnAtStartup);
    loop.setScanning(MainLoop::Scanning::Off);
    loop.tmrCyclusTimer();

    EXPECT_FALSE(loop.scanningOn());
    EXPECT_FALSE(loop.cycleActive());
    for (FakeLoopRule *rule : rules) {
        EXPECT_EQ(rule->sourceStarts, 0);
        EXPECT_EQ(rule->switches, (std::vector<RuleScanning> { RuleScanning::On, RuleScanning::Off }));
    }
}

TEST_F(MainLoopTest, PauseAndContinue)
{
    auto rules = install({ QStringLiteral("A"), QStringLiteral("B") });
    loop.setCycleInterval(1000);
    loop.setScanning(MainLoop::Scanning::OnAtStartup);
    for (FakeLoopRule *rule : rules)
        EXPECT_EQ(rule->forcedScans, 1); // one forced scan at start

    loop.setScanning(MainLoop::Scanning::Paused);
    EXPECT_FALSE(loop.scanningOn());
    EXPECT_FALSE(loop.cycleActive());
    loop.tmrCyclusTimer();
    for (FakeLoopRule *rule : rules) {
        EXPECT_EQ(rule->switches.back(), RuleScanning::Paused); // scheduled events paused, not stopped
        EXPECT_EQ(rule->sourceStarts, 0);
    }

    loop.setScanning(MainLoop::Scanning::On);
    EXPECT_TRUE(loop.cycleActive());
    loop.tmrCyclusTimer();
    for (FakeLoopRule *rule : rules) {
        EXPECT_EQ(rule->switches.back(), RuleScanning::On);
        EXPECT_EQ(rule->forcedScans, 1); // continuing forces no scan
        EXPECT_EQ(rule->sourceStarts, 1);
    }
}

TEST_F(MainLoopTest, ARuleThatCannotBeArmedStopsNoOther)
{
    auto rules = install({ QStringLiteral("Gone"), QStringLiteral("Broken"), QStringLiteral("Fine") });
    rules[0]->armResult = makeError(ErrorCode::NotFound, QStringLiteral("Invalid or empty path (/srv/gone)"));
    rules[1]->throwOnArm = true;
    QStringList reported;
    loop.setFailureHandler([&](const HostRule &, const QString &text) { reported << text; });
    loop.setCycleInterval(1000);

    loop.setScanning(MainLoop::Scanning::OnAtStartup);

    EXPECT_EQ(reported,
        (QStringList { QStringLiteral("Scanning On error. Rule: Gone Error: Invalid or empty path (/srv/gone)"),
            QStringLiteral("Scanning On error. Rule: Broken Error: watch table full") }));
    EXPECT_EQ(
        rules[0]->logLines, QStringList { QStringLiteral(" Scanning On error: Invalid or empty path (/srv/gone)") });
    EXPECT_EQ(rules[1]->logLines, QStringList { QStringLiteral(" Scanning On error: watch table full") });
    EXPECT_TRUE(rules[2]->logLines.isEmpty());
    // The rules that failed have nothing to force-scan; the other one is armed and scans.
    EXPECT_EQ(rules[0]->forcedScans, 0);
    EXPECT_EQ(rules[1]->forcedScans, 0);
    EXPECT_EQ(rules[2]->switches, std::vector<RuleScanning> { RuleScanning::On });
    EXPECT_EQ(rules[2]->forcedScans, 1);
    EXPECT_TRUE(loop.cycleActive());
}

TEST_F(MainLoopTest, ServiceTerminationWaitsForBothThreadsOfEveryRule)
{
    test::TraceCapture trace;
    auto rules = install({ QStringLiteral("Idle"), QStringLiteral("SlowSource"), QStringLiteral("SlowDest") });
    FakeLoopRule &idle = *rules[0];
    FakeLoopRule &slowSource = *rules[1];
    FakeLoopRule &slowDest = *rules[2];
    idle.saveRTLog = true;
    slowSource.saveRTLog = true;
    slowSource.debug = true;
    slowSource.source = { true, 1000 }; // needs 1 s to stop
    slowDest.destination = { true, 400 };
    loop.setScanning(MainLoop::Scanning::On);

    TerminationPolicy policy = TerminationPolicy::Service();
    EXPECT_TRUE(policy.endsDestinationThreads);
    policy.wait = time.wait();
    const int passes = loop.terminateRuleThreads(policy);

    // Pass 1 waits for both slow rules, passes 2-4 for the source thread
    // alone; pass 5 finds nothing running.
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(time.waits, (std::vector<long long>(5, 200)));
    for (FakeLoopRule *rule : rules)
        EXPECT_EQ(rule->switches.back(), RuleScanning::Off);
    EXPECT_EQ(slowSource.source.terminateCalls, 1); // asked once: "unless it already was"
    EXPECT_EQ(slowDest.destination.terminateCalls, 1);
    // The run-time log is written again in every pass.
    EXPECT_EQ(idle.savedSteps, QStringList(5, QStringLiteral("TerminateVidaDi2Threads")));
    EXPECT_EQ(slowSource.savedSteps.size(), 5);
    EXPECT_TRUE(slowDest.savedSteps.isEmpty());

    const QString prefix = QString::fromUtf16(kDebugTracePrefix);
    const QStringList lines = trace.lines();
    EXPECT_EQ(lines.count(prefix + QStringLiteral("SlowSource Thread 1 is terminating..")), 4);
    EXPECT_FALSE(lines.filter(QStringLiteral("SlowDest Thread")).size()); // its debug flag is off
    // Every unfinished pass names what it waits for, whatever the rules' flags.
    EXPECT_EQ(lines.filter(QStringLiteral("TerminateRuleThreads")),
        (QStringList {
            prefix + QStringLiteral("MoverSrv, TerminateRuleThreads pass 1, still running: SlowSource, SlowDest"),
            prefix + QStringLiteral("MoverSrv, TerminateRuleThreads pass 2, still running: SlowSource"),
            prefix + QStringLiteral("MoverSrv, TerminateRuleThreads pass 3, still running: SlowSource"),
            prefix + QStringLiteral("MoverSrv, TerminateRuleThreads pass 4, still running: SlowSource") }));
}

TEST_F(MainLoopTest, DesktopTerminationWaitsForSourceThreadsWithItsOwnWait)
{
    auto rules = install({ QStringLiteral("Source"), QStringLiteral("DestOnly") });
    rules[0]->source = { true, 200 };
    rules[1]->destination = { true, 10000 }; // its source thread ends it, not the host
    QStringList visited;
    TerminationPolicy policy = TerminationPolicy::desktop(time.wait());
    policy.beforeRule
        = [&](const HostRule &rule, int position) { visited << rule.displayName() + u':' + QString::number(position); };

    EXPECT_EQ(loop.terminateRuleThreads(policy), 2);
    EXPECT_EQ(time.waits, std::vector<long long> { 200 });
    EXPECT_EQ(rules[1]->destination.terminateCalls, 0);
    EXPECT_EQ(visited,
        (QStringList { QStringLiteral("Source:0"), QStringLiteral("DestOnly:1"), QStringLiteral("Source:0"),
            QStringLiteral("DestOnly:1") }));
}

TEST_F(MainLoopTest, TerminationWithNothingRunningTakesOnePass)
{
    EXPECT_EQ(loop.terminateRuleThreads(TerminationPolicy::Service()), 1); // no rules at all

    auto rules = install({ QStringLiteral("A") });
    rules[0]->saveRTLog = true;
    TerminationPolicy policy = TerminationPolicy::Service();
    policy.wait = time.wait();
    EXPECT_EQ(loop.terminateRuleThreads(policy), 1);
    EXPECT_TRUE(time.waits.empty());
    EXPECT_EQ(rules[0]->savedSteps, QStringList { QStringLiteral("TerminateVidaDi2Threads") });
}

} // namespace
} // namespace travesko
