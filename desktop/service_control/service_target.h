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

} // namespace travesko::desktop
