#include "engine/scan/rule_workers.h"
#include "engine/reporting/log_texts.h"

#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/scan_cycle.h"
#include "engine/stores/locked_files.h"
#include "platform/compat/errno_text.h"
#include "platform/threads/thread_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

namespace travesko::engine {

// ---- Thread priority

namespace {

constexpr int kNormalPriority = 3;
constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

// Nice offsets of the priorities 1..6 against the process: the steps of the
// classic thread priorities, five nice levels apart (each about a factor of
// three in CPU share under CFS).
constexpr std::array<int, 7> kNiceOffsets = { 0, 10, 5, 0, -5, -10, -15 };

int normalised(int priority) { return priority >= 0 && priority <= 6 ? priority : kNormalPriority; }

} // namespace

int workerNiceValue(int priority, int processNice)
{
    const int level = normalised(priority);
    return std::clamp(processNice + kNiceOffsets.at(std::size_t(level)), kMinNice, kMaxNice);
}

ThreadPriorityOps systemThreadPriorityOps()
{
    ThreadPriorityOps ops;
    ops.processNice = [] {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? nice : 0;
    };
    // On Linux PRIO_PROCESS with a thread id acts on that thread alone.
    ops.setNice
        = [](int nice) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0 ? 0 : errno; };
    ops.setIdle = [](bool idle) {
        sched_param param {};
        param.sched_priority = 0;
        return ::sched_setscheduler(0, idle ? SCHED_IDLE : SCHED_OTHER, &param) == 0 ? 0 : errno;
    };
    ops.system = true;
    return ops;
}

QString applyThreadPriority(int priority, int processNice, const ThreadPriorityOps &ops)
{
    const int level = normalised(priority);
    if (level == 0) {
        const int error = ops.setIdle(true);
        return error == 0 ? QString()
                          : QStringLiteral("Thread priority 0 (idle) not available: ") + errnoText(error)
                + QStringLiteral("; the thread runs at its current priority");
    }
    // Leaving SCHED_IDLE (a thread that ran idle jobs before, or a creator
    // that was idle) fails harmlessly when the thread was never idle.
    ops.setIdle(false);
    const int wanted = workerNiceValue(level, processNice);
    const int error = ops.setNice(wanted);
    if (error == 0)
        return QString();
    // Not allowed to raise (EACCES/EPERM): run at the process's priority.
    const int fallback = ops.setNice(std::clamp(processNice, kMinNice, kMaxNice));
    QString text = QStringLiteral("Thread priority ") + QString::number(priority)
        + QStringLiteral(" not available (nice ") + QString::number(wanted) + QStringLiteral(": ") + errnoText(error)
        + QStringLiteral(")");
    text += fallback == 0 ? QStringLiteral("; the thread runs at normal priority")
                          : QStringLiteral("; the thread keeps its current priority");
    return text;
}

// ---- Worker slot

struct WorkerSlot::Core {
    explicit Core(Options slotOptions)
        : options(std::move(slotOptions))
        , processNice(options.priorityOps.processNice ? options.priorityOps.processNice() : 0)
    {
    }

    QString threadName() const { return options.name ? options.name() : QStringLiteral("Worker"); }
    void note(const QString &text) const
    {
        if (options.onNote)
            options.onNote(text);
    }

    const Options options;
    const int processNice;
    const std::uint64_t setupOwner = threads::newThreadSetupOwner();

    std::atomic_bool running { false };
    std::atomic_bool stop { false };
    std::atomic_bool closed { false };
    std::atomic_int priority { 3 };
    // The thread of the previous job; used by one start at a time (the
    // running flag) under the pool's lock.
    threads::ThreadPool::Affinity affinity;

    std::mutex mutex; // guards the members below; taken around the running flag's fall
    std::condition_variable idle; // a job returned
    QString priorityNote; // the last priority problem noted (each is noted once)

    std::mutex linksLock; // guards the stop links; never held with `mutex`
    std::map<std::uint64_t, std::function<void()>> stopLinks;
    std::uint64_t nextLink = 1;
};

void WorkerSlot::runStopLinks(Core &core)
{
    const std::lock_guard lock(core.linksLock);
    for (const auto &[id, cancel] : core.stopLinks)
        cancel();
}

