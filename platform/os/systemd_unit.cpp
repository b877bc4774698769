#include "platform/os/systemd_unit.h"

#include "platform/os/service_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace travesko::os {

namespace {

constexpr int kSystemctlTimeoutMs = 60000;

// systemd takes no control character, quote or backslash in the program's
// path, however quoted ("Executable name contains special characters").
bool isUnsafeForUnit(const QString &path)
{
    return std::any_of(path.begin(), path.end(),
        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'"' || c == u'\'' || c == u'\\'; });
}

// "%" starts a specifier in most unit settings (systemd.unit(5), "Specifiers").
QString escapeSpecifiers(QString text) { return text.replace(u'%', QStringLiteral("%%")); }

// The executable of ExecStart= as one double-quoted word, so blanks stay part
// of it (systemd.syntax(7), "Quoting"), with "%" doubled. The executable
// itself is not subject to $VAR expansion (systemd.service(5), "Command
// lines"), so "$" stays as it is.
QString quotedExecutable(const QString &path) { return u'"' + escapeSpecifiers(path) + u'"'; }

QString unitFilePath(const QString &root, const QString &name)
{
    return QDir::cleanPath(root) + u'/' + name + QStringLiteral(".service");
}

// A user name as User= takes it, or the numeric uid when the account has no
// entry or a name outside the portable set.
QString accountName(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry = {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        QString name = QString::fromLocal8Bit(found->pw_name);
        const bool portable
            = !name.isEmpty() && !name.front().isDigit() && std::all_of(name.begin(), name.end(), [](QChar c) {
                  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
                      || c == u'-' || c == u'.';
              });
        if (portable)
            return name;
    }
    return QString::number(uid);
}

Error failed(const QString &verb, const QString &name, Error error)
{
    error.message = QStringLiteral("Cannot %1 service %2: ").arg(verb, name) + error.message;
    return error;
}

bool systemdRunning(const UnitInstallOptions &options)
{
    if (options.systemdRunning)
        return options.systemdRunning();
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir(); // what sd_booted(3) tests
}

Result<QString> systemctl(const UnitInstallOptions &options, const QStringList &arguments)
{
    return options.systemctl ? options.systemctl(arguments) : processSystemctlRunner()(arguments);
}

// Both switches need systemctl, and the rights to change the unit folder.
Status checkSystemdAndRights(const UnitInstallOptions &options)
{
    const auto version = systemctl(options, { QStringLiteral("--version") });
    if (!version && version.error().code == ErrorCode::NotFound)
        return makeError(ErrorCode::Unsupported, QStringLiteral("systemd is missing (systemctl was not found)."),
            version.error().detail);
    if (!version)
        return version.error();
    const QByteArray root = QFile::encodeName(options.unitRoot);
    if (!QFileInfo(options.unitRoot).isDir())
        return makeError(
            ErrorCode::NotFound, QStringLiteral("the systemd unit folder %1 does not exist.").arg(options.unitRoot));
    if (::access(root.constData(), W_OK) != 0)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("no rights to change the systemd unit folder %1 (run it as root, for example with sudo).")
                .arg(options.unitRoot),
            qt_error_string(errno));
    return {};
}

} // namespace

Result<ServiceUnit> serviceUnitFor(const QString &name, const QString &programPath)
{
    const QFileInfo program(programPath);
    if (!program.isFile())
        return makeError(ErrorCode::NotFound, QStringLiteral("Program file not found: ") + programPath);
    // The folder resolved, the file name as given. A program reached through a
    // linked folder (/opt/travesko -> /opt/travesko-8.11) runs from the folder
    // itself, where its settings are judged and kept; a program file that is a
    // link named MoverSrv stays a service of its own, named by the file name
    // systemd starts it by.
    const QString givenFolder = QDir::cleanPath(program.absolutePath());
    const QString canonicalFolder = QFileInfo(givenFolder).canonicalFilePath();
    const QString folderPath = canonicalFolder.isEmpty() ? givenFolder : canonicalFolder;
    const QString path = folderPath + u'/' + program.fileName();
    const QFileInfo folder(folderPath);
    ServiceUnit unit { name, path, folderPath, {} };
    // SECURITY: the service runs the rules' scripts and commands, which its
    // settings files name. Run as root, anyone who may change those files
    // would gain root; running as the owner of the folder that holds them
    // gives that owner nothing new.
    if (folder.ownerId() != 0)
        unit.user = accountName(folder.ownerId());
    return unit;
}

