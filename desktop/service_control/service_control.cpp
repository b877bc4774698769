/*
 * Queries, starts and stops the service on this machine through a ServiceControl back-end, and
 * waits for the outcome while the window keeps handling its events. The free functions turn away a
 * machine name that is not blank and an empty service name, send a single request, and hand the
 * polling to waitFor, which asks State again after each pump. SystemdServiceControl drives
 * systemctl through a CommandRunner, with pkexec in front when not root. SocketServiceControl
 * talks to the service's control socket and starts its program detached. machineServiceControl
 * picks one of the two by whether systemd is the system manager.
 */
#include "desktop/service_control/service_control.h"

#include "desktop/wait_pumping.h"
#include "platform/os/control_socket.h"
#include "platform/os/service_names.h"

#include <QFileInfo>
#include <QProcess>

namespace travesko::desktop {

namespace {

const QString kSystemctl = QStringLiteral("systemctl");
// How long each waitForFinished blocks before the loop checks the deadline and pumps events, kept
// short so the window stays responsive.
constexpr int kProcessSliceMs = 10;

// Polls until `goal`, the limit, or a fall back to `from` after having left it
// (the service gave up: a failed start ends stopped again).
bool waitFor(
    ServiceControl &control, const QString &name, ServiceState goal, ServiceState from, const ServiceWait &wait)
{
    // The deadline is fixed before the first query, so a wait lasts about `limit`, plus at most
    // one query and one pump beyond it.
    const auto deadline = wait.now() + wait.limit;
    bool left = false;
    for (;;) {
        const ServiceState state = control.State(name);
        if (state == goal)
            return true;
        // `left` latches once any state other than `from` is seen. For a start (goal Running, from
        // Stopped), the sequence Stopped, StartPending, Stopped returns false at the third query.
        // Stopped, Stopped, ... keeps polling until the deadline, since a request that has not
        // taken effect yet still reads as Stopped.
        left = left || state != from;
        if ((left && state == from) || wait.now() >= deadline)
            return false;
        // Pumps events for the poll interval (250 ms by default) between queries; the chrono count
        // is narrowed to int milliseconds.
        wait.pump(static_cast<int>(wait.poll.count()));
    }
}

// A blank or whitespace-only name means this machine; any other name counts as remote and is not
// served.
bool localMachine(const QString &machine) { return machine.trimmed().isEmpty(); }

QString unitOf(const QString &serviceName) { return serviceName + QStringLiteral(".service"); }

} // namespace

ServiceWait pumpingServiceWait()
{
    ServiceWait wait;
    // Pumping keeps events flowing during the wait, and the steady clock means a change of
    // wall-clock time cannot shorten or stretch a wait.
    wait.pump = [](int milliseconds) { waitPumping(milliseconds); };
    wait.now = [] { return std::chrono::steady_clock::now(); };
    return wait;
}

ServiceState serviceGetState(ServiceControl &control, const QString &machine, const QString &serviceName)
{
    // A remote machine or an empty name gives Unknown without asking the back-end.
    if (!localMachine(machine) || serviceName.isEmpty())
        return ServiceState::Unknown;
    return control.State(serviceName);
}

bool ServiceIsRunning(ServiceControl &control, const QString &machine, const QString &serviceName)
{
    return serviceGetState(control, machine, serviceName) == ServiceState::Running;
}

bool serviceStartAndWait(
    ServiceControl &control, const QString &machine, const QString &serviceName, const ServiceWait &wait)
{
    // The request must be accepted before any polling; a refused request returns false at once,
    // with no wait.
    if (!localMachine(machine) || serviceName.isEmpty() || !control.requestStart(serviceName))
        return false;
    return waitFor(control, serviceName, ServiceState::Running, ServiceState::Stopped, wait);
}

bool serviceStopAndWait(
    ServiceControl &control, const QString &machine, const QString &serviceName, const ServiceWait &wait)
{
    if (!localMachine(machine) || serviceName.isEmpty() || !control.requestStop(serviceName))
        return false;
    // The roles swap for a stop: a return to Running after leaving it ends the wait as a failed
    // stop.
    return waitFor(control, serviceName, ServiceState::Stopped, ServiceState::Running, wait);
}

// Unknown, and any value outside the enum, fall through to SrvUnknown after the switch.
QString serviceStateTextName(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped:
        return QStringLiteral("SrvStopped");
    case ServiceState::StartPending:
        return QStringLiteral("SrvStartPending");
    case ServiceState::StopPending:
        return QStringLiteral("SrvStopPending");
    case ServiceState::Running:
        return QStringLiteral("SrvRunning");
    case ServiceState::ContinuePending:
        return QStringLiteral("SrvContinuePending");
    case ServiceState::PausePending:
        return QStringLiteral("SrvPausePending");
    case ServiceState::Paused:
        return QStringLiteral("SrvPaused");
    case ServiceState::Unknown:
        break;
    }
    return QStringLiteral("SrvUnknown");
}

