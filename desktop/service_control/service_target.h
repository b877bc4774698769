#pragma once
// Which service a desktop program exports to and controls. One function
// decides it, for the export and for the service buttons alike, and it asks
// the service program's own naming rule (os::serviceNamesFor), so the name
// the desktop looks for is the name the service gives itself:
//
//   desktop program          service program   service name       base name
//   "Travesko" (any case)    "TraveskoSrv"     "TraveskoService"  "TraveskoSrv"
//   any other name B         B + "Srv"         B + "Srv"          B + "Srv"
//
// A trailing ".exe" (any case) of a copy carried over from Windows is
// dropped first.

#include <QString>

namespace travesko::desktop {

struct ServiceTarget {
    QString programFile; // the service program's file name
    QString name; // the service (systemd unit, control socket folder)
    QString baseName; // the stem of the service's ini, script store and data files
};

inline constexpr char16_t kStandardDesktopProgram[] = u"Travesko";

ServiceTarget serviceTargetFor(const QString &desktopExeFileName);

// Whether `desktopExeFileName` is the standard desktop program.
bool isStandardDesktopProgram(const QString &desktopExeFileName);

// The folder of the service program the desktop program `desktopProgram`
// (full path) exports to when none was chosen: its own folder when the
// service program lies beside it (an installation), else the "service"
// folder beside its folder (the build tree); the service program is the
// target's or the standard one (which the export copies for a renamed
// desktop). Empty when neither folder holds one.
QString serviceProgramFolder(const QString &desktopProgram);

} // namespace travesko::desktop
