// The in-use test against a real child process that holds the file open, and
// after the child has ended.

#include "common/paths/file_helpers.h"

#include "platform/os/file_in_use.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using travesko::test::PeerProcess;

namespace {

// One default-built Trace is shared by every isFileInUse call in this file.
const Trace kQuietInUse {};

// Polls until the answer of every probe is `expected`; bounded.
bool settlesTo(const QString &file, bool expected)
{
    // The wait is bounded at 10 s and polls every 20 ms, so at most about 500 scans are made. Only
    // the ProcScan probe is consulted here.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const auto scan = os::checkFileInUse(file, os::InUseProbe::ProcScan);
        // A scan that fails counts as not yet settled, so polling continues until the deadline.
        if (scan && scan.value().inUse == expected)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The 07777 mask keeps the permission and set-ID bits. If stat fails, st stays zeroed and the
// function returns 0.
mode_t modeOf(const QString &file)
{
    struct stat st = {};
    ::stat(QFile::encodeName(file).constData(), &st);
    return st.st_mode & 07777;
}

// Each case gives the file name inside the child's folder, the shell redirection that opens it,
// and the mode set on it before the child starts.
struct HoldCase {
    const char *name;
    const char *redirect; // how the child opens descriptor 3
    mode_t mode;
};

} // namespace

// A bash child opens the file on descriptor 3 and then becomes sleep. Every probe must report the
// file in use while the child runs and free after it is stopped, and the file's mode must be the
// same at the end.
TEST(FileInUse, HeldByChildProcess)
{
    const HoldCase cases[] = {
        { "appending.log", "3>>", 0644 }, { "reading.txt", "3<", 0444 }, // a read-only file held for reading
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess child;
        // The file is placed in the child's own folder, so each case starts from a fresh file.
        const QString file = child.dir() + QLatin1Char('/') + QString::fromLatin1(c.name);
        travesko::test::writeFile(file, "data");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);

        // exec: the shell becomes sleep, so stopping it leaves no other holder.
        const QString script = QStringLiteral("exec %1\"$1\"; exec sleep 30").arg(QString::fromLatin1(c.redirect));
        ASSERT_TRUE(
            child.start(QStringLiteral("bash"), { QStringLiteral("-c"), script, QStringLiteral("bash"), file }));
        // The child opens the file some time after start returns. Polling until the scan sees it
        // removes that race before the assertions.
        ASSERT_TRUE(settlesTo(file, true)) << "the child never opened the file";

        EXPECT_TRUE(isFileInUse(kQuietInUse, file));
        const auto byLease = os::checkFileInUse(file, os::InUseProbe::Auto);
        ASSERT_TRUE(byLease) << qPrintable(byLease.error().message);
        EXPECT_TRUE(byLease.value().inUse);
        // Which probe decided depends on lease support on the file system, so the answer is only
        // printed, never asserted.
        std::cout << "  decided by " << (byLease.value().decidedBy == os::InUseProbe::Auto ? "lease" : "/proc scan")
                  << '\n';

        child.stop();
        // The child's exit and the release of its descriptor are asynchronous, so the test polls
        // again before checking the free state.
        ASSERT_TRUE(settlesTo(file, false));
        EXPECT_FALSE(isFileInUse(kQuietInUse, file));
        EXPECT_FALSE(os::checkFileInUse(file, os::InUseProbe::Auto).value().inUse);
        EXPECT_EQ(modeOf(file), c.mode);
    }
}

// A move asks whether a file is still being written: a reader does not count,
// a writer does, by either probe.
TEST(FileInUse, OpenForWritingByChildProcess)
{
    // Two of the cases open the file for writing, by appending and by read-write, and one opens it
    // only for reading. The mode 0644 lets all three opens succeed.
    const HoldCase cases[] = {
        { "appending.log", "3>>", 0644 },
        { "both.dat", "3<>", 0644 },
        { "reading.txt", "3<", 0644 },
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the plain input redirection opens read-only. Every other redirection here, >> or
        // <>, gives the child a writer.
        const bool writes = std::string(c.redirect) != "3<";
        PeerProcess child;
        const QString file = child.dir() + QLatin1Char('/') + QString::fromLatin1(c.name);
        travesko::test::writeFile(file, "data");
        const QString script = QStringLiteral("exec %1\"$1\"; exec sleep 30").arg(QString::fromLatin1(c.redirect));
        ASSERT_TRUE(
            child.start(QStringLiteral("bash"), { QStringLiteral("-c"), script, QStringLiteral("bash"), file }));
        ASSERT_TRUE(settlesTo(file, true)) << "the child never opened the file";

        // This test's own descriptor opens the file read-only without waiting. fstat gives the
        // device and inode that isOpenForWriting needs.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st = {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        for (const os::InUseProbe probe : { os::InUseProbe::Auto, os::InUseProbe::ProcScan }) {
            // Both probes must agree: a reading child yields false, and a child that appends or
            // opens read-write yields true.
            const Result<bool> writing = os::isOpenForWriting(fd, st.st_dev, st.st_ino, probe);
            ASSERT_TRUE(writing) << qPrintable(writing.error().message);
            EXPECT_EQ(writing.value(), writes) << (probe == os::InUseProbe::Auto ? "lease" : "/proc scan");
        }
        // Our own descriptor is not another process's: it does not count.
        const auto inUse = os::checkOpenFileInUse(fd, os::InUseProbe::ProcScan);
        ASSERT_TRUE(inUse) << qPrintable(inUse.error().message);
        // The child still holds the file at this point, so the file counts as in use even though
        // this process's own descriptor does not.
        EXPECT_TRUE(inUse.value().inUse);
        child.stop();
        for (const os::InUseProbe probe : { os::InUseProbe::Auto, os::InUseProbe::ProcScan }) {
            QDeadlineTimer deadline(10000);
            // After the child is stopped, each probe is polled for up to 10 s until the file is
            // free. Then neither in-use nor open-for-writing may remain.
            while (os::checkOpenFileInUse(fd, probe).value().inUse && !deadline.hasExpired())
                QThread::msleep(20);
            EXPECT_FALSE(os::checkOpenFileInUse(fd, probe).value().inUse);
            EXPECT_FALSE(os::isOpenForWriting(fd, st.st_dev, st.st_ino, probe).value());
        }
        ::close(fd);
    }
}
