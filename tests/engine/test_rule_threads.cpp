// The rule's worker threads: one source job at a time however many threads
// start it, a held rule starts nothing, the order of the source job's steps
// by kind of source, the file-memory trim counters, stopping both jobs,
// shutdown, the worker slot itself and thread priorities. The whole-rule
// stress test at the end is meant for the tsan preset.

#include "engine/scan/rule_workers.h"

#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/threads/thread_pool.h"
#include "tests/engine/rule_test_support.h"
#include "tests/support/print_qstring.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// Drives a rule's source and destination worker jobs through a RuleHost that loads a rule from key
// triples and a FakeParts whose hooks (script, cycle, ftp, sftp) stand in for each step and whose
// counters and call list record what ran. Most tests start a job with startSource, block on
// waitIdle, then compare the recorded calls, counters and run-time log lines against the expected
// outcome. The WorkerSlot tests use a slot on its own, with an onNote callback collecting refusals
// and failures, and the priority tests swap in ThreadPriorityOps so refused priorities can be
// simulated without privileges. The stress test runs starters, loggers, log readers and a holder
// concurrently and checks only the limits that must hold however the threads interleave.
bool logHas(Rule &rule, const QString &part)
{
    const QStringList lines = rule.log().runTimeLog().snapshot(); // read without detaching
    for (const QString &line : lines)
        if (line.contains(part))
            return true;
    return false;
}

// Builds the minimal key set for a rule reading from readDir, as section, key and value triples;
// the default log level of 10 keeps step lines such as " Step 0" in the run-time log, while tests
// that flood starts pass a lower level.
std::vector<RuleKey> localRule(const QString &readDir, int logLevel = 10)
{
    return {
        { "Common", "LogLevel", QString::number(logLevel) },
        { "Input", "ReadDir", readDir },
        { "Output", "EnaVidaDi", QStringLiteral("1") },
    };
}

} // namespace

// ---- Starting

TEST(SourceJobs, ManyCallersStartOneJobAtATime)
{
    RuleHost host;
    auto parts = std::make_shared<FakeParts>();
    // Every script answers 1, so each source run goes on to its destination step rather than
    // stopping early.
    parts->script = [](Rule &, SourceScript) {
        std::this_thread::sleep_for(200us); // widen the window for a second start
        return 1;
    };
    auto rule = host.load(localRule(host.dir(), 1), parts);

    std::atomic_int started { 0 };
    std::vector<std::thread> callers;
    // Eight threads making 3000 attempts each give 24000 starts, nearly all of them while a job is
    // already running; only the ones that return true count.
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 3000; ++i)
                if (rule->runtime().startSource())
                    ++started;
        });
    for (auto &caller : callers)
        caller.join();
    ASSERT_TRUE(rule->runtime().waitIdle(10s));

    EXPECT_GE(started.load(), 1);
    // Each successful start must map to exactly one source job, never zero or two.
    EXPECT_EQ(parts->sourceJobs.load(), started.load());
    EXPECT_EQ(parts->maxActiveSourceJobs.load(), 1);
    // A local source: every source run ends with exactly one destination run.
    EXPECT_EQ(parts->cycles.load(), started.load());
}

TEST(SourceJobs, HeldRuleStartsNothingAndLogsNothing)
{
    RuleHost host;
    auto parts = std::make_shared<FakeParts>();
    auto rule = host.load(localRule(host.dir()), parts);
    // Holding is set before any start, so both starts below must refuse without running anything.
    rule->settings().setHeld(true);

    EXPECT_FALSE(rule->runtime().startSource());
    EXPECT_FALSE(rule->runtime().startDestination());
    EXPECT_FALSE(rule->runtime().sourceRunning());
    EXPECT_EQ(parts->sourceJobs.load(), 0);
    // No "Step 0" line shows that the refusal happens before the job writes its first log line.
    EXPECT_FALSE(logHas(*rule, QStringLiteral("Step 0")));

    rule->settings().setHeld(false);
    EXPECT_TRUE(rule->runtime().startSource());
    ASSERT_TRUE(rule->runtime().waitIdle(5s));
    EXPECT_EQ(parts->sourceJobs.load(), 1);
    EXPECT_TRUE(logHas(*rule, QStringLiteral(" Step 0: Start Source Thread")));
    EXPECT_TRUE(logHas(*rule, QStringLiteral(" Step 0: Start Destination Thread")));
}

