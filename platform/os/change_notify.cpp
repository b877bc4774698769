#include "platform/os/change_notify.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"
#include "platform/compat/unique_fd.h"
#include "platform/os/fs_kind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace travesko::os {

namespace {

// One wake-up reads at most this much before the event loop gets a turn again;
// whatever is left wakes the socket notifier at once.
constexpr std::size_t kReadBufferSize = std::size_t(64) * 1024;
constexpr int kMaxReadsPerWake = 64;

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kWriteEvents = IN_MODIFY | IN_CLOSE_WRITE;

constexpr ChangeKinds kNameKinds = ChangeKind::FileName | ChangeKind::DirName;
constexpr ChangeKinds kWriteKinds = ChangeKind::Size | ChangeKind::LastWrite;
constexpr ChangeKinds kAttributeKinds = ChangeKind::Attributes | ChangeKind::Security;

// The kernel events one registration needs. IN_EXCL_UNLINK: events of files
// already unlinked (still open by a writer) say nothing about the folder.
std::uint32_t kernelMask(ChangeKinds kinds, bool subTree)
{
    std::uint32_t mask = IN_EXCL_UNLINK;
    if (kinds & kNameKinds)
        mask |= kNameEvents;
    if (kinds & kWriteKinds)
        mask |= kWriteEvents;
    if (kinds & kAttributeKinds)
        mask |= IN_ATTRIB;
    if (subTree) // to follow folders appearing, leaving and being renamed
        mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    return mask;
}

// inotify cannot tell a size change from another write, nor a mode change from
// an owner or time change: each event stands for every kind it may mean.
ChangeKinds kindsOfEvent(std::uint32_t mask)
{
    ChangeKinds kinds;
    if (mask & kNameEvents)
        kinds |= (mask & IN_ISDIR) ? ChangeKind::DirName : ChangeKind::FileName;
    if (mask & kWriteEvents)
        kinds |= kWriteKinds;
    if (mask & IN_ATTRIB)
        kinds |= kAttributeKinds;
    return kinds;
}

QString procValue(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().trimmed());
}

QString watchLimitText(const QString &folder)
{
    return QStringLiteral("Change notification: the system's limit of folder watches is reached "
                          "(fs.inotify.max_user_watches = %1); \"%2\" and the folders below it are "
                          "not watched. Raise the limit with sysctl.")
        .arg(procValue("/proc/sys/fs/inotify/max_user_watches"), folder);
}

QString cannotWatchText(const QString &folder, int error)
{
    return QStringLiteral("Change notification: folder \"%1\" cannot be watched: %2").arg(folder, errnoText(error));
}

QString invalidPathText(const QString &folder) { return QStringLiteral("Invalid or empty path (%1)").arg(folder); }

struct NotifyDirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, NotifyDirCloser>;

struct Pending {
    ChangeKinds kinds;
    bool overflow = false;
    // Something appeared (created or moved in): the one change a rule waits
    // for, and so the one a quiet interval opened by removals must not hold.
    bool arrival = false;
};

constexpr std::uint32_t kArrivalEvents = IN_CREATE | IN_MOVED_TO;

// What one wake-up found, handed out after all its events were read.
struct Batch {
    std::map<ChangeWatchId, Pending> pending;
    std::vector<std::pair<ChangeWatchId, QString>> warnings;
    bool overflow = false;
};

} // namespace

struct ChangeNotifier::Impl {
    using Clock = std::chrono::steady_clock;

    struct Registration {
        ChangeWatchId id = 0;
        QString folder; // as given, for the notices
        QByteArray root; // absolute, native encoding
        bool subTree = false;
        ChangeKinds kinds;
        std::uint32_t mask = 0;
        std::function<void(const ChangeNotice &)> onChange;
        std::function<void(const QString &)> onWarning;
        int rootWd = -1;
        // Watch descriptor -> folder. An ordered map, not a hash: most
        // registrations hold one watch, and a hash made for one entry costs
        // about two kilobytes, for each of thousands of rules.
        std::map<int, QByteArray> pathOf;
        bool limitReported = false;
        bool failureReported = false;
        bool remoteReported = false;
        Clock::time_point quietUntil {}; // no notice before this
        // The notice that opened the quiet interval told of an arrival (or an
        // overflow). Only such an interval holds a further arrival back.
        bool quietForArrivals = false;
        std::optional<Pending> deferred; // changes waiting for the quiet interval to end
    };

