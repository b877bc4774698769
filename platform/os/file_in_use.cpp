#include "platform/os/file_in_use.h"
#include "platform/compat/path_bytes.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// A write lease (F_WRLCK) is granted only when ours is the one open
// descriptor of the file, a read lease (F_RDLCK, on a read-only descriptor)
// only while nobody has it open for writing (see fcntl(2), "Leases"). While
// we hold one, another process opening the file breaks the lease and the
// kernel signals us, SIGIO unless F_SETSIG names another signal. SIGIO would
// end the process, so the break is sent as SIGURG, whose default is to be
// ignored; the lease is given back at once.
LeaseAnswer probeWithLease(int fd, int lease = F_WRLCK)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return LeaseAnswer::Unknown;
    if (::fcntl(fd, F_SETLEASE, lease) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return LeaseAnswer::Free;
    }
    // EAGAIN: someone else has it open. EACCES/EPERM (not our file, no
    // CAP_LEASE) and EINVAL (no leases on this file system): cannot tell.
    return errno == EAGAIN ? LeaseAnswer::Held : LeaseAnswer::Unknown;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Looks through every /proc/<pid>/fd we may read for a descriptor of `target`;
// our own descriptor `ownFd` (when not -1) does not count.
Result<bool> scanProcFds(const struct stat &target, int ownFd = -1)
{
    const QByteArray self = QByteArray::number(qint64(::getpid()));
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
            if (ownFd >= 0 && self == process->d_name && std::atoi(entry->d_name) == ownFd)
                continue;
            struct stat st = {};
            // Following the /proc link reaches the open file itself.
            if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) == 0 && sameFile(st, target))
                return true;
        }
    }
    return false;
}

// The access mode of an open descriptor, from the "flags:" line of its
// /proc/<pid>/fdinfo entry (octal); -1 when it cannot be read.
int accessModeOf(int fdinfoDir, const char *entry)
{
    const UniqueFd info(::openat(fdinfoDir, entry, O_RDONLY | O_CLOEXEC));
    if (!info.valid())
        return -1;
    char buffer[512];
    const ssize_t n = ::read(info.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return -1;
    buffer[n] = '\0';
    const char *flags = std::strstr(buffer, "flags:");
    if (!flags)
        return -1;
    return int(std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE);
}

// Every /proc/<pid>/fd we may read, for a descriptor of `target` open for writing.
Result<bool> scanProcWriters(std::uint64_t device, std::uint64_t inode)
{
    UniqueDir proc(::opendir("/proc"));
    if (!proc)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot read /proc"), errnoText(errno));
    while (const dirent *process = ::readdir(proc.get())) {
        if (!isNumber(process->d_name))
            continue;
        const QByteArray base = QByteArrayLiteral("/proc/") + process->d_name;
        UniqueDir fds(::opendir(QByteArray(base + "/fd").constData()));
        if (!fds)
            continue; // ended meanwhile, or another user's process
        const UniqueFd infos(::open(QByteArray(base + "/fdinfo").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!infos.valid())
            continue;
        while (const dirent *entry = ::readdir(fds.get())) {
            if (!isNumber(entry->d_name))
                continue;
            struct stat st = {};
            if (::fstatat(::dirfd(fds.get()), entry->d_name, &st, 0) != 0 || st.st_dev != device || st.st_ino != inode)
                continue;
            const int mode = accessModeOf(infos.get(), entry->d_name);
            if (mode == O_WRONLY || mode == O_RDWR)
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
    const QByteArray name = compat::pathToBytes(path);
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
                if (const LeaseAnswer lease = probeWithLease(raw); lease != LeaseAnswer::Unknown)
                    return FileUse { lease == LeaseAnswer::Held, InUseProbe::Auto };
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

Result<bool> isOpenForWriting(int fd, std::uint64_t device, std::uint64_t inode, InUseProbe probe)
{
    if (fd >= 0 && probe == InUseProbe::Auto) {
        // A read lease is refused while any descriptor of the file is open
        // for writing (ours included).
        if (const LeaseAnswer lease = probeWithLease(fd, F_RDLCK); lease != LeaseAnswer::Unknown)
            return lease == LeaseAnswer::Held;
    }
    return scanProcWriters(device, inode);
}

namespace {

// A lease being broken makes the opener wait until the holder gives it back
// (up to lease-break-time, 45 s by default). Nobody should wait for us: the
// break itself is all we need to know. So the signal of a break gives the
// lease back at once; leaseStillHeld then answers false. The same holds when
// the opener is one of our own threads (or a command we wait for), which
// would otherwise wait for us while we wait for it. Only fcntl(2) runs here,
// which is async-signal-safe.
void giveBackOnBreak(int, siginfo_t *info, void *)
{
    const int saved = errno;
    if (info && info->si_fd >= 0)
        ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    errno = saved;
}

// Installed once, and only where nobody else handles SIGURG.
void installBreakHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGURG, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            return;
        struct sigaction action = {};
        action.sa_sigaction = giveBackOnBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGURG, &action, nullptr);
    });
}

} // namespace

WriteLease holdReadLease(int fd)
{
    installBreakHandler();
    if (fd < 0 || ::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return WriteLease::Unavailable;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        return WriteLease::Held;
    return errno == EAGAIN ? WriteLease::Writer : WriteLease::Unavailable;
}

bool leaseStillHeld(int fd)
{
    // While a break is pending F_GETLEASE answers the type the lease is to
    // become (F_UNLCK for a read lease), and F_UNLCK once it is gone.
    return fd >= 0 && ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

void releaseLease(int fd)
{
    if (fd >= 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

Result<FileUse> checkOpenFileInUse(int fd, InUseProbe probe)
{
    struct stat target = {};
    if (::fstat(fd, &target) != 0)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot examine an open file"), errnoText(errno));
    if (probe == InUseProbe::Auto && S_ISREG(target.st_mode)) {
        if (const LeaseAnswer lease = probeWithLease(fd); lease != LeaseAnswer::Unknown)
            return FileUse { lease == LeaseAnswer::Held, InUseProbe::Auto };
    }
    const auto held = scanProcFds(target, fd);
    if (!held)
        return held.error();
    return FileUse { held.value(), InUseProbe::ProcScan };
}

} // namespace travesko::os
