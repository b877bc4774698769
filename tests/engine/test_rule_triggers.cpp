// What starts a scan: the gating table of the triggers and the time windows,
// the rule timer, a real change notification in a temporary folder with its
// one-second repeat (while held, while a scan runs, when a window closes), the
// forced scan at start, the scheduled-event handler called from another
// thread, arming the notification by kind of source; and the masks a scan
// filters with.

#include "common/paths/masks.h"
#include "common/system/time_schedule.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_masks.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_triggers.h"
#include "tests/engine/rule_test_support.h"
#include "tests/support/print_qstring.h"

#include <QDir>
#include <QFile>

#include <thread>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// Monday, 1 January 2024, 10:00.
const QDateTime kMondayTen(QDate(2024, 1, 1), QTime(10, 0));
// The window text names a day and a start and end time. Under the fixed clock of Monday 10:00,
// kOpenAtTen (08:00 to 17:00) contains it and kClosedAtTen (11:00 to 12:00) does not. The cases
// rely on exactly that.
const QString kOpenAtTen = QStringLiteral("Monday 08:00:00 17:00:00");
const QString kClosedAtTen = QStringLiteral("Monday 11:00:00 12:00:00");

// Counts the run-time log lines that contain `part` anywhere, so a prefix such as kRepeatLine also
// matches lines with more text after it. The count comes from one snapshot, so a line appended
// later is not seen. For that reason callers poll it inside WaitFor.
int countLog(Rule &rule, const QString &part)
{
    int count = 0;
    const QStringList lines = rule.log().runTimeLog().snapshot(); // read without detaching
    for (const QString &line : lines)
        if (line.contains(part))
            ++count;
    return count;
}

// The log text the tests expect each time the one-second repeat of a pending notification fires.
// The forced scan at start writes the same line once.
const QString kRepeatLine = QStringLiteral(" ChangeNotify: Directory: Notify Timer");

// A rule with change notification on `folder`, loaded with the host's notifier.
std::unique_ptr<Rule> notifyRule(
    RuleHost &host, const QString &folder, const std::shared_ptr<FakeParts> &parts, std::vector<RuleKey> extra = {})
{
    // The notifier is created only once per host. A second rule loaded with the same host, as in
    // the missing-folder check below, reuses it.
    if (!host.notifier)
        host.notifier = std::make_unique<os::ChangeNotifier>();
    // The base keys turn change notification on, make `folder` the source and enable the rule. The
    // caller's extra keys are appended after them, not in place of them.
    std::vector<RuleKey> keys = {
        { "Common", "LogLevel", QStringLiteral("8") },
        { "Common", "UseMRChangeNotify", QStringLiteral("1") },
        { "Input", "ReadDir", folder },
        { "Output", "EnaVidaDi", QStringLiteral("1") },
    };
    keys.insert(keys.end(), extra.begin(), extra.end());
    return host.load(keys, parts);
}

} // namespace

// ---- Gating