    Hooks hooks;
    std::chrono::milliseconds quietInterval { 0 };
    QTimer flushTimer; // ends the earliest quiet interval with changes waiting
    UniqueFd fd;
    Status initStatus;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<char> readBuffer;
    ChangeWatchId nextId = 1;
    std::map<ChangeWatchId, Registration> registrations;
    // Registrations holding each kernel watch. The kernel gives one watch per
    // inode, so registrations on one folder share it; it goes when the last lets go.
    // (A set per watch, mostly of one: std::set, for the reason above.)
    QHash<int, std::set<ChangeWatchId>> holders;

    int addKernelWatch(const QByteArray &path, std::uint32_t mask)
    {
        if (hooks.addWatch)
            return hooks.addWatch(fd.get(), path.constData(), mask);
        return ::inotify_add_watch(fd.get(), path.constData(), mask);
    }

    std::optional<std::uint32_t> magicOf(const QString &folder) const
    {
        return hooks.fileSystemMagic ? hooks.fileSystemMagic(folder) : fileSystemMagic(folder);
    }

    // Watches one folder for `reg`. IN_MASK_ADD: another registration may hold
    // the same kernel watch with other events; the mask only grows while shared,
    // and events nobody asked for are filtered per registration.
    int watchFolder(Registration &reg, const QByteArray &path, bool followLink, int *error)
    {
        std::uint32_t mask = reg.mask | IN_MASK_ADD | IN_ONLYDIR;
        if (!followLink)
            mask |= IN_DONT_FOLLOW;
        const int wd = addKernelWatch(path, mask);
        if (wd < 0) {
            *error = errno;
            return -1;
        }
        holders[wd].insert(reg.id);
        // A descriptor the registration holds already (a bind-mount loop) keeps its first path.
        reg.pathOf.emplace(wd, path);
        return wd;
    }

    void reportSubFolderFailure(Registration &reg, const QByteArray &path, int error, QStringList &warnings)
    {
        const QString folder = QFile::decodeName(path);
        if (error == ENOENT || error == ENOTDIR || error == ELOOP)
            return; // gone again, or a file or link by now: nothing to watch
        if (error == ENOSPC) {
            if (!reg.limitReported)
                warnings << watchLimitText(folder);
            reg.limitReported = true;
            return;
        }
        if (!reg.failureReported)
            warnings << cannotWatchText(folder, error);
        reg.failureReported = true;
    }

    void checkRemote(Registration &reg, const QByteArray &path, QStringList &warnings)
    {
        if (reg.remoteReported)
            return;
        const QString folder = QFile::decodeName(path);
        if (const auto magic = magicOf(folder)) {
            const QString warning = remoteChangeWarning(folder, *magic);
            if (!warning.isEmpty()) {
                warnings << warning;
                reg.remoteReported = true;
            }
        }
    }

    // Watches `start` and the folders below it (never through symbolic links).
    // With `found`, entries already there count as changes: they may have been
    // made before the watch landed, so no event will tell of them.
    void watchTree(
        Registration &reg, const QByteArray &start, bool startWatched, ChangeKinds *found, QStringList &warnings)
    {
        struct Item {
            QByteArray path;
            int depth;
            dev_t parentDevice;
            bool isStart;
        };
        const int startDepth = int(start.mid(reg.root.size()).count('/'));
        std::vector<Item> stack { { start, startDepth, 0, true } };
        QSet<std::pair<dev_t, ino_t>> visited;
        while (!stack.empty()) {
            const Item item = std::move(stack.back());
            stack.pop_back();
            const bool isRoot = item.path == reg.root;
            if (!(item.isStart && startWatched)) {
                int error = 0;
                if (watchFolder(reg, item.path, isRoot, &error) < 0) {
                    reportSubFolderFailure(reg, item.path, error, warnings);
                    continue;
                }
            }
            const int dirFd
                = ::open(item.path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
            if (dirFd < 0)
                continue;
            DirHandle dir(::fdopendir(dirFd));
            if (!dir) {
                ::close(dirFd);
                continue;
            }
            struct stat info { };
            if (::fstat(dirFd, &info) != 0 || visited.contains({ info.st_dev, info.st_ino }))
                continue; // the walk came round to a folder it has seen: a loop
            visited.insert({ info.st_dev, info.st_ino });
            if (item.parentDevice != 0 && item.parentDevice != info.st_dev)
                checkRemote(reg, item.path, warnings); // a mount point inside the tree
            while (const dirent *entry = ::readdir(dir.get())) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                bool isDir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat child { };
                    isDir = ::fstatat(dirFd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
                }
                if (found)
                    *found |= isDir ? ChangeKinds(ChangeKind::DirName) : (ChangeKind::FileName | kWriteKinds);
                if (!isDir)
                    continue;
                if (item.depth + 1 > limits::kMaxWalkDepth) {
                    if (!reg.failureReported)
                        warnings << QStringLiteral("Change notification: folders deeper than %1 "
                                                   "levels below \"%2\" are not watched.")
                                        .arg(limits::kMaxWalkDepth)
                                        .arg(reg.folder);
                    reg.failureReported = true;
                    continue;
                }
                QByteArray childPath = item.path;
                if (!childPath.endsWith('/'))
                    childPath += '/';
                childPath += entry->d_name;
                stack.push_back({ std::move(childPath), item.depth + 1, info.st_dev, false });
            }
        }
    }

