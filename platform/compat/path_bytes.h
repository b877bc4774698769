#pragma once
// Linux file names are bytes; paths travel through the code as QString. This
// is the one mapping between the two, used wherever a local path is handed to
// a system call or read back from one (listing, open, stat, rename, unlink,
// the names of new files, stored keys).
//
// Decoding takes valid UTF-8 as it stands. Every byte that is not part of a
// valid UTF-8 sequence (0x80..0xFF on its own, an overlong form, an encoded
// surrogate, a code point above U+10FFFF) becomes the lone surrogate
// U+DC00 + byte, so U+DC80..U+DCFF; encoding turns those back into the byte.
// So any name survives the round trip unchanged, and a name that is valid
// UTF-8 is the same text QString::fromUtf8 gives (and PathToBytes gives the
// bytes toUtf8 gives for every text without such a surrogate).
//
// A lone surrogate cannot be written as UTF-8, so a text holding one must not
// reach a log or a stored text as it stands: PathForDisplay shows the byte as
// "\xE9".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace travesko::compat {

// File-system bytes to a path.
QString pathFromBytes(QByteArrayView bytes);

// A path to the bytes the file system gets.
QByteArray pathToBytes(QStringView path);

// Whether the path carries an escaped byte (its name is not valid UTF-8).
bool hasEscapedBytes(QStringView path);

// The path for a person to read: each escaped byte as "\x" and two upper-case
// hex digits; everything else unchanged.
QString pathForDisplay(QStringView path);

} // namespace travesko::compat
