#include "common/transfer/file_transfer.h"

#include "common/transfer/file_transfer_detail.h"
#include "platform/compat/path_bytes.h"
#include "platform/compat/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

// The shared pieces are declared in file_transfer_detail.h.
using namespace transfer_detail;

namespace {

// Whether the name in `dirFd` stands for the file `source` describes.
bool isSameFileAt(int dirFd, const QByteArray &name, const FileIdentity &source)
{
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(st).sameFile(source);
}

// Steps 2 to 5 of the copy: the data from `in` (already opened, identity in
// out.source) into a new file published as target, with the target folder
// flushed.
void copyAndPublish(int in, const PathParts &source, const PathParts &target, int targetDir,
    const TransferOptions &options, Outcome &out, const OpenSource *held = nullptr)
{
    const bool leased = held && held->leased;
    const std::unique_ptr<TempFile> temp = writeCopy(in, source, target, targetDir, options, out,
        held ? heldCopySource(*held, target, targetDir, {}) : HeldCopySource {});
    if (!temp)
        return;
    const QString what = quoted(source.path) + QStringLiteral(" to ") + quoted(target.path);
    // Delayed allocation reports a full disk here at the latest.
    if (::fdatasync(temp->fd()) != 0 && errno != EINVAL) {
        out.failErrno(errno, QStringLiteral("Cannot flush the copy of ") + what);
        return;
    }
    if (leased && writerArrived(in, source, out))
        return;
    if (const int error = temp->publish(target.name, options.overwrite, options.methods)) {
        out.failErrno(error, QStringLiteral("Cannot copy ") + what);
        return;
    }
    out.method = TransferMethod::Copied;
    if (const int error = flushFolder(targetDir)) {
        // The caller is told the copy failed, so nothing of it may stay.
        ::unlinkat(targetDir, target.name.constData(), 0);
        out.method = TransferMethod::None;
        out.failErrno(error, QStringLiteral("Cannot flush the folder ") + quoted(folderName(target)));
    }
}

// Deletes the source name (in the open folder `dir`) when it still stands for
// the file `before` describes; flushes the folder.
void removeIfUnchanged(const PathParts &source, int dir, const FileIdentity &before, Outcome &out, int leasedFd = -1)
{
    if (leasedFd >= 0 && writerArrived(leasedFd, source, out))
        return;
    // AT_FDCWD: the whole path. A name that has become a link is not the
    // file delivered: it is left alone, and so is what it points to.
    const QByteArray name = dir == AT_FDCWD ? compat::pathToBytes(source.path) : source.name;
    struct stat st = {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot delete ") + quoted(source.path));
        return;
    }
    if (!identityOf(st).unchangedFrom(before)) {
        out.sourceChanged = true;
        out.fail(TransferCode::SourceChanged, 0,
            quoted(source.path) + QStringLiteral(" changed while it was copied; it is kept"));
        return;
    }
    if (::unlinkat(dir, name.constData(), 0) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot delete ") + quoted(source.path));
        return;
    }
    // The target was flushed before this unlink was issued, so losing the
    // unlink to a power loss can only bring the input back (delivered twice),
    // never lose it: the source folder needs no flush of its own.
    out.sourceRemoved = true;
}

} // namespace

