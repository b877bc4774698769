/*
 * Works out who the program is from the path it was started by: its folder, file name and base
 * name, and from these the service names. programPathFromArgument0 chooses that path.
 * identifyProgram splits it and derives ServiceName and ServiceDisplayName, with the standard
 * names kept for the unrenamed program. programCaption builds the desktop window's title.
 */
#include "host/program_identity.h"

#include "common/paths/paths.h"
#include "platform/compat/delphi_strings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace travesko {

namespace {

const QLatin1String kExeSuffix(".exe");
const QLatin1String kDesktopStandardName("Travesko");
const QLatin1String kServiceStandardName("TraveskoSrv");
const QLatin1String kStandardServiceName("TraveskoService");

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

} // namespace

QString stripExeSuffix(const QString &fileName)
{
    // Example: "Mover.EXE" gives "Mover", "Mover.exe.exe" loses only its last suffix, and "Mover"
    // comes back unchanged.
    if (fileName.endsWith(kExeSuffix, Qt::CaseInsensitive))
        return fileName.chopped(kExeSuffix.size());
    return fileName;
}

QString programPathFromArgument0(const QString &argument0, const QString &workingDir, const QString &fallback)
{
    // A slash makes argument 0 a path, relative or absolute. A bare name is looked up on PATH, and
    // an empty one goes straight to the fallback.
    if (argument0.contains(QLatin1Char('/'))) {
        // Cleaned, not resolved: a link keeps its own name and folder.
        QString path = QDir::cleanPath(QDir(workingDir).absoluteFilePath(argument0));
        // A path that names nothing, or names a folder, falls back.
        if (isFile(path))
            return path;
    } else if (!argument0.isEmpty()) {
        const QString found = QStandardPaths::findExecutable(argument0);
        if (!found.isEmpty())
            return QDir::cleanPath(found);
    }
    return fallback;
}

ProgramIdentity identifyProgram(const QString &programPath, HostKind host)
{
    const bool service = host == HostKind::Service;
    const QLatin1String standardName = service ? kServiceStandardName : kDesktopStandardName;
    const QFileInfo info(programPath);

    ProgramIdentity identity;
    identity.ExeDir = addTrailingBackslash(info.absolutePath());
    // A file name that is empty or only blanks takes the host's standard name.
    identity.ExeFileName = compat::trim(info.fileName()).isEmpty() ? QString(standardName) : info.fileName();
    identity.BaseName = stripExeSuffix(identity.ExeFileName);

    // Example: a desktop "mover.exe" gets BaseName "mover" and service "moverSrv". "travesko"
    // matches "Travesko" whatever its case and gets the standard service names.
    const bool standard = compat::sameText(identity.BaseName, standardName);
    if (standard) {
        identity.ServiceName = kStandardServiceName;
        identity.ServiceDisplayName = kServiceStandardName;
    } else {
        identity.ServiceName = service ? identity.BaseName : identity.BaseName + QLatin1String("Srv");
        identity.ServiceDisplayName = identity.ServiceName;
    }
    return identity;
}

QString programCaption(const QString &baseName, const QString &versionText)
{
    return QLatin1Char(' ') + baseName + QLatin1String(" Kargolin v") + versionText;
}

} // namespace travesko
