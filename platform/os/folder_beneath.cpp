#include "platform/os/folder_beneath.h"

#include <QList>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace travesko::os {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// RESOLVE_BENEATH answers EAGAIN when a rename elsewhere raced with its check
// of ".."; a few more tries settle it.
constexpr int kRaceRetries = 8;

// Set once the kernel answered ENOSYS: it will not learn openat2 meanwhile.
std::atomic<bool> g_noOpenat2 { false };

// glibc 2.36 has no wrapper for openat2.
int openat2Beneath(int dirFd, const char *path)
{
    struct open_how how = {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN || attempt >= kRaceRetries)
            return int(fd);
    }
}

QList<QByteArray> componentsOf(const QByteArray &relative)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : relative.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    return parts;
}

// mkdirat that counts a name already there as done: the open after it tells
// whether that name is a usable folder.
bool makeFolder(int parentFd, const QByteArray &name)
{
    return ::mkdirat(parentFd, name.constData(), 0777) == 0 || errno == EEXIST;
}

// O_NOFOLLOW | O_DIRECTORY on a link answers ENOTDIR; the caller is told
// ELOOP, which says "a link" the way openat2 does.
UniqueFd openComponent(int parentFd, const QByteArray &name)
{
    UniqueFd fd(::openat(parentFd, name.constData(), kFolderFlags | O_NOFOLLOW));
    struct stat st = {};
    if (!fd.valid() && errno == ENOTDIR && ::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode))
        errno = ELOOP;
    return fd;
}

// One component at a time, refusing every link.
UniqueFd walk(int rootFd, const QByteArray &relative, bool create)
{
    UniqueFd current(::openat(rootFd, ".", kFolderFlags));
    if (!current.valid())
        return {};
    for (const QByteArray &part : componentsOf(relative)) {
        if (part == "..") {
            errno = EXDEV;
            return {};
        }
        UniqueFd next = openComponent(current.get(), part);
        if (!next.valid() && errno == ENOENT && create) {
            if (!makeFolder(current.get(), part))
                return {};
            next = openComponent(current.get(), part);
        }
        if (!next.valid())
            return {};
        current = std::move(next);
    }
    return current;
}

// openat2 from the root for the whole path; where something is missing and
// `create` asks for it, each prefix is opened from the root again (so a link
// staying inside keeps working) and its missing last folder made in the
// folder above it.
UniqueFd beneath(int rootFd, const QByteArray &relative, bool create)
{
    const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
    UniqueFd whole(openat2Beneath(rootFd, path.constData()));
    if (whole.valid() || errno != ENOENT || !create)
        return whole;
    UniqueFd current(openat2Beneath(rootFd, "."));
    QByteArray prefix;
    for (const QByteArray &part : componentsOf(relative)) {
        if (!current.valid())
            return {};
        prefix += prefix.isEmpty() ? part : '/' + part;
        UniqueFd next(openat2Beneath(rootFd, prefix.constData()));
        if (!next.valid() && errno == ENOENT) {
            if (part == ".." || !makeFolder(current.get(), part))
                return {};
            next.reset(openat2Beneath(rootFd, prefix.constData()));
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

UniqueFd openRootFolder(const QByteArray &root)
{
    return UniqueFd(::open(root.isEmpty() ? "." : root.constData(), kFolderFlags));
}

UniqueFd openFolderBeneath(int rootFd, const QByteArray &relative, bool create, BeneathResolve resolve)
{
    if (resolve == BeneathResolve::Kernel && !g_noOpenat2.load(std::memory_order_relaxed)) {
        UniqueFd fd = beneath(rootFd, relative, create);
        if (fd.valid() || errno != ENOSYS)
            return fd;
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    return walk(rootFd, relative, create);
}

bool leavesRoot(int error) { return error == EXDEV || error == ELOOP; }

} // namespace travesko::os
