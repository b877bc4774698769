#pragma once
// Proves an input folder still without files since a scan that read it so,
// from one stat of the folder instead of opening and reading it again.
//
// A folder's modification and change times move whenever a name in it is
// added, removed or renamed (and the change time whenever anything about the
// folder itself changes), and userspace cannot set the change time. So a
// folder whose device, inode and both times are as a listing saw them holds
// the names that listing read. The times are kept by the file system at its
// own granularity, from a clock that lags the real one by up to a tick; a
// name added in the same tick as the listing would leave them as they were.
// Hence a listing counts only when both times lay further back than
// `Options::margin` when it began: a name added afterwards gets later times.
// Where that argument does not hold the folder is read in full. Why each case
// is safe, and where the memo is not used, is in docs/empty-folder-memo.md.

#include <QByteArray>

#include <chrono>
#include <functional>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace travesko {

struct SourceFolder;

class EmptyFolderMemo {
public:
    // The wall clock (the file system's clock) and the boot-time clock, read
    // together; their difference moves only when the wall clock is set.
    struct Instant {
        timespec real {};
        timespec boot {};
    };
    using ClockFunction = std::function<Instant()>;
    static Instant systemInstant();

    struct Options {
        // How far back both times must lie when the listing began: beyond a
        // second's timestamp granularity plus the clock's tick.
        std::chrono::milliseconds margin { 2000 };
        // A memo older than this is read again in full all the same, so that
        // nothing the argument overlooked can keep a file waiting longer.
        std::chrono::milliseconds refresh { 30000 };
        // How far the wall clock may drift against the boot-time clock (time
        // slewing) before the memo counts as taken on another clock.
        std::chrono::milliseconds clockDrift { 100 };
        ClockFunction clock = systemInstant;
        // Whether the file system of the folder open on `fd` keeps a folder's
        // times as above; default: the local disk and memory file systems.
        std::function<bool(int fd)> trustedFileSystem = TrustedFileSystem;
    };

    EmptyFolderMemo() = default;
    explicit EmptyFolderMemo(Options options);

    // Read before a listing opens the folder.
    Instant now() const { return m_options.clock(); }

    // True when `path` (the bytes a listing opens, links followed as there)
    // is the folder the last noted listing read without any file, unchanged
    // since. One stat; a memo that cannot be confirmed is dropped.
    bool provenEmpty(const QByteArray &path);

    // After a listing of `path` that began at `began` and read `folder` to
    // its end: `mayHoldFiles` when it met a name that is or may be a regular
    // file (or could not read to the end). Keeps the memo when the listing
    // qualifies, drops it otherwise.
    void noteListing(const QByteArray &path, const SourceFolder &folder, const Instant &began, bool mayHoldFiles);

    // No memo: the next listing reads in full.
    void forget() { m_valid = false; }
    bool holds() const { return m_valid; }

    // ext2/3/4, XFS, Btrfs and tmpfs: local, and every name change stamps
    // the folder from the system clock.
    static bool TrustedFileSystem(int fd);

private:
    Options m_options;
    bool m_valid = false;
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    timespec m_modified {};
    timespec m_changed {};
    Instant m_began {};
};

} // namespace travesko