Result<QString> runProgramPumping(
    const QString &program, const QStringList &arguments, const QString &workingDir, const ServiceWait &wait)
{
    QProcess process;
    // Standard error is merged into standard output, so readAll returns both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // Program and arguments as they stand: no shell sees them.
    process.start(program, arguments);
    // waitForStarted uses Qt's default timeout; a program that cannot be found or executed becomes
    // a NotFound error that carries Qt's error string.
    if (!process.waitForStarted())
        return makeError(ErrorCode::NotFound, QStringLiteral("Could not start %1").arg(program), process.errorString());
    const auto deadline = wait.now() + wait.limit;
    // A short look at the process, then the window's events, in turn.
    while (!process.waitForFinished(kProcessSliceMs) && process.state() != QProcess::NotRunning) {
        if (wait.now() >= deadline) {
            // On time-out the process is killed and waited for before returning, so no child is
            // left running.
            process.kill();
            process.waitForFinished();
            return makeError(ErrorCode::Timeout, QStringLiteral("%1 did not end in time").arg(program));
        }
        wait.pump(static_cast<int>(wait.poll.count()));
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // A crash or any non-zero exit code is an Io error, with the trimmed output as its detail.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return makeError(
            ErrorCode::Io, QStringLiteral("%1 failed with status %2").arg(program).arg(process.exitCode()), output);
    return output;
}

PrivilegedCommand privileged(const QString &program, const QStringList &arguments, bool isRoot)
{
    if (isRoot)
        return { program, arguments };
    // Not root: pkexec gets the program as its first argument, then the original arguments. For
    // example, systemctl start --no-block x.service becomes pkexec systemctl start --no-block
    // x.service.
    return { QStringLiteral("pkexec"), QStringList { program } + arguments };
}

// ---------------------------------------------------------------------------
// systemd

SystemdServiceControl::SystemdServiceControl(CommandRunner run, bool isRoot)
    : m_run(std::move(run))
    , m_isRoot(isRoot)
{
    // Without an injected runner, each systemctl call goes through runProgramPumping with the
    // default wait, so it is bounded by the 60-second limit.
    if (!m_run) {
        m_run = [](const QString &program, const QStringList &arguments) {
            return runProgramPumping(program, arguments, {}, pumpingServiceWait());
        };
    }
}

ServiceState SystemdServiceControl::stateFromShow(const QString &output)
{
    QString load;
    QString active;
    // A later line with the same key overwrites an earlier one; a missing key leaves its value
    // empty.
    for (const QString &line : output.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("LoadState=")))
            load = trimmed.mid(10);
        else if (trimmed.startsWith(QLatin1String("ActiveState=")))
            active = trimmed.mid(12);
    }
    // Any LoadState other than loaded, including no LoadState line at all, gives Unknown whatever
    // the ActiveState.
    if (load != QLatin1String("loaded"))
        return ServiceState::Unknown;
    // For example, LoadState=loaded with ActiveState=reloading gives Running, and with
    // ActiveState=failed gives Stopped.
    if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        return ServiceState::Running;
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return ServiceState::Stopped;
    if (active == QLatin1String("activating"))
        return ServiceState::StartPending;
    if (active == QLatin1String("deactivating"))
        return ServiceState::StopPending;
    return ServiceState::Unknown;
}

