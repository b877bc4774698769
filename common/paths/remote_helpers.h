#pragma once
// Helpers on a connected FTP or SFTP session (platform/remote/remote_files.h):
// make a remote path, current folder, change folder, the recursive sub-folder
// scan, existence by size, connection test, disconnect, abort.
//
// Each takes the caller's Trace (step text and debug flag) and writes its
// trace lines through it; none fails by exception: they answer false, an
// empty result or an error text, as each says. The FTP and the SFTP twin of a
// helper are one function: the session's protocol() picks the trace texts.
//
// Guarantees beyond the plain algorithm:
// 1. The scan never goes deeper than limits::kMaxRemoteScanDepth levels and
//    never enters a folder it has entered before in the same scan (as the
//    session names it after the change), whatever depth the rule asks for: a
//    server that lists links as folders, or lies, cannot make it loop.
// 2. Names from listings are used as they are: never trimmed, and "\" in a
//    name stays a character, never becomes a path separator.
// 3. Existence answers "unknown" when the server cannot tell (SIZE refused, an
//    error other than "not found"); callers that must not overwrite treat it
//    as a failure.

#include "common/logs/debug_trace.h"
#include "common/paths/masks.h"
#include "platform/remote/remote_files.h"

#include <QString>
#include <QStringList>

namespace travesko {

using remote::RemoteFiles;

// Creates `path` level by level below `root`, each level from inside its
// parent; true when the last level could be entered. An empty path is false;
// empty levels ("a//b") are passed over.
bool ftpMakeDir(const Trace &trace, RemoteFiles &client, const QString &root, const QString &path);
// A light request that proves the session answers (PWD).
bool ftpRetrieveCurrentDir(const Trace &trace, RemoteFiles &client);
// An empty folder (after trimming, "\" to "/", trailing "/" off) means "/".
bool ftpChangeDir(const Trace &trace, RemoteFiles &client, const QString &dir);
// Appends the sub-folders of `dir` that pass the masks, descending as the
// depths allow. Callers start with currentDepth 0 and masksPassed false.
void ftpScanDir(const Trace &trace, RemoteFiles &client, const QString &dir, QStringList &subDirs,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, int maxScanDepth, int currentDepth, int maskDepth,
    bool masksPassed);

enum class RemoteExistence { Absent, Exists, Unknown };
// A size above 0 exists; 0 bytes and "not found" are absent; see guarantee 3.
RemoteExistence ftpFileExist(const Trace &trace, RemoteFiles &client, const QString &dir, const QString &fileName);
bool checkFtpConnected(const Trace &trace, RemoteFiles &client, bool reconnect);
// `resultText` gets the error text, empty when the session closed cleanly or
// the peer had already closed it. `success` is set false (kept for callers
// that pass it; no path sets it true).
void ftpDisconnect(const Trace &trace, RemoteFiles &client, QString &resultText, bool &success);
// With `abort` set, ends the running transfer (ABOR) and the session.
void ftpAbort(const Trace &trace, RemoteFiles &client, bool abort, QString &resultText);

// The SFTP twins: the same functions, named as the callers of the SFTP side
// know them; the session's protocol() gives their texts.
inline bool sftpMakeDir(const Trace &trace, RemoteFiles &client, const QString &root, const QString &path)
{
    return ftpMakeDir(trace, client, root, path);
}
inline bool sftpRetrieveCurrentDir(const Trace &trace, RemoteFiles &client)
{
    return ftpRetrieveCurrentDir(trace, client);
}
inline bool sftpChangeDir(const Trace &trace, RemoteFiles &client, const QString &dir)
{
    return ftpChangeDir(trace, client, dir);
}
inline void sftpScanDir(const Trace &trace, RemoteFiles &client, const QString &dir, QStringList &subDirs,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, int maxScanDepth, int currentDepth, int maskDepth,
    bool masksPassed)
{
    ftpScanDir(
        trace, client, dir, subDirs, includeMasks, excludeMasks, maxScanDepth, currentDepth, maskDepth, masksPassed);
}
inline RemoteExistence sftpFileExist(
    const Trace &trace, RemoteFiles &client, const QString &dir, const QString &fileName)
{
    return ftpFileExist(trace, client, dir, fileName);
}
inline bool checkSFtpConnected(const Trace &trace, RemoteFiles &client, bool reconnect)
{
    return checkFtpConnected(trace, client, reconnect);
}
inline void sftpDisconnect(const Trace &trace, RemoteFiles &client, QString &resultText, bool &success)
{
    ftpDisconnect(trace, client, resultText, success);
}

} // namespace travesko
