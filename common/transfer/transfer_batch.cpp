#include "common/transfer/transfer_batch.h"
#include "platform/compat/path_bytes.h"

#include "common/transfer/file_transfer_detail.h"
#include "platform/threads/thread_pool.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

using namespace transfer_detail;

namespace {

// More target folders than this in one batch are made durable by one flush of
// their file systems instead of one flush each.
constexpr std::size_t kMaxFolderFlushes = 8;

// Staged copies are handed to the copy threads this many at a time, or as
// soon as they hold this much data: one wake-up of a thread per handful of
// small files instead of one per file, while a large file starts at once.
constexpr std::size_t kHandOverFiles = 8;
constexpr qint64 kHandOverBytes = qint64(1) << 20;

} // namespace

struct TransferBatch::Folder {
    QByteArray path;
    QString root; // opened below it (TransferOptions::targetRoot)
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

struct TransferBatch::Entry {
    PathParts source;
    PathParts target;
    std::shared_ptr<Folder> folder; // outlives `temp`, which refers to its descriptor
    TransferOptions options; // for a copy on a worker: no callbacks but the stop flag
    int openSource = -1; // the caller's descriptor of the source, or -1
    bool leased = false; // the caller holds a read lease on it (OpenSource::leased)
    std::optional<struct stat> leasedAttributes; // OpenSource::leasedAttributes
    bool targetIsOther = false; // HeldCopySource::targetIsOther
    // Written by the thread that copies, read after the pool said it is done.
    std::unique_ptr<TempFile> temp;
    Outcome out;
};

void TransferBatch::copyInto(Entry &e, const TransferOptions &options)
{
    UniqueFd opened;
    if (e.openSource < 0) {
        opened = openSource(e.source, e.out);
        if (!opened.valid())
            return;
    }
    const int in = e.openSource >= 0 ? e.openSource : opened.get();
    TransferOptions copyOptions = options;
    // copy_file_range(2) copies between two file systems only where both are
    // of one kind that supports it; between devices it is not worth a try.
    if (e.out.source.device != e.folder->device)
        copyOptions.methods.copyFileRange = false;
    HeldCopySource held;
    held.leasedAttributes = e.leasedAttributes ? &*e.leasedAttributes : nullptr;
    held.targetIsOther = e.targetIsOther;
    e.temp = writeCopy(in, e.source, e.target, e.folder->fd.get(), copyOptions, e.out, held);
    if (e.temp)
        e.out.method = TransferMethod::Staged;
}

// Threads that copy the data of staged copies while the caller goes on, and
// publish the copies of a commit side by side: the calls for a small file
// mostly wait on the file system, and several at once keep it busy.
class TransferBatch::CopyPool {
public:
    // The threads come from the process's pool and go back to it.
    explicit CopyPool(int threads)
    {
        try {
            for (int i = 0; i < threads; ++i)
                m_threads.push_back(threads::runPooled([this] { work(); }));
        } catch (...) {
            end(); // those already running use this object
            throw;
        }
    }
    ~CopyPool() { end(); }

    std::atomic<bool> &stopFlag() { return m_stop; }

    // Hands several jobs over at once: one lock and one wake-up per thread.
    void addAll(std::vector<std::function<void()>> &jobs)
    {
        if (jobs.empty())
            return;
        const bool several = jobs.size() > 1;
        {
            const std::lock_guard lock(m_mutex);
            for (std::function<void()> &job : jobs)
                m_queue.push_back(std::move(job));
            m_unfinished += int(jobs.size());
        }
        jobs.clear();
        if (several)
            m_wake.notify_all();
        else
            m_wake.notify_one();
    }

    // Waits until every job handed over is done.
    void waitAll()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_unfinished == 0; });
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            const std::function<void()> job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job();
            lock.lock();
            if (--m_unfinished == 0)
                m_done.notify_all();
        }
    }

    void end()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::future<void> &thread : m_threads)
            thread.wait();
    }

    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;
    int m_unfinished = 0;
    bool m_stopping = false;
    std::vector<std::future<void>> m_threads;
};

TransferBatch::TransferBatch(TransferBatchLimits limits)
    : m_limits(limits)
{
}

TransferBatch::~TransferBatch()
{
    // The copies still running stop; what they wrote vanishes with them.
    if (m_pool) {
        m_pool->stopFlag() = true;
        m_pool->waitAll();
    }
}

void TransferBatch::handOver()
{
    if (m_pool)
        m_pool->addAll(m_handOver);
    m_handOverBytes = 0;
}

