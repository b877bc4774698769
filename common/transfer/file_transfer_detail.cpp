// The paths and folders of a transfer, its source's identity and the failures
// it reports. The new file is in transfer_temp_file.cpp, the copying of the
// data in transfer_copy_data.cpp.

#include "common/transfer/file_transfer_detail.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"
#include "platform/compat/unique_fd.h"
#include "platform/os/file_in_use.h"
#include "platform/os/folder_beneath.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace travesko {

using namespace transfer_detail;

namespace {

TransferCode codeOfErrno(int error)
{
    switch (error) {
    case EEXIST:
    case ENOTEMPTY:
        return TransferCode::Exists;
    case ENOENT:
    case ENOTDIR:
        return TransferCode::NotFound;
    case ENOSPC:
    case EDQUOT:
        return TransferCode::NoSpace;
    case EFBIG:
        return TransferCode::TooLarge;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return TransferCode::AccessDenied;
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
    case EINVAL:
        return TransferCode::InvalidArgument;
    default:
        return TransferCode::Io;
    }
}

// The identity of the open folder `fd` as given, else as it answers now.
bool folderIdOf(int fd, FolderId &id)
{
    if (id.known)
        return true;
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return false;
    id = { true, st.st_dev, st.st_ino };
    return true;
}

} // namespace

