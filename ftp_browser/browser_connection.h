#pragma once
// The browser's connection: the shared FTP client (platform/ftp) behind the
// few operations the browser needs, each logging its steps and none raising.
//
// All calls but cancel() belong to the browser's worker thread. Names keep
// their bytes: a listed name is decoded the way the client encodes commands
// (UTF-8 when the server agreed to it, Latin-1 otherwise), so it goes back to
// RETR, DELE, RNFR and CWD as the bytes the server listed.

#include "ftp_browser/browser_log.h"
#include "platform/ftp/ftp_client.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace travesko::ftpbrowser {

// One entry of a listing, safe by construction (never ".", "..", nor a name
// holding "/", "\", NUL or a control character).
struct RemoteItem {
    QString name;
    bool isFolder = false;
    bool isLink = false;
    qint64 size = -1; // -1: the listing gave none
    QDateTime modified;
};

// A listed name that may become a path segment, remote or local.
bool isSafeItemName(const QString &name);

class IFtpConnection {
public:
    virtual ~IFtpConnection() = default;
    virtual Logger &logger() = 0;
    virtual bool usingUtf8() const = 0;

    virtual bool connect(const QString &remoteDir) = 0;
    virtual bool connected() const = 0;
    virtual void disconnect() = 0;
    virtual bool supportsVerification() const = 0;
    virtual bool setCurrentDirectory(const QString &dir) = 0;
    // Empty on failure.
    virtual QString currentDirectory() = 0;
    // Up one level without a log line (the collector's walk).
    virtual bool changeDirUp() = 0;
    // The current folder's entries; nothing on failure.
    virtual std::optional<QList<RemoteItem>> list() = 0;
    virtual void abort() = 0;
    virtual bool putFile(const QString &localFile, const QString &remoteFile) = 0;
    // `replace`: an existing local file is replaced once the new one is
    // complete; otherwise it is skipped as done.
    virtual bool getFile(const QString &remoteFile, const QString &localFile, bool replace = false) = 0;
    virtual bool deleteFile(const QString &name) = 0;
    virtual bool createDirectory(const QString &name) = 0;
    virtual bool removeDirectory(const QString &name) = 0;
    virtual bool renameFile(const QString &oldName, const QString &newName) = 0;
    virtual void showLastResponseInfo() = 0;
};

class FtpConnection : public IFtpConnection {
public:
    explicit FtpConnection(std::shared_ptr<Logger> logger);

    ftp::FtpClient &client() { return m_client; }
    void setAutoVerify(bool on) { m_autoVerify = on; }
    // Any thread: ends the running command (the session closes).
    void cancel() { m_client.cancel(); }
    bool transferTypeAscii() const { return m_client.settings().transferType == ftp::TransferType::Ascii; }
    bool setTransferType(ftp::TransferType type);
    // Whether the server lists the given FEAT word.
    bool hasFeature(const QByteArray &name) const { return m_client.hasFeature(name); }
    QString lastReply() const { return m_lastReply; }
    // The message of the last failed connect (empty after a success).
    QString lastConnectError() const { return m_connectError; }

    Logger &logger() override { return *m_logger; }
    bool usingUtf8() const override { return m_client.utf8(); }
    bool connect(const QString &remoteDir) override;
    bool connected() const override { return m_client.connected(); }
    void disconnect() override;
    bool supportsVerification() const override;
    bool setCurrentDirectory(const QString &dir) override;
    QString currentDirectory() override;
    bool changeDirUp() override;
    std::optional<QList<RemoteItem>> list() override;
    void abort() override;
    bool putFile(const QString &localFile, const QString &remoteFile) override;
    bool getFile(const QString &remoteFile, const QString &localFile, bool replace = false) override;
    bool deleteFile(const QString &name) override;
    bool createDirectory(const QString &name) override;
    bool removeDirectory(const QString &name) override;
    bool renameFile(const QString &oldName, const QString &newName) override;
    void showLastResponseInfo() override;

private:
    bool failed(const Error &error);
    // Compares the server's checksum of `remote` with the local bytes; true
    // when they match or the server cannot tell.
    bool verifyTransfer(const QString &remote, const QString &local);

    std::shared_ptr<Logger> m_logger;
    ftp::FtpClient m_client;
    QString m_lastReply;
    QString m_greeting;
    QString m_connectError;
    QString m_loginReply;
    bool m_autoVerify = false;
};

} // namespace travesko::ftpbrowser
