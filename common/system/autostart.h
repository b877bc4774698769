#pragma once
// The machine-wide autostart entry of the desktop program: an XDG autostart
// desktop entry, /etc/xdg/autostart/<name>.desktop, which desktop sessions
// read when a user logs in.

#include <QString>

namespace travesko {

inline constexpr char16_t kAutostartDir[] = u"etc/xdg/autostart";

// The file that holds the entry `valueName` below `root` ("/" on a real
// system; a temporary folder in tests).
QString autostartEntryPath(const QString &valueName, const QString &root = QStringLiteral("/"));

// `text` as one Exec= argument, quoted and escaped by the freedesktop.org
// desktop-entry rules ("The Exec key"): quoted when it holds a reserved character,
// '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, and the string
// escapes (a backslash doubled once more) applied on top.
QString desktopExecArgument(const QString &text);

// Mode 1 writes the entry `valueName` that starts the program `valueText` (the
// program path, used as one argument) and answers whether the entry now
// exists. Any other mode deletes the entry and answers whether that worked; an
// absent entry gives false. The autostart folder is never created: when it is
// missing or cannot be written (no rights), the answer is false. A name that
// is not a plain file name, or a text holding control characters, gives false.
bool setRunAtStartup(
    const QString &valueName, const QString &valueText, int mode, const QString &root = QStringLiteral("/"));

} // namespace travesko
