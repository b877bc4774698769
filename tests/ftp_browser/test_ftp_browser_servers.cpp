// The FTP browser panel offscreen against vsftpd and proftpd on 127.0.0.1,
// started and stopped by the test: a server without UTF-8, TLS with MLSD,
// and certificates that do not verify, asked about once and then pinned.

#include "ftp_browser/browser_panel.h"
#include "platform/net/known_certificates.h"
#include "tests/ftp_browser/browser_panel_support.h"
#include "tests/ftp_browser/browser_test_texts.h"
#include "tests/platform/ftp_test_servers.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace travesko::ftpbrowser {
namespace {

using test::VsftpdServer;

// Builds anonymous-login settings for the local server's port; callers that need TLS set s.tls on
// the returned copy afterwards, since the helper never touches it.
ftp::FtpSettings anonymousOn(const VsftpdServer &server)
{
    ftp::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QStringLiteral("anonymous");
    s.password = QStringLiteral("guest@");
    return s;
}

TEST(BrowserAgainstVsftpd, ListsAndFetchesFromAServerWithoutUtf8)
{
    VsftpdServer server;
    // With UTF-8 switched off, the server keeps and sends names as raw 8-bit bytes, which the log
    // check below expects the panel to notice.
    server.setUtf8(false);
    QString whyNot;
    // start reports in whyNot why the server could not run, and the test is then skipped rather
    // than failed.
    if (!server.start(VsftpdServer::Tls::None, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    writeFile(server.root() + QStringLiteral("/pub/folder/file.txt"), "vs");
    // A name in Latin-1 bytes, as an 8-bit server keeps it.
    const QByteArray latin1Name = QFile::encodeName(server.root()) + "/pub/caf\xe9.txt";
    {
        // POSIX open takes the byte path unchanged, so the name on disk holds the single Latin-1
        // byte after "caf" instead of its UTF-8 form.
        const int fd = ::open(latin1Name.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // These five bytes come back in the download check, proving that the right file was
        // fetched.
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    FtpBrowserPanel panel;
    panel.setSettings(anonymousOn(server));
    panel.setRemoteDir(QStringLiteral("pub"));
    // The spy is made before connecting, so a listing that arrives early is still caught;
    // connectToServer only starts the work and the listing follows later.
    QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
    ASSERT_TRUE(panel.connectToServer());
    ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
    EXPECT_TRUE(panel.currentDirectory().endsWith(QStringLiteral("/pub"))) << panel.currentDirectory().toStdString();
    // The panel lists ".." first, then the folder, then the file, and shows the Latin-1 name
    // decoded as "café.txt".
    EXPECT_EQ(Names(panel), strings({ "..", "folder", "café.txt" }));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("UTF-8 is not supported by server and client")));

    // The listed name goes back to RETR and RNFR as the bytes listed.
    QTemporaryDir local;
    // This hook supplies the download target without a dialog: each fetched name lands in the
    // temporary folder.
    panel.prompts().getLocalFile = [&](const QString &name) -> QString { return local.path() + u'/' + name; };
    panel.selectNames({ QStringLiteral("café.txt") });
    QSignalSpy fetched(&panel, &FtpBrowserPanel::downloadComplete);
    // Opening a selected file downloads it; later, opening a selected folder lists it instead.
    panel.openSelected();
    ASSERT_TRUE(fetched.wait(kWaitMs));
    // After the signal the panel can still be busy, so the test waits for it to become idle before
    // starting the rename.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/café.txt")), QByteArray("latin"));
    QSignalSpy renamed(&panel, &FtpBrowserPanel::idle);
    // renameRemote takes a listing row, found here by the name's index among the shown names.
    panel.renameRemote(static_cast<int>(Names(panel).indexOf(QStringLiteral("café.txt"))), QStringLiteral("tea.txt"));
    ASSERT_TRUE(renamed.wait(kWaitMs));
    EXPECT_TRUE(QFileInfo::exists(server.root() + QStringLiteral("/pub/tea.txt"))) << panel.logText().toStdString();
    // The old byte name must be gone, showing that RNFR sent the listed bytes rather than a
    // re-encoded name that would have missed the file.
    EXPECT_NE(::access(latin1Name.constData(), F_OK), 0);

    QTemporaryDir target;
    // These hooks answer the batch download's prompts: the folder to save into and a confirmation
    // that is always accepted.
    panel.prompts().chooseFolder = [&] { return target.path(); };
    panel.behaviour().onGetConfirmation = [](const QString &, bool &confirm) { confirm = true; };
    panel.selectNames({ QStringLiteral("folder") });
    QSignalSpy done(&panel, &FtpBrowserPanel::downloadComplete);
    panel.batchDownloadSelection();
    ASSERT_TRUE(done.wait(kWaitMs)) << panel.logText().toStdString();
    // The folder is copied with its contents, so its file lands under target/folder.
    EXPECT_EQ(readFile(target.path() + QStringLiteral("/folder/file.txt")), QByteArray("vs"));
}

TEST(BrowserAgainstVsftpd, AsksBeforeTrustingACertificateThatDoesNotVerify)
{
    VsftpdServer server;
    QString whyNot;
    // Explicit TLS makes the panel meet a certificate that does not verify, so it must ask before
    // trusting it.
    if (!server.start(VsftpdServer::Tls::Explicit, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    // Each pass uses a fresh panel with no pin store: the first refuses the certificate and the
    // second accepts it, and both are asked.
    for (const bool trust : { false, true }) {
        FtpBrowserPanel panel;
        ftp::FtpSettings s = anonymousOn(server);
        s.tls = ftp::TlsMode::Explicit;
        panel.setSettings(s);
        QStringList questions;
        panel.behaviour().onGetConfirmation = [&](const QString &text, bool &confirm) {
            questions.append(text);
            confirm = trust;
        };
        QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
        ASSERT_TRUE(panel.connectToServer());
        if (trust) {
            ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
            EXPECT_TRUE(panel.isConnected());
        } else {
            // A refused certificate brings no listing, so this pass waits for the panel to stop
            // being busy instead.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
            EXPECT_FALSE(panel.isConnected());
            EXPECT_TRUE(panel.logText().contains(QStringLiteral("Could not connect to 127.0.0.1")));
        }
        // Exactly one question comes in either case, and its text shows the certificate's
        // fingerprint.
        ASSERT_EQ(questions.size(), 1) << trust;
        EXPECT_TRUE(questions.first().contains(QStringLiteral("SHA-256 fingerprint: ")));
    }
}

// proftpd (fetched by deps/fetch-ftp-servers.sh; skipped without it):
// explicit TLS required with session reuse on every data connection, MLSD
// listings, every transfer checked against the server's checksum (XSHA1 of
// mod_digest), a UTF-8 name renamed, a dropped file uploaded and a folder
// tree deleted.
TEST(BrowserAgainstProftpd, TlsMlsdVerifiedTransfersRenameAndDelete)
{
    test::ProftpdServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    const QString home = server.home();
    // 200000 bytes of a varying pattern, so the download and upload checks compare real content
    // byte for byte.
    QByteArray binary;
    for (int i = 0; i < 200000; ++i)
        binary += char((i * 7919) >> 3);
    writeFile(home + QStringLiteral("/top.bin"), binary);
    writeFile(home + QStringLiteral("/docs/straße.txt"), "strasse");
    writeFile(home + QStringLiteral("/docs/sub/deep.txt"), "deep");
    writeFile(home + QStringLiteral("/docs/sub/deeper/deepest.txt"), "deepest");

    // The pin store lives in a fresh temporary folder, so nothing is pinned yet and the
    // certificate question comes exactly once.
    QTemporaryDir pins;
    QTemporaryDir local;
    FtpBrowserPanel panel;
    ftp::FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QString::fromLatin1(test::ProftpdServer::kUser);
    s.password = QString::fromLatin1(test::ProftpdServer::kPassword);
    s.tls = ftp::TlsMode::Required;
    panel.setSettings(s);
    panel.setKnownCertificates(
        std::make_shared<net::KnownCertificates>(pins.filePath(QStringLiteral("KnownCertificates.txt"))));
    // With autoVerifyFile set, each transfer is checked against the server's checksum; the
    // "successful" log line below confirms it.
    panel.behaviour().autoVerifyFile = true;
    QStringList questions;
    panel.behaviour().onGetConfirmation = [&](const QString &text, bool &confirm) {
        questions.append(text);
        confirm = true;
    };
    panel.prompts().getLocalFile = [&](const QString &name) -> QString { return local.path() + u'/' + name; };
    // The spy is made before start runs; the result is true only when the signal arrives and the
    // panel then turns idle, each within kWaitMs.
    const auto runAndWait = [&](auto signal, const std::function<void()> &start) {
        QSignalSpy spy(&panel, signal);
        start();
        return spy.wait(kWaitMs) && QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs);
    };
    // Failure messages carry both the panel's log and the server's logs.
    const auto log = [&] { return panel.logText().toStdString() + "\n" + server.logs().toStdString(); };

    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { ASSERT_TRUE(panel.connectToServer()); })) << log();
    ASSERT_TRUE(panel.isConnected()) << log();
    EXPECT_EQ(questions.size(), 1); // the self-made certificate, trusted once
    EXPECT_EQ(Names(panel), strings({ "docs", "top.bin" }));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("UTF-8 is supported by server and client")));
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Server supports transfer integrity verification.")));

