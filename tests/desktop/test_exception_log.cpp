// The desktop's side of the exception log: messages of unattended runs and the
// guards that catch exceptions at the program's boundaries. (The log file
// itself, its entries and its roll-over are tested with the start-up.)

#include "desktop/desktop_application.h"
#include "desktop/exception_report.h"

#include "common/logs/debug_trace.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <exception>
#include <stdexcept>

namespace travesko::desktop {
namespace {

// Each test gets a fresh folder and log. The log's clock is fixed, so each entry's header line is
// known exactly, and debug output goes to a capturing sink.
class DesktopExceptionLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString logName = dir.filePath(QStringLiteral("Travesko.log"));
    ExceptionLog log { [] { return QDateTime(QDate(2024, 5, 2), QTime(10, 15, 3)); } };
    std::shared_ptr<CaptureDebugSink> trace = std::make_shared<CaptureDebugSink>();

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        log.setFileName(logName);
        // The sink is installed per test and cleared in TearDown, so later tests never write into
        // this test's sink.
        setDebugSink(trace);
    }
    void TearDown() override { setDebugSink(nullptr); }
};

TEST_F(DesktopExceptionLogTest, UnattendedMessagesGoToTheLogAndTheDebugOutput)
{
    // With a log, the message becomes an entry made of a counter, the time and the message, each
    // line ended by CRLF. With nullptr it reaches only the debug output, so the file holds one
    // entry while the trace holds two lines.
    reportUnattended(&log, QStringLiteral("Language File /x/Deutsch.xml not available"));
    reportUnattended(nullptr, QStringLiteral("before the settings folder is known"));
    EXPECT_EQ(test::readFile(logName),
        QByteArray("Exception 1 2024-05-02 10:15:03\r\nLanguage File /x/Deutsch.xml not available\r\n"));
    ASSERT_EQ(trace->lines().size(), 2);
    EXPECT_TRUE(trace->lines().at(0).endsWith(QStringLiteral("Language File /x/Deutsch.xml not available")));
    EXPECT_TRUE(trace->lines().at(1).endsWith(QStringLiteral("before the settings folder is known")));
}

TEST_F(DesktopExceptionLogTest, GuardedDeliveryLogsTheExceptionAndGoesOn)
{
    QObject receiver;
    receiver.setObjectName(QStringLiteral("lstbxMovingRule"));
    // A throwing handler makes deliverGuarded return false and log the receiver's class and object
    // name with what(). A non-standard exception is logged as unknown, and a null receiver as (no
    // receiver).
    EXPECT_FALSE(deliverGuarded([]() -> bool { throw std::runtime_error("bad row"); }, &receiver, &log));
    EXPECT_TRUE(deliverGuarded([] { return true; }, &receiver, &log));
    EXPECT_FALSE(deliverGuarded([]() -> bool { throw 42; }, nullptr, &log));
    const QByteArray written = test::readFile(logName);
    EXPECT_TRUE(written.contains("Exception in event handler of QObject lstbxMovingRule: bad row")) << written.data();
    EXPECT_TRUE(written.contains("Exception in event handler of (no receiver): unknown exception"));
}

TEST_F(DesktopExceptionLogTest, UnhandledExceptionIsLoggedBeforeTheProgramEnds)
{
    // The block runs in a child process, so the terminate handler is installed only there. The
    // parent sees the handler's work only through the log file read below.
    EXPECT_DEATH(
        {
            installTerminateLogger(&log);
            try {
                throw std::logic_error("lost rule");
            } catch (...) {
                // As when an exception leaves a thread or a noexcept function.
                std::terminate();
            }
        },
        "");
    EXPECT_TRUE(test::readFile(logName).contains("Program ended by an unhandled exception: lost rule"));
}

} // namespace
} // namespace travesko::desktop
