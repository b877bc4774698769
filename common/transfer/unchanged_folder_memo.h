#pragma once
// Proves an input folder unchanged since a listing that handed out no file,
// without reading it again: a change watch (inotify) on the folder reports
// every name added, removed or renamed in it and every file in it written,
// truncated, or given new times, mode or owner. An idle copy rule whose files
// its memory holds so pays a stat of the folder per scan, not one per file.
//
// Where the watch cannot vouch, the folder is read in full: the kernel's event
// queue overflowed since, the watch could not be set (the system's limit) or
// was dropped (the folder deleted or unmounted), the path leads to another
// folder now, the file system is not a local one (changes made by other hosts
// raise no event), or the memo is older than Options::refresh. That refresh
// also bounds what a watch never sees: a file written through a shared
// mapping, or through a hard link in another folder.
//
// One inotify instance serves the whole process (the per-user limit of
// instances is small, rules are many); its queue is read whenever a memo asks.
// Any thread may use a memo, one thread at a time.

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>

#include <sys/types.h>

namespace travesko {

struct SourceFolder;

class UnchangedFolderMemo {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        // A memo older than this is read again in full all the same.
        std::chrono::milliseconds refresh { 10000 };
        Clock::time_point (*clock)() = &Clock::now;
        // Whether changes to the folder open on `fd` all raise events here:
        // the local disk and memory file systems.
        std::function<bool(int fd)> trustedFileSystem;
    };

    UnchangedFolderMemo();
    explicit UnchangedFolderMemo(Options options);
    ~UnchangedFolderMemo();
    UnchangedFolderMemo(const UnchangedFolderMemo &) = delete;
    UnchangedFolderMemo &operator=(const UnchangedFolderMemo &) = delete;

    // Right before a listing of `path` (the bytes the listing opens): arms the
    // watch and marks the point from which changes count.
    void beforeListing(const QByteArray &path);
    // After that listing: `complete` when it read `folder` to its end,
    // `nothingListed` when it handed out no file, `basis` what else its
    // outcome depended on (the prefix, the state of the file memory's cache).
    void noteListing(const SourceFolder &folder, bool complete, bool nothingListed, const QByteArray &basis);
    // True when a listing of `path` under `basis` now would hand out nothing
    // again: nothing in the folder changed since the noted one. A stat and a
    // read of the event queue.
    bool unchanged(const QByteArray &path, const QByteArray &basis);
    // No memo (the watch stays until another path is asked for).
    void forget() { m_valid = false; }

private:
    void release();

    Options m_options;
    QByteArray m_path;
    int m_wd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::uint64_t m_markEvents = 0;
    std::uint64_t m_markOverflows = 0;
    bool m_armed = false;
    bool m_valid = false;
    QByteArray m_basis;
    Clock::time_point m_notedAt {};
};

} // namespace travesko
