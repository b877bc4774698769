/*
 * Wraps ftp::FtpClient as the browser's IFtpConnection. Each operation runs one client command and
 * turns a failed status into false plus log lines through failed(), which also repeats the
 * server's last reply. A transcript hook set in the constructor watches every server line and
 * keeps the last reply, the greeting and the login reply that connect() logs. Listing drops names
 * that fail isSafeItemName. Transfers end with an optional comparison of the local checksum
 * against the server's XSHA1, XMD5 or XCRC answer.
 */
#include "ftp_browser/browser_connection.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zlib.h>

namespace travesko::ftpbrowser {

namespace {

QString quoted(const QString &text) { return u'"' + text + u'"'; }

// "< 220 text" -> "220 text"
QString replyOf(const QString &transcriptLine) { return transcriptLine.mid(2).trimmed(); }

// The local checksum in the form the server answers (upper-case hex).
QByteArray localChecksum(ftp::ChecksumCommand command, const QString &path)
{
    // A file that cannot be opened or read gives an empty sum, which never equals a non-empty
    // server answer.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (command == ftp::ChecksumCommand::Xcrc) {
        // CRC-32 over 64 KiB blocks, printed as 8 upper-case hex digits: 0xABC becomes "00000ABC".
        uLong crc = crc32(0L, Z_NULL, 0);
        while (!file.atEnd()) {
            const QByteArray block = file.read(1 << 16);
            crc = crc32(crc, reinterpret_cast<const Bytef *>(block.constData()), static_cast<uInt>(block.size()));
        }
        return QByteArray::number(static_cast<qulonglong>(crc), 16).rightJustified(8, '0').toUpper();
    }
    // XMD5 selects MD5; any other command selects SHA-1.
    QCryptographicHash hash(command == ftp::ChecksumCommand::Xmd5 ? QCryptographicHash::Md5 : QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex().toUpper();
}

} // namespace

bool isSafeItemName(const QString &name)
{
    // Empty, "." and ".." are refused before any character is looked at.
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        // Below 0x20 covers NUL, tab and line breaks, 0x7F is DEL, and Other_Control also catches
        // the C1 controls 0x80 to 0x9F.
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

FtpConnection::FtpConnection(std::shared_ptr<Logger> logger)
    : m_logger(std::move(logger))
{
    m_client.setTranscript([this](const QString &line) {
        // Server lines carry a "< " prefix, and each one replaces the last reply.
        if (line.startsWith(u"< "))
            m_lastReply = replyOf(line);
        // Only the first 220 and 230 lines after a reset are kept, because the null check turns
        // false once a value is stored.
        if (m_greeting.isNull() && line.startsWith(u"< 220"))
            m_greeting = replyOf(line);
        if (m_loginReply.isNull() && line.startsWith(u"< 230"))
            m_loginReply = replyOf(line);
    });
}

bool FtpConnection::failed(const Error &error)
{
    // Returns false so a caller can write return failed(...); the client's message goes to debug
    // and the server's reply to info.
    if (!error.message.isEmpty())
        m_logger->debug(error.message);
    showLastResponseInfo();
    return false;
}

void FtpConnection::showLastResponseInfo()
{
    if (!m_lastReply.isEmpty())
        m_logger->info(m_lastReply);
}

bool FtpConnection::connect(const QString &remoteDir)
{
    // Set to null, not just empty, so the transcript hook captures this connection's greeting and
    // login reply.
    m_greeting = QString();
    m_loginReply = QString();
    m_lastReply.clear();
    m_connectError.clear();
    if (Status status = m_client.connect(); !status) {
        // The message is kept for lastConnectError even when it is not logged.
        m_connectError = status.error().message;
        // A server that just closed the connection says nothing worth a line.
        if (status.error().code != ErrorCode::Io || !status.error().message.contains(u"closed"))
            m_logger->error(status.error().message);
        return false;
    }
    // Logged once connect has returned and the transcript has filled them.
    if (!m_greeting.isEmpty())
        m_logger->info(m_greeting);
    if (!m_loginReply.isEmpty())
        m_logger->info(m_loginReply);
    // A folder that cannot be entered leaves the session where it is; the
    // listing then shows where that is.
    if (!remoteDir.isEmpty())
        (void)setCurrentDirectory(remoteDir);
    return true;
}

void FtpConnection::disconnect()
{
    // Without a session, nothing is sent and nothing is logged.
    if (!m_client.connected())
        return;
    if (Status status = m_client.disconnect(); !status)
        m_logger->warn(status.error().message);
}

bool FtpConnection::supportsVerification() const
{
    return m_client.hasFeature("XSHA1") || m_client.hasFeature("XMD5") || m_client.hasFeature("XCRC");
}

bool FtpConnection::setTransferType(ftp::TransferType type)
{
    // The type is stored in the settings first, so a later connection uses it even when none is
    // open now.
    ftp::FtpSettings settings = m_client.settings();
    settings.transferType = type;
    m_client.setSettings(settings);
    if (!m_client.connected())
        return true;
    if (Status status = m_client.setTransferType(type); !status)
        return failed(status.error());
    return true;
}

bool FtpConnection::setCurrentDirectory(const QString &dir)
{
    m_logger->info(dir == u".." ? ftpText("Returning to parent directory")
                                : formatText(ftpText("Setting working directory to %0:s"), { dir }));
    // ".." goes as CDUP rather than as CWD with "..".
    const Status status = dir == u".." ? m_client.changeDirUp() : m_client.changeDir(dir);
    return status ? true : failed(status.error());
}

QString FtpConnection::currentDirectory()
{
    Result<QString> dir = m_client.printWorkingDir();
    if (!dir) {
        failed(dir.error());
        return {};
    }
    return dir.value();
}

bool FtpConnection::changeDirUp()
{
    const Status status = m_client.changeDirUp();
    return status ? true : failed(status.error());
}

std::optional<QList<RemoteItem>> FtpConnection::list()
{
    // The machine listing is asked for only when FEAT lists MLST.
    const bool mlsd = m_client.hasFeature("MLST");
    Result<ftp::Listing> listing = m_client.list({}, mlsd);
    if (!listing) {
        failed(listing.error());
        return std::nullopt;
    }
    QList<RemoteItem> items;
    items.reserve(listing.value().items.size());
    for (const ftp::ListItem &item : listing.value().items) {
        RemoteItem out;
        // Decoded the way the client encodes commands, so the name goes back with the same bytes.
        out.name = m_client.utf8() ? QString::fromUtf8(item.name) : QString::fromLatin1(item.name);
        if (!isSafeItemName(out.name)) {
            // The name is escaped for HTML in the log line.
            m_logger->debug(formatText(ftpText("Ignoring the listed name %s"), { out.name.toHtmlEscaped() }));
            continue;
        }
        out.isFolder = item.kind == ftp::ItemKind::Directory;
        out.isLink = item.kind == ftp::ItemKind::Link;
        // Folders never carry a size; a file without one stays -1.
        out.size = out.isFolder ? -1 : item.size.value_or(-1);
        out.modified = item.modified;
        items.append(out);
    }
    for (const ftp::SkippedLine &skipped : listing.value().skipped)
        m_logger->debug(formatText(ftpText("Ignoring the listed line (%s)"), { skipped.reason }));
    return items;
}

void FtpConnection::abort()
{
    if (!m_client.connected())
        return;
    m_logger->info(ftpText("Trying to abort current transfer..."));
    m_client.cancel();
    m_logger->info(ftpText("Ready."));
}

bool FtpConnection::putFile(const QString &localFile, const QString &remoteFile)
{
    QFile in(localFile);
    if (!in.open(QIODevice::ReadOnly)) {
        m_logger->error(formatText(ftpText("Could not open %s"), { quoted(localFile) }));
        return false;
    }
    // Verification runs only after the store succeeded.
    if (Status status = m_client.store(remoteFile, in); !status)
        return failed(status.error());
    return verifyTransfer(remoteFile, localFile);
}

bool FtpConnection::getFile(const QString &remoteFile, const QString &localFile, bool replace)
{
    m_logger->info(formatText(ftpText("Get %s"), { remoteFile }));
    m_logger->info(formatText(ftpText("-> %s"), { localFile }));
    // With replace off, an existing file counts as already fetched and reports success.
    if (!replace && QFileInfo::exists(localFile)) {
        m_logger->info(ftpText("Skipping ") + quoted(remoteFile) + ftpText(" (file already exists)"));
        return true;
    }
    // The download goes to a temporary file beside the target and takes the
    // final name only when complete and verified: a broken transfer never
    // leaves a partial file under the name a later batch would skip as done.
    QSaveFile out(localFile);
    if (!out.open(QIODevice::WriteOnly)) {
        m_logger->error(formatText(ftpText("Could not create %s"), { quoted(localFile) }));
        return false;
    }
    if (Status status = m_client.retrieve(remoteFile, out); !status) {
        // cancelWriting discards the temporary file, so the target name is left untouched.
        out.cancelWriting();
        return failed(status.error());
    }
    if (!out.flush()) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        m_logger->error(formatText(ftpText("Could not create %s"), { quoted(localFile) }));
        return false;
    }
    // Verification reads the committed file, and a mismatch removes it under its final name.
    if (!verifyTransfer(remoteFile, localFile)) {
        QFile::remove(localFile);
        return false;
    }
    return true;
}

bool FtpConnection::verifyTransfer(const QString &remote, const QString &local)
{
    if (!m_autoVerify || !supportsVerification())
        return true;
    m_logger->info(ftpText("Verifying transfer integrity ..."));
    // The first check the server offers wins, in the order XSHA1, then XMD5, then XCRC.
    const ftp::ChecksumCommand command = m_client.hasFeature("XSHA1") ? ftp::ChecksumCommand::Xsha1
        : m_client.hasFeature("XMD5")                                 ? ftp::ChecksumCommand::Xmd5
                                                                      : ftp::ChecksumCommand::Xcrc;
    Result<QByteArray> remoteSum = m_client.checksum(command, remote);
    if (!remoteSum)
        return failed(remoteSum.error());
    // An empty server answer counts as a match; only a non-empty sum that differs fails.
    if (remoteSum.value().isEmpty() || remoteSum.value() == localChecksum(command, local)) {
        m_logger->info(ftpText("Transfer integrity verification successful!"));
        return true;
    }
    // A transfer whose bytes differ is no success.
    m_logger->warn(ftpText("Transfer integrity verification FAILED!"));
    return false;
}

bool FtpConnection::deleteFile(const QString &name)
{
    // This wrapper and the three below send one command each and leave any error to failed().
    const Status status = m_client.deleteFile(name);
    return status ? true : failed(status.error());
}

bool FtpConnection::createDirectory(const QString &name)
{
    const Status status = m_client.makeDir(name);
    return status ? true : failed(status.error());
}

bool FtpConnection::removeDirectory(const QString &name)
{
    const Status status = m_client.removeDir(name);
    return status ? true : failed(status.error());
}

bool FtpConnection::renameFile(const QString &oldName, const QString &newName)
{
    const Status status = m_client.rename(oldName, newName);
    return status ? true : failed(status.error());
}

} // namespace travesko::ftpbrowser