TEST(SourceJobs, StepOrderBySourceKind)
{
    struct Case {
        const char *name;
        QString readDir;
        std::function<void(FakeParts &)> setUp;
        QStringList expected;
        bool requestKept;
    };
    // The destination step is recorded as "Win32"; a list without it means the source job never
    // reached the destination run.
    const QStringList full = Texts({ "On Scan", "Pop3", "SFtp", "Ftp", "Win32", "After Scan" });
    const QStringList noDestination = Texts({ "On Scan", "Pop3", "SFtp", "Ftp", "After Scan" });
    // Each case names the source kind by its ReadDir prefix; for example "[FTP]" with a getter
    // that fetches nothing ends without "Win32", while the same prefix with a getter that calls
    // startDestination gets the full list.
    const Case cases[] = {
        { "local folder", QStringLiteral("/srv/in"), {}, full, false },
        { "removable drives", QStringLiteral("[AUTO]"), {}, full, false },
        { "mail", QStringLiteral("[POP3]user:pw@host:110"), {}, full, false },
        { "FTP, nothing fetched", QStringLiteral("[FTP]u:p@host:21/in"), {}, noDestination, false },
        { "FTP, the getter started the destination job", QStringLiteral("[FTP]u:p@host:21/in"),
            [](FakeParts &p) { p.ftp = [](Rule &r) { r.runtime().startDestination(); }; }, full, false },
        { "SFTP, the getter requested a destination run", QStringLiteral("[SFTP]u:p@host:22/in"),
            [](FakeParts &p) { p.sftp = [](Rule &r) { r.runtime().state().destinationRunWanted = true; }; }, full,
            false },
        { "On Scan answers 0", QStringLiteral("/srv/in"),
            [](FakeParts &p) { p.script = [](Rule &, SourceScript s) { return s == SourceScript::OnScan ? 0 : 1; }; },
            Texts({ "On Scan", "After Scan" }), false },
        { "held during the run keeps the request", QStringLiteral("/srv/in"),
            [](FakeParts &p) {
                // Holding the rule in the middle of the run stops the destination start, and
                // destinationRunWanted stays true so the request survives the hold.
                p.script = [](Rule &r, SourceScript s) {
                    if (s == SourceScript::OnScan)
                        r.settings().setHeld(true);
                    return 1;
                };
            },
            noDestination, true },
    };
    for (const Case &c : cases) {
        // A fresh host and FakeParts per case keep call lists, counters and logs from leaking
        // between cases.
        RuleHost host;
        auto parts = std::make_shared<FakeParts>();
        if (c.setUp)
            c.setUp(*parts);
        auto rule = host.load(localRule(c.readDir), parts);
        ASSERT_TRUE(rule->runtime().startSource()) << c.name;
        ASSERT_TRUE(rule->runtime().waitIdle(5s)) << c.name;
        EXPECT_EQ(parts->calls(), c.expected) << c.name;
        EXPECT_EQ(rule->runtime().state().destinationRunWanted.load(), c.requestKept) << c.name;
    }
}

TEST(SourceJobs, FileMemoryTrimCounters)
{
    struct Case {
        int fmMaxRec;
        int insertsPerRun; // what the cycle adds to FMInsertCnt
        QList<bool> trimmedPerRun;
    };
    const Case cases[] = {
        { 500, 0, { true, true, true } }, // 500 div 1000 = 0: every run
        { 100000, 0, { true, false, false } }, // first run only, without inserts
        { 100000, 60, { true, false, true } }, // then after 100 inserts
    };
    for (const Case &c : cases) {
        RuleHost host;
        auto parts = std::make_shared<FakeParts>();
        auto keys = localRule(host.dir(), 2);
        keys.push_back({ "Input", "FileMem", QStringLiteral("1") });
        keys.push_back({ "Input", "FMMaxRec", QString::number(c.fmMaxRec) });
        auto rule = host.load(keys, parts);
        // c is captured by reference, which is valid because the rule and its cycle hook live only
        // within this loop iteration.
        parts->cycle = [&](Rule &r) { r.runtime().work().fileMemoryInserts += c.insertsPerRun; };
        for (int run = 0; run < int(c.trimmedPerRun.size()); ++run) {
            // Clearing the log before each run makes the check below see only that run's trim
            // line.
            rule->log().runTimeLog().clear();
            ASSERT_TRUE(rule->runtime().startSource());
            ASSERT_TRUE(rule->runtime().waitIdle(5s));
            EXPECT_EQ(logHas(*rule, QStringLiteral(" Check File Memory Maximum Records, ")), c.trimmedPerRun[run])
                << c.fmMaxRec << " run " << run;
        }
    }
}

