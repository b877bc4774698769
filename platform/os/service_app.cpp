#include "platform/os/service_app.h"

#include "platform/os/signal_pipe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iterator>
#include <vector>

namespace travesko::os {

namespace {

// One switch: "/" or "-", then `name` in any case, nothing else.
bool isSwitch(const QString &argument, QStringView name)
{
    return argument.size() == name.size() + 1 && (argument.front() == u'/' || argument.front() == u'-')
        && QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0;
}

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

// The signals that stop the service; SIGHUP is its terminal going away.
constexpr int kStopSignals[] = { SIGTERM, SIGINT, SIGHUP };

QByteArray readyState(ServiceState state)
{
    return QByteArray(kNotifyReady) + '\n'
        + (state == ServiceState::Paused ? kNotifyStatusPaused : kNotifyStatusRunning);
}

// Argument 0 names the program as it was started, a link included; without a
// folder in it (a start through PATH) the resolved program file stands in.
QString startedProgramPath()
{
    const QString argument0 = QCoreApplication::arguments().value(0);
    return argument0.contains(u'/') ? QFileInfo(argument0).absoluteFilePath() : QCoreApplication::applicationFilePath();
}

} // namespace

void ServiceModule::serviceCreate(ServiceApplication &) { }
bool ServiceModule::servicePause(ServiceApplication &) { return true; }
bool ServiceModule::serviceContinue(ServiceApplication &) { return true; }
void ServiceModule::serviceAfterInstall(ServiceApplication &) { }
void ServiceModule::serviceDestroy(ServiceApplication &) { }

ServiceCommandLine parseServiceCommandLine(
    const QStringList &arguments, const std::vector<ModuleSwitch> &moduleSwitches)
{
    const auto given = [&arguments](QStringView name) {
        return std::any_of(
            arguments.begin(), arguments.end(), [name](const QString &argument) { return isSwitch(argument, name); });
    };
    const auto isHelp = [](const QString &argument) {
        return isSwitch(argument, u"HELP") || isSwitch(argument, u"H") || isSwitch(argument, u"?")
            || argument == QLatin1String("--help");
    };
    const auto isModuleSwitch = [&moduleSwitches](const QString &argument) {
        return std::any_of(moduleSwitches.begin(), moduleSwitches.end(), [&argument](const ModuleSwitch &known) {
            return argument.size() == known.name.size() + 1 && argument.front() == u'/'
                && QStringView(argument).mid(1).compare(known.name, Qt::CaseInsensitive) == 0;
        });
    };
    ServiceCommandLine commandLine;
    if (given(u"INSTALL"))
        commandLine.action = ServiceAction::Install;
    else if (given(u"UNINSTALL"))
        commandLine.action = ServiceAction::Uninstall;
    commandLine.silent = given(u"SILENT");
    for (const QString &argument : arguments) {
        if (isHelp(argument))
            commandLine.action = ServiceAction::Help;
        else if (!isSwitch(argument, u"INSTALL") && !isSwitch(argument, u"UNINSTALL") && !isSwitch(argument, u"SILENT")
            && !isModuleSwitch(argument))
            commandLine.unknown.append(argument);
    }
    return commandLine;
}

QString serviceHelpText(const QString &programName, const std::vector<ModuleSwitch> &moduleSwitches)
{
    QString text = QStringLiteral("Usage: %1 [switch ...]\n"
                                  "Without a switch the service runs its rules in the foreground until SIGTERM or "
                                  "SIGINT (Ctrl+C); SIGUSR1 pauses, SIGUSR2 continues.\n"
                                  "Switches (\"/\" or \"-\" before the name, any case):\n")
                       .arg(programName);
    const auto line = [&text](const QString &name, const QString &help) {
        text += QStringLiteral("  %1 %2\n").arg(name.leftJustified(12), help);
    };
    line(QStringLiteral("/install"), QStringLiteral("write the systemd unit and enable it (as root)"));
    line(QStringLiteral("/uninstall"), QStringLiteral("disable and remove the systemd unit"));
    line(QStringLiteral("/silent"), QStringLiteral("with /install or /uninstall: print nothing on success"));
    for (const ModuleSwitch &known : moduleSwitches)
        line(u'/' + known.name.toLower(), known.help);
    line(QStringLiteral("/help"), QStringLiteral("print this text (also -h, --help)"));
    return text;
}

ServiceApplication::ServiceApplication(ServiceModule &module, ServiceOptions options)
    : m_module(module)
    , m_options(std::move(options))
    , m_programPath(m_options.programPath.isEmpty() ? startedProgramPath() : m_options.programPath)
    , m_arguments(m_options.arguments ? *m_options.arguments : QCoreApplication::arguments().mid(1))
    , m_names(m_options.names ? *m_options.names : serviceNamesFor(m_programPath))
    , m_eventLog(m_options.eventLog ? m_options.eventLog : std::make_shared<SyslogEventLog>(m_names.name))
    , m_notifier(m_options.notifySocket ? SystemdNotifier(*m_options.notifySocket) : SystemdNotifier::fromEnvironment())
{
}

ServiceApplication::~ServiceApplication() = default;

bool ServiceApplication::stopRequested() const
{
    if (m_state == ServiceState::Stopping || m_state == ServiceState::Stopped)
        return true;
    return m_signalPipe
        && std::any_of(std::begin(kStopSignals), std::end(kStopSignals), [](int s) { return SignalPipe::pending(s); });
}

QString ServiceApplication::controlSocketPath() const
{
    return m_controlServer ? m_controlServer->socketPath() : QString();
}

int ServiceApplication::exec()
{
    const ServiceCommandLine commandLine = parseServiceCommandLine(m_arguments, m_options.moduleSwitches);
    const QString help = serviceHelpText(QFileInfo(m_programPath).fileName(), m_options.moduleSwitches);
    if (commandLine.action == ServiceAction::Help) {
        report(false, help.chopped(1));
        return 0;
    }
    if (!commandLine.unknown.isEmpty()) {
        // Nothing runs on a command line that says something no one understands.
        report(true,
            QStringLiteral("Unknown switch: %1\n").arg(commandLine.unknown.join(QLatin1Char(' '))) + help.chopped(1));
        return 2;
    }
    if (!invoke("ServiceCreate", [this] {
            m_module.serviceCreate(*this);
            return true;
        }))
        return 1;
    int status = 0;
    switch (commandLine.action) {
    case ServiceAction::Install:
        status = install(commandLine.silent);
        break;
    case ServiceAction::Uninstall:
        status = uninstall(commandLine.silent);
        break;
    case ServiceAction::Help: // answered above
    case ServiceAction::Run:
        status = run();
        break;
    }
    invoke("ServiceDestroy", [this] {
        m_module.serviceDestroy(*this);
        return true;
    });
    return status;
}

int ServiceApplication::install(bool silent)
{
    const auto unit = serviceUnitFor(m_names.name, m_programPath);
    const auto change = unit ? installServiceUnit(unit.value(), m_options.install) : Result<UnitChange>(unit.error());
    if (!change) {
        const QString text = unit
            ? errorText(change.error())
            : QStringLiteral("Cannot install service %1: ").arg(m_names.name) + errorText(unit.error());
        report(true, text); // even when silent: the exit status alone would not say why
        return 1;
    }
    invoke("ServiceAfterInstall", [this] {
        m_module.serviceAfterInstall(*this);
        return true;
    });
    if (!silent)
        report(false,
            QStringLiteral("Service %1 (%2) installed as %3; it starts at boot")
                    .arg(m_names.name, m_names.displayName, change.value().unitPath)
                + (change.value().systemdRunning
                        ? QStringLiteral(". Start it now with: systemctl start %1").arg(m_names.name)
                        : QStringLiteral(" (systemd is not running here).")));
    return 0;
}

int ServiceApplication::uninstall(bool silent)
{
    const auto change = uninstallServiceUnit(m_names.name, m_options.install);
    if (!change) {
        report(true, errorText(change.error()));
        return 1;
    }
    if (!silent)
        report(false,
            QStringLiteral("Service %1 uninstalled: %2 removed. A running instance goes on until it is stopped.")
                .arg(m_names.name, change.value().unitPath));
    return 0;
}

int ServiceApplication::run()
{
    if (m_options.catchSignals) {
        std::vector<int> caught(std::begin(kStopSignals), std::end(kStopSignals));
        caught.insert(caught.end(), { SIGUSR1, SIGUSR2 });
        auto installed = SignalPipe::install(caught, [this](int signalNumber) { onSignal(signalNumber); });
        if (!installed) {
            const QString text = QStringLiteral("Service %1: ").arg(m_names.name) + errorText(installed.error());
            m_eventLog->write(EventType::Error, text);
            report(true, text);
            return 1;
        }
        m_signalPipe = std::move(installed).value();
    }

    m_state = ServiceState::Starting;
    if (!invoke("ServiceStart", [this] { return m_module.serviceStart(*this); })) {
        m_state = ServiceState::Stopped;
        m_eventLog->write(EventType::Error, QStringLiteral("Service %1 did not start.").arg(m_names.name));
        return 1;
    }
    // A stop asked for during the start (a signal the start saw, or the start
    // handler itself) follows at once: no readiness, no control socket.
    if (stopRequested())
        requestStop();
    ServiceState starting = ServiceState::Starting;
    if (m_state.compare_exchange_strong(starting, ServiceState::Running)) {
        notify(readyState(ServiceState::Running));
        openControlSocket();
    }

    m_loop.exec();

    // Something other than a stop request ended the loop (a quit of the
    // application): the service still gets its stop.
    if (m_state != ServiceState::Stopped) {
        m_state = ServiceState::Stopping;
        notify(QByteArray(kNotifyStopping) + '\n' + kNotifyStatusStopping);
        invoke("ServiceStop", [this] { return m_module.serviceStop(*this); });
        m_state = ServiceState::Stopped;
    }
    m_controlServer.reset();
    m_signalPipe.reset();
    return 0;
}

void ServiceApplication::openControlSocket()
{
    QString path;
    if (m_options.controlSocketPath) {
        path = *m_options.controlSocketPath;
        if (path.isEmpty())
            return;
    } else {
        const auto place = defaultControlSocketPath(m_names.name);
        if (!place) {
            m_eventLog->write(EventType::Warning, errorText(place.error()));
            return;
        }
        path = place.value();
    }
    auto server = std::make_unique<ControlServer>(*this, *m_eventLog);
    if (const Status listening = server->listen(path); !listening) {
        m_eventLog->write(EventType::Warning,
            QStringLiteral("Service %1 runs without its control socket: ").arg(m_names.name)
                + errorText(listening.error()));
        return;
    }
    m_controlServer = std::move(server);
}

void ServiceApplication::onSignal(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
        requestStop();
        break;
    case SIGUSR1:
        requestPause();
        break;
    case SIGUSR2:
        requestContinue();
        break;
    default:
        break;
    }
}

