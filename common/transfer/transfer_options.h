#pragma once
// What a transfer (file_transfer.h, transfer_batch.h) is given besides the two
// paths: a source the caller already holds open, the system calls it may use
// and how it copies.

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace travesko {

// A source the caller holds open: the descriptor (read-only), its attributes
// and, where it was opened by name in an open folder, that folder and the
// name. A transfer given one never resolves the source's path again: it reads
// the descriptor, and renames or deletes the name relative to the folder
// without following a link, only while the name still stands for the file
// held. The path the caller passes along only names it in messages.
struct OpenSource {
    int fd = -1;
    // fstat of fd, asked by the caller when it opened the file or later (not
    // before anything of its own that may change the file): the transfer
    // takes the source's identity (device, inode, size, time) and, while the
    // lease below holds, its mode and times from it.
    struct stat attributes = {};
    int dirFd = -1; // the folder it was opened in, or -1 (then the path is used)
    QByteArray name; // its name in that folder
    // That folder's device and inode where the caller knows them (saves
    // asking the folder again for every file of it).
    bool dirKnown = false;
    dev_t dirDevice = 0;
    ino_t dirInode = 0;
    // The caller keeps a read lease on fd (file_in_use.h, holdReadLease): a
    // lease broken by then means another process opened the file for
    // writing, and the source counts as changed: a copy of it is not
    // published (its writer's later bytes would be missing from it) and it is
    // not deleted (SourceChanged, nothing left behind).
    bool leased = false;
    // The attributes were asked while that lease was held: as long as it
    // holds (checked before the copy is published) nobody has written to the
    // file since, so they stand for the file the copy read, and the copy
    // takes its mode and times from them without asking again.
    bool leasedAttributes = false;
};

// Which system calls may be used. All on by default; a call the file system
// lacks is detected and the next one taken. Switching one off forces the
// fallback (tests, a file system known to misbehave).
struct TransferMethods {
    bool rename = true; // a move may be a plain rename on one file system
    bool unnamedTempFile = true; // O_TMPFILE + linkat, else a hidden temporary name
    bool renameNoReplace = true; // renameat2(RENAME_NOREPLACE), else linkat + unlink
    bool hardLinks = true; // linkat, else an existence test right before rename
    bool copyFileRange = true; // copy_file_range(2)
    bool sendFile = true; // sendfile(2); read/write when both are off or fail
};

struct TransferOptions {
    // Replace an existing target. Off: an existing target is never touched
    // and the transfer ends with Exists.
    bool overwrite = false;
    // Give the target the source's modification and access times (as the
    // system copy does). Off: the target is dated by the copy.
    bool keepTimes = true;
    // Bytes per chunk between two terminate checks and progress reports.
    qint64 chunkSize = 1 << 20;
    // Polled before every chunk; true stops the copy with Cancelled.
    std::function<bool()> terminated;
    // After every chunk: bytes copied so far and the size the source had.
    std::function<void(qint64 done, qint64 total)> progress;
    // Test seam, after every chunk written (to change the source midway).
    std::function<void(qint64 done)> afterChunk;
    TransferMethods methods;
    // The folder the target must stay below (a destination or backup root;
    // the root itself may be a link). Set: the target's folder is opened
    // below it without a link leading out of it (folder_beneath.h), and a
    // target outside it fails with AccessDenied. Empty: opened as named.
    QString targetRoot;
};

} // namespace travesko