// ---- Stopping

TEST(SourceJobs, StopOfTheSourceJobStopsTheDestinationJobInBoundedTime)
{
    RuleHost host;
    auto parts = std::make_shared<FakeParts>();
    std::atomic_bool inCycle { false };
    std::atomic_bool cycleSawStop { false };
    const QString file = QStringLiteral("/srv/in/big.iso");
    parts->cycle = [&](Rule &r) {
        // Claims a file, then copies it long, checking for a stop per block.
        EXPECT_EQ(host.lockedFiles.tryClaim({}, r.settings().ruleNumber(), file), LockedFiles::kNotClaimed);
        inCycle = true;
        // The loop could last 3000 x 5 ms = 15 s, well beyond the 3 s waitIdle below, so passing
        // proves the stop reached the cycle quickly.
        for (int i = 0; i < 3000 && !r.runtime().destinationStopAsked(); ++i)
            std::this_thread::sleep_for(5ms);
        cycleSawStop = r.runtime().destinationStopAsked();
    };
    auto rule = host.load(localRule(host.dir()), parts);
    ASSERT_TRUE(rule->runtime().startSource());
    ASSERT_TRUE(WaitFor([&] { return inCycle.load(); }));

    // Only the source job is asked to stop; the test expects that request to carry over to the
    // running destination job.
    rule->runtime().stopSource();
    EXPECT_TRUE(rule->runtime().sourceStopAsked());
    EXPECT_TRUE(rule->runtime().waitIdle(3s));
    EXPECT_TRUE(cycleSawStop.load());
    EXPECT_FALSE(rule->runtime().sourceRunning());
    EXPECT_FALSE(rule->runtime().destinationRunning());
    // A stopped source job skips its remaining steps, and the claim of the
    // file it stopped in is gone.
    EXPECT_FALSE(parts->calls().contains(QStringLiteral("After Scan")));
    EXPECT_EQ(host.lockedFiles.claimHolder({}, file), LockedFiles::kNotClaimed);

    // The next start is a fresh job, not a stopped one.
    ASSERT_TRUE(rule->runtime().startSource());
    // The stop flag of the previous job is cleared on a fresh start, so a stale request cannot end
    // the new job at once.
    EXPECT_FALSE(rule->runtime().sourceStopAsked());
    rule->runtime().stopSource();
    EXPECT_TRUE(rule->runtime().waitIdle(3s));
}

TEST(SourceJobs, ShutdownEndsRunningJobsAndRefusesNewOnes)
{
    RuleHost host;
    auto parts = std::make_shared<FakeParts>();
    std::atomic_bool inCycle { false };
    parts->cycle = [&](Rule &r) {
        inCycle = true;
        // This cycle never ends on its own, so the test depends on the destination stop request
        // below.
        while (!r.runtime().destinationStopAsked())
            std::this_thread::sleep_for(2ms);
    };
    auto rule = host.load(localRule(host.dir()), parts);
    ASSERT_TRUE(rule->runtime().startSource());
    ASSERT_TRUE(WaitFor([&] { return inCycle.load(); }));
    // The service stops both threads; the destination job sees it directly.
    rule->runtime().stopDestination();
    rule->runtime().shutdown();
    // No waitIdle precedes these checks, so the test expects shutdown to return only after the
    // running job has ended.
    EXPECT_FALSE(rule->runtime().sourceRunning());
    EXPECT_FALSE(rule->runtime().startSource());
    EXPECT_FALSE(rule->runtime().startDestination());
}

// ---- The worker slot

TEST(WorkerSlot, OneThreadServesEveryJob)
{
    // Default options: no note callback and no priority operations.
    WorkerSlot slot({});
    std::vector<std::thread::id> ids;
    std::mutex idsMutex;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(slot.tryStart([&] {
            std::lock_guard lock(idsMutex);
            ids.push_back(std::this_thread::get_id());
        }));
        ASSERT_TRUE(slot.waitIdle(5s));
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    // Jobs run off the calling thread; with the three ids equal, one worker served every job in
    // turn.
    EXPECT_NE(ids[0], std::this_thread::get_id());
}

