// Flushes of a whole file system shared by commits at the same time, on a
// fake flush that records the order of things and ends only when the test
// lets it: a commit is answered only by a flush that began after its data
// was written, commits waiting together share the next flush, and an error of
// a flush made for another commit still reaches every commit it may concern.

#include "common/transfer/shared_flush.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace travesko;

namespace {

// The disk: flush number n logs "start n", waits until the test opens gate n,
// logs "end n" and fails with EIO when n is the failing one.
class FakeDisk {
public:
    int flush()
    {
        std::unique_lock lock(m_lock);
        const int n = ++m_started;
        m_log.push_back("start " + std::to_string(n));
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open >= n; });
        m_log.push_back("end " + std::to_string(n));
        return n == m_failing ? EIO : 0;
    }

    void note(const std::string &what)
    {
        const std::lock_guard lock(m_lock);
        m_log.push_back(what);
        m_changed.notify_all();
    }
    // Waits until one of the lines is logged; answers it.
    std::string waitForAny(const std::vector<std::string> &lines)
    {
        std::unique_lock lock(m_lock);
        std::string found;
        m_changed.wait(lock, [&] {
            for (const std::string &line : lines)
                for (const std::string &logged : m_log)
                    if (logged == line) {
                        found = line;
                        return true;
                    }
            return false;
        });
        return found;
    }
    void openGate(int n)
    {
        const std::lock_guard lock(m_lock);
        m_open = n;
        m_changed.notify_all();
    }
    void waitStarted(int n)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_started >= n; });
    }
    void failFlush(int n) { m_failing = n; }
    int started()
    {
        const std::lock_guard lock(m_lock);
        return m_started;
    }
    std::vector<std::string> log()
    {
        const std::lock_guard lock(m_lock);
        return m_log;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_log;
    int m_started = 0;
    int m_open = 0;
    int m_failing = 0;
};

// Every commit `who` ("<who> wrote" ... "<who> published") was answered by a
// flush that started after its write and ended before its publish.
void expectCoveredByALaterFlush(const std::vector<std::string> &log, const std::vector<std::string> &who)
{
    const auto at = [&log](const std::string &line) {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == line)
                return int(i);
        return -1;
    };
    std::string joined;
    for (const std::string &line : log)
        joined += line + "; ";
    for (const std::string &commit : who) {
        const int wrote = at(commit + " wrote");
        const int published = at(commit + " published");
        ASSERT_GE(wrote, 0) << joined;
        ASSERT_GT(published, wrote) << joined;
        bool covered = false;
        for (int n = 1; !covered; ++n) {
            const int start = at("start " + std::to_string(n));
            if (start < 0)
                break;
            const int end = at("end " + std::to_string(n));
            covered = start > wrote && end >= 0 && end < published;
        }
        EXPECT_TRUE(covered) << commit << " published without a flush that began after its write: " << joined;
    }
}

class SharedFlushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_fd = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        struct stat st = {};
        ASSERT_EQ(::fstat(m_fd, &st), 0);
        m_device = st.st_dev;
    }
    void TearDown() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::shared_ptr<FileSystemFlushes::Member> join()
    {
        auto member = m_flushes.join(m_fd, m_device);
        EXPECT_TRUE(member);
        return member;
    }
    // A commit on its own thread: writes, asks for the flush, publishes.
    std::thread commit(const std::string &who, std::shared_ptr<FileSystemFlushes::Member> member)
    {
        m_disk.note(who + " wrote");
        int &error = m_errors[who]; // made here: the threads only write their own
        return std::thread([this, who, member, &error] {
            error = member->flush();
            m_disk.note(who + " published");
        });
    }
    void waitWaiting(int count)
    {
        while (m_flushes.waiting() < count)
            std::this_thread::yield();
    }

    QTemporaryDir m_dir;
    int m_fd = -1;
    dev_t m_device = 0;
    FakeDisk m_disk;
    FileSystemFlushes m_flushes { [this](int) { return m_disk.flush(); } };
    std::map<std::string, int> m_errors; // each written by its own thread, read after the joins
};

// B writes while A's flush runs: that flush may have missed B's data, so B
// waits for the next one even though A's ends first; C, arriving during B's
// flush, waits for a third.
TEST_F(SharedFlushTest, ACommitCountsOnlyAFlushThatBeganAfterItsWrites)
{
    const auto a = join();
    std::thread ta = commit("A", a);
    m_disk.waitStarted(1);
    const auto b = join();
    std::thread tb = commit("B", b);
    waitWaiting(1);
    m_disk.openGate(1);
    if (m_disk.waitForAny({ "start 2", "B published" }) == "B published") {
        m_disk.openGate(100); // B took A's flush: the check below shows it
        ta.join();
        tb.join();
        expectCoveredByALaterFlush(m_disk.log(), { "A", "B" });
        return;
    }
    ta.join();
    const auto c = join();
    std::thread tc = commit("C", c);
    waitWaiting(1);
    m_disk.openGate(2);
    tb.join();
    m_disk.waitStarted(3);
    m_disk.openGate(3);
    tc.join();
    expectCoveredByALaterFlush(m_disk.log(), { "A", "B", "C" });
    EXPECT_EQ(m_disk.started(), 3);
    for (const auto &[who, error] : m_errors)
        EXPECT_EQ(error, 0) << who;
}

// Commits that arrive while one flush runs all take the next one together:
// three commits, two flushes.
TEST_F(SharedFlushTest, CommitsWaitingTogetherShareTheNextFlush)
{
    std::thread ta = commit("A", join());
    m_disk.waitStarted(1);
    std::thread tb = commit("B", join());
    std::thread tc = commit("C", join());
    waitWaiting(2);
    m_disk.openGate(2);
    ta.join();
    tb.join();
    tc.join();
    expectCoveredByALaterFlush(m_disk.log(), { "A", "B", "C" });
    EXPECT_EQ(m_disk.started(), 2);
}

// A flush made for A fails after B joined (a write-back error of B's data is
// reported to the first flush that ends after it): B's own later flush
// succeeds, and B still hears of the error; D, joining after it, does not.
TEST_F(SharedFlushTest, AnErrorReachesEveryCommitThatJoinedBeforeItEnded)
{
    m_disk.openGate(100);
    m_disk.failFlush(1);
    const auto a = join();
    const auto b = join();
    EXPECT_EQ(a->flush(), EIO);
    EXPECT_EQ(b->flush(), EIO);
    const auto d = join();
    EXPECT_EQ(d->flush(), 0);
    EXPECT_EQ(m_disk.started(), 3);
}

} // namespace