TEST(ScanTriggers, GatingTable)
{
    // The five flags map onto the RuleSettings fields of the same meaning. `common` and
    // `ruleWindow` are the results of the common and the rule time windows, passed straight to
    // scanTriggerAllowed.
    struct Case {
        ScanTrigger trigger;
        bool enabled, disableScanTime, useScanTime, useNotify, useEvents;
        bool common, ruleWindow;
        bool starts;
    };
    using T = ScanTrigger;
    // Reading the rows: a rule with its own timer (useScanTime) or with DisableScanTime gets no
    // common-cycle scan. The rule timer needs both windows open. A script ignores a closed common
    // window but not a closed rule window. Manual starts even when disabled with both windows
    // closed.
    const Case cases[] = {
        // common cycle: its own timer only for rules without one
        { T::CommonCycle, true, false, false, false, false, true, true, true },
        { T::CommonCycle, true, false, true, false, false, true, true, false },
        { T::CommonCycle, true, true, false, false, false, true, true, false },
        { T::CommonCycle, true, false, false, false, false, false, true, false },
        { T::CommonCycle, false, false, false, false, false, true, true, false },
        // rule timer
        { T::RuleTimer, true, false, true, false, false, true, true, true },
        { T::RuleTimer, true, true, true, false, false, true, true, false },
        { T::RuleTimer, true, false, false, false, false, true, true, false },
        { T::RuleTimer, true, false, true, false, false, true, false, false },
        { T::RuleTimer, true, false, true, false, false, false, true, false },
        // change notification: "DisableScanTime" is for the timers only
        { T::ChangeNotify, true, true, false, true, false, true, true, true },
        { T::ChangeNotify, true, false, false, false, false, true, true, false },
        { T::ChangeNotify, false, false, false, true, false, true, true, false },
        { T::ChangeNotify, true, false, false, true, false, false, true, false },
        // scheduled events
        { T::ScheduledEvent, true, true, false, false, true, true, true, true },
        { T::ScheduledEvent, true, false, false, false, false, true, true, false },
        { T::ScheduledEvent, true, false, false, false, true, true, false, false },
        // scripts ask the rule's window only
        { T::Script, true, false, false, false, false, false, true, true },
        { T::Script, true, false, false, false, false, true, false, false },
        { T::Script, false, false, false, false, false, true, true, false },
        // buttons, web page, /RUNONCE
        { T::Manual, false, true, false, false, false, false, false, true },
    };
    // The row index is streamed with each failure so the failing case can be found in the table.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        // Only the five flags are set; every other setting keeps its default-constructed value.
        RuleSettings s;
        s.EnaVidaDi = c.enabled;
        s.DisableScanTime = c.disableScanTime;
        s.UseMRScanTime = c.useScanTime;
        s.UseMRChangeNotify = c.useNotify;
        s.UseMRScheduledEvents = c.useEvents;
        EXPECT_EQ(scanTriggerAllowed(c.trigger, s, c.common, c.ruleWindow), c.starts) << "case " << i;
    }
}

// Checks the same gate end to end: real window texts are evaluated against a fixed clock, and the
// outcome is counted as source jobs run.
TEST(ScanTriggers, TimeWindowsGateTheRealRule)
{
    struct Case {
        ScanTrigger trigger;
        QString common;
        QString ruleWindow;
        bool starts;
    };
    // Row three shows that a closed common window blocks a notification even when the rule window
    // is open. Row five shows that a script still starts with a closed common window.
    const Case cases[] = {
        { ScanTrigger::ChangeNotify, kOpenAtTen, kOpenAtTen, true },
        { ScanTrigger::ChangeNotify, QString(), QString(), true }, // no window: always open
        { ScanTrigger::ChangeNotify, kClosedAtTen, kOpenAtTen, false },
        { ScanTrigger::ChangeNotify, kOpenAtTen, kClosedAtTen, false },
        { ScanTrigger::Script, kClosedAtTen, kOpenAtTen, true },
        { ScanTrigger::Script, kOpenAtTen, kClosedAtTen, false },
        { ScanTrigger::Manual, kClosedAtTen, kClosedAtTen, true },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        RuleHost host;
        // The host clock is pinned to Monday 10:00, so the result does not depend on when the test
        // runs.
        host.setNow(kMondayTen);
        // The common window goes into the globals before the rule is loaded.
        host.globals.update([&](GlobalValues &v) { v.Options.TimeSchedule = c.common; });
        auto parts = std::make_shared<FakeParts>();
        auto rule = host.load(
            { { "Common", "TimeSchedule", c.ruleWindow }, { "Common", "UseMRChangeNotify", QStringLiteral("1") },
                { "Input", "ReadDir", host.dir() }, { "Output", "EnaVidaDi", QStringLiteral("1") } },
            parts);
        // scanOnTrigger returns whether it started a scan, and FakeParts counts every source job.
        // The two must agree: one job when started, none otherwise.
        EXPECT_EQ(rule->runtime().scanOnTrigger(c.trigger), c.starts) << "case " << i;
        // Waiting for idle lets a started scan finish before its job count is read.
        ASSERT_TRUE(rule->runtime().waitIdle(5s));
        EXPECT_EQ(parts->sourceJobs.load(), c.starts ? 1 : 0) << "case " << i;
    }
}