TEST(WorkerSlot, JobThatThrowsIsNotedAndFreesTheSlot)
{
    std::mutex notesMutex;
    QStringList notes;
    WorkerSlot::Options options;
    options.onNote = [&](const QString &text) {
        std::lock_guard lock(notesMutex);
        notes << text;
    };
    WorkerSlot slot(options);
    // The exception must not escape the worker; its message reaches onNote and the slot returns to
    // idle.
    ASSERT_TRUE(slot.tryStart([] { throw std::runtime_error("disk on fire"); }));
    ASSERT_TRUE(slot.waitIdle(5s));
    {
        std::lock_guard lock(notesMutex);
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(notes[0].contains(QStringLiteral("disk on fire")));
    }
    std::atomic_bool ran { false };
    // After the throw the slot accepts and runs a new job, so the failure did not leave it marked
    // busy.
    EXPECT_TRUE(slot.tryStart([&] { ran = true; }));
    ASSERT_TRUE(slot.waitIdle(5s));
    EXPECT_TRUE(ran.load());
}

TEST(WorkerSlot, StopRequestWithoutAJobIsIgnored)
{
    WorkerSlot slot({});
    // A stop asked while idle is dropped rather than saved, so it cannot cancel the next job.
    slot.requestStop();
    EXPECT_FALSE(slot.stopRequested());
    // Starts true so the check fails unless the job really ran and read false.
    std::atomic_bool sawStop { true };
    ASSERT_TRUE(slot.tryStart([&] { sawStop = slot.stopRequested(); }));
    ASSERT_TRUE(slot.waitIdle(5s));
    EXPECT_FALSE(sawStop.load());
}

// ---- Priorities

TEST(WorkerPriority, NiceValues)
{
    struct Case {
        int priority;
        int processNice;
        int nice;
    };
    // With process nice 0, priorities 1 to 6 map to nice 10, 5, 0, -5, -10 and -15, and 7 maps to
    // normal like 3; the result is the process nice plus that offset, clamped to -20..19, so 1 at
    // 15 gives 25, which becomes 19.
    const Case cases[] = {
        { 1, 0, 10 }, { 2, 0, 5 }, { 3, 0, 0 }, { 4, 0, -5 }, { 5, 0, -10 }, { 6, 0, -15 }, { 7, 0, 0 },
        { -1, 0, 0 }, // anything else runs at normal priority
        { 1, 15, 19 }, { 6, -10, -20 }, // clamped to what the system knows
        { 3, 4, 4 }, // normal is the process's own
    };
    for (const Case &c : cases)
        EXPECT_EQ(workerNiceValue(c.priority, c.processNice), c.nice) << c.priority << " at " << c.processNice;
}

TEST(WorkerPriority, RealThreadsTakeTheirPriorityOrRunAnyway)
{
    // getpriority may legitimately return -1, so errno is cleared first to leave that result
    // distinguishable from an error.
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    // 0 asks for the idle policy; 7 and -3 cover the values that fall back to normal priority.
    for (int priority : { 0, 1, 2, 3, 4, 5, 6, 7, -3 }) {
        std::atomic_int policy { -1 };
        std::atomic_int nice { 100 };
        std::atomic_bool ran { false };
        QString note;
        std::mutex noteMutex;
        WorkerSlot::Options options;
        options.onNote = [&](const QString &text) {
            std::lock_guard lock(noteMutex);
            note = text;
        };
        WorkerSlot slot(options);
        slot.setPriority(priority);
        ASSERT_TRUE(slot.tryStart([&] {
            ran = true;
            policy = ::sched_getscheduler(0);
            // Nice is read per thread through gettid, because on Linux each thread carries its own
            // nice value.
            nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        }));
        ASSERT_TRUE(slot.waitIdle(5s));
        EXPECT_TRUE(ran.load()) << priority;
        std::lock_guard lock(noteMutex);
        // A note means the system refused the change; the test then checks only that the job ran.
        if (!note.isEmpty())
            continue; // not allowed here (no CAP_SYS_NICE): the job ran all the same
        if (priority == 0) {
            EXPECT_EQ(policy.load(), SCHED_IDLE);
        } else {
            EXPECT_EQ(policy.load(), SCHED_OTHER) << priority;
            EXPECT_EQ(nice.load(), workerNiceValue(priority, processNice)) << priority;
        }
    }
}

