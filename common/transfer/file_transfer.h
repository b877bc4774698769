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

#include "common/transfer/transfer_options.h"
#include "common/transfer/transfer_result.h"

#include <QString>

namespace travesko {

// The identity of `path` (symbolic links followed); invalid when it cannot be read.
FileIdentity fileIdentity(const QString &path);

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
