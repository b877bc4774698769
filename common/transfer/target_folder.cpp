/*
 * Opens target folders without leaving their root through a link, and sweeps transfer leftovers
 * out of each folder once. openFolderBelowRoot opens the root, creating it when asked, and then
 * the relative folder beneath it through the os helpers. LeftoverSweeps::prepare opens folders
 * through it and runs removeTransferLeftovers the first time it sees a folder, remembering each
 * one in m_swept.
 */
#include "common/transfer/target_folder.h"

#include "common/paths/file_helpers.h"
#include "common/transfer/file_transfer.h"
#include "platform/compat/errno_text.h"
#include "platform/os/folder_beneath.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace travesko {

namespace {

// A rule whose setup names a new folder per file would grow the set without
// end; past this many it starts afresh (a second sweep costs one listing).
constexpr qsizetype kMaxSweptFolders = 4096;

} // namespace

Result<UniqueFd> openFolderBelowRoot(const QString &root, const QString &relative, bool create)
{
    const QByteArray rootBytes = QFile::encodeName(root);
    UniqueFd rootFd = os::openRootFolder(rootBytes);
    // Only a missing root with create set is made and opened again. Every other failure to open
    // the root is reported as NotFound.
    if (!rootFd.valid() && errno == ENOENT && create && ensureDirExists(root))
        rootFd = os::openRootFolder(rootBytes);
    if (!rootFd.valid())
        return makeError(ErrorCode::NotFound, QStringLiteral("Folder not opened. Folder: ") + root, errnoText(errno));
    if (relative.isEmpty())
        return rootFd;
    UniqueFd folder = os::openFolderBeneath(rootFd.get(), QFile::encodeName(relative), create);
    if (folder.valid())
        return folder;
    const int error = errno;
    const QString path = (root.endsWith(u'/') ? root : root + u'/') + relative;
    // An error that os::leavesRoot says left the root becomes AccessDenied; every other error
    // becomes Io.
    if (os::leavesRoot(error))
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Folder ") + path + QStringLiteral(" leads out of ") + root + QStringLiteral(" by a link"),
            errnoText(error));
    return makeError(ErrorCode::Io, QStringLiteral("Folder not opened. Folder: ") + path, errnoText(error));
}

Result<int> LeftoverSweeps::prepare(const QString &root, const QString &relative, const QString &folder)
{
    // An already swept root needs no open. A folder below it is opened even when it was swept,
    // because that open is what creates it.
    if (relative.isEmpty() && m_swept.contains(folder))
        return 0;
    const Result<UniqueFd> opened = openFolderBelowRoot(root, relative, !relative.isEmpty());
    // The root is never created here, so a missing root is no error: the result is 0 and nothing
    // is swept.
    if (!opened.ok())
        return relative.isEmpty() ? Result<int>(0) : Result<int>(opened.error());
    if (m_swept.contains(folder))
        return 0;
    if (m_swept.size() >= kMaxSweptFolders)
        m_swept.clear();
    // The folder is marked before the sweep, so a failed sweep is not tried again until the set is
    // cleared.
    m_swept.insert(folder);
    return removeTransferLeftovers(opened.value().get());
}

} // namespace travesko
