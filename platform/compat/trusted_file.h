#pragma once
// Files whose content the program runs or obeys: the settings file (its
// commands), the script store, a rule's scheduled events and rename tables.
// Scripts and commands may read, write and run anything the program may, so
// whoever can change such a file can act as the program's user (root, for a
// service). Such a file is taken only when nobody else can have written it:
//
// - the file belongs to the process's user or to root, and neither its group
//   nor others may write it;
// - the folder it lies in (as the system resolves it) belongs to the
//   process's user or root and is writable by neither group nor others;
// - so is every folder above that one, except that a folder with the sticky
//   bit (/tmp) may be writable by all: there nobody can rename or remove
//   another user's entries.
//
// A file that fails is refused as a whole, with an error naming the file and
// the reason (isUntrustedRefusal tells such an error from others).

#include "platform/compat/result.h"

#include <QString>

struct stat;

namespace travesko::compat {

// Why a file or folder with this status cannot be trusted; empty when it can.
QString untrustedReason(const struct stat &st);

// The open file `fd`, known as `path`, and the folders on its path.
Status checkTrustedFile(int fd, const QString &path);
// The same for a file or folder by name (followed when it is a link).
Status checkTrustedPath(const QString &path);

// Whether `error` is a refusal of the checks above.
bool isUntrustedRefusal(const Error &error);

} // namespace travesko::compat
