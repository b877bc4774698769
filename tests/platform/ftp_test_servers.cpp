/*
 * Starts local FTP servers as child processes for tests: vsftpd with anonymous access and optional
 * explicit or implicit TLS, a pyftpdlib fault server, and proftpd and pure-ftpd from an unpacked
 * tree, each of the last two with one user and TLS. Each start picks a free port and writes its
 * configuration, password file and a self-signed localhost certificate from TestCertificate into
 * the peer's folder. It then launches the server through PeerProcess and waits for the port to
 * answer. A missing program or any failed step returns false with the reason in whyNot. vsftpd
 * keeps its settings between launches, so it can be relaunched with a new certificate.
 */
#include "ftp_test_servers.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace travesko::test {

namespace {

// Fixed interpreter path; FaultServer checks that it exists before anything else.
const char *const kPython = "/usr/bin/python3";

// A password as crypt(3) SHA-512 for a server's password file; empty when openssl fails.
QByteArray cryptedPassword(const char *password)
{
    QByteArray output;
    // openssl prints the hash followed by a newline, and trimming keeps the hash to one field of a
    // colon-separated password line. Any non-zero exit gives an empty result, which both callers
    // treat as failure.
    if (PeerProcess::runToEnd(QStringLiteral("openssl"),
            { QStringLiteral("passwd"), QStringLiteral("-6"), QString::fromLatin1(password) }, &output)
        != 0)
        return {};
    return output.trimmed();
}

// The unpacked servers of deps/fetch-ftp-servers.sh.
QString unpackedServers()
{
    // The environment variable, when set, takes precedence over the folder fixed at build time.
    return qEnvironmentVariableIsSet("TRAVESKO_FTP_SERVERS_DIR") ? qEnvironmentVariable("TRAVESKO_FTP_SERVERS_DIR")
                                                                 : QStringLiteral(TRAVESKO_FTP_SERVERS_DIR);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written. Opening write-only replaces
    // whatever was there.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

bool TestCertificate::make(const QString &dir, const QString &name, TestCertificate &out)
{
    // The paths are set before openssl runs, so out names the files even when openssl fails.
    out.certFile = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    out.keyFile = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    // A self-signed RSA 2048 certificate for localhost, also named as subjectAltName and valid for
    // two days. -nodes leaves the key unencrypted, so a server can load it without a passphrase.
    // Success means openssl exited with 0.
    return PeerProcess::runToEnd(QStringLiteral("openssl"),
               { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), out.keyFile, QStringLiteral("-out"),
                   out.certFile, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost") })
        == 0;
}

bool VsftpdServer::start(Tls tls, QString *whyNot)
{
    m_tls = tls;
    m_port = PeerProcess::freePort();
    m_root = m_peer.dir() + QStringLiteral("/root");
    // pub must be made before the root loses its write permission below, otherwise it could not be
    // created.
    QDir().mkpath(m_root + QStringLiteral("/pub"));
    // vsftpd serves the anonymous root read-only unless it is not writable;
    // uploads go into pub/.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    return launch(whyNot);
}

bool VsftpdServer::restartWithNewCertificate(QString *whyNot)
{
    // The same port, root and TLS mode are reused. launch makes a new certificate and
    // configuration under the next generation.
    m_peer.stop();
    return launch(whyNot);
}

bool VsftpdServer::launch(QString *whyNot)
{
    // vsftpd is looked up as an installed program, unlike proftpd and pure-ftpd, which come from
    // the unpacked tree.
    const QString program = PeerProcess::findProgram(QStringLiteral("vsftpd"));
    if (program.isEmpty()) {
        *whyNot = QStringLiteral("vsftpd is not installed");
        return false;
    }
    const QString dir = m_peer.dir();
    // vsftpd listens on loopback only and stays in the foreground, so the peer process keeps hold
    // of it. It runs as the test's user and lets anonymous users in without a password to upload,
    // make folders and change files. utf8_filesystem follows m_utf8, and the log goes into the
    // peer's folder.
    QByteArray conf = "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + QByteArray::number(m_port)
        + "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nno_anon_password=YES\n"
          "anon_root="
        + m_root.toUtf8()
        + "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
          "anon_other_write_enable=YES\nanon_umask=022\nlocal_enable=NO\npasv_enable=YES\nport_enable=YES\n"
          "connect_from_port_20=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
          "utf8_filesystem="
        + QByteArray(m_utf8 ? "YES" : "NO") + "\nvsftpd_log_file=" + dir.toUtf8() + "/vsftpd.log\n";
    if (m_tls != Tls::None) {
        TestCertificate certificate;
        // Each TLS launch bumps the generation, so the names run vsftpd1, vsftpd2 and so on, and
        // after restartWithNewCertificate the server presents a different certificate. Without TLS
        // the generation stays put and the same configuration file is written again.
        if (!TestCertificate::make(dir, QStringLiteral("vsftpd%1").arg(++m_generation), certificate)) {
            *whyNot = QStringLiteral("openssl could not make a certificate");
            return false;
        }
        // TLS is forced for anonymous logins and data, sessions must reuse TLS, and the older
        // protocols named here are switched off.
        conf += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_data_ssl=YES\nforce_anon_logins_ssl=YES\n"
                "require_ssl_reuse=YES\nssl_tlsv1=NO\nssl_sslv2=NO\nssl_sslv3=NO\n"
                "rsa_cert_file="
            + certificate.certFile.toUtf8() + "\nrsa_private_key_file=" + certificate.keyFile.toUtf8() + "\n";
        // In implicit mode TLS starts as soon as the connection opens, not after an AUTH command.
        if (m_tls == Tls::Implicit)
            conf += "implicit_ssl=YES\n";
    }
    const QString confPath = dir + QStringLiteral("/vsftpd%1.conf").arg(m_generation);
    if (!writeFile(confPath, conf)) {
        *whyNot = QStringLiteral("cannot write the vsftpd configuration");
        return false;
    }
    // A launch counts only when the process starts and its port then answers. Otherwise whyNot
    // carries the server's own output.
    if (!m_peer.start(program, { confPath }) || !m_peer.waitForPort(m_port)) {
        *whyNot = QStringLiteral("vsftpd did not start: ") + QString::fromUtf8(m_peer.output());
        return false;
    }
    return true;
}

bool FaultServer::start(QString *whyNot)
{
    if (!QFile::exists(QString::fromLatin1(kPython))) {
        *whyNot = QStringLiteral("/usr/bin/python3 is missing");
        return false;
    }
    // The pyftpdlib module is checked by running an import with the interpreter.
    if (PeerProcess::runToEnd(
            QString::fromLatin1(kPython), { QStringLiteral("-c"), QStringLiteral("import pyftpdlib") })
        != 0) {
        *whyNot = QStringLiteral("python3-pyftpdlib is not installed");
        return false;
    }
    m_port = PeerProcess::freePort();
    m_root = m_peer.dir() + QStringLiteral("/root");
    QDir().mkpath(m_root);
    const QString script = QStringLiteral(TRAVESKO_FTP_PEERS_DIR "/fault_server.py");
    // The script gets the port and the folder to serve as its two arguments.
    if (!m_peer.start(QString::fromLatin1(kPython), { script, QString::number(m_port), m_root })
        || !m_peer.waitForPort(m_port)) {
        *whyNot = QStringLiteral("the pyftpdlib server did not start: ") + QString::fromUtf8(m_peer.output());
        return false;
    }
    return true;
}

QByteArray ProftpdServer::logs() const
{
    QByteArray text;
    // Both logs lie in the peer's folder, and the system log comes first. A log that does not open
    // adds nothing.
    for (const char *name : { "/system.log", "/tls.log" }) {
        QFile file(m_peer.dir() + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

bool ProftpdServer::start(QString *whyNot)
{
    const QString servers = unpackedServers();
    const QString program = servers + QStringLiteral("/root/usr/sbin/proftpd");
    // Both the server and its TLS module must be unpacked, because the configuration loads
    // mod_tls.
    if (!QFile::exists(program) || !QFile::exists(servers + QStringLiteral("/root/usr/lib/proftpd/mod_tls.so"))) {
        *whyNot = QStringLiteral("proftpd is not unpacked in %1 (deps/fetch-ftp-servers.sh)").arg(servers);
        return false;
    }
    const QString dir = m_peer.dir();
    m_port = PeerProcess::freePort();
    m_home = dir + QStringLiteral("/home");
    QDir().mkpath(m_home);
    TestCertificate certificate;
    if (!TestCertificate::make(dir, QStringLiteral("proftpd"), certificate)) {
        *whyNot = QStringLiteral("openssl could not make a certificate");
        return false;
    }
    const QByteArray hash = cryptedPassword(kPassword);
    if (hash.isEmpty()) {
        *whyNot = QStringLiteral("openssl passwd failed");
        return false;
    }
    // The one user gets uid and gid 0 and its home folder. RootLogin on in the configuration lets
    // it log in, and DefaultRoot ~ keeps it inside that home.
    if (!writeFile(dir + QStringLiteral("/passwd"),
            QByteArray(kUser) + ':' + hash + ":0:0::" + m_home.toUtf8() + ":/bin/sh\n")) {
        *whyNot = QStringLiteral("cannot write the password file");
        return false;
    }
    // The password file holds the hash, so only its owner may read it.
    QFile::setPermissions(dir + QStringLiteral("/passwd"), QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray d = dir.toUtf8();
    const QByteArray conf = "ServerType standalone\nServerName test\nPort " + QByteArray::number(m_port)
        + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
          "ModulePath "
        + servers.toUtf8()
        + "/root/usr/lib/proftpd\nLoadModule mod_tls.c\nLoadModule mod_deflate.c\nLoadModule mod_digest.c\n"
          "PidFile "
        + d + "/proftpd.pid\nScoreboardFile " + d + "/proftpd.scoreboard\nDelayTable none\nWtmpLog off\n"
        + "TransferLog none\nSystemLog " + d + "/system.log\nAuthOrder mod_auth_file.c\nAuthUserFile " + d
        + "/passwd\nRequireValidShell off\nRootLogin on\nDefaultRoot ~\nUseReverseDNS off\n"
          "DeflateEngine on\nDigestEngine on\n"
          "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2\nTLSLog "
        + d + "/tls.log\nTLSRSACertificateFile " + certificate.certFile.toUtf8() + "\nTLSRSACertificateKeyFile "
        + certificate.keyFile.toUtf8() + "\n<Limit ALL>\nAllowAll\n</Limit>\n";
    const QString confPath = dir + QStringLiteral("/proftpd.conf");
    if (!writeFile(confPath, conf)) {
        *whyNot = QStringLiteral("cannot write the proftpd configuration");
        return false;
    }
    // The unpacked server needs the tree's libraries. LD_LIBRARY_PATH is set only around the
    // launch, so the child inherits it and later processes started by the test do not.
    qputenv("LD_LIBRARY_PATH", (servers + QStringLiteral("/root/usr/lib/x86_64-linux-gnu")).toUtf8());
    // -n keeps proftpd in the foreground as a child of the peer.
    const bool started = m_peer.start(program, { QStringLiteral("-n"), QStringLiteral("-c"), confPath });
    qunsetenv("LD_LIBRARY_PATH");
    if (!started || !m_peer.waitForPort(m_port)) {
        *whyNot = QStringLiteral("proftpd did not start: ") + QString::fromUtf8(m_peer.output());
        return false;
    }
    return true;
}

bool PureFtpdServer::start(QString *whyNot)
{
    const QString servers = unpackedServers();
    const QString program = servers + QStringLiteral("/root/usr/sbin/pure-ftpd");
    const QString pw = servers + QStringLiteral("/root/usr/bin/pure-pw");
    if (!QFile::exists(program) || !QFile::exists(pw)) {
        *whyNot = QStringLiteral("pure-ftpd is not unpacked in %1 (deps/fetch-ftp-servers.sh)").arg(servers);
        return false;
    }
    // The check is on the effective user id. Root is also needed below to hand the home folder to
    // another owner.
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("pure-ftpd serves its virtual user only when started as root");
        return false;
    }
    constexpr uid_t kNobody = 65534;
    const QString dir = m_peer.dir();
    m_port = PeerProcess::freePort();
    m_home = dir + QStringLiteral("/home");
    QDir().mkpath(m_home);
    // The home is given to uid and gid 65534, the same ids the password line names for the virtual
    // user.
    if (::chown(QFile::encodeName(m_home).constData(), kNobody, kNobody) != 0) {
        *whyNot = QStringLiteral("cannot give the home folder to nobody");
        return false;
    }
    TestCertificate certificate;
    if (!TestCertificate::make(dir, QStringLiteral("pure-ftpd"), certificate)) {
        *whyNot = QStringLiteral("openssl could not make a certificate");
        return false;
    }
    const QByteArray hash = cryptedPassword(kPassword);
    if (hash.isEmpty()) {
        *whyNot = QStringLiteral("openssl passwd failed");
        return false;
    }
    // The password file's line: user, hash, uid, gid, gecos, home ("/./" chroots there), then limits left empty.
    const QByteArray line = QByteArray(kUser) + ':' + hash + ':' + QByteArray::number(kNobody) + ':'
        + QByteArray::number(kNobody) + "::" + m_home.toUtf8() + "/./::::::::::::\n";
    const QString passwd = dir + QStringLiteral("/pureftpd.passwd");
    const QString database = dir + QStringLiteral("/pureftpd.pdb");
    if (!writeFile(passwd, line)) {
        *whyNot = QStringLiteral("cannot write the password file");
        return false;
    }
    const QByteArray libraries = (servers + QStringLiteral("/root/usr/lib/x86_64-linux-gnu")).toUtf8();
    qputenv("LD_LIBRARY_PATH", libraries);
    QByteArray mkdbOutput;
    // pure-pw turns the text password file into the database the server reads through -l puredb:.
    // LD_LIBRARY_PATH covers both pure-pw and the server launch, and the server is not started
    // when mkdb fails.
    const bool made
        = PeerProcess::runToEnd(pw, { QStringLiteral("mkdb"), database, QStringLiteral("-f"), passwd }, &mkdbOutput)
        == 0;
    const bool started = made
        && m_peer.start(program,
            { QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(m_port), QStringLiteral("-l"),
                QStringLiteral("puredb:") + database, QStringLiteral("-E"), QStringLiteral("-A"), QStringLiteral("-H"),
                QStringLiteral("-4"), QStringLiteral("-Y"), QStringLiteral("1"), QStringLiteral("-2"),
                certificate.certFile + QLatin1Char(',') + certificate.keyFile });
    // The variable is cleared before either result is checked, so no path returns with it still
    // set.
    qunsetenv("LD_LIBRARY_PATH");
    // mkdb is checked first, so a failure there is explained by its own output rather than the
    // server's.
    if (!made) {
        *whyNot = QStringLiteral("pure-pw mkdb failed: ") + QString::fromUtf8(mkdbOutput);
        return false;
    }
    if (!started || !m_peer.waitForPort(m_port)) {
        *whyNot = QStringLiteral("pure-ftpd did not start: ") + QString::fromUtf8(m_peer.output());
        return false;
    }
    return true;
}

} // namespace travesko::test
