#include "common/paths/file_helpers.h"
#include "platform/compat/path_bytes.h"

#include "common/paths/masks.h"
#include "common/paths/paths.h"
#include "platform/compat/date_time.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"
#include "platform/compat/unique_fd.h"
#include "platform/os/file_in_use.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

QByteArray nativeName(const QString &path) { return compat::pathToBytes(path); }

// The directory text the file system is asked about: trimmed, trailing "/"
// removed, but the root stays "/".
QString directoryArgument(const QString &dir)
{
    const QString trimmed = compat::trim(dir);
    const QString bare = delTrailingBackslash(trimmed);
    return bare.isEmpty() && trimmed.startsWith(kPathSeparator) ? QString(kPathSeparator) : bare;
}

// The directory part of a file path, with its trailing "/"; empty without one.
QString directoryOf(const QString &file) { return file.left(file.lastIndexOf(kPathSeparator) + 1); }

bool isDirectory(const QString &dir) { return !dir.isEmpty() && QFileInfo(dir).isDir(); }

// Opens a directory for a walk. Below the top, `followLink` is false: O_NOFOLLOW
// refuses a symbolic link, also one that replaced the directory after we looked.
DirHandle openDirectory(int parentFd, const char *name, bool followLink)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(::openat(parentFd, name, flags));
    if (!fd.valid())
        return {};
    DIR *dir = ::fdopendir(fd.get());
    if (!dir)
        return {};
    fd.release(); // the DIR owns it now
    return DirHandle(dir);
}

// Calls visit(name, lstat of the entry) for every entry but "." and "..".
template <typename Visit> void forEachEntry(DIR *dir, Visit &&visit)
{
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat st = {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            visit(name, st);
    }
}

// Windows cleared the read-only attribute before a second try; the Linux
// counterpart is adding owner permissions, and only on entries we own.
// AT_SYMLINK_NOFOLLOW: never change the mode of whatever a link points to.
void addOwnerPermissions(int dirFd, const char *name, const struct stat &st, mode_t permissions)
{
    if (st.st_uid != ::geteuid() || (st.st_mode & permissions) == permissions)
        return;
    // Best effort: the second try says what still fails.
    [[maybe_unused]] const int changed
        = ::fchmodat(dirFd, name, (st.st_mode & 07777) | permissions, AT_SYMLINK_NOFOLLOW);
}

qint64 sizeBelow(DIR *dir, int depth)
{
    qint64 total = 0;
    forEachEntry(dir, [&](const char *name, const struct stat &st) {
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode) && depth < limits::kMaxWalkDepth) {
            if (const DirHandle sub = openDirectory(::dirfd(dir), name, false))
                total += sizeBelow(sub.get(), depth + 1);
        }
    });
    return total;
}

void deleteBelow(DIR *dir, const FileMask &mask, bool recursive, int depth)
{
    const int fd = ::dirfd(dir);
    forEachEntry(dir, [&](const char *name, const struct stat &st) {
        if (!S_ISDIR(st.st_mode)) {
            // A symbolic link is an entry like a file: deleting it leaves its target alone.
            if (!mask.matches(compat::pathFromBytes(name)))
                return;
            if (::unlinkat(fd, name, 0) != 0) {
                addOwnerPermissions(fd, name, st, S_IWUSR);
                ::unlinkat(fd, name, 0);
            }
        } else if (recursive && depth < limits::kMaxWalkDepth) {
            addOwnerPermissions(fd, name, st, S_IRWXU);
            if (const DirHandle sub = openDirectory(fd, name, false))
                deleteBelow(sub.get(), mask, recursive, depth + 1);
            ::unlinkat(fd, name, AT_REMOVEDIR); // fails while not empty, as intended
        }
    });
}

} // namespace

bool ensureDirExists(const QString &dir)
{
    try {
        const QString path = directoryArgument(dir);
        if (path.isEmpty())
            return false;
        return isDirectory(path) || QDir().mkpath(path);
    } catch (const std::exception &) {
        return false;
    }
}

bool ensureFileDirExists(const QString &file) { return ensureDirExists(directoryOf(compat::trim(file))); }

bool checkDirExists(const QString &dir) { return isDirectory(addTrailingBackslash(dir)); }

bool checkFileDirExists(const QString &file) { return isDirectory(directoryOf(file)); }

bool isDirWritable(const QString &dir)
{
    QByteArray name = nativeName(addTrailingBackslash(dir) + QStringLiteral("DWXXXXXX"));
    const UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    return fd.valid() && ::unlink(name.constData()) == 0;
}