WorkerSlot::StopLink::StopLink(WorkerSlot &slot, std::function<void()> cancel)
    : m_core(slot.m_core)
{
    const std::lock_guard lock(m_core->linksLock);
    m_id = m_core->nextLink++;
    // A stop asked before the link: the wait about to begin ends at once.
    if (m_core->stop.load(std::memory_order_acquire))
        cancel();
    m_core->stopLinks.emplace(m_id, std::move(cancel));
}

WorkerSlot::StopLink::~StopLink()
{
    const std::lock_guard lock(m_core->linksLock);
    m_core->stopLinks.erase(m_id);
}

WorkerSlot::WorkerSlot(Options options)
    : m_core(std::make_shared<Core>(std::move(options)))
{
}

WorkerSlot::~WorkerSlot()
{
    close();
    std::unique_lock lock(m_core->mutex);
    m_core->idle.wait(lock, [this] { return !m_core->running.load(); });
}

bool WorkerSlot::claim(const std::function<void()> &onClaimed)
{
    Core &core = *m_core;
    if (core.closed.load())
        return false;
    bool idle = false;
    if (!core.running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return false;
    {
        std::lock_guard lock(core.mutex);
        if (core.closed.load()) {
            core.running.store(false, std::memory_order_release);
            core.idle.notify_all();
            return false;
        }
        core.stop.store(false, std::memory_order_release);
    }
    if (onClaimed)
        onClaimed();
    return true;
}

bool WorkerSlot::tryStart(Job job, const std::function<void()> &onClaimed)
{
    if (!claim(onClaimed))
        return false;
    const std::shared_ptr<Core> core = m_core;
    const int error = threads::ThreadPool::shared().run(
        [core, job = std::move(job)] { runJob(*core, job); }, [core] { finishJob(*core); }, &core->affinity);
    if (error != 0) {
        finishJob(*core);
        core->note(log_text::kWorkerThread + core->threadName() + log_text::kCouldNotBeCreated + errnoText(error)
            + log_text::kTheJobDoesNotRun);
        return false;
    }
    return true;
}

bool WorkerSlot::tryRunHere(const Job &job, const std::function<void()> &onClaimed)
{
    if (!claim(onClaimed))
        return false;
    // The caller's thread keeps its name; it is set up again only when it
    // runs at another priority than this slot's.
    if (threads::currentThreadSetup().owner == 0 || threads::currentThreadSetup().priority != m_core->priority.load())
        runJob(*m_core, job);
    else
        runGuarded(*m_core, job);
    finishJob(*m_core);
    return true;
}

bool WorkerSlot::isRunning() const { return m_core->running.load(std::memory_order_acquire); }
bool WorkerSlot::stopRequested() const { return m_core->stop.load(std::memory_order_acquire); }
void WorkerSlot::setPriority(int priority) { m_core->priority.store(priority); }
bool WorkerSlot::isClosed() const { return m_core->closed.load(); }

void WorkerSlot::requestStop()
{
    if (!m_core->running.load(std::memory_order_acquire))
        return;
    m_core->stop.store(true, std::memory_order_release);
    runStopLinks(*m_core);
}

bool WorkerSlot::waitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_core->mutex);
    return m_core->idle.wait_for(lock, timeout, [this] { return !m_core->running.load(std::memory_order_acquire); });
}

void WorkerSlot::close()
{
    {
        std::lock_guard lock(m_core->mutex);
        m_core->closed.store(true);
        if (!m_core->running.load())
            return;
        m_core->stop.store(true, std::memory_order_release);
    }
    runStopLinks(*m_core);
}

