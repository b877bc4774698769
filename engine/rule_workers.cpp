#include "engine/rule_workers.h"
#include "engine/log_texts.h"

#include "common/file_helpers.h"
#include "common/locations.h"
#include "engine/locked_files.h"
#include "engine/rule.h"
#include "engine/scan_cycle.h"
#include "platform/compat/errno_text.h"

#include <QCoreApplication>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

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

int WorkerNiceValue(int priority, int processNice)
{
    const int level = normalised(priority);
    return std::clamp(processNice + kNiceOffsets.at(std::size_t(level)), kMinNice, kMaxNice);
}

ThreadPriorityOps SystemThreadPriorityOps()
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
    return ops;
}

QString ApplyThreadPriority(int priority, int processNice, const ThreadPriorityOps &ops)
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
    const int wanted = WorkerNiceValue(level, processNice);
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

WorkerSlot::WorkerSlot(Options options)
    : m_options(std::move(options))
    , m_processNice(m_options.priorityOps.processNice ? m_options.priorityOps.processNice() : 0)
{
}

WorkerSlot::~WorkerSlot()
{
    close();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_running.load(); });
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread)
        ::pthread_join(*m_thread, nullptr);
}

void *WorkerSlot::threadMain(void *slot)
{
    static_cast<WorkerSlot *>(slot)->run();
    return nullptr;
}

bool WorkerSlot::tryStart(Job job, const std::function<void()> &onClaimed)
{
    if (m_closed.load())
        return false;
    bool idle = false;
    if (!m_running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed.load()) {
            m_running.store(false, std::memory_order_release);
            m_idle.notify_all();
            return false;
        }
        m_stop.store(false, std::memory_order_release);
    }
    if (onClaimed)
        onClaimed();

    std::unique_lock lock(m_mutex);
    if (!m_thread) {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, m_options.stackSize);
        pthread_t thread {};
        const int error = ::pthread_create(&thread, &attributes, &WorkerSlot::threadMain, this);
        ::pthread_attr_destroy(&attributes);
        if (error != 0) {
            m_running.store(false, std::memory_order_release);
            lock.unlock();
            m_idle.notify_all();
            note(log_text::kWorkerThread + threadName() + log_text::kCouldNotBeCreated + errnoText(error)
                + log_text::kTheJobDoesNotRun);
            return false;
        }
        // Linux keeps 15 characters of a thread name.
        ::pthread_setname_np(thread, threadName().left(15).toUtf8().constData());
        m_thread = thread;
    }
    m_job = std::move(job);
    lock.unlock();
    m_wake.notify_all();
    return true;
}

void WorkerSlot::requestStop()
{
    if (m_running.load(std::memory_order_acquire))
        m_stop.store(true, std::memory_order_release);
}

bool WorkerSlot::waitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return !m_running.load(std::memory_order_acquire); });
}

void WorkerSlot::close()
{
    std::lock_guard lock(m_mutex);
    m_closed.store(true);
    if (m_running.load())
        m_stop.store(true, std::memory_order_release);
}

QString WorkerSlot::threadName() const { return m_options.name ? m_options.name() : QStringLiteral("Worker"); }

void WorkerSlot::note(const QString &text) const
{
    if (m_options.onNote)
        m_options.onNote(text);
}

void WorkerSlot::run()
{
    int applied = -1; // no priority set yet: the thread has its creator's
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_job || m_quit; });
            if (!m_job)
                return;
            job = std::move(m_job);
            m_job = nullptr;
        }
        const int priority = m_priority.load();
        if (priority != applied) {
            applied = priority;
            const QString problem = ApplyThreadPriority(priority, m_processNice, m_options.priorityOps);
            if (!problem.isEmpty())
                note(problem);
        }
        // A job handles its own failures; whatever still escapes must not end
        // the process, and the slot must become free again.
        try {
            job();
        } catch (const std::exception &e) {
            note(
                log_text::kWorkerThread + threadName() + log_text::kUnexpectedError + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            note(log_text::kWorkerThread + threadName() + log_text::kUnexpectedErrorEnd);
        }
        job = nullptr; // what the job holds is released on its own thread
        finishJob();
    }
}

