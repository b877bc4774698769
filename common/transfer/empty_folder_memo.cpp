#include "common/transfer/empty_folder_memo.h"

#include "common/transfer/source_folder.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdint>
#include <cstdlib>

namespace travesko {

namespace {

std::int64_t nanos(const timespec &t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::int64_t nanos(std::chrono::milliseconds span) { return std::int64_t(span.count()) * 1000000; }

bool same(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The wall clock's offset against the boot-time clock: it moves when the
// wall clock is set (or slewed), not while time passes or the machine sleeps.
std::int64_t offset(const EmptyFolderMemo::Instant &at) { return nanos(at.real) - nanos(at.boot); }

} // namespace

EmptyFolderMemo::Instant EmptyFolderMemo::systemInstant()
{
    Instant at;
    ::clock_gettime(CLOCK_REALTIME, &at.real);
    ::clock_gettime(CLOCK_BOOTTIME, &at.boot);
    return at;
}

bool EmptyFolderMemo::TrustedFileSystem(int fd)
{
    struct statfs info = {};
    if (::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

EmptyFolderMemo::EmptyFolderMemo(Options options)
    : m_options(std::move(options))
{
}

bool EmptyFolderMemo::provenEmpty(const QByteArray &path)
{
    if (!m_valid || path != m_path)
        return false;
    const Instant at = now();
    const std::int64_t since = nanos(at.real) - nanos(m_began.real);
    // A wall clock set back, or set at all, since the listing: times stamped
    // meanwhile prove nothing against the noted ones. A memo past its refresh
    // is read again.
    if (since < 0 || since > nanos(m_options.refresh)
        || std::llabs(offset(at) - offset(m_began)) > nanos(m_options.clockDrift)) {
        m_valid = false;
        return false;
    }
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode
        || !same(st.st_mtim, m_modified) || !same(st.st_ctim, m_changed)) {
        m_valid = false;
        return false;
    }
    return true;
}

void EmptyFolderMemo::noteListing(
    const QByteArray &path, const SourceFolder &folder, const Instant &began, bool mayHoldFiles)
{
    m_valid = false;
    if (mayHoldFiles)
        return;
    // Both times further back than the margin when the listing began (the
    // times were read after that, with the folder open): any name added after
    // the read gets later times, whatever tick of the clock it falls into.
    const std::int64_t latest = nanos(began.real) - nanos(m_options.margin);
    if (nanos(folder.modified) >= latest || nanos(folder.changed) >= latest)
        return;
    if (!m_options.trustedFileSystem || !m_options.trustedFileSystem(folder.fd.get()))
        return;
    m_path = path;
    m_device = folder.device;
    m_inode = folder.inode;
    m_modified = folder.modified;
    m_changed = folder.changed;
    m_began = began;
    m_valid = true;
}

} // namespace travesko
