#pragma once
// The one form a text takes on its way into a log line or trace.

#include <QString>

namespace travesko::engine {

// Every character below U+0020 and U+007F replaced by "?", and the odd bytes
// of a file name that is not UTF-8 shown as "\xE9" (compat::PathForDisplay).
QString sanitizeLogText(const QString &text);

} // namespace travesko::engine
