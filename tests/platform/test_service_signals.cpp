// The service framework's system log records and texts, and signals to a
// real service process (service_signal_helper) with sd_notify reports
// caught on a test socket.

#include "platform/compat/unique_fd.h"
#include "platform/os/event_log.h"
#include "platform/os/service_app.h"
#include "platform/os/unix_socket.h"

#include "tests/platform/service_framework_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/stderr_capture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::os;
using namespace travesko::test::service_framework;

namespace {

// A bound datagram socket standing in for systemd's notify socket or syslog.
class DatagramSink {
public:
    // Creates the datagram socket even when unixAddress yields nothing; in that case no bind is
    // tried, m_bound stays false and each test stops at its ASSERT on bound().
    explicit DatagramSink(const QString &path)
        : m_path(path)
    {
        const auto address = unixAddress(path);
        m_fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (address)
            m_bound = ::bind(m_fd.get(), address.value().data(), address.value().length) == 0;
    }
    bool bound() const { return m_bound; }
    const QString &path() const { return m_path; }
    // The next datagram, or "timeout".
    QByteArray next(int timeoutMs = 5000) const
    {
        pollfd wait = { m_fd.get(), POLLIN, 0 };
        // recv on a datagram socket drops whatever part of a datagram exceeds this buffer, so each
        // record a test checks must fit in 9000 bytes.
        char buffer[9000];
        // A poll timeout (0) and a poll failure (-1) both give "timeout", so a test comparing the
        // result with an expected payload fails and prints that word.
        if (::poll(&wait, 1, timeoutMs) <= 0)
            return QByteArrayLiteral("timeout");
        const ssize_t got = ::recv(m_fd.get(), buffer, sizeof(buffer), 0);
        // A failed recv gives "error"; a zero-length datagram gives an empty array, not either
        // marker.
        return got < 0 ? QByteArrayLiteral("error") : QByteArray(buffer, got);
    }

private:
    QString m_path;
    UniqueFd m_fd;
    // Becomes true only when bind returns 0.
    bool m_bound = false;
};

} // namespace

// --- the event log ------------------------------------------------------------

TEST(EventLog, SyslogRecordsAndTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The sink stands in for the syslog socket, so each write of the log arrives here as one
    // datagram.
    DatagramSink syslog(dir.path() + QStringLiteral("/log"));
    ASSERT_TRUE(syslog.bound());
    SyslogEventLog log(QStringLiteral("TraveskoService"), syslog.path());

    struct Case {
        EventType type;
        QString message;
        const char *priority; // LOG_DAEMON (3) * 8 + severity
    };
    // Priorities follow the formula above: Information is severity 6, 3 * 8 + 6 = 30; Warning is
    // severity 4, giving 28; Error is severity 3, giving 27.
    const Case cases[] = {
        { EventType::Information,
            serviceEventText(QStringLiteral("TraveskoSrv"), QStringLiteral("1.2.3.4"), ServiceEvent::Started), "<30>" },
        { EventType::Warning, QStringLiteral("Service TraveskoService did not pause."), "<28>" },
        { EventType::Error, QStringLiteral("Service TraveskoService: ServiceStart failed: x"), "<27>" },
    };
    for (const Case &c : cases) {
        log.write(c.type, c.message);
        // Takes exactly one datagram per write, so an extra or missing record shifts every later
        // case.
        const QString record = QString::fromUtf8(syslog.next());
        // The record must be the priority, a timestamp such as "Jan  5 09:03:07" (day padded with
        // a space), the ident with this process's pid, then the message, anchored at both ends so
        // nothing may trail it.
        const QRegularExpression shape(QStringLiteral("^%1[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                      "TraveskoService\\[%2\\]: %3$")
                                           .arg(QRegularExpression::escape(QString::fromLatin1(c.priority)))
                                           .arg(::getpid())
                                           .arg(QRegularExpression::escape(c.message)));
        EXPECT_TRUE(shape.match(record).hasMatch()) << qPrintable(record);
    }

    // Each event text is "Service <base> v<version> <event>", which the empty-version case below
    // keeps with a bare "v".
    const QString base = QStringLiteral("MoverSrv");
    const QString version = QStringLiteral("8.11.1.0");
    EXPECT_EQ(
        serviceEventText(base, version, ServiceEvent::Started), QStringLiteral("Service MoverSrv v8.11.1.0 Started"));
    EXPECT_EQ(
        serviceEventText(base, version, ServiceEvent::Stopped), QStringLiteral("Service MoverSrv v8.11.1.0 Stopped"));
    EXPECT_EQ(
        serviceEventText(base, version, ServiceEvent::Paused), QStringLiteral("Service MoverSrv v8.11.1.0 Paused"));
    EXPECT_EQ(serviceEventText(base, version, ServiceEvent::Continued),
        QStringLiteral("Service MoverSrv v8.11.1.0 Continued"));
    // At install time the base name still holds its default and the version is empty.
    EXPECT_EQ(serviceExceptionText(QStringLiteral("Travesko"), QString(), QStringLiteral("Access denied")),
        QStringLiteral("Service Travesko v Exception Access denied"));
}

// --- signals to a real service process -----------------------------------------

// Starts the helper as systemd would: NOTIFY_SOCKET, and RUNTIME_DIRECTORY
// for the control socket.
bool startAsSystemdWould(
    test::PeerProcess &service, const DatagramSink &systemd, const QString &runtime, const QStringList &arguments = {})
{
    // The variables exist only around start(), so the helper is launched with them while later
    // tests in this process never see them.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(systemd.path()));
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime));
    const bool started
        = service.start(QCoreApplication::applicationDirPath() + QStringLiteral("/service_signal_helper"), arguments);
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("RUNTIME_DIRECTORY");
    return started;
}