std::shared_ptr<TransferBatch::Folder> TransferBatch::folderOf(
    const PathParts &target, const QString &root, Outcome &out)
{
    for (const std::shared_ptr<Folder> &folder : m_folders)
        if (folder->path == target.dir && folder->root == root)
            return folder;
    auto folder = std::make_shared<Folder>();
    folder->path = target.dir;
    folder->root = root;
    folder->fd = openTargetFolder(target, root, out);
    if (!folder->fd.valid())
        return nullptr;
    struct stat st = {};
    if (::fstat(folder->fd.get(), &st) != 0) {
        out.failErrno(errno, QStringLiteral("Cannot open the target folder ") + quoted(folderName(target)));
        return nullptr;
    }
    folder->device = st.st_dev;
    folder->inode = st.st_ino;
    if (!m_flushMembers.count(st.st_dev)) {
        FileSystemFlushes &flushes = m_limits.flushes ? *m_limits.flushes : FileSystemFlushes::shared();
        m_flushMembers[st.st_dev] = flushes.join(folder->fd.get(), st.st_dev);
    }
    m_folders.push_back(folder);
    return folder;
}

bool TransferBatch::due() const
{
    return !m_entries.empty() && (int(m_entries.size()) >= m_limits.maxFiles || dueBeyondFiles());
}

bool TransferBatch::dueBeyondFiles() const
{
    return !m_entries.empty()
        && (m_bytes.load() >= m_limits.maxBytes || std::chrono::steady_clock::now() - m_firstStaged >= m_limits.maxAge);
}

void TransferBatch::stopCopies()
{
    if (m_pool)
        m_pool->stopFlag() = true;
}

QStringList TransferBatch::targets() const
{
    QStringList paths;
    paths.reserve(qsizetype(m_entries.size()));
    for (const std::unique_ptr<Entry> &entry : m_entries)
        paths.append(entry->target.path);
    return paths;
}

bool TransferBatch::holds(const QString &target) const { return m_targets.contains(target); }

