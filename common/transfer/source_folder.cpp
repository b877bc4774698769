/*
 * Opens a rule's source folders and input files without following symbolic links below the input
 * folder. OpenSourceFolder walks down from the root one name at a time with openat, keeps only the
 * innermost descriptor and records its identity and times. holdInputFile opens a file relative to
 * that descriptor and stores its attributes in a HeldInput, whose shared pointer keeps the folder
 * open. source, nameIsHeld and heldReadPath then answer from the held descriptor rather than from
 * the path.
 */
#include "common/transfer/source_folder.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace travesko {

namespace {

// O_NOFOLLOW is added only for the names below the root, so the root itself may be a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK keeps the open from waiting on a pipe that has taken the file's place; fstat then
// reports it as NotRegular.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

QString withSlash(const QString &folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// A name on the way that is a link (or no folder) now: InvalidArgument; a
// folder gone since it was listed: NotFound.
Error folderError(const QString &folder, int error)
{
    const QString reason = errnoText(error);
    // O_NOFOLLOW reports a link as ELOOP and O_DIRECTORY reports a non-folder as ENOTDIR, so
    // either means the name has changed kind.
    if (error == ELOOP || error == ENOTDIR)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Folder ") + folder
                + QStringLiteral(" is reached through a symbolic link now; not followed"),
            reason);
    return makeError(error == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
        QStringLiteral("Cannot open the folder ") + folder, reason);
}

} // namespace

Result<std::shared_ptr<const SourceFolder>> OpenSourceFolder(const QString &root, const QString &folder)
{
    const QString top = withSlash(root);
    const QString wanted = withSlash(folder);
    // Both paths end in "/", so a root "/data/" is never taken as a prefix of "/database/x/".
    if (!wanted.startsWith(top))
        return makeError(ErrorCode::InvalidArgument, wanted + QStringLiteral(" is not below ") + top);
    UniqueFd fd(::open(compat::pathToBytes(top).constData(), kFolderFlags));
    if (!fd.valid())
        return folderError(wanted, errno);
    // Example: root "/in/" and folder "/in/a//b/" give the names "a" and "b", because the empty
    // part is skipped.
    const QStringList names = wanted.mid(top.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // A ".." could climb above the root, so both dot names are refused.
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return makeError(ErrorCode::InvalidArgument, wanted + QStringLiteral(" leaves ") + top);
        UniqueFd next(::openat(fd.get(), compat::pathToBytes(name).constData(), kFolderFlags | O_NOFOLLOW));
        if (!next.valid())
            return folderError(wanted, errno);
        // Each step replaces the parent descriptor, so only the deepest folder stays open.
        fd = std::move(next);
    }
    // The identity is read from the open descriptor, so it describes the folder actually reached.
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return folderError(wanted, errno);
    auto opened = std::make_shared<SourceFolder>();
    opened->path = wanted;
    opened->fd = std::move(fd);
    opened->device = st.st_dev;
    opened->inode = st.st_ino;
    opened->modified = st.st_mtim;
    opened->changed = st.st_ctim;
    return std::shared_ptr<const SourceFolder>(std::move(opened));
}

HoldOutcome holdInputFile(
    const std::shared_ptr<const SourceFolder> &folder, const QString &name, HeldInput &held, int &error)
{
    error = 0;
    // Folder and name are set before the open, so they stay filled even when the hold fails.
    held.folder = folder;
    held.name = compat::pathToBytes(name);
    held.fd.reset(::openat(folder->fd.get(), held.name.constData(), kFileFlags));
    if (held.fd.valid()) {
        if (::fstat(held.fd.get(), &held.attributes) != 0) {
            error = errno;
            return HoldOutcome::Failed;
        }
        // A folder, pipe or device opens too, since O_NOFOLLOW refuses only links; this check
        // tells it apart.
        return S_ISREG(held.attributes.st_mode) ? HoldOutcome::Held : HoldOutcome::NotRegular;
    }
    error = errno;
    switch (error) {
    case ENOENT:
        return HoldOutcome::Gone;
    case ELOOP:
        return HoldOutcome::Link;
    case EACCES:
    case EPERM:
        // Not ours to read; a move may still rename it. Seen without
        // following, it must be a regular file.
        if (::fstatat(folder->fd.get(), held.name.constData(), &held.attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            // A name removed between the open and this look still counts as Gone.
            return error == ENOENT ? HoldOutcome::Gone : HoldOutcome::Failed;
        }
        if (S_ISLNK(held.attributes.st_mode))
            return HoldOutcome::Link;
        // Held here with fd left at -1, the attributes come from a look that did not follow links.
        return S_ISREG(held.attributes.st_mode) ? HoldOutcome::Held : HoldOutcome::NotRegular;
    default:
        return HoldOutcome::Failed;
    }
}

OpenSource HeldInput::source(bool askAgain) const
{
    OpenSource open;
    open.fd = fd.get();
    open.attributes = attributes;
    // Without a descriptor, the held attributes are used whatever askAgain says.
    if (askAgain && fd.valid())
        ::fstat(fd.get(), &open.attributes);
    open.dirFd = folder ? folder->fd.get() : -1;
    open.name = name;
    if (folder) {
        open.dirKnown = true;
        open.dirDevice = folder->device;
        open.dirInode = folder->inode;
    }
    return open;
}

bool HeldInput::nameIsHeld() const
{
    struct stat st = {};
    // Device and inode of the name, seen without following, must match the held file. A replaced
    // file, a link or a removed name answers false.
    return folder && ::fstatat(folder->fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && st.st_dev == attributes.st_dev && st.st_ino == attributes.st_ino;
}

QString heldReadPath(const HeldInput *held, const QString &path)
{
    // When nothing is held, or the file is held without a descriptor, readers use the path itself.
    if (!held || !held->fd.valid())
        return path;
    // Example: descriptor 7 gives "/proc/self/fd/7", which still reaches the held file after its
    // name is renamed or removed.
    return QStringLiteral("/proc/self/fd/") + QString::number(held->fd.get());
}

} // namespace travesko
