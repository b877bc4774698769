#include "common/transfer/file_transfer.h"

#include "common/transfer/file_transfer_detail.h"
#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"

#include "platform/compat/unique_fd.h"
#include "platform/os/file_in_use.h"
#include "platform/os/folder_beneath.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace travesko {

// The shared pieces are declared in file_transfer_detail.h and defined here.
using namespace transfer_detail;

namespace {

constexpr mode_t kTempMode = 0600;
// Set-user-ID, set-group-ID and sticky bits are not carried over: the copy
// belongs to whoever runs the rule (often root), not to the source's owner.
constexpr mode_t kCopiedModeBits = 0777;
constexpr qint64 kMinChunk = 4096;
constexpr int kTempNameAttempts = 100;
const QLatin1String kTempPrefix(".travesko-");
const QLatin1String kTempSuffix(".tmp");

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

// The calls answer these when the file system (or kernel) lacks the feature,
// rather than when this particular file is at fault.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

} // namespace

namespace transfer_detail {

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

} // namespace transfer_detail

namespace {

bool existsAt(int dirFd, const QByteArray &name)
{
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the name in `dirFd` stands for the file `source` describes.
bool isSameFileAt(int dirFd, const QByteArray &name, const FileIdentity &source)
{
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(st).sameFile(source);
}

TransferResult &failSameFile(Outcome &out, const QString &source, const QString &target)
{
    return out.fail(TransferCode::SameFile, 0,
        quoted(target) + QStringLiteral(" is ") + quoted(source) + QStringLiteral(" itself; nothing is written"));
}

QByteArray randomTempName()
{
    const quint64 value = QRandomGenerator::global()->generate64();
    return QByteArray(kTempPrefix.data()) + QByteArray::number(value, 16).rightJustified(16, '0')
        + QByteArray(kTempSuffix.data());
}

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

} // namespace

namespace transfer_detail {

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

namespace {

// Moves the bytes of one chunk from `in` (read from its start, at offsets of
// its own: a held descriptor may be read for several copies, whatever its
// file position) to `out` at its file position, by the fastest call that
// works; drops to the next one when a call is missing.
class ChunkCopier {
public:
    ChunkCopier(int in, int out, const TransferMethods &methods, qint64 chunkSize)
        : m_in(in)
        , m_out(out)
        , m_copyFileRange(methods.copyFileRange)
        , m_sendFile(methods.sendFile)
        , m_chunkSize(chunkSize)
    {
    }