// The common cycle asks every rule on every tick through a word kept beside
// the settings snapshot: it answers as the gating table does, for the loaded
// settings and after every later change of them.
TEST(ScanTriggers, CommonCycleAsksTheRealRuleAsTheTableDoes)
{
    // Turns a flag into the "1"/"0" text the rule keys are loaded from.
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    struct Case {
        bool enabled, disableScanTime, useScanTime;
        QString ruleWindow;
    };
    // The rows cover no window, an open window, a closed window, a disabled rule, DisableScanTime,
    // and a rule with its own scan timer.
    const Case cases[] = {
        { true, false, false, QString() },
        { true, false, false, kOpenAtTen },
        { true, false, false, kClosedAtTen },
        { false, false, false, QString() },
        { true, true, false, QString() },
        { true, false, true, QString() },
    };
    // Each change is applied to the rule as loaded, one at a time.
    const std::function<void(RuleSettings &)> changes[] = {
        [](RuleSettings &s) { s.EnaVidaDi = !s.EnaVidaDi; },
        [](RuleSettings &s) { s.DisableScanTime = !s.DisableScanTime; },
        [](RuleSettings &s) { s.UseMRScanTime = !s.UseMRScanTime; },
        [](RuleSettings &s) { s.TimeSchedule = s.TimeSchedule.isEmpty() ? kClosedAtTen : QString(); },
        [](RuleSettings &s) { s.HoldVidaDi = !s.HoldVidaDi; }, // a hold is not the cycle's business
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        RuleHost host;
        host.setNow(kMondayTen);
        auto rule = host.load(
            { { "Common", "DisableScanTime", flag(c.disableScanTime) },
                { "Common", "UseMRScanTime", flag(c.useScanTime) }, { "Common", "TimeSchedule", c.ruleWindow },
                { "Input", "ReadDir", host.dir() }, { "Output", "EnaVidaDi", flag(c.enabled) } },
            std::make_shared<FakeParts>());
        // Recomputes the expected answer from whatever settings are current. The rule window is
        // evaluated at the pinned clock. The common window is passed as open because this host
        // sets none.
        const auto expected = [&rule] {
            const auto s = rule->settings().current();
            const bool window = checkTimeSchedule(s->TimeSchedule, s->TSEnableDays, [] { return kMondayTen; });
            return scanTriggerAllowed(ScanTrigger::CommonCycle, *s, true, window);
        };
        // A copy of the settings as loaded, published back after each change. This makes every
        // change start from the loaded state.
        const RuleSettings loaded = *rule->settings().current();
        // commonCycleDue reads the stored word, not the settings, so it must already match right
        // after loading.
        EXPECT_EQ(rule->commonCycleDue(), expected()) << "case " << i;
        for (std::size_t k = 0; k < std::size(changes); ++k) {
            // After each single change, the word must follow the new snapshot.
            rule->settings().update(changes[k]);
            EXPECT_EQ(rule->commonCycleDue(), expected()) << "case " << i << ", change " << k;
            // The held and enabled accessors must mirror the current HoldVidaDi and EnaVidaDi
            // after every change. This includes the hold toggle, which leaves the cycle answer
            // alone.
            EXPECT_EQ(rule->settings().held(), rule->settings().current()->HoldVidaDi) << "case " << i;
            EXPECT_EQ(rule->Enabled(), rule->settings().current()->EnaVidaDi) << "case " << i;
            // Publishing the loaded copy must bring the word back as well, not only the settings.
            rule->settings().publish(loaded);
            EXPECT_EQ(rule->commonCycleDue(), expected()) << "case " << i << ", back from change " << k;
        }
    }
}

// ---- The rule timer