    panel.selectNames({ QStringLiteral("top.bin") });
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::downloadComplete, [&] { panel.openSelected(); })) << log();
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/top.bin")), binary);
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Transfer integrity verification successful!"))) << log();

    panel.selectNames({ QStringLiteral("docs") });
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { panel.openSelected(); })) << log();
    EXPECT_EQ(Names(panel), strings({ "..", "sub", "straße.txt" }));
    const int row = static_cast<int>(Names(panel).indexOf(QStringLiteral("straße.txt")));
    // Renames a UTF-8 name to another UTF-8 name; the file's content on disk proves which file
    // moved.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::idle, [&] { panel.renameRemote(row, QStringLiteral("Größe.txt")); }));
    EXPECT_EQ(readFile(home + QStringLiteral("/docs/Größe.txt")), QByteArray("strasse")) << log();
    EXPECT_TRUE(Names(panel).contains(QStringLiteral("Größe.txt")));

    // The uploaded file is the first 70001 bytes of the pattern and goes into the current remote
    // folder, docs.
    writeFile(local.path() + QStringLiteral("/dropped.bin"), binary.left(70001));
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::uploadComplete, [&] {
        panel.uploadFiles({ local.path() + QStringLiteral("/dropped.bin") });
    })) << log();
    EXPECT_EQ(readFile(home + QStringLiteral("/docs/dropped.bin")), binary.left(70001));
    EXPECT_TRUE(Names(panel).contains(QStringLiteral("dropped.bin")));

    panel.selectNames({ QStringLiteral("sub") });
    // sub holds deep.txt and deeper/deepest.txt, so the question counts 2 files and 2 directories
    // (sub and deeper); the listing then refreshes.
    ASSERT_TRUE(runAndWait(&FtpBrowserPanel::listingChanged, [&] { panel.deleteSelected(); })) << log();
    EXPECT_EQ(questions.last(), QStringLiteral("Delete 2 files and 2 directories?"));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/docs/sub"))) << log();
    EXPECT_EQ(Names(panel), strings({ "..", "dropped.bin", "Größe.txt" }));
    EXPECT_FALSE(panel.logText().contains(QStringLiteral("FAILED"))) << log();
}

