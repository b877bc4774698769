#include "platform/compat/file_write_lock.h"

#include "platform/compat/errno_text.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

namespace travesko::compat {

namespace {

// One mutex per file, never freed: a process writes only a handful of such files.
std::mutex &writerMutexOf(const QString &canonicalPath)
{
    static std::mutex mapLock;
    static std::map<QString, std::unique_ptr<std::mutex>> mutexes;
    const std::lock_guard guard(mapLock);
    std::unique_ptr<std::mutex> &slot = mutexes[canonicalPath];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// The file's name in its folder as the system resolves it: two spellings of one
// file (a link to the folder, "a/../b") share one lock. The file may not exist yet.
QString canonicalFilePath(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

FileWriteLock::FileWriteLock(std::unique_lock<std::mutex> inProcess, UniqueFd lockFile)
    : m_inProcess(std::move(inProcess))
    , m_lockFile(std::move(lockFile))
{
}

Result<FileWriteLock> FileWriteLock::acquire(const QString &path)
{
    const QString canonical = canonicalFilePath(path);
    std::unique_lock inProcess(writerMutexOf(canonical));
    const QByteArray lockName = QFile::encodeName(canonical + QStringLiteral(".lock"));
    UniqueFd fd(::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return makeError(ErrorCode::Io,
            QStringLiteral("Lock file open error. File: %1").arg(QFile::decodeName(lockName)), errnoText(errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return makeError(ErrorCode::Io,
                QStringLiteral("Lock file lock error. File: %1").arg(QFile::decodeName(lockName)), errnoText(errno));
    }
    return FileWriteLock(std::move(inProcess), std::move(fd));
}

// SECURITY: mkostemp creates the file with mode 0600 and a name nobody else can
// have prepared; the rename leaves either the old file or the new one whole.
Status replaceFileOwnerOnly(const QString &path, const QByteArray &content, const QString &what)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    auto failure = [&](const char *step) {
        const int saved = errno;
        return makeError(ErrorCode::Io, QStringLiteral("%1 write error. File: %2").arg(what, path),
            QStringLiteral("%1: %2").arg(QLatin1String(step), errnoText(saved)));
    };
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return failure("open");
    auto dropTemporary = [&](const char *step) {
        Error error = failure(step);
        ::unlink(temporary.constData());
        return error;
    };
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t n
            = ::write(fd.get(), content.constData() + done, static_cast<std::size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return dropTemporary("write");
        done += n;
    }
    if (::fsync(fd.get()) != 0)
        return dropTemporary("fsync");
    fd.reset();
    if (::rename(temporary.constData(), target.constData()) != 0)
        return dropTemporary("rename");
    return Status::success();
}

} // namespace travesko::compat