void WorkerSlot::runJob(Core &core, const Job &job)
{
    // A pool thread runs jobs of many slots: it takes this slot's priority
    // unless it ran this slot's job at this priority last. It keeps the
    // pool's name: with a thousand rules on a tick nearly every job comes to
    // a thread that ran another's before, and a rename per job (a system
    // call and the name built) cost a tenth of an idle scan.
    const int priority = core.priority.load();
    threads::ThreadSetup &setup = threads::currentThreadSetup();
    if (setup.owner != core.setupOwner || setup.priority != priority) {
        // The system's calls are made only when the thread does not run at
        // what they would give it already (set by another rule's job).
        thread_local struct {
            bool valid = false;
            int priority = 0;
            int processNice = 0;
            QString problem;
        } applied;
        const bool same = setup.owner != 0 && applied.valid && applied.priority == priority
            && applied.processNice == core.processNice && core.options.priorityOps.system;
        setup.owner = core.setupOwner;
        setup.priority = priority;
        const QString problem
            = same ? applied.problem : applyThreadPriority(priority, core.processNice, core.options.priorityOps);
        applied.valid = core.options.priorityOps.system;
        applied.priority = priority;
        applied.processNice = core.processNice;
        applied.problem = problem;
        bool fresh = false;
        {
            std::lock_guard lock(core.mutex);
            fresh = problem != core.priorityNote;
            core.priorityNote = problem;
        }
        if (fresh && !problem.isEmpty())
            core.note(problem);
    }
    runGuarded(core, job);
}

void WorkerSlot::runGuarded(Core &core, const Job &job)
{
    // A job handles its own failures; whatever still escapes must not end
    // the process, and the slot must become free again.
    try {
        job();
    } catch (const std::exception &e) {
        core.note(log_text::kWorkerThread + core.threadName() + log_text::kUnexpectedError
            + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        core.note(log_text::kWorkerThread + core.threadName() + log_text::kUnexpectedErrorEnd);
    }
}

void WorkerSlot::finishJob(Core &core)
{
    std::lock_guard lock(core.mutex);
    core.running.store(false, std::memory_order_release);
    // Under the lock: a waiter that sees the slot idle may destroy it.
    core.idle.notify_all();
}

// ---- The rule's two jobs

namespace {

constexpr std::chrono::milliseconds kDestinationPoll { 200 };
constexpr std::chrono::milliseconds kMainThreadPump { 10 };

// Whether `folder` (with `recursive`, its sub-folders too) holds a finished
// download of the rule: a file whose name ends with its marker `ftpId`.
bool holdsFinishedDownloads(const QString &folder, const QString &ftpId, bool recursive)
{
    if (folder.isEmpty())
        return false;
    QDirIterator it(folder, { u'*' + ftpId }, QDir::Files | QDir::Hidden | QDir::System,
        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    return it.hasNext();
}

} // namespace

RuleRuntime::~RuleRuntime() = default;

ScanCycle &RuleRuntime::scanCycle()
{
    if (!m_cycle) {
        LockedFiles *lockedFiles = m_parts.environment.lockedFiles;
        if (!lockedFiles) {
            m_ownLockedFiles = std::make_unique<LockedFiles>();
            lockedFiles = m_ownLockedFiles.get();
        }
        m_cycle = std::make_unique<ScanCycle>(scanParts(), *lockedFiles, m_parts.environment.cycle);
    }
    return *m_cycle;
}

ScanParts RuleRuntime::scanParts()
{
    return ScanParts { m_parts.rule, m_parts.settings, m_parts.log, m_parts.stores, m_parts.remotes, m_parts.services,
        m_state, m_work, [this] { return destinationStopAsked(); } };
}

void RuleRuntime::setScanJob(std::function<void()> job) { m_scanJob = std::move(job); }

void RuleRuntime::makeWorkers()
{
    const auto slotOptions = [this](const QString &role) {
        WorkerSlot::Options options;
        options.name = [this, role]() -> QString {
            return QStringLiteral("Rule") + QString::number(m_parts.settings.ruleNumber()) + role;
        };
        options.onNote = [this](const QString &text) { m_parts.log.step(LineLevel::Result, u' ' + text); };
        return options;
    };
    m_sourceThread = std::make_unique<WorkerSlot>(slotOptions(QStringLiteral("Src")));
    m_destinationThread = std::make_unique<WorkerSlot>(slotOptions(QStringLiteral("Dst")));
}

void RuleRuntime::setPriority(int priority)
{
    m_sourceThread->setPriority(priority);
    m_destinationThread->setPriority(priority);
}

bool RuleRuntime::startSource()
{
    if (m_parts.settings.held())
        return false;
    return m_sourceThread->tryStart([this] { sourceJob(); },
        [this] {
            m_state.changePending = false;
            dropChangeRepeat();
            m_parts.log.step(LineLevel::Step, QStringLiteral(" Step 0: Start Source Thread"));
        });
}

bool RuleRuntime::startDestination()
{
    if (m_parts.settings.held())
        return false;
    return m_destinationThread->tryStart([this] { destinationJob(); },
        [this] { m_parts.log.step(LineLevel::Step, QStringLiteral(" Step 0: Start Destination Thread")); });
}

bool RuleRuntime::runDestinationHere()
{
    if (m_parts.settings.held())
        return false;
    const bool ran = m_destinationThread->tryRunHere([this] { destinationJob(); },
        [this] {
            m_parts.log.step(LineLevel::Step, QStringLiteral(" Step 0: Start Destination Thread"));
            // A stop of the source job reaches the destination job as it
            // would in the source job's wait: one asked before this point
            // here, one asked later by stopSource().
            m_destinationHere = true;
            if (m_sourceThread->stopRequested())
                m_destinationThread->requestStop();
        });
    m_destinationHere = false;
    return ran;
}

bool RuleRuntime::sourceRunning() const { return m_sourceThread->isRunning(); }
bool RuleRuntime::destinationRunning() const { return m_destinationThread->isRunning(); }
bool RuleRuntime::sourceStopAsked() const { return m_sourceThread->stopRequested(); }
bool RuleRuntime::destinationStopAsked() const { return m_destinationThread->stopRequested(); }
void RuleRuntime::stopSource()
{
    m_sourceThread->requestStop();
    if (m_destinationHere)
        m_destinationThread->requestStop();
}
void RuleRuntime::stopDestination() { m_destinationThread->requestStop(); }

bool RuleRuntime::waitIdle(std::chrono::milliseconds timeout)
{
    const auto idle = [this] { return !m_sourceThread->isRunning() && !m_destinationThread->isRunning(); };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A job may wait for the main thread (a pop-up shown through it), so the
    // main thread keeps handling events while it waits.
    const bool pump = QCoreApplication::instance() && QThread::currentThread() == m_parts.object.thread();
    while (!idle()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
            pump ? kMainThreadPump : kDestinationPoll);
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(kMainThreadPump.count()));
        if (!m_sourceThread->waitIdle(slice))
            continue;
        m_destinationThread->waitIdle(slice);
    }
    return true;
}