TEST(ServiceSignals, PauseContinueAndStopAService)
{
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/service_signal_helper");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << qPrintable(helper);

    // SIGHUP: the terminal the service was started from closed.
    for (const int stopSignal : { SIGTERM, SIGINT, SIGHUP }) {
        // Labels each failure with the name of the stop signal under test.
        SCOPED_TRACE(strsignal(stopSignal));
        // A fresh directory for each signal, so neither socket of an earlier pass is present.
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        DatagramSink systemd(runtime.path() + QStringLiteral("/notify"));
        ASSERT_TRUE(systemd.bound());
        const QString socketPath = runtime.path() + QStringLiteral("/control");

        test::PeerProcess service;
        ASSERT_TRUE(startAsSystemdWould(service, systemd, runtime.path()));

        // Waits for the start handler's line before reading the notify socket, so READY=1 is
        // expected only after the handler ran.
        ASSERT_TRUE(service.waitForOutput("ServiceStart\n")) << service.output().constData();
        // Notifications are read strictly in order; an extra one would make each later comparison
        // fail.
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("READY=1\nSTATUS=Running"));
        // The control socket is polled for because nothing tells the test when the helper creates
        // it.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath); }));
        EXPECT_EQ(command(socketPath, QStringLiteral("state")), QStringLiteral("running"));

        ::kill(service.pid(), SIGUSR1);
        // SIGUSR1 pauses the service and SIGUSR2 continues it, each confirmed by the handler's
        // line, the STATUS datagram and, for the pause, the control socket's answer.
        ASSERT_TRUE(service.waitForOutput("ServicePause\n")) << service.output().constData();
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STATUS=Paused"));
        EXPECT_EQ(command(socketPath, QStringLiteral("state")), QStringLiteral("paused"));

        ::kill(service.pid(), SIGUSR2);
        ASSERT_TRUE(service.waitForOutput("ServiceContinue\n")) << service.output().constData();
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STATUS=Running"));

        ::kill(service.pid(), stopSignal);
        // The exit is awaited first so that stop() reports the helper's own exit status, expected
        // to be 0.
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }));
        EXPECT_EQ(service.stop(), 0);
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping"));
        // Stopping removes the control socket from the runtime directory.
        EXPECT_FALSE(QFileInfo::exists(socketPath));

        QStringList handlers;
        for (const QByteArray &line : service.output().split('\n')) {
            // Keeps handler names only: "ServicePause" passes, while a line with spaces such as
            // "Service X v1 Started" is skipped.
            if (line.startsWith("Service") && !line.contains(' '))
                handlers << QString::fromLatin1(line);
        }
        // The exact sequence, so a handler called twice or out of order fails the test.
        EXPECT_EQ(handlers,
            (QStringList { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceStart"),
                QStringLiteral("ServicePause"), QStringLiteral("ServiceContinue"), QStringLiteral("ServiceStop"),
                QStringLiteral("ServiceDestroy") }))
            << service.output().constData();
    }
}

// A stop signal while the start handler still works: the handler sees it,
// the stop follows at once with its ordinary handler, systemd hears no
// READY=1, and the status is 0.
TEST(ServiceSignals, AStopDuringTheStartIsSeenAndFollowsIt)
{
    for (const int stopSignal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(stopSignal));
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        DatagramSink systemd(runtime.path() + QStringLiteral("/notify"));
        ASSERT_TRUE(systemd.bound());
        test::PeerProcess service;
        // /SLOWSTART keeps the start handler busy, so the signal below arrives while it still
        // runs.
        ASSERT_TRUE(startAsSystemdWould(service, systemd, runtime.path(), { QStringLiteral("/SLOWSTART") }));
        ASSERT_TRUE(service.waitForOutput("ServiceStart\n")) << service.output().constData();

        ::kill(service.pid(), stopSignal);
        // A 30-second bound, since the stop can only follow once the slow start handler has
        // returned.
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 30000));
        EXPECT_EQ(service.stop(), 0);
        // The first datagram is the stop notice, which shows no READY=1 came before it.
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping"));
        EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/control")));
        // One contiguous substring checks both the order and that nothing ran between the start
        // and the stop.
        EXPECT_TRUE(service.output().contains("ServiceStart\nStopSeenDuringStart\nServiceStop\nServiceDestroy\n"))
            << service.output().constData();
    }
}

// --- no system log ------------------------------------------------------------

// Without a system log an entry goes to stderr, once, and says so, so the
// service does not print it a second time.
TEST(EventLog, WithoutASystemLogEntriesGoToStderr)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.path() + QStringLiteral("/no-log");
    // Nothing is bound at this path, so no system log answers there.
    EXPECT_FALSE(systemLogAnswers(missing));
    DatagramSink syslog(dir.path() + QStringLiteral("/log"));
    ASSERT_TRUE(syslog.bound());
    EXPECT_TRUE(systemLogAnswers(syslog.path()));

    SyslogEventLog answered(QStringLiteral("MoverSrv"), syslog.path());
    answered.write(EventType::Information, QStringLiteral("to the log"));
    // A log that answered leaves stderr untouched.
    EXPECT_FALSE(answered.wroteToStderr());

    SyslogEventLog unanswered(QStringLiteral("MoverSrv"), missing);
    // Collects everything the write prints to stderr.
    const QByteArray written
        = test::captureStderr([&] { unanswered.write(EventType::Warning, QStringLiteral("hello")); });
    EXPECT_TRUE(unanswered.wroteToStderr());
    // The stderr line keeps only the ident, this process's pid and the message, with no priority
    // or timestamp.
    EXPECT_EQ(written, "MoverSrv[" + QByteArray::number(::getpid()) + "]: hello\n");
}
