#pragma once
// What a protocol (FTP, SFTP) gives the delivery steps they share
// (delivery_remote.h) and the pool of extra connections (delivery_lanes.h).

#include "common/paths/locations.h"
#include "common/scan/load_balancing.h"
#include "engine/rule/rule_settings.h"
#include "engine/scan/cycle_environment.h"
#include "platform/compat/result.h"
#include "platform/remote/remote_files.h"

#include <QString>

#include <memory>
#include <optional>

namespace travesko::engine {

class CycleContext;
struct CycleFile;

// What a protocol gives the shared steps.
class UploadClient {
public:
    virtual ~UploadClient() = default;
    virtual remote::RemoteFiles &files() = 0;
    virtual bool connected() = 0;
    // The account the session was opened with, to tell whether another
    // server's entry needs a new session.
    virtual bool sameAccount(const FtpLocation &login) const = 0;
    // Opens the session for `login` (level-10 line and level-1 error by the
    // caller); the error's message names the reason, never the password.
    virtual Status connect(const RuleSettings &s, const FtpLocation &login) = 0;
    // After the connection check, at each file: the session's modes (FTP:
    // MLSD, compression, buffers) with their lines; nothing for SFTP.
    virtual void prepare(const RuleSettings &, const CycleLog &) { }
    // The folder the session is in when the client knows it for sure (a
    // change into it succeeded on this session and nothing has moved the
    // session since); none otherwise.
    virtual std::optional<QString> knownFolder() const { return std::nullopt; }
    // A change into `folder` succeeded on this session (a client that does
    // not know it by itself keeps it for knownFolder()).
    virtual void enteredFolder(const QString & /*folder*/) { }
    // Ends the session; its message (empty when clean).
    virtual QString disconnect() = 0;
    // Stores `source` from byte `from` on as `remotePath` (a full path),
    // appending when `append`; the bytes the server acknowledged.
    virtual Result<qint64> put(const QString &source, const QString &remotePath, bool append, qint64 from) = 0;
    // The size of a remote file; -1 when the server does not tell.
    virtual Result<qint64> size(const QString &remotePath) = 0;
    // Whether `stored` bytes on the server are the whole of the `sent` bytes
    // of `source`: the same count, unless the transfer lets the server write
    // its own line ends (FTP TYPE A).
    virtual bool holdsWhole(const QString & /*source*/, qint64 sent, qint64 stored) { return stored == sent; }
    // Renames, replacing an existing target.
    virtual Status replace(const QString &from, const QString &to) = 0;
    // The next put() on this session stores a new file as `remotePath` (a
    // partial name, from byte 0): a client may send its opening along with
    // the next replace(), which saves that upload a round trip. Empty: none
    // known. Nothing else changes: a put() to another name works as before.
    virtual void expectPut(const QString & /*remotePath*/) { }
    virtual Status remove(const QString &remotePath) = 0;
    // The server-side check after a successful upload (FTP); true when it
    // passed or is not asked for.
    // Counts a destination's files for intelligent balancing.
    virtual RemoteFileCounter fileCounter(const RuleSettings &s) = 0;
    virtual bool verify(
        const CycleContext &, const CycleFile &, const QString & /*source*/, const QString & /*remotePath*/)
    {
        return true;
    }
    // Any thread: ends the wait the session is blocked in (a stop of the rule).
    virtual void cancel() { }
    // The delivering thread, before new work: forgets an earlier cancel.
    virtual void clearCancel() { }
    // Whether uploads of a rule with settings `s` may go on several
    // connections at once (delivery_lanes.h); active-mode FTP keeps to one.
    virtual bool pools(const RuleSettings & /*s*/) const { return false; }
    // A client of the same kind for one more connection, not connected;
    // none when the kind keeps to one.
    virtual std::unique_ptr<UploadClient> another() { return nullptr; }
};

} // namespace travesko::engine