void RuleRuntime::shutdown()
{
    m_sourceThread->close();
    m_destinationThread->close();
    while (!waitIdle(std::chrono::milliseconds(1000))) { }
}

void RuleRuntime::waitForDestination()
{
    // Step 4: poll every 200 ms; a stop of the source job is passed on.
    while (!m_destinationThread->waitIdle(kDestinationPoll))
        if (m_sourceThread->stopRequested())
            m_destinationThread->requestStop();
}

void RuleRuntime::cleanTempDownloads(const RuleSettings &settings, const Location &source)
{
    m_parts.log.step(LineLevel::Thread, QStringLiteral(" Execute Source Thread, Delete Temp Files"));
    // Leftover downloads carry the name, the rule's marker and ".tmp". An FTP
    // source that resumes downloads keeps them: the next download continues
    // the partial file. Then only emptied sub-folders go, with a mask that
    // matches no download.
    const QString ftpId = m_parts.settings.names().FtpId;
    const bool keepPartial = source.kind == LocationKind::Ftp && settings.FtpGetResume;
    const QString mask = (keepPartial ? QStringLiteral("*.") : QStringLiteral("*")) + ftpId + QStringLiteral(".tmp");
    deleteFilesByMask(settings.FtpGetDir, mask, settings.IncSubDir);
    // A finished download (its name and the marker) whose server copy is
    // already deleted: a stop or kill fell between that delete and its
    // delivery. The getter fetches nothing for it and so asks for no
    // destination run; without one it would wait for the next file the
    // server offers, maybe for ever. Mail sources get a run every scan.
    if (source.isServer() && settings.VidaDi2Function != RuleFunction::Delete
        && holdsFinishedDownloads(settings.FtpGetDir, ftpId, settings.IncSubDir))
        m_state.destinationRunWanted = true;
}

