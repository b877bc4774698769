/*
 * Adapts an FtpClient to the remote::RemoteFiles session interface. Most calls pass straight
 * through to the client. listDir() turns the client's listing items into RemoteEntry values and
 * keeps the lines the listing skipped for skippedLines(), replacing them on each call. Names are
 * decoded as UTF-8 only when the client reports UTF-8 path names, and as Latin-1 otherwise.
 */
#include "platform/ftp/ftp_remote_files.h"

#include "platform/ftp/ftp_client.h"

#include <utility>

namespace travesko::ftp {

FtpRemoteFiles::FtpRemoteFiles(FtpClient &client, bool mlsd)
    : m_client(client)
    , m_mlsd(mlsd)
{
}

bool FtpRemoteFiles::isConnected() { return m_client.alive(); }

Status FtpRemoteFiles::reconnect() { return m_client.connect(); }

Result<QString> FtpRemoteFiles::currentDir() { return m_client.printWorkingDir(); }

Result<QString> FtpRemoteFiles::changeDir(const QString &dir)
{
    if (Status changed = m_client.changeDir(dir); !changed)
        return changed.error();
    // Returns the argument as given, not the server's resolved path; currentDir() asks the server
    // for that.
    return dir;
}

Status FtpRemoteFiles::makeDir(const QString &name) { return m_client.makeDir(name); }

// MLST comes from the feature set the client reads at login, so the answer can change after a
// reconnect.
bool FtpRemoteFiles::listsWithMlsd() const { return m_mlsd || m_client.hasFeature("MLST"); }

// The path is ignored: the client lists its current directory, which is why it is passed an empty
// path.
Result<QList<remote::RemoteEntry>> FtpRemoteFiles::listDir(const QString &)
{
    // Cleared before the listing so that a failed call leaves no lines from an earlier one.
    m_skipped.clear();
    Result<Listing> listing = m_client.list({}, listsWithMlsd());
    if (!listing)
        return listing.error();
    QList<ListItem> &items = listing.value().items;
    QList<remote::RemoteEntry> entries;
    entries.reserve(items.size());
    for (ListItem &item : items) {
        remote::RemoteEntry entry;
        entry.name = m_client.utf8() ? QString::fromUtf8(item.name) : QString::fromLatin1(item.name);
        // Each name's bytes go as soon as it is text: a long listing is not
        // held twice over.
        item.name = QByteArray();
        item.linkTarget = QByteArray();
        switch (item.kind) {
        case ItemKind::File:
            entry.kind = remote::RemoteEntryKind::File;
            break;
        case ItemKind::Directory:
            entry.kind = remote::RemoteEntryKind::Directory;
            break;
        case ItemKind::Link:
            entry.kind = remote::RemoteEntryKind::Link;
            break;
        case ItemKind::Other:
            entry.kind = remote::RemoteEntryKind::Other;
            break;
        }
        // -1 stands for a size the listing did not give.
        entry.size = item.size.value_or(-1);
        // Moves the time out and leaves the item's copy empty, for the same reason as the names.
        entry.modified = std::exchange(item.modified, QDateTime());
        entries.append(std::move(entry));
    }
    // Frees the item list itself once every entry has been built.
    items = QList<ListItem>();
    for (const SkippedLine &skipped : listing.value().skipped)
        m_skipped.append(skipped.reason + QStringLiteral(": ") + QString::fromLatin1(skipped.line.left(200)));
    return entries;
}

Result<qint64> FtpRemoteFiles::fileSize(const QString &path) { return m_client.size(path); }

Status FtpRemoteFiles::disconnect() { return m_client.disconnect(); }

// The abort's outcome is not reported; this always succeeds.
Status FtpRemoteFiles::abortTransfer()
{
    m_client.abort();
    return Status::success();
}

} // namespace travesko::ftp
