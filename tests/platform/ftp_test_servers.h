#pragma once
// Real FTP servers for the client's tests, each started on 127.0.0.1 at a
// free port by the test and stopped by its process id: vsftpd (plain,
// explicit or implicit TLS with require_ssl_reuse, anonymous with write
// rights, run as the launching user) and the pyftpdlib fault server
// (ftp_peers/fault_server.py). start() answers false with a reason when the
// program is missing, so the test can skip.

#include "tests/support/peer_process.h"

#include <QString>

#include <memory>

namespace travesko::test {

// A self-signed certificate and key for "localhost"/127.0.0.1 made by openssl.
struct TestCertificate {
    QString certFile;
    QString keyFile;
    static bool make(const QString &dir, const QString &name, TestCertificate &out);
};

class VsftpdServer {
public:
    enum class Tls { None, Explicit, Implicit };
    bool start(Tls tls, QString *whyNot);
    // Before start(): off keeps vsftpd's default, no UTF8 in FEAT (names as the file system's bytes).
    void setUtf8(bool on) { m_utf8 = on; }
    quint16 port() const { return m_port; }
    QString root() const { return m_root; } // the anonymous root; files go into root()/pub
    PeerProcess &peer() { return m_peer; }
    // Starts again on the same port with a fresh certificate (a changed server certificate).
    bool restartWithNewCertificate(QString *whyNot);

private:
    bool launch(QString *whyNot);
    PeerProcess m_peer;
    quint16 m_port = 0;
    Tls m_tls = Tls::None;
    QString m_root;
    int m_generation = 0;
    bool m_utf8 = true;
};

class FaultServer {
public:
    static constexpr const char *kUser = "anna";
    static constexpr const char *kPassword = "se cr@t:";
    bool start(QString *whyNot);
    quint16 port() const { return m_port; }
    QString root() const { return m_root; }
    PeerProcess &peer() { return m_peer; }

private:
    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_root;
};

// proftpd from deps/fetch-ftp-servers.sh (the packages conflict with vsftpd):
// user anna / "pw" in a password file, explicit TLS 1.2 required with session
// reuse (its default), MODE Z (mod_deflate), XCRC/XMD5/XSHA1 (mod_digest), HOST.
// TLS 1.2: under TLS 1.3 proftpd sends no session ticket on a data connection
// that only receives an upload, so a session of uploads runs out of tickets
// (vsftpd's TLS 1.3 is covered by its own tests).
class ProftpdServer {
public:
    static constexpr const char *kUser = "anna";
    static constexpr const char *kPassword = "pw";
    bool start(QString *whyNot);
    quint16 port() const { return m_port; }
    QString home() const { return m_home; }
    // Its system and TLS logs, for a failing test's output.
    QByteArray logs() const;

private:
    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_home;
};

// pure-ftpd from deps/fetch-ftp-servers.sh: one virtual user anna / "pw"
// (its own password database, the files owned by "nobody"), chrooted into its
// home, TLS offered (explicit) but not required, privilege separation as
// packaged. It must start as root (it changes to the user's id); start()
// says why not otherwise.
class PureFtpdServer {
public:
    static constexpr const char *kUser = "anna";
    static constexpr const char *kPassword = "pw";
    bool start(QString *whyNot);
    quint16 port() const { return m_port; }
    QString home() const { return m_home; }

private:
    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_home;
};

} // namespace travesko::test