TEST(WorkerPriority, RefusedPrioritiesNeverStopTheJob)
{
    // A process without CAP_SYS_NICE: no raising, no idle policy.
    std::atomic_int niceSet { 0 };
    ThreadPriorityOps ops;
    // The fake refuses every negative nice and the idle policy with EPERM, as a process without
    // CAP_SYS_NICE would.
    ops.processNice = [] { return 0; };
    ops.setNice = [&](int nice) {
        if (nice < 0)
            return EPERM;
        niceSet = nice;
        return 0;
    };
    ops.setIdle = [](bool idle) { return idle ? EPERM : 0; };

    struct Case {
        int priority;
        bool noted;
        int niceAfter;
    };
    // Priority 6 (nice -15), 4 (nice -5) and 0 (idle) are refused and noted, leaving niceSet at 0;
    // priority 1 asks for nice 10, which is allowed and not noted.
    const Case cases[] = { { 6, true, 0 }, { 4, true, 0 }, { 0, true, 0 }, { 1, false, 10 } };
    for (const Case &c : cases) {
        niceSet = 0;
        QStringList notes;
        std::mutex notesMutex;
        WorkerSlot::Options options;
        options.priorityOps = ops;
        options.onNote = [&](const QString &text) {
            std::lock_guard lock(notesMutex);
            notes << text;
        };
        WorkerSlot slot(options);
        slot.setPriority(c.priority);
        std::atomic_bool ran { false };
        ASSERT_TRUE(slot.tryStart([&] { ran = true; }));
        ASSERT_TRUE(slot.waitIdle(5s));
        EXPECT_TRUE(ran.load()) << c.priority;
        EXPECT_EQ(niceSet.load(), c.niceAfter) << c.priority;
        std::lock_guard lock(notesMutex);
        EXPECT_EQ(!notes.isEmpty(), c.noted) << c.priority;
        if (!notes.isEmpty()) {
            // The note starts with the requested priority so the rule log can show which setting
            // failed.
            EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Thread priority ") + QString::number(c.priority)));
        }
    }
}

TEST(WorkerPriority, ARefusedPriorityIsNotedOnceAcrossJobsAndThreads)
{
    // Jobs of a slot may run on different pool threads: each takes the
    // priority, but the rule log hears of a refusal once, not per job.
    ThreadPriorityOps ops;
    ops.processNice = [] { return 0; };
    ops.setNice = [](int nice) { return nice < 0 ? EPERM : 0; };
    ops.setIdle = [](bool) { return 0; };
    std::mutex notesMutex;
    QStringList notes;
    WorkerSlot::Options options;
    options.priorityOps = ops;
    options.onNote = [&](const QString &text) {
        std::lock_guard lock(notesMutex);
        notes << text;
    };
    WorkerSlot slot(options);
    // Priority 6 asks for nice -15, which these ops refuse on every thread.
    slot.setPriority(6);
    for (int i = 0; i < 3; ++i) {
        // Other slots' jobs hold every idle pool thread, so this job starts
        // on a new one, which takes the priority again.
        std::atomic_bool held { true };
        std::vector<std::unique_ptr<WorkerSlot>> holders;
        // The idle count is read again each round, since earlier rounds may have added pool
        // threads.
        for (std::size_t idle = threads::ThreadPool::shared().idleCount(); idle > 0; --idle) {
            holders.push_back(std::make_unique<WorkerSlot>(WorkerSlot::Options {}));
            ASSERT_TRUE(holders.back()->tryStart([&] {
                while (held)
                    std::this_thread::sleep_for(1ms);
            }));
        }
        // With every idle pool thread occupied, this job needs a new thread, which applies the
        // priority and meets the refusal again.
        ASSERT_TRUE(slot.tryStart([] {}));
        ASSERT_TRUE(slot.waitIdle(5s));
        held = false;
        for (const auto &holder : holders)
            ASSERT_TRUE(holder->waitIdle(5s));
    }
    std::lock_guard lock(notesMutex);
    // Three refusals on different threads produce one note in total.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Thread priority 6")));
}