// With the rules' pin store given, a certificate the operator trusted is
// pinned there: the next window (or a rule's client) connects without a
// question, and a store that pins another certificate refuses it unasked.
TEST(BrowserAgainstVsftpd, TrustedCertificateStaysTrustedInThePinStore)
{
    VsftpdServer server;
    QString whyNot;
    if (!server.start(VsftpdServer::Tls::Explicit, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir folder;
    const QString storeFile = folder.filePath(QStringLiteral("KnownCertificates.txt"));
    const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // In the second step the answer is false but never asked for: the pin saved in the first step
    // lets the panel connect unasked.
    const struct {
        const char *what;
        bool answer;
        int questions;
        bool connected;
    } steps[] = {
        { "first window: asked, trusted", true, 1, true },
        { "next window: pinned, not asked", false, 0, true },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        FtpBrowserPanel panel;
        ftp::FtpSettings s = anonymousOn(server);
        s.tls = ftp::TlsMode::Explicit;
        panel.setSettings(s);
        // Each window opens its own store object on the same file, so the pin has to survive in
        // the file between windows.
        panel.setKnownCertificates(std::make_shared<net::KnownCertificates>(storeFile));
        int questions = 0;
        panel.behaviour().onGetConfirmation = [&](const QString &, bool &confirm) {
            ++questions;
            confirm = step.answer;
        };
        QSignalSpy listed(&panel, &FtpBrowserPanel::listingChanged);
        ASSERT_TRUE(panel.connectToServer());
        ASSERT_TRUE(listed.wait(kWaitMs)) << panel.logText().toStdString();
        EXPECT_EQ(panel.isConnected(), step.connected);
        EXPECT_EQ(questions, step.questions);
    }
    // A store read fresh from the file finds a pin for the endpoint, and its value is 64 bytes.
    const Result<std::optional<QByteArray>> pinned = net::KnownCertificates(storeFile).lookup(endpoint);
    ASSERT_TRUE(pinned && pinned.value());
    EXPECT_EQ(pinned.value()->size(), 64);

    // Another certificate pinned for the server: refused, no question.
    QTemporaryDir otherFolder;
    const QString otherFile = otherFolder.filePath(QStringLiteral("KnownCertificates.txt"));
    // pinIfAbsent on an empty file stores a 64-byte filler, the same size as a real pin, which
    // cannot match the server's certificate.
    ASSERT_TRUE(net::KnownCertificates(otherFile).pinIfAbsent(endpoint, QByteArray(64, 'a')));
    FtpBrowserPanel panel;
    ftp::FtpSettings s = anonymousOn(server);
    s.tls = ftp::TlsMode::Explicit;
    panel.setSettings(s);
    panel.setKnownCertificates(std::make_shared<net::KnownCertificates>(otherFile));
    int questions = 0;
    // The hook would accept, yet the count must stay zero: a pin that differs refuses the
    // certificate without asking.
    panel.behaviour().onGetConfirmation = [&](const QString &, bool &confirm) {
        ++questions;
        confirm = true;
    };
    ASSERT_TRUE(panel.connectToServer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, kWaitMs));
    EXPECT_FALSE(panel.isConnected());
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(panel.logText().contains(QStringLiteral("Could not connect to 127.0.0.1")));
}

} // namespace
} // namespace travesko::ftpbrowser
