#pragma once
// Who the running program is: its folder, its file name and the base name that
// starts the name of every settings, data and log file, so that a renamed copy
// ("Mover") keeps its own files (Mover.ini, Mover.psc, Mover.log ...) beside
// another one.
//
// The program file is the one the program was started by (argument 0), not the
// file a symbolic link points to: a link named MoverSrv in a folder of its own
// is a program of its own, just as a copy would be.

#include "common/system/global_settings.h"

#include <QString>
#include <QStringList>

namespace travesko {

struct ProgramIdentity {
    QString ExeDir; // the program's folder, ending with "/"
    QString ExeFileName; // the program file's name ("Travesko", "Mover.exe" ...)
    QString BaseName; // ExeFileName without a trailing ".exe" in any case
    // The service: for the service program its own name and display name; for the
    // desktop the service its service check looks for. The standard programs use
    // "TraveskoService" (shown as "TraveskoSrv"); a renamed desktop program B
    // looks for B + "Srv", a renamed service program B is B.
    QString ServiceName;
    QString ServiceDisplayName;
};

// `fileName` without one trailing ".exe", compared without regard to case.
QString stripExeSuffix(const QString &fileName);

// The absolute path of the program file as started: argument 0 when it names a
// file (taken against `workingDir` when relative), else the program of that name
// on PATH, else `fallback` (the resolved program file).
QString programPathFromArgument0(const QString &argument0, const QString &workingDir, const QString &fallback);

// The identity of the program file `programPath`. An empty file name gives the
// standard program of the host.
ProgramIdentity identifyProgram(const QString &programPath, HostKind host);

// Window caption of the desktop program, which the version stamp also stores:
// " " + base name + " Kargolin v" + version.
QString programCaption(const QString &baseName, const QString &versionText);

} // namespace travesko