TEST(ScanTriggers, RuleTimerStartsScansUnlessDisabled)
{
    // The same setup runs once with the rule timer allowed and once with DisableScanTime set.
    for (bool disabled : { false, true }) {
        RuleHost host;
        auto parts = std::make_shared<FakeParts>();
        auto rule = host.load(
            { { "Common", "UseMRScanTime", QStringLiteral("1") }, { "Common", "MRScanTime", QStringLiteral("50") },
                { "Common", "DisableScanTime", disabled ? QStringLiteral("1") : QStringLiteral("0") },
                { "Input", "ReadDir", host.dir() }, { "Output", "EnaVidaDi", QStringLiteral("1") } },
            parts);
        // Scanning starts the rule timer even when DisableScanTime is on. In that case the gate
        // refuses each tick instead of the timer staying off.
        ASSERT_TRUE(rule->runtime().setScanning(true).ok());
        EXPECT_TRUE(rule->runtime().scanTimer().isActive());
        if (disabled) {
            // Gives the timer time to tick; no tick may start a scan.
            pumpFor(300ms);
            EXPECT_EQ(parts->sourceJobs.load(), 0);
        } else {
            EXPECT_TRUE(WaitFor([&] { return parts->sourceJobs.load() >= 2; })); // it keeps firing
        }
        // Stopping scanning stops the timer. The wait lets any scan still running finish before
        // the host goes away.
        ASSERT_TRUE(rule->runtime().setScanning(false).ok());
        EXPECT_FALSE(rule->runtime().scanTimer().isActive());
        ASSERT_TRUE(rule->runtime().waitIdle(5s));
    }
}

// ---- Change notification

// One rule with change notification on a temporary folder.
class ChangeNotifyRule : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration. The rule is therefore destroyed
    // before the parts, the temporary folder and the host it was loaded into.
    void SetUp() override { rule = notifyRule(host, watched.path(), parts); }

    RuleHost host;
    QTemporaryDir watched;
    std::shared_ptr<FakeParts> parts = std::make_shared<FakeParts>();
    std::unique_ptr<Rule> rule;
};

TEST_F(ChangeNotifyRule, NewFileInTheWatchedFolderStartsAScan)
{
    // Turning scanning on also arms the change notification, as the next line checks.
    ASSERT_TRUE(rule->runtime().setScanning(true).ok());
    EXPECT_TRUE(rule->runtime().changeNotifyArmed());

    // A real file written into the watched folder is the only trigger here; nothing calls onChange
    // directly.
    writeFile(watched.filePath(QStringLiteral("new.txt")), "x");
    EXPECT_TRUE(WaitFor([&] { return parts->sourceJobs.load() >= 1; }));
    // The notification line in the log names the watched folder.
    EXPECT_GE(countLog(*rule, QStringLiteral(" ChangeNotify: Directory: ") + watched.path()), 1);
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
    // Once the scan is over, nothing stays pending and the one-second repeat is stopped.
    EXPECT_FALSE(rule->runtime().state().changePending.load());
    EXPECT_FALSE(rule->runtime().changeRepeatTimer().isActive());

    // Turning scanning off disarms the notification again.
    ASSERT_TRUE(rule->runtime().setScanning(false).ok());
    EXPECT_FALSE(rule->runtime().changeNotifyArmed());
}

