#pragma once
// The text forms of a script's TStringList: Text (one line each, "\n" after
// every line), CommaText (quoted where needed), name=value lines, and files.
// Files are read as UTF-8 (a byte-order mark dropped; bytes that are not UTF-8
// read as Latin-1) and written as UTF-8 with "\n" line ends, through a
// temporary file renamed into place, so a failed save leaves the old file.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QString>
#include <QStringList>

namespace travesko::script {

QStringList splitText(const QString &text); // CR, LF and CR LF end a line
QString joinText(const QStringList &lines);
QStringList splitCommaText(const QString &text);
QString joinCommaText(const QStringList &lines);
qsizetype indexOfName(const QStringList &lines, const QString &name); // case ignored; -1 when none
void sortLines(QStringList &lines); // case ignored, stable

// Opens a file a script reads from. Only a regular file is taken: a FIFO, a
// device (/dev/zero) or a socket is refused, and the open itself never waits
// (O_NONBLOCK, so a FIFO without a writer cannot hold the script).
Result<UniqueFd> openRegularFile(const QString &fileName);
// A regular file read whole; refused when it is (or grows while read) larger
// than `maxBytes`.
Result<QByteArray> readRegularFile(const QString &fileName, qint64 maxBytes);

Result<QStringList> loadLines(const QString &fileName, qsizetype maxChars);
Status saveLines(const QString &fileName, const QStringList &lines);

} // namespace travesko::script
