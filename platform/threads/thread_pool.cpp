#include "platform/threads/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace travesko::threads {

struct ThreadPool::Worker {
    std::uint64_t id = 0;
    std::condition_variable wake; // a job was handed over, or the pool ends
    Job job; // under the pool's lock until taken
    Job done;
};

ThreadPool &ThreadPool::shared()
{
    // Never destroyed: a job still running at exit (or one that calls exit)
    // must not make the exit wait for it. Idle threads end with the process.
    static ThreadPool *const pool = [] {
        auto *made = new ThreadPool(Options {});
        // A child of fork() has none of the threads: it starts with an empty
        // pool (what the parent's threads and waiting jobs hold is left
        // behind, never run nor freed).
        ::pthread_atfork([] { shared().m_mutex.lock(); }, [] { shared().m_mutex.unlock(); },
            [] {
                ThreadPool &forked = shared();
                forked.m_idle.clear();
                new std::deque<Waiting>(std::move(forked.m_waiting)); // NOLINT(bugprone-unused-return-value)
                forked.m_waiting.clear();
                forked.m_live = 0;
                forked.m_spawner = false;
                forked.m_mutex.unlock();
            });
        return made;
    }();
    return *pool;
}

namespace {

std::size_t processors() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

std::size_t eagerThreads(std::size_t asked)
{
    if (asked > 0)
        return asked;
    // Rules that deliver at once each want their destination job, two copy
    // threads and a commit: with one thread per processor the fourth rule's
    // copies waited for the spawner's delay, thread after thread.
    return 4 * processors();
}

int startDetached(std::size_t stackSize, void *(*main)(void *), void *argument, pthread_t &thread)
{
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, stackSize);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int error = ::pthread_create(&thread, &attributes, main, argument);
    ::pthread_attr_destroy(&attributes);
    return error;
}

// The spawner needs little stack.
constexpr std::size_t kSpawnerStackSize = std::size_t(256) << 10;

// The calling thread's outermost batch, if it has one.
thread_local ThreadPool::Batch *t_batch = nullptr;

} // namespace

ThreadPool::ThreadPool(Options options)
    : m_options(options)
    , m_eagerThreads(eagerThreads(options.eagerThreads))
    , m_batchThreads(std::min(m_eagerThreads, processors()))
{
}

ThreadPool::~ThreadPool()
{
    std::unique_lock lock(m_mutex);
    m_quit = true;
    for (Worker *worker : m_idle)
        worker->wake.notify_one();
    m_waitingChanged.notify_all();
    m_ended.wait(lock, [this] { return m_live == 0 && !m_spawner; });
}

void *ThreadPool::threadMain(void *worker)
{
    auto *const self = static_cast<std::pair<ThreadPool *, Worker *> *>(worker);
    ThreadPool *const pool = self->first;
    Worker *const own = self->second;
    delete self;
    pool->work(*own);
    return nullptr;
}

void *ThreadPool::spawnerMain(void *pool)
{
    static_cast<ThreadPool *>(pool)->spawnLate();
    return nullptr;
}

int ThreadPool::run(Job job, Job done, Affinity *affinity)
{
    if (t_batch && &t_batch->m_pool == this) {
        t_batch->m_held.push_back(Waiting { std::move(job), std::move(done), affinity, {} });
        return 0;
    }
    std::unique_lock lock(m_mutex);
    if (Worker *const worker = handToIdle(job, done, affinity)) {
        // Under the lock: once it is let go, the thread may take the job
        // (woken by its idle time-out), finish it and end, and the signal
        // would reach a destroyed condition variable.
        worker->wake.notify_one();
        return 0;
    }
    if (m_live < m_eagerThreads)
        return spawn(job, done, affinity);
    bool first = false;
    const int error = enqueue(job, done, affinity, first);
    lock.unlock();
    if (first)
        m_waitingChanged.notify_one();
    return error;
}

ThreadPool::Worker *ThreadPool::handToIdle(Job &job, Job &done, Affinity *affinity)
{
    if (m_idle.empty())
        return nullptr;
    auto chosen = m_idle.end() - 1; // the most recently idle: its stack is warm
    if (affinity && affinity->thread != 0) {
        const auto wanted
            = std::find_if(m_idle.begin(), m_idle.end(), [&](const Worker *w) { return w->id == affinity->thread; });
        if (wanted != m_idle.end())
            chosen = wanted;
    }
    Worker *const worker = *chosen;
    m_idle.erase(chosen);
    worker->job = std::move(job);
    worker->done = std::move(done);
    if (affinity)
        affinity->thread = worker->id;
    return worker;
}

int ThreadPool::enqueue(Job &job, Job &done, Affinity *affinity, bool &first)
{
    // Every thread is busy: the first to come free takes the job, or the
    // spawner gives it a thread of its own after the delay.
    first = false;
    if (!m_spawner) {
        pthread_t thread {};
        if (startDetached(kSpawnerStackSize, &ThreadPool::spawnerMain, this, thread) != 0)
            return spawn(job, done, affinity);
        m_spawner = true;
        ::pthread_setname_np(thread, "PoolSpawner");
    }
    first = m_waiting.empty();
    m_waiting.push_back(Waiting { std::move(job), std::move(done), affinity, std::chrono::steady_clock::now() });
    return 0;
}

