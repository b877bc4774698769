#pragma once
// What differs between the FTP and SFTP getters of a remote source
// (remote_getter.h): an adapter per protocol and the texts it gives the
// shared steps.

#include "common/paths/locations.h"
#include "engine/scan/scan_cycle_context.h"
#include "platform/remote/remote_files.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace travesko::engine {

// The texts a protocol gives the shared steps.
struct RemoteGetTexts {
    QString tag; // "[FtpGet] " / "[SFtpGet] "
    QString connecting; // "Connecting Ftp Server.."
    QString adjusting; // "Adjusting FtpGet Tempory Dir to: "
    QString directory; // "ditDirectory " / "SSH_FILEXFER_TYPE_DIRECTORY "
    QString link; // "ditSymbolicLink " / "SSH_FILEXFER_TYPE_SYMLINK "
    QString getException; // "[FtpGet] Get Exception Error: " / "[SFtpGet] Get Exception Error "
    QString renameAnnounce; // "[FtpGet] Rename ftp://" + host:port / "[SFtpGet] Rename ftp://"
};

// What differs between FTP and SFTP.
class RemoteGetAdapter {
public:
    virtual ~RemoteGetAdapter() = default;

    virtual const RemoteGetTexts &texts() const = 0;
    // "ftp://host:port" for FTP, empty for SFTP: what stands before remote
    // paths in the result lines.
    virtual QString remotePrefix() const = 0;
    // CheckUseMoveFile's destination kind (Ftp or SFtp).
    virtual LocationKind moveFileKind() const = 0;

    // Step 0: connect when not connected, with `account` (password unhidden).
    virtual void connect(const CycleContext &ctx, const FtpLocation &account) = 0;
    virtual remote::RemoteFiles &files() = 0;
    // Step 3: listing form, compression, socket buffers.
    virtual void prepare(const CycleContext &ctx) = 0;
    // The entries of `dir`, just entered.
    virtual Result<QList<remote::RemoteEntry>> list(const QString &dir) = 0;
    // After each entry and each folder: still connected (FTP reconnects once
    // and changes back into `dir`; SFTP tests its socket).
    virtual bool stillConnected(const CycleContext &ctx, const QString &dir) = 0;
    // Downloads dir/name into `localTmp` (overwriting it, or continuing it
    // when the protocol and the rule resume); `size` is the listing's (or the
    // server's answer to a size request; -1 when unknown) and `modified` the
    // listing's date (invalid when none).
    virtual Status download(const CycleContext &ctx, const QString &dir, const QString &name, qint64 size,
        const QDateTime &modified, const QString &localTmp)
        = 0;
    // Whether a finished download must have exactly the listed size (not for
    // ASCII transfers, which change line ends).
    virtual bool sizeMustMatch() const = 0;
    // The server-side verification of a download (FTP); true when it passed
    // or is not done.
    virtual bool verify(const CycleContext &ctx, const QString &remotePath, const QString &finalPath,
        const QString &localTmp, const CycleFile &file, const QString &tempDir)
        = 0;
    virtual Status remove(const QString &path) = 0;
    // The deletes of a committed group: one outcome per path, in order. The
    // default deletes one after the other; SFTP sends them together.
    virtual std::vector<Status> removeAll(const QStringList &paths);
    virtual Status rename(const QString &from, const QString &to, bool failIfExists) = 0;
    // Step 99.
    virtual void disconnect(const CycleContext &ctx) = 0;
    // Ends the session; errors ignored.
    virtual void release() = 0;
    // Any thread: ends the wait the scan is blocked in (a stop of the rule).
    virtual void cancel() = 0;
    // The scan's thread, before the scan: forgets an earlier cancel.
    virtual void clearCancel() = 0;
    // Disconnects a session still open: the outcome, or nothing when none is.
    virtual std::optional<Status> closeSession() = 0;

    // One more connection to the same server, for the scan's pool: a fresh
    // adapter of the same kind for the same rule; its session ends with it.
    // Null where the rule's settings keep to one connection.
    virtual std::unique_ptr<RemoteGetAdapter> another(const RuleSettings &s) const = 0;
    // A pooled connection: connects when not connected and prepares the
    // session (step 3) without writing lines; the outcome.
    virtual Status connectQuietly(const CycleContext &ctx, const FtpLocation &account) = 0;
    // Makes `dir` the folder a download's name is taken in (FTP's RETR names
    // are relative); a pooled connection calls it before each download.
    virtual bool enterFolder(const CycleContext &ctx, const QString &dir) = 0;
    // Whether a download's name is taken in the connection's current folder.
    virtual bool relativeNames() const = 0;
};

} // namespace travesko::engine