void RuleRuntime::sourceJob()
{
    const auto stopped = [this] { return m_sourceThread->stopRequested(); };
    const auto settings = m_parts.settings.current();
    const auto locations = m_parts.settings.locationsOf(settings);
    const Location &source = locations->source;
    RuleLogger &log = m_parts.log;
    RuleServices &services = m_parts.services;
    RuleWorkLists &work = m_work;
    // A source run encloses every destination run it causes, so when it ends
    // no claim of the rule on a locked file may outlive it: also not when it
    // was held or stopped in the middle of a file, or a step threw.
    std::optional<LockedFilesRelease> releaseClaims;
    // The trace's text is built only when the trace is on: every idle scan
    // passes here.
    if (LockedFiles *lockedFiles = m_parts.environment.lockedFiles)
        releaseClaims.emplace(*lockedFiles,
            settings->VidaDi2Debug ? Trace { settings->DisplayName + QStringLiteral(" Execute Source Thread, "), true }
                                   : Trace {},
            settings->RegExFileId);

    // 1. First run: the file-memory counters, leftover downloads.
    if (!m_state.sourceRanOnce.exchange(true)) {
        work.fileMemoryTrimAfter = work.fileMemoryInserts = settings->FMMaxRec / 1000;
        if (source.isDownloaded())
            cleanTempDownloads(*settings, source);
    }

    // 2. "On Scan"; the getters and the destination run follow only on 1.
    int onScan = 1;
    if (!stopped())
        onScan = services.runSourceScript(m_parts.rule, SourceScript::OnScan);
    if (onScan == 1) {
        // 3. The getters; each acts only on its own kind of source, and none
        // while a location of the rule cannot serve (the scan says why).
        if (!refusesLocations(*locations, m_state, [&log](const QString &line) { log.step(LineLevel::Result, line); }))
            m_parts.remotes.fetchAll(stopped, [this] {
                if (!startDestination())
                    m_state.destinationRunWanted = true;
            });
        // 4. Whatever the getters started runs to its end.
        waitForDestination();

        // 5. Folders, drives and mail always get a destination run; FTP and
        // SFTP sources only when their getter asked for one. A held rule
        // keeps the request. The request is taken before the run starts, so
        // one the run itself makes for the next scan is not lost.
        if (!stopped()) {
            if (!source.isServer())
                m_state.destinationRunWanted = true;
            // The source job would only wait for this run, so it runs it on
            // its own thread: one hand-over less per scan.
            if (m_state.destinationRunWanted.exchange(false) && !runDestinationHere())
                m_state.destinationRunWanted = true;
        }

        // 6. Trim the file memory after FMMaxRec div 1000 inserts.
        if (!stopped() && settings->FileMem && work.fileMemoryInserts >= work.fileMemoryTrimAfter) {
            log.step(LineLevel::Thread,
                QStringLiteral(" Check File Memory Maximum Records, ") + QString::number(work.fileMemoryInserts)
                    + QStringLiteral(" >= ") + QString::number(work.fileMemoryTrimAfter));
            work.fileMemoryInserts = 0;
            if (FileMemory *memory = m_parts.stores.fileMemory())
                memory->trim(settings->FMMaxRec, settings->FMSynchronous);
        }
    }

    // 7. "After Scan", whatever "On Scan" answered.
    if (!stopped())
        services.runSourceScript(m_parts.rule, SourceScript::AfterScan);
}

void RuleRuntime::destinationJob()
{
    // 1.
    if (m_destinationThread->stopRequested())
        return;
    const auto settings = m_parts.settings.current();
    RuleWorkLists &work = m_work;
    // 2. First run: the destination-memory counters, the optional clearing.
    if (!m_state.destinationRanOnce.exchange(true)) {
        work.destinationMemoryTrimAfter = work.destinationMemoryInserts = settings->DestMemMaxRec / 1000;
        if (settings->DestMem && settings->ClearDestMemAtStartup) {
            m_parts.log.step(
                LineLevel::Thread, QStringLiteral(" Execute Destination Thread, Clear Destination Memory Database"));
            if (DestMemory *memory = m_parts.stores.destinationMemory())
                memory->clear(settings->FMSynchronous);
        }
    }
    // 3. The scan-and-move cycle.
    m_parts.log.step(LineLevel::Thread, QStringLiteral(" Execute Destination Thread, CyclusWin32"));
    if (m_scanJob)
        m_scanJob();
    else
        scanCycle().scan();
}

} // namespace travesko::engine
