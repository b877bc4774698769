// The entry dialogs' connection tests against real servers on 127.0.0.1:
// vsftpd (plain and explicit TLS), an SSH server with password logins,
// dovecot (POP3) and aiosmtpd (SMTP). The dialogs run their tests on a
// worker thread; the tests wait for it through the job's signal.

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/dialogs/mail_entry_dialogs.h"
#include "tests/dialogs/dialog_test_support.h"
#include "tests/platform/ftp_test_servers.h"
#include "tests/support/mail_peers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace travesko;
using namespace travesko::desktop;
using travesko::test::named;

namespace {

// Upper bound, in milliseconds, for each wait on a job signal; a test that passes it fails instead
// of hanging.
constexpr int kWaitMs = 30000;

// Clicks `button` and waits until the job it starts has ended.
bool clickAndWait(QPushButton *button, BackgroundJob *job)
{
    // The spy exists before the click, so a busyChanged emitted during or right after the click is
    // not lost.
    QSignalSpy ended(job, &BackgroundJob::busyChanged);
    button->click();
    // The click did not start the job: nothing to wait for, and the caller's assertion fails.
    if (!job->busy())
        return false;
    // busyChanged may fire more than once, so only the job reporting idle ends the loop; each wait
    // gets the full timeout.
    while (job->busy()) {
        if (!ended.wait(kWaitMs))
            return false;
    }
    return true;
}

// Combines gtest with the shared dialog fixture, which supplies context() and the prompts; dir
// holds the trust files some tests name.
class DialogServers : public ::testing::Test, public test::DialogFixture {
protected:
    // The FTP dialog's info box is "mmInfo"; the mail dialogs pass "mmTestInfo".
    QString info(const QDialog &dialog, const char *name = "mmInfo")
    {
        return named<QPlainTextEdit>(&dialog, name)->toPlainText();
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(DialogServers, FtpTestLogsInShowsFeaturesAndColoursTheDirectory)
{
    test::VsftpdServer server;
    QString whyNot;
    // Skips, with the reason the server gives, where vsftpd cannot start.
    if (!server.start(test::VsftpdServer::Tls::None, &whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    // vsftpd runs unprivileged here, so without a chroot: the folder is named
    // from the file system's root, as typed (without its leading "/").
    const QString pub = server.root() + QStringLiteral("/pub");
    FtpEntryDialog dialog(context());
    // Host, port, directory, user, password and three flags; the directory is given without its
    // leading slash and with a trailing one.
    dialog.load({ QStringLiteral("127.0.0.1"), server.port(), pub.mid(1) + QLatin1Char('/'),
        QStringLiteral("anonymous"), QStringLiteral("guest@"), true, false, false });
    QPushButton *connectButton = named<QPushButton>(&dialog, "btnConnectFtp");
    // Asserted, since every later check needs a finished test.
    ASSERT_TRUE(clickAndWait(connectButton, dialog.job()));
    // On failure the info text shows what the server answered.
    ASSERT_TRUE(dialog.testConnected()) << info(dialog).toStdString();
    EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpHost")), Validity::Valid);
    EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpDirectory")), Validity::Valid);
    // After connecting, the field holds the full path with its leading slash and no trailing one.
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtFtpDirectory")->text(), pub);
    EXPECT_TRUE(info(dialog).startsWith(QStringLiteral("Current Directory: ") + pub)) << info(dialog).toStdString();
    EXPECT_TRUE(lampOn(named<QLabel>(&dialog, "lmpResume"))); // vsftpd offers REST STREAM
    // This lamp stays off for this server.
    EXPECT_FALSE(lampOn(named<QLabel>(&dialog, "lmpXSHA1")));
    // The host field is read-only while the test connection is open, and writable again after the
    // disconnect below.
    EXPECT_TRUE(named<QLineEdit>(&dialog, "EdtFtpHost")->isReadOnly());
    EXPECT_EQ(connectButton->text(), QStringLiteral("Disconnect Ftp"));

    // The same button now disconnects; the job still goes busy and then idle, so clickAndWait
    // works the same way.
    ASSERT_TRUE(clickAndWait(connectButton, dialog.job()));
    EXPECT_FALSE(dialog.testConnected());
    EXPECT_EQ(connectButton->text(), QStringLiteral("Connect Ftp"));
    EXPECT_FALSE(named<QLineEdit>(&dialog, "EdtFtpHost")->isReadOnly());
    EXPECT_EQ(named<QStatusBar>(&dialog, "StatusBar")->currentMessage(), QStringLiteral("Disconnected"));

    // A directory the server does not have: red, with the server's answer on top.
    named<QLineEdit>(&dialog, "EdtFtpDirectory")->setText(QStringLiteral("no/such"));
    // The connection itself succeeds; only the directory check fails.
    ASSERT_TRUE(clickAndWait(connectButton, dialog.job()));
    ASSERT_TRUE(dialog.testConnected());
    EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpDirectory")), Validity::Invalid);
    // section(..., 1) drops the first line of the info text; the 550 reply must appear in what
    // follows.
    EXPECT_TRUE(info(dialog).section(QLatin1Char('\n'), 1).contains(QStringLiteral("550")))
        << info(dialog).toStdString();
}

TEST_F(DialogServers, FtpTlsIsNeverDowngradedAndUnverifiedCertificatesNeedAPin)
{
    {
        test::VsftpdServer plain;
        QString whyNot;
        if (!plain.start(test::VsftpdServer::Tls::None, &whyNot))
            GTEST_SKIP() << qPrintable(whyNot);
        FtpEntryDialog dialog(context());
        dialog.FtpSSLIOType = 2; // explicit TLS, which this server does not offer
        dialog.load({ QStringLiteral("127.0.0.1"), plain.port(), QString(), QStringLiteral("anonymous"),
            QStringLiteral("guest@") });
        // The job still ends; the refusal is reported instead of hanging.
        ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnConnectFtp"), dialog.job()));
        // No fall back to plain FTP: not connected, host marked invalid, and a reason in the info
        // box.
        EXPECT_FALSE(dialog.testConnected());
        EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpHost")), Validity::Invalid);
        EXPECT_FALSE(info(dialog).isEmpty());
    }
    test::VsftpdServer server;
    QString whyNot;
    if (!server.start(test::VsftpdServer::Tls::Explicit, &whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    // The same TLS server twice: without a pin file the unverified certificate stops the login,
    // and with a pin file path it connects.
    for (const bool withPins : { false, true }) {
        FtpEntryDialog dialog(context());
        dialog.FtpSSLIOType = 2;
        if (withPins)
            dialog.trust.knownCertificatesFile = dir.filePath(QStringLiteral("known_certificates"));
        dialog.load({ QStringLiteral("127.0.0.1"), server.port(), QString(), QStringLiteral("anonymous"),
            QStringLiteral("guest@") });
        ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnConnectFtp"), dialog.job()));
        EXPECT_EQ(dialog.testConnected(), withPins) << info(dialog).toStdString();
    }
}

TEST_F(DialogServers, FtpRefusedPortColoursTheHostAndCancelStopsAHangingTest)
{
    // A free port with no listener, so the connection is refused at once.
    const quint16 closed = test::PeerProcess::freePort();
    FtpEntryDialog dialog(context());
    dialog.load({ QStringLiteral("127.0.0.1"), closed, QString(), QStringLiteral("u"), QStringLiteral("p") });
    ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnConnectFtp"), dialog.job()));
    EXPECT_FALSE(dialog.testConnected());
    EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpHost")), Validity::Invalid);
    // After a failed test the host stays editable.
    EXPECT_FALSE(named<QLineEdit>(&dialog, "EdtFtpHost")->isReadOnly());

    // A server that accepts and never greets: the test waits off the GUI
    // thread until Cancel.
    QTcpServer silent;
    // The server only listens; the test never reads or writes on an accepted socket, so no FTP
    // greeting ever arrives.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // A read timeout of 600000 ms keeps the test from ending on its own, so only Cancel can end
    // it.
    dialog.FtpReadTimeout = 600000;
    dialog.load(
        { QStringLiteral("127.0.0.1"), silent.serverPort(), QString(), QStringLiteral("u"), QStringLiteral("p") });
    // Shown, so that the cancel button can report itself visible.
    dialog.show();
    named<QPushButton>(&dialog, "btnConnectFtp")->click();
    // No wait here: the test must still be running when Cancel is pressed.
    ASSERT_TRUE(dialog.testBusy());
    EXPECT_TRUE(named<QPushButton>(&dialog, "btnCancelConnect")->isVisible());
    EXPECT_FALSE(named<QPushButton>(&dialog, "btnConnectFtp")->isEnabled());
    // The spy exists before Cancel, so the end signal is not lost.
    QSignalSpy ended(dialog.job(), &BackgroundJob::busyChanged);
    named<QPushButton>(&dialog, "btnCancelConnect")->click();
    // The host unlocks as soon as Cancel is clicked, before the worker has finished.
    EXPECT_FALSE(named<QLineEdit>(&dialog, "EdtFtpHost")->isReadOnly());
    // Waits only while the job is still busy; if it already ended during the click, no further
    // signal would come.
    ASSERT_TRUE(dialog.testBusy() ? ended.wait(kWaitMs) : true);
    EXPECT_FALSE(dialog.testBusy());
    EXPECT_FALSE(dialog.testConnected());
    EXPECT_TRUE(info(dialog).startsWith(QStringLiteral("Connection test cancelled.")));
    EXPECT_TRUE(named<QPushButton>(&dialog, "btnConnectFtp")->isEnabled());
}

TEST_F(DialogServers, SftpTestLogsInWithThePasswordAndRecordsTheHostKey)
{
    // Skips if python3 at this fixed path cannot import paramiko within 20 s.
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, { QStringLiteral("-c"), QStringLiteral("import paramiko") });
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        GTEST_SKIP() << "python3-paramiko missing";
    test::PeerProcess peer;
    const QString key = peer.dir() + QStringLiteral("/host_key");
    QProcess keygen;
    // Makes a fresh ed25519 host key with an empty passphrase and no output, in the peer's folder.
    keygen.start(QStringLiteral("ssh-keygen"),
        { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
            QStringLiteral("-f"), key });
    ASSERT_TRUE(keygen.waitForFinished(20000) && keygen.exitCode() == 0);
    const quint16 port = test::PeerProcess::freePort();
    // Runs the password-login SSH script on the free port, with the key, one account, its password
    // and the peer's folder.
    ASSERT_TRUE(peer.start(python,
        { QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py"), QString::number(port), key,
            QStringLiteral("anna"), QStringLiteral("right pw"), peer.dir() }));
    // If the port never opens, fails and shows the peer's output.
    ASSERT_TRUE(peer.waitForPort(port)) << peer.output().toStdString();

    // Wrong password first, then the right one, each in a new dialog; both use the same
    // known_hosts path in the test folder.
    for (const QString &password : { QStringLiteral("wrong"), QStringLiteral("right pw") }) {
        FtpEntryDialog dialog(context());
        dialog.trust.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
        dialog.load(
            { QStringLiteral("127.0.0.1"), port, QString(), QStringLiteral("anna"), password, true, false, true });
        ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnConnectFtp"), dialog.job()));
        const bool right = password.startsWith(QLatin1String("right"));
        EXPECT_EQ(dialog.testConnected(), right) << info(dialog).toStdString();
        // The host is marked valid only for the right password; a failed login marks it invalid.
        EXPECT_EQ(validityOf(named<QLineEdit>(&dialog, "EdtFtpHost")), right ? Validity::Valid : Validity::Invalid);
        if (right) {
            EXPECT_TRUE(info(dialog).contains(QStringLiteral("Current Directory: /")));
        }
    }
    // Once the loop ends, the server's host key has been written to the known_hosts file.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("known_hosts"))));
}

TEST_F(DialogServers, Pop3TestNeedsTheRightLoginOverTls)
{
    test::DovecotPeer dovecot;
    // Skips where dovecot cannot run; started with TLS, as the "over TLS" check below expects.
    if (!dovecot.start(true))
        GTEST_SKIP() << "dovecot cannot run here";
    // Wrong password first, then the peer's real one.
    for (const QString &password : { QStringLiteral("wrong"), test::DovecotPeer::password() }) {
        Pop3EntryDialog dialog(context());
        dialog.trust.knownCertificatesFile = dir.filePath(QStringLiteral("known_certificates"));
        dialog.load({ QStringLiteral("127.0.0.1"), dovecot.port(), test::DovecotPeer::user(), password });
        // The mail dialogs run their test through tester(), and its job is the one waited on.
        ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnTestServer"), dialog.tester()->job()));
        const bool right = password == test::DovecotPeer::password();
        // lastOk follows the password; the info text is shown on failure.
        EXPECT_EQ(dialog.tester()->lastOk(), right) << info(dialog, "mmTestInfo").toStdString();
        if (right) {
            EXPECT_TRUE(info(dialog, "mmTestInfo").contains(QStringLiteral("over TLS")));
        }
    }
    // Without a pin file the self-signed certificate is refused: no login.
    Pop3EntryDialog unpinned(context());
    unpinned.load(
        { QStringLiteral("127.0.0.1"), dovecot.port(), test::DovecotPeer::user(), test::DovecotPeer::password() });
    ASSERT_TRUE(clickAndWait(named<QPushButton>(&unpinned, "btnTestServer"), unpinned.tester()->job()));
    EXPECT_FALSE(unpinned.tester()->lastOk());
}

TEST_F(DialogServers, SmtpTestTalksToTheServerAndRefusesAClearTextLogin)
{
    test::SmtpPeer smtp;
    if (!smtp.start({ QStringLiteral("--auth"), QStringLiteral("anna:pw") }, false))
        GTEST_SKIP() << "aiosmtpd cannot run here";
    MailEntryDialog dialog(context());
    // A bar-separated destination; user and password are empty, and the port comes from the peer,
    // so the first test sends no login.
    dialog.initMailOutputForm(
        QStringLiteral("[SMTP]127.0.0.1|||%1|me@example.org|you@example.org||||s|b|0|0").arg(smtp.port()));
    ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnTestServer"), dialog.tester()->job()));
    // With no login, the test succeeds against the peer.
    EXPECT_TRUE(dialog.tester()->lastOk()) << info(dialog, "mmTestInfo").toStdString();

    // A login over a connection without TLS is never sent.
    named<QLineEdit>(&dialog, "EdtUsername")->setText(QStringLiteral("anna"));
    // With a user name and a password typed, the test must now fail rather than send them.
    named<QLineEdit>(&dialog, "EdtPassword")->setText(QStringLiteral("pw"));
    ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnTestServer"), dialog.tester()->job()));
    EXPECT_FALSE(dialog.tester()->lastOk()) << info(dialog, "mmTestInfo").toStdString();
    // savedCount stays 0 after both tests.
    EXPECT_EQ(smtp.savedCount(), 0); // a test sends no mail

    // Nothing listening: an error, never success.
    named<QSpinBox>(&dialog, "SedtPort")->setValue(test::PeerProcess::freePort());
    ASSERT_TRUE(clickAndWait(named<QPushButton>(&dialog, "btnTestServer"), dialog.tester()->job()));
    EXPECT_FALSE(dialog.tester()->lastOk());
}
