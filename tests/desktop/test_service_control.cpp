// Service control from the desktop: the waits over a fake back-end and a fake
// clock (never a timed assertion), the systemd back-end's commands and
// parsing, the service naming rule, and running a program without a shell.

#include "desktop/service_control/service_control.h"
#include "desktop/service_control/service_target.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <deque>

namespace travesko::desktop {
namespace {

using namespace std::chrono_literals;

// A service whose states follow a script: each query takes the next state,
// the last one repeats.
class ScriptedControl : public ServiceControl {
public:
    // Each State call returns the front state and drops it unless it is the last one, so the final
    // state repeats for good. The deque must not be empty when State is called.
    std::deque<ServiceState> states;
    // Returned by requestStart and requestStop. A false value stands for a refused request.
    bool acceptStart = true;
    bool acceptStop = true;
    int queries = 0;
    // Logs each request as "start <name>" or "stop <name>" to show which calls reached the
    // service.
    QStringList requests;

    ServiceState State(const QString &) override
    {
        ++queries;
        const ServiceState state = states.front();
        if (states.size() > 1)
            states.pop_front();
        return state;
    }
    bool requestStart(const QString &name) override
    {
        requests.append(QStringLiteral("start ") + name);
        return acceptStart;
    }
    bool requestStop(const QString &name) override
    {
        requests.append(QStringLiteral("stop ") + name);
        return acceptStop;
    }
};

// A clock that moves only when the wait pumps.
struct FakeClock {
    // Starts at the clock's zero time point, so the time that has passed is simply now minus a
    // default time point.
    std::chrono::steady_clock::time_point now {};
    int pumps = 0;
    ServiceWait Wait()
    {
        ServiceWait wait;
        // Time moves only by the milliseconds each pump asks for, so 240 pumps of 250 ms come to
        // exactly 60 s. No real time passes.
        wait.pump = [this](int milliseconds) {
            ++pumps;
            now += std::chrono::milliseconds(milliseconds);
        };
        // Both lambdas capture this, so the FakeClock must outlive every ServiceWait it hands out.
        wait.now = [this] { return now; };
        return wait;
    }
};

TEST(ServiceWaits, EndOnTheGoalOnAGiveUpOrAtTheLimit)
{
    using S = ServiceState;
    struct Case {
        const char *what;
        bool start;
        std::deque<S> states;
        bool expected;
    };
    // A lone StartPending repeats forever, so only the 60 s limit ends that wait. Stopped after
    // StartPending, or Running after a stop, counts as a give-up and gives false.
    const Case cases[] = {
        { "start pending, then running", true, { S::StartPending, S::StartPending, S::Running }, true },
        { "a start that falls back to stopped", true, { S::StartPending, S::Stopped }, false },
        { "stuck pending", true, { S::StartPending }, false },
        { "stop pending, then stopped", false, { S::StopPending, S::Stopped }, true },
        { "stuck running after the stop", false, { S::Running }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedControl control;
        control.states = c.states;
        FakeClock clock;
        const bool result = c.start ? serviceStartAndWait(control, {}, QStringLiteral("S"), clock.Wait())
                                    : serviceStopAndWait(control, {}, QStringLiteral("S"), clock.Wait());
        EXPECT_EQ(result, c.expected);
        // Never past the limit: at most 60 s of 250 ms polls.
        EXPECT_LE(clock.pumps, 240);
    }
}

TEST(ServiceWaits, AStuckServiceIsGivenUpAfterSixtySeconds)
{
    ScriptedControl control;
    control.states = { ServiceState::StartPending };
    FakeClock clock;
    EXPECT_FALSE(serviceStartAndWait(control, {}, QStringLiteral("S"), clock.Wait()));
    // 240 pumps × 250 ms = 60 000 ms, which is exactly 60 s on the fake clock.
    EXPECT_EQ(clock.now - std::chrono::steady_clock::time_point {}, 60s);
    EXPECT_EQ(clock.pumps, 240);
}

TEST(ServiceWaits, RefusedRequestsAndOtherMachinesWaitForNothing)
{
    ScriptedControl control;
    control.states = { ServiceState::Running };
    // A refused start has to return false without a single pump, so there is no waiting at all.
    control.acceptStart = false;
    FakeClock clock;
    EXPECT_FALSE(serviceStartAndWait(control, {}, QStringLiteral("S"), clock.Wait()));
    EXPECT_EQ(clock.pumps, 0);
    // Only this machine: another name gives "unknown" and asks nobody.
    EXPECT_EQ(serviceGetState(control, QStringLiteral("otherhost"), QStringLiteral("S")), ServiceState::Unknown);
    EXPECT_FALSE(serviceStopAndWait(control, QStringLiteral("otherhost"), QStringLiteral("S"), clock.Wait()));
    // Only the local start reached the service. The stop for "otherhost" was never passed to
    // requestStop.
    EXPECT_EQ(control.requests, QStringList { QStringLiteral("start S") });
}

TEST(ServiceStateTexts, EveryStateHasItsText)
{
    // Each state maps to a text key such as "SrvRunning" rather than to display text.
    EXPECT_EQ(serviceStateTextName(ServiceState::Unknown), QStringLiteral("SrvUnknown"));
    EXPECT_EQ(serviceStateTextName(ServiceState::Stopped), QStringLiteral("SrvStopped"));
    EXPECT_EQ(serviceStateTextName(ServiceState::StartPending), QStringLiteral("SrvStartPending"));
    EXPECT_EQ(serviceStateTextName(ServiceState::Running), QStringLiteral("SrvRunning"));
    EXPECT_EQ(serviceStateTextName(ServiceState::Paused), QStringLiteral("SrvPaused"));
}

TEST(SystemdServiceControl, StatesFromSystemctlShow)
{
    using S = ServiceState;
    // active means Running. Both inactive and failed mean Stopped. activating and deactivating are
    // the two pending states. A LoadState of not-found or empty output gives Unknown whatever
    // ActiveState says.
    const std::pair<const char *, S> cases[] = {
        { "LoadState=loaded\nActiveState=active\n", S::Running },
        { "LoadState=loaded\nActiveState=inactive\n", S::Stopped },
        { "LoadState=loaded\nActiveState=failed\n", S::Stopped },
        { "LoadState=loaded\nActiveState=activating\n", S::StartPending },
        { "LoadState=loaded\nActiveState=deactivating\n", S::StopPending },
        // Not installed: systemd still answers, with "not-found".
        { "LoadState=not-found\nActiveState=inactive\n", S::Unknown },
        { "", S::Unknown },
    };
    for (const auto &[output, state] : cases)
        EXPECT_EQ(SystemdServiceControl::stateFromShow(QString::fromLatin1(output)), state) << output;
}

TEST(SystemdServiceControl, ChangesGoThroughPkexecUnlessRootAndNeverBlock)
{
    for (const bool root : { false, true }) {
        QStringList calls;
        SystemdServiceControl control(
            [&calls](const QString &program, const QStringList &arguments) -> Result<QString> {
                calls.append((QStringList { program } + arguments).join(u' '));
                return QStringLiteral("LoadState=loaded\nActiveState=active\n");
            },
            root);
        EXPECT_EQ(control.State(QStringLiteral("TraveskoService")), ServiceState::Running);
        EXPECT_TRUE(control.requestStop(QStringLiteral("TraveskoService")));
        // Only the change is prefixed with pkexec when not root; the show query runs plainly
        // either way. --no-block lets stop return at once, leaving the waiting to the polling
        // loop.
        const QString prefix = root ? QString() : QStringLiteral("pkexec ");
        EXPECT_EQ(calls,
            (QStringList {
                QStringLiteral("systemctl show -p LoadState -p ActiveState TraveskoService.service"),
                prefix + QStringLiteral("systemctl stop --no-block TraveskoService.service"),
            }))
            << "root " << root;
    }
}

TEST(SystemdServiceControl, ANameNoUnitCanCarryIsNeverPassedOn)
{
    int calls = 0;
    // The runner only counts calls. Root is true, so pkexec plays no part here.
    SystemdServiceControl control(
        [&calls](const QString &, const QStringList &) -> Result<QString> {
            ++calls;
            return QString();
        },
        true);
    // A leading dash, a space and a path are each rejected before any command is built, so the
    // runner is never called and calls stays 0.
    EXPECT_EQ(control.State(QStringLiteral("-x")), ServiceState::Unknown);
    EXPECT_FALSE(control.requestStart(QStringLiteral("a b")));
    EXPECT_FALSE(control.requestStop(QStringLiteral("../x")));
    EXPECT_EQ(calls, 0);
}

TEST(ServiceTarget, OneRuleNamesTheServiceForExportAndControl)
{
    struct Case {
        const char *desktop;
        const char *program;
        const char *name;
        const char *base;
    };
    // A desktop name of Travesko, in any case, with .exe or with a leading folder, maps to
    // TraveskoSrv and the service TraveskoService. Mover maps to MoverSrv, which is both the
    // program and the service name.
    const Case cases[] = {
        { "Travesko", "TraveskoSrv", "TraveskoService", "TraveskoSrv" },
        { "travesko.EXE", "TraveskoSrv", "TraveskoService", "TraveskoSrv" },
        { "/opt/travesko/Travesko", "TraveskoSrv", "TraveskoService", "TraveskoSrv" },
        { "Mover", "MoverSrv", "MoverSrv", "MoverSrv" },
        { "Mover.exe", "MoverSrv", "MoverSrv", "MoverSrv" },
    };
    for (const Case &c : cases) {
        const ServiceTarget target = serviceTargetFor(QString::fromLatin1(c.desktop));
        EXPECT_EQ(target.programFile, QString::fromLatin1(c.program)) << c.desktop;
        EXPECT_EQ(target.name, QString::fromLatin1(c.name)) << c.desktop;
        EXPECT_EQ(target.baseName, QString::fromLatin1(c.base)) << c.desktop;
    }
}

TEST(RunProgramPumping, ArgumentsReachTheProgramAsTheyStand)
{
    FakeClock clock;
    // A shell would split this and run the second half.
    const QString argument = QStringLiteral("a b; touch /tmp/x \"$HOME\"");
    const Result<QString> ran
        = runProgramPumping(QStringLiteral("/usr/bin/printf"), { QStringLiteral("%s"), argument }, {}, clock.Wait());
    ASSERT_TRUE(ran) << ran.error().message.toStdString();
    EXPECT_EQ(ran.value(), argument);
}

TEST(RunProgramPumping, FailuresAndTimeOutsAreErrors)
{
    FakeClock clock;
    // A non-zero exit is reported as Io. A program that does not exist is reported as NotFound.
    const Result<QString> failed = runProgramPumping(QStringLiteral("/bin/false"), {}, {}, clock.Wait());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::Io);
    const Result<QString> missing = runProgramPumping(QStringLiteral("/nonexistent/program"), {}, {}, clock.Wait());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    // The fake clock passes the limit at the first pump: the program is ended.
    ServiceWait jump = clock.Wait();
    // Each pump jumps 61 s, past the 60 s limit, so sleep 30 ends in a Timeout at once instead of
    // after 30 real seconds.
    jump.pump = [&clock](int) { clock.now += 61s; };
    const Result<QString> hung = runProgramPumping(QStringLiteral("/bin/sleep"), { QStringLiteral("30") }, {}, jump);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().code, ErrorCode::Timeout);
}

TEST(Privileged, RootRunsItselfOthersThroughPkexec)
{
    // As root the program runs directly. Otherwise pkexec becomes the program, and the original
    // path goes in front of the arguments.
    const PrivilegedCommand asRoot
        = privileged(QStringLiteral("/srv/TraveskoSrv"), { QStringLiteral("/install") }, true);
    EXPECT_EQ(asRoot.program, QStringLiteral("/srv/TraveskoSrv"));
    EXPECT_EQ(asRoot.arguments, QStringList { QStringLiteral("/install") });
    const PrivilegedCommand asUser
        = privileged(QStringLiteral("/srv/TraveskoSrv"), { QStringLiteral("/install") }, false);
    EXPECT_EQ(asUser.program, QStringLiteral("pkexec"));
    EXPECT_EQ(asUser.arguments, (QStringList { QStringLiteral("/srv/TraveskoSrv"), QStringLiteral("/install") }));
}

TEST(SocketServiceControl, WithoutSocketAnInstalledProgramInPlaceIsStoppedAndStartsDetached)
{
    QTemporaryDir folder;
    // units stands in for the folder of unit files, so the service counts as installed only once a
    // file is created there.
    QTemporaryDir units;
    const QString program = folder.filePath(QStringLiteral("TraveskoSrv"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An empty file that only its owner may run is enough to stand for the installed program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStringList started;
    SocketServiceControl::Options options;
    options.programFor = [&program](const QString &) { return QString(program); };
    // The only socket path points at a file that does not exist, so nothing answers. The service
    // reads as stopped and there is nothing to ask to stop.
    options.sockets = [&folder](const QString &) { return QStringList { folder.filePath(QStringLiteral("none")) }; };
    // Records each detached start as path@folder instead of running the program.
    options.startDetached = [&started](const QString &path, const QString &dir) {
        started.append(path + QLatin1Char('@') + dir);
        return true;
    };
    options.unitRoot = units.path();
    SocketServiceControl control(options);
    // Not installed yet: the program alone is no service.
    EXPECT_EQ(control.State(QStringLiteral("TraveskoService")), ServiceState::Unknown);
    QFile unit(units.filePath(QStringLiteral("TraveskoService.service")));
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.close();
    // With both the unit file and the program present, but nothing on the socket, the service
    // reads as Stopped.
    EXPECT_EQ(control.State(QStringLiteral("TraveskoService")), ServiceState::Stopped);
    EXPECT_EQ(control.State(QStringLiteral("OtherService")), ServiceState::Unknown) << "another unit";
    EXPECT_TRUE(control.requestStart(QStringLiteral("TraveskoService")));
    // The program is started from its own folder, which serves as the working directory.
    EXPECT_EQ(started, QStringList { program + QLatin1Char('@') + folder.path() });
    // Nothing answers on the socket: no stop to ask for.
    EXPECT_FALSE(control.requestStop(QStringLiteral("TraveskoService")));
    // Without the program it is not installed.
    QFile::remove(program);
    // Once the program is deleted, the unit file alone gives Unknown again.
    EXPECT_EQ(control.State(QStringLiteral("TraveskoService")), ServiceState::Unknown);
}

} // namespace
} // namespace travesko::desktop
