#pragma once
// Printing a rule's run-time log: each line of the log as one line of text
// (a line wider than the page continues on the next printed line).

#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

class QPrinter;

namespace travesko::desktop {

// Prints `lines` on `printer` (a real printer or a PDF file). Fails on an
// empty log and when the printer cannot be opened.
Status printRunTimeLog(const QStringList &lines, QPrinter &printer);

// The same on the system's default printer; fails when none is set up.
Status printRunTimeLogOnDefaultPrinter(const QStringList &lines, const QString &documentName);

} // namespace travesko::desktop
