#pragma once
// Directory and file helpers: existence and creation, the writable-folder test,
// file dates, folder sizes, the in-use test, deletion, and removable drives.
// Stateless; recursive walks never follow a symbolic link into a directory.

#include "common/logs/debug_trace.h"
#include "platform/compat/result.h"
#include "platform/os/removable_drives.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace travesko {

// Trims and drops trailing "/"; true when the directory exists or could be
// created with all missing parents.
bool ensureDirExists(const QString &dir);
// The same for the directory part of a file path.
bool ensureFileDirExists(const QString &file);
bool checkDirExists(const QString &dir);
bool checkFileDirExists(const QString &file);

// Creates a unique empty file "DW......" in the folder and deletes it again;
// true only when both worked.
bool isDirWritable(const QString &dir);

// Sets the file's modification time from a DOS packed date (FileAge's format).
// Linux keeps no creation time; the access time is left alone.
bool applyFileDate(const QString &file, std::uint32_t fileDate);

// Sum of the sizes of all files in the folder and below (symbolic links count
// as entries of size 0 and are not followed); 0 when nothing is found.
qint64 getDirSize(const QString &dir);

// True when another process holds the file open. A missing file is not in use;
// a probe that fails is traced and counts as not in use. The file's mode is
// never changed.
bool isFileInUse(const Trace &trace, const QString &file);
// The same for a file the caller holds open (read-only `heldFd`, -1: none):
// that descriptor does not count.
bool isFileInUse(const Trace &trace, const QString &file, int heldFd);

// When `enabled`, deletes the file (retrying once after making our own file
// writable); true when it was deleted or when deletion was not enabled.
bool delFile(const Trace &trace, bool enabled, const QString &file);

// Deletes every non-directory entry of `dir` whose name matches `mask` (a file
// mask, case ignored). With `recursive`, does the same in every sub-folder and
// then removes the sub-folder, which silently fails while it is not empty.
void deleteFilesByMask(const QString &dir, const QString &mask, bool recursive);

// Replaces `list` by the root paths (mount point + "/") of the removable
// drives; true when at least one was found.
bool getRemovableDrives(QStringList &list, const os::RemovableDriveSources &sources = {});

// The size in whole MB of the drive behind a root path; 0 without a medium.
using DriveSizeMB = std::function<qint64(const QString &rootPath)>;

// Keeps the drives with (not largerEnabled or size > largerLimitMB) and (not
// smallerEnabled or size < smallerLimitMB); with `addSizeText` a kept entry
// becomes root + "  Size: " + size + " MByte". Nothing happens unless a limit
// is enabled or the size text is asked for.
void filterDrivesBySize(QStringList &list, bool addSizeText, bool largerEnabled, qint64 smallerLimitMB,
    qint64 largerLimitMB, bool smallerEnabled, const DriveSizeMB &sizeMB = os::diskSizeMB);

// A folder of our own: made 0700 when missing; refused when it is a symbolic
// link, not a folder, owned by another user, or writable by group or others.
Status ensurePrivateFolder(const QString &path);

} // namespace travesko