TransferResult TransferBatch::stage(const QString &sourcePath, const QString &targetPath,
    const TransferOptions &options, bool move, int &ticket, const OpenSource *open)
{
    ticket = -1;
    Outcome out;
    std::optional<PathParts> source;
    std::optional<PathParts> target;
    if (!splitBoth(sourcePath, targetPath, source, target, out))
        return out;
    std::shared_ptr<Folder> folder = folderOf(*target, options.targetRoot, out);
    if (!folder)
        return out;
    if (open && !S_ISREG(open->attributes.st_mode))
        open = nullptr;
    if (move) {
        if (options.terminated && options.terminated())
            return out.fail(TransferCode::Cancelled, 0,
                QStringLiteral("Move of ") + quoted(sourcePath) + QStringLiteral(" stopped"));
        // A source held in its folder is renamed and deleted there, by name.
        const bool inFolder = open && open->dirFd >= 0 && !open->name.isEmpty();
        if (inFolder)
            source->name = open->name;
        // A rename can only work on the target's file system.
        if (options.methods.rename && (!open || open->attributes.st_dev == folder->device)) {
            UniqueFd ownDir;
            if (!inFolder) {
                ownDir = openSourceFolder(*source, out);
                if (!ownDir.valid())
                    return out;
            }
            const FolderId sourceFolder
                = inFolder ? FolderId { open->dirKnown, open->dirDevice, open->dirInode } : FolderId {};
            if (moveByRename(*source, inFolder ? open->dirFd : ownDir.get(), *target, folder->fd.get(), options, out,
                    inFolder ? &open->attributes : nullptr, sourceFolder,
                    FolderId { true, folder->device, folder->inode }))
                return out;
            out = Outcome {};
        }
        // A source that cannot be deleted afterwards would be copied again at
        // every scan; find out before copying (once per folder and batch).
        if (std::find(m_writableSources.begin(), m_writableSources.end(), source->dir) == m_writableSources.end()) {
            const int writable = inFolder ? ::faccessat(open->dirFd, ".", W_OK, AT_EACCESS)
                                          : ::faccessat(AT_FDCWD, source->dir.constData(), W_OK, AT_EACCESS);
            if (writable != 0)
                return out.failErrno(
                    errno, QStringLiteral("Cannot move ") + quoted(sourcePath) + QStringLiteral(" out of its folder"));
            m_writableSources.push_back(source->dir);
        }
    }
    // A taken name is told at once, also where a thread makes the copy.
    struct stat existing = {};
    if (!options.overwrite
        && ::fstatat(folder->fd.get(), target->name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return out.fail(TransferCode::Exists, EEXIST,
            QStringLiteral("Cannot copy ") + quoted(sourcePath) + QStringLiteral(" to ") + quoted(targetPath));
    auto entry = std::make_unique<Entry>();
    entry->folder = std::move(folder);
    entry->source = std::move(*source);
    entry->target = std::move(*target);
    entry->options = options;
    if (open) {
        entry->openSource = open->fd;
        entry->leased = open->leased;
        const HeldCopySource held = heldCopySource(*open, entry->target, entry->folder->fd.get(),
            FolderId { true, entry->folder->device, entry->folder->inode });
        if (held.leasedAttributes)
            entry->leasedAttributes = *held.leasedAttributes;
        entry->targetIsOther = held.targetIsOther;
        if (!heldIdentity(*open, sourcePath, entry->out))
            return entry->out;
    }
    // Callbacks run on the caller's thread: a copy that reports to one is
    // copied here, the others may go to the pool.
    const bool onPool = m_limits.copyThreads > 0 && !options.progress && !options.afterChunk;
    if (!onPool) {
        copyInto(*entry, options);
        if (!entry->temp)
            return entry->out;
        m_bytes += entry->out.bytes;
    } else {
        // Counted now: the limit holds for what is queued, not only for what
        // the threads have finished (they may lag far behind the staging).
        struct stat st = {};
        qint64 size = 0;
        if (entry->out.source.valid())
            size = entry->out.source.size;
        else if (::stat(compat::pathToBytes(sourcePath).constData(), &st) == 0)
            size = st.st_size;
        m_bytes += size;
        m_handOverBytes += size;
        if (!m_pool)
            m_pool = std::make_unique<CopyPool>(m_limits.copyThreads);
        std::atomic<bool> &stop = m_pool->stopFlag();
        // A stop asked of an earlier round does not hold for this one.
        if (m_entries.empty())
            stop = false;
        entry->options.terminated = [&stop] { return stop.load(); };
        entry->out.method = TransferMethod::Staged;
    }
    if (m_entries.empty())
        m_firstStaged = std::chrono::steady_clock::now();
    ticket = int(m_entries.size());
    // Taken before a thread may start on the entry.
    TransferResult staged = entry->out;
    Entry *const added = entry.get();
    m_targets.insert(added->target.path);
    m_entries.push_back(std::move(entry));
    if (onPool) {
        m_handOver.emplace_back([added] { copyInto(*added, added->options); });
        if (m_handOver.size() >= kHandOverFiles || m_handOverBytes >= kHandOverBytes)
            handOver();
    }
    return staged;
}

std::vector<TransferResult> TransferBatch::commit(const QStringList &alsoDurable)
{
    // The copies still on their way first.
    handOver();
    if (m_pool)
        m_pool->waitAll();
    std::vector<std::unique_ptr<Entry>> entries = std::exchange(m_entries, {});
    m_targets.clear();
    std::vector<std::shared_ptr<Folder>> folders = std::exchange(m_folders, {});
    const std::map<dev_t, std::shared_ptr<FileSystemFlushes::Member>> members = std::exchange(m_flushMembers, {});
    // A flush of the folder's file system that starts now; shared with the
    // other batches committing there (null member: a flush of our own).
    const auto flushFileSystem = [&members](const Folder &folder) {
        const auto member = members.find(folder.device);
        if (member != members.end() && member->second)
            return member->second->flush();
        return ::syncfs(folder.fd.get()) == 0 ? 0 : errno;
    };
    m_writableSources.clear();
    m_bytes = 0;
    const auto what = [](const Entry &e) -> QString {
        return quoted(e.source.path) + QStringLiteral(" to ") + quoted(e.target.path);
    };

    // 1. The data of every copy: a few copies each on its own, more with one
    // flush per file system. Where that flush fails, each copy is flushed on
    // its own, so a failure is charged only to the copies it hit (a writeback
    // error is reported to every descriptor of the file it struck).
    m_lastFlushes = {};
    const bool eachOnItsOwn = int(entries.size()) <= m_limits.flushEachUpTo;
    std::map<dev_t, int> syncedDevices; // device -> 0 or the errno of its flush
    if (eachOnItsOwn) {
        // The caller's files: their data, and the folder that names them.
        for (const QString &path : alsoDurable) {
            const QByteArray name = compat::pathToBytes(path);
            const UniqueFd file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            const qsizetype slash = name.lastIndexOf('/');
            const UniqueFd dir = openFolder(slash > 0 ? name.left(slash) : QByteArrayLiteral("/"));
            if (file.valid()) {
                ++m_lastFlushes.files;
                ::fdatasync(file.get());
                if (dir.valid())
                    flushFolder(dir.get());
            }
        }
    } else {
        for (const std::shared_ptr<Folder> &folder : folders)
            if (!syncedDevices.count(folder->device)) {
                syncedDevices[folder->device] = flushFileSystem(*folder);
                ++m_lastFlushes.fileSystems;
            }
        // The caller's own files on a file system no copy went to.
        for (const QString &path : alsoDurable) {
            const UniqueFd file(::open(compat::pathToBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            struct stat st = {};
            if (file.valid() && ::fstat(file.get(), &st) == 0 && !syncedDevices.count(st.st_dev)) {
                syncedDevices[st.st_dev] = ::syncfs(file.get()) == 0 ? 0 : errno;
                ++m_lastFlushes.fileSystems;
            }
        }
    }
    for (const std::unique_ptr<Entry> &e : entries) {
        if (!e->temp || (!eachOnItsOwn && syncedDevices[e->folder->device] == 0))
            continue;
        ++m_lastFlushes.files;
        if (::fdatasync(e->temp->fd()) != 0 && errno != EINVAL) {
            e->out.failErrno(errno, QStringLiteral("Cannot flush the copy of ") + what(*e));
            e->temp.reset();
        }
    }

    // 2. The names. The copies for one name form a group that one thread
    // publishes in staging order, so the later one wins as it would one after
    // the other; groups (names of their own) may go side by side, in any order.
    const auto publish = [&what](Entry &e) {
        // A writer opened the source since it was staged: this copy would lack
        // what it writes; nothing is published and the source stays.
        if (e.leased && writerArrived(e.openSource, e.source, e.out)) {
            e.out.method = TransferMethod::None;
            e.temp.reset();
            return;
        }
        if (const int error = e.temp->publish(e.target.name, e.options.overwrite, e.options.methods)) {
            e.out.failErrno(error, QStringLiteral("Cannot copy ") + what(e));
            e.temp.reset();
            return;
        }
        e.temp->close();
        e.out.method = TransferMethod::Copied;
    };
    std::map<std::tuple<dev_t, ino_t, QByteArray>, std::size_t> groupOfName;
    std::vector<std::vector<Entry *>> groups;
    for (const std::unique_ptr<Entry> &e : entries) {
        if (!e->temp)
            continue;
        const auto [group, isNew]
            = groupOfName.try_emplace({ e->folder->device, e->folder->inode, e->target.name }, groups.size());
        if (isNew)
            groups.emplace_back();
        groups[group->second].push_back(e.get());
    }
    const auto publishGroup = [&publish](const std::vector<Entry *> &group) {
        for (Entry *e : group)
            publish(*e);
    };
    if (m_limits.reversePublishOrder) {
        for (auto group = groups.rbegin(); group != groups.rend(); ++group)
            publishGroup(*group);
    } else if (m_pool && groups.size() > 1) {
        // A share of the groups for each copy thread and one for this
        // thread: one hand-off per thread, not one per name.
        const std::size_t shares = std::min(groups.size(), std::size_t(m_limits.copyThreads) + 1);
        const auto publishShare = [&groups, &publishGroup, shares](std::size_t first) {
            for (std::size_t g = first; g < groups.size(); g += shares)
                publishGroup(groups[g]);
        };
        std::vector<std::function<void()>> jobs;
        for (std::size_t share = 1; share < shares; ++share)
            jobs.emplace_back([&publishShare, share] { publishShare(share); });
        m_pool->addAll(jobs);
        publishShare(0);
        m_pool->waitAll();
    } else {
        for (const std::vector<Entry *> &group : groups)
            publishGroup(group);
    }

    // 3. The target folders. A folder that cannot be made durable fails its
    // copies: the caller is told they failed, so nothing of them may stay.
    std::map<const Folder *, int> folderErrors;
    for (const std::shared_ptr<Folder> &folder : folders)
        for (const std::unique_ptr<Entry> &e : entries)
            if (e->folder == folder && e->out.method == TransferMethod::Copied) {
                folderErrors[folder.get()] = 0;
                break;
            }
    if (folderErrors.size() > kMaxFolderFlushes) {
        std::map<dev_t, int> devices;
        for (auto &[folder, error] : folderErrors) {
            if (!devices.count(folder->device)) {
                devices[folder->device] = flushFileSystem(*folder);
                ++m_lastFlushes.fileSystems;
            }
            error = devices[folder->device];
        }
    }
    for (auto &[folder, error] : folderErrors)
        if (folderErrors.size() <= kMaxFolderFlushes || error != 0)
            error = flushFolder(folder->fd.get());
    std::vector<TransferResult> results;
    results.reserve(entries.size());
    for (const std::unique_ptr<Entry> &e : entries) {
        if (e->out.method == TransferMethod::Copied) {
            if (const int error = folderErrors[e->folder.get()]) {
                ::unlinkat(e->folder->fd.get(), e->target.name.constData(), 0);
                e->out.method = TransferMethod::None;
                e->out.failErrno(error, QStringLiteral("Cannot flush the folder ") + quoted(folderName(e->target)));
            }
        }
        results.push_back(e->out);
    }
    return results;
}

} // namespace travesko
