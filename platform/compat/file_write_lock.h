#pragma once
// Serialises the read-change-write cycles on one small file (a known-hosts or
// known-certificates file) by every writer: the threads of this process,
// whatever object they go through, wait on a mutex kept per file (by its
// canonical path), and processes (the desktop and the service may share a
// settings folder) on an flock(2) of a lock file beside it, "<file>.lock".
// The file itself is replaced by rename, so readers need no lock.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QString>

#include <mutex>

namespace travesko::compat {

class FileWriteLock {
public:
    // Blocks until this caller is the file's only writer. The lock file is
    // created owner-only when missing and never followed through a link.
    static Result<FileWriteLock> acquire(const QString &path);

    FileWriteLock(FileWriteLock &&) noexcept = default;
    FileWriteLock &operator=(FileWriteLock &&) noexcept = default;
    FileWriteLock(const FileWriteLock &) = delete;
    FileWriteLock &operator=(const FileWriteLock &) = delete;
    ~FileWriteLock() = default; // closing the lock file drops the flock

private:
    FileWriteLock(std::unique_lock<std::mutex> inProcess, UniqueFd lockFile);

    // Declared first, so it is released last: the flock goes before the mutex.
    std::unique_lock<std::mutex> m_inProcess;
    UniqueFd m_lockFile;
};

// Writes `content` to `path` whole or not at all: a new file with a unique
// name in the same folder (mode 0600), fsync, then rename over `path`.
// `what` names the file in the error ("Known certificates file").
Status replaceFileOwnerOnly(const QString &path, const QByteArray &content, const QString &what);

} // namespace travesko::compat
