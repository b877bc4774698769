/*
 * Writes files into the service folder without overwriting them in place. Each writer puts the
 * content into a hidden temporary file beside the target; renameInto then sets owner and mode
 * through a descriptor and renames the file over the target. Any failure removes the temporary
 * file and returns an Io error carrying the errno, Qt or SQLite text. copyFileReplacing streams a
 * plain file and fsyncs it, while backupDatabaseReplacing copies a live SQLite database with the
 * online backup API, retrying while a writer holds it.
 */
#include "desktop/service_control/export_files.h"

#include "platform/compat/errno_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace travesko::desktop {

namespace {

// Read size for the plain copy: 65536 bytes.
constexpr qint64 kCopyChunk = 1 << 16;
// Pause between retries of a busy backup step; with the default limit of 10000 ms this allows at
// most 500 retries.
constexpr int kBusyPauseMs = 20;

struct SqliteCloser {
    // Lets unique_ptr close a handle on every return path; sqlite3_close on null is a harmless
    // no-op.
    void operator()(sqlite3 *db) const noexcept { sqlite3_close(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

Error copyError(const QString &source, const QString &target, const QString &detail)
{
    return makeError(ErrorCode::Io, QStringLiteral("File copy error. File: %1 To: %2").arg(source, target), detail);
}

// A new, empty file beside `target`, mode 0600, that stays on disk.
Result<QString> temporaryBeside(const QString &target)
{
    // For the target /srv/app.ini the pattern is /srv/.app.ini.XXXXXX, with the X's replaced by
    // QTemporaryFile. Creating it in the same folder keeps the later rename within one file
    // system.
    QTemporaryFile temporary(QFileInfo(target).absolutePath() + QStringLiteral("/.") + QFileInfo(target).fileName()
        + QStringLiteral(".XXXXXX"));
    // Without this the file would be deleted when `temporary` goes out of scope, before anything
    // is written to it.
    temporary.setAutoRemove(false);
    if (!temporary.open())
        return makeError(
            ErrorCode::Io, QStringLiteral("Temporary file error. File: %1").arg(target), temporary.errorString());
    return temporary.fileName();
}

mode_t modeBits(QFileDevice::Permissions p)
{
    // Maps only the nine Owner, Group and Other flags; for example kPrivateFileMode gives 0600 and
    // kProgramFileMode gives 0755.
    mode_t m = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = { { QFileDevice::ReadOwner, S_IRUSR },
        { QFileDevice::WriteOwner, S_IWUSR }, { QFileDevice::ExeOwner, S_IXUSR }, { QFileDevice::ReadGroup, S_IRGRP },
        { QFileDevice::WriteGroup, S_IWGRP }, { QFileDevice::ExeGroup, S_IXGRP }, { QFileDevice::ReadOther, S_IROTH },
        { QFileDevice::WriteOther, S_IWOTH }, { QFileDevice::ExeOther, S_IXOTH } };
    for (const auto &[flag, bit] : bits) {
        if (p.testFlag(flag))
            m |= bit;
    }
    return m;
}

// Mode and owner are set through a descriptor of the temporary file itself
// (never by name): the folder may belong to the service's account, which
// could otherwise put a link in its place for root to follow.
Status renameInto(const QString &temporary, const QString &target, QFileDevice::Permissions mode,
    const std::optional<FileOwner> &owner)
{
    const QByteArray name = QFile::encodeName(temporary);
    bool ok = false;
    // O_NOFOLLOW makes the open fail if the name is a symlink, and fstat then confirms that it is
    // a regular file.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st { };
        // The chmod comes after the chown, so the mode set last is the one that remains.
        ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!owner || ::fchown(fd, owner->uid, owner->gid) == 0)
            && ::fchmod(fd, modeBits(mode)) == 0;
        ::close(fd);
    }
    // Renaming over an existing target on the same file system replaces it in one step, so the
    // service never sees a partial file.
    ok = ok && std::rename(name.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        // errno is read here, before QFile::remove can overwrite it.
        const QString detail = errnoText(errno);
        QFile::remove(temporary);
        return makeError(ErrorCode::Io, QStringLiteral("File rename error. File: %1").arg(target), detail);
    }
    return {};
}

} // namespace

Status copyFileReplacing(
    const QString &source, const QString &target, QFileDevice::Permissions mode, std::optional<FileOwner> owner)
{
    QFile in(source);
    // The source is opened first, so a missing source fails before any temporary file exists.
    if (!in.open(QIODevice::ReadOnly))
        return copyError(source, target, in.errorString());
    const Result<QString> temporary = temporaryBeside(target);
    if (!temporary)
        return temporary.error();
    QFile out(temporary.value());
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // An empty chunk before atEnd means a read failure, which ends the loop with ok false.
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // fsync puts the data on disk before the rename makes them visible; it needs the open handle,
    // so it has to come before close.
    ok = ok && out.flush() && ::fsync(out.handle()) == 0;
    // Prefers the writer's error text and falls back to the reader's.
    const QString detail = out.errorString().isEmpty() ? in.errorString() : out.errorString();
    out.close();
    if (!ok) {
        QFile::remove(temporary.value());
        return copyError(source, target, detail);
    }
    return renameInto(temporary.value(), target, mode, owner);
}

Status backupDatabaseReplacing(
    const QString &source, const QString &target, std::optional<FileOwner> owner, int busyLimitMs)
{
    if (!QFileInfo(source).isFile())
        return copyError(source, target, QStringLiteral("no such file"));
    sqlite3 *raw = nullptr;
    // Read-only and never created: a missing source must not appear empty.
    int rc = sqlite3_open_v2(QFile::encodeName(source).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Wrapped before rc is checked, because sqlite3_open_v2 can return a handle even when it
    // fails, and that handle must still be closed.
    SqlitePtr from(raw);
    if (rc != SQLITE_OK)
        return copyError(source, target, QString::fromUtf8(sqlite3_errstr(rc)));
    // Each step also waits up to this busy timeout on the source handle, in addition to the loop's
    // own pauses.
    sqlite3_busy_timeout(from.get(), busyLimitMs);

    const Result<QString> temporary = temporaryBeside(target);
    if (!temporary)
        return temporary.error();
    raw = nullptr;
    rc = sqlite3_open_v2(
        QFile::encodeName(temporary.value()).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqlitePtr to(raw);
    QString detail;
    if (rc == SQLITE_OK) {
        // When init fails, SQLite stores the error on the destination connection, so the message
        // is read from `to`.
        sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup) {
            detail = QString::fromUtf8(sqlite3_errmsg(to.get()));
            rc = SQLITE_ERROR;
        } else {
            // All pages in one step: one read transaction, one consistent
            // state. A writer that holds the lock makes the step wait.
            int waited = 0;
            // Only BUSY and LOCKED are retried, and retrying stops once the pauses add up to
            // busyLimitMs; DONE or any other code ends the loop at once.
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
                    waited += kBusyPauseMs;
                }
            } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < busyLimitMs);
            // finish is always called so the backup object is freed. After DONE its result decides
            // success; otherwise the step's error stands.
            const int finished = sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE)
                rc = finished;
            if (rc != SQLITE_OK)
                detail = QString::fromUtf8(sqlite3_errstr(rc));
        }
    } else {
        detail = QString::fromUtf8(sqlite3_errstr(rc));
    }
    // Closes the destination so the file is complete and unlocked before it is renamed or removed.
    to.reset();
    if (rc != SQLITE_OK) {
        QFile::remove(temporary.value());
        // A rollback journal left beside the failed copy is removed as well.
        QFile::remove(temporary.value() + QStringLiteral("-journal"));
        return copyError(source, target, detail);
    }
    // Databases are always installed with private mode, whatever the source's mode.
    return renameInto(temporary.value(), target, kPrivateFileMode, owner);
}

} // namespace travesko::desktop
