#pragma once
// The file operations that the remote helpers (make a path, current folder,
// change folder, scan sub-folders, existence by size, connection test,
// disconnect, abort) need of a connected FTP or SFTP session. The FTP client
// and the SFTP client each fill it in once; the helpers in
// common/paths/remote_helpers.h are written against it only, so both protocols get
// the same algorithm and only the trace texts differ.
//
// Contract for implementations:
// 1. Every call is made by the one thread that owns the session; only
//    abortTransfer() may come from another thread (a progress handler runs on
//    the owner's thread, a stop request on any).
// 2. No call raises; failures come back as travesko::Error with a message that
//    names the object and the reason and never holds a password.
// 3. Names come from the server and are data: listDir() never returns an entry
//    that is empty, ".", "..", or holds "/" or a control character (such
//    entries are dropped by the implementation and reported through its trace).

#include "platform/compat/result.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace travesko::remote {

// Which protocol a session speaks; the helpers' trace texts depend on it.
enum class RemoteProtocol { Ftp, SFtp };

enum class RemoteEntryKind { File, Directory, Link, Other };

struct RemoteEntry {
    QString name; // one path segment, safe (contract 3)
    RemoteEntryKind kind = RemoteEntryKind::File;
    qint64 size = -1; // -1 when the listing gives none
    QDateTime modified; // invalid when the listing gives none
};

// Answer of fileSize() when the server cannot tell (FTP: SIZE refused with 500/502/504).
inline constexpr qint64 kUnknownRemoteSize = -1;

class RemoteFiles {
public:
    virtual ~RemoteFiles() = default;

    virtual RemoteProtocol protocol() const = 0;

    // Whether the control connection (SSH socket) is open. Cheap, nothing
    // sent, never waits, never fails; FTP also reads what the server sent
    // unasked, and a session the server ended counts as closed.
    virtual bool isConnected() = 0;
    // Connects and logs in again with the session's current settings. SFTP
    // sessions that keep no account answer ErrorCode::Unsupported.
    virtual Status reconnect() = 0;

    // The server's current folder (FTP PWD; SFTP realpath of ".").
    virtual Result<QString> currentDir() = 0;
    // Changes the current folder; answers the folder now current as the server
    // resolved it (FTP: `dir` as given; SFTP: the realpath result).
    virtual Result<QString> changeDir(const QString &dir) = 0;
    // Creates one folder by its single name inside the current folder.
    virtual Status makeDir(const QString &name) = 0;
    // The entries of the folder just entered with changeDir(); `path` is its
    // full path for protocols that list by path (SFTP), FTP lists the current
    // folder.
    virtual Result<QList<RemoteEntry>> listDir(const QString &path) = 0;
    // The size of a file in bytes (64-bit); kUnknownRemoteSize when the server
    // does not say (refused, not supported). A missing file is an error
    // (ErrorCode::NotFound).
    virtual Result<qint64> fileSize(const QString &path) = 0;

    // Closes the session. A peer that already closed (orderly end or reset) is
    // no error: the answer is success.
    virtual Status disconnect() = 0;
    // Ends a running transfer (FTP ABOR) and closes the session; may be called
    // from another thread. SFTP sessions answer ErrorCode::Unsupported.
    virtual Status abortTransfer() = 0;
};

} // namespace travesko::remote
