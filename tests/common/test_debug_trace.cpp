// The debug trace: nothing when the flag is off, one whole prefixed line when on,
// whole lines from many threads at once; the programs' sink without a system log.

#include "common/logs/debug_trace.h"

#include "platform/compat/unique_fd.h"
#include "platform/os/unix_socket.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>
#include <vector>

using namespace travesko;

namespace {

using CaptureScope = travesko::test::TraceCapture;

} // namespace

TEST(DebugTrace, FlagDecides)
{
    CaptureScope capture;
    debugTrace(false, QStringLiteral("quiet"));
    EXPECT_TRUE(capture.sink->lines().isEmpty());
    debugTrace(true, QStringLiteral("Rule 1 Step 0: Start Source Thread"));
    EXPECT_EQ(capture.sink->lines(),
        QStringList { QStringLiteral("Travesko version.dll: Rule 1 Step 0: Start Source Thread") });
    const Trace trace { QStringLiteral("R Step 9: "), true };
    trace(QStringLiteral("DelFile, ok"));
    EXPECT_EQ(capture.sink->lines().last(), QStringLiteral("Travesko version.dll: R Step 9: DelFile, ok"));
}

TEST(DebugTrace, ManyThreadsKeepWholeLines)
{
    CaptureScope capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                debugTrace(true, QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto &th : threads)
        th.join();
    const QStringList lines = capture.sink->lines();
    ASSERT_EQ(lines.size(), 800);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("Travesko version.dll: thread ")));
}

// Without a system log the programs' trace goes to stderr (syslog(3) would
// drop it, and with it the reasons it carries); with one, not to stderr.
TEST(DebugTrace, WithoutASystemLogTheTraceGoesToStderr)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto traced = [](const std::shared_ptr<DebugSink> &sink) {
        return test::captureStderr([&] {
            setDebugSink(sink);
            debugTrace(true, QStringLiteral("Mover, refused /opt/mover: writable by group"));
            setDebugSink(nullptr);
        });
    };
    EXPECT_EQ(traced(makeSystemDebugSink(QStringLiteral("Mover"), dir.path() + QStringLiteral("/no-log"))),
        QByteArray("Travesko version.dll: Mover, refused /opt/mover: writable by group\n"));

    const QString logPath = dir.path() + QStringLiteral("/log");
    const os::UnixAddress address = os::unixAddress(logPath).value();
    const UniqueFd syslog(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(syslog.get(), address.data(), address.length), 0);
    EXPECT_EQ(traced(makeSystemDebugSink(QStringLiteral("Mover"), logPath)), QByteArray());
}
