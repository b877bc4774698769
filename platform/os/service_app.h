#pragma once
// The service framework: what a service module runs on. `exec()` does what
// the program was started for:
//  - "INSTALL" or "UNINSTALL" (with "/" or "-", any case; "SILENT" keeps the
//    console quiet on success): writes or removes the systemd unit;
//  - otherwise (from a shell, or started by systemd) runs the service in the
//    foreground: the start handler, then the event loop until a stop.
// SIGTERM, SIGINT and SIGHUP (its terminal closed) stop the service, SIGUSR1
// pauses it, SIGUSR2 continues it; the control socket does the same for its
// clients. A stop signal that arrives while the start handler runs is seen by
// stopRequested(), which a long start asks between its steps; the stop then
// follows the start at once. systemd hears of
// readiness and state through sd_notify when it started the program.
// One thread runs it all: the handlers run on the event loop's thread.

#include "platform/os/control_socket.h"
#include "platform/os/event_log.h"
#include "platform/os/service_names.h"
#include "platform/os/systemd_notify.h"
#include "platform/os/systemd_unit.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace travesko::os {

class ServiceApplication;
class SignalPipe;

// The service module's handlers. Start, stop, pause and continue answer
// whether they carried the request out; a refusal leaves the state as it was.
// An exception out of a handler is caught and written to the event log; it
// counts as a refusal (a failed start ends the program with status 1).
class ServiceModule {
public:
    virtual ~ServiceModule() = default;
    // Once per program run, before the switches are looked at.
    virtual void serviceCreate(ServiceApplication &service);
    virtual bool serviceStart(ServiceApplication &service) = 0;
    virtual bool serviceStop(ServiceApplication &service) = 0;
    virtual bool servicePause(ServiceApplication &service);
    virtual bool serviceContinue(ServiceApplication &service);
    // After "INSTALL" has written and enabled the unit.
    virtual void serviceAfterInstall(ServiceApplication &service);
    // Once at the end of the program run.
    virtual void serviceDestroy(ServiceApplication &service);
};

enum class ServiceAction { Run, Install, Uninstall, Help };

struct ServiceCommandLine {
    ServiceAction action = ServiceAction::Run;
    bool silent = false;
    QStringList unknown; // arguments no one takes, in the order given
};

// A switch of the module's own, compared as the module compares it: "/" and
// the name, whole, in any case ("/RUNONCE").
struct ModuleSwitch {
    QString name; // "RUNONCE"
    QString help; // one line for the help text
};

// The framework's switches among the program's arguments (without the
// program itself): "INSTALL", "UNINSTALL" and "SILENT", each after one "/" or
// "-", in any case; "INSTALL" wins over "UNINSTALL". "/help", "-h", "--help"
// (and "/?", "-help", "/h") ask for the help text and win over the rest.
// `moduleSwitches` are the module's; any other argument is unknown.
ServiceCommandLine parseServiceCommandLine(
    const QStringList &arguments, const std::vector<ModuleSwitch> &moduleSwitches = {});

// The help text: how the program is started and every switch.
QString serviceHelpText(const QString &programName, const std::vector<ModuleSwitch> &moduleSwitches);

struct ServiceOptions {
    // The program file as started: the module passes the path its start-up
    // identified, so that both agree on a program started through a link.
    // Empty: argument 0 when it holds a path, else the resolved program file.
    QString programPath;
    std::optional<ServiceNames> names; // unset: serviceNamesFor(programPath)
    std::optional<QStringList> arguments; // unset: the program's arguments
    std::shared_ptr<EventLog> eventLog; // null: syslog under the service's Name
    UnitInstallOptions install;
    std::optional<QString> notifySocket; // unset: $NOTIFY_SOCKET
    // Unset: defaultControlSocketPath(Name); an empty path: no control socket.
    std::optional<QString> controlSocketPath;
    bool catchSignals = true;
    // The module's own switches; the help text lists them, and an argument
    // that is neither one of them nor the framework's is refused.
    std::vector<ModuleSwitch> moduleSwitches;
    // Console text of the switches; null: stdout, or stderr for errors.
    std::function<void(bool isError, const QString &text)> console;
};

// Needs a QCoreApplication. Not thread-safe except state(), which any thread
// may read.
class ServiceApplication : public ServiceControl {
public:
    explicit ServiceApplication(ServiceModule &module, ServiceOptions options = {});
    ~ServiceApplication() override;
    ServiceApplication(const ServiceApplication &) = delete;
    ServiceApplication &operator=(const ServiceApplication &) = delete;

    // The whole program run; answers the exit status.
    int exec();

    const ServiceNames &names() const { return m_names; }
    const QString &programPath() const { return m_programPath; }
    const QStringList &arguments() const { return m_arguments; }
    EventLog &eventLog() const { return *m_eventLog; }
    // Where the control socket listens; empty when it does not.
    QString controlSocketPath() const;

    ServiceState state() const override { return m_state.load(); }
    // A stop was requested: the state is Stopping, or a stop signal waits for
    // the event loop (the start handler runs and keeps the loop waiting).
    bool stopRequested() const;
    void requestPause() override;
    void requestContinue() override;
    void requestStop() override;

private:
    int install(bool silent);
    int uninstall(bool silent);
    int run();
    void openControlSocket();
    void stopNow();
    void onSignal(int signalNumber);
    void switchState(
        ServiceState from, ServiceState to, const char *handler, bool (ServiceModule::*call)(ServiceApplication &));
    void notify(const QByteArray &state);
    bool invoke(const char *handler, const std::function<bool()> &call);
    void report(bool isError, const QString &text);

    ServiceModule &m_module;
    ServiceOptions m_options;
    QString m_programPath;
    QStringList m_arguments;
    ServiceNames m_names;
    std::shared_ptr<EventLog> m_eventLog;
    SystemdNotifier m_notifier;
    std::atomic<ServiceState> m_state { ServiceState::Created };
    ServiceState m_stateBeforeStop = ServiceState::Running;
    QEventLoop m_loop;
    QObject m_context; // receiver of queued calls
    std::unique_ptr<ControlServer> m_controlServer;
    std::unique_ptr<SignalPipe> m_signalPipe; // while run() runs
};

} // namespace travesko::os
