#include "tests/support/mail_peers.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::test {

namespace {

// The user and group dovecot runs its login and mail processes as: the
// current user, or (as root, which dovecot refuses for them) its own users.
struct DovecotUsers {
    QString login;
    QString internal;
    QString group;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool dovecotUsers(DovecotUsers &users)
{
    if (::getuid() != 0) {
        const passwd *me = ::getpwuid(::getuid());
        const group *grp = ::getgrgid(::getgid());
        if (!me || !grp)
            return false;
        users = { QString::fromLocal8Bit(me->pw_name), QString::fromLocal8Bit(me->pw_name),
            QString::fromLocal8Bit(grp->gr_name), me->pw_uid, grp->gr_gid };
        return true;
    }
    const passwd *mail = ::getpwnam("dovecot");
    if (!mail || !::getpwnam("dovenull"))
        return false;
    users = { QStringLiteral("dovenull"), QStringLiteral("dovecot"), QStringLiteral("dovecot"), mail->pw_uid,
        mail->pw_gid };
    return true;
}

void chownTree(const QString &path, uid_t uid, gid_t gid)
{
    (void)::chown(QFile::encodeName(path).constData(), uid, gid);
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString child = dir.filePath(name);
        if (QFileInfo(child).isDir())
            chownTree(child, uid, gid);
        else
            (void)::chown(QFile::encodeName(child).constData(), uid, gid);
    }
}

} // namespace

bool makeLoopbackCertificate(const QString &dir)
{
    return PeerProcess::runToEnd(QStringLiteral("openssl"),
               { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   dir + QStringLiteral("/cert.pem") },
               nullptr, 60000)
        == 0;
}

QString DovecotPeer::maildir() const { return m_process.dir() + QStringLiteral("/home/anna/Maildir"); }

QString DovecotPeer::certFile() const { return m_process.dir() + QStringLiteral("/cert.pem"); }

QString DovecotPeer::log() const
{
    return QString::fromUtf8(readFile(m_process.dir() + QStringLiteral("/dovecot.log")));
}

bool DovecotPeer::start(bool tls)
{
    const QString dovecot = PeerProcess::findProgram(QStringLiteral("dovecot"));
    DovecotUsers users;
    if (dovecot.isEmpty() || !dovecotUsers(users))
        return false;
    const QString dir = m_process.dir();
    // The login and mail processes run as other users: they must reach the folder.
    (void)::chmod(QFile::encodeName(dir).constData(), 0755);
    for (const char *sub : { "cur", "new", "tmp" })
        QDir().mkpath(maildir() + QLatin1Char('/') + QLatin1String(sub));
    chownTree(dir + QStringLiteral("/home"), users.uid, users.gid);
    if (tls && !makeLoopbackCertificate(dir))
        return false;
    writeFile(dir + QStringLiteral("/passwd"), (user() + QStringLiteral(":{PLAIN}") + password() + u'\n').toUtf8());
    m_port = PeerProcess::freePort();
    m_tlsPort = tls ? PeerProcess::freePort() : 0;
    QString conf;
    conf += QStringLiteral("base_dir = %1/run\nstate_dir = %1/state\nlog_path = %1/dovecot.log\n").arg(dir);
    conf += QStringLiteral("protocols = pop3\nlisten = 127.0.0.1\ndisable_plaintext_auth = no\n");
    // A refused login is answered at once, not after dovecot's delays
    // against guessing (two seconds, then more for the same address): the
    // tests refuse logins on purpose. Mode 0 turns the penalty off.
    conf += QStringLiteral("auth_failure_delay = 0\n");
    conf += QStringLiteral("auth_mechanisms = plain\nfirst_valid_uid = 0\nmail_location = maildir:~/Maildir\n");
    conf += QStringLiteral("default_login_user = %1\ndefault_internal_user = %2\ndefault_internal_group = %3\n")
                .arg(users.login, users.internal, users.group);
    if (tls)
        conf += QStringLiteral("ssl = yes\nssl_cert = <%1/cert.pem\nssl_key = <%1/key.pem\n").arg(dir);
    else
        conf += QStringLiteral("ssl = no\n");
    conf += QStringLiteral("passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/passwd\n}\n")
                .arg(dir);
    conf += QStringLiteral("userdb {\n  driver = static\n  args = uid=%1 gid=%2 home=%3/home/%u\n}\n")
                .arg(users.uid)
                .arg(users.gid)
                .arg(dir);
    conf += QStringLiteral("service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                           "    port = %1\n  }\n")
                .arg(m_port);
    if (tls)
        conf += QStringLiteral("  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %1\n    ssl = yes\n  }\n")
                    .arg(m_tlsPort);
    conf
        += QStringLiteral("}\nservice anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                          "service stats {\n  chroot =\n}\n");
    conf += QStringLiteral("pop3_uidl_format = %08Xu%08Xv\n");
    writeFile(dir + QStringLiteral("/dovecot.conf"), conf.toUtf8());
    if (!m_process.start(
            dovecot, { QStringLiteral("-F"), QStringLiteral("-c"), dir + QStringLiteral("/dovecot.conf") }))
        return false;
    return m_process.waitForPort(m_port) && (!tls || m_process.waitForPort(m_tlsPort));
}

void DovecotPeer::addMessage(const QString &name, const QByteArray &message)
{
    const QString path = maildir() + QStringLiteral("/new/") + name;
    writeFile(path, message);
    DovecotUsers users;
    if (dovecotUsers(users))
        (void)::chown(QFile::encodeName(path).constData(), users.uid, users.gid);
}

int DovecotPeer::messageCount() const
{
    int count = 0;
    for (const char *sub : { "/new", "/cur" })
        count += static_cast<int>(QDir(maildir() + QLatin1String(sub)).entryList(QDir::Files).size());
    return count;
}

QString SmtpPeer::certFile() const { return m_process.dir() + QStringLiteral("/cert.pem"); }

bool SmtpPeer::start(const QStringList &extraArgs, bool tls)
{
    const QString dir = m_process.dir();
    if (tls && !makeLoopbackCertificate(dir))
        return false;
    m_port = PeerProcess::freePort();
    QStringList args { testDataDir() + QStringLiteral("/mail/smtp_peer.py"), QStringLiteral("--port"),
        QString::number(m_port), QStringLiteral("--dir"), dir };
    if (tls)
        args += { QStringLiteral("--tls-cert"), dir + QStringLiteral("/cert.pem"), QStringLiteral("--tls-key"),
            dir + QStringLiteral("/key.pem") };
    args += extraArgs;
    return m_process.start(QStringLiteral("/usr/bin/python3"), args) && m_process.waitForOutput("READY")
        && m_process.waitForPort(m_port);
}

int SmtpPeer::savedCount() const
{
    return static_cast<int>(QDir(m_process.dir()).entryList({ QStringLiteral("*.eml") }, QDir::Files).size());
}

QByteArray SmtpPeer::message(int n) const
{
    return readFile(m_process.dir() + QLatin1Char('/') + QString::number(n) + QStringLiteral(".eml"));
}

QStringList SmtpPeer::envelope(int n) const
{
    const QString text
        = QString::fromUtf8(readFile(m_process.dir() + QLatin1Char('/') + QString::number(n) + QStringLiteral(".env")));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace travesko::test
