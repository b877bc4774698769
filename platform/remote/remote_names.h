#pragma once
// The one test of a name that comes from a server (FTP and SFTP listings,
// MLSD facts): such names are data and may become part of a local or remote
// path only as one plain segment.

#include <QByteArray>

namespace travesko::remote {

// False for "", "." and "..", and for a name holding "/", a control character
// (below 0x20, NUL included) or DEL. A "\" is allowed: it is an ordinary
// character of a remote name on the servers these clients speak to.
bool isSafeRemoteName(const QByteArray &name);

} // namespace travesko::remote
