#pragma once
// SftpClient behind the remote helpers' session interface
// (platform/remote/remote_files.h), so the SFTP twins of the FTP helpers run
// the same code on this client.
//
// - makeDir() creates the folder inside the current folder: SftpClient sends
//   names unchanged and the server would resolve a bare name against its own
//   start folder, not the one changeDir() entered.
// - listDir() drops names that are empty, ".", "..", or hold "/" or a
//   control character; they come back in skippedNames() for the trace.
// - reconnect() and abortTransfer() answer ErrorCode::Unsupported: the client
//   keeps no account to log in with, and a transfer is aborted through its
//   progress callback.

#include "platform/remote/remote_files.h"

#include <QStringList>

namespace travesko::ssh {

class SftpClient;

class SftpRemoteFiles final : public remote::RemoteFiles {
public:
    // `client` must outlive this object.
    explicit SftpRemoteFiles(SftpClient &client)
        : m_client(client)
    {
    }

    remote::RemoteProtocol protocol() const override { return remote::RemoteProtocol::SFtp; }
    bool isConnected() override;
    Status reconnect() override;
    Result<QString> currentDir() override;
    Result<QString> changeDir(const QString &dir) override;
    Status makeDir(const QString &name) override;
    Result<QList<remote::RemoteEntry>> listDir(const QString &path) override;
    Result<qint64> fileSize(const QString &path) override;
    Status disconnect() override;
    Status abortTransfer() override;

    QStringList skippedNames() const { return m_skipped; }

private:
    SftpClient &m_client;
    QStringList m_skipped;
};

} // namespace travesko::ssh