TEST_F(ChangeNotifyRule, BurstOfFilesGivesFewScansAndTheLastSeesEveryFile)
{
    constexpr int kFiles = 1000;
    std::atomic_int seen { 0 };
    // Each scan overwrites `seen` with the file count it finds, so `seen` holds the view of the
    // most recent scan. The sleep makes scans overlap with the writes.
    parts->cycle = [&](Rule &) {
        seen = int(QDir(watched.path()).entryList(QDir::Files).size());
        std::this_thread::sleep_for(20ms); // a scan takes its time
    };
    ASSERT_TRUE(rule->runtime().setScanning(true).ok());
    std::atomic_bool written { false };
    // The writer pauses 15 ms after every 100th file (i % 100 == 99), so 1000 files give ten
    // pauses. Notifications keep arriving while scans are busy.
    std::thread writer([&] { // files keep coming while scans run
        for (int i = 0; i < kFiles; ++i) {
            QFile file(watched.filePath(QStringLiteral("f%1.txt").arg(i)));
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
            if (i % 100 == 99)
                std::this_thread::sleep_for(15ms);
        }
        written = true;
    });
    // No trigger is lost: a scan starts after the last file arrived.
    EXPECT_TRUE(WaitFor([&] { return written && seen.load() == kFiles && !rule->runtime().sourceRunning(); }, 15s));
    // The thread is joined before the counts are checked, so it does not outlive the captured
    // locals.
    writer.join();
    EXPECT_GE(parts->sourceJobs.load(), 1);
    // Fewer than kFiles / 10 = 100 scans for 1000 files shows that notifications arriving during a
    // scan are merged into one later scan.
    EXPECT_LT(parts->sourceJobs.load(), kFiles / 10);
    ASSERT_TRUE(rule->runtime().setScanning(false).ok());
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
}

TEST_F(ChangeNotifyRule, RepeatFiresWhileAScanRunsAndStartsOneAfter)
{
    std::atomic_bool inCycle { false };
    std::atomic_bool release { false };
    // The first scan blocks until `release` is set, at most 2000 × 5 ms = 10 s. This keeps it
    // running while a change arrives.
    parts->cycle = [&](Rule &) {
        inCycle = true;
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(5ms);
        inCycle = false;
    };
    // Notification is armed and a scan started by hand, without setScanning. No rule timer runs,
    // so only notifications can add scans.
    ASSERT_TRUE(rule->runtime().armChangeNotify(true).ok());
    ASSERT_TRUE(rule->runtime().startSource());
    ASSERT_TRUE(WaitFor([&] { return inCycle.load(); }));

    // A change while the scan runs waits for it, repeating every second.
    writeFile(watched.filePath(QStringLiteral("late.txt")), "x");
    // A change during a running scan is only marked pending, and the one-second repeat timer
    // starts.
    ASSERT_TRUE(WaitFor([&] { return rule->runtime().state().changePending.load(); }));
    EXPECT_TRUE(rule->runtime().changeRepeatTimer().isActive());
    // At least one repeat has fired while the scan still runs. The job count staying at 1 shows
    // the repeat does not start a second scan alongside it.
    EXPECT_TRUE(WaitFor([&] { return countLog(*rule, kRepeatLine) >= 1; }, 3s));
    EXPECT_EQ(parts->sourceJobs.load(), 1);

    // Once the first scan ends, the pending change yields exactly one more scan, after which
    // pending and the repeat are cleared.
    release = true;
    EXPECT_TRUE(WaitFor([&] { return parts->sourceJobs.load() == 2; }, 3s));
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
    EXPECT_FALSE(rule->runtime().state().changePending.load());
    EXPECT_FALSE(rule->runtime().changeRepeatTimer().isActive());
}

TEST_F(ChangeNotifyRule, HeldRuleRepeatsEverySecondAndScansSoonAfterRelease)
{
    ASSERT_TRUE(rule->runtime().armChangeNotify(true).ok());
    // While held, a change is kept pending instead of starting a scan.
    rule->settings().setHeld(true);

    writeFile(watched.filePath(QStringLiteral("a.txt")), "x");
    ASSERT_TRUE(WaitFor([&] { return rule->runtime().state().changePending.load(); }));
    // Two repeat lines within 4 s, with no scan, shows the repeat keeps firing for as long as the
    // hold lasts.
    EXPECT_TRUE(WaitFor([&] { return countLog(*rule, kRepeatLine) >= 2; }, 4s));
    EXPECT_EQ(parts->sourceJobs.load(), 0);

    // After the hold is lifted, the pending change starts exactly one scan within 2.5 s, which is
    // more than two repeat periods.
    rule->settings().setHeld(false);
    EXPECT_TRUE(WaitFor([&] { return parts->sourceJobs.load() == 1; }, 2500ms));
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
    EXPECT_FALSE(rule->runtime().changeRepeatTimer().isActive());
}

