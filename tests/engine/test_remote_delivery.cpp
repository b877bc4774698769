// Delivery to SFTP and mail destinations on a real rule, against real peers
// on 127.0.0.1: OpenSSH's sftp-server behind a password-login SSH server
// (tests/platform/ssh_peers/password_sshd.py) and aiosmtpd. A move to each
// kind end to end, the remote sub-folder, the if-exists options, an upload
// that fails and keeps its input, a server that is gone, and a mail whose
// attachment had to be dropped.

#include "tests/engine/remote_delivery_fixture.h"
#include "tests/engine/upload_peers.h"

#include "common/mail/mail_addresses.h"
#include "common/paths/locations.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_remote.h"
#include "platform/mail/mail_message.h"
#include "tests/support/mail_peers.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

} // namespace

// A move of two files into a remote sub-folder made level by level on one
// connection (PutConnections=1): both arrive whole, the inputs go, one
// session serves the sub-folder, and no temporary name and no password is
// left anywhere.
TEST(SftpDelivery, MovesIntoARemoteSubFolder)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why))
        GTEST_SKIP() << why.toStdString();
    RemoteRule r;
    r.load(
        { peer.entry() },
        [](RuleIni &ini) {
            ini.output[QStringLiteral("FtpSubDir")] = QStringLiteral("1");
            ini.output[QStringLiteral("FtpOutputDirSetup")] = QStringLiteral("%FW\\%FE");
        },
        [](RuleSettings &rs) { rs.FtpPutConnections = 1; });
    const QByteArray big(300 * 1024 + 7, 'x');
    r.input("a.txt", "alpha");
    r.input("b.bin", big);
    r.t.scan();
    EXPECT_EQ(readFile(peer.root() + QStringLiteral("/a/txt/a.txt")), QByteArray("alpha")) << r.dump().toStdString();
    EXPECT_EQ(readFile(peer.root() + QStringLiteral("/b/bin/b.bin")), big);
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
    EXPECT_EQ(r.t.recorder.count(QStringLiteral("[SFtpPut] Moved "), 1), 2);
    EXPECT_TRUE(r.t.recorder.has(
        QStringLiteral("[SFtpPut] Moved ") + r.t.host.in() + QStringLiteral("a.txt to ftp://127.0.0.1:")));
    EXPECT_EQ(r.t.recorder.count(QStringLiteral("[SFtpPut] Connecting Host 127.0.0.1")), 1);
    // The session's socket buffers, from PutRecvBuffer and PutSendBuffer.
    EXPECT_EQ(r.t.recorder.count(QStringLiteral("[SFtpPut] SizeRecvBuffer 32768"), 10), 1) << r.dump().toStdString();
    EXPECT_EQ(r.t.recorder.count(QStringLiteral("[SFtpPut] SizeSendBuffer 32768"), 10), 1);
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), 2);
    EXPECT_EQ(filesIn(peer.root() + QStringLiteral("/a/txt")), QStringList({ s("a.txt") }));
    EXPECT_FALSE(r.dump().contains(kSftpPassword));
}

