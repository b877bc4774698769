/*
 * Maps a desktop program's file name to the service program it controls, and finds the folder that
 * holds that service program. serviceTargetFor removes any path and a trailing ".exe". It then
 * picks the standard service program for the standard desktop name, or appends "Srv" to any other
 * name, and takes the service and base names from os::serviceNamesFor. serviceProgramFolder tries
 * the target's program and then the standard one, first in the desktop's own folder and then in
 * "../service".
 */
#include "desktop/service_control/service_target.h"

#include "platform/os/service_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace travesko::desktop {

namespace {

QString withoutExe(QString name)
{
    // The match ignores case, so "App.EXE" becomes "App". chop(4) removes exactly the suffix's
    // four characters.
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

} // namespace

bool isStandardDesktopProgram(const QString &desktopExeFileName)
{
    return withoutExe(QFileInfo(desktopExeFileName).fileName())
               .compare(QString::fromUtf16(kStandardDesktopProgram), Qt::CaseInsensitive)
        == 0;
}

QString serviceProgramFolder(const QString &desktopProgram)
{
    const QFileInfo desktop(desktopProgram);
    const QStringList programs { serviceTargetFor(desktop.fileName()).programFile,
        QString::fromUtf16(os::kStandardProgramName) };
    const QDir own = desktop.absoluteDir();
    // The own folder is tried first, so an installed copy wins over a build-tree "service" folder.
    for (const QString &folder : { own.absolutePath(), own.absoluteFilePath(QStringLiteral("../service")) }) {
        for (const QString &program : programs) {
            // isFile rejects a directory that happens to carry the program's name.
            if (QFileInfo(QDir(folder).filePath(program)).isFile())
                return QDir::cleanPath(folder) + u'/';
        }
    }
    return {};
}

ServiceTarget serviceTargetFor(const QString &desktopExeFileName)
{
    const QString program = isStandardDesktopProgram(desktopExeFileName)
        ? QString::fromUtf16(os::kStandardProgramName)
        : withoutExe(QFileInfo(desktopExeFileName).fileName()) + QStringLiteral("Srv");
    const os::ServiceNames names = os::serviceNamesFor(program);
    return { program, names.name, names.baseName };
}

} // namespace travesko::desktop
