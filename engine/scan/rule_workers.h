#pragma once
// The rule's worker slots and their priority.
//
// A WorkerSlot runs one job at a time on a thread of the process's pool
// (platform/threads/thread_pool.h): a job starts at once, on an idle pool
// thread or a new one, and an idle slot holds no thread. While the process is
// quiet a slot's jobs run on the thread of its previous job; nothing a job
// keeps across jobs may depend on that (the clients a rule keeps connected
// across scans are used by one job at a time, on whatever thread it runs).
//
// Starting a job is an atomic test-and-set on the slot's running flag: of
// any number of threads that try at once (the main thread's triggers, the web
// server's connection threads, scripts of other rules) exactly one starts the
// job, the others get false and change nothing.
//
// Stopping is cooperative: requestStop() sets an atomic flag that the job
// polls between its steps; a job is never killed. A job blocked in a wait
// that no poll reaches (a socket of a silent server) links a cancel to the
// stop (StopLink): the asking thread runs it, which ends the wait at once.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace travesko::engine {

// ---- Thread priority
//
// The stored "ThreadPriorty" 0..6: 0 runs the thread under SCHED_IDLE; 1..6
// set the thread's own nice value relative to the process's (1 lowest, 3
// normal, 6 time-critical); any other value counts as 3. Linux schedules
// normal threads by nice value only, so this is what a priority means here.
// Raising a thread above the process needs CAP_SYS_NICE (or RLIMIT_NICE);
// without it the thread runs at the process's own priority. A priority never
// fails a rule: the worse outcome is a note in the rule log.

// The nice value for `priority` given the process's nice, within -20..19.
int workerNiceValue(int priority, int processNice);

// The system calls, replaceable so that a test can refuse a raise.
struct ThreadPriorityOps {
    std::function<int()> processNice; // nice of the calling thread
    std::function<int(int nice)> setNice; // setpriority(2) on the calling thread: 0 or errno
    std::function<int(bool idle)> setIdle; // SCHED_IDLE or SCHED_OTHER for the calling thread: 0 or errno
    // These are the system's calls: a thread they gave a priority keeps it
    // for the next job that asks the same.
    bool system = false;
};
ThreadPriorityOps systemThreadPriorityOps();

// Gives the calling thread `priority` (0..6; others count as 3). Returns a
// note for the rule log when the thread could not get it, else empty.
QString applyThreadPriority(int priority, int processNice, const ThreadPriorityOps &ops);

// ---- Worker slot

class WorkerSlot {
public:
    using Job = std::function<void()>;

    struct Options {
        // The slot's name in its notes ("Rule12Src"): a job that threw, a
        // thread that could not be made.
        std::function<QString()> name;
        ThreadPriorityOps priorityOps = systemThreadPriorityOps();
        // Notes from the worker thread: a priority it could not take, a job
        // that threw. Called on the worker thread.
        std::function<void(const QString &)> onNote;
    };

    // Made on the thread whose nice value counts as the process's (the main
    // thread): each job gets the slot's priority relative to it, whatever the
    // pool thread ran before.
    explicit WorkerSlot(Options options);
    // close(), then waits until the running job has returned.
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot &) = delete;
    WorkerSlot &operator=(const WorkerSlot &) = delete;

    // Starts `job` unless a job runs or the slot is closed; true when started.
    // `onClaimed` runs on the calling thread after the slot is won and before
    // the job can begin (so its log line comes first). The stop request of an
    // earlier job is cleared.
    bool tryStart(Job job, const std::function<void()> &onClaimed = {});
    // The same, but runs `job` on the calling thread and returns when it has
    // returned: for a caller that would only wait for the job. To every
    // other thread the slot looks as if its job ran on a thread of its own.
    bool tryRunHere(const Job &job, const std::function<void()> &onClaimed = {});
    bool isRunning() const;

    // Asks the running job to stop (and runs its stop links); nothing when no job runs.
    void requestStop();
    bool stopRequested() const;

private:
    struct Core;

public:
    // While it lives, a stop of the slot's job runs `cancel` on the thread
    // that asks for the stop (at once, when the stop was asked already).
    // `cancel` must be quick and thread-safe (a client's cancel()). Made and
    // dropped by the job.
    class StopLink {
    public:
        StopLink(WorkerSlot &slot, std::function<void()> cancel);
        ~StopLink();
        StopLink(const StopLink &) = delete;
        StopLink &operator=(const StopLink &) = delete;

    private:
        std::shared_ptr<Core> m_core;
        std::uint64_t m_id;
    };

    // Blocks until no job runs or `timeout` has passed; true when idle. Does
    // not handle events: the main thread waits through Rule::WaitThreadsEnded.
    bool waitIdle(std::chrono::milliseconds timeout) const;

    // The priority the next job runs at (see above).
    void setPriority(int priority);

    // Refuses every further job and asks the running one to stop.
    void close();
    bool isClosed() const;

private:
    // What a running job shares with the slot; a pool thread keeps it alive
    // until it has signalled the job's end, so the slot may go at once.
    static void runStopLinks(Core &core);
    bool claim(const std::function<void()> &onClaimed);
    static void runJob(Core &core, const Job &job);
    static void runGuarded(Core &core, const Job &job);
    static void finishJob(Core &core);

    std::shared_ptr<Core> m_core;
};

} // namespace travesko::engine