    // Bytes copied (fewer than `want` only at the end of the source), or -1 with errno.
    qint64 copy(qint64 want)
    {
        qint64 got = 0;
        while (got < want) {
            const qint64 n = step(static_cast<size_t>(want - got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }

    // The next chunk comes from `offset` of the source and goes to the same
    // offset of the copy (a sparse source skips its holes).
    bool seek(qint64 offset)
    {
        m_offset = offset;
        return ::lseek(m_out, offset, SEEK_SET) == offset;
    }

private:
    ssize_t step(size_t want)
    {
        if (m_copyFileRange) {
            const ssize_t n = ::copy_file_range(m_in, &m_offset, m_out, nullptr, want, 0);
            // EXDEV: kernels from 5.19 copy only within one file system type.
            if (n >= 0 || !(unsupported(errno) || errno == EXDEV || errno == EBADF))
                return n;
            m_copyFileRange = false;
        }
        if (m_sendFile) {
            const ssize_t n = ::sendfile(m_out, m_in, &m_offset, want);
            if (n >= 0 || !unsupported(errno))
                return n;
            m_sendFile = false;
        }
        return readWrite(want);
    }

    ssize_t readWrite(size_t want)
    {
        if (m_buffer.empty())
            m_buffer.resize(static_cast<size_t>(m_chunkSize));
        const ssize_t n = ::pread(m_in, m_buffer.data(), std::min(want, m_buffer.size()), m_offset);
        if (n <= 0)
            return n;
        m_offset += n;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(m_out, m_buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return -1;
            written += w;
        }
        return n;
    }

    int m_in;
    off_t m_offset = 0;
    int m_out;
    bool m_copyFileRange;
    bool m_sendFile;
    qint64 m_chunkSize;
    std::vector<char> m_buffer;
};

// Whether the file has holes: fewer blocks than its size needs, and a hole
// before its end. Blocks alone can mislead (compression, inline data); the
// seek asks the file system itself. (The copier reads at offsets of its own,
// so the seeks here and in nextData may move the file position.) `blocks`
// as the source's identity noted them, asked of `fd` where not known.
bool hasHoles(int fd, qint64 size, qint64 blocks)
{
    struct stat st = {};
    if (blocks < 0)
        blocks = size > 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_blocks) : -1;
    if (size <= 0 || blocks < 0 || blocks * 512 >= size)
        return false;
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < size;
}

// The next range of data at or after `from`, both ends held to `size`; a
// start at `size` when only a hole follows; -1 with errno on failure.
struct DataRange {
    qint64 start;
    qint64 end;
};
DataRange nextData(int fd, qint64 from, qint64 size)
{
    const off_t data = ::lseek(fd, from, SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? DataRange { size, size } : DataRange { -1, -1 };
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0)
        return { -1, -1 };
    return { std::min<qint64>(data, size), std::min<qint64>(hole, size) };
}

} // namespace

namespace transfer_detail {

QString quoted(const QString &path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

HeldCopySource heldCopySource(const OpenSource &held, const PathParts &target, int targetDir, FolderId targetFolder)
{
    HeldCopySource facts;
    if (held.leased && held.leasedAttributes)
        facts.leasedAttributes = &held.attributes;
    facts.targetIsOther = held.dirFd >= 0 && held.attributes.st_nlink == 1
        && (held.name != target.name
            || !sameFolder(
                held.dirFd, FolderId { held.dirKnown, held.dirDevice, held.dirInode }, targetDir, targetFolder));
    return facts;
}

std::unique_ptr<TempFile> writeCopy(int in, const PathParts &source, const PathParts &target, int targetDir,
    const TransferOptions &options, Outcome &out, const HeldCopySource &held)
{
    const QString what = quoted(source.path) + QStringLiteral(" to ") + quoted(target.path);
    // One look at the target name. Overwriting the source with its own copy
    // would replace the input it was read from: never. Without overwrite a
    // name taken fails the copy. An overwriting copy of a source with one
    // link needs no look where the target is another name or folder: only
    // the source's own name can stand for it.
    if (!(options.overwrite && held.targetIsOther)) {
        struct stat st = {};
        if (::fstatat(targetDir, target.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (identityOf(st).sameFile(out.source)) {
                failSameFile(out, source.path, target.path);
                return nullptr;
            }
            if (!options.overwrite) {
                out.fail(TransferCode::Exists, EEXIST, QStringLiteral("Cannot copy ") + what);
                return nullptr;
            }
        }
    }
    auto temp = std::make_unique<TempFile>(targetDir);
    if (const int error = temp->create(options.methods)) {
        out.failErrno(error, QStringLiteral("Cannot create a new file in ") + quoted(folderName(target)));
        return nullptr;
    }
    const qint64 total = out.source.size;
    const qint64 chunk = std::max(options.chunkSize, kMinChunk);
    // Read-ahead matters only for files of more than one chunk.
    if (total > chunk)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    ChunkCopier copier(in, temp->fd(), options.methods, chunk);
    // A sparse source is copied by its data ranges; out.bytes is then the
    // position reached, holes included.
    const bool sparse = hasHoles(in, total, out.source.blocks);
    // Only the bytes the source had at the start: a source that keeps growing
    // cannot hold the copy forever, and the change is noticed below.
    while (out.bytes < total) {
        if (options.terminated && options.terminated()) {
            out.fail(TransferCode::Cancelled, 0, QStringLiteral("Copy of ") + what + QStringLiteral(" stopped"));
            return nullptr;
        }
        qint64 want = std::min(chunk, total - out.bytes);
        if (sparse) {
            const DataRange range = nextData(in, out.bytes, total);
            if (range.start < 0 || (range.start < total && !copier.seek(range.start))) {
                out.failErrno(errno, QStringLiteral("Cannot copy ") + what);
                return nullptr;
            }
            out.bytes = range.start;
            if (range.start >= total)
                break; // a hole up to the end
            want = std::min(chunk, range.end - range.start);
        }
        const qint64 n = copier.copy(want);
        if (n < 0) {
            out.failErrno(errno, QStringLiteral("Cannot copy ") + what);
            return nullptr;
        }
        if (n == 0)
            break; // the source became shorter
        out.bytes += n;
        // The disk starts on this chunk while the next one is copied, so the
        // flush waits only for what is still on its way. Advisory: the flush
        // reports any failure.
        if (out.bytes < total)
            ::sync_file_range(temp->fd(), out.bytes - n, n, SYNC_FILE_RANGE_WRITE);
        if (options.progress)
            options.progress(out.bytes, total);
        if (options.afterChunk)
            options.afterChunk(out.bytes);
    }

    // A hole at the end has no data range: the size makes it.
    if (sparse && ::ftruncate(temp->fd(), out.bytes) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot copy ") + what);
        return nullptr;
    }

    // Under a read lease asked before the copy, a writer breaks the lease,
    // and the copy is then not published (writerArrived): the attributes
    // stand, and only a short read shows a change here.
    struct stat now = {};
    if (held.leasedAttributes)
        now = *held.leasedAttributes;
    else if (::fstat(in, &now) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot read the attributes of ") + quoted(source.path));
        return nullptr;
    }
    if (!identityOf(now).unchangedFrom(out.source) || out.bytes != total)
        out.sourceChanged = true;

    if (::fchmod(temp->fd(), now.st_mode & kCopiedModeBits) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot set the permissions of the copy of ") + what);
        return nullptr;
    }
    if (options.keepTimes) {
        const struct timespec times[2] = { now.st_atim, out.source.modified };
        if (::futimens(temp->fd(), times) != 0) {
            out.failErrno(errno, QStringLiteral("Cannot set the date of the copy of ") + what);
            return nullptr;
        }
    }
    return temp;
}

} // namespace transfer_detail

namespace {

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

} // namespace

namespace transfer_detail {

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

} // namespace transfer_detail

namespace {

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

bool sameFolder(int a, FolderId idA, int b, FolderId idB)
{
    return folderIdOf(a, idA) && folderIdOf(b, idB) && idA.device == idB.device && idA.inode == idB.inode;
}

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
