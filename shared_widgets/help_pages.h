#pragma once
// Help: one small HTML page per help context ("context-110.html" ...),
// shipped with the program in a "help" folder beside it (the build tree) or
// in the installed data folder, opened in the desktop's browser. A context
// without a page of its own opens the index.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace travesko::desktop {

// The folders searched, in order: "<program folder>/help", then the
// installed data folder's "help".
QStringList helpFolders(const QString &programDir);

// The page for `context`: its own, else the index; empty when no folder
// holds either.
QUrl helpPageFor(int context, const QStringList &folders);

// What the window says when no program opened the help page `file`.
QString helpNotOpenedText(const QString &file);

} // namespace travesko::desktop
