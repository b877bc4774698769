#pragma once
// A home folder (the FTP server's home, the HTTP server's root folder) and
// every path a client names, resolved beneath it. A client path is first made a virtual path ("/" is home): "/"
// is the only separator ("\" is a byte of a name, as Linux has it), "." and
// ".." are collapsed and never climb above "/". Names are bytes: a virtual
// path carries those that are not UTF-8 as platform/compat/path_bytes.h
// escapes them, and they reach the file system unchanged.
// The file system is then reached only through descriptors relative to the
// home folder opened once: openat2(2) with RESOLVE_BENEATH follows a link only
// while it stays beneath home, and where the kernel lacks openat2 the folder
// walk of platform/os refuses every link. Names are compared by the kernel,
// so case matters and a sibling sharing the home's prefix is simply another
// folder outside. Nothing here follows a client's path by name from "/".

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace travesko::os {

// The virtual path of `argument` seen from the current folder `cwd` (itself
// virtual). Always begins with "/", never ends with "/" except the root.
QString resolveVirtualPath(const QString &cwd, const QString &argument);
// The parent of a virtual path ("/" for "/" and "/a").
QString virtualParent(const QString &virtualPath);
// The last component of a virtual path (empty for "/").
QString virtualName(const QString &virtualPath);

class PathJail {
public:
    PathJail() = default;
    // Opens `home` (links in its own path followed: the operator chose it).
    static Result<PathJail> open(const QString &home);

    bool valid() const { return m_home.valid(); }
    const QString &homePath() const { return m_homePath; }

    // Each call answers an invalid descriptor with errno set on failure;
    // EXDEV or ELOOP mean that the path would leave home.
    // A file or folder, opened with `flags` (O_CREAT needs `mode`).
    UniqueFd openPath(const QString &virtualPath, int flags, mode_t mode = 0) const;
    // A folder; with `create`, missing folders on the way are made.
    UniqueFd openFolder(const QString &virtualPath, bool create = false) const;
    // The folder that holds the last component; `leaf` receives that name
    // (never empty, ".", or ".." : the root has no parent and fails ENOENT).
    UniqueFd openParent(const QString &virtualPath, QByteArray *leaf) const;

private:
    UniqueFd m_home;
    QString m_homePath;
};

} // namespace travesko::os
