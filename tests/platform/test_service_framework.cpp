// The service framework: its switches and names, and the systemd unit,
// written under a test root with a recording systemctl and checked by
// systemd-analyze. The control socket is in test_service_control_socket.cpp,
// the system log and signals to a real service process in
// test_service_signals.cpp.

#include "platform/os/event_log.h"
#include "platform/os/service_app.h"
#include "platform/os/service_names.h"
#include "platform/os/systemd_unit.h"

#include "tests/platform/service_framework_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace travesko;
using namespace travesko::os;
using namespace travesko::test::service_framework;

namespace {

// The verify test assigns the program folder to this uid, and only when getpwuid finds an account
// for it and the test runs as root, so that the unit gets a User= line.
constexpr uid_t kSystemAccount = 1; // "daemon" on Debian

// systemctl as the tests see it: every call recorded, failures on demand.
struct FakeSystemctl {
    // Each argument list the runner received, in call order. Tests compare the whole vector
    // against an expected sequence, so an extra, missing or reordered call fails.
    std::vector<QStringList> calls;
    // When true, each call is still recorded but answers NotFound, as if systemctl could not be
    // found at all.
    bool missing = false;
    // The verb, meaning the first argument, for which the runner returns an Io error with "Access
    // denied" as its detail text.
    QString failingVerb;

    // The returned lambda captures this, so the FakeSystemctl must outlive every options object
    // built from it; each test keeps it as a local in the same scope as its use.
    SystemctlRunner runner()
    {
        return [this](const QStringList &arguments) -> Result<QString> {
            calls.push_back(arguments);
            // missing is checked before failingVerb, so a missing systemctl fails every call,
            // including the "--version" probe, whatever verb is set.
            if (missing)
                return makeError(ErrorCode::NotFound, QStringLiteral("systemctl was not found."));
            if (arguments.value(0) == failingVerb)
                return makeError(ErrorCode::Io, QStringLiteral("systemctl %1 failed (exit code 1).").arg(failingVerb),
                    QStringLiteral("Failed to %1 unit: Access denied").arg(failingVerb));
            // Success returns empty output, so the code under test never gets version text or unit
            // status from the fake.
            return QString();
        };
    }
};

// Points the unit folder at root, sends systemctl calls to the fake and fixes the answer to
// whether systemd runs. systemdRunning is captured by value, so that answer cannot change during
// one install or uninstall.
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
    // QTemporaryDir::path() has no trailing slash, so joining with one '/' gives a clean path.
    const QString path = folder + u'/' + name;
    test::writeFile(path, QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    // Mode 0755: the owner may write, and every account may read and execute, which matters when
    // the test later hands the folder to another account or systemd-analyze checks the ExecStart
    // program.
    QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

// Turns a uid into the account name that ServiceUnit::user is compared with; a uid without a
// passwd entry falls back to its number as text.
QString accountOf(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

} // namespace

// --- switches and names -----------------------------------------------------

TEST(ServiceSwitches, Table)
{
    struct Case {
        QStringList arguments;
        ServiceAction action;
        bool silent;
    };
    // From the rows: a switch counts only with exactly one leading "/" or "-" and an exact,
    // case-insensitive name; "--install", "\install", "/installs" and "/install=yes" all leave
    // Run. With "/uninstall /install" the install switch wins. Silent is set independently of the
    // action, and "/RUNONCE" without a module table is simply ignored.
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
        // The one-argument overload is called here, with no module switches.
        const ServiceCommandLine parsed = parseServiceCommandLine(c.arguments);
        // The joined arguments name the failing row, because every row reports from the same line.
        EXPECT_EQ(parsed.action, c.action) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(parsed.silent, c.silent) << qPrintable(c.arguments.join(u' '));
    }
}

// "/help", "-h", "--help" print the switches; an argument nobody takes is
// refused with the same text, and nothing runs.
TEST(ServiceSwitches, HelpAndUnknownSwitches)
{
    // A single module switch, accepted only in its "/" form, which the help text lists with its
    // description.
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
    // The rows show that a help switch beats install ("/install -HELP" gives Help). They also show
    // that each argument nothing accepts is kept in order in unknown while the action stays Run,
    // including "file" after "/bogus".
    for (const Case &c : cases) {
        const ServiceCommandLine parsed = parseServiceCommandLine(c.arguments, module);
        EXPECT_EQ(parsed.action, c.action) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(parsed.unknown, c.unknown) << qPrintable(c.arguments.join(u' '));
    }

    // Computed once and reused: every console output below must end with this text.
    const QString help = serviceHelpText(QStringLiteral("MoverSrv"), module);
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: MoverSrv [switch ...]\n"))) << qPrintable(help);
    // Each built-in switch must appear, and the module line must show the name padded before its
    // description, as in "/runonce     run once".
    for (const char *line : { "/install", "/uninstall", "/silent", "/runonce     run once", "/help" })
        EXPECT_TRUE(help.contains(QLatin1String(line))) << line;

    // A full run through ServiceApplication: the expected exit status (0 for help, 2 for an
    // unknown switch), whether output went to the error channel, and the text the console must
    // start with.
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
        // Keeps only the last isError flag but concatenates all text, so the error check reflects
        // the final write.
        options.console = [&](bool isError, const QString &text) {
            error = isError;
            console += text;
        };
        ServiceApplication service(recording, options);
        EXPECT_EQ(service.exec(), r.status);
        EXPECT_EQ(error, r.error);
        EXPECT_TRUE(console.startsWith(r.first)) << qPrintable(console);
        // The help text without its last character must close the output, both after help and
        // after the unknown-switch message.
        EXPECT_TRUE(console.endsWith(help.chopped(1))) << qPrintable(console);
        // RecordingModule logs the module's lifecycle calls (ServiceCreate and others, as the
        // install test shows); empty means help and refusal stop before the module is even
        // created.
        EXPECT_TRUE(recording.calls.isEmpty()) << qPrintable(recording.calls.join(u' ')); // nothing ran
    }
}