namespace transfer_detail {

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

FileIdentity identityOf(const struct stat &st)
{
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.blocks = qint64(st.st_blocks);
    return id;
}

std::optional<PathParts> splitPath(const QString &path)
{
    const QByteArray bytes = compat::pathToBytes(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    PathParts parts { path, {}, bytes.mid(slash + 1) };
    parts.dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    if (parts.name.isEmpty() || parts.name == "." || parts.name == ".." || bytes.contains('\0'))
        return std::nullopt;
    return parts;
}

QString folderName(const PathParts &parts) { return compat::pathFromBytes(parts.dir); }

TransferResult &Outcome::fail(TransferCode failCode, int error, const QString &text)
{
    code = failCode;
    osError = error;
    message = error ? text + QStringLiteral(": ") + errnoText(error) : text;
    return *this;
}

TransferResult &Outcome::failErrno(int error, const QString &text) { return fail(codeOfErrno(error), error, text); }

UniqueFd openFolder(const QByteArray &dir)
{
    return UniqueFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// fsync of a folder makes the names created or removed in it durable. A file
// system that cannot flush folders (EINVAL) has nothing more to offer.
int flushFolder(int dirFd)
{
    if (::fsync(dirFd) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

TransferResult &failSameFile(Outcome &out, const QString &source, const QString &target)
{
    return out.fail(TransferCode::SameFile, 0,
        quoted(target) + QStringLiteral(" is ") + quoted(source) + QStringLiteral(" itself; nothing is written"));
}

QString quoted(const QString &path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

// Opens the source for a copy and notes its identity.
UniqueFd openSource(const PathParts &source, Outcome &out)
{
    // O_NONBLOCK: a FIFO under the source name must not hold the caller until
    // some writer opens it; it is refused below.
    // O_NOFOLLOW: a source name that is a link is not the file to copy.
    UniqueFd in(::open(
        compat::pathToBytes(source.path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!in.valid()) {
        out.failErrno(errno, QStringLiteral("Cannot open ") + quoted(source.path));
        return {};
    }
    struct stat st = {};
    if (::fstat(in.get(), &st) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot read the attributes of ") + quoted(source.path));
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        out.fail(TransferCode::InvalidArgument, 0, quoted(source.path) + QStringLiteral(" is not a regular file"));
        return {};
    }
    // O_NONBLOCK stays: reads of a regular file ignore it.
    out.source = identityOf(st);
    return in;
}

// The job, or nothing with the failure in `out`.
bool splitBoth(const QString &sourcePath, const QString &targetPath, std::optional<PathParts> &source,
    std::optional<PathParts> &target, Outcome &out)
{
    source = splitPath(sourcePath);
    target = splitPath(targetPath);
    for (const auto &[parts, path] : { std::pair { &source, &sourcePath }, std::pair { &target, &targetPath } }) {
        if (!*parts) {
            out.fail(TransferCode::InvalidArgument, 0, quoted(*path) + QStringLiteral(" is not a file name"));
            return false;
        }
    }
    return true;
}

std::optional<Job> prepare(
    const QString &sourcePath, const QString &targetPath, const TransferOptions &options, Outcome &out)
{
    std::optional<PathParts> source;
    std::optional<PathParts> target;
    if (!splitBoth(sourcePath, targetPath, source, target, out))
        return std::nullopt;
    UniqueFd targetDir = openTargetFolder(*target, options.targetRoot, out);
    if (!targetDir.valid())
        return std::nullopt;
    return Job { std::move(*source), std::move(*target), std::move(targetDir) };
}

UniqueFd openTargetFolder(const PathParts &target, const QString &root, Outcome &out)
{
    const QString cannotOpen = QStringLiteral("Cannot open the target folder ") + quoted(folderName(target));
    if (root.isEmpty()) {
        UniqueFd dir = openFolder(target.dir);
        if (!dir.valid())
            out.failErrno(errno, cannotOpen);
        return dir;
    }
    QByteArray rootBytes = QFile::encodeName(root);
    while (rootBytes.size() > 1 && rootBytes.endsWith('/'))
        rootBytes.chop(1);
    const QByteArray &dir = target.dir;
    const bool atRoot = dir == rootBytes;
    const bool below = rootBytes == "/" ? dir.startsWith('/') : dir.startsWith(QByteArray(rootBytes + '/'));
    if (!atRoot && !below) {
        out.fail(TransferCode::AccessDenied, 0, cannotOpen + QStringLiteral(": it is not in ") + quoted(root));
        return {};
    }
    const UniqueFd rootFd = os::openRootFolder(rootBytes);
    if (!rootFd.valid()) {
        out.failErrno(errno, QStringLiteral("Cannot open the folder ") + quoted(root));
        return {};
    }
    const QByteArray relative = atRoot ? QByteArray() : dir.mid(rootBytes == "/" ? 1 : rootBytes.size() + 1);
    UniqueFd folder = os::openFolderBeneath(rootFd.get(), relative, false);
    if (folder.valid())
        return folder;
    const int error = errno;
    if (os::leavesRoot(error))
        out.fail(TransferCode::AccessDenied, error,
            cannotOpen + QStringLiteral(": a link in it leads out of ") + quoted(root));
    else
        out.failErrno(error, cannotOpen);
    return {};
}

UniqueFd openSourceFolder(const PathParts &source, Outcome &out)
{
    UniqueFd dir = openFolder(source.dir);
    if (!dir.valid())
        out.failErrno(errno, QStringLiteral("Cannot open the folder of ") + quoted(source.path));
    return dir;
}

bool writerArrived(int leasedFd, const PathParts &source, Outcome &out)
{
    if (os::leaseStillHeld(leasedFd))
        return false;
    out.sourceChanged = true;
    out.fail(TransferCode::SourceChanged, 0,
        quoted(source.path) + QStringLiteral(" was opened for writing while it was delivered; it is kept"));
    return true;
}

bool heldIdentity(const OpenSource &held, const QString &sourcePath, Outcome &out)
{
    if (held.fd < 0) {
        out.failErrno(EBADF, QStringLiteral("Cannot read the attributes of ") + quoted(sourcePath));
        return false;
    }
    // As the caller last asked them: a change since then shows as a change
    // during the copy, which keeps a moved input.
    const struct stat &st = held.attributes;
    if (!S_ISREG(st.st_mode)) {
        out.fail(TransferCode::InvalidArgument, 0, quoted(sourcePath) + QStringLiteral(" is not a regular file"));
        return false;
    }
    out.source = identityOf(st);
    return true;
}

bool sameFolder(int a, FolderId idA, int b, FolderId idB)
{
    return folderIdOf(a, idA) && folderIdOf(b, idB) && idA.device == idB.device && idA.inode == idB.inode;
}

} // namespace transfer_detail

} // namespace travesko
