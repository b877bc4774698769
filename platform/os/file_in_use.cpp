#include "platform/os/file_in_use.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::os {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

enum class LeaseAnswer { Free, Held, Unknown };

// A write lease is granted only when ours is the one open descriptor of the
// file (see fcntl(2), "Leases"). While we hold it, another process opening the
// file breaks the lease and the kernel signals us, SIGIO unless F_SETSIG names
// another signal. SIGIO would end the process, so the break is sent as SIGURG,
// whose default is to be ignored; the lease is given back at once.
LeaseAnswer probeWithLease(int fd)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return LeaseAnswer::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return LeaseAnswer::Free;
    }
    // EAGAIN: someone else has it open. EACCES/EPERM (not our file, no
    // CAP_LEASE) and EINVAL (no leases on this file system): cannot tell.
    return errno == EAGAIN ? LeaseAnswer::Held : LeaseAnswer::Unknown;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Looks through every /proc/<pid>/fd we may read for a descriptor of `target`.
Result<bool> scanProcFds(const struct stat &target)
{
    UniqueDir proc(::opendir("/proc"));
    if (!proc)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot read /proc"), errnoText(errno));
    while (const dirent *process = ::readdir(proc.get())) {
        if (!isNumber(process->d_name))
            continue;
        const QByteArray fdPath = QByteArrayLiteral("/proc/") + process->d_name + QByteArrayLiteral("/fd");
        UniqueDir fds(::opendir(fdPath.constData()));
        if (!fds)
            continue; // ended meanwhile, or another user's process
        while (const dirent *entry = ::readdir(fds.get())) {
            if (!isNumber(entry->d_name))
                continue;
            struct stat st = {};
            // Following the /proc link reaches the open file itself.
            if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && sameFile(st, target))
                return true;
        }
    }
    return false;
}

Error notFound(const QString &path)
{
    return makeError(ErrorCode::NotFound, QStringLiteral("File not found. File: ") + path);
}

} // namespace

Result<FileUse> checkFileInUse(const QString &path, InUseProbe probe)
{
    const QByteArray name = QFile::encodeName(path);
    if (probe == InUseProbe::Auto) {
        // O_NONBLOCK: a lease held by someone else makes the open fail at once
        // instead of waiting for the lease-break time-out.
        const int raw = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (raw < 0 && errno == EWOULDBLOCK)
            return FileUse { true, InUseProbe::Auto };
        if (raw < 0 && errno == ENOENT)
            return notFound(path);
        if (raw >= 0) {
            const UniqueFd fd(raw);
            struct stat st = {};
            if (::fstat(raw, &st) == 0 && S_ISREG(st.st_mode)) {
                switch (probeWithLease(raw)) {
                case LeaseAnswer::Free:
                    return FileUse { false, InUseProbe::Auto };
                case LeaseAnswer::Held:
                    return FileUse { true, InUseProbe::Auto };
                case LeaseAnswer::Unknown:
                    break;
                }
            }
        }
    }

    // Our own probe descriptor is closed by now, so it cannot count.
    struct stat target = {};
    if (::stat(name.constData(), &target) != 0) {
        if (errno == ENOENT)
            return notFound(path);
        return makeError(ErrorCode::Io, QStringLiteral("Cannot examine file. File: ") + path, errnoText(errno));
    }
    const auto held = scanProcFds(target);
    if (!held)
        return held.error();
    return FileUse { held.value(), InUseProbe::ProcScan };
}

} // namespace travesko::os