ServiceState SystemdServiceControl::State(const QString &serviceName)
{
    // Names that isValidServiceName rejects never reach systemctl.
    if (!os::isValidServiceName(serviceName))
        return ServiceState::Unknown;
    // Reading a unit's state needs no privilege.
    const Result<QString> shown = m_run(kSystemctl,
        { QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState"), QStringLiteral("-p"),
            QStringLiteral("ActiveState"), unitOf(serviceName) });
    // A failed systemctl run gives Unknown rather than an error.
    return shown ? stateFromShow(shown.value()) : ServiceState::Unknown;
}

bool SystemdServiceControl::control(const QString &verb, const QString &serviceName)
{
    if (!os::isValidServiceName(serviceName))
        return false;
    // --no-block: the request returns at once and the caller's wait polls,
    // with its own limit and a window that keeps answering.
    const PrivilegedCommand command
        = privileged(kSystemctl, { verb, QStringLiteral("--no-block"), unitOf(serviceName) }, m_isRoot);
    // True means only that systemctl (or pkexec) exited with 0; the caller's polling sees the
    // actual change of state.
    return bool(m_run(command.program, command.arguments));
}

bool SystemdServiceControl::requestStart(const QString &serviceName)
{
    return control(QStringLiteral("start"), serviceName);
}

bool SystemdServiceControl::requestStop(const QString &serviceName)
{
    return control(QStringLiteral("stop"), serviceName);
}

// ---------------------------------------------------------------------------
// control socket

SocketServiceControl::SocketServiceControl(Options options)
    : m_options(std::move(options))
{
    // The default start is QProcess::startDetached with no arguments, in the given folder.
    if (!m_options.startDetached) {
        m_options.startDetached = [](const QString &program, const QString &workingDir) {
            return QProcess::startDetached(program, {}, workingDir);
        };
    }
}

QStringList SocketServiceControl::sockets(const QString &serviceName) const
{
    // Injected candidates replace the defaults entirely.
    return m_options.sockets ? m_options.sockets(serviceName) : os::defaultControlSocketCandidates(serviceName);
}

ServiceState SocketServiceControl::State(const QString &serviceName)
{
    if (!os::isValidServiceName(serviceName))
        return ServiceState::Unknown;
    os::ServiceProbe probe;
    probe.controlSockets = sockets(serviceName);
    // The unit-state reader always gives no value, since this back-end has no systemd to ask.
    probe.unitState = [](const QString &) { return std::optional<QString>(); };
    const ServiceState state = os::queryServiceState(serviceName, probe);
    // A service without systemd that does not answer is not running; once
    // installed, with its program in place, it is stopped. Not installed, it
    // stays unknown: an export then asks for the install first.
    if (state == ServiceState::Unknown && m_options.programFor) {
        const QString program = m_options.programFor(serviceName);
        // Installed means the unit file exists as a regular file under unitRoot; for service foo
        // that is unitRoot/foo.service.
        const bool installed = QFileInfo(m_options.unitRoot + u'/' + unitOf(serviceName)).isFile();
        if (installed && !program.isEmpty() && QFileInfo(program).isExecutable())
            return ServiceState::Stopped;
    }
    return state;
}

bool SocketServiceControl::requestStart(const QString &serviceName)
{
    if (!m_options.programFor)
        return false;
    const QString program = m_options.programFor(serviceName);
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return false;
    // The program is started in its own folder.
    return m_options.startDetached(program, QFileInfo(program).absolutePath());
}

bool SocketServiceControl::requestStop(const QString &serviceName)
{
    // Candidates are tried in order. The first one that accepts "stop" ends the loop with true; if
    // none accepts, the result is false.
    for (const QString &socket : sockets(serviceName)) {
        if (os::sendControlCommand(socket, QStringLiteral("stop")))
            return true;
    }
    return false;
}

std::unique_ptr<ServiceControl> machineServiceControl(std::function<QString(const QString &)> programFor)
{
    // What sd_booted(3) tests: systemd runs as the system manager.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        return std::make_unique<SystemdServiceControl>();
    // With systemd, programFor is not used; only this back-end needs it.
    SocketServiceControl::Options options;
    options.programFor = std::move(programFor);
    return std::make_unique<SocketServiceControl>(std::move(options));
}

} // namespace travesko::desktop
