#pragma once
// psFtpSend on our FTP client: a session of its own for one file (log in,
// change folder when one is given, store, log out).
//
// - An empty user logs in as "anonymous" (the client's default account),
//   with the password "anonymous@" when none is given.
// - A folder of blanks stores into the login folder.
// - The file is stored under a temporary name in the target folder and renamed
//   to `fileName` once the server confirmed the whole transfer and reports
//   the file's size; a cut upload never stands under the final name.
// - Every failure answers false with a reason in `error` (never the password).
// - The local file must be a regular file (a FIFO or device is refused).
// - Once `stopRequested` answers true (asked every 50 ms from a watcher
//   thread) the session is cancelled, whatever it waits for, and the send
//   answers false: a server that never answers cannot hold a rule's stop.

#include <QString>

#include <functional>

namespace travesko::engine {

bool scriptFtpSend(const QString &localFile, const QString &host, int port, const QString &user,
    const QString &password, const QString &directory, const QString &fileName, QString &error,
    const std::function<bool()> &stopRequested = {});

} // namespace travesko::engine
