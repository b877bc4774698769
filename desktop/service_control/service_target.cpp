#include "desktop/service_control/service_target.h"

#include "platform/os/service_names.h"

#include <QFileInfo>

namespace travesko::desktop {

namespace {

QString withoutExe(QString name)
{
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

ServiceTarget serviceTargetFor(const QString &desktopExeFileName)
{
    const QString program = isStandardDesktopProgram(desktopExeFileName)
        ? QString::fromUtf16(os::kStandardProgramName)
        : withoutExe(QFileInfo(desktopExeFileName).fileName()) + QStringLiteral("Srv");
    const os::ServiceNames names = os::serviceNamesFor(program);
    return { program, names.name, names.baseName };
}

} // namespace travesko::desktop