// The if-exists options with a file of the name already on the server.
TEST(SftpDelivery, IfExistsOptions)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why))
        GTEST_SKIP() << why.toStdString();
    const struct {
        int option;
        bool delivered;
        const char *existing; // what a.txt holds afterwards
        int errorEvents;
        QStringList files;
    } rows[] = {
        { 0, true, "new", 0, { s("a.txt") } },
        { 1, false, "old", 1, { s("a.txt") } },
        { 7, false, "old", 0, { s("a.txt") } },
        { 2, true, "old", 0, { s("a.txt"), s("a.txt.1") } },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.option);
        const QString folder = QStringLiteral("case") + QString::number(++n);
        QDir().mkpath(peer.root() + u'/' + folder);
        writeFile(peer.root() + u'/' + folder + QStringLiteral("/a.txt"), "old");
        RemoteRule r;
        r.load({ peer.entry(folder) },
            [&](RuleIni &ini) { ini.output[QStringLiteral("FtpFailIfExist")] = QString::number(row.option); });
        r.input("a.txt", "new");
        r.t.scan();
        EXPECT_EQ(QFile::exists(r.t.host.in() + QStringLiteral("a.txt")), !row.delivered) << r.dump().toStdString();
        EXPECT_EQ(readFile(peer.root() + u'/' + folder + QStringLiteral("/a.txt")), QByteArray(row.existing));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), row.errorEvents);
        EXPECT_EQ(filesIn(peer.root() + u'/' + folder), row.files);
        if (row.files.size() > 1) {
            EXPECT_EQ(readFile(peer.root() + u'/' + folder + u'/' + row.files.last()), QByteArray("new"));
        }
    }
}

// An upload the server cannot publish (a folder holds its name) fails after its
// retry with the error event and keeps the input; a server that is gone
// fails the connection without an event. Both mark the rule's error.
TEST(SftpDelivery, AFailingUploadKeepsTheInput)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why))
        GTEST_SKIP() << why.toStdString();
    // A folder stands under the file's name: the upload cannot be published.
    QDir().mkpath(peer.root() + QStringLiteral("/taken/a.txt"));
    {
        RemoteRule r;
        r.load({ peer.entry(QStringLiteral("taken")) });
        r.input("a.txt", "kept");
        r.t.scan();
        r.expectFailedAndKept(s("[SFtpPut]"), "a.txt", "kept", peer.root() + QStringLiteral("/taken"));
        EXPECT_TRUE(r.t.recorder.has(QStringLiteral("[SFtpPut] Move Error "), 1));
        EXPECT_TRUE(r.t.rule->runtime().state().error.load());
    }
    peer.stop();
    RemoteRule r;
    r.load({ peer.entry() });
    r.input("a.txt", "kept");
    r.t.scan();
    EXPECT_TRUE(QFile::exists(r.t.host.in() + QStringLiteral("a.txt")));
    EXPECT_TRUE(r.t.recorder.has(QStringLiteral("[SFtpPut] Connect Exception Error "), 1)) << r.dump().toStdString();
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 0);
    EXPECT_TRUE(r.t.rule->runtime().state().error.load());
    EXPECT_FALSE(r.dump().contains(kSftpPassword));
}

namespace {

// The rule's real SFTP client reporting one byte less than the upload sent.
class ShortWriteClient final : public UploadClient {
public:
    explicit ShortWriteClient(std::unique_ptr<RemoteDestination> real)
        : m_real(std::move(real))
        , m_inner(static_cast<RemoteUploadDestination &>(*m_real).client())
    {
    }
    remote::RemoteFiles &files() override { return m_inner.files(); }
    bool connected() override { return m_inner.connected(); }
    bool sameAccount(const FtpLocation &login) const override { return m_inner.sameAccount(login); }
    Status connect(const RuleSettings &s, const FtpLocation &login) override { return m_inner.connect(s, login); }
    QString disconnect() override { return m_inner.disconnect(); }
    Result<qint64> put(const QString &source, const QString &remotePath, bool append, qint64 from) override
    {
        Result<qint64> written = m_inner.put(source, remotePath, append, from);
        if (!written.ok() || written.value() == 0)
            return written;
        return written.value() - 1;
    }
    Result<qint64> size(const QString &remotePath) override { return m_inner.size(remotePath); }
    Status replace(const QString &from, const QString &to) override { return m_inner.replace(from, to); }
    Status remove(const QString &remotePath) override { return m_inner.remove(remotePath); }
    RemoteFileCounter fileCounter(const RuleSettings &s) override { return m_inner.fileCounter(s); }

private:
    std::unique_ptr<RemoteDestination> m_real;
    UploadClient &m_inner;
};

} // namespace

