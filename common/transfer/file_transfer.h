#pragma once
// Moving and copying one file so that it is never lost and never seen half
// written. Everything the scan-and-move cycle and the folder delivery move or
// copy goes through here.
//
// Copy (and a move between file systems):
//   1. the source is opened and its identity noted (device, inode, size,
//      modification time);
//   2. the data goes to an unnamed file in the target folder (O_TMPFILE), or,
//      where the file system has none, to a hidden temporary name there
//      (isTransferTempName); in chunks, with the terminate check and the
//      progress callback between chunks;
//   3. the new file gets the source's permission bits and times and is
//      flushed (fdatasync);
//   4. it is published under the final name in one step: linkat or
//      renameat2(RENAME_NOREPLACE) without overwrite, so an existing target is
//      never replaced; rename over it with overwrite;
//   5. the target folder is flushed (fsync);
//   6. a move then deletes the source, but only when it is still the same file
//      with the same size and modification time as at step 1 (the target is
//      durable by then, so a lost unlink can only bring the input back).
// Any failure or stop before step 4 removes the temporary file; nothing ever
// appears under the final name incomplete.
//
// A source with holes (a sparse file) is copied by its data ranges
// (SEEK_DATA/SEEK_HOLE), so the copy keeps the holes; one without them takes
// the kernel's copy (copy_file_range, else sendfile) in chunks.
//
// With TransferOptions::targetRoot the target's folder is reached below that
// root without a link leading out of it, and the new file is created relative
// to that folder, never through a link under its own name.
//
// A move within one file system is one rename (without overwrite:
// RENAME_NOREPLACE); it moves no data and is atomic, so it needs no flush.
//
// A target that is the source itself (the same device and inode, as a move
// onto its own name or onto another link of it) is never written and the
// source never deleted: the transfer ends with SameFile.
//
// Stateless and thread-safe; the callbacks run on the caller's thread.

#include "common/transfer/transfer_result.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace travesko {

// The identity of `path` (symbolic links followed); invalid when it cannot be read.
FileIdentity fileIdentity(const QString &path);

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

// Copies `source` to the file path `target` (whose folder must exist).
// The source is never changed. With keepTimes the target carries the
// source's times; the permission bits are copied without set-user-ID,
// set-group-ID and sticky bits. `sourceChanged` tells that the source changed
// while it was read; the copy still counts.
TransferResult copyFile(const QString &source, const QString &target, const TransferOptions &options = {});
// The same reading the held `source`; `sourcePath` names it in messages.
TransferResult copyFile(
    const OpenSource &source, const QString &sourcePath, const QString &target, const TransferOptions &options = {});

// Moves `source` to the file path `target`: a rename where both lie on one
// file system, else a copy as above followed by deleteSourceIfUnchanged.
// When the source changed during the copy the result is SourceChanged with
// the target published and the source kept.
TransferResult moveFile(const QString &source, const QString &target, const TransferOptions &options = {});
// The same for the held `source` (its folder and name must be given): the
// rename and the deletion work on the name in its folder and only while it is
// still the file held; the copy reads the descriptor.
TransferResult moveFile(
    const OpenSource &source, const QString &sourcePath, const QString &target, const TransferOptions &options = {});

// Deletes `source` only when it is still the file `before` describes (same
// file, size and modification time). For a move that copied the file to
// several destinations first. SourceChanged when it differs; NotFound when
// it is gone.
TransferResult deleteSourceIfUnchanged(const QString &source, const FileIdentity &before);
// The same for the name of a held source in its folder (never following a link).
TransferResult deleteSourceIfUnchanged(const OpenSource &source, const QString &sourcePath, const FileIdentity &before);

// True for the hidden names under which a copy is written where the file
// system has no unnamed files, or before it replaces a target; a scan of a
// folder passes them over.
bool isTransferTempName(const QString &fileName);

// Removes what a transfer killed between its steps left in the open folder
// `dirFd`: regular files (no links) under a hidden temporary name that no
// transfer holds; a transfer at work holds a lock on its file, so one of
// another rule or process is left alone. Gives how many were removed.
int removeTransferLeftovers(int dirFd);

} // namespace travesko
