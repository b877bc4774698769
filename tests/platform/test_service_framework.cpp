// The service framework: its switches and names; the systemd unit, written
// under a test root with a recording systemctl and checked by systemd-analyze;
// the control socket driving a module's handlers and refusing a peer of
// another user; the syslog records; and signals to a real service process
// (service_signal_helper) with sd_notify reports caught on a test socket.

#include "platform/compat/unique_fd.h"
#include "platform/os/control_socket.h"
#include "platform/os/event_log.h"
#include "platform/os/service_app.h"
#include "platform/os/service_names.h"
#include "platform/os/systemd_unit.h"
#include "platform/os/unix_socket.h"

#include "tests/support/peer_process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace travesko;
using namespace travesko::os;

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

constexpr uid_t kNobody = 65534;
constexpr uid_t kSystemAccount = 1; // "daemon" on Debian
const QString kProgram = QStringLiteral("/opt/travesko/TraveskoSrv");

// --- helpers --------------------------------------------------------------

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

int fileMode(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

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

// A bound datagram socket standing in for systemd's notify socket or syslog.
class DatagramSink {
public:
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
        char buffer[9000];
        if (::poll(&wait, 1, timeoutMs) <= 0)
            return QByteArrayLiteral("timeout");
        const ssize_t got = ::recv(m_fd.get(), buffer, sizeof(buffer), 0);
        return got < 0 ? QByteArrayLiteral("error") : QByteArray(buffer, got);
    }

private:
    QString m_path;
    UniqueFd m_fd;
    bool m_bound = false;
};

// Runs `work` in a child process that has become user `uid` (needs root);
// answers the child's exit status while the parent's event loop keeps
// serving, or -1.
int runAsUser(uid_t uid, const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(99);
        ::_exit(work());
    }
    if (pid < 0)
        return -1;
    int status = 0;
    const QDeadlineTimer deadline(20000);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemctl as the tests see it: every call recorded, failures on demand.
struct FakeSystemctl {
    std::vector<QStringList> calls;
    bool missing = false;
    QString failingVerb;

    SystemctlRunner runner()
    {
        return [this](const QStringList &arguments) -> Result<QString> {
            calls.push_back(arguments);
            if (missing)
                return makeError(ErrorCode::NotFound, QStringLiteral("systemctl was not found."));
            if (arguments.value(0) == failingVerb)
                return makeError(ErrorCode::Io, QStringLiteral("systemctl %1 failed (exit code 1).").arg(failingVerb),
                    QStringLiteral("Failed to %1 unit: Access denied").arg(failingVerb));
            return QString();
        };
    }
};

UnitInstallOptions unitOptions(const QString &root, FakeSystemctl &systemctl, bool systemdRunning)
{
    UnitInstallOptions options;
    options.unitRoot = root;
    options.systemctl = systemctl.runner();
    options.systemdRunning = [systemdRunning] { return systemdRunning; };
    return options;
}