void ServiceApplication::requestPause()
{
    switchState(ServiceState::Running, ServiceState::Paused, "ServicePause", &ServiceModule::servicePause);
}

void ServiceApplication::requestContinue()
{
    switchState(ServiceState::Paused, ServiceState::Running, "ServiceContinue", &ServiceModule::serviceContinue);
}

void ServiceApplication::switchState(
    ServiceState from, ServiceState to, const char *handler, bool (ServiceModule::*call)(ServiceApplication &))
{
    if (m_state != from)
        return;
    if (!invoke(handler, [this, call] { return (m_module.*call)(*this); })) {
        m_eventLog->write(EventType::Warning,
            QStringLiteral("Service %1 did not %2.")
                .arg(m_names.name, to == ServiceState::Paused ? QStringLiteral("pause") : QStringLiteral("continue")));
        return;
    }
    // The handler may have asked for a stop meanwhile; that state stands.
    if (m_state.compare_exchange_strong(from, to))
        notify(to == ServiceState::Paused ? kNotifyStatusPaused : kNotifyStatusRunning);
}

void ServiceApplication::requestStop()
{
    const ServiceState current = m_state;
    if (current != ServiceState::Starting && current != ServiceState::Running && current != ServiceState::Paused)
        return;
    m_stateBeforeStop = current == ServiceState::Paused ? ServiceState::Paused : ServiceState::Running;
    m_state = ServiceState::Stopping;
    // Not from inside the caller (a signal's or a socket session's handler):
    // the stop handler runs on the next pass of the loop.
    QTimer::singleShot(0, &m_context, [this] { stopNow(); });
}

