// The service framework's control socket: where it lies, driving a module's
// handlers, refusals and exceptions that keep the service's state, peers of
// another user refused, and the socket's place guarded while it listens.

#include "platform/compat/unique_fd.h"
#include "platform/os/control_socket.h"
#include "platform/os/event_log.h"
#include "platform/os/service_app.h"
#include "platform/os/unix_socket.h"

#include "tests/platform/service_framework_support.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace travesko;
using namespace travesko::os;
using namespace travesko::test::service_framework;

namespace {

// What the replaced listen(2) below saw while a test watched a path.
struct ListenWatch {
    std::atomic<const char *> path { nullptr };
    std::atomic<int> calls { 0 };
    std::atomic<int> pathThere { 0 };
};
ListenWatch listenWatch;

} // namespace

// Replaces the C library's listen(2) in this program (our code is linked into
// it statically): counts, for a watched path, whether it existed when listen
// was called, then listens as the C library does.
extern "C" int listen(int fd, int backlog) noexcept
{
    using Listen = int (*)(int, int);
    static const auto real = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
    if (const char *path = listenWatch.path.load()) {
        ++listenWatch.calls;
        struct stat info = {};
        if (::lstat(path, &info) == 0)
            ++listenWatch.pathThere;
    }
    return real(fd, backlog);
}

namespace {

struct RawSession {
    QList<QByteArray> lines;
    bool closed = false; // by the service
};

// Sends `bytes` as they are, then reads until the service closes the session
// or `lines` lines arrived.
RawSession rawSession(const QString &socketPath, const QByteArray &bytes, int lines)
{
    RawSession session;
    const auto address = unixAddress(socketPath);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!address || ::connect(fd.get(), address.value().data(), address.value().length) != 0)
        return session;
    ::send(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
    QByteArray received;
    while (received.count('\n') < lines) {
        pollfd wait = { fd.get(), POLLIN, 0 };
        char chunk[256];
        if (::poll(&wait, 1, 5000) <= 0)
            break;
        const ssize_t got = ::recv(fd.get(), chunk, sizeof(chunk), 0);
        if (got <= 0) {
            session.closed = true;
            break;
        }
        received.append(chunk, got);
    }
    session.lines = received.split('\n');
    session.lines.removeLast(); // what followed the last line end
    return session;
}

// Runs a service in this process with its control socket at `socketPath`,
// while `client` talks to it from another thread; answers exec()'s status.
int runServiceWithClient(ServiceModule &module, const std::shared_ptr<EventLog> &log, const QString &socketPath,
    const std::function<void()> &client)
{
    ServiceOptions options;
    options.programPath = kProgram;
    options.arguments = QStringList();
    options.eventLog = log;
    options.notifySocket = QString();
    options.controlSocketPath = socketPath;
    options.catchSignals = false;
    ServiceApplication service(module, options);
    std::thread thread([&] {
        if (waitUntil([&] { return QFileInfo::exists(socketPath); }))
            client();
    });
    // Should the client fail halfway, the service still ends.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&service] { service.requestStop(); });
    guard.start(30000);
    const int status = service.exec();
    thread.join();
    return status;
}

// A ServiceControl without a module, for the server on its own.
class FakeControl : public ServiceControl {
public:
    ServiceState state() const override { return m_state; }
    void requestPause() override
    {
        ++pauses;
        m_state = ServiceState::Paused;
    }
    void requestContinue() override { m_state = ServiceState::Running; }
    void requestStop() override { m_state = ServiceState::Stopping; }
    int pauses = 0;

private:
    ServiceState m_state = ServiceState::Running;
};

} // namespace
// --- the control socket ------------------------------------------------------

TEST(ControlSocket, DefaultPath)
{
    const auto environment = [](std::initializer_list<std::pair<QString, QString>> values) {
        QProcessEnvironment result;
        for (const auto &[key, value] : values)
            result.insert(key, value);
        return result;
    };
    const QString runtime = QStringLiteral("RUNTIME_DIRECTORY");
    const QString xdg = QStringLiteral("XDG_RUNTIME_DIR");
    struct Case {
        QProcessEnvironment environment;
        uid_t euid;
        QString path; // empty: an error
    };
    const Case cases[] = {
        { environment({ { runtime, QStringLiteral("/run/MoverSrv") } }), 1000,
            QStringLiteral("/run/MoverSrv/control") },
        { environment({ { runtime, QStringLiteral("/run/a:/run/b") } }), 0, QStringLiteral("/run/a/control") },
        { environment({ { xdg, QStringLiteral("/run/user/1000") } }), 0, QStringLiteral("/run/MoverSrv/control") },
        { environment({ { xdg, QStringLiteral("/run/user/1000") } }), 1000,
            QStringLiteral("/run/user/1000/MoverSrv/control") },
        { environment({ { runtime, QStringLiteral("relative") }, { xdg, QStringLiteral("relative") } }), 1000, {} },
        { environment({}), 1000, {} },
    };
    for (const Case &c : cases) {
        const auto path = defaultControlSocketPath(QStringLiteral("MoverSrv"), c.environment, c.euid);
        EXPECT_EQ(path ? path.value() : QString(), c.path) << c.euid;
    }
    EXPECT_FALSE(defaultControlSocketPath(QStringLiteral(".."), environment({}), 0));
}

