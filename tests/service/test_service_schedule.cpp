// A scheduled event fired end to end: the real service program runs under
// libfaketime with its clock set a few seconds before a one-shot event of a
// rule that scans on nothing else, and the scan the event starts moves the
// file. Without the faked clock the event lies years ahead and nothing
// moves; the wait that runs out is the failure, no duration is asserted.

#include "tests/service/service_program_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace travesko {
namespace {

using test::ServiceProgramTest;
using test::waitUntil;

// The multi-threaded build of the library the faketime package ships.
const char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The moment of the event, in the program's local time (TZ=UTC below).
const QDate kEventDay(2031, 3, 5);
constexpr int kEventMsOfDay = 10 * 3600 * 1000;

// An environment variable set for the program started next, then put back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

class ServiceScheduleTest : public ServiceProgramTest {
protected:
    // A folder in the program's folder.
    QString folder(const QString &name)
    {
        QString path = service.dir() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
};

TEST_F(ServiceScheduleTest, AOneShotEventStartsTheScanAtItsFakedMoment)
{
    if (!QFileInfo::exists(QString::fromLatin1(kFakeTimeLibrary)))
        GTEST_SKIP() << "libfaketime (package faketime) is not installed";
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    // No cycle, no timer, no change notification: only the schedule scans.
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
        "[Options]\r\nQty=1\r\nCyclusTime=500\r\n"
        "[FrameVidaDi1Common]\r\nRegExFileId=1\r\nDisplayName=Scheduled\r\nLogging=1\r\n"
        "DisableScanTime=1\r\nUseMRScheduledEvents=1\r\n"
        "[FrameVidaDi1Input]\r\nReadDir="
            + QFile::encodeName(in)
            + "\r\nVidaDi2Function=0\r\n"
              "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList="
            + QFile::encodeName(out) + ";\r\n");
    // The rule's ".SE" file: one one-shot event (days counted from 0001-01-01 as 1).
    const QByteArray date = QByteArray::number(QDate(1, 1, 1).daysTo(kEventDay) + 1);
    const QByteArray time = QByteArray::number(kEventMsOfDay);
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.SE1.ini"),
        "[ScheduledEvents]\r\nCount=1\r\n[ScheduledEvents\\Event 0]\r\nEventname=Once\r\nStamp.Date=" + date
            + "\r\nStamp.Time=" + time + "\r\nRecurringType=0\r\nStartDate_time=" + time + "\r\nStartDate_date=" + date
            + "\r\nEndType=1\r\nEndDate_time=" + time + "\r\nEndDate_date=" + date + "\r\n");
    test::writeFile(in + QStringLiteral("/a.txt"), "scheduled");

    // The program's clock starts 8 seconds before the event and runs on.
    // ASan need not come first: libfaketime is preloaded before it.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    const ScopedEnv preload("LD_PRELOAD", kFakeTimeLibrary);
    const ScopedEnv fake("FAKETIME",
        "@" + kEventDay.toString(Qt::ISODate).toLatin1() + " "
            + QTime::fromMSecsSinceStartOfDay(kEventMsOfDay - 8000).toString(QStringLiteral("HH:mm:ss")).toLatin1());
    const ScopedEnv monotonic("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // File times as the file system has them: the move compares the input's
    // times before and after, which a faked stat() would shift between calls.
    const ScopedEnv fileTimes("NO_FAKE_STAT", "1");
    const ScopedEnv zone("TZ", "UTC");
    const ScopedEnv sanitizer("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(waitUntil([&] { return command(QStringLiteral("state")) == QStringLiteral("running"); }))
        << service.output().constData();

    // The move publishes the target, then removes the input.
    EXPECT_TRUE(waitUntil(
        [&] {
            return QFileInfo::exists(out + QStringLiteral("/a.txt"))
                && !QFileInfo::exists(in + QStringLiteral("/a.txt"));
        },
        60000))
        << service.output().constData()
        << test::readFile(service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy1.log")).constData();
    EXPECT_EQ(test::readFile(out + QStringLiteral("/a.txt")), QByteArray("scheduled"));

    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
}

} // namespace
} // namespace travesko
