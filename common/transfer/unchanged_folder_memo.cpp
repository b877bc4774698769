#include "common/transfer/unchanged_folder_memo.h"

#include "common/transfer/empty_folder_memo.h"
#include "common/transfer/source_folder.h"
#include "platform/compat/unique_fd.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace travesko {

namespace {

// Everything that can change what a listing finds or what the file memory's
// cache compares (inode, size, time of last write). IN_EXCL_UNLINK: writes to
// files already unlinked change nothing a listing sees.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

struct Stamp {
    std::uint64_t events = 0;
    std::uint64_t overflows = 0;
    bool alive = false;
};

// The process's one inotify instance for these memos: a count of events per
// watch, read from the queue when asked.
class FolderWatches {
public:
    static FolderWatches &instance()
    {
        static FolderWatches watches;
        return watches;
    }

    // A watch on the folder at `path` shared by all who ask for the same
    // folder (the kernel gives one per inode); -1 when none can be set.
    int add(const QByteArray &path)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_fd.valid())
            return -1;
        drainLocked(); // a dropped watch's descriptor may come back
        const int wd = ::inotify_add_watch(m_fd.get(), path.constData(), kWatchMask);
        if (wd < 0)
            return -1;
        Entry &entry = m_entries[wd];
        ++entry.holders;
        entry.alive = true;
        return wd;
    }

    void release(int wd)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(wd);
        if (found == m_entries.end() || --found->second.holders > 0)
            return;
        if (found->second.alive)
            ::inotify_rm_watch(m_fd.get(), wd);
        m_entries.erase(found);
    }

    Stamp stamp(int wd)
    {
        const std::lock_guard lock(m_mutex);
        drainLocked();
        const auto found = m_entries.find(wd);
        if (found == m_entries.end())
            return {};
        return { found->second.events, m_overflows, found->second.alive };
    }

private:
    struct Entry {
        int holders = 0;
        std::uint64_t events = 0;
        bool alive = false;
    };

    FolderWatches()
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }

    void drainLocked()
    {
        alignas(inotify_event) std::array<char, 16384> buffer;
        for (;;) {
            const ssize_t got = ::read(m_fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN) // cannot happen on a sound descriptor: vouch for nothing
                    ++m_overflows;
                return;
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                inotify_event event {};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                at += ssize_t(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    ++m_overflows;
                    continue;
                }
                const auto found = m_entries.find(event.wd);
                if (found == m_entries.end())
                    continue;
                ++found->second.events;
                if (event.mask & IN_IGNORED) // the folder deleted or unmounted
                    found->second.alive = false;
            }
        }
    }

    std::mutex m_mutex;
    UniqueFd m_fd;
    std::unordered_map<int, Entry> m_entries;
    std::uint64_t m_overflows = 0;
};

bool statOf(const QByteArray &path, struct stat &st) { return ::stat(path.constData(), &st) == 0; }

} // namespace

UnchangedFolderMemo::UnchangedFolderMemo()
    : UnchangedFolderMemo(Options {})
{
}

UnchangedFolderMemo::UnchangedFolderMemo(Options options)
    : m_options(std::move(options))
{
    if (!m_options.trustedFileSystem)
        m_options.trustedFileSystem = EmptyFolderMemo::TrustedFileSystem;
}

UnchangedFolderMemo::~UnchangedFolderMemo() { release(); }

void UnchangedFolderMemo::release()
{
    if (m_wd >= 0)
        FolderWatches::instance().release(m_wd);
    m_wd = -1;
    m_valid = false;
    m_armed = false;
}

void UnchangedFolderMemo::beforeListing(const QByteArray &path)
{
    m_valid = false;
    m_armed = false;
    struct stat st = {};
    if (!statOf(path, st)) {
        release();
        return;
    }
    if (m_wd >= 0 && (path != m_path || st.st_dev != m_device || st.st_ino != m_inode))
        release();
    if (m_wd < 0) {
        FolderWatches &watches = FolderWatches::instance();
        m_wd = watches.add(path);
        // The watch is on the folder the stats before and after it name.
        struct stat after = {};
        if (m_wd < 0 || !statOf(path, after) || after.st_dev != st.st_dev || after.st_ino != st.st_ino) {
            release();
            return;
        }
    }
    m_path = path;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    const Stamp mark = FolderWatches::instance().stamp(m_wd);
    if (!mark.alive)
        return release();
    m_markEvents = mark.events;
    m_markOverflows = mark.overflows;
    m_armed = true;
}

void UnchangedFolderMemo::noteListing(
    const SourceFolder &folder, bool complete, bool nothingListed, const QByteArray &basis)
{
    m_valid = m_armed && complete && nothingListed && folder.device == m_device && folder.inode == m_inode
        && m_options.trustedFileSystem(folder.fd.get());
    m_armed = false;
    m_basis = basis;
    m_notedAt = m_options.clock();
}

bool UnchangedFolderMemo::unchanged(const QByteArray &path, const QByteArray &basis)
{
    if (!m_valid || m_wd < 0 || path != m_path || basis != m_basis
        || m_options.clock() - m_notedAt >= m_options.refresh)
        return false;
    struct stat st = {};
    if (!statOf(path, st) || st.st_dev != m_device || st.st_ino != m_inode)
        return false;
    const Stamp now = FolderWatches::instance().stamp(m_wd);
    return now.alive && now.events == m_markEvents && now.overflows == m_markOverflows;
}

} // namespace travesko
