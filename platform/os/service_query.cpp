#include "platform/os/service_query.h"

#include "platform/os/control_socket.h"
#include "platform/os/service_names.h"

#include <QProcess>
#include <QStandardPaths>

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <memory>

namespace travesko::os {

namespace {

constexpr int kQueryTimeoutMs = 5000;
constexpr quint64 kBusTimeoutUs = 5'000'000;

struct BusUnref {
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct FreeC {
    void operator()(char *text) const { std::free(text); }
};
using CString = std::unique_ptr<char, FreeC>;

// org.freedesktop.systemd1.Unit.ActiveState of the unit, over the system bus.
// Reading a property of a unit systemd has not loaded loads it; one that does
// not exist answers "inactive".
std::optional<QString> activeStateOverBus(const QByteArray &unit)
{
    sd_bus *opened = nullptr;
    if (sd_bus_open_system(&opened) < 0)
        return std::nullopt;
    const BusPtr bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), kBusTimeoutUs);
    char *encoded = nullptr;
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.constData(), &encoded) < 0)
        return std::nullopt;
    const CString path(encoded);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char *value = nullptr;
    const int got = sd_bus_get_property_string(bus.get(), "org.freedesktop.systemd1", path.get(),
        "org.freedesktop.systemd1.Unit", "ActiveState", &error, &value);
    sd_bus_error_free(&error);
    if (got < 0)
        return std::nullopt;
    const CString state(value);
    return QString::fromUtf8(state.get());
}

// `systemctl is-active <unit>` prints the state whatever its exit code says.
std::optional<QString> activeStateFromSystemctl(const QString &unit)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("systemctl"), { QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, { QStringLiteral("is-active"), QStringLiteral("--"), unit });
    if (!process.waitForStarted())
        return std::nullopt;
    if (!process.waitForFinished(kQueryTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QString state = QString::fromLocal8Bit(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || state.isEmpty())
        return std::nullopt;
    return state;
}

ServiceRunState stateOfSocketAnswer(const QString &answer)
{
    if (answer == QLatin1String("running"))
        return ServiceRunState::Running;
    if (answer == QLatin1String("paused"))
        return ServiceRunState::Paused;
    if (answer == QLatin1String("stopping"))
        return ServiceRunState::StopPending;
    if (answer == QLatin1String("starting"))
        return ServiceRunState::StartPending;
    return ServiceRunState::Unknown;
}

// systemd's ActiveState in the helpers' terms (systemd.unit(5)).
ServiceRunState stateOfUnit(const QString &activeState)
{
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading")
        || activeState == QLatin1String("refreshing"))
        return ServiceRunState::Running;
    if (activeState == QLatin1String("activating"))
        return ServiceRunState::StartPending;
    if (activeState == QLatin1String("deactivating"))
        return ServiceRunState::StopPending;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return ServiceRunState::Stopped;
    return ServiceRunState::Unknown;
}

} // namespace

QStringList defaultControlSocketCandidates(const QString &serviceName, const QProcessEnvironment &environment)
{
    if (!isValidServiceName(serviceName))
        return {};
    const QString tail = u'/' + serviceName + u'/' + QString::fromUtf16(kControlSocketFileName);
    QStringList candidates { QStringLiteral("/run") + tail };
    const QString userRuntime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (userRuntime.startsWith(u'/'))
        candidates << userRuntime + tail;
    return candidates;
}

std::optional<QString> systemdUnitActiveState(const QString &unitName)
{
    // sd_booted(3): systemd runs as the system manager here.
    if (sd_booted() <= 0 || !unitName.endsWith(QLatin1String(".service")) || !isValidServiceName(unitName.chopped(8)))
        return std::nullopt;
    if (std::optional<QString> state = activeStateOverBus(unitName.toUtf8()))
        return state;
    return activeStateFromSystemctl(unitName);
}

ServiceRunState queryServiceState(const QString &serviceName, const ServiceProbe &probe)
{
    if (!isValidServiceName(serviceName))
        return ServiceRunState::Unknown;
    const QStringList sockets
        = probe.controlSockets ? *probe.controlSockets : defaultControlSocketCandidates(serviceName);
    for (const QString &socket : sockets) {
        // A socket file nobody answers on (a killed instance) says nothing.
        if (const Result<QString> answer = sendControlCommand(socket, QStringLiteral("state"), probe.socketTimeoutMs);
            answer) {
            if (const ServiceRunState state = stateOfSocketAnswer(answer.value()); state != ServiceRunState::Unknown)
                return state;
        }
    }
    const UnitStateQuery &unitState = probe.unitState ? probe.unitState : UnitStateQuery(systemdUnitActiveState);
    if (const std::optional<QString> activeState = unitState(serviceName + QStringLiteral(".service")))
        return stateOfUnit(*activeState);
    return ServiceRunState::Unknown;
}

bool serviceIsRunning(const QString &serviceName, const ServiceProbe &probe)
{
    return queryServiceState(serviceName, probe) == ServiceRunState::Running;
}

} // namespace travesko::os
