#pragma once
// The desktop's side of the exception log (SettingsDir + BaseName + ".log",
// written by travesko::ExceptionLog): what goes there when no dialog may be
// shown, and the text of an exception caught at a boundary.

#include "host/exception_log.h"

#include <QString>

namespace travesko::desktop {

// A message for the operator when no dialog may be shown (an unattended run,
// no screen): written to the exception log, when there is one, and always to
// the debug output, whatever the debug flags say.
void reportUnattended(ExceptionLog *log, const QString &message);

// The text of the exception being handled, for catch (...) blocks at the
// program's boundaries: what() of a std::exception, otherwise a fixed text.
QString describeCurrentException();

} // namespace travesko::desktop