namespace transfer_detail {

bool moveByRename(const PathParts &source, int sourceDir, const PathParts &target, int targetDir,
    const TransferOptions &options, Outcome &out, const struct stat *held, FolderId sourceFolder, FolderId targetFolder)
{
    // Only a failure names the two paths.
    const auto cannotMove = [&]() -> QString {
        return QStringLiteral("Cannot move ") + quoted(source.path) + QStringLiteral(" to ") + quoted(target.path);
    };
    struct stat st = {};
    if (::fstatat(sourceDir, source.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.failErrno(errno, cannotMove());
        return true;
    }
    // A held source moves only while its name still stands for it.
    if (held && (st.st_dev != held->st_dev || st.st_ino != held->st_ino)) {
        out.fail(TransferCode::SourceChanged, 0,
            quoted(source.path)
                + (S_ISLNK(st.st_mode) ? QStringLiteral(" is a symbolic link now; it is not followed")
                                       : QStringLiteral(" is no longer the file found")));
        return true;
    }
    // A symbolic link moves as the link; FIFOs, sockets, devices and folders
    // are not files to deliver.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        out.fail(TransferCode::InvalidArgument, 0, quoted(source.path) + QStringLiteral(" is not a regular file"));
        return true;
    }
    out.source = identityOf(st);
    // Onto its own name, or another link of the same file: rename(2) would
    // answer success and leave both names, and the input would then be
    // deleted as moved. Another name can stand for the file only while it
    // has more than one link; with one, only its own name in its own folder.
    if ((source.name == target.name && sameFolder(sourceDir, sourceFolder, targetDir, targetFolder))
        || (st.st_nlink > 1 && isSameFileAt(targetDir, target.name, out.source))) {
        failSameFile(out, source.path, target.path);
        return true;
    }
    int error = 0;
    if (options.overwrite) {
        error = ::renameat(sourceDir, source.name.constData(), targetDir, target.name.constData()) == 0 ? 0 : errno;
        // rename(2) does nothing when both names are links to one file,
        // which needs a file with more than one link.
        struct stat left = {};
        if (error == 0 && st.st_nlink > 1
            && ::fstatat(sourceDir, source.name.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0
            && left.st_dev == st.st_dev && left.st_ino == st.st_ino)
            error = ::unlinkat(sourceDir, source.name.constData(), 0) == 0 ? 0 : errno;
    } else {
        error = renameNoReplace(sourceDir, source.name, targetDir, target.name, options.methods);
    }
    if (error == EXDEV)
        return false;
    if (error) {
        out.failErrno(error, cannotMove());
        return true;
    }
    out.method = TransferMethod::Renamed;
    out.sourceRemoved = true;
    // No flush: a rename within one file system moves no data and is atomic,
    // so after a power loss the file stands under one of its two names (both,
    // at worst, without a journal), never under none. A flush here would cost
    // a disk-cache flush per file and protect nothing against loss.
    return true;
}

} // namespace transfer_detail

FileIdentity fileIdentity(const QString &path)
{
    struct stat st = {};
    if (::stat(compat::pathToBytes(path).constData(), &st) != 0)
        return {};
    return identityOf(st);
}

TransferResult copyFile(const QString &sourcePath, const QString &targetPath, const TransferOptions &options)
{
    Outcome out;
    const std::optional<Job> job = prepare(sourcePath, targetPath, options, out);
    if (!job)
        return out;
    const UniqueFd in = openSource(job->source, out);
    if (in.valid())
        copyAndPublish(in.get(), job->source, job->target, job->targetDir.get(), options, out);
    return out;
}

TransferResult copyFile(
    const OpenSource &held, const QString &sourcePath, const QString &targetPath, const TransferOptions &options)
{
    Outcome out;
    const std::optional<Job> job = prepare(sourcePath, targetPath, options, out);
    if (job && heldIdentity(held, sourcePath, out))
        copyAndPublish(held.fd, job->source, job->target, job->targetDir.get(), options, out, &held);
    return out;
}

namespace {

// moveFile for a source given by path (`held` null) or held open in its folder.
TransferResult moveSource(
    const OpenSource *held, const QString &sourcePath, const QString &targetPath, const TransferOptions &options)
{
    Outcome out;
    const std::optional<Job> job = prepare(sourcePath, targetPath, options, out);
    if (!job)
        return out;
    PathParts source = job->source;
    const int targetDir = job->targetDir.get();
    if (options.terminated && options.terminated())
        return out.fail(
            TransferCode::Cancelled, 0, QStringLiteral("Move of ") + quoted(sourcePath) + QStringLiteral(" stopped"));
    UniqueFd ownDir;
    int sourceDir = -1;
    if (held) {
        source.name = held->name;
        sourceDir = held->dirFd;
    } else {
        ownDir = openSourceFolder(source, out);
        if (!ownDir.valid())
            return out;
        sourceDir = ownDir.get();
    }
    if (options.methods.rename
        && moveByRename(source, sourceDir, job->target, targetDir, options, out, held ? &held->attributes : nullptr,
            held ? FolderId { held->dirKnown, held->dirDevice, held->dirInode } : FolderId {}))
        return out;

    out = Outcome {};
    // A source that cannot be deleted afterwards would be copied again at
    // every scan; find out before copying.
    if (::faccessat(sourceDir, ".", W_OK, AT_EACCESS) != 0)
        return out.failErrno(
            errno, QStringLiteral("Cannot move ") + quoted(sourcePath) + QStringLiteral(" out of its folder"));
    UniqueFd opened;
    int in = -1;
    if (held) {
        if (!heldIdentity(*held, sourcePath, out))
            return out;
        in = held->fd;
    } else {
        opened = openSource(source, out);
        if (!opened.valid())
            return out;
        in = opened.get();
    }
    const bool leased = held && held->leased;
    copyAndPublish(in, source, job->target, targetDir, options, out, held);
    if (!out.ok())
        return out;
    // The target is published and flushed; only now may the source go.
    if (out.sourceChanged)
        out.fail(TransferCode::SourceChanged, 0, {});
    else
        removeIfUnchanged(source, sourceDir, out.source, out, leased ? held->fd : -1);
    if (out.code == TransferCode::SourceChanged)
        out.message = quoted(sourcePath) + QStringLiteral(" changed while it was copied to ") + quoted(targetPath)
            + QStringLiteral("; both are kept");
    return out;
}

} // namespace

TransferResult moveFile(const QString &sourcePath, const QString &targetPath, const TransferOptions &options)
{
    return moveSource(nullptr, sourcePath, targetPath, options);
}

TransferResult moveFile(
    const OpenSource &held, const QString &sourcePath, const QString &targetPath, const TransferOptions &options)
{
    if (held.dirFd < 0 || held.name.isEmpty())
        return moveSource(nullptr, sourcePath, targetPath, options);
    return moveSource(&held, sourcePath, targetPath, options);
}

TransferResult deleteSourceIfUnchanged(const QString &sourcePath, const FileIdentity &before)
{
    Outcome out;
    out.source = before;
    const std::optional<PathParts> source = splitPath(sourcePath);
    if (!source)
        return out.fail(TransferCode::InvalidArgument, 0, quoted(sourcePath) + QStringLiteral(" is not a file name"));
    // The name as given: a folder of its own would only cost two more calls.
    removeIfUnchanged(*source, AT_FDCWD, before, out);
    return out;
}

TransferResult deleteSourceIfUnchanged(const OpenSource &held, const QString &sourcePath, const FileIdentity &before)
{
    if (held.dirFd < 0 || held.name.isEmpty())
        return deleteSourceIfUnchanged(sourcePath, before);
    Outcome out;
    out.source = before;
    const PathParts source { sourcePath, {}, held.name };
    removeIfUnchanged(source, held.dirFd, before, out, held.leased ? held.fd : -1);
    return out;
}

} // namespace travesko