void ServiceApplication::stopNow()
{
    notify(QByteArray(kNotifyStopping) + '\n' + kNotifyStatusStopping);
    if (!invoke("ServiceStop", [this] { return m_module.serviceStop(*this); })) {
        m_state = m_stateBeforeStop;
        notify(readyState(m_stateBeforeStop));
        m_eventLog->write(EventType::Warning, QStringLiteral("Service %1 did not stop.").arg(m_names.name));
        return;
    }
    m_state = ServiceState::Stopped;
    m_controlServer.reset(); // its sessions end here
    m_loop.quit();
}

void ServiceApplication::notify(const QByteArray &state)
{
    if (const Status sent = m_notifier.notify(state); !sent)
        m_eventLog->write(
            EventType::Warning, QStringLiteral("Service %1: ").arg(m_names.name) + errorText(sent.error()));
}

bool ServiceApplication::invoke(const char *handler, const std::function<bool()> &call)
{
    // Exceptions stop here: none may cross the event loop.
    QString what;
    try {
        return call();
    } catch (const std::exception &error) {
        what = QString::fromLocal8Bit(error.what());
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    m_eventLog->write(EventType::Error,
        QStringLiteral("Service %1: %2 failed: %3").arg(m_names.name, QString::fromLatin1(handler), what));
    return false;
}

void ServiceApplication::report(bool isError, const QString &text)
{
    if (m_options.console) {
        m_options.console(isError, text);
        return;
    }
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::FILE *stream = isError ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace travesko::os