Result<QString> systemdUnitText(const ServiceUnit &unit)
{
    if (!isValidServiceName(unit.name))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("The service name \"%1\" cannot name a systemd unit (use letters, digits, \":\", \"_\", "
                           "\".\" and \"-\").")
                .arg(unit.name));
    // SECURITY: a line break in a path would start a setting of its own.
    for (const QString &path : { unit.programPath, unit.workingDirectory }) {
        if (!path.startsWith(u'/') || isUnsafeForUnit(path))
            return makeError(ErrorCode::InvalidArgument,
                QStringLiteral("The path \"%1\" cannot stand in a systemd unit: it must be absolute and free of "
                               "control characters, quotes and backslashes.")
                    .arg(path));
    }
    QString text = QStringLiteral("# Service %1 of Travesko: written by its /install switch, removed by /uninstall.\n"
                                  "[Unit]\n"
                                  "Description=%2\n"
                                  "Wants=network-online.target\n"
                                  "After=network-online.target\n"
                                  // A service that keeps crashing at start is given up after this
                                  // many starts in this time, rather than restarted for ever.
                                  "StartLimitIntervalSec=%5\n"
                                  "StartLimitBurst=%6\n"
                                  "\n"
                                  "[Service]\n"
                                  "Type=notify\n"
                                  "ExecStart=%3\n"
                                  "WorkingDirectory=%4\n")
                       .arg(unit.name, QString::fromUtf16(kServiceDescription), quotedExecutable(unit.programPath),
                           escapeSpecifiers(unit.workingDirectory), QString::number(kUnitStartLimitIntervalSec),
                           QString::number(kUnitStartLimitBurst));
    if (!unit.user.isEmpty())
        text += QStringLiteral("User=") + unit.user + u'\n';
    text += QStringLiteral("SyslogIdentifier=%1\n"
                           "RuntimeDirectory=%1\n"
                           "RuntimeDirectoryMode=0700\n"
                           "TimeoutStopSec=%2\n"
                           // A crash must not leave every rule of the host stopped until
                           // someone notices; a stop asked for (systemctl stop, exit 0) stays.
                           "Restart=on-failure\n"
                           "RestartSec=%3\n"
                           // The heap in transparent huge pages where the kernel offers them on
                           // request: a start with thousands of rules otherwise spends most of its
                           // time in page faults (docs/service.md).
                           "Environment=GLIBC_TUNABLES=glibc.malloc.hugetlb=1\n"
                           "\n"
                           "[Install]\n"
                           "WantedBy=multi-user.target\n")
                .arg(unit.name)
                .arg(kUnitStopTimeoutSec)
                .arg(kUnitRestartDelaySec);
    return text;
}

SystemctlRunner processSystemctlRunner()
{
    return [](const QStringList &arguments) -> Result<QString> {
        QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(
                QStringLiteral("systemctl"), { QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
        if (program.isEmpty())
            return makeError(ErrorCode::NotFound, QStringLiteral("systemctl was not found."));
        const QString command = QStringLiteral("systemctl ") + arguments.join(u' ');
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted())
            return makeError(ErrorCode::Io, QStringLiteral("Cannot run ") + command, process.errorString());
        if (!process.waitForFinished(kSystemctlTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return makeError(ErrorCode::Timeout, command + QStringLiteral(" did not finish in time."));
        }
        const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return makeError(ErrorCode::Io,
                QStringLiteral("%1 failed (exit code %2).").arg(command).arg(process.exitCode()), output);
        return output;
    };
}

Result<UnitChange> installServiceUnit(const ServiceUnit &unit, const UnitInstallOptions &options)
{
    const QString verb = QStringLiteral("install");
    const auto text = systemdUnitText(unit);
    if (!text)
        return failed(verb, unit.name, text.error());
    if (const Status ready = checkSystemdAndRights(options); !ready)
        return failed(verb, unit.name, ready.error());

    UnitChange change { unitFilePath(options.unitRoot, unit.name), systemdRunning(options) };
    QSaveFile file(change.unitPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.value().toUtf8()) < 0 || !file.commit())
        return failed(verb, unit.name,
            makeError(
                ErrorCode::Io, QStringLiteral("cannot write the unit file ") + change.unitPath, file.errorString()));
    QFile::setPermissions(change.unitPath,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // Without a running systemd there is no manager to reload; enabling works
    // offline, as it only links the unit into multi-user.target.wants.
    if (change.systemdRunning) {
        if (const auto reload = systemctl(options, { QStringLiteral("daemon-reload") }); !reload)
            return failed(verb, unit.name, reload.error());
    }
    if (const auto enable = systemctl(options, { QStringLiteral("enable"), unit.name + QStringLiteral(".service") });
        !enable)
        return failed(verb, unit.name, enable.error());
    return change;
}

Result<UnitChange> uninstallServiceUnit(const QString &name, const UnitInstallOptions &options)
{
    const QString verb = QStringLiteral("uninstall");
    if (!isValidServiceName(name))
        return failed(verb, name, makeError(ErrorCode::InvalidArgument, QStringLiteral("invalid service name.")));
    if (const Status ready = checkSystemdAndRights(options); !ready)
        return failed(verb, name, ready.error());

    UnitChange change { unitFilePath(options.unitRoot, name), systemdRunning(options) };
    if (!QFileInfo::exists(change.unitPath))
        return failed(verb, name,
            makeError(
                ErrorCode::NotFound, QStringLiteral("it is not installed (no unit file %1).").arg(change.unitPath)));
    if (const auto disable = systemctl(options, { QStringLiteral("disable"), name + QStringLiteral(".service") });
        !disable)
        return failed(verb, name, disable.error());
    QFile unitFile(change.unitPath);
    if (!unitFile.remove())
        return failed(verb, name,
            makeError(ErrorCode::Io, QStringLiteral("cannot remove the unit file ") + change.unitPath,
                unitFile.errorString()));
    if (change.systemdRunning) {
        if (const auto reload = systemctl(options, { QStringLiteral("daemon-reload") }); !reload)
            return failed(verb, name, reload.error());
    }
    return change;
}

} // namespace travesko::os