TEST(ChangeNotify, ClosedWindowsAndSwitchesDecideWhatHappensToAPendingNotification)
{
    struct Case {
        const char *name;
        std::function<void(RuleHost &, Rule &)> change;
        bool pendingAfter;
    };
    // Each case changes one thing after a change is already pending. `pendingAfter` says whether
    // both the pending flag and the repeat timer survive the next repeat.
    const Case cases[] = {
        { "common window closes: dropped",
            [](RuleHost &h, Rule &) {
                h.globals.update([](GlobalValues &v) { v.Options.TimeSchedule = kClosedAtTen; });
            },
            false },
        { "only the rule window closes: kept",
            [](RuleHost &, Rule &r) { r.settings().update([](RuleSettings &s) { s.TimeSchedule = kClosedAtTen; }); },
            true },
        { "rule disabled: dropped", [](RuleHost &, Rule &r) { r.settings().setEnabled(false); }, false },
        { "notification switched off: dropped",
            [](RuleHost &, Rule &r) { r.settings().update([](RuleSettings &s) { s.UseMRChangeNotify = false; }); },
            false },
        { "re-armed: dropped", [](RuleHost &, Rule &r) { ASSERT_TRUE(r.runtime().armChangeNotify(true).ok()); },
            false },
    };
    for (const Case &c : cases) {
        RuleHost host;
        host.setNow(kMondayTen);
        QTemporaryDir watched;
        auto parts = std::make_shared<FakeParts>();
        auto rule = notifyRule(host, watched.path(), parts);
        // The hold keeps the change pending, and onChange is called directly instead of writing a
        // file, so the pending state exists synchronously.
        rule->settings().setHeld(true);
        rule->runtime().onChange(watched.path());
        ASSERT_TRUE(rule->runtime().state().changePending.load()) << c.name;
        ASSERT_TRUE(rule->runtime().changeRepeatTimer().isActive()) << c.name;

        c.change(host, *rule);
        // One repeat is run by hand instead of waiting a second. If the change already stopped the
        // timer, there is no repeat to run.
        if (rule->runtime().changeRepeatTimer().isActive())
            rule->runtime().onChangeRepeat(); // the next repeat
        EXPECT_EQ(rule->runtime().state().changePending.load(), c.pendingAfter) << c.name;
        EXPECT_EQ(rule->runtime().changeRepeatTimer().isActive(), c.pendingAfter) << c.name;
        // The rule is still held, so no case may start a scan.
        EXPECT_EQ(parts->sourceJobs.load(), 0) << c.name;
    }
}

TEST_F(ChangeNotifyRule, StartFromAnotherThreadStopsTheRepeatOnTheRuleThread)
{
    rule->settings().setHeld(true);
    rule->runtime().onChange(watched.path());
    ASSERT_TRUE(rule->runtime().changeRepeatTimer().isActive());
    // The hold is lifted so startSource may start a scan; the repeat timer is still running at
    // this point.
    rule->settings().setHeld(false);

    // `started` is written on the other thread and read only after join. The join orders the two
    // accesses.
    bool started = false;
    std::thread web([&] { started = rule->runtime().startSource(); });
    web.join();
    ASSERT_TRUE(started);
    // The pending flag is cleared by the start call itself. The repeat timer belongs to the rule
    // thread, so its stop is awaited rather than checked at once.
    EXPECT_FALSE(rule->runtime().state().changePending.load());
    EXPECT_TRUE(WaitFor([&] { return !rule->runtime().changeRepeatTimer().isActive(); }));
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
}

