// The new file of a copy until it is published (TempFile), the renames that
// publish without replacing, and the hidden names a killed transfer leaves.

#include "common/transfer/file_transfer.h"
#include "common/transfer/file_transfer_detail.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace travesko {

using namespace transfer_detail;

namespace {

constexpr mode_t kTempMode = 0600;
constexpr int kTempNameAttempts = 100;
const QLatin1String kTempPrefix(".travesko-");
const QLatin1String kTempSuffix(".tmp");

bool existsAt(int dirFd, const QByteArray &name)
{
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArray randomTempName()
{
    const quint64 value = QRandomGenerator::global()->generate64();
    return QByteArray(kTempPrefix.data()) + QByteArray::number(value, 16).rightJustified(16, '0')
        + QByteArray(kTempSuffix.data());
}

} // namespace

namespace transfer_detail {

// rename(2) without replacing an existing target; EXDEV when the two lie on
// different file systems. Where the file system lacks RENAME_NOREPLACE, a
// hard link and an unlink; where it lacks hard links too (some network and
// FAT file systems), a test and a rename: two steps, the best it allows.
int renameNoReplace(int sourceDir, const QByteArray &sourceName, int targetDir, const QByteArray &targetName,
    const TransferMethods &methods)
{
    if (methods.renameNoReplace) {
        if (::renameat2(sourceDir, sourceName.constData(), targetDir, targetName.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (!unsupported(errno))
            return errno;
    }
    if (methods.hardLinks) {
        // Until the unlink both names exist: a crash in between leaves the
        // file twice, never not at all.
        if (::linkat(sourceDir, sourceName.constData(), targetDir, targetName.constData(), 0) == 0) {
            if (::unlinkat(sourceDir, sourceName.constData(), 0) != 0) {
                const int error = errno;
                ::unlinkat(targetDir, targetName.constData(), 0);
                return error;
            }
            return 0;
        }
        if (errno != EPERM && !unsupported(errno))
            return errno;
    }
    if (existsAt(targetDir, targetName))
        return EEXIST;
    return ::renameat(sourceDir, sourceName.constData(), targetDir, targetName.constData()) == 0 ? 0 : errno;
}

TempFile::~TempFile()
{
    if (!m_name.isEmpty())
        ::unlinkat(m_dirFd, m_name.constData(), 0);
}

int TempFile::create(const TransferMethods &methods)
{
    // An unnamed file can only be published by linkat.
    if (methods.unnamedTempFile && methods.hardLinks) {
        m_fd.reset(::openat(m_dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kTempMode));
        if (m_fd.valid())
            return 0;
        // EISDIR: a kernel without O_TMPFILE sees a plain open of the folder.
        if (!unsupported(errno) && errno != EISDIR)
            return errno;
    }
    return createNamed();
}

int TempFile::publish(const QByteArray &finalName, bool overwrite, const TransferMethods &methods)
{
    if (m_name.isEmpty()) {
        const int linked = linkUnnamed(finalName);
        if (!overwrite || linked != EEXIST)
            return linked;
        // linkat cannot replace: give the file a hidden name first, then
        // rename that over the target.
        const int error = linkUnnamedToTempName();
        if (error)
            return error;
    }
    const int error = overwrite
        ? (::renameat(m_dirFd, m_name.constData(), m_dirFd, finalName.constData()) == 0 ? 0 : errno)
        : renameNoReplace(m_dirFd, m_name, m_dirFd, finalName, methods);
    if (error == 0)
        m_name.clear();
    return error;
}

// Tries fresh hidden names with `make` (0 or an errno) until one is not
// taken; the name taken becomes the file's.
template <typename Make> int TempFile::takeTempName(Make make)
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const QByteArray candidate = randomTempName();
        const int error = make(candidate);
        if (error == 0)
            m_name = candidate;
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// A named temporary file is locked while this transfer owns it, so that
// removeTransferLeftovers tells it from one a killed transfer left behind.
// Advisory and best effort: the file is ours either way.
static void holdTempName(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

int TempFile::createNamed()
{
    return takeTempName([this](const QByteArray &name) {
        m_fd.reset(
            ::openat(m_dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode));
        if (!m_fd.valid())
            return errno;
        holdTempName(m_fd.get());
        return 0;
    });
}

// AT_EMPTY_PATH links the descriptor itself but needs CAP_DAC_READ_SEARCH
// (a service running as root has it); linkat through /proc works for every
// user, at the cost of resolving the /proc name. Once AT_EMPTY_PATH was
// refused it is not tried again.
int TempFile::linkUnnamed(const QByteArray &name)
{
    static std::atomic<bool> emptyPathRefused { false };
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(m_fd.get(), "", m_dirFd, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        // Without the capability the call answers ENOENT.
        if (errno != ENOENT && errno != EPERM && !unsupported(errno))
            return errno;
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    if (::linkat(AT_FDCWD, procPath.constData(), m_dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

int TempFile::linkUnnamedToTempName()
{
    // Locked before it has a name: it never stands there unheld.
    holdTempName(m_fd.get());
    return takeTempName([this](const QByteArray &name) { return linkUnnamed(name); });
}

} // namespace transfer_detail

bool isTransferTempName(const QString &fileName)
{
    return fileName.startsWith(kTempPrefix) && fileName.endsWith(kTempSuffix)
        && fileName.size() == kTempPrefix.size() + 16 + kTempSuffix.size();
}

int removeTransferLeftovers(int dirFd)
{
    std::vector<QByteArray> names;
    {
        const std::unique_ptr<DIR, int (*)(DIR *)> dir(
            ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), ::closedir);
        if (!dir)
            return 0;
        while (const dirent *entry = ::readdir(dir.get()))
            if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
                && isTransferTempName(QFile::decodeName(entry->d_name)))
                names.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const QByteArray &name : names) {
        // Looked at before it is opened: only a regular file is opened at all.
        struct stat named = {};
        if (::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held = {};
        if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            continue;
        // A transfer at work holds its file locked.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still that file under that name, now that it is ours.
        struct stat again = {};
        if (::fstatat(dirFd, name.constData(), &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == held.st_dev
            && again.st_ino == held.st_ino && ::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace travesko