    // Lets go of one kernel watch for `reg`; removes it from the kernel when
    // no other registration holds it.
    void releaseFolder(Registration &reg, int wd)
    {
        reg.pathOf.erase(wd);
        auto it = holders.find(wd);
        if (it == holders.end())
            return;
        it->erase(reg.id);
        if (it->empty()) {
            holders.erase(it);
            ::inotify_rm_watch(fd.get(), wd);
        }
    }

    // A folder moved away: its watches would go on reporting from outside the
    // tree. If it moved within the tree, IN_MOVED_TO adds it again under its new name.
    void releaseTree(Registration &reg, const QByteArray &path)
    {
        const QByteArray below = path + '/';
        std::vector<int> gone;
        for (const auto &[wd, folder] : reg.pathOf) {
            if (wd != reg.rootWd && (folder == path || folder.startsWith(below)))
                gone.push_back(wd);
        }
        for (const int wd : gone)
            releaseFolder(reg, wd);
    }

    // The kernel dropped the watch (folder deleted, file system unmounted).
    void forgetKernelWatch(int wd, Batch &batch)
    {
        const std::set<ChangeWatchId> ids = holders.take(wd);
        for (const ChangeWatchId id : ids) {
            const auto found = registrations.find(id);
            if (found == registrations.end())
                continue;
            Registration &reg = found->second;
            reg.pathOf.erase(wd);
            if (wd == reg.rootWd) {
                reg.rootWd = -1;
                batch.warnings.emplace_back(id,
                    QStringLiteral("Change notification: folder \"%1\" is no longer watched "
                                   "(deleted or unmounted).")
                        .arg(reg.folder));
            }
        }
    }

    void note(Batch &batch, ChangeWatchId id, ChangeKinds kinds, bool arrival)
    {
        if (!kinds)
            return;
        Pending &pending = batch.pending[id];
        pending.kinds |= kinds;
        pending.arrival |= arrival;
    }

    void handleEvent(int wd, std::uint32_t mask, const QByteArray &name, Batch &batch)
    {
        if (mask & IN_Q_OVERFLOW) {
            batch.overflow = true;
            return;
        }
        const auto held = holders.constFind(wd);
        if (held == holders.cend())
            return; // a watch released while its events were queued
        // Copied: adding sub-folder watches below changes `holders`.
        const std::vector<ChangeWatchId> ids(held->begin(), held->end());
        for (const ChangeWatchId id : ids) {
            const auto found = registrations.find(id);
            if (found == registrations.end())
                continue;
            Registration &reg = found->second;
            const auto pathIt = reg.pathOf.find(wd);
            if (pathIt == reg.pathOf.end())
                continue;
            note(batch, id, kindsOfEvent(mask) & reg.kinds, (mask & kArrivalEvents) != 0);
            if (!reg.subTree || !(mask & IN_ISDIR) || name.isEmpty())
                continue;
            QByteArray child = pathIt->second;
            if (!child.endsWith('/'))
                child += '/';
            child += name;
            if (mask & IN_MOVED_FROM)
                releaseTree(reg, child);
            if (mask & (IN_CREATE | IN_MOVED_TO)) {
                ChangeKinds inside;
                QStringList warnings;
                watchTree(reg, child, false, &inside, warnings);
                note(batch, id, inside & reg.kinds, true);
                for (const QString &warning : std::as_const(warnings))
                    batch.warnings.emplace_back(id, warning);
            }
        }
        if (mask & IN_IGNORED)
            forgetKernelWatch(wd, batch);
    }