// An SFTP short write, whether the server holds fewer bytes after its close
// than it acknowledged (the file loses its last byte at the CLOSE) or the
// upload reports fewer than the file has: each attempt fails, the retry
// runs, the error event goes out, the input stays, and nothing is left on
// the server.
TEST(SftpDelivery, AShortWriteFailsAndKeepsTheInput)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why, s("cutclose:stored-")))
        GTEST_SKIP() << why.toStdString();
    for (const bool stored : { true, false }) {
        SCOPED_TRACE(stored ? "stored" : "reported");
        const QString folder = stored ? s("stored") : s("reported");
        const char *name = stored ? "stored-a.bin" : "reported-a.bin";
        QDir().mkpath(peer.root() + u'/' + folder);
        auto kinds = std::make_shared<RemoteKinds>(standardRemoteKinds());
        if (!stored)
            for (RemoteDestinationKind &kind : kinds->destinations)
                if (kind.destination == LocationKind::SFtp)
                    kind.make = [](Rule &rule) -> std::unique_ptr<RemoteDestination> {
                        return std::make_unique<RemoteUploadDestination>(rule,
                            UploadKind { QStringLiteral("[SFtpPut]"), true },
                            std::make_unique<ShortWriteClient>(makeSftpDestination(rule)));
                    };
        RemoteRule r;
        r.t.host.remoteKinds = kinds;
        r.load({ peer.entry(folder) });
        const QByteArray data(40 * 1024 + 5, 's');
        r.input(name, data);
        r.t.scan();
        r.expectFailedAndKept(s("[SFtpPut]"), name, data, peer.root() + u'/' + folder);
    }
}

// The size that decides whether an upload is published comes with the
// upload's last flight: a STAT of the name behind its CLOSE and the times'
// SETSTAT, with no request of its own between the CLOSE and the RENAME. A
// server whose STAT gives a wrong size has nothing published and the input
// stays; one that answers the CLOSE only once it answered the STAT (replies
// in another order than the requests, draft section 6) has the file
// published (a STAT sent after the CLOSE's reply would wait for ever).
TEST(SftpDelivery, TheStoredSizeComesWithTheUpload)
{
    SftpPeer peer;
    QString why;
    QTemporaryDir logDir;
    const QString log = logDir.path() + QStringLiteral("/requests.log");
    if (!peer.start(&why, s("sizelie:lie-,closelast:late-,log:") + log))
        GTEST_SKIP() << why.toStdString();
    const QByteArray data(40 * 1024 + 5, 'z');
    {
        QDir().mkpath(peer.root() + s("/lie"));
        RemoteRule r;
        r.load({ peer.entry(s("lie")) });
        r.input("lie-a.bin", data);
        r.t.scan();
        r.expectFailedAndKept(s("[SFtpPut]"), "lie-a.bin", data, peer.root() + s("/lie"));
    }
    QDir().mkpath(peer.root() + s("/ok"));
    RemoteRule r;
    // One session: its requests stand in the log in the order sent.
    r.load({ peer.entry(s("ok")) }, {}, [](RuleSettings &rs) { rs.FtpPutConnections = 1; });
    r.input("late-a.bin", data);
    r.input("b.bin", data);
    r.t.scan();
    EXPECT_EQ(filesIn(peer.root() + s("/ok")), QStringList({ s("b.bin"), s("late-a.bin") })) << r.dump().toStdString();
    EXPECT_EQ(readFile(peer.root() + s("/ok/late-a.bin")), data);
    EXPECT_EQ(readFile(peer.root() + s("/ok/b.bin")), data);
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList());

    // The requests of b.bin's upload, from its OPEN to its RENAME.
    const QStringList requests = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    const qsizetype open = requests.indexOf(QRegularExpression(QStringLiteral("OPEN \\.b\\.bin\\..*\\.part")));
    ASSERT_GE(open, 0) << requests.join(u',').toStdString();
    const qsizetype rename = requests.indexOf(QRegularExpression(QStringLiteral("RENAME \\.b\\.bin\\..*")), open);
    ASSERT_GT(rename, open) << requests.join(u',').toStdString();
    QStringList verbs;
    for (qsizetype i = open + 1; i < rename; ++i)
        if (!requests[i].startsWith(QStringLiteral("WRITE")))
            verbs << requests[i].section(u' ', 0, 0);
    EXPECT_EQ(verbs, QStringList({ s("CLOSE"), s("SETSTAT"), s("STAT") })) << requests.join(u',').toStdString();
}

