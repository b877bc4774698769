#pragma once
// The lines of a LIST reply: the Unix "ls -l" form that every FTP client
// parses (RFC 959 leaves the form open; this one is the de facto standard).
//   drwxrwxrwx 1 ftp ftp            4096 Mar 05 07:08 name
//   -rw-rw-rw- 1 ftp ftp      5368709120 Mar 05  2023 name
// The same triplet stands for owner, group and others: a folder "rwx" or,
// read-only, "r-x"; a file "rw-" or "r--". Sizes are 64-bit. Times are UTC
// from the full file time (any year), month names English whatever the
// locale. With the "s" switch each line starts with the blocks used:
// size / 1024, a remainder counting as one more block.

#include <QByteArray>
#include <QtGlobal>

namespace travesko::ftpsrv {

struct ListEntry {
    QByteArray name;
    bool folder = false;
    bool writable = true;
    qint64 size = 0;
    qint64 modified = 0; // seconds since 1970, UTC
};

// One line without its CRLF. `now` (seconds, UTC) picks the form of the time:
// within the last six months (and not in the future) "MMM dd HH:mm", else
// "MMM dd  yyyy".
QByteArray formatListLine(const ListEntry &entry, qint64 now, bool blocks);
// "YYYYMMDDHHMMSS", UTC (MDTM, MFMT; RFC 3659 section 2.3).
QByteArray formatFtpTime(qint64 seconds);
// The time of "YYYYMMDDHHMMSS" (UTC); false when the text is no such time.
bool parseFtpTime(const QByteArray &text, qint64 *seconds);

} // namespace travesko::ftpsrv
