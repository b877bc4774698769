#pragma once
// Folders opened (and made) below a root folder without any step leading out
// of it. A destination, a backup folder or a work folder is a root the
// operator chose; whatever lies below it may be changed by other users who can
// write there, so a link planted below the root must not lead a write out of
// it.
//
// The root itself is opened as named, links followed: an operator may well
// point a rule at a link. Below it:
//   - with openat2(2) (Linux 5.6) RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: a
//     link is followed only while it stays below the root; an absolute link,
//     a relative one climbing out, "..", and /proc's magic links fail (EXDEV
//     or ELOOP);
//   - where the kernel lacks openat2 (ENOSYS), one component at a time with
//     O_NOFOLLOW | O_DIRECTORY: every link is refused (ELOOP), also one that
//     would stay inside, and ".." fails with EXDEV.
// Missing folders are made with mkdirat(2) relative to the folder already
// opened above them, so a folder made is always below the root too.
//
// Stateless and thread-safe.

#include "platform/compat/unique_fd.h"

#include <QByteArray>

namespace travesko::os {

enum class BeneathResolve {
    Kernel, // openat2, falling back to the walk where the kernel lacks it
    Walk, // the component walk only (tests; a kernel known to misbehave)
};

// The root folder, links followed; invalid with errno set on failure.
UniqueFd openRootFolder(const QByteArray &root);

// The folder `relative` ("/"-separated; empty or "." is the root itself)
// below the open folder `rootFd`. With `create`, missing folders are made
// (mode 0777 less the umask). Invalid with errno set on failure: EXDEV or
// ELOOP for a step that would leave the root, ENOENT, ENOTDIR, EACCES ...
UniqueFd openFolderBeneath(
    int rootFd, const QByteArray &relative, bool create, BeneathResolve resolve = BeneathResolve::Kernel);

// True for the errno of openFolderBeneath that means "a step leads out of the root".
bool leavesRoot(int error);

} // namespace travesko::os