TEST(ControlSocket, DrivesTheHandlers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/run");
    const QString socketPath = folder + QStringLiteral("/control");
    RecordingModule module;
    auto log = std::make_shared<CaptureEventLog>();

    QStringList replies;
    int folderMode = -1;
    int socketMode = -1;
    RawSession mixed;
    RawSession overlong;
    RawSession binary;
    const int status = runServiceWithClient(module, log, socketPath, [&] {
        replies << command(socketPath, QStringLiteral("state"));
        folderMode = fileMode(folder);
        socketMode = fileMode(socketPath);
        // CR LF and LF, any case, an unknown request: the session goes on.
        mixed = rawSession(socketPath, QByteArrayLiteral("STATE\r\nbogus\nState\n"), 3);
        // An overlong line or a control byte ends the session, not the service.
        overlong = rawSession(socketPath, QByteArray(300, 'x'), 2);
        binary = rawSession(socketPath, QByteArray("st\0ate\n", 7), 2);
        for (const char *request : { "pause", "state", "pause", "continue", "state", "stop" })
            replies << command(socketPath, QString::fromLatin1(request));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(folderMode, 0700);
    EXPECT_EQ(socketMode, 0600);
    EXPECT_EQ(mixed.lines,
        (QList<QByteArray> {
            QByteArrayLiteral("running"), QByteArrayLiteral("error unknown request"), QByteArrayLiteral("running") }));
    EXPECT_FALSE(mixed.closed);
    EXPECT_EQ(overlong.lines, QList<QByteArray> { QByteArrayLiteral("error request too long") });
    EXPECT_TRUE(overlong.closed);
    EXPECT_EQ(binary.lines, QList<QByteArray> { QByteArrayLiteral("error invalid request") });
    EXPECT_TRUE(binary.closed);
    EXPECT_EQ(replies,
        (QStringList { QStringLiteral("running"), QStringLiteral("paused"), QStringLiteral("paused"),
            QStringLiteral("paused"), QStringLiteral("running"), QStringLiteral("running"),
            QStringLiteral("stopping") }));
    // The second pause of a paused service runs no handler.
    EXPECT_EQ(module.calls,
        (QStringList { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceStart"), QStringLiteral("ServicePause"),
            QStringLiteral("ServiceContinue"), QStringLiteral("ServiceStop"), QStringLiteral("ServiceDestroy") }));
    EXPECT_FALSE(QFileInfo::exists(socketPath)); // removed at the end
    EXPECT_TRUE(log->messages().isEmpty()) << qPrintable(log->messages().join(u'\n'));
}

TEST(ControlSocket, RefusalsAndExceptionsKeepTheState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socketPath = dir.path() + QStringLiteral("/control");
    RecordingModule module;
    module.refusePause = true;
    module.refuseStops = 1;
    auto log = std::make_shared<CaptureEventLog>();

    QStringList replies;
    QString afterRefusedStop;
    const int status = runServiceWithClient(module, log, socketPath, [&] {
        replies << command(socketPath, QStringLiteral("pause")); // refused
        replies << command(socketPath, QStringLiteral("stop")); // refused once
        // The stop handler runs on the next loop pass; its refusal shows then.
        waitUntil([&] {
            afterRefusedStop = command(socketPath, QStringLiteral("state"));
            return afterRefusedStop != QStringLiteral("stopping");
        });
        module.refusePause = false; // read by the service's thread only after this reply
        replies << command(socketPath, QStringLiteral("pause"));
        module.throwOnContinue = true;
        replies << command(socketPath, QStringLiteral("continue")); // throws
        replies << command(socketPath, QStringLiteral("stop"));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(afterRefusedStop, QStringLiteral("running"));
    EXPECT_EQ(replies,
        (QStringList { QStringLiteral("running"), QStringLiteral("stopping"), QStringLiteral("paused"),
            QStringLiteral("paused"), QStringLiteral("stopping") }));
    const QStringList messages = log->messages();
    EXPECT_TRUE(messages.contains(QStringLiteral("Service TraveskoService did not pause.")))
        << qPrintable(messages.join(u'\n'));
    EXPECT_TRUE(messages.contains(QStringLiteral("Service TraveskoService did not stop.")));
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Service TraveskoService: ServiceContinue failed: rule list is gone")));
}

TEST(ControlSocket, RefusesPeersOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    struct Case {
        uid_t serviceUid;
        int childStatus; // 0 served, 1 refused
    };
    const Case cases[] = {
        { 0, 1 }, // a root service: user nobody is refused
        { kNobody, 0 }, // the service's own user is served
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serviceUid);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.path() + QStringLiteral("/run");
        const QString socketPath = folder + QStringLiteral("/control");
        FakeControl control;
        CaptureEventLog log;
        ControlServer server(control, log, c.serviceUid);
        ASSERT_TRUE(server.listen(socketPath));
        // Open the folders and the socket to everybody, so that only the
        // server's own check stands between the peer and the service.
        for (const QString &path : { dir.path(), folder })
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0711), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(socketPath).constData(), 0666), 0);

        const int status = runAsUser(kNobody, [&] {
            const auto reply = sendControlCommand(socketPath, QStringLiteral("pause"));
            if (reply)
                return reply.value() == QStringLiteral("paused") ? 0 : 2;
            return reply.error().code == ErrorCode::AccessDenied ? 1 : 3;
        });
        EXPECT_EQ(status, c.childStatus);
        EXPECT_EQ(control.pauses, c.childStatus == 0 ? 1 : 0);
        const QStringList messages = log.messages();
        if (c.childStatus == 1) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QStringLiteral("refused a connection of user 65534")))
                << qPrintable(messages[0]);
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
    }
}

