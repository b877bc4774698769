#pragma once
// Querying, starting and stopping the service program from the desktop.
//
// ServiceControl is the seam: the machine's back-end (systemd when it runs
// here, else the service's own control socket) or a fake in the tests. The
// waits on top of it poll every 250 ms while the window keeps handling its
// events, and give up after 60 seconds: a service stuck in a pending state
// never freezes the desktop, and the outcome is what the last query said,
// never assumed.
//
// Only this machine is supported: a machine name that is not empty gives
// "unknown" (0) and nothing is started or stopped there.

#include "platform/compat/result.h"
#include "platform/os/service_query.h"
#include "platform/os/systemd_unit.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <unistd.h>

namespace travesko::desktop {

using ServiceState = os::ServiceRunState;

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // The state now; Unknown when no back-end knows the service.
    virtual ServiceState State(const QString &serviceName) = 0;
    // Asks for a start or a stop and returns at once; false when the
    // request was refused (the state is then what State says).
    virtual bool requestStart(const QString &serviceName) = 0;
    virtual bool requestStop(const QString &serviceName) = 0;
};

// How the waits wait: `pump` sleeps the given milliseconds while the
// application handles its events (WaitPumping); `now` is the monotonic clock.
struct ServiceWait {
    static constexpr std::chrono::milliseconds kDefaultLimit { 60000 };
    static constexpr std::chrono::milliseconds kDefaultPoll { 250 };
    std::function<void(int milliseconds)> pump;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds limit = kDefaultLimit;
    std::chrono::milliseconds poll = kDefaultPoll;
};

// The defaults: WaitPumping and std::chrono::steady_clock.
ServiceWait pumpingServiceWait();

ServiceState serviceGetState(ServiceControl &control, const QString &machine, const QString &serviceName);
bool ServiceIsRunning(ServiceControl &control, const QString &machine, const QString &serviceName);
// Starts (stops) the service and waits until it runs (has stopped), the
// limit passes, or it fell back to the state it started from after having
// left it. True only when the last query said Running (Stopped).
bool serviceStartAndWait(
    ServiceControl &control, const QString &machine, const QString &serviceName, const ServiceWait &wait);
bool serviceStopAndWait(
    ServiceControl &control, const QString &machine, const QString &serviceName, const ServiceWait &wait);

// The name of the translatable text of a state ("SrvStopped" ...).
QString serviceStateTextName(ServiceState state);

// Runs `program` with `arguments` (never through a shell) in `workingDir`
// and waits for it to end, pumping events, at most `wait.limit`; a program
// still running then is killed. The result is its standard output and
// error; a failed start, a time-out or an exit status other than 0 is an
// error that carries the output as its detail.
Result<QString> runProgramPumping(
    const QString &program, const QStringList &arguments, const QString &workingDir, const ServiceWait &wait);

// A privileged command: as it stands for root, else through pkexec (polkit
// asks the desktop user for the right).
struct PrivilegedCommand {
    QString program;
    QStringList arguments;
};
PrivilegedCommand privileged(const QString &program, const QStringList &arguments, bool isRoot);

// Runs a command for a back-end: program, arguments; the output or an error.
using CommandRunner = std::function<Result<QString>(const QString &program, const QStringList &arguments)>;

// systemd: the unit <name>.service, asked with `systemctl show` and driven
// with `systemctl start|stop --no-block`, through pkexec when the desktop
// does not run as root.
class SystemdServiceControl : public ServiceControl {
public:
    // `run` null: RunProgramPumping with the pumping wait.
    explicit SystemdServiceControl(CommandRunner run = {}, bool isRoot = ::geteuid() == 0);
    ServiceState State(const QString &serviceName) override;
    bool requestStart(const QString &serviceName) override;
    bool requestStop(const QString &serviceName) override;

    // The state from `systemctl show -p LoadState -p ActiveState` output.
    static ServiceState stateFromShow(const QString &output);

private:
    bool control(const QString &verb, const QString &serviceName);

    CommandRunner m_run;
    bool m_isRoot;
};

// No systemd: the service's control socket. The state is what the socket
// answers; a stop is its "stop" command; a start runs the service program
// (from `programFor`) detached, in its own folder. A service that does not
// answer is stopped when it is installed (its unit file written by the
// service program's "/install") and its program is in place; otherwise unknown.
class SocketServiceControl : public ServiceControl {
public:
    struct Options {
        // The service program of a service name; empty: no start possible.
        std::function<QString(const QString &serviceName)> programFor;
        // Candidate sockets of a name; null: the default candidates.
        std::function<QStringList(const QString &serviceName)> sockets;
        // Starts a program detached; null: QProcess::startDetached.
        std::function<bool(const QString &program, const QString &workingDir)> startDetached;
        // Where "/install" writes the service's unit file.
        QString unitRoot = QString::fromUtf16(os::kDefaultUnitRoot);
    };
    explicit SocketServiceControl(Options options);
    ServiceState State(const QString &serviceName) override;
    bool requestStart(const QString &serviceName) override;
    bool requestStop(const QString &serviceName) override;

private:
    QStringList sockets(const QString &serviceName) const;
    Options m_options;
};

// The back-end of this machine: systemd when it runs as the system manager,
// else the control socket.
std::unique_ptr<ServiceControl> machineServiceControl(std::function<QString(const QString &)> programFor);

} // namespace travesko::desktop