TEST(WorkerPriority, RuleRunsAtEveryStoredPriority)
{
    // 0, 3, 6 and 7 are valid settings and 99 is out of range; the rule still runs at each of
    // them.
    for (int stored : { 0, 3, 6, 7, 99 }) {
        RuleHost host;
        auto parts = std::make_shared<FakeParts>();
        auto keys = localRule(host.dir());
        keys.push_back({ "Common", "ThreadPriorty", QString::number(stored) });
        auto rule = host.load(keys, parts);
        ASSERT_TRUE(rule->runtime().startSource()) << stored;
        ASSERT_TRUE(rule->runtime().waitIdle(5s)) << stored;
        EXPECT_EQ(parts->cycles.load(), 1) << stored;
        // The stored value is kept as given, so 99 is not rewritten to a valid priority.
        EXPECT_EQ(rule->settings().current()->VidaDi2TP, stored);
    }
}

// ---- The whole rule under load (run it under the tsan preset)

TEST(RuleStress, StartsLogsAndDrainsFromManyThreads)
{
    RuleHost host;
    // TcpSrv.Enable is set because the test also drains and measures the remote queue.
    host.globals.update([](GlobalValues &v) { v.TcpSrv.Enable = true; });
    constexpr int kLogMaxCnt = 5;
    auto parts = std::make_shared<FakeParts>();
    parts->cycle = [](Rule &r) {
        for (int i = 0; i < 20; ++i)
            r.log().line(LineLevel::Result, QStringLiteral(" cycle line ") + QString::number(i));
    };
    auto keys = localRule(host.dir(), 10);
    keys.push_back({ "Common", "LogMaxCnt", QString::number(kLogMaxCnt) });
    auto rule = host.load(keys, parts);

    std::atomic_bool done { false };
    std::atomic_int maxLogList { 0 };
    std::atomic_int maxQueue { 0 };
    // Raises max to value unless a larger value is already there; on failure compare_exchange_weak
    // reloads seen, so with max 3 and value 5 a spurious failure just retries, and a competing
    // store of 7 ends the loop.
    const auto noteMax = [](std::atomic_int &max, int value) {
        int seen = max.load();
        while (value > seen && !max.compare_exchange_weak(seen, value)) { }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) // web server and script threads starting scans
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                rule->runtime().startSource();
                std::this_thread::sleep_for(50us);
            }
        });
    for (int t = 0; t < 4; ++t) // other steps logging
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                rule->log().line(
                    LineLevel::Result, QStringLiteral(" thread ") + QString::number(t) + QStringLiteral(" line\r\n"));
        });
    threads.emplace_back([&] { // the remote-control writer takes the queue
        while (!done) {
            // Each pass clears the queue, so maxQueue measures how far it grows between two
            // drains.
            auto queue = rule->log().remoteQueue().lock();
            noteMax(maxQueue, int(queue->size()));
            queue->clear();
        }
    });
    threads.emplace_back([&] { // the desktop and the web page read the run-time log
        while (!done) {
            noteMax(maxLogList, int(rule->log().runTimeLog().snapshot().size()));
            // Refreshing and snapshotting the values runs concurrently with the starters, which
            // read the same settings.
            rule->settings().refreshValue(2);
            (void)rule->settings().values().snapshot();
        }
    });
    threads.emplace_back([&] { // the web page holds and releases the rule
        for (int i = 0; i < 200 && !done; ++i) {
            // Holding is toggled every 100 us, so starts land on both held and released states.
            rule->settings().setHeld(i % 2 == 0);
            std::this_thread::sleep_for(100us);
        }
        rule->settings().setHeld(false);
    });
    // Indices 0 to 7 are the starters and loggers; the holder at 10 is joined before waitIdle so
    // the rule is released first, and the readers at 8 and 9 stop only after the jobs are idle.
    for (std::size_t i = 0; i < 8; ++i) // starters and loggers
        threads[i].join();
    threads[10].join();
    ASSERT_TRUE(rule->runtime().waitIdle(10s));
    done = true;
    threads[8].join();
    threads[9].join();

    EXPECT_EQ(parts->maxActiveSourceJobs.load(), 1);
    EXPECT_LE(maxLogList.load(), kLogMaxCnt);
    EXPECT_LE(maxQueue.load(), kLogMaxCnt);
    // Far more than five lines were logged, so the run-time log must sit exactly at its LogMaxCnt
    // limit.
    EXPECT_EQ(rule->log().runTimeLog().Count(), kLogMaxCnt);
    const QStringList lines = rule->log().runTimeLog().snapshot();
    // Lines were logged ending in "\r\n"; the stored lines must have those characters removed.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();
}