// Traced from the rows: "TraveskoSrv", in any case and with or without one ".exe" suffix in any
// case, maps to the standard pair, where name and display name differ. Any other program gives its
// file name with one trailing ".exe" removed as both names, and "TraveskoSrv2" shows a prefix
// match is not enough. An empty path, or one that leaves nothing once ".exe" is removed, falls
// back to the standard pair.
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
        // In every row baseName equals displayName, whether standard or derived.
        EXPECT_EQ(names.baseName, c.displayName) << qPrintable(c.program);
    }

    // Accepted here are ASCII letters, digits, '-', '_', '.' and ':'. Refused are empty, "." and
    // "..", a leading '.' or '-', a blank, '@', a backslash, a non-ASCII letter and a
    // 201-character name; the rows fix no exact length limit.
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
    // The braces fill name, program path, working directory and user in that order, the fields
    // later tests read back as programPath, workingDirectory and user.
    const auto plain = systemdUnitText(
        { QStringLiteral("TraveskoService"), kProgram, QStringLiteral("/opt/travesko"), QStringLiteral("travesko") });
    ASSERT_TRUE(plain) << qPrintable(plain.error().message);
    // The whole text is fixed, so any change to the generated unit must update this expectation
    // and still pass the systemd-analyze test below.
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
    // An empty user means no User= line, so the service runs as root. In both ExecStart and
    // WorkingDirectory the expected text doubles '%' to "%%", since systemd reads '%' as a
    // specifier prefix, while blanks and '$' stay as written.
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
    // The refused rows cover a name that isValidServiceName rejects, a relative program path, a
    // newline in the program path or working directory, and a double quote or backslash in the
    // paths. Each must fail with InvalidArgument specifically.
    for (const ServiceUnit &unit : refused) {
        const auto text = systemdUnitText(unit);
        ASSERT_FALSE(text) << qPrintable(unit.name + u' ' + unit.programPath);
        EXPECT_EQ(text.error().code, ErrorCode::InvalidArgument);
    }
}