namespace {

// The real SFTP upload, and a crash right after a rename: the input is
// linked aside at that moment, so that once the scan deleted it, it can be
// put back as the very file it was (same inode, size and time), the state a
// crash between the rename and the deletion leaves.
class CrashAfterRenameClient final : public UploadClient {
public:
    CrashAfterRenameClient(std::unique_ptr<RemoteDestination> real, QString input, QString aside)
        : m_real(std::move(real))
        , m_inner(static_cast<RemoteUploadDestination &>(*m_real).client())
        , m_input(std::move(input))
        , m_aside(std::move(aside))
    {
    }
    remote::RemoteFiles &files() override { return m_inner.files(); }
    bool connected() override { return m_inner.connected(); }
    bool sameAccount(const FtpLocation &login) const override { return m_inner.sameAccount(login); }
    Status connect(const RuleSettings &s, const FtpLocation &login) override { return m_inner.connect(s, login); }
    QString disconnect() override { return m_inner.disconnect(); }
    Result<qint64> put(const QString &source, const QString &remotePath, bool append, qint64 from) override
    {
        ++puts;
        return m_inner.put(source, remotePath, append, from);
    }
    Result<qint64> size(const QString &remotePath) override { return m_inner.size(remotePath); }
    Status replace(const QString &from, const QString &to) override
    {
        const Status renamed = m_inner.replace(from, to);
        if (renamed.ok()) {
            EXPECT_EQ(::link(qPrintable(m_input), qPrintable(m_aside)), 0);
        }
        return renamed;
    }
    Status remove(const QString &remotePath) override { return m_inner.remove(remotePath); }
    RemoteFileCounter fileCounter(const RuleSettings &s) override { return m_inner.fileCounter(s); }

    int puts = 0;

private:
    std::unique_ptr<RemoteDestination> m_real;
    UploadClient &m_inner;
    const QString m_input;
    const QString m_aside;
};

} // namespace

// A move under "add a counter" that a crash cut between its rename on the
// server and the deletion of its input: the next scan finds the upload in
// place and deletes the input, without a second copy (it sent the file
// again, and the counter made it a.txt.2 beside a.txt.1).
TEST(SftpDelivery, AMoveInterruptedAfterItsRenameIsNotSentTwice)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why))
        GTEST_SKIP() << why.toStdString();
    const QString folder = s("crash");
    const QString remote = peer.root() + u'/' + folder;
    QDir().mkpath(remote);
    writeFile(remote + QStringLiteral("/a.txt"), "old");
    RemoteRule r;
    const QString input = r.t.host.in() + QStringLiteral("a.txt");
    const QString aside = r.t.host.dir("tmp") + QStringLiteral("a.txt.aside");
    CrashAfterRenameClient *client = nullptr;
    auto kinds = std::make_shared<RemoteKinds>(standardRemoteKinds());
    for (RemoteDestinationKind &kind : kinds->destinations)
        if (kind.destination == LocationKind::SFtp)
            kind.make = [&](Rule &rule) -> std::unique_ptr<RemoteDestination> {
                auto made = std::make_unique<CrashAfterRenameClient>(makeSftpDestination(rule), input, aside);
                client = made.get();
                return std::make_unique<RemoteUploadDestination>(
                    rule, UploadKind { QStringLiteral("[SFtpPut]"), true }, std::move(made));
            };
    r.t.host.remoteKinds = kinds;
    r.load({ peer.entry(folder) }, [](RuleIni &ini) { ini.output[QStringLiteral("FtpFailIfExist")] = s("2"); });
    r.input("a.txt", "new");
    r.t.scan();
    ASSERT_EQ(filesIn(remote), QStringList({ s("a.txt"), s("a.txt.1") })) << r.dump().toStdString();
    ASSERT_FALSE(QFile::exists(input));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->puts, 1);

    // The crash: the input is still there as it was.
    ASSERT_EQ(::rename(qPrintable(aside), qPrintable(input)), 0);
    r.t.scan();
    EXPECT_EQ(filesIn(remote), QStringList({ s("a.txt"), s("a.txt.1") })) << r.dump().toStdString();
    EXPECT_EQ(readFile(remote + QStringLiteral("/a.txt.1")), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(input)) << r.dump().toStdString();
    EXPECT_EQ(client->puts, 1) << "not sent again";
}

