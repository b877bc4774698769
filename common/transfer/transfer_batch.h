#pragma once
// Copies made durable together. A copy that must be flushed before it is
// published costs two disk flushes (its data, then its folder); for many small
// files that flush rate, not the copying, sets the pace. A batch writes each
// copy into an unnamed new file in its target folder and keeps it there;
// commit then flushes all their data with one flush per file system (shared
// with the other batches committing there at the same time, never one that
// began before the data was written), publishes them in the order they were
// staged and flushes each target folder once.
//
// The guarantees of the single-file copy hold for every file of a batch: no
// copy is published before its data is on disk, nothing appears under a
// final name incomplete, an existing target is replaced only with overwrite,
// and a copy is reported done only once its name is durable too. A crash
// before commit leaves no trace of the staged copies (unnamed files vanish).
//
// Not thread-safe: one thread at a time stages and commits (a commit may run
// on another thread than the staging did, handed over in between);
// stopCopies may be called from any thread.

#include "common/transfer/shared_flush.h"
#include "common/transfer/transfer_options.h"
#include "common/transfer/transfer_result.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace travesko {

namespace transfer_detail {
struct PathParts;
struct Outcome;
} // namespace transfer_detail

struct TransferBatchLimits {
    int maxFiles = 256; // each staged copy holds a descriptor
    // While the commit before is still on its way, a batch that reached
    // maxFiles may grow to this many (DeliveryBatch::due): the scan goes on
    // staging instead of waiting for that commit, and the next commit shares
    // its flushes among more copies. Bytes and age still end a batch.
    int maxFilesWhileCommitting = 1024;
    // Data queued for the flush: counted when a copy is staged (its source's
    // size), not when its thread has written it, so that copies still on
    // their way count too.
    qint64 maxBytes = qint64(128) << 20;
    std::chrono::milliseconds maxAge { 1000 }; // the first staged copy waits no longer
    // A commit of at most this many copies flushes each of them (fdatasync)
    // instead of the whole file system (syncfs): a flush of a whole file
    // system also waits for everybody else's dirty data, which a single
    // delivered file should not pay for; many copies are cheaper flushed as one.
    int flushEachUpTo = 4;
    // Threads that copy the data while the caller stages the next file;
    // 0: every copy on the caller's thread. A copy with a progress callback
    // is always copied on the caller's thread.
    int copyThreads = 0;
    // For tests: the groups of copies for one name are published on the
    // committing thread, the last staged group first. Their order is free, so
    // the batch must come out the same; a copy published apart from its group
    // then comes out in the wrong order every time, not only when the threads
    // happen to take it so.
    bool reversePublishOrder = false;
    // The flushes of whole file systems, shared with the other batches that
    // commit onto the same file system at the same time; null: the process's.
    FileSystemFlushes *flushes = nullptr;
};

class TransferBatch {
public:
    explicit TransferBatch(TransferBatchLimits limits = {});
    // Drops what is still staged; nothing of it was published.
    ~TransferBatch();
    TransferBatch(const TransferBatch &) = delete;
    TransferBatch &operator=(const TransferBatch &) = delete;

    // Stages the copy of `source` as the file path `target` (whose folder must
    // exist): its data in a new unnamed file in the target folder with the
    // source's permission bits and (with keepTimes) times, neither flushed nor
    // published. Success: method Staged, `ticket` its place in commit's
    // results. With `move`, a source on the target's file system is moved at
    // once by one rename instead (method Renamed, no ticket), as moveFile does;
    // otherwise a move stages a copy and the caller deletes the source once
    // commit reports it done (deleteSourceIfUnchanged). A failure is what
    // copyFile would report, and leaves nothing behind.
    //
    // `open` (when given) is a descriptor of the source the caller holds open
    // (and may hold locked) until the commit, with its attributes; the copy
    // reads from it instead of opening the source again.
    TransferResult stage(const QString &source, const QString &target, const TransferOptions &options, bool move,
        int &ticket, const OpenSource *open = nullptr);

    int size() const { return int(m_entries.size()); }
    bool empty() const { return m_entries.empty(); }
    // A limit is reached: the batch should be committed before it grows.
    bool due() const;
    // The bytes or the age limit is reached (not only the file count).
    bool dueBeyondFiles() const;
    // Whether a staged copy will be published under `target`.
    bool holds(const QString &target) const;
    // The target paths of the staged copies.
    QStringList targets() const;
    // Stops the copies the threads are still making (they end as
    // Cancelled); from any thread, also while another commits.
    void stopCopies();

    // How the last commit made its data durable.
    struct Flushes {
        int fileSystems = 0; // flushes of a whole file system waited for (syncfs)
        int files = 0; // fdatasync/fsync of single files (copies and `alsoDurable`)
    };
    Flushes lastCommitFlushes() const { return m_lastFlushes; }

    // Makes every staged copy durable and publishes it: one flush per file
    // system for the data, the names in staging order, one flush per target
    // folder. One result per ticket (index = ticket): Copied, or the failure
    // of that copy, which then left nothing behind. The batch is empty
    // afterwards and hands out tickets from 0 again. The files
    // `alsoDurable` names are on disk before the first copy is published
    // (by the same flush where they share a file system with a copy).
    std::vector<TransferResult> commit(const QStringList &alsoDurable = {});

private:
    struct Entry;
    struct Folder;
    class CopyPool;

    // The data of one staged copy into its new file; fills its temporary
    // file, or its outcome with the failure.
    static void copyInto(Entry &e, const TransferOptions &options);

    // Hands the staged copies not yet handed over to the copy threads.
    void handOver();

    // The open target folder of that path (below `root` when one is given),
    // shared by the copies staged in it; nothing with the failure in `out`.
    std::shared_ptr<Folder> folderOf(
        const transfer_detail::PathParts &target, const QString &root, transfer_detail::Outcome &out);

    TransferBatchLimits m_limits;
    std::vector<std::unique_ptr<Entry>> m_entries;
    QSet<QString> m_targets; // of m_entries: asked for every file staged
    std::vector<std::shared_ptr<Folder>> m_folders;
    // This round's part in the flushes of each file system it writes to,
    // joined before the first copy there is written.
    std::map<dev_t, std::shared_ptr<FileSystemFlushes::Member>> m_flushMembers;
    std::vector<QByteArray> m_writableSources; // source folders a move was found able to delete from
    std::atomic<qint64> m_bytes { 0 };
    std::chrono::steady_clock::time_point m_firstStaged;
    Flushes m_lastFlushes;
    // Copies staged for the threads but not yet handed over, and their bytes.
    std::vector<std::function<void()>> m_handOver;
    qint64 m_handOverBytes = 0;
    std::unique_ptr<CopyPool> m_pool; // last: stopped before the entries go
};

} // namespace travesko
