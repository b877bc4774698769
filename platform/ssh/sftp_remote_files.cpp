/*
 * Adapts the SFTP client m_client to the remote-files interface. Directory changes, listing, sizes
 * and disconnect go to the client, while reconnect and aborting a transfer are answered as
 * unsupported. A listing keeps only entries whose names pass remote::isSafeRemoteName and records
 * the rest in m_skipped for display.
 */
#include "platform/ssh/sftp_remote_files.h"

#include "platform/compat/path_bytes.h"
#include "platform/remote/remote_names.h"
#include "platform/ssh/simple_sftp.h"

#include <QTimeZone>

namespace travesko::ssh {

namespace {

// Any file type byte other than the three handled, such as a special file, maps to Other.
remote::RemoteEntryKind kindOf(std::uint8_t fileType)
{
    switch (fileType) {
    case kFileTypeRegular:
        return remote::RemoteEntryKind::File;
    case kFileTypeDirectory:
        return remote::RemoteEntryKind::Directory;
    case kFileTypeSymlink:
        return remote::RemoteEntryKind::Link;
    default:
        return remote::RemoteEntryKind::Other;
    }
}

} // namespace

bool SftpRemoteFiles::isConnected() { return m_client.Connected(); }

Status SftpRemoteFiles::reconnect()
{
    return makeError(ErrorCode::Unsupported, QStringLiteral("SFTP session keeps no account to reconnect with"));
}

Result<QString> SftpRemoteFiles::currentDir() { return m_client.getCurrentDir(); }

Result<QString> SftpRemoteFiles::changeDir(const QString &dir) { return m_client.setCurrentDir(dir); }

Status SftpRemoteFiles::makeDir(const QString &name)
{
    const QString current = m_client.currentDir();
    // The name is joined to the client's current directory, adding '/' only when it is missing:
    // "/home" and "x" give "/home/x", while "/" and "x" give "/x".
    return m_client.createDir(current.endsWith(u'/') ? QString(current + name) : QString(current + u'/' + name));
}

Result<QList<remote::RemoteEntry>> SftpRemoteFiles::listDir(const QString &path)
{
    // Cleared on every call, so m_skipped names only what the latest listing dropped, and even a
    // failed listing leaves it empty.
    m_skipped.clear();
    SftpFileList list;
    if (Status listed = m_client.ListDir(path, list); !listed)
        return listed.error();
    QList<remote::RemoteEntry> entries;
    entries.reserve(list.Count());
    for (const SftpFileAttributes &item : list.items()) {
        // SECURITY: names from the server become parts of local and remote paths.
        if (!remote::isSafeRemoteName(compat::pathToBytes(item.FileName))) {
            m_skipped.append(compat::pathForDisplay(item.FileName));
            continue;
        }
        remote::RemoteEntry entry;
        entry.name = item.FileName;
        entry.kind = kindOf(item.file_type);
        // Size and time are set only when the server marked them valid; otherwise the entry keeps
        // its defaults. The time is taken as seconds since the epoch, in UTC.
        if (item.valid_attribute_flags & sftp::kAttrSize)
            entry.size = item.size;
        if (item.valid_attribute_flags & sftp::kAttrAcModTime)
            entry.modified = QDateTime::fromSecsSinceEpoch(item.mtime, QTimeZone::utc());
        entries.append(std::move(entry));
    }
    return entries;
}

Result<qint64> SftpRemoteFiles::fileSize(const QString &path)
{
    SftpFileAttributes attributes;
    if (Status got = m_client.getFileAtributes(path, attributes, true); !got)
        return got.error();
    // A server that reports no size yields kUnknownRemoteSize rather than an error.
    if (!(attributes.valid_attribute_flags & sftp::kAttrSize))
        return remote::kUnknownRemoteSize;
    return attributes.size;
}

Status SftpRemoteFiles::disconnect()
{
    // Always reports success, whatever state the client was in.
    m_client.Disconnect();
    return Status::success();
}

Status SftpRemoteFiles::abortTransfer()
{
    return makeError(ErrorCode::Unsupported, QStringLiteral("SFTP transfers end through their progress callback"));
}

} // namespace travesko::ssh
