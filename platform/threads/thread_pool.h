#pragma once
// One pool of worker threads for the whole process.
//
// A job handed to the pool starts on an idle thread when there is one, else
// on a new thread while fewer than `Options::eagerThreads` are busy. Beyond
// that it waits for the first thread to come free, but never longer than
// `Options::spawnDelay` without any thread coming free: then it gets a new
// thread of its own. So jobs run side by side as if each had a thread (long
// jobs hold up no other for more than that delay), while a burst of short jobs (a thousand rules'
// scans of empty folders on one tick) runs back to back on a few threads
// instead of waking or making one thread per job. A thread that has had no
// job for a while (`Options::idleLinger`) ends, so an idle process holds no
// more threads than its recent work needed, and none after a quiet spell.
//
// A caller that runs jobs one after another (a rule's source worker) may name
// the thread it would like again (`Affinity`): that thread is taken when it is
// idle, else any idle one. So a job sequence stays on one thread while the
// process is quiet, without tying a thread to it.
//
// Threads are plain POSIX threads with a fixed stack size; they start with
// the name "Pool" and take whatever name and priority their jobs give them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace travesko::threads {

// Stack of every pool thread. A rule's jobs and the copy threads need far
// less than the default 8 MiB of address space.
inline constexpr std::size_t kPoolStackSize = std::size_t(2) << 20;

class ThreadPool {
public:
    using Job = std::function<void()>;

    struct Options {
        std::size_t stackSize = kPoolStackSize;
        // How long an idle thread waits for a job before it ends.
        std::chrono::milliseconds idleLinger { 5000 };
        // Busy threads up to which a job without an idle thread gets a new
        // one at once; 0: four per processor (of at least four). A batch's
        // jobs get new threads only up to the processors (at most this).
        std::size_t eagerThreads = 0;
        // How long jobs then wait for a thread to come free before the
        // oldest gets a new one (and the next another after as long again).
        // Long enough that a loaded machine's scheduling gaps make no
        // threads, short against any scan.
        std::chrono::microseconds spawnDelay { 20000 };
    };

    // The thread that last ran a caller's job: asked for again at its next.
    struct Affinity {
        std::uint64_t thread = 0; // 0: none yet
    };

    // The process's pool (made at first use, ended at exit).
    static ThreadPool &shared();

    explicit ThreadPool(Options options);
    // Ends the idle threads and waits for every thread to end; jobs still
    // running are waited for.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Starts `job` on an idle thread or a new one. `done` runs on the same
    // thread after `job`, once the thread counts as idle again (so a caller
    // woken by `done` finds it idle for its next job). Answers 0, or the
    // errno of a thread that could not be made (then neither runs).
    int run(Job job, Job done = {}, Affinity *affinity = nullptr);

    // Worker threads alive, and of them idle (tests, benchmarks).
    std::size_t threadCount() const;
    std::size_t idleCount() const;

    // While a Batch lives, the jobs its thread hands to the pool (run()) wait
    // on that thread; when it ends they are handed over at once: each of the
    // idle threads gets one and is woken, new threads are made up to the
    // processors' count, and the rest wait in line for the first thread to come
    // free. So a burst of short jobs (a thousand rules' scans on one tick of
    // the common cycle) wakes a few threads once instead of one per job, and
    // the caller is not preempted by the thread it woke at every job. The
    // thread holding the batch must not wait for a job it handed over before
    // the batch ends. Batches on one thread nest: the outermost hands over.
    class Batch;

private:
    struct Worker;
    struct Waiting {
        Job job;
        Job done;
        Affinity *affinity = nullptr;
        std::chrono::steady_clock::time_point since;
    };
    static void *threadMain(void *worker);
    static void *spawnerMain(void *pool);
    // With the lock held: a new thread for `job`; 0 or an errno.
    int spawn(Job &job, Job &done, Affinity *affinity);
    // With the lock held: hands `job` to an idle thread (the caller's own
    // when it is idle) and answers it, to be woken once the lock is let go;
    // nullptr when no thread is idle.
    Worker *handToIdle(Job &job, Job &done, Affinity *affinity);
    // With the lock held: the job waits for a thread to come free (or for
    // the spawner's delay; `first`: it is first in line, the spawner is to
    // be told once the lock is let go). 0, or the errno when neither the
    // spawner nor a thread for the job could be made.
    int enqueue(Job &job, Job &done, Affinity *affinity, bool &first);
    // The jobs a batch held back, handed over.
    void runHeld(std::vector<Waiting> &held);
    void work(Worker &worker);
    void spawnLate();

    const Options m_options;
    const std::size_t m_eagerThreads;
    const std::size_t m_batchThreads; // the same for a batch's jobs
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_ended; // a thread ended
    std::condition_variable m_waitingChanged; // for the spawner: the queue got its first job
    std::vector<Worker *> m_idle; // the most recently idle last
    std::deque<Waiting> m_waiting; // jobs waiting for a thread, oldest first
    std::chrono::steady_clock::time_point m_lastFreed; // a thread last finished a job
    std::size_t m_live = 0;
    std::uint64_t m_nextId = 1;
    bool m_spawner = false; // the thread that gives late jobs a thread runs
    bool m_quit = false;
};

class ThreadPool::Batch {
public:
    explicit Batch(ThreadPool &pool = shared());
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    friend class ThreadPool;
    ThreadPool &m_pool;
    bool m_outermost;
    std::vector<Waiting> m_held;
};

// The calling thread's scheduling (SCHED_IDLE or not, nice value), to hand a
// job to a pool thread at the priority its caller has: a copy started by a
// rule running at a low priority copies at that priority.
struct ThreadPriority {
    bool idle = false;
    int nice = 0;
};
ThreadPriority currentThreadPriority();
// Gives the calling thread `priority` as far as it is allowed; errors are
// ignored (the thread then keeps what it had).
void setCurrentThreadPriority(const ThreadPriority &priority);

// What the calling thread was last set up for (its name and priority) by a
// run of jobs of one owner, so that such a run sets the thread up once, not
// per job. `owner` 0: nobody's (a new thread, or one whose priority
// setCurrentThreadPriority() changed).
struct ThreadSetup {
    std::uint64_t owner = 0;
    int priority = 0;
};
ThreadSetup &currentThreadSetup();
// A fresh owner tag, never 0 and never given twice.
std::uint64_t newThreadSetupOwner();

// Runs `job` on the shared pool at the calling thread's priority, as
// std::async(std::launch::async, job) would on a thread of its own; throws
// std::system_error, as that does, when no thread can be made.
template <class Function> auto runPooled(Function job) -> std::future<decltype(job())>
{
    using Answer = decltype(job());
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(job));
    std::future<Answer> answer = task->get_future();
    const int error = ThreadPool::shared().run([task, priority = currentThreadPriority()] {
        setCurrentThreadPriority(priority);
        (*task)();
    });
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "pooled thread");
    return answer;
}

} // namespace travesko::threads
