#pragma once
// The FTP client behind the remote helpers' session interface.

#include "platform/remote/remote_files.h"

namespace travesko::ftp {

class FtpClient;

class FtpRemoteFiles final : public remote::RemoteFiles {
public:
    // `client` must outlive this object. `mlsd`: list with MLSD (RFC 3659) in
    // place of LIST; without it MLSD is still used where the server announces
    // MLST in FEAT (RFC 3659 section 7.8): MLSD gives names exactly (LIST
    // leaves it to guessing where a name with leading blanks begins), sizes
    // as facts and times to the second in UTC. LIST stays for servers
    // without it.
    explicit FtpRemoteFiles(FtpClient &client, bool mlsd = false);

    remote::RemoteProtocol protocol() const override { return remote::RemoteProtocol::Ftp; }
    bool isConnected() override;
    Status reconnect() override;
    Result<QString> currentDir() override;
    Result<QString> changeDir(const QString &dir) override;
    Status makeDir(const QString &name) override;
    Result<QList<remote::RemoteEntry>> listDir(const QString &path) override;
    Result<qint64> fileSize(const QString &path) override;
    Status disconnect() override;
    Status abortTransfer() override;

    // Lines of the last listing that did not become entries (unsafe names,
    // unknown formats), for the caller's trace.
    QStringList skippedLines() const { return m_skipped; }
    // Whether listDir() lists with MLSD on the session as it stands.
    bool listsWithMlsd() const;

private:
    FtpClient &m_client;
    bool m_mlsd;
    QStringList m_skipped;
};

} // namespace travesko::ftp