// serviceUnitFor builds a ServiceUnit from a service name and a program path. It takes the working
// directory from the program's folder and the user from that folder's owner.
TEST(SystemdUnit, UnitForProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/app");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = makeProgram(folder, QStringLiteral("MoverSrv"));
    const QString link = dir.path() + QStringLiteral("/MoverSrv");
    // The link sits directly in dir, a different folder from the program, so the link's own folder
    // and the target's folder differ.
    ASSERT_TRUE(QFile::link(program, link));

    const auto unit = serviceUnitFor(QStringLiteral("MoverSrv"), link);
    ASSERT_TRUE(unit) << qPrintable(unit.error().message);
    // A link stays a link: it names a service of its own, with its settings beside it.
    EXPECT_EQ(unit.value().programPath, link);
    EXPECT_EQ(unit.value().workingDirectory, dir.path());
    // When not running as root, the user is the effective user's account. When running as root it
    // is empty, which leaves User= out of the unit.
    EXPECT_EQ(unit.value().user, ::geteuid() == 0 ? QString() : accountOf(::geteuid()));

    // Only root may change the owner, so elsewhere this branch is skipped.
    if (::geteuid() == 0) {
        // The owner of the settings folder runs the service, not root.
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        // After the folder is given to kNobody, the unit's user follows that folder's owner and no
        // longer follows the running user.
        const auto owned = serviceUnitFor(QStringLiteral("MoverSrv"), program);
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned.value().user, accountOf(kNobody));
    }

    // Through a linked folder (/opt/travesko -> /opt/travesko-8.11) the unit
    // names the folder itself, where the service judges its settings.
    const QString linkedFolder = dir.path() + QStringLiteral("/opt");
    // This link points at the folder, not at the program, so the program is reached through a
    // linked directory.
    ASSERT_TRUE(QFile::link(folder, linkedFolder));
    const auto throughLink = serviceUnitFor(QStringLiteral("MoverSrv"), linkedFolder + QStringLiteral("/MoverSrv"));
    ASSERT_TRUE(throughLink) << qPrintable(throughLink.error().message);
    // canonicalFilePath resolves every link, including any in the temporary directory's own path,
    // so the expectation is the fully resolved folder rather than folder as written.
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    EXPECT_EQ(throughLink.value().programPath, resolved + QStringLiteral("/MoverSrv"));
    EXPECT_EQ(throughLink.value().workingDirectory, resolved);

    // A program file that does not exist yields NotFound and no unit.
    const auto missing = serviceUnitFor(QStringLiteral("MoverSrv"), folder + QStringLiteral("/Gone"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

// Both cases reuse one root: each installs and then uninstalls, so the second case starts with no
// unit file left by the first.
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
    // Each sequence starts with "--version", the check that systemctl exists. With systemd
    // running, install reloads before enabling and uninstall disables before reloading.
    const Case cases[] = {
        { true, { version, reload, enable }, { version, disable, reload } },
        // Not booted with systemd (a container): nothing to reload; enabling
        // only links the unit, which works offline.
        { false, { version, enable }, { version, disable } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.systemdRunning ? "systemd running" : "systemd not running");
        FakeSystemctl systemctl;
        // The unit file lands at root + "/MoverSrv.service", that is, the unit name with
        // ".service" in the given folder.
        const auto installed = installServiceUnit(unit, unitOptions(root.path(), systemctl, c.systemdRunning));
        ASSERT_TRUE(installed) << qPrintable(installed.error().message);
        EXPECT_EQ(installed.value().unitPath, unitPath);
        EXPECT_EQ(installed.value().systemdRunning, c.systemdRunning);
        // The file on disk must match systemdUnitText for the same unit exactly, read back as
        // UTF-8.
        EXPECT_EQ(QString::fromUtf8(test::readFile(unitPath)), systemdUnitText(unit).value());
        // 0644: writable by the owner and readable by every account.
        EXPECT_EQ(fileMode(unitPath), 0644);
        EXPECT_EQ(systemctl.calls, c.installCalls);

        // Cleared so the uninstall sequence is compared on its own.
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
    // With systemctl absent, install reports Unsupported rather than the runner's NotFound; its
    // message names the service and says systemd is missing, and no file is written.
    missing.missing = true;
    const auto noSystemd = installServiceUnit(unit, unitOptions(root.path(), missing, false));
    ASSERT_FALSE(noSystemd);
    EXPECT_EQ(noSystemd.error().code, ErrorCode::Unsupported);
    EXPECT_TRUE(noSystemd.error().message.contains(QStringLiteral("Cannot install service MoverSrv")));
    EXPECT_TRUE(noSystemd.error().message.contains(QStringLiteral("systemd is missing")));
    EXPECT_FALSE(QFileInfo::exists(unitPath));

    // No unit folder.
    FakeSystemctl systemctl;
    // A unit folder that does not exist gives NotFound, and the message names that folder.
    const auto noRoot = installServiceUnit(unit, unitOptions(root.path() + QStringLiteral("/none"), systemctl, true));
    ASSERT_FALSE(noRoot);
    EXPECT_EQ(noRoot.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(noRoot.error().message.contains(root.path() + QStringLiteral("/none")));

    // systemctl refuses to enable: its words reach the caller.
    FakeSystemctl refusing;
    // Only "enable" fails, so the earlier calls succeed. The Io message and the "Access denied"
    // detail from the fake must both reach the caller.
    refusing.failingVerb = QStringLiteral("enable");
    const auto notEnabled = installServiceUnit(unit, unitOptions(root.path(), refusing, true));
    ASSERT_FALSE(notEnabled);
    EXPECT_TRUE(notEnabled.error().message.contains(QStringLiteral("systemctl enable failed")));
    EXPECT_TRUE(notEnabled.error().detail.contains(QStringLiteral("Access denied")));

    // Uninstalling what is not there.
    FakeSystemctl quiet;
    // The failed enable left the written unit file in place, as the assertion on its removal
    // proves; it is deleted so uninstall meets a missing unit.
    ASSERT_TRUE(QFile::remove(unitPath));
    const auto notInstalled = uninstallServiceUnit(unit.name, unitOptions(root.path(), quiet, true));
    ASSERT_FALSE(notInstalled);
    EXPECT_EQ(notInstalled.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(notInstalled.error().message.contains(QStringLiteral("not installed")));
    // With the unit file missing, uninstall stops after the "--version" probe and calls neither
    // disable nor daemon-reload.
    EXPECT_EQ(quiet.calls.size(), 1u); // only the look for systemctl
}

TEST(SystemdUnit, MissingRightsAreReported)
{
    // Switching to another account needs root, so non-root runs skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the installer as another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/system");
    ASSERT_TRUE(QDir().mkpath(root));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    const ServiceUnit unit { QStringLiteral("MoverSrv"), kProgram, QStringLiteral("/opt/travesko"), {} };

    // The second pass writes a unit file first, so uninstall reaches the point of removing it
    // instead of reporting that nothing is installed.
    for (const bool install : { true, false }) {
        if (!install)
            test::writeFile(root + QStringLiteral("/MoverSrv.service"), QByteArrayLiteral("[Unit]\n"));
        // The lambda's result comes back as status: 0 means the expected refusal, 1 an unexpected
        // success, and 2 a different error.
        const int status = runAsUser(kNobody, [&] {
            FakeSystemctl systemctl;
            const UnitInstallOptions options = unitOptions(root, systemctl, true);
            const auto result = install ? installServiceUnit(unit, options) : uninstallServiceUnit(unit.name, options);
            if (result)
                return 1;
            const QString &message = result.error().message;
            // The refusal must be AccessDenied, and its message must say there are no rights,
            // point to sudo and name the unit folder.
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
    // Without systemd-analyze on the PATH the check cannot run, so the test is skipped.
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Mirrors the system unit folder layout under the temporary directory.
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
            // The User= pass needs root for chown and an account for kSystemAccount; without
            // either, only the root-owned pass runs.
            if (::geteuid() != 0 || !::getpwuid(kSystemAccount))
                continue;
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kSystemAccount, kSystemAccount), 0);
        }
        const auto unit = serviceUnitFor(QStringLiteral("MoverSrv"), program);
        ASSERT_TRUE(unit) << qPrintable(unit.error().message);
        FakeSystemctl systemctl;
        // With systemdRunning false the fake sees only "--version" and enable, as the install
        // sequences above show, so no reload is attempted.
        const auto installed = installServiceUnit(unit.value(), unitOptions(root, systemctl, false));
        ASSERT_TRUE(installed) << qPrintable(installed.error().message);
        // User= appears only when the program's folder belongs to an account other than root.
        EXPECT_EQ(test::readFile(installed.value().unitPath).contains("User="), ownedByAccount);

        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, { QStringLiteral("verify"), installed.value().unitPath });
        // Waits at most 60 seconds; on timeout the assertion ends the test.
        ASSERT_TRUE(verify.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(verify.readAll());
        EXPECT_EQ(verify.exitCode(), 0) << qPrintable(output);
        // Warnings (an unknown key, a bad value) leave the exit code at 0 but
        // name the unit file.
        EXPECT_FALSE(output.contains(QStringLiteral("MoverSrv.service:"))) << qPrintable(output);
    }
}

// Runs ServiceApplication end to end with install and uninstall switches, using the program's own
// folder as the unit folder.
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
    // Install runs call ServiceAfterInstall between create and destroy; uninstall runs call only
    // create and destroy.
    const QStringList installCalls { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceAfterInstall"),
        QStringLiteral("ServiceDestroy") };
    const QStringList plainCalls { QStringLiteral("ServiceCreate"), QStringLiteral("ServiceDestroy") };
    // The rows share one folder and run in order. The two installs leave the unit in place, the
    // first uninstall removes it, and the last two uninstalls fail with status 1 because nothing
    // is installed, writing error text even under /Silent.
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
        // The unit goes beside the program, so unitPath is that folder plus "MoverSrv.service".
        options.install = unitOptions(dir.path(), systemctl, true);
        options.console = [&](bool isError, const QString &text) {
            // The flag stays true once any write is an error, so a later normal line cannot hide
            // it.
            consoleError = consoleError || isError;
            console << text;
        };
        ServiceApplication service(module, options);
        // The names come from the program file "MoverSrv", which is not the standard program name,
        // so name and display name are both "MoverSrv".
        EXPECT_EQ(service.names().name, QStringLiteral("MoverSrv"));
        EXPECT_EQ(service.exec(), c.status);
        EXPECT_EQ(QFileInfo::exists(unitPath), c.unitAfter);
        EXPECT_EQ(!console.isEmpty(), c.consoleText) << qPrintable(console.join(u'\n'));
        EXPECT_EQ(consoleError, c.consoleError);
        EXPECT_EQ(module.calls, c.calls);
        // A successful run that printed text must name the written unit file's path.
        if (c.status == 0 && c.consoleText) {
            EXPECT_TRUE(console.join(u'\n').contains(unitPath));
        }
        // Failed rows here are uninstalls, so the message must name the failed uninstall and the
        // service.
        if (c.status != 0) {
            EXPECT_TRUE(console.join(u'\n').contains(QStringLiteral("Cannot uninstall service MoverSrv")));
        }
    }
}