// A program file to install: an executable script in `folder`.
QString makeProgram(const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name;
    test::writeFile(path, QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

QString accountOf(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// A service module that records its handler calls and refuses on demand.
class RecordingModule : public ServiceModule {
public:
    QStringList calls; // the service's thread only
    // Set by a test's client thread while the service runs.
    std::atomic<bool> refusePause = false;
    std::atomic<int> refuseStops = 0;
    std::atomic<bool> throwOnContinue = false;

    void serviceCreate(ServiceApplication &) override { calls << QStringLiteral("ServiceCreate"); }
    bool serviceStart(ServiceApplication &) override { return record(QStringLiteral("ServiceStart"), true); }
    bool serviceStop(ServiceApplication &) override
    {
        return record(QStringLiteral("ServiceStop"), refuseStops-- <= 0);
    }
    bool servicePause(ServiceApplication &) override { return record(QStringLiteral("ServicePause"), !refusePause); }
    bool serviceContinue(ServiceApplication &) override
    {
        calls << QStringLiteral("ServiceContinue");
        if (throwOnContinue)
            throw std::runtime_error("rule list is gone");
        return true;
    }
    void serviceAfterInstall(ServiceApplication &) override { calls << QStringLiteral("ServiceAfterInstall"); }
    void serviceDestroy(ServiceApplication &) override { calls << QStringLiteral("ServiceDestroy"); }

private:
    bool record(const QString &call, bool answer)
    {
        calls << call;
        return answer;
    }
};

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

QString command(const QString &socketPath, const QString &request)
{
    const auto reply = sendControlCommand(socketPath, request);
    return reply ? reply.value() : QStringLiteral("failed: ") + reply.error().message;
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

// --- switches and names -----------------------------------------------------

TEST(ServiceSwitches, Table)
{
    struct Case {
        QStringList arguments;
        ServiceAction action;
        bool silent;
    };
    const Case cases[] = {
        { {}, ServiceAction::Run, false },
        { { QStringLiteral("/install") }, ServiceAction::Install, false },
        { { QStringLiteral("-INSTALL") }, ServiceAction::Install, false },
        { { QStringLiteral("/Install"), QStringLiteral("-silent") }, ServiceAction::Install, true },
        { { QStringLiteral("-uninstall") }, ServiceAction::Uninstall, false },
        { { QStringLiteral("/SILENT"), QStringLiteral("/UnInstall") }, ServiceAction::Uninstall, true },
        { { QStringLiteral("/uninstall"), QStringLiteral("/install") }, ServiceAction::Install, false },
        { { QStringLiteral("install") }, ServiceAction::Run, false }, // no "/" or "-"
        { { QStringLiteral("--install") }, ServiceAction::Run, false },
        { { QStringLiteral("/installs") }, ServiceAction::Run, false },
        { { QStringLiteral("\\install") }, ServiceAction::Run, false },
        { { QStringLiteral("/install=yes") }, ServiceAction::Run, false },
        { { QStringLiteral("/RUNONCE"), QStringLiteral("/MEMLEAK") }, ServiceAction::Run, false },
        { { QStringLiteral("-Silent") }, ServiceAction::Run, true },
    };
    for (const Case &c : cases) {
        const ServiceCommandLine parsed = parseServiceCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(parsed.silent, c.silent) << qPrintable(c.arguments.join(u' '));
    }
}

// "/help", "-h", "--help" print the switches; an argument nobody takes is
// refused with the same text, and nothing runs.
TEST(ServiceSwitches, HelpAndUnknownSwitches)
{
    const std::vector<ModuleSwitch> module { { QStringLiteral("RUNONCE"), QStringLiteral("run once") } };
    struct Case {
        QStringList arguments;
        ServiceAction action;
        QStringList unknown;
    } cases[] = {
        { { QStringLiteral("/help") }, ServiceAction::Help, {} },
        { { QStringLiteral("-h") }, ServiceAction::Help, {} },
        { { QStringLiteral("--help") }, ServiceAction::Help, {} },
        { { QStringLiteral("/?") }, ServiceAction::Help, {} },
        { { QStringLiteral("/install"), QStringLiteral("-HELP") }, ServiceAction::Help, {} },
        { { QStringLiteral("/runonce"), QStringLiteral("/silent") }, ServiceAction::Run, {} },
        { { QStringLiteral("-runonce") }, ServiceAction::Run,
            { QStringLiteral("-runonce") } }, // the module takes "/" only
        { { QStringLiteral("/bogus"), QStringLiteral("file") }, ServiceAction::Run,
            { QStringLiteral("/bogus"), QStringLiteral("file") } },
        { { QStringLiteral("--install") }, ServiceAction::Run, { QStringLiteral("--install") } },
    };
    for (const Case &c : cases) {
        const ServiceCommandLine parsed = parseServiceCommandLine(c.arguments, module);
        EXPECT_EQ(parsed.action, c.action) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(parsed.unknown, c.unknown) << qPrintable(c.arguments.join(u' '));
    }

    const QString help = serviceHelpText(QStringLiteral("MoverSrv"), module);
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: MoverSrv [switch ...]\n"))) << qPrintable(help);
    for (const char *line : { "/install", "/uninstall", "/silent", "/runonce     run once", "/help" })
        EXPECT_TRUE(help.contains(QLatin1String(line))) << line;

    struct Run {
        QStringList arguments;
        int status;
        bool error;
        QString first;
    } runs[] = {
        { { QStringLiteral("--help") }, 0, false, QStringLiteral("Usage: MoverSrv") },
        { { QStringLiteral("/frobnicate") }, 2, true, QStringLiteral("Unknown switch: /frobnicate\nUsage: MoverSrv") },
    };
    for (const Run &r : runs) {
        RecordingModule recording;
        QString console;
        bool error = false;
        ServiceOptions options;
        options.programPath = QStringLiteral("/opt/travesko/MoverSrv");
        options.arguments = r.arguments;
        options.eventLog = std::make_shared<CaptureEventLog>();
        options.moduleSwitches = module;
        options.console = [&](bool isError, const QString &text) {
            error = isError;
            console += text;
        };
        ServiceApplication service(recording, options);
        EXPECT_EQ(service.exec(), r.status);
        EXPECT_EQ(error, r.error);
        EXPECT_TRUE(console.startsWith(r.first)) << qPrintable(console);
        EXPECT_TRUE(console.endsWith(help.chopped(1))) << qPrintable(console);
        EXPECT_TRUE(recording.calls.isEmpty()) << qPrintable(recording.calls.join(u' ')); // nothing ran
    }
}

TEST(ServiceNames, FromProgramFile)
{
    struct Case {
        QString program;
        QString name;
        QString displayName;
    };
    const QString standardName = QStringLiteral("TraveskoService");
    const QString standardDisplay = QStringLiteral("TraveskoSrv");
    const Case cases[] = {
        { QStringLiteral("/opt/travesko/TraveskoSrv"), standardName, standardDisplay },
        { QStringLiteral("TraveskoSrv.exe"), standardName, standardDisplay },
        { QStringLiteral("/x/traveskosrv.EXE"), standardName, standardDisplay },
        { QStringLiteral("/opt/mover/MoverSrv"), QStringLiteral("MoverSrv"), QStringLiteral("MoverSrv") },
        { QStringLiteral("Mover.exe"), QStringLiteral("Mover"), QStringLiteral("Mover") },
        { QStringLiteral("Mover.EXE"), QStringLiteral("Mover"), QStringLiteral("Mover") },
        { QStringLiteral("Mover.exe.exe"), QStringLiteral("Mover.exe"), QStringLiteral("Mover.exe") },
        { QStringLiteral("TraveskoSrv2"), QStringLiteral("TraveskoSrv2"), QStringLiteral("TraveskoSrv2") },
        { QString(), standardName, standardDisplay },
        { QStringLiteral("/opt/x/.exe"), standardName, standardDisplay },
    };
    for (const Case &c : cases) {
        const ServiceNames names = serviceNamesFor(c.program);
        EXPECT_EQ(names.name, c.name) << qPrintable(c.program);
        EXPECT_EQ(names.displayName, c.displayName) << qPrintable(c.program);
        EXPECT_EQ(names.baseName, c.displayName) << qPrintable(c.program);
    }

    const std::pair<QString, bool> validity[] = {
        { QStringLiteral("TraveskoService"), true },
        { QStringLiteral("Mover-Srv_2.x"), true },
        { QStringLiteral("a:b"), true },
        { QString(), false },
        { QStringLiteral("."), false },
        { QStringLiteral(".."), false },
        { QStringLiteral(".hidden"), false },
        { QStringLiteral("-x"), false },
        { QStringLiteral("Mover Srv"), false },
        { QStringLiteral("a@b"), false },
        { QStringLiteral("a\\b"), false },
        { QStringLiteral("Müller"), false },
        { QString(201, u'a'), false },
    };
    for (const auto &[name, valid] : validity)
        EXPECT_EQ(isValidServiceName(name), valid) << qPrintable(name);
}

// --- the systemd unit -------------------------------------------------------

TEST(SystemdUnit, Text)
{
    const auto plain = systemdUnitText(
        { QStringLiteral("TraveskoService"), kProgram, QStringLiteral("/opt/travesko"), QStringLiteral("travesko") });
    ASSERT_TRUE(plain) << qPrintable(plain.error().message);
    EXPECT_EQ(plain.value(),
        QStringLiteral("# Service TraveskoService of Travesko: written by its /install switch, removed by /uninstall.\n"
                       "[Unit]\n"
                       "Description=Automate the Moving of Files\n"
                       "Wants=network-online.target\n"
                       "After=network-online.target\n"
                       "StartLimitIntervalSec=600\n"
                       "StartLimitBurst=5\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "ExecStart=\"/opt/travesko/TraveskoSrv\"\n"
                       "WorkingDirectory=/opt/travesko\n"
                       "User=travesko\n"
                       "SyslogIdentifier=TraveskoService\n"
                       "RuntimeDirectory=TraveskoService\n"
                       "RuntimeDirectoryMode=0700\n"
                       "TimeoutStopSec=300\n"
                       "Restart=on-failure\n"
                       "RestartSec=10\n"
                       "Environment=GLIBC_TUNABLES=glibc.malloc.hugetlb=1\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n"));

    // Blanks, specifiers and "$" in the paths; no User= for root.
    const QString folder = QStringLiteral("/opt/my tools/100% $HOME");
    const auto odd = systemdUnitText({ QStringLiteral("MoverSrv"), folder + QStringLiteral("/MoverSrv"), folder, {} });
    ASSERT_TRUE(odd) << qPrintable(odd.error().message);
    EXPECT_TRUE(odd.value().contains(QStringLiteral("\nExecStart=\"/opt/my tools/100%% $HOME/MoverSrv\"\n")))
        << qPrintable(odd.value());
    EXPECT_TRUE(odd.value().contains(QStringLiteral("\nWorkingDirectory=/opt/my tools/100%% $HOME\n")))
        << qPrintable(odd.value());
    EXPECT_FALSE(odd.value().contains(QStringLiteral("User=")));

    // Nothing that could break out of its line or name no unit.
    const ServiceUnit refused[] = {
        { QStringLiteral("Mover Srv"), kProgram, QStringLiteral("/opt/travesko"), {} },
        { QString(), kProgram, QStringLiteral("/opt/travesko"), {} },
        { QStringLiteral(".."), kProgram, QStringLiteral("/opt/travesko"), {} },
        { QStringLiteral("MoverSrv"), QStringLiteral("MoverSrv"), QStringLiteral("/opt/travesko"), {} },
        { QStringLiteral("MoverSrv"), QStringLiteral("/opt/a\nExecStartPre=/bin/sh/MoverSrv"), QStringLiteral("/opt/a"),
            {} },
        { QStringLiteral("MoverSrv"), kProgram, QStringLiteral("/opt/travesko\n[Install]"), {} },
        // systemd refuses these in a program's path, however quoted.
        { QStringLiteral("MoverSrv"), QStringLiteral("/opt/\"q\"/MoverSrv"), QStringLiteral("/opt/\"q\""), {} },
        { QStringLiteral("MoverSrv"), QStringLiteral("/opt/a\\b/MoverSrv"), QStringLiteral("/opt/a\\b"), {} },
    };
    for (const ServiceUnit &unit : refused) {
        const auto text = systemdUnitText(unit);
        ASSERT_FALSE(text) << qPrintable(unit.name + u' ' + unit.programPath);
        EXPECT_EQ(text.error().code, ErrorCode::InvalidArgument);
    }
}

TEST(SystemdUnit, UnitForProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/app");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = makeProgram(folder, QStringLiteral("MoverSrv"));
    const QString link = dir.path() + QStringLiteral("/MoverSrv");
    ASSERT_TRUE(QFile::link(program, link));

    const auto unit = serviceUnitFor(QStringLiteral("MoverSrv"), link);
    ASSERT_TRUE(unit) << qPrintable(unit.error().message);
    // A link stays a link: it names a service of its own, with its settings beside it.
    EXPECT_EQ(unit.value().programPath, link);
    EXPECT_EQ(unit.value().workingDirectory, dir.path());
    EXPECT_EQ(unit.value().user, ::geteuid() == 0 ? QString() : accountOf(::geteuid()));

    if (::geteuid() == 0) {
        // The owner of the settings folder runs the service, not root.
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        const auto owned = serviceUnitFor(QStringLiteral("MoverSrv"), program);
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned.value().user, accountOf(kNobody));
    }

    // Through a linked folder (/opt/travesko -> /opt/travesko-8.11) the unit
    // names the folder itself, where the service judges its settings.
    const QString linkedFolder = dir.path() + QStringLiteral("/opt");
    ASSERT_TRUE(QFile::link(folder, linkedFolder));
    const auto throughLink = serviceUnitFor(QStringLiteral("MoverSrv"), linkedFolder + QStringLiteral("/MoverSrv"));
    ASSERT_TRUE(throughLink) << qPrintable(throughLink.error().message);
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    EXPECT_EQ(throughLink.value().programPath, resolved + QStringLiteral("/MoverSrv"));
    EXPECT_EQ(throughLink.value().workingDirectory, resolved);

    const auto missing = serviceUnitFor(QStringLiteral("MoverSrv"), folder + QStringLiteral("/Gone"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST(SystemdUnit, InstallAndUninstallUnderTestRoot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ServiceUnit unit { QStringLiteral("MoverSrv"), kProgram, QStringLiteral("/opt/travesko"), {} };
    const QString unitPath = root.path() + QStringLiteral("/MoverSrv.service");
    const QStringList version { QStringLiteral("--version") };
    const QStringList reload { QStringLiteral("daemon-reload") };
    const QStringList enable { QStringLiteral("enable"), QStringLiteral("MoverSrv.service") };
    const QStringList disable { QStringLiteral("disable"), QStringLiteral("MoverSrv.service") };

    struct Case {
        bool systemdRunning;
        std::vector<QStringList> installCalls;
        std::vector<QStringList> uninstallCalls;
    };
    const Case cases[] = {
        { true, { version, reload, enable }, { version, disable, reload } },
        // Not booted with systemd (a container): nothing to reload; enabling
        // only links the unit, which works offline.
        { false, { version, enable }, { version, disable } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.systemdRunning ? "systemd running" : "systemd not running");
        FakeSystemctl systemctl;
        const auto installed = installServiceUnit(unit, unitOptions(root.path(), systemctl, c.systemdRunning));
        ASSERT_TRUE(installed) << qPrintable(installed.error().message);
        EXPECT_EQ(installed.value().unitPath, unitPath);
        EXPECT_EQ(installed.value().systemdRunning, c.systemdRunning);
        EXPECT_EQ(QString::fromUtf8(test::readFile(unitPath)), systemdUnitText(unit).value());
        EXPECT_EQ(fileMode(unitPath), 0644);
        EXPECT_EQ(systemctl.calls, c.installCalls);

        systemctl.calls.clear();
        const auto removed = uninstallServiceUnit(unit.name, unitOptions(root.path(), systemctl, c.systemdRunning));
        ASSERT_TRUE(removed) << qPrintable(removed.error().message);
        EXPECT_FALSE(QFileInfo::exists(unitPath));
        EXPECT_EQ(systemctl.calls, c.uninstallCalls);
    }
}

TEST(SystemdUnit, InstallFailuresAreReported)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ServiceUnit unit { QStringLiteral("MoverSrv"), kProgram, QStringLiteral("/opt/travesko"), {} };
    const QString unitPath = root.path() + QStringLiteral("/MoverSrv.service");

    // No systemd at all: nothing is written.
    FakeSystemctl missing;
    missing.missing = true;
    const auto noSystemd = installServiceUnit(unit, unitOptions(root.path(), missing, false));
    ASSERT_FALSE(noSystemd);
    EXPECT_EQ(noSystemd.error().code, ErrorCode::Unsupported);
    EXPECT_TRUE(noSystemd.error().message.contains(QStringLiteral("Cannot install service MoverSrv")));
    EXPECT_TRUE(noSystemd.error().message.contains(QStringLiteral("systemd is missing")));
    EXPECT_FALSE(QFileInfo::exists(unitPath));

    // No unit folder.
    FakeSystemctl systemctl;
    const auto noRoot = installServiceUnit(unit, unitOptions(root.path() + QStringLiteral("/none"), systemctl, true));
    ASSERT_FALSE(noRoot);
    EXPECT_EQ(noRoot.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(noRoot.error().message.contains(root.path() + QStringLiteral("/none")));

    // systemctl refuses to enable: its words reach the caller.
    FakeSystemctl refusing;
    refusing.failingVerb = QStringLiteral("enable");
    const auto notEnabled = installServiceUnit(unit, unitOptions(root.path(), refusing, true));
    ASSERT_FALSE(notEnabled);
    EXPECT_TRUE(notEnabled.error().message.contains(QStringLiteral("systemctl enable failed")));
    EXPECT_TRUE(notEnabled.error().detail.contains(QStringLiteral("Access denied")));

    // Uninstalling what is not there.
    FakeSystemctl quiet;
    ASSERT_TRUE(QFile::remove(unitPath));
    const auto notInstalled = uninstallServiceUnit(unit.name, unitOptions(root.path(), quiet, true));
    ASSERT_FALSE(notInstalled);
    EXPECT_EQ(notInstalled.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(notInstalled.error().message.contains(QStringLiteral("not installed")));
    EXPECT_EQ(quiet.calls.size(), 1u); // only the look for systemctl
}

TEST(SystemdUnit, MissingRightsAreReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the installer as another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/system");
    ASSERT_TRUE(QDir().mkpath(root));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    const ServiceUnit unit { QStringLiteral("MoverSrv"), kProgram, QStringLiteral("/opt/travesko"), {} };

    for (const bool install : { true, false }) {
        if (!install)
            test::writeFile(root + QStringLiteral("/MoverSrv.service"), QByteArrayLiteral("[Unit]\n"));
        const int status = runAsUser(kNobody, [&] {
            FakeSystemctl systemctl;
            const UnitInstallOptions options = unitOptions(root, systemctl, true);
            const auto result = install ? installServiceUnit(unit, options) : uninstallServiceUnit(unit.name, options);
            if (result)
                return 1;
            const QString &message = result.error().message;
            return result.error().code == ErrorCode::AccessDenied && message.contains(QStringLiteral("no rights"))
                    && message.contains(QStringLiteral("sudo")) && message.contains(root)
                ? 0
                : 2;
        });
        EXPECT_EQ(status, 0) << (install ? "install" : "uninstall");
    }
}

TEST(SystemdUnit, WrittenUnitPassesSystemdAnalyzeVerify)
{
    const QString analyze = test::PeerProcess::findProgram(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/etc/systemd/system");
    ASSERT_TRUE(QDir().mkpath(root));
    // verify looks for ExecStart's program, so the quoting has to be right.
    const QString folder = dir.path() + QStringLiteral("/my tools 100%n $x");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = makeProgram(folder, QStringLiteral("MoverSrv"));

    // Owned by root, then by an ordinary system account ("nobody" would draw
    // systemd's warning that the overflow user is no safe service user).
    for (const bool ownedByAccount : { false, true }) {
        SCOPED_TRACE(ownedByAccount ? "User=" : "root");
        if (ownedByAccount) {
            if (::geteuid() != 0 || !::getpwuid(kSystemAccount))
                continue;
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kSystemAccount, kSystemAccount), 0);
        }
        const auto unit = serviceUnitFor(QStringLiteral("MoverSrv"), program);
        ASSERT_TRUE(unit) << qPrintable(unit.error().message);
        FakeSystemctl systemctl;
        const auto installed = installServiceUnit(unit.value(), unitOptions(root, systemctl, false));
        ASSERT_TRUE(installed) << qPrintable(installed.error().message);
        EXPECT_EQ(test::readFile(installed.value().unitPath).contains("User="), ownedByAccount);

        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, { QStringLiteral("verify"), installed.value().unitPath });
        ASSERT_TRUE(verify.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(verify.readAll());
        EXPECT_EQ(verify.exitCode(), 0) << qPrintable(output);
        // Warnings (an unknown key, a bad value) leave the exit code at 0 but
        // name the unit file.
        EXPECT_FALSE(output.contains(QStringLiteral("MoverSrv.service:"))) << qPrintable(output);
    }
}

TEST(ServiceApplication, InstallAndUninstallSwitches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = makeProgram(dir.path(), QStringLiteral("MoverSrv"));
    const QString unitPath = dir.path() + QStringLiteral("/MoverSrv.service");

    struct Case {
        QStringList arguments;
        int status;
        bool unitAfter;
        bool consoleText;
        bool consoleError;
        QStringList calls;
    };
    const QStringList installCalls { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceAfterInstall"),
        QStringLiteral("ServiceDestroy") };
    const QStringList plainCalls { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceDestroy") };
    const Case cases[] = {
        { { QStringLiteral("/install") }, 0, true, true, false, installCalls },
        { { QStringLiteral("-INSTALL"), QStringLiteral("-SILENT") }, 0, true, false, false, installCalls },
        { { QStringLiteral("/uninstall"), QStringLiteral("/silent") }, 0, false, false, false, plainCalls },
        // A failure speaks even when silent.
        { { QStringLiteral("/Uninstall"), QStringLiteral("/Silent") }, 1, false, true, true, plainCalls },
        { { QStringLiteral("-uninstall") }, 1, false, true, true, plainCalls },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(u' ')));
        RecordingModule module;
        FakeSystemctl systemctl;
        auto log = std::make_shared<CaptureEventLog>();
        QStringList console;
        bool consoleError = false;
        ServiceOptions options;
        options.programPath = program;
        options.arguments = c.arguments;
        options.eventLog = log;
        options.install = unitOptions(dir.path(), systemctl, true);
        options.console = [&](bool isError, const QString &text) {
            consoleError = consoleError || isError;
            console << text;
        };
        ServiceApplication service(module, options);
        EXPECT_EQ(service.names().name, QStringLiteral("MoverSrv"));
        EXPECT_EQ(service.exec(), c.status);
        EXPECT_EQ(QFileInfo::exists(unitPath), c.unitAfter);
        EXPECT_EQ(!console.isEmpty(), c.consoleText) << qPrintable(console.join(u'\n'));
        EXPECT_EQ(consoleError, c.consoleError);
        EXPECT_EQ(module.calls, c.calls);
        if (c.status == 0 && c.consoleText) {
            EXPECT_TRUE(console.join(u'\n').contains(unitPath));
        }
        if (c.status != 0) {
            EXPECT_TRUE(console.join(u'\n').contains(QStringLiteral("Cannot uninstall service MoverSrv")));
        }
    }
}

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

// --- the event log ------------------------------------------------------------

TEST(EventLog, SyslogRecordsAndTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DatagramSink syslog(dir.path() + QStringLiteral("/log"));
    ASSERT_TRUE(syslog.bound());
    SyslogEventLog log(QStringLiteral("TraveskoService"), syslog.path());

    struct Case {
        EventType type;
        QString message;
        const char *priority; // LOG_DAEMON (3) * 8 + severity
    };
    const Case cases[] = {
        { EventType::Information,
            serviceEventText(QStringLiteral("TraveskoSrv"), QStringLiteral("1.2.3.4"), ServiceEvent::Started), "<30>" },
        { EventType::Warning, QStringLiteral("Service TraveskoService did not pause."), "<28>" },
        { EventType::Error, QStringLiteral("Service TraveskoService: ServiceStart failed: x"), "<27>" },
    };
    for (const Case &c : cases) {
        log.write(c.type, c.message);
        const QString record = QString::fromUtf8(syslog.next());
        const QRegularExpression shape(QStringLiteral("^%1[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                      "TraveskoService\\[%2\\]: %3$")
                                           .arg(QRegularExpression::escape(QString::fromLatin1(c.priority)))
                                           .arg(::getpid())
                                           .arg(QRegularExpression::escape(c.message)));
        EXPECT_TRUE(shape.match(record).hasMatch()) << qPrintable(record);
    }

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
        SCOPED_TRACE(strsignal(stopSignal));
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        DatagramSink systemd(runtime.path() + QStringLiteral("/notify"));
        ASSERT_TRUE(systemd.bound());
        const QString socketPath = runtime.path() + QStringLiteral("/control");

        test::PeerProcess service;
        ASSERT_TRUE(startAsSystemdWould(service, systemd, runtime.path()));

        ASSERT_TRUE(service.waitForOutput("ServiceStart\n")) << service.output().constData();
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("READY=1\nSTATUS=Running"));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath); }));
        EXPECT_EQ(command(socketPath, QStringLiteral("state")), QStringLiteral("running"));

        ::kill(service.pid(), SIGUSR1);
        ASSERT_TRUE(service.waitForOutput("ServicePause\n")) << service.output().constData();
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STATUS=Paused"));
        EXPECT_EQ(command(socketPath, QStringLiteral("state")), QStringLiteral("paused"));

        ::kill(service.pid(), SIGUSR2);
        ASSERT_TRUE(service.waitForOutput("ServiceContinue\n")) << service.output().constData();
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STATUS=Running"));

        ::kill(service.pid(), stopSignal);
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }));
        EXPECT_EQ(service.stop(), 0);
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping"));
        EXPECT_FALSE(QFileInfo::exists(socketPath));

        QStringList handlers;
        for (const QByteArray &line : service.output().split('\n')) {
            if (line.startsWith("Service") && !line.contains(' '))
                handlers << QString::fromLatin1(line);
        }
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
        ASSERT_TRUE(startAsSystemdWould(service, systemd, runtime.path(), { QStringLiteral("/SLOWSTART") }));
        ASSERT_TRUE(service.waitForOutput("ServiceStart\n")) << service.output().constData();

        ::kill(service.pid(), stopSignal);
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 30000));
        EXPECT_EQ(service.stop(), 0);
        EXPECT_EQ(systemd.next(), QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping"));
        EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/control")));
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
    EXPECT_FALSE(systemLogAnswers(missing));
    DatagramSink syslog(dir.path() + QStringLiteral("/log"));
    ASSERT_TRUE(syslog.bound());
    EXPECT_TRUE(systemLogAnswers(syslog.path()));

    SyslogEventLog answered(QStringLiteral("MoverSrv"), syslog.path());
    answered.write(EventType::Information, QStringLiteral("to the log"));
    EXPECT_FALSE(answered.wroteToStderr());

    SyslogEventLog unanswered(QStringLiteral("MoverSrv"), missing);
    const QByteArray written
        = test::captureStderr([&] { unanswered.write(EventType::Warning, QStringLiteral("hello")); });
    EXPECT_TRUE(unanswered.wroteToStderr());
    EXPECT_EQ(written, "MoverSrv[" + QByteArray::number(::getpid()) + "]: hello\n");
}