bool applyFileDate(const QString &file, std::uint32_t fileDate)
{
    const auto value = compat::fileDateToDateTime(fileDate);
    if (!value)
        return false;
    const QByteArray name = nativeName(file);
    struct stat st = {};
    if (::stat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT; // access time unchanged
    times[1].tv_sec = static_cast<time_t>(compat::fromDateTime(*value).toSecsSinceEpoch());
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
}

qint64 getDirSize(const QString &dir)
{
    try {
        // The folder named by the caller may itself be a link; nothing below it is followed.
        const DirHandle top = openDirectory(AT_FDCWD, nativeName(dir).constData(), true);
        return top ? sizeBelow(top.get(), 0) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

bool isFileInUse(const Trace &trace, const QString &file) { return isFileInUse(trace, file, -1); }

bool isFileInUse(const Trace &trace, const QString &file, int heldFd)
{
    struct stat st = {};
    if (heldFd < 0 && (::stat(nativeName(file).constData(), &st) != 0 || S_ISDIR(st.st_mode)))
        return false;
    trace(QStringLiteral("IsFileInUse ") + file);
    bool inUse = false;
    const auto use = heldFd >= 0 ? os::checkOpenFileInUse(heldFd) : os::checkFileInUse(file);
    if (use) {
        inUse = use.value().inUse;
    } else {
        const QString detail = use.error().detail.isEmpty() ? QString() : QStringLiteral(": ") + use.error().detail;
        trace(QStringLiteral("IsFileInUse ") + file + QStringLiteral(" , exception error: ") + use.error().message
            + detail);
    }
    trace(QStringLiteral("IsFileInUse, ") + file
        + (inUse ? QStringLiteral(" File in use by another process")
                 : QStringLiteral(" File not used by another process")));
    return inUse;
}

bool delFile(const Trace &trace, bool enabled, const QString &file)
{
    if (!enabled)
        return true;
    try {
        const QByteArray name = nativeName(file);
        bool deleted = ::unlink(name.constData()) == 0;
        if (!deleted) {
            struct stat st = {};
            if (::lstat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                addOwnerPermissions(AT_FDCWD, name.constData(), st, S_IWUSR);
                deleted = ::unlink(name.constData()) == 0;
            }
        }
        trace(QStringLiteral("DelFile, Delete ") + file
            + (deleted ? QStringLiteral(" Succeeded") : QStringLiteral(" Failed")));
        return deleted;
    } catch (const std::exception &e) {
        trace(QStringLiteral("DelFile, Exception ") + QString::fromLocal8Bit(e.what()));
        return false;
    }
}

void deleteFilesByMask(const QString &dir, const QString &mask, bool recursive)
{
    try {
        const auto compiled = FileMask::compile(mask);
        if (!compiled)
            return; // a mask that cannot be read finds nothing
        const DirHandle top = openDirectory(AT_FDCWD, nativeName(dir).constData(), true);
        if (top)
            deleteBelow(top.get(), compiled.value(), recursive, 0);
    } catch (const std::exception &) {
        // no result, no trace
    }
}

bool getRemovableDrives(QStringList &list, const os::RemovableDriveSources &sources)
{
    list.clear();
    try {
        const auto drives = os::findRemovableDrives(sources);
        if (!drives)
            return false;
        for (const os::RemovableDrive &drive : drives.value())
            list.append(drive.rootPath);
        return !list.isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

void filterDrivesBySize(QStringList &list, bool addSizeText, bool largerEnabled, qint64 smallerLimitMB,
    qint64 largerLimitMB, bool smallerEnabled, const DriveSizeMB &sizeMB)
{
    if (!largerEnabled && !smallerEnabled && !addSizeText)
        return;
    try {
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            const qint64 size = sizeMB(list[i]);
            const bool keep = (!largerEnabled || size > largerLimitMB) && (!smallerEnabled || size < smallerLimitMB);
            if (!keep)
                list.removeAt(i);
            else if (addSizeText)
                list[i] += QStringLiteral("  Size: ") + QString::number(size) + QStringLiteral(" MByte");
        }
    } catch (const std::exception &) {
        list.clear();
    }
}

namespace {

Error folderError(const QString &path, const QString &reason, int errorNumber = 0)
{
    return makeError(ErrorCode::AccessDenied,
        QStringLiteral("Private folder refused. Folder: ") + path + QStringLiteral(" Reason: ") + reason,
        errorNumber ? errnoText(errorNumber) : QString());
}

} // namespace

Status ensurePrivateFolder(const QString &path)
{
    const QByteArray native = compat::pathToBytes(path);
    struct stat st { };
    // lstat: a link planted at the name is refused, not followed. A folder
    // that is there already (every rule of a start checks the shared one)
    // costs one look; a missing one is made, then looked at.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return folderError(path, QStringLiteral("cannot be examined"), errno);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return folderError(path, QStringLiteral("cannot be created"), errno);
        if (::lstat(native.constData(), &st) != 0)
            return folderError(path, QStringLiteral("cannot be examined"), errno);
    }
    if (S_ISLNK(st.st_mode))
        return folderError(path, QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return folderError(path, QStringLiteral("is not a folder"));
    if (st.st_uid != ::geteuid())
        return folderError(path, QStringLiteral("belongs to another user"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folderError(path, QStringLiteral("can be written by other users"));
    return Status::success();
}

} // namespace travesko
