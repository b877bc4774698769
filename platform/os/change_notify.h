#pragma once
// Folder change notification on Linux: one inotify instance for the whole
// process, read on the thread that made the notifier (the main thread) through
// a QSocketNotifier, serving any number of watch registrations.
//
// Why not QFileSystemWatcher: it opens one inotify instance per watcher (the
// per-user limit fs.inotify.max_user_instances is 128 while up to 1000 rules
// may each watch a folder), has no sub-tree mode and no filter by change kind.
//
// Each registration names a folder, whether its sub-trees are watched and the
// kinds of change it cares about. All events that one wake-up reads from the
// kernel are folded into at most one notice per registration, and a
// registration gets few notices per quiet interval: the first change is told
// at once, what follows within the interval in one notice at its end. One
// exception: an interval opened by a notice of removals, renames away and
// writes only does not hold back a file or folder that appears (created or
// moved in); that is told at once and opens an interval of its own. A rule's
// removal of the file it just took so never delays the next file, and still
// at most two notices fall in an interval. So a burst of a thousand new files
// gives a few notices, not thousands, and the last change of a burst is always
// followed by a notice. A kernel queue overflow counts as a notice for every
// registration.
//
// Not thread-safe: create it, add and remove watches on one thread, which must
// run a Qt event loop; the callbacks run there too. A callback may add and
// remove watches, but must not destroy the notifier.

#include "platform/compat/result.h"

#include <QByteArrayView>
#include <QFlags>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace travesko::os {

// The kinds of change a registration can ask for.
enum class ChangeKind : std::uint32_t {
    FileName = 0x01, // a file created, deleted or renamed
    DirName = 0x02, // a folder created, deleted or renamed
    Attributes = 0x04, // mode, owner, times set explicitly, extended attributes
    Size = 0x08, // a file written
    LastWrite = 0x10, // a file written
    Security = 0x20, // mode, owner and ACLs (extended attributes)
};
Q_DECLARE_FLAGS(ChangeKinds, ChangeKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChangeKinds)

// Never reused within one notifier; 0 is never a valid id.
using ChangeWatchId = std::uint64_t;

struct ChangeNotice {
    ChangeWatchId id = 0;
    QString folder; // the registered folder, as it was given
    ChangeKinds kinds; // the asked-for kinds seen in this batch (all of them after an overflow)
    bool overflow = false; // the kernel dropped events: anything may have changed
};

struct ChangeWatchRequest {
    QString folder;
    bool subTree = false; // watch every folder below, and new ones as they appear
    ChangeKinds kinds = ChangeKind::FileName; // none asked counts as FileName
    std::function<void(const ChangeNotice &)> onChange;
    // Warnings that arise after addWatch returned (the watch limit reached at a
    // new sub-folder, the folder itself deleted); each kind at most once.
    std::function<void(const QString &)> onWarning;
};

struct ChangeWatchAdded {
    ChangeWatchId id = 0;
    // Texts for the rule log: a network file system whose remote changes go
    // unnoticed, the system's watch limit reached within the sub-tree, folders
    // that could not be watched. The watch is armed regardless.
    QStringList warnings;
};

class ChangeNotifier {
public:
    // Seams for tests; an empty function means the real system call.
    struct Hooks {
        // inotify_add_watch(2), so a test can run into ENOSPC without
        // lowering fs.inotify.max_user_watches (which needs root).
        std::function<int(int fd, const char *path, std::uint32_t mask)> addWatch;
        // statfs(2) f_type of a folder, so a test can pose as NFS or CIFS.
        std::function<std::optional<std::uint32_t>(const QString &folder)> fileSystemMagic;
    };

    struct Options {
        // Least time between two notices to one registration; zero: one
        // notice per wake-up.
        std::chrono::milliseconds quietInterval { 100 };
        Hooks hooks;
    };

    ChangeNotifier();
    explicit ChangeNotifier(Options options);
    ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier &) = delete;
    ChangeNotifier &operator=(const ChangeNotifier &) = delete;

    // Failure to create the inotify instance (then every addWatch fails too).
    Status status() const;

    // Arms a watch. Fails with "Invalid or empty path (<folder>)" when the
    // folder is empty, missing or not a folder; symbolic links below it are
    // never followed (the folder itself may be one).
    Result<ChangeWatchAdded> addWatch(ChangeWatchRequest request);
    // Removes exactly the kernel watches that no other registration holds.
    // False for an unknown id. Its callbacks are not called again.
    bool removeWatch(ChangeWatchId id);

    // The folders a registration watches now (sorted); empty for an unknown id.
    QStringList watchedFolders(ChangeWatchId id) const;
    // Kernel watches held by the process's instance, shared ones counted once.
    int kernelWatchCount() const;

    // Test hook: handles raw inotify_event records as if read from the kernel
    // (a queue overflow cannot be provoked without root).
    void injectEvents(QByteArrayView raw);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace travesko::os