    void parse(const char *data, std::size_t size, Batch &batch)
    {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= size) {
            inotify_event event {};
            std::memcpy(&event, data + offset, sizeof event); // records need not be aligned here
            const std::size_t length = sizeof event + event.len;
            if (length > size - offset)
                break;
            const char *name = data + offset + sizeof event;
            handleEvent(event.wd, event.mask, QByteArray(name, int(qstrnlen(name, event.len))), batch);
            offset += length;
        }
    }

    // After an overflow every registration may have missed anything, new
    // sub-folders included: notify all and look for folders still unwatched.
    void recoverFromOverflow(Batch &batch)
    {
        for (auto &[id, reg] : registrations) {
            batch.pending[id] = Pending { reg.kinds, true, false };
            if (reg.subTree && reg.rootWd >= 0) {
                QStringList warnings;
                watchTree(reg, reg.root, false, nullptr, warnings);
                for (const QString &warning : std::as_const(warnings))
                    batch.warnings.emplace_back(id, warning);
            }
        }
    }

    // Callbacks may add or remove registrations, so each is looked up afresh
    // and called through a copy.
    void deliver(ChangeWatchId id, const Pending &pending)
    {
        const auto found = registrations.find(id);
        if (found == registrations.end())
            return;
        Registration &reg = found->second;
        reg.quietUntil = Clock::now() + quietInterval;
        reg.quietForArrivals = pending.arrival || pending.overflow;
        if (!reg.onChange)
            return;
        const ChangeNotice notice { id, reg.folder, pending.kinds, pending.overflow };
        const auto callback = reg.onChange;
        callback(notice);
    }

    void dispatch(Batch &batch)
    {
        if (batch.overflow)
            recoverFromOverflow(batch);
        for (const auto &[id, text] : batch.warnings) {
            const auto found = registrations.find(id);
            if (found == registrations.end() || !found->second.onWarning)
                continue;
            const auto callback = found->second.onWarning;
            callback(text);
        }
        for (auto &[id, pending] : batch.pending) {
            const auto found = registrations.find(id);
            if (found == registrations.end())
                continue;
            Registration &reg = found->second;
            if (reg.deferred) { // fold in what waited, whether or not its time is up
                pending.kinds |= reg.deferred->kinds;
                pending.overflow |= reg.deferred->overflow;
                pending.arrival |= reg.deferred->arrival;
                reg.deferred.reset();
            }
            // A file that appears while the interval opened by removals runs
            // (typically the rule's own removal of the file before) is told at
            // once: it is what the rule waits for. That notice opens an
            // interval of its own, so a storm still gets at most two notices
            // per interval.
            const bool quiet = Clock::now() < reg.quietUntil && (reg.quietForArrivals || !pending.arrival);
            if (quiet) {
                reg.deferred = pending;
                continue;
            }
            deliver(id, pending);
        }
        armFlushTimer();
    }

    void armFlushTimer()
    {
        std::optional<Clock::time_point> earliest;
        for (const auto &[id, reg] : registrations) {
            if (reg.deferred && (!earliest || reg.quietUntil < *earliest))
                earliest = reg.quietUntil;
        }
        if (!earliest) {
            flushTimer.stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now());
        flushTimer.start(std::max(wait, std::chrono::milliseconds(0)));
    }

    void flushDeferred()
    {
        const Clock::time_point now = Clock::now();
        std::vector<std::pair<ChangeWatchId, Pending>> due;
        for (auto &[id, reg] : registrations) {
            if (reg.deferred && now >= reg.quietUntil) {
                due.emplace_back(id, *reg.deferred);
                reg.deferred.reset();
            }
        }
        for (const auto &[id, pending] : due)
            deliver(id, pending);
        armFlushTimer();
    }

    void onReadable()
    {
        Batch batch;
        for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
            const ssize_t got = ::read(fd.get(), readBuffer.data(), readBuffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN) {
                    // Cannot happen with a sound descriptor; stop rather than spin.
                    const QString text = QStringLiteral("Change notification stopped: reading "
                                                        "inotify events failed: %1")
                                             .arg(errnoText(errno));
                    notifier->setEnabled(false);
                    for (const auto &[id, reg] : registrations)
                        batch.warnings.emplace_back(id, text);
                }
                break;
            }
            parse(readBuffer.data(), std::size_t(got), batch);
        }
        dispatch(batch);
    }
};

ChangeNotifier::ChangeNotifier()
    : ChangeNotifier(Options {})
{
}