void ThreadPool::runHeld(std::vector<Waiting> &held)
{
    std::vector<Worker *> woken;
    std::vector<Job> refused; // the `done` of jobs no thread could be made for
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        for (Waiting &next : held) {
            if (Worker *const worker = handToIdle(next.job, next.done, next.affinity)) {
                woken.push_back(worker);
                continue;
            }
            // A batch's jobs are many short ones (a tick's scans): more threads
            // than processors would only take turns.
            if (m_live < m_batchThreads && spawn(next.job, next.done, next.affinity) == 0)
                continue;
            bool wasFirst = false;
            if (enqueue(next.job, next.done, next.affinity, wasFirst) != 0) {
                // No thread to be had at all: the job does not run, and its
                // caller learns of the end as after a run.
                refused.push_back(std::move(next.done));
                continue;
            }
            first = first || wasFirst;
        }
        // Under the lock, as in run(): a woken thread may end once it is let go.
        for (Worker *const worker : woken)
            worker->wake.notify_one();
    }
    held.clear();
    if (first)
        m_waitingChanged.notify_one();
    for (Job &done : refused)
        if (done) {
            try {
                done();
            } catch (...) {
            }
        }
}

ThreadPool::Batch::Batch(ThreadPool &pool)
    : m_pool(pool)
    , m_outermost(t_batch == nullptr)
{
    if (m_outermost)
        t_batch = this;
}

ThreadPool::Batch::~Batch()
{
    if (!m_outermost)
        return;
    t_batch = nullptr;
    if (!m_held.empty())
        m_pool.runHeld(m_held);
}

int ThreadPool::spawn(Job &job, Job &done, Affinity *affinity)
{
    auto *worker = new Worker;
    worker->id = m_nextId++;
    worker->job = std::move(job);
    worker->done = std::move(done);
    auto *start = new std::pair<ThreadPool *, Worker *>(this, worker);
    pthread_t thread {};
    const int error = startDetached(m_options.stackSize, &ThreadPool::threadMain, start, thread);
    if (error != 0) {
        delete start;
        job = std::move(worker->job);
        done = std::move(worker->done);
        delete worker;
        return error;
    }
    ++m_live;
    if (affinity)
        affinity->thread = worker->id;
    ::pthread_setname_np(thread, "Pool");
    return 0;
}

void ThreadPool::spawnLate()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_waiting.empty()) {
            m_waitingChanged.wait(lock);
            continue;
        }
        // Threads that keep coming free serve the queue; only when none
        // did for the delay (all held by long jobs) does a job get a new one.
        const auto due = std::max(m_waiting.front().since, m_lastFreed) + m_options.spawnDelay;
        if (std::chrono::steady_clock::now() < due) {
            m_waitingChanged.wait_until(lock, due);
            continue;
        }
        Waiting late = std::move(m_waiting.front());
        m_waiting.pop_front();
        // One new thread per delay at most: the next waits as long again.
        m_lastFreed = std::chrono::steady_clock::now();
        if (spawn(late.job, late.done, late.affinity) != 0) {
            // No thread to be had now: the job waits on, first in line.
            late.since = std::chrono::steady_clock::now();
            m_waiting.push_front(std::move(late));
        }
    }
    m_spawner = false;
    m_ended.notify_all();
}

void ThreadPool::work(Worker &worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        bool expired = false;
        while (!worker.job && m_waiting.empty() && !m_quit && !expired)
            expired = worker.wake.wait_for(lock, m_options.idleLinger) == std::cv_status::timeout && !worker.job
                && m_waiting.empty();
        if (!worker.job && !m_waiting.empty()) { // a job that found every thread busy
            m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), &worker), m_idle.end());
            Waiting waiting = std::move(m_waiting.front());
            m_waiting.pop_front();
            worker.job = std::move(waiting.job);
            worker.done = std::move(waiting.done);
            if (waiting.affinity)
                waiting.affinity->thread = worker.id;
        }
        if (!worker.job) { // the pool ends, or nobody needed the thread for a while
            m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), &worker), m_idle.end());
            --m_live;
            m_ended.notify_all();
            lock.unlock();
            delete &worker;
            return;
        }
        Job job = std::move(worker.job);
        Job done = std::move(worker.done);
        worker.job = nullptr;
        worker.done = nullptr;
        lock.unlock();
        // A job handles its own failures; one that escapes must not end the
        // process from a thread nobody watches.
        try {
            job();
        } catch (...) {
        }
        job = nullptr; // what it holds is released on this thread
        const auto freed = std::chrono::steady_clock::now();
        lock.lock();
        m_lastFreed = freed;
        m_idle.push_back(&worker);
        if (done) {
            lock.unlock();
            try {
                done();
            } catch (...) {
            }
            done = nullptr;
            lock.lock();
        }
    }
}

std::size_t ThreadPool::threadCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_live;
}

std::size_t ThreadPool::idleCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_idle.size();
}

ThreadPriority currentThreadPriority()
{
    ThreadPriority priority;
    priority.idle = ::sched_getscheduler(0) == SCHED_IDLE;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    priority.nice = errno == 0 ? nice : 0;
    return priority;
}

void setCurrentThreadPriority(const ThreadPriority &priority)
{
    const ThreadPriority now = currentThreadPriority();
    if (now.idle != priority.idle) {
        sched_param param {};
        param.sched_priority = 0;
        ::sched_setscheduler(0, priority.idle ? SCHED_IDLE : SCHED_OTHER, &param);
    }
    if (now.nice != priority.nice)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), priority.nice);
    currentThreadSetup() = ThreadSetup {};
}

ThreadSetup &currentThreadSetup()
{
    thread_local ThreadSetup setup;
    return setup;
}

std::uint64_t newThreadSetupOwner()
{
    static std::atomic<std::uint64_t> next { 1 };
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace travesko::threads
