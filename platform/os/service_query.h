#pragma once
// Whether a service of ours runs on this machine, asked from outside it (the
// desktop's start-up and scanning switch, the export and service-control
// dialogs). Two witnesses, the first that knows answers:
//
//  1. the service's control socket (control_socket.h): a live instance
//     answers "state" with running, paused or stopping. It knows about
//     instances systemd did not start (a shell, a test), and about pause;
//  2. systemd: the unit <name>.service and its ActiveState, asked over D-Bus
//     (sd-bus); `systemctl is-active` when the bus cannot be reached. Without
//     systemd (a container, a chroot) this witness is absent.
//
// Neither answering means "unknown": not installed, not running, or not ours
// to see. Nothing here changes the service; the calls block for at most a
// few seconds and are meant for the main thread between events.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace travesko::os {

// The states of a service as the service-control helpers report them; the
// numbers are those the export log and the status texts use.
enum class ServiceRunState {
    Unknown = 0, // no witness knows the service
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// What the systemd witness says of a unit: its ActiveState ("active",
// "inactive", "activating", ...), or nothing when systemd is absent or did
// not answer.
using UnitStateQuery = std::function<std::optional<QString>(const QString &unitName)>;

// Where to look. The defaults are the places the service itself uses.
struct ServiceProbe {
    // Control sockets to try, in order; unset: defaultControlSocketCandidates.
    std::optional<QStringList> controlSockets;
    // The systemd witness; null: systemdUnitActiveState.
    UnitStateQuery unitState;
    // How long one control socket may take to answer.
    int socketTimeoutMs = 2000;
};

// /run/<name>/control (a system unit's RuntimeDirectory=, or a service run by
// root), then $XDG_RUNTIME_DIR/<name>/control (a service run by this user).
QStringList defaultControlSocketCandidates(
    const QString &serviceName, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The unit's ActiveState through systemd: over the system bus, else
// `systemctl is-active` (program and arguments, never a shell line). Nothing
// when systemd does not run here or the name cannot name a unit.
std::optional<QString> systemdUnitActiveState(const QString &unitName);

// The service's state from the two witnesses (the socket first).
ServiceRunState queryServiceState(const QString &serviceName, const ServiceProbe &probe = {});

// True when the service runs: its control socket says "running", or, when no
// socket answers, systemd says its unit is active (systemd cannot see a
// pause). A service that is paused, stopping or unknown does not run.
bool serviceIsRunning(const QString &serviceName, const ServiceProbe &probe = {});

} // namespace travesko::os
