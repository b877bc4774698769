// Whether a service of ours runs: a real control socket served on a thread of
// the test answers for it (running, paused, stopping, gone); the systemd
// witness is absent, or a stand-in that names a unit state; where the desktop
// looks by default.

#include "platform/os/service_query.h"
#include "tests/support/served_control_socket.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace travesko;
using namespace travesko::os;

namespace {

const UnitStateQuery kNoSystemd = [](const QString &) { return std::optional<QString>(); };

} // namespace

TEST(ServiceQuery, TheControlSocketAnswersForTheService)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.path() + QStringLiteral("/MoverSrv/control");
    ServiceProbe probe;
    probe.controlSockets = QStringList { runtime.path() + QStringLiteral("/elsewhere/control"), path };
    probe.unitState = kNoSystemd;

    struct Case {
        ServiceState served;
        ServiceRunState expected;
    } cases[] = {
        { ServiceState::Running, ServiceRunState::Running },
        { ServiceState::Paused, ServiceRunState::Paused },
        { ServiceState::Stopping, ServiceRunState::StopPending },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(serviceStateText(c.served).toStdString());
        test::ServedControlSocket served(path, c.served);
        ASSERT_TRUE(served.listening());
        EXPECT_EQ(queryServiceState(QStringLiteral("MoverSrv"), probe), c.expected);
        EXPECT_EQ(serviceIsRunning(QStringLiteral("MoverSrv"), probe), c.served == ServiceState::Running);
    }
    // The service ended (its socket is gone) and systemd is absent: unknown,
    // which is not running.
    EXPECT_EQ(queryServiceState(QStringLiteral("MoverSrv"), probe), ServiceRunState::Unknown);
    EXPECT_FALSE(serviceIsRunning(QStringLiteral("MoverSrv"), probe));
}

TEST(ServiceQuery, SystemdSpeaksWhenNoSocketAnswers)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString path = runtime.path() + QStringLiteral("/MoverSrv/control");
    QString asked;
    std::optional<QString> unitState;
    ServiceProbe probe;
    probe.controlSockets = QStringList { path };
    probe.unitState = [&](const QString &unit) {
        asked = unit;
        return unitState;
    };

    struct Case {
        const char *activeState;
        ServiceRunState expected;
    } cases[] = {
        { "active", ServiceRunState::Running },
        { "reloading", ServiceRunState::Running },
        { "activating", ServiceRunState::StartPending },
        { "deactivating", ServiceRunState::StopPending },
        { "inactive", ServiceRunState::Stopped },
        { "failed", ServiceRunState::Stopped },
        { "maintenance", ServiceRunState::Unknown },
    };
    for (const Case &c : cases) {
        unitState = QString::fromLatin1(c.activeState);
        EXPECT_EQ(queryServiceState(QStringLiteral("MoverSrv"), probe), c.expected) << c.activeState;
    }
    EXPECT_EQ(asked, QStringLiteral("MoverSrv.service"));

    // A live socket wins over systemd, which cannot see a pause.
    unitState = QStringLiteral("active");
    test::ServedControlSocket served(path, ServiceState::Paused);
    ASSERT_TRUE(served.listening());
    EXPECT_FALSE(serviceIsRunning(QStringLiteral("MoverSrv"), probe));

    // A name that cannot name a unit asks nobody.
    asked.clear();
    EXPECT_EQ(queryServiceState(QStringLiteral("../x"), probe), ServiceRunState::Unknown);
    EXPECT_TRUE(asked.isEmpty());
}

TEST(ServiceQuery, DefaultPlacesAreThoseTheServiceUses)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000"));
    EXPECT_EQ(defaultControlSocketCandidates(QStringLiteral("TraveskoService"), environment),
        (QStringList { QStringLiteral("/run/TraveskoService/control"),
            QStringLiteral("/run/user/1000/TraveskoService/control") }));
    // What the service itself would choose, as root and as that user.
    EXPECT_EQ(defaultControlSocketPath(QStringLiteral("TraveskoService"), environment, 0).value(),
        QStringLiteral("/run/TraveskoService/control"));
    EXPECT_EQ(defaultControlSocketPath(QStringLiteral("TraveskoService"), environment, 1000).value(),
        QStringLiteral("/run/user/1000/TraveskoService/control"));
    EXPECT_EQ(defaultControlSocketCandidates(QStringLiteral("MoverSrv"), QProcessEnvironment()),
        QStringList { QStringLiteral("/run/MoverSrv/control") });
    EXPECT_TRUE(defaultControlSocketCandidates(QStringLiteral("a/b"), environment).isEmpty());
    // Where systemd does not run, its witness is absent.
    if (!QFile::exists(QStringLiteral("/run/systemd/system"))) {
        EXPECT_FALSE(systemdUnitActiveState(QStringLiteral("TraveskoService.service")).has_value());
    }
}
