#pragma once
// The FTP peer of the module and getter tests: remote_peers/getter_ftp_server.py
// (pyftpdlib with the client tests' faults, a chosen set of checksum commands,
// wrong checksums for "bad-" names, a command log, a control connection
// dropped after DELE of a "drop-" name), on 127.0.0.1, stopped by its pid.

#include "common/paths/locations.h"
#include "tests/support/peer_process.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace travesko::test {

// The location of `dir` on an FTP server on 127.0.0.1.
inline QString loopbackFtpEntry(const char *user, const char *password, quint16 port, const QString &dir)
{
    FtpLocation where;
    where.user = QString::fromLatin1(user);
    where.password = QString::fromLatin1(password);
    where.host = QStringLiteral("127.0.0.1");
    where.port = port;
    where.directory = dir;
    return buildFtpLocation(where);
}

class GetterFtpServer {
public:
    static constexpr const char *kUser = "anna";
    static constexpr const char *kPassword = "se cr@t:";

    // `features`: the checksum commands FEAT lists ("XSHA1,XMD5,XCRC", "none").
    bool start(const QString &features, QString *whyNot)
    {
        if (PeerProcess::runToEnd(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import pyftpdlib") })
            != 0) {
            *whyNot = QStringLiteral("python3-pyftpdlib is not installed");
            return false;
        }
        m_features = features;
        m_port = PeerProcess::freePort();
        m_root = m_peer.dir() + QStringLiteral("/root");
        QDir().mkpath(m_root);
        return launch(whyNot);
    }
    // Stops the server and starts it again on the same port and root: the
    // sessions it had end (their connections close), the files stay.
    bool restart(QString *whyNot)
    {
        m_peer.stop();
        return launch(whyNot);
    }
    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    QString commandLog() const { return m_peer.dir() + QStringLiteral("/commands.log"); }
    QStringList commands() const
    {
        QFile file(commandLog());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clearCommands() const { QFile::remove(commandLog()); }
    // Writes `data` to ROOT/`path`, making its folders.
    void put(const QString &path, const QByteArray &data) const
    {
        const QString full = m_root + u'/' + path;
        QDir().mkpath(full.left(full.lastIndexOf(u'/')));
        QFile file(full);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }
    bool exists(const QString &path) const { return QFile::exists(m_root + u'/' + path); }
    PeerProcess &peer() { return m_peer; }

private:
    bool launch(QString *whyNot)
    {
        if (!m_peer.start(QStringLiteral("/usr/bin/python3"),
                { QStringLiteral(TRAVESKO_GETTER_PEERS_DIR "/getter_ftp_server.py"),
                    QStringLiteral(TRAVESKO_FTP_PEERS_DIR), QString::number(m_port), m_root, m_features, commandLog() })
            || !m_peer.waitForPort(m_port)) {
            *whyNot = QStringLiteral("the pyftpdlib server did not start: ") + QString::fromUtf8(m_peer.output());
            return false;
        }
        return true;
    }

    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_root;
    QString m_features;
};

} // namespace travesko::test