ChangeNotifier::ChangeNotifier(Options options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->hooks = std::move(options.hooks);
    m_impl->quietInterval = std::max(options.quietInterval, std::chrono::milliseconds(0));
    m_impl->flushTimer.setSingleShot(true);
    m_impl->flushTimer.setTimerType(Qt::PreciseTimer);
    Impl *impl = m_impl.get();
    QObject::connect(&m_impl->flushTimer, &QTimer::timeout, &m_impl->flushTimer, [impl] { impl->flushDeferred(); });
    m_impl->fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_impl->fd.valid()) {
        const int error = errno;
        m_impl->initStatus = makeError(ErrorCode::Io,
            QStringLiteral("Change notification is unavailable: no inotify instance "
                           "(fs.inotify.max_user_instances = %1)")
                .arg(procValue("/proc/sys/fs/inotify/max_user_instances")),
            errnoText(error));
        return;
    }
    m_impl->readBuffer.resize(kReadBufferSize);
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->fd.get(), QSocketNotifier::Read);
    QObject::connect(
        m_impl->notifier.get(), &QSocketNotifier::activated, m_impl->notifier.get(), [impl] { impl->onReadable(); });
}

ChangeNotifier::~ChangeNotifier()
{
    m_impl->notifier.reset(); // before the descriptor it watches goes
    m_impl->fd.reset(); // drops every kernel watch with it
}

Status ChangeNotifier::status() const { return m_impl->initStatus; }

Result<ChangeWatchAdded> ChangeNotifier::addWatch(ChangeWatchRequest request)
{
    Q_ASSERT(!m_impl->notifier || QThread::currentThread() == m_impl->notifier->thread());
    if (!m_impl->initStatus.ok())
        return m_impl->initStatus.error();
    if (request.folder.isEmpty())
        return makeError(ErrorCode::NotFound, invalidPathText(request.folder));
    if (!request.kinds)
        request.kinds = ChangeKind::FileName;

    const ChangeWatchId id = m_impl->nextId++;
    Impl::Registration &reg = m_impl->registrations[id];
    reg.id = id;
    reg.folder = request.folder;
    reg.root = QFile::encodeName(QDir::cleanPath(QFileInfo(request.folder).absoluteFilePath()));
    reg.subTree = request.subTree;
    reg.kinds = request.kinds;
    reg.mask = kernelMask(request.kinds, request.subTree);
    reg.onChange = std::move(request.onChange);
    reg.onWarning = std::move(request.onWarning);

    int error = 0;
    reg.rootWd = m_impl->watchFolder(reg, reg.root, true, &error);
    if (reg.rootWd < 0) {
        m_impl->registrations.erase(id);
        if (error == ENOENT || error == ENOTDIR)
            return makeError(ErrorCode::NotFound, invalidPathText(request.folder), errnoText(error));
        if (error == ENOSPC)
            return makeError(ErrorCode::Io, watchLimitText(request.folder), errnoText(error));
        return makeError(error == EACCES ? ErrorCode::AccessDenied : ErrorCode::Io,
            cannotWatchText(request.folder, error), errnoText(error));
    }

    ChangeWatchAdded added;
    added.id = id;
    m_impl->checkRemote(reg, reg.root, added.warnings);
    if (reg.subTree)
        m_impl->watchTree(reg, reg.root, true, nullptr, added.warnings);
    return added;
}

bool ChangeNotifier::removeWatch(ChangeWatchId id)
{
    Q_ASSERT(!m_impl->notifier || QThread::currentThread() == m_impl->notifier->thread());
    const auto found = m_impl->registrations.find(id);
    if (found == m_impl->registrations.end())
        return false;
    Impl::Registration &reg = found->second;
    std::vector<int> wds;
    for (const auto &entry : reg.pathOf)
        wds.push_back(entry.first);
    for (const int wd : wds)
        m_impl->releaseFolder(reg, wd);
    m_impl->registrations.erase(found);
    return true;
}

QStringList ChangeNotifier::watchedFolders(ChangeWatchId id) const
{
    QStringList folders;
    const auto found = m_impl->registrations.find(id);
    if (found == m_impl->registrations.end())
        return folders;
    for (const auto &entry : found->second.pathOf)
        folders << QFile::decodeName(entry.second);
    folders.sort();
    return folders;
}

int ChangeNotifier::kernelWatchCount() const { return int(m_impl->holders.size()); }

void ChangeNotifier::injectEvents(QByteArrayView raw)
{
    Batch batch;
    m_impl->parse(raw.data(), std::size_t(raw.size()), batch);
    m_impl->dispatch(batch);
}

} // namespace travesko::os