// A move to a mail destination: the file arrives as the attachment, the
// entry's password stays out of the mail (%OD), and the input goes. A file
// over the entry's size limit is mailed without it and so not delivered.
TEST(MailDelivery, MailsTheFileAsAnAttachment)
{
    SmtpPeer peer;
    if (!peer.start())
        GTEST_SKIP() << "aiosmtpd did not start";
    const auto entry = [&](int maxKb) -> QString {
        return QString::fromUtf16(kSmtpPrefix)
            + buildSMTPLocation(QStringLiteral("127.0.0.1"), QString(), QStringLiteral("pw-in-entry"), peer.port(),
                QStringLiteral("rule@x.org"), QStringLiteral("ops@x.org"), QString(), QStringLiteral("hidden@x.org"),
                QStringLiteral("File %FN"), QStringLiteral("Attached:\r\n%FN\r\nvia %OD"), true, maxKb);
    };
    QByteArray data(2048, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    {
        RemoteRule r;
        r.load({ entry(0) });
        r.input("report.bin", data);
        r.t.scan();
        EXPECT_FALSE(QFile::exists(r.t.host.in() + QStringLiteral("report.bin"))) << r.dump().toStdString();
        EXPECT_TRUE(r.t.recorder.has(
            QStringLiteral("[Smtp] Send Success ") + r.t.host.in() + QStringLiteral("report.bin to 127.0.0.1;2048")));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::MailDelivery, true), 1);
        ASSERT_EQ(peer.savedCount(), 1) << peer.log().toStdString();
        const QByteArray message = peer.message(1);
        EXPECT_FALSE(message.contains("pw-in-entry"));
        EXPECT_FALSE(message.left(message.indexOf("\r\n\r\n")).contains("hidden@x.org")) << "Bcc only in the envelope";
        const Result<mail::ParsedMail> parsed = mail::parseMailMessage(message);
        ASSERT_TRUE(parsed.ok());
        bool attached = false;
        for (const mail::MailPart &part : parsed.value().parts)
            if (part.isAttachment) {
                attached = true;
                EXPECT_EQ(part.fileName, s("report.bin"));
                EXPECT_EQ(part.data, data);
            }
        EXPECT_TRUE(attached);
        EXPECT_EQ(peer.envelope(1), QStringList({ s("rule@x.org"), s("ops@x.org"), s("hidden@x.org") }));
    }
    RemoteRule r;
    r.load({ entry(1) });
    r.input("report.bin", data);
    r.t.scan();
    EXPECT_TRUE(QFile::exists(r.t.host.in() + QStringLiteral("report.bin"))) << r.dump().toStdString();
    EXPECT_TRUE(r.t.recorder.has(QStringLiteral("[Smtp] Send Error "), 1));
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::MailDelivery, false), 1);
    EXPECT_FALSE(r.dump().contains(QStringLiteral("pw-in-entry")));
}