void WorkerSlot::finishJob()
{
    {
        std::lock_guard lock(m_mutex);
        m_running.store(false, std::memory_order_release);
    }
    m_idle.notify_all();
}

// ---- The rule's two jobs

namespace {

constexpr std::chrono::milliseconds kDestinationPoll { 200 };
constexpr std::chrono::milliseconds kMainThreadPump { 10 };

bool IsFtpOrSFtp(const QString &readDir) { return IsFtpLocation(readDir) || IsSFtpLocation(readDir); }

} // namespace

RuleRuntime::~RuleRuntime() = default;

ScanCycle &RuleRuntime::scanCycle()
{
    if (!m_cycle) {
        TDMGlobal *lockedFiles = m_rule.environment().lockedFiles;
        if (!lockedFiles) {
            m_ownLockedFiles = std::make_unique<TDMGlobal>();
            lockedFiles = m_ownLockedFiles.get();
        }
        m_cycle = std::make_unique<ScanCycle>(m_rule, *lockedFiles, m_rule.environment().cycle);
    }
    return *m_cycle;
}

void RuleRuntime::makeWorkers()
{
    const auto slotOptions = [this](const QString &role) {
        WorkerSlot::Options options;
        options.name = [this, role]() -> QString {
            return QStringLiteral("Rule") + QString::number(m_rule.settings().ruleNumber()) + role;
        };
        options.onNote = [this](const QString &text) { m_rule.log().step(LineLevel::Result, u' ' + text); };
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
    if (m_rule.settings().held())
        return false;
    return m_sourceThread->tryStart([this] { sourceJob(); },
        [this] {
            m_state.changePending = false;
            dropChangeRepeat();
            m_rule.log().step(LineLevel::Step, QStringLiteral(" Step 0: Start Source Thread"));
        });
}

bool RuleRuntime::startDestination()
{
    if (m_rule.settings().held())
        return false;
    return m_destinationThread->tryStart([this] { destinationJob(); },
        [this] { m_rule.log().step(LineLevel::Step, QStringLiteral(" Step 0: Start Destination Thread")); });
}

bool RuleRuntime::sourceRunning() const { return m_sourceThread->isRunning(); }
bool RuleRuntime::destinationRunning() const { return m_destinationThread->isRunning(); }
bool RuleRuntime::sourceStopAsked() const { return m_sourceThread->stopRequested(); }
bool RuleRuntime::destinationStopAsked() const { return m_destinationThread->stopRequested(); }
void RuleRuntime::stopSource() { m_sourceThread->requestStop(); }
void RuleRuntime::stopDestination() { m_destinationThread->requestStop(); }

bool RuleRuntime::waitIdle(std::chrono::milliseconds timeout)
{
    const auto idle = [this] { return !m_sourceThread->isRunning() && !m_destinationThread->isRunning(); };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A job may wait for the main thread (a pop-up shown through it), so the
    // main thread keeps handling events while it waits.
    const bool pump = QCoreApplication::instance() && QThread::currentThread() == m_rule.thread();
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

void RuleRuntime::cleanTempDownloads(const RuleSettings &settings)
{
    m_rule.log().step(LineLevel::Thread, QStringLiteral(" Execute Source Thread, Delete Temp Files"));
    // Leftover downloads carry the name, the rule's marker and ".tmp". An FTP
    // source that resumes downloads keeps them: the next download continues
    // the partial file. Then only emptied sub-folders go, with a mask that
    // matches no download.
    const QString ftpId = m_rule.settings().names().FtpId;
    const bool keepPartial = IsFtpLocation(settings.ReadDir) && settings.FtpGetResume;
    const QString mask = (keepPartial ? QStringLiteral("*.") : QStringLiteral("*")) + ftpId + QStringLiteral(".tmp");
    DeleteFilesByMask(settings.FtpGetDir, mask, settings.IncSubDir);
}

void RuleRuntime::sourceJob()
{
    const auto stopped = [this] { return m_sourceThread->stopRequested(); };
    const auto settings = m_rule.settings().current();
    RuleLogger &log = m_rule.log();
    RuleServices &services = m_rule.services();
    RuleWorkLists &work = m_work;
    // A source run encloses every destination run it causes, so when it ends
    // no claim of the rule on a locked file may outlive it: also not when it
    // was held or stopped in the middle of a file, or a step threw.
    std::optional<LockedFilesRelease> releaseClaims;
    if (TDMGlobal *lockedFiles = m_rule.environment().lockedFiles)
        releaseClaims.emplace(*lockedFiles,
            Trace { settings->DisplayName + QStringLiteral(" Execute Source Thread, "), settings->VidaDi2Debug },
            settings->RegExFileId);

    // 1. First run: the file-memory counters, leftover downloads.
    if (!m_state.sourceRanOnce.exchange(true)) {
        work.fileMemoryTrimAfter = work.fileMemoryInserts = settings->FMMaxRec / 1000;
        if (IsFtpOrSFtp(settings->ReadDir) || settings->ReadDir.startsWith(QString::fromUtf16(kPop3Prefix)))
            cleanTempDownloads(*settings);
    }

    // 2. "On Scan"; the getters and the destination run follow only on 1.
    int onScan = 1;
    if (!stopped())
        onScan = services.runSourceScript(m_rule, SourceScript::OnScan);
    if (onScan == 1) {
        // 3. The getters; each acts only on its own kind of source.
        m_rule.remotes().fetchAll(stopped);
        // 4. Whatever the getters started runs to its end.
        waitForDestination();

        // 5. Folders, drives and mail always get a destination run; FTP and
        // SFTP sources only when their getter asked for one. A held rule
        // keeps the request. The request is taken before the run starts, so
        // one the run itself makes for the next scan is not lost.
        if (!stopped()) {
            if (!IsFtpOrSFtp(settings->ReadDir))
                m_state.destinationRunWanted = true;
            if (m_state.destinationRunWanted.exchange(false)) {
                if (!startDestination())
                    m_state.destinationRunWanted = true;
                waitForDestination();
            }
        }

        // 6. Trim the file memory after FMMaxRec div 1000 inserts.
        if (!stopped() && settings->FileMem && work.fileMemoryInserts >= work.fileMemoryTrimAfter) {
            log.step(LineLevel::Thread,
                QStringLiteral(" Check File Memory Maximum Records, ") + QString::number(work.fileMemoryInserts)
                    + QStringLiteral(" >= ") + QString::number(work.fileMemoryTrimAfter));
            work.fileMemoryInserts = 0;
            if (FileMemory *memory = m_rule.stores().fileMemory())
                memory->trim(settings->FMMaxRec, settings->FMSynchronous);
        }
    }

    // 7. "After Scan", whatever "On Scan" answered.
    if (!stopped())
        services.runSourceScript(m_rule, SourceScript::AfterScan);
}

void RuleRuntime::destinationJob()
{
    // 1.
    if (m_destinationThread->stopRequested())
        return;
    const auto settings = m_rule.settings().current();
    RuleWorkLists &work = m_work;
    // 2. First run: the destination-memory counters, the optional clearing.
    if (!m_state.destinationRanOnce.exchange(true)) {
        work.destinationMemoryTrimAfter = work.destinationMemoryInserts = settings->DestMemMaxRec / 1000;
        if (settings->DestMem && settings->ClearDestMemAtStartup) {
            m_rule.log().step(
                LineLevel::Thread, QStringLiteral(" Execute Destination Thread, Clear Destination Memory Database"));
            if (DestMemory *memory = m_rule.stores().destinationMemory())
                memory->clear(settings->FMSynchronous);
        }
    }
    // 3. The scan-and-move cycle.
    m_rule.log().step(LineLevel::Thread, QStringLiteral(" Execute Destination Thread, CyclusWin32"));
    m_rule.services().scan(m_rule);
}

} // namespace travesko::engine
