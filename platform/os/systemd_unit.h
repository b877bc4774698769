#pragma once
// Installing the service as a systemd unit: "INSTALL" writes
// <unit root>/<Name>.service and enables it, so the service starts at boot;
// "UNINSTALL" disables and removes it. A running service keeps running until
// it is stopped. systemctl is reached through an injectable runner so tests
// record the calls instead of changing the machine.

#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace travesko::os {

inline constexpr char16_t kDefaultUnitRoot[] = u"/etc/systemd/system";
// The stop handler waits for every rule's threads without a limit; systemd
// needs one, or a hung rule would hold up the machine's shutdown for ever.
// Generous, so a copy in progress can finish.
inline constexpr int kUnitStopTimeoutSec = 300;
// After a crash systemd starts the service again (Restart=on-failure) after
// this pause, and gives up when it has started it kUnitStartLimitBurst times
// within kUnitStartLimitIntervalSec (a service that dies at every start).
inline constexpr int kUnitRestartDelaySec = 10;
inline constexpr int kUnitStartLimitIntervalSec = 600;
inline constexpr int kUnitStartLimitBurst = 5;

struct ServiceUnit {
    QString name; // the service's Name; the file is <name>.service
    QString programPath; // absolute: ExecStart
    QString workingDirectory; // the program's folder, where its settings lie
    QString user; // User=; empty: root
};

// The unit for the program at `programPath` (made absolute, its folder
// resolved; a program file that is a symbolic link stays a link, as it names a
// service of its own). The service runs as the owner of the program's folder
// unless that is root.
Result<ServiceUnit> serviceUnitFor(const QString &name, const QString &programPath);

// The text of the unit file; InvalidArgument for a name that no unit can
// carry or a path that a unit file cannot hold.
Result<QString> systemdUnitText(const ServiceUnit &unit);

// Runs systemctl with `arguments` and answers its output. NotFound when
// systemctl is missing; another error, carrying the output, when it fails.
using SystemctlRunner = std::function<Result<QString>(const QStringList &arguments)>;
SystemctlRunner processSystemctlRunner();

struct UnitInstallOptions {
    QString unitRoot = QString::fromUtf16(kDefaultUnitRoot);
    SystemctlRunner systemctl; // null: processSystemctlRunner()
    std::function<bool()> systemdRunning; // null: whether systemd is the running init (sd_booted(3))
};

struct UnitChange {
    QString unitPath;
    // false: systemd is installed but not running here (a container, a chroot);
    // the unit takes effect when it runs.
    bool systemdRunning = true;
};

Result<UnitChange> installServiceUnit(const ServiceUnit &unit, const UnitInstallOptions &options = {});
Result<UnitChange> uninstallServiceUnit(const QString &name, const UnitInstallOptions &options = {});

} // namespace travesko::os