TEST(ChangeNotify, ArmingBySourceKindAndChangeKinds)
{
    QTemporaryDir watched;
    struct Case {
        const char *name;
        QString readDir;
        bool notify;
        bool armed;
    };
    // Only a local folder with notification on gets armed. The bracket-prefixed remote,
    // removable-drive and mail sources are never armed, yet arming them still reports success.
    const Case cases[] = {
        { "a folder", watched.path(), true, true },
        { "switched off", watched.path(), false, false },
        { "SFTP", QStringLiteral("[SFTP]u:p@host:22/in"), true, false },
        { "FTP", QStringLiteral("[FTP]u:p@host:21/in"), true, false },
        { "removable drives", QStringLiteral("[AUTO]"), true, false },
        { "mail", QStringLiteral("[POP3]u:p@host:110"), true, false },
    };
    for (const Case &c : cases) {
        RuleHost host;
        auto rule = notifyRule(host, c.readDir, std::make_shared<FakeParts>());
        // A pending notification never survives arming.
        rule->settings().setHeld(true);
        // The change path does not have to be the watched folder to leave a notification pending.
        rule->runtime().onChange(QStringLiteral("/elsewhere"));
        ASSERT_TRUE(rule->runtime().state().changePending.load()) << c.name;

        const Status armed = rule->runtime().armChangeNotify(c.notify);
        EXPECT_TRUE(armed.ok()) << c.name;
        EXPECT_EQ(rule->runtime().changeNotifyArmed(), c.armed) << c.name;
        EXPECT_FALSE(rule->runtime().state().changePending.load()) << c.name;
        EXPECT_FALSE(rule->runtime().changeRepeatTimer().isActive()) << c.name;
    }

    // No change kind chosen: file names, and the setting says so.
    RuleHost host;
    // All six change kinds are switched off at load.
    std::vector<RuleKey> noKinds;
    for (const char *kind : { "ChangeNotifyFileName", "ChangeNotifyDirName", "ChangeNotifySize",
             "ChangeNotifyLastWrite", "ChangeNotifyAttributes", "ChangeNotifySecurity" })
        noKinds.push_back({ "Common", kind, QStringLiteral("0") });
    auto rule = notifyRule(host, watched.path(), std::make_shared<FakeParts>(), noKinds);
    ASSERT_FALSE(rule->settings().current()->ChangeNotifyFileName);
    ASSERT_TRUE(rule->runtime().armChangeNotify(true).ok());
    // Arming writes the file-name kind back into the current settings.
    EXPECT_TRUE(rule->settings().current()->ChangeNotifyFileName);

    // A folder that is not there.
    const QString missing = watched.filePath(QStringLiteral("gone"));
    // The folder is inside the temporary directory but never created. The same host, and so the
    // same notifier, is reused.
    auto missingRule = notifyRule(host, missing, std::make_shared<FakeParts>());
    const Status refused = missingRule->runtime().armChangeNotify(true);
    ASSERT_FALSE(refused.ok());
    // The refusal's message carries the missing path.
    EXPECT_EQ(refused.error().message, QStringLiteral("Invalid or empty path (%1)").arg(missing));
    EXPECT_FALSE(missingRule->runtime().changeNotifyArmed());
}

TEST(ChangeNotify, ForcedScanAtStart)
{
    for (bool force : { false, true }) {
        RuleHost host;
        QTemporaryDir watched;
        auto parts = std::make_shared<FakeParts>();
        auto rule = notifyRule(host, watched.path(), parts,
            { { "Common", "ChangeNotifyForceScan", force ? QStringLiteral("1") : QStringLiteral("0") } });
        // With ChangeNotifyForceScan on, starting gives one scan and logs the repeat line once.
        // With it off, it gives neither.
        rule->runtime().forceScanAtStart();
        ASSERT_TRUE(rule->runtime().waitIdle(5s));
        EXPECT_EQ(parts->sourceJobs.load(), force ? 1 : 0);
        EXPECT_EQ(countLog(*rule, kRepeatLine), force ? 1 : 0);
    }
}

// ---- Scheduled events

