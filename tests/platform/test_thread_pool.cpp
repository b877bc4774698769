// The process's thread pool: jobs never wait behind one another, idle
// threads end, a caller's job sequence stays on one thread while the pool is
// quiet, and a child of fork() gets a pool of its own.

#include "platform/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using travesko::threads::ThreadPool;

namespace {

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

ThreadPool::Options lingering(std::chrono::milliseconds linger)
{
    ThreadPool::Options options;
    options.idleLinger = linger;
    return options;
}

} // namespace

TEST(ThreadPool, JobsRunSideBySideAndIdleThreadsEnd)
{
    ThreadPool pool(lingering(50ms));
    // Every job waits until all have started: a pool that queued a job
    // behind a running one would never get there.
    constexpr int kJobs = 12;
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    std::atomic_int finished { 0 };
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(pool.run([&] {
            std::unique_lock lock(mutex);
            if (++started == kJobs)
                allStarted.notify_all();
            const bool all = allStarted.wait_for(lock, 20s, [&] { return started == kJobs; });
            if (all)
                ++finished;
        }),
            0);
    }
    EXPECT_TRUE(WaitFor([&] { return finished.load() == kJobs; }));
    EXPECT_EQ(pool.threadCount(), std::size_t(kJobs));
    // Nobody needs them any more: they end.
    EXPECT_TRUE(WaitFor([&] { return pool.threadCount() == 0; }));
    EXPECT_EQ(pool.idleCount(), 0u);
}

// A job handed to an idle thread wakes it under the pool's lock: the thread
// may take the job, finish it and end (its wake-up signal destroyed with it)
// before a wake-up sent after the lock was let go arrives. ThreadSanitizer
// reports such a signal as a race with the thread's end.
TEST(ThreadPool, AnIdleThreadHandedAJobEndsAfterItsWakeUp)
{
    for (const bool batched : { false, true }) {
        SCOPED_TRACE(batched ? "in a batch" : "one job");
        ThreadPool pool(lingering(100ms));
        std::atomic_int ran { 0 };
        ASSERT_EQ(pool.run([&] { ++ran; }), 0);
        ASSERT_TRUE(WaitFor([&] { return pool.idleCount() == 1; }));
        {
            std::optional<ThreadPool::Batch> batch;
            if (batched)
                batch.emplace(pool);
            ASSERT_EQ(pool.run([&] { ++ran; }), 0);
        }
        // Nothing here takes the pool's lock until the thread has ended (which
        // would order the late signal before its end).
        EXPECT_TRUE(WaitFor([&] { return ran == 2; }));
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(WaitFor([&] { return pool.threadCount() == 0; }));
    }
}

TEST(ThreadPool, AJobSequenceKeepsItsThreadAndDoneFindsItIdle)
{
    ThreadPool pool(lingering(10s));
    // Two jobs A and B held at once, let go in the order given: the pool
    // then has two idle threads, the one let go last on top.
    const auto holdTwo = [&pool](bool firstGoesFirst) {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int released = 0;
        std::atomic_int ended { 0 };
        for (int job = 0; job < 2; ++job)
            ASSERT_EQ(pool.run(
                          [&, job] {
                              std::unique_lock lock(mutex);
                              ++running;
                              changed.notify_all();
                              const int turn = firstGoesFirst ? job : 1 - job;
                              changed.wait(lock, [&] { return released > turn; });
                          },
                          [&] { ++ended; }),
                0);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return running == 2; }));
        }
        for (int turn = 1; turn <= 2; ++turn) {
            {
                const std::lock_guard lock(mutex);
                released = turn;
            }
            changed.notify_all();
            ASSERT_TRUE(WaitFor([&] { return ended.load() == turn; }));
        }
    };

    ThreadPool::Affinity affinity;
    std::vector<std::thread::id> ids;
    const auto runInSequence = [&] {
        std::atomic_bool done { false };
        std::atomic_size_t idleAtDone { 0 };
        std::thread::id id;
        ASSERT_EQ(pool.run([&id] { id = std::this_thread::get_id(); },
                      [&] {
                          idleAtDone = pool.idleCount();
                          done = true;
                      },
                      &affinity),
            0);
        ASSERT_TRUE(WaitFor([&] { return done.load(); }));
        EXPECT_EQ(idleAtDone.load(), 2u); // the caller's next job finds its thread idle
        ids.push_back(id);
    };

    holdTwo(true); // two threads, B's on top
    runInSequence(); // on B's thread, back on top after it
    holdTwo(true); // A takes B's thread, B the other, which ends on top
    runInSequence(); // asks for its thread, not the one on top
    runInSequence();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(ThreadPool, ABatchHandsItsJobsOverWhenItEndsOnNoMoreThreadsThanNeeded)
{
    // Two threads at once at most, and none made late: the batch's jobs
    // must flow through the two threads as they come free.
    ThreadPool::Options options = lingering(10s);
    options.eagerThreads = 2;
    options.spawnDelay = std::chrono::minutes(10);
    ThreadPool pool(options);
    constexpr int kJobs = 200;
    std::atomic_int ran { 0 };
    std::atomic_int done { 0 };
    {
        const ThreadPool::Batch batch(pool);
        {
            const ThreadPool::Batch inner(pool); // nested: only the outer one hands over
            for (int i = 0; i < kJobs / 2; ++i)
                ASSERT_EQ(pool.run([&] { ++ran; }, [&] { ++done; }), 0);
        }
        for (int i = 0; i < kJobs / 2; ++i)
            ASSERT_EQ(pool.run([&] { ++ran; }, [&] { ++done; }), 0);
        // Held on this thread until the batch ends.
        EXPECT_EQ(pool.threadCount(), 0u);
        EXPECT_EQ(ran.load(), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return done.load() == kJobs; }));
    EXPECT_EQ(ran.load(), kJobs);
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(ThreadPool, JobsOfABatchStillRunSideBySide)
{
    // More jobs than eager threads, each waiting until all have started: a
    // batch that queued them behind one another would never get there.
    ThreadPool::Options options = lingering(50ms);
    options.eagerThreads = 2;
    ThreadPool pool(options);
    constexpr int kJobs = 6;
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    std::atomic_int finished { 0 };
    {
        const ThreadPool::Batch batch(pool);
        for (int i = 0; i < kJobs; ++i)
            ASSERT_EQ(pool.run([&] {
                std::unique_lock lock(mutex);
                if (++started == kJobs)
                    allStarted.notify_all();
                if (allStarted.wait_for(lock, 20s, [&] { return started == kJobs; }))
                    ++finished;
            }),
                0);
    }
    EXPECT_TRUE(WaitFor([&] { return finished.load() == kJobs; }));
    // A batch on another pool's thread leaves this pool's jobs alone.
    ThreadPool other(lingering(50ms));
    std::atomic_bool ran { false };
    {
        const ThreadPool::Batch batch(other);
        ASSERT_EQ(pool.run([&] { ran = true; }), 0);
        EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
    }
}

TEST(ThreadPool, AForkedChildRunsJobsOfItsOwn)
{
    // The shared pool with an idle thread the child does not inherit.
    std::atomic_bool ran { false };
    ASSERT_EQ(ThreadPool::shared().run([&] { ran = true; }), 0);
    ASSERT_TRUE(WaitFor([&] { return ran.load() && ThreadPool::shared().idleCount() > 0; }));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20); // a job handed to a thread the child lacks would wait for ever
        auto answer = travesko::threads::runPooled([] { return 42; });
        ::_exit(answer.get() == 42 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
