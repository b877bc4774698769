// The debug trace: nothing when the flag is off, one whole prefixed line when on,
// whole lines from many threads at once.

#include "common/debug_trace.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace travesko;

namespace {

using CaptureScope = travesko::test::TraceCapture;

} // namespace

TEST(DebugTrace, FlagDecides)
{
    CaptureScope capture;
    DebugTrace(false, QStringLiteral("quiet"));
    EXPECT_TRUE(capture.sink->lines().isEmpty());
    DebugTrace(true, QStringLiteral("Rule 1 Step 0: Start Source Thread"));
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
                DebugTrace(true, QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto &th : threads)
        th.join();
    const QStringList lines = capture.sink->lines();
    ASSERT_EQ(lines.size(), 800);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("Travesko version.dll: thread ")));
}