TEST(ScanTriggers, ScheduledEventFromTheSchedulerThreadRunsOnTheRuleThread)
{
    RuleHost host;
    auto parts = std::make_shared<FakeParts>();
    auto rule = host.load({ { "Common", "UseMRScheduledEvents", QStringLiteral("1") },
                              { "Input", "ReadDir", host.dir() }, { "Output", "EnaVidaDi", QStringLiteral("1") } },
        parts);
    // The call comes from a thread other than the rule's. Right after the join no job has run; the
    // scan happens only once the rule thread handles the queued call, which WaitFor waits for.
    std::thread scheduler([&] { rule->runtime().onScheduledEvent(); });
    scheduler.join();
    EXPECT_EQ(parts->sourceJobs.load(), 0); // queued, not run on the scheduler's thread
    EXPECT_TRUE(WaitFor([&] { return parts->sourceJobs.load() == 1; }));
    ASSERT_TRUE(rule->runtime().waitIdle(5s));

    // With scheduled events switched off, a later event starts nothing, so the count stays at one.
    rule->settings().update([](RuleSettings &s) { s.UseMRScheduledEvents = false; });
    rule->runtime().onScheduledEvent();
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
    EXPECT_EQ(parts->sourceJobs.load(), 1);
}

// ---- Masks

TEST(RuleMasks, BuiltFromTheFilterTexts)
{
    RuleHost host;
    // Each filter text is a semicolon-separated list. The trailing semicolon produces no empty
    // mask, as the expected lists show.
    auto rule = host.load({
        { "Input", "ReadExt", QStringLiteral("*.txt;*.doc;") },
        { "Input", "ReadExcl", QStringLiteral("~*;") },
        { "Input", "ReadInclDir", QStringLiteral("in/*;") },
        { "Output", "WriteExclDir", QStringLiteral("tmp;") },
    });
    // masks() returns a snapshot that stays valid after a rebuild, as the last check shows.
    const auto masks = rule->settings().masks();
    // Each file mask has an FTP twin with the rule's FtpId appended to its text.
    const QString ftpId = rule->settings().names().FtpId;
    const auto texts = [](const FileMasks &array) {
        QStringList list;
        for (const FileMask &mask : array)
            list << mask.text();
        return list;
    };
    EXPECT_EQ(texts(masks->files.InclMasks), Texts({ "*.txt", "*.doc" }));
    EXPECT_EQ(texts(masks->files.ExclMasks), Texts({ "~*" }));
    EXPECT_EQ(texts(masks->files.FtpInclMasks),
        QStringList({ QStringLiteral("*.txt") + ftpId, QStringLiteral("*.doc") + ftpId }));
    EXPECT_EQ(texts(masks->files.FtpExclMasks), QStringList({ QStringLiteral("~*") + ftpId }));
    EXPECT_EQ(texts(masks->dirs.ReadInclDirMasks), Texts({ "in\\*" }));
    EXPECT_TRUE(masks->dirs.ReadExclDirMasks.empty());
    EXPECT_EQ(texts(masks->dirs.WriteInclDirMasks), Texts({ "*" }));
    EXPECT_EQ(texts(masks->dirs.WriteExclDirMasks), Texts({ "tmp" }));

    // Empty texts: the include defaults, no exclusions.
    rule->settings().update([](RuleSettings &s) {
        s.ReadIncl.clear();
        s.ReadExcl.clear();
    });
    rule->settings().rebuildFileMasks();
    const auto rebuilt = rule->settings().masks();
    EXPECT_EQ(texts(rebuilt->files.InclMasks), Texts({ "*" }));
    EXPECT_TRUE(rebuilt->files.ExclMasks.empty());
    EXPECT_EQ(texts(rebuilt->files.FtpInclMasks), QStringList({ QStringLiteral("*") + ftpId }));
    EXPECT_TRUE(rebuilt->files.FtpExclMasks.empty());
    // The directory masks were not touched, and the earlier snapshot is intact.
    EXPECT_EQ(texts(rebuilt->dirs.ReadInclDirMasks), Texts({ "in\\*" }));
    EXPECT_EQ(texts(masks->files.InclMasks), Texts({ "*.txt", "*.doc" }));
}
