#pragma once
// The upload peers of the delivery tests, on 127.0.0.1 and stopped by their
// process ids: remote_peers/upload_fault_server.py (pyftpdlib with upload
// faults and a command log) and OpenSSH's sftp-server behind the
// password-login SSH server of tests/platform/ssh_peers/password_sshd.py.
// The including test defines TRAVESKO_GETTER_PEERS_DIR and
// TRAVESKO_FTP_PEERS_DIR, or TRAVESKO_SSH_PEERS_DIR, for the peers it uses.

#include "common/paths/locations.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#ifdef TRAVESKO_GETTER_PEERS_DIR
#include "tests/engine/getter_peers.h"
#endif

namespace travesko::test {

#ifdef TRAVESKO_GETTER_PEERS_DIR
// remote_peers/upload_fault_server.py: pyftpdlib with a command log and the
// upload faults named by a word in the stored name ("full-", "halt-",
// "sizelie-", "rnfrno-", ...), and a log of the commands that came in one
// flight. It can be started again on the same port and root.
class UploadFaultServer {
public:
    // `flags`: "single" refuses a second login while one session is logged in.
    bool start(QString *whyNot, const QString &flags = QString())
    {
        if (PeerProcess::runToEnd(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import pyftpdlib") })
            != 0) {
            *whyNot = QStringLiteral("python3-pyftpdlib is not installed");
            return false;
        }
        if (m_port == 0) {
            m_port = PeerProcess::freePort();
            m_root = m_files.path() + QStringLiteral("/root");
            QDir().mkpath(m_root);
        }
        m_peer = std::make_unique<PeerProcess>();
        if (!m_peer->start(QStringLiteral("/usr/bin/python3"),
                { QStringLiteral(TRAVESKO_GETTER_PEERS_DIR "/upload_fault_server.py"),
                    QStringLiteral(TRAVESKO_FTP_PEERS_DIR), QString::number(m_port), m_root, commandLog(), flags })
            || !m_peer->waitForPort(m_port)) {
            *whyNot = QStringLiteral("the pyftpdlib server did not start: ") + QString::fromUtf8(m_peer->output());
            return false;
        }
        return true;
    }
    QString root() const { return m_root; }
    QString entry(const QString &folder) const
    {
        return loopbackFtpEntry(GetterFtpServer::kUser, GetterFtpServer::kPassword, m_port, folder);
    }
    QString commandLog() const { return m_files.path() + QStringLiteral("/commands.log"); }
    QStringList commands() const { return QString::fromUtf8(readFile(commandLog())).split(u'\n', Qt::SkipEmptyParts); }
    // The verbs of the commands that came in one flight with the next one.
    QStringList together() const
    {
        return QString::fromUtf8(readFile(commandLog() + QStringLiteral(".together"))).split(u'\n', Qt::SkipEmptyParts);
    }
    bool running() { return m_peer && m_peer->running(); }

private:
    QTemporaryDir m_files;
    std::unique_ptr<PeerProcess> m_peer;
    quint16 m_port = 0;
    QString m_root;
};

#endif

#ifdef TRAVESKO_SSH_PEERS_DIR
inline const QString kSftpUser = QStringLiteral("anna");
inline const QString kSftpPassword = QStringLiteral("se|cr:et@1");

// The password-login SSH server in front of sftp-server, serving `folder`.
class SftpPeer {
public:
    // `faults`: the server's faults (password_sshd.py), "," between them.
    bool start(QString *whyNot, const QString &faults = {})
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (PeerProcess::runToEnd(python, { QStringLiteral("-c"), QStringLiteral("import paramiko") }) != 0) {
            *whyNot = QStringLiteral("python3-paramiko missing");
            return false;
        }
        const QString key = m_peer.dir() + QStringLiteral("/host_key");
        if (PeerProcess::runToEnd(QStringLiteral("ssh-keygen"),
                { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                    QString(), QStringLiteral("-f"), key })
            != 0) {
            *whyNot = QStringLiteral("ssh-keygen failed");
            return false;
        }
        m_root = m_peer.dir() + QStringLiteral("/files");
        QDir().mkpath(m_root);
        m_port = PeerProcess::freePort();
        if (!m_peer.start(python,
                { QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py"), QString::number(m_port), key, kSftpUser,
                    kSftpPassword, m_root, faults })
            || !m_peer.waitForPort(m_port)) {
            *whyNot = QString::fromUtf8(m_peer.output());
            return false;
        }
        return true;
    }
    void stop() { m_peer.stop(); }
    QString root() const { return m_root; }
    // The "[SFTP]" entry of `folder` below the root.
    QString entry(const QString &folder = {}) const
    {
        FtpLocation location;
        location.user = kSftpUser;
        location.password = kSftpPassword;
        location.host = QStringLiteral("127.0.0.1");
        location.port = m_port;
        const QString path = folder.isEmpty() ? m_root : m_root + u'/' + folder;
        location.directory = path.mid(1);
        return buildSFtpLocation(location);
    }

private:
    PeerProcess m_peer;
    QString m_root;
    quint16 m_port = 0;
};

#endif

} // namespace travesko::test