TEST(ControlSocket, ListenGuardsItsPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeControl control;
    CaptureEventLog log;

    // A folder others may write to.
    const QString open = dir.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ControlServer inOpen(control, log);
    const Status openFolder = inOpen.listen(open + QStringLiteral("/control"));
    ASSERT_FALSE(openFolder);
    EXPECT_EQ(openFolder.error().code, ErrorCode::AccessDenied);

    // A file that is no socket stays.
    const QString file = dir.path() + QStringLiteral("/control");
    test::writeFile(file, QByteArrayLiteral("keep"));
    ControlServer onFile(control, log);
    const Status notSocket = onFile.listen(file);
    ASSERT_FALSE(notSocket);
    EXPECT_EQ(notSocket.error().code, ErrorCode::AlreadyExists);
    EXPECT_EQ(test::readFile(file), QByteArrayLiteral("keep"));

    // A socket that still answers belongs to another instance; a stale one is
    // replaced.
    const QString socketPath = dir.path() + QStringLiteral("/svc/control");
    {
        auto first = std::make_unique<ControlServer>(control, log);
        ASSERT_TRUE(first->listen(socketPath));
        ControlServer second(control, log);
        const Status taken = second.listen(socketPath);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().code, ErrorCode::AlreadyExists);
    }
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/svc"))); // the first one made it
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/svc")));
    {
        const auto address = unixAddress(socketPath);
        ASSERT_TRUE(address);
        const UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(stale.get(), address.value().data(), address.value().length), 0);
    }
    ControlServer third(control, log);
    const Status replaced = third.listen(socketPath);
    ASSERT_TRUE(replaced) << qPrintable(replaced.error().message);
    // It listens (nobody runs this thread's event loop, so nobody answers).
    EXPECT_EQ(sendControlCommand(socketPath, QStringLiteral("state"), 200).error().code, ErrorCode::Timeout);
}

// A client that finds the socket's path can connect: the path appears only
// once the socket listens. A client racing the service's start was refused
// when it came between bind(2) and listen(2). listen(2) is replaced in this
// program (below) to look at the path at the moment the socket is told to
// listen.
TEST(ControlSocket, ThePathAppearsOnlyOnceTheSocketListens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeControl control;
    CaptureEventLog log;
    const QString socketPath = dir.path() + QStringLiteral("/control");
    const QByteArray path = QFile::encodeName(socketPath);
    {
        ControlServer server(control, log);
        listenWatch.path = path.constData();
        const Status listening = server.listen(socketPath);
        listenWatch.path = nullptr;
        ASSERT_TRUE(listening) << qPrintable(listening.error().message);
        EXPECT_EQ(listenWatch.calls.load(), 1);
        EXPECT_EQ(listenWatch.pathThere.load(), 0) << "the path was there before the socket listened";
        const auto address = unixAddress(socketPath);
        ASSERT_TRUE(address);
        const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(fd.get(), address.value().data(), address.value().length), 0);
    }
    // The server took its socket with it, and no second name was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// The folder listen() made (/run/<Name> for root from a shell) goes with the
// server; one that was there before, or that holds anything else, stays.
TEST(ControlSocket, TheFolderItMadeGoesWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeControl control;
    CaptureEventLog log;
    struct Case {
        const char *name;
        bool existedBefore;
        bool otherFile;
        bool stays;
    } cases[] = {
        { "made by listen", false, false, false },
        { "there before", true, false, true },
        { "made, and something else put there", false, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + u'/' + QString::fromLatin1(c.name).replace(u' ', u'_');
        if (c.existedBefore) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        }
        {
            ControlServer server(control, log);
            ASSERT_TRUE(server.listen(folder + QStringLiteral("/control")));
            if (c.otherFile)
                test::writeFile(folder + QStringLiteral("/other"), "x");
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/control")));
        EXPECT_EQ(QFileInfo::exists(folder), c.stays);
    }
}
