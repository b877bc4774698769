// Steps 2 and 3 of a copy: the data into the new file, by the fastest call
// the file systems allow and keeping a sparse source's holes, then the
// source's mode and times.

#include "common/transfer/file_transfer_detail.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace travesko {

using namespace transfer_detail;

namespace {

// Set-user-ID, set-group-ID and sticky bits are not carried over: the copy
// belongs to whoever runs the rule (often root), not to the source's owner.
constexpr mode_t kCopiedModeBits = 0777;
constexpr qint64 kMinChunk = 4096;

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

} // namespace travesko
