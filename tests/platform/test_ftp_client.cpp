// The FTP client against real servers on 127.0.0.1: the pyftpdlib fault
// server (ftp_peers/fault_server.py: MODE Z, checksums, a cut transfer, a
// slow file, hostile names), vsftpd (plain, explicit and implicit TLS with
// require_ssl_reuse=YES), and proftpd and pure-ftpd unpacked by
// deps/fetch-ftp-servers.sh. A missing peer skips its test with the reason.

#include "ftp_test_servers.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_remote_files.h"
#include "platform/net/known_certificates.h"
#include "tests/support/heap_peak.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <thread>

using namespace travesko;
using namespace travesko::ftp;
using travesko::test::FaultServer;
using travesko::test::VsftpdServer;

namespace {

// The generator is seeded from the size, so the same size gives the same bytes on every run and a
// failure can be repeated.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// A file that cannot be read comes back empty, so a compare against it fails instead of stopping
// the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A fatal assertion here ends only this helper, not the calling test, so callers carry on
    // after a failed write.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// TRAVESKO_FTP_TRACE=1 prints the sessions' transcripts while debugging a test.
void traceTo(FtpClient &client)
{
    // Without the variable no sink is set, and sessions print nothing.
    if (qEnvironmentVariableIsSet("TRAVESKO_FTP_TRACE")) {
        // Transcript lines print as they are, and status lines behind a #, so the two can be told
        // apart.
        client.setTranscript([](const QString &line) { fprintf(stderr, "%s\n", qPrintable(line)); });
        client.setStatusSink([](const QString &line) { fprintf(stderr, "# %s\n", qPrintable(line)); });
    }
}

Status upload(FtpClient &client, const QString &name, const QByteArray &bytes)
{
    // The bytes are served from a read-only buffer, so store reads them as it would read a file.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return client.store(name, buffer);
}

// A non-zero offset makes the server start there, so the buffer then holds only the bytes from
// that offset on.
Result<QByteArray> download(FtpClient &client, const QString &name, qint64 offset = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // On failure the error is passed up and any partial bytes are dropped.
    if (Status got = client.retrieve(name, buffer, offset); !got)
        return got.error();
    return buffer.data();
}

// Renames go in one flight (RNFR with RNTO, EPSV behind them when asked).
// A refused RNFR (no such file) fails the rename with nothing renamed, and
// the server's answer to its RNTO (503, RFC 959 4.1.3) is read, so the
// session stays in step: the next rename and the upload on the passive port
// asked for with it go through. `onDisk`: the session's folder here.
void renamesInOneFlight(FtpClient &client, const QString &onDisk)
{
    ASSERT_TRUE(upload(client, QStringLiteral("r1.bin"), "one"));
    // The third argument asks for the passive port in the same flight, so the failing rename also
    // leaves that answer to be read.
    EXPECT_FALSE(client.rename(QStringLiteral("missing.bin"), QStringLiteral("r2.bin"), true));
    EXPECT_FALSE(QFile::exists(onDisk + QStringLiteral("/r2.bin")));
    // A rename that succeeds right after a refused RNFR shows that no answer was left unread.
    ASSERT_TRUE(client.rename(QStringLiteral("r1.bin"), QStringLiteral("r2.bin"), true));
    EXPECT_EQ(readFile(onDisk + QStringLiteral("/r2.bin")), QByteArray("one"));
    ASSERT_TRUE(upload(client, QStringLiteral("r3.bin"), "three"));
    EXPECT_EQ(readFile(onDisk + QStringLiteral("/r3.bin")), QByteArray("three"));
    // -2 marks a failed SIZE, apart from any real length; "one" is 3 bytes.
    EXPECT_EQ(client.size(QStringLiteral("r2.bin")).valueOr(-2), 3);
    EXPECT_TRUE(client.deleteFile(QStringLiteral("r2.bin")));
    EXPECT_TRUE(client.deleteFile(QStringLiteral("r3.bin")));
}

// Each test gets a fresh server, and the test is skipped with the reason when the server cannot
// start.
class FaultServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!m_server.start(&whyNot))
            GTEST_SKIP() << qPrintable(whyNot);
    }
    FtpSettings settings() const
    {
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_server.port();
        s.user = QString::fromLatin1(FaultServer::kUser);
        s.password = QString::fromLatin1(FaultServer::kPassword);
        // Ten-second timeouts make a peer that stops answering fail the test instead of hanging
        // it.
        s.readTimeoutMs = 10000;
        s.transferTimeoutMs = 10000;
        return s;
    }
    FaultServer m_server;
};

} // namespace

// A whole session in both data-connection modes, with names that need care:
// blanks, UTF-8, a leading blank. The transcript never holds the password.
TEST_F(FaultServerTest, SessionInPassiveAndActiveMode)
{
    // The same session runs once in passive mode and once in active mode.
    for (const bool passive : { true, false }) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpSettings s = settings();
        s.passive = passive;
        FtpClient client(s);
        traceTo(client);
        QStringList transcript;
        client.setTranscript([&](const QString &line) { transcript.append(line); });
        ASSERT_TRUE(client.connect()) << "connect";
        // The server announces XSHA1 in FEAT, and UTF-8 names are on after connecting.
        EXPECT_TRUE(client.hasFeature("XSHA1"));
        EXPECT_TRUE(client.utf8());

        // The passive run uses a non-ASCII folder name, so UTF-8 also reaches the folder commands.
        const QString folder = passive ? QStringLiteral("in ü") : QStringLiteral("out");
        ASSERT_TRUE(client.makeDir(folder));
        ASSERT_TRUE(client.changeDir(folder));
        // PWD answers with the absolute path, a slash followed by the folder.
        EXPECT_EQ(client.printWorkingDir().valueOr({}), QLatin1Char('/') + folder);
        renamesInOneFlight(client, m_server.root() + QLatin1Char('/') + folder);

        // An odd size that is no multiple of any block, so a short last read would show.
        const QByteArray data = randomBytes(300 * 1024 + 7);
        const QString names[] = { QStringLiteral("a b.bin"), QStringLiteral("Grüße €.txt"), QStringLiteral(" lead") };
        for (const QString &name : names) {
            ASSERT_TRUE(upload(client, name, data)) << qPrintable(name);
            EXPECT_EQ(client.size(name).valueOr(-2), data.size()) << qPrintable(name);
            EXPECT_EQ(download(client, name).valueOr({}), data) << qPrintable(name);
        }
        // The file on disk has exactly the UTF-8 name that was sent, checked from outside the
        // client.
        EXPECT_EQ(readFile(m_server.root() + QLatin1Char('/') + folder + QStringLiteral("/Grüße €.txt")), data);

        // The folder is listed with LIST and then with MLSD.
        for (const bool mlsd : { false, true }) {
            Result<Listing> listing = client.list({}, mlsd);
            ASSERT_TRUE(listing);
            QStringList listed;
            for (const ListItem &item : listing.value().items) {
                listed.append(QString::fromUtf8(item.name));
                EXPECT_EQ(item.size.value_or(-1), data.size());
            }
            // The names are sorted by code unit: the blank (U+0020) comes before G, and G before
            // the lowercase a. For LIST, only the count and the two names without a leading blank
            // are checked.
            listed.sort();
            // A leading blank survives MLSD only: LIST columns are aligned by blanks.
            if (mlsd)
                EXPECT_EQ(listed,
                    (QStringList {
                        QStringLiteral(" lead"), QStringLiteral("Grüße €.txt"), QStringLiteral("a b.bin") }));
            else
                EXPECT_TRUE(listed.size() == 3 && listed.contains(QStringLiteral("Grüße €.txt"))
                    && listed.contains(QStringLiteral("a b.bin")));
        }
        // NLST names the three files.
        EXPECT_EQ(client.nameList().valueOr({}).size(), 3);
        ASSERT_TRUE(client.rename(QStringLiteral("a b.bin"), QStringLiteral("c d.bin")));
        // After the rename the old name is gone, and SIZE reports NotFound rather than an I/O
        // failure.
        EXPECT_EQ(client.size(QStringLiteral("a b.bin")).error().code, ErrorCode::NotFound);
        EXPECT_TRUE(client.modificationTime(QStringLiteral("c d.bin")).ok());
        for (const QString &name :
            { QStringLiteral("c d.bin"), QStringLiteral("Grüße €.txt"), QStringLiteral(" lead") })
            EXPECT_TRUE(client.deleteFile(name)) << qPrintable(name);
        // The session goes back up to the parent, from where the folder is removed by name.
        ASSERT_TRUE(client.changeDirUp());
        EXPECT_TRUE(client.removeDir(folder));
        EXPECT_TRUE(client.disconnect());
        EXPECT_FALSE(client.connected());

        // The password appears in the transcript only as stars.
        EXPECT_TRUE(transcript.contains(QStringLiteral("> PASS *****")));
        for (const QString &line : transcript)
            EXPECT_FALSE(line.contains(QStringLiteral("cr@t"))) << qPrintable(line);
    }
}

TEST_F(FaultServerTest, LoginFailures)
{
    struct Case {
        const char *name;
        QString user;
        QString password;
        bool closedPort;
        ErrorCode code;
    };
    const Case cases[] = {
        { "wrong password", QStringLiteral("anna"), QStringLiteral("nope"), false, ErrorCode::AccessDenied },
        { "unknown user", QStringLiteral("bob"), QStringLiteral("x"), false, ErrorCode::AccessDenied },
        { "nobody listening", QStringLiteral("anna"), QStringLiteral("x"), true, ErrorCode::Io },
    };
    for (const Case &c : cases) {
        FtpSettings s = settings();
        s.user = c.user;
        s.password = c.password;
        // freePort gives a port that nothing listens on, so the failure is Io rather than a
        // refused login.
        if (c.closedPort)
            s.port = test::PeerProcess::freePort();
        FtpClient client(s);
        Status connected = client.connect();
        ASSERT_FALSE(connected) << c.name;
        // The error message is printed along with the code, so a mismatch explains itself.
        EXPECT_EQ(connected.error().code, c.code) << c.name << ": " << qPrintable(connected.error().message);
        // The error text never repeats the password.
        EXPECT_FALSE(connected.error().message.contains(c.password)) << c.name;
        // A failed login leaves no session open.
        EXPECT_FALSE(client.connected()) << c.name;
    }
}

TEST_F(FaultServerTest, ResumeBothWays)
{
    FtpClient client(settings());
    ASSERT_TRUE(client.connect());
    // The data is 1 MiB plus 13 bytes, split at 400 KiB plus 1, so neither part is block aligned.
    const QByteArray data = randomBytes(1024 * 1024 + 13);
    const qint64 half = 400 * 1024 + 1;

    // Upload: the first part, then REST + STOR from where the server stands.
    ASSERT_TRUE(upload(client, QStringLiteral("up.bin"), data.left(half)));
    // The size the server reports is where the upload resumes, and it must equal the part already
    // sent.
    const qint64 there = client.size(QStringLiteral("up.bin")).valueOr(-1);
    ASSERT_EQ(there, half);
    QBuffer rest;
    rest.setData(data);
    rest.open(QIODevice::ReadOnly);
    // The local buffer moves to the same offset that is passed to store, so the bytes sent line up
    // with the REST offset.
    rest.seek(there);
    ASSERT_TRUE(client.store(QStringLiteral("up.bin"), rest, there));
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/up.bin")), data);

    // APPE adds to the end.
    QBuffer tail;
    tail.setData("tail");
    tail.open(QIODevice::ReadOnly);
    ASSERT_TRUE(client.append(QStringLiteral("up.bin"), tail));
    // APPE grows the file by the 4 bytes of the tail.
    EXPECT_EQ(client.size(QStringLiteral("up.bin")).valueOr(-1), data.size() + 4);

    // Download: REST, then the rest only.
    EXPECT_EQ(download(client, QStringLiteral("up.bin"), half).valueOr({}), data.mid(half) + "tail");
}

TEST_F(FaultServerTest, ModeZBothWays)
{
    FtpClient client(settings());
    traceTo(client);
    ASSERT_TRUE(client.connect());
    // MODE Z stays on for the session until it is switched off.
    ASSERT_TRUE(client.setCompression(true));
    QByteArray text;
    // Forty thousand lines drawn from 97 repeating texts compress well, unlike the random bytes
    // below.
    for (int i = 0; i < 40000; ++i)
        text += "line " + QByteArray::number(i % 97) + " of a compressible file\r\n";
    ASSERT_TRUE(upload(client, QStringLiteral("z.txt"), text));
    // The server unpacked exactly what was sent.
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/z.txt")), text);
    const QByteArray binary = randomBytes(700 * 1024 + 3);
    ASSERT_TRUE(upload(client, QStringLiteral("r.bin"), binary)); // incompressible: stored blocks
    EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/r.bin")), binary);
    EXPECT_EQ(download(client, QStringLiteral("r.bin")).valueOr({}), binary);
    EXPECT_EQ(download(client, QStringLiteral("z.txt")).valueOr({}), text);
    // With compression off again, the same file downloads as plain bytes.
    ASSERT_TRUE(client.setCompression(false));
    EXPECT_EQ(download(client, QStringLiteral("z.txt")).valueOr({}), text);
}

TEST_F(FaultServerTest, ServerChecksums)
{
    const QByteArray data = randomBytes(77777);
    // The file is written straight into the server's folder, and the client only asks for its
    // sums.
    writeFile(m_server.root() + QStringLiteral("/sum me.bin"), data);
    FtpClient client(settings());
    traceTo(client);
    ASSERT_TRUE(client.connect());
    const QString name = QStringLiteral("sum me.bin");
    // The XSHA1 and XMD5 answers are compared as uppercase hex.
    EXPECT_EQ(client.checksum(ChecksumCommand::Xsha1, name).valueOr({}),
        QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper());
    EXPECT_EQ(client.checksum(ChecksumCommand::Xmd5, name).valueOr({}),
        QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
    // zlib's crc32, starting from 0, gives the standard CRC-32 of the bytes.
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size()));
    EXPECT_EQ(client.checksum(ChecksumCommand::Xcrc, name).valueOr({}),
        QByteArray::number(static_cast<quint32>(crc), 16).rightJustified(8, '0').toUpper());
    // A name containing a double quote is refused with InvalidArgument.
    EXPECT_EQ(client.checksum(ChecksumCommand::Xsha1, QStringLiteral("a\"b")).error().code, ErrorCode::InvalidArgument);
}

// Nothing a broken transfer leaves behind may read as success.
TEST_F(FaultServerTest, BrokenTransfersAreErrors)
{
    writeFile(m_server.root() + QStringLiteral("/cut-file.bin"), randomBytes(512 * 1024));
    FtpClient client(settings());
    traceTo(client);
    ASSERT_TRUE(client.connect());
    // The server cuts this transfer, and the short download must come back as an Io error, not as
    // data.
    Result<QByteArray> cut = download(client, QStringLiteral("cut-file.bin"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ErrorCode::Io) << qPrintable(cut.error().message);
    // The session goes on after a refused transfer.
    EXPECT_EQ(client.size(QStringLiteral("cut-file.bin")).valueOr(-1), 512 * 1024);

    // The server dies in the middle of a transfer.
    writeFile(m_server.root() + QStringLiteral("/slow-file.bin"), randomBytes(2 * 1024 * 1024));
    // killed makes the kill happen only once, at the first progress report with bytes done.
    bool killed = false;
    // setProgress takes three handlers, and only the middle one, which is given the bytes done, is
    // used here.
    client.setProgress({ {},
        [&](qint64 done) {
            if (!killed && done > 0) {
                killed = true;
                ::kill(m_server.peer().pid(), SIGKILL);
            }
        },
        {} });
    Result<QByteArray> died = download(client, QStringLiteral("slow-file.bin"));
    EXPECT_TRUE(killed);
    EXPECT_FALSE(died);
    // Losing the server in the middle of a transfer leaves the client disconnected.
    EXPECT_FALSE(client.connected());

    // Unsafe arguments never reach the server.
    EXPECT_EQ(client.changeDir(QStringLiteral("a\r\nDELE x")).error().code, ErrorCode::InvalidArgument);
}

// The data connections' kernel buffers only ever grow: a size at or below
// what the kernel gives (the stored default 32768) changes nothing, since a
// fixed small buffer would turn off the kernel's own sizing and slow every
// transfer; a larger one is applied in both modes.
TEST_F(FaultServerTest, DataBuffersOnlyGrow)
{
    // A probe socket reads the kernel's default receive size before anything is set, and it is
    // closed at the end of the block.
    int kernelReceive = 0;
    {
        const UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
        socklen_t length = sizeof kernelReceive;
        ASSERT_EQ(::getsockopt(probe.get(), SOL_SOCKET, SO_RCVBUF, &kernelReceive, &length), 0);
    }
    const QByteArray data = randomBytes(qsizetype(600) * 1024);
    writeFile(m_server.root() + QStringLiteral("/buffers.bin"), data);
    // The status line that reports the data buffer sizes; group 1 is the receive size.
    const QRegularExpression line(QStringLiteral("data connection buffers: receive (\\d+), send (\\d+) bytes"));
    const struct {
        int asked;
        bool grown;
    } rows[] = { { 32768, false }, { 1024 * 1024, true } };
    // 32768 is at most the kernel's size and must leave the buffer as it is, while 1 MiB must
    // raise it, in both modes.
    for (const auto &row : rows) {
        for (const bool passive : { true, false }) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(row.asked).arg(passive).toStdString());
            FtpSettings s = settings();
            s.passive = passive;
            s.receiveBufferBytes = row.asked;
            s.sendBufferBytes = row.asked;
            QStringList texts; // before the client: its destructor still reports
            FtpClient client(s);
            traceTo(client);
            client.setStatusSink([&](const QString &text) { texts.append(text); });
            ASSERT_TRUE(client.connect());
            EXPECT_EQ(download(client, QStringLiteral("buffers.bin")).valueOr({}), data);
            const QStringList reported = texts.filter(line);
            // Each session makes one download, so exactly one report is expected.
            ASSERT_EQ(reported.size(), 1) << qPrintable(texts.join(QLatin1Char('\n')));
            const int receive = line.match(reported.first()).captured(1).toInt();
            // A grown buffer must be larger than the kernel default.
            if (row.grown)
                EXPECT_GT(receive, kernelReceive);
            else
                EXPECT_GE(receive, kernelReceive) << "a small size must not shrink the buffer";
        }
    }
}

TEST_F(FaultServerTest, HostileNamesNeverBecomeItems)
{
    QDir(m_server.root()).mkpath(QStringLiteral("h"));
    writeFile(m_server.root() + QStringLiteral("/h/hostile-names"), "x");
    FtpClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.changeDir(QStringLiteral("h")));
    for (const bool mlsd : { false, true }) {
        Result<Listing> listing = client.list({}, mlsd);
        ASSERT_TRUE(listing);
        // In both listing forms, exactly one item, the plain file, survives, and at least two
        // lines are set apart as skipped instead of becoming items.
        ASSERT_EQ(listing.value().items.size(), 1) << mlsd;
        EXPECT_EQ(listing.value().items[0].name, QByteArray("hostile-names"));
        EXPECT_GE(listing.value().skipped.size(), 2) << mlsd;
    }
}

// A server that announces MLST in FEAT is listed with MLSD though the rule
// did not ask for it: the names exactly as they are, the times to the second
// (LIST gives a date only for a file older than half a year).
TEST_F(FaultServerTest, MlsdIsChosenWhereTheServerHasIt)
{
    QDir(m_server.root()).mkpath(QStringLiteral("m"));
    const QString stamped = m_server.root() + QStringLiteral("/m/stamped.txt");
    writeFile(stamped, "stamp");
    // A name starting with two blanks, which only MLSD keeps exactly.
    writeFile(m_server.root() + QStringLiteral("/m/  lead.txt"), "lead");
    // A time with seconds, in UTC, to show that MLSD times are exact to the second.
    const QDateTime modified(QDate(2020, 3, 1), QTime(10, 20, 37), QTimeZone::utc());
    QFile file(stamped);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The modification time is set through Qt before the client lists the folder.
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    FtpClient client(settings());
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.hasFeature("MLST"));
    ASSERT_TRUE(client.changeDir(QStringLiteral("m")));
    FtpRemoteFiles files(client, false);
    // listsWithMlsd follows the server's FEAT, which announces MLST.
    EXPECT_TRUE(files.listsWithMlsd());
    Result<QList<remote::RemoteEntry>> entries = files.listDir({});
    ASSERT_TRUE(entries);
    QMap<QString, QDateTime> seen;
    for (const remote::RemoteEntry &entry : entries.value())
        seen.insert(entry.name, entry.modified);
    // QMap keys come out sorted, and a blank sorts before letters, so the name with two blanks
    // comes first.
    EXPECT_EQ(seen.keys(), (QStringList { QStringLiteral("  lead.txt"), QStringLiteral("stamped.txt") }));
    // The times are compared in UTC, so the local zone plays no part.
    EXPECT_EQ(seen.value(QStringLiteral("stamped.txt")).toUTC(), modified);
}

// An abort from the progress handler (the rule's thread was told to stop) and
// a cancel from another thread both end a slow transfer with Cancelled.
TEST_F(FaultServerTest, AbortAndCancelMidTransfer)
{
    // A 4 MiB file that the server sends slowly, so the transfer is still running when it is
    // stopped.
    writeFile(m_server.root() + QStringLiteral("/slow-big.bin"), randomBytes(4 * 1024 * 1024));
    {
        FtpClient client(settings());
        ASSERT_TRUE(client.connect());
        int works = 0;
        client.setProgress({ {},
            [&](qint64) {
                // abort is called from inside the first progress report.
                if (++works == 1)
                    client.abort();
            },
            {} });
        Result<QByteArray> got = download(client, QStringLiteral("slow-big.bin"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, ErrorCode::Cancelled);
        // No further report comes after the abort.
        EXPECT_EQ(works, 1);
        // An abort closes the session.
        EXPECT_FALSE(client.connected());
    }
    {
        FtpClient client(settings());
        ASSERT_TRUE(client.connect());
        // Atomic, because the progress handler and the stopper thread share it.
        std::atomic<bool> started { false };
        client.setProgress({ {}, [&](qint64) { started = true; }, {} });
        // The stopper polls every 5 ms until bytes flow, then cancels from outside the thread
        // running the transfer.
        std::thread stopper([&] {
            while (!started.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            client.cancel();
        });
        Result<QByteArray> got = download(client, QStringLiteral("slow-big.bin"));
        // The thread is joined before the checks, so it never outlives the client it uses.
        stopper.join();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, ErrorCode::Cancelled);
        // The next session works as ever.
        ASSERT_TRUE(client.connect());
        EXPECT_TRUE(client.printWorkingDir().ok());
    }
}

TEST_F(FaultServerTest, RequiredTlsNeverFallsBackToClear)
{
    // In both TLS modes the connect must fail, and no USER or PASS line may appear in the
    // transcript, so no login is sent in the clear.
    for (const TlsMode mode : { TlsMode::Explicit, TlsMode::Required }) {
        FtpSettings s = settings();
        s.tls = mode;
        FtpClient client(s);
        QStringList transcript;
        client.setTranscript([&](const QString &line) { transcript.append(line); });
        Status connected = client.connect();
        ASSERT_FALSE(connected);
        for (const QString &line : transcript)
            EXPECT_FALSE(line.startsWith(QStringLiteral("> USER")) || line.startsWith(QStringLiteral("> PASS")))
                << qPrintable(line);
    }
}

namespace {

class VsftpdTest : public ::testing::Test {
protected:
    void start(VsftpdServer::Tls tls)
    {
        QString whyNot;
        // On failure the test is skipped with the reason, and no pin store is made.
        if (!m_server.start(tls, &whyNot))
            GTEST_SKIP() << qPrintable(whyNot);
        // The pin store lives in the fixture's temporary folder, so each test starts with no known
        // certificates.
        m_known = std::make_unique<net::KnownCertificates>(m_dir.path() + QStringLiteral("/known"));
    }
    FtpSettings settings(TlsMode tls) const
    {
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_server.port();
        s.user = QStringLiteral("anonymous");
        s.password = QStringLiteral("guest@");
        s.tls = tls;
        // The client gets only a pointer; the fixture owns the store, and the store outlives every
        // client.
        s.knownCertificates = m_known.get();
        s.readTimeoutMs = 10000;
        s.transferTimeoutMs = 10000;
        return s;
    }
    // Many small files and one larger one up and down; every data connection
    // of a TLS session must resume the control connection's session.
    void roundTrips(FtpClient &client)
    {
        traceTo(client);
        ASSERT_TRUE(client.changeDir(QStringLiteral("pub")));
        const QByteArray big = randomBytes(3 * 1024 * 1024 + 5);
        // A file of just over 3 MiB, with a blank in its name.
        ASSERT_TRUE(upload(client, QStringLiteral("big file.bin"), big));
        EXPECT_EQ(download(client, QStringLiteral("big file.bin")).valueOr({}), big);
        // Twelve small files of 1000 to 1011 bytes, each sent over its own data connection.
        for (int i = 0; i < 12; ++i) {
            const QByteArray small = randomBytes(1000 + i);
            const QString name = QStringLiteral("small %1.bin").arg(i);
            ASSERT_TRUE(upload(client, name, small)) << i;
            ASSERT_EQ(download(client, name).valueOr({}), small) << i;
        }
        Result<Listing> listing = client.list();
        ASSERT_TRUE(listing);
        // The twelve small files plus the big one.
        EXPECT_EQ(listing.value().items.size(), 13);
        EXPECT_EQ(readFile(m_server.root() + QStringLiteral("/pub/big file.bin")), big);
    }
    QTemporaryDir m_dir;
    VsftpdServer m_server;
    std::unique_ptr<net::KnownCertificates> m_known;
};

} // namespace

TEST_F(VsftpdTest, PlainPassiveAndActive)
{
    start(VsftpdServer::Tls::None);
    for (const bool passive : { true, false }) {
        FtpSettings s = settings(TlsMode::None);
        s.passive = passive;
        FtpClient client(s);
        ASSERT_TRUE(client.connect());
        roundTrips(client);
        renamesInOneFlight(client, m_server.root() + QStringLiteral("/pub"));
        // pub is emptied and made again, so the next mode's round trips start from an empty folder
        // and again count 13 items.
        ASSERT_TRUE(client.disconnect());
        QDir(m_server.root() + QStringLiteral("/pub")).removeRecursively();
        QDir().mkpath(m_server.root() + QStringLiteral("/pub"));
    }
    // vsftpd with local logins off refuses every other user.
    FtpSettings s = settings(TlsMode::None);
    // Another user name with the same password.
    s.user = QStringLiteral("bob");
    FtpClient client(s);
    Status refused = client.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
}

TEST_F(VsftpdTest, ExplicitTlsWithSessionReuseAndPins)
{
    start(VsftpdServer::Tls::Explicit);
    {
        // Without a pin file, a self-signed certificate is refused.
        FtpSettings s = settings(TlsMode::Explicit);
        // Without a pin store, the server's self-signed certificate is refused.
        s.knownCertificates = nullptr;
        FtpClient client(s);
        ASSERT_FALSE(client.connect());
    }
    for (const bool passive : { true, false }) {
        FtpSettings s = settings(TlsMode::Explicit);
        s.passive = passive;
        FtpClient client(s);
        // With the pin store, the same certificate is accepted in both modes.
        ASSERT_TRUE(client.connect()) << passive;
        roundTrips(client);
        ASSERT_TRUE(client.disconnect());
        QDir(m_server.root() + QStringLiteral("/pub")).removeRecursively();
        QDir().mkpath(m_server.root() + QStringLiteral("/pub"));
    }
    struct stat info { };
    ASSERT_EQ(::stat(qPrintable(m_known->filePath()), &info), 0);
    // The pin file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The same endpoint with another certificate: refused, naming both fingerprints.
    QString whyNot;
    // The same address and port, with a new certificate.
    ASSERT_TRUE(m_server.restartWithNewCertificate(&whyNot)) << qPrintable(whyNot);
    FtpClient client(settings(TlsMode::Explicit));
    Status changed = client.connect();
    ASSERT_FALSE(changed);
    // A changed certificate gives AccessDenied, and the message is printed on failure.
    EXPECT_EQ(changed.error().code, ErrorCode::AccessDenied) << qPrintable(changed.error().message);
}

TEST_F(VsftpdTest, ImplicitTls)
{
    start(VsftpdServer::Tls::Implicit);
    FtpClient client(settings(TlsMode::Implicit));
    ASSERT_TRUE(client.connect());
    roundTrips(client);
    EXPECT_TRUE(client.disconnect());
}

// proftpd: HOST, explicit TLS with session reuse required, MODE Z through
// mod_deflate, the checksum commands of mod_digest, MLSD, resume; passive and
// active.
TEST(ProftpdTest, TlsModeZChecksumsAndMlsd)
{
    test::ProftpdServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    QTemporaryDir dir;
    net::KnownCertificates known(dir.path() + QStringLiteral("/known"));
    for (const bool passive : { true, false }) {
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = server.port();
        s.user = QString::fromLatin1(test::ProftpdServer::kUser);
        s.password = QString::fromLatin1(test::ProftpdServer::kPassword);
        // useHost sends HOST before the login.
        s.useHost = true;
        s.passive = passive;
        // Required TLS allows no session without it.
        s.tls = TlsMode::Required;
        s.knownCertificates = &known;
        s.readTimeoutMs = 10000;
        s.transferTimeoutMs = 10000;
        FtpClient client(s);
        traceTo(client);
        ASSERT_TRUE(client.connect()) << passive;
        ASSERT_TRUE(client.hasFeature("XSHA1"));
        const QString folder = passive ? QStringLiteral("pasv ü") : QStringLiteral("port");
        ASSERT_TRUE(client.makeDir(folder));
        ASSERT_TRUE(client.changeDir(folder));
        // The server's home folder plus the folder made above.
        renamesInOneFlight(client, server.home() + u'/' + folder);

        QByteArray text;
        for (int i = 0; i < 30000; ++i)
            text += "row " + QByteArray::number(i % 101) + " compresses well\n";
        const QByteArray binary = randomBytes(700 * 1024 + 3);
        ASSERT_TRUE(upload(client, QStringLiteral("text.txt"), text));
        ASSERT_TRUE(upload(client, QStringLiteral("text.txt.bin"), binary));
        // MODE Z downloads; proftpd 1.3.8 under TLS stalls on MODE Z uploads
        // (no answer to close_notify until the TCP end), which pyftpdlib covers.
        for (const bool modeZ : { false, true }) {
            // Compression is set before each pair of downloads, first off, then on.
            ASSERT_TRUE(client.setCompression(modeZ)) << modeZ;
            EXPECT_EQ(download(client, QStringLiteral("text.txt")).valueOr({}), text) << modeZ;
            EXPECT_EQ(download(client, QStringLiteral("text.txt.bin")).valueOr({}), binary) << modeZ;
        }
        // Resume runs with compression off again.
        ASSERT_TRUE(client.setCompression(false));
        // The download starts from byte 1000.
        EXPECT_EQ(download(client, QStringLiteral("text.txt.bin"), 1000).valueOr({}), binary.mid(1000));
        EXPECT_EQ(client.checksum(ChecksumCommand::Xsha1, QStringLiteral("text.txt.bin")).valueOr({}),
            QCryptographicHash::hash(binary, QCryptographicHash::Sha1).toHex().toUpper());
        EXPECT_EQ(client.checksum(ChecksumCommand::Xmd5, QStringLiteral("text.txt")).valueOr({}),
            QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper());
        const auto crc = crc32(0, reinterpret_cast<const Bytef *>(text.constData()), static_cast<uInt>(text.size()));
        EXPECT_EQ(client.checksum(ChecksumCommand::Xcrc, QStringLiteral("text.txt")).valueOr({}),
            QByteArray::number(static_cast<quint32>(crc), 16).rightJustified(8, '0').toUpper());
        // Only the two files uploaded above remain, since the rename helper deleted its own files.
        Result<Listing> listing = client.list({}, true);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing.value().items.size(), 2);
        EXPECT_TRUE(client.disconnect());
    }
    // On any failure, the last 4000 bytes of the server's logs are added to the report.
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << server.logs().right(4000).constData();
}

// pure-ftpd, a second opinion on listings: its LIST and MLSD of names with
// blanks and UTF-8, a folder, sizes and MLSD times (UTC); transfers in
// passive mode in clear and in active mode under explicit TLS.
TEST(PureFtpdTest, ListingsAndTransfers)
{
    test::PureFtpdServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    QTemporaryDir dir;
    net::KnownCertificates known(dir.path() + QStringLiteral("/known"));
    const QByteArray data = randomBytes(400 * 1024 + 5);
    for (const bool tls : { false, true }) {
        SCOPED_TRACE(tls ? "active, TLS" : "passive, clear");
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = server.port();
        s.user = QString::fromLatin1(test::PureFtpdServer::kUser);
        s.password = QString::fromLatin1(test::PureFtpdServer::kPassword);
        // Without TLS the session is passive, and with TLS it is active.
        s.passive = !tls;
        s.tls = tls ? TlsMode::Required : TlsMode::None;
        s.knownCertificates = &known;
        s.readTimeoutMs = 10000;
        s.transferTimeoutMs = 10000;
        FtpClient client(s);
        traceTo(client);
        ASSERT_TRUE(client.connect());
        EXPECT_TRUE(client.utf8());
        const QString folder = tls ? QStringLiteral("tls ü") : QStringLiteral("clear");
        ASSERT_TRUE(client.makeDir(folder));
        ASSERT_TRUE(client.changeDir(folder));
        renamesInOneFlight(client, server.home() + u'/' + folder);
        const QString names[] = { QStringLiteral("a b.bin"), QStringLiteral("Grüße €.txt") };
        for (const QString &name : names) {
            ASSERT_TRUE(upload(client, name, data)) << qPrintable(name);
            EXPECT_EQ(download(client, name).valueOr({}), data) << qPrintable(name);
            EXPECT_EQ(client.size(name).valueOr(-2), data.size()) << qPrintable(name);
        }
        ASSERT_TRUE(client.makeDir(QStringLiteral("sub folder")));
        // The time the server's file system records for the file, in UTC.
        const QDateTime written
            = QFileInfo(server.home() + QLatin1Char('/') + folder + QStringLiteral("/a b.bin")).lastModified().toUTC();
        for (const bool mlsd : { false, true }) {
            SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
            Result<Listing> listing = client.list({}, mlsd);
            ASSERT_TRUE(listing);
            // No line of either listing is skipped.
            EXPECT_TRUE(listing.value().skipped.isEmpty());
            QMap<QString, ListItem> items;
            for (const ListItem &item : listing.value().items)
                items.insert(QString::fromUtf8(item.name), item);
            // QMap keys come out sorted: G before a, and a before s.
            ASSERT_EQ(items.keys(),
                (QList<QString> {
                    QStringLiteral("Grüße €.txt"), QStringLiteral("a b.bin"), QStringLiteral("sub folder") }));
            EXPECT_EQ(items.value(QStringLiteral("sub folder")).kind, ItemKind::Directory);
            const ListItem file = items.value(QStringLiteral("a b.bin"));
            EXPECT_EQ(file.kind, ItemKind::File);
            EXPECT_EQ(file.size.value_or(-1), data.size());
            // MLSD times match to the second, while LIST gives minutes only, in local time, so a
            // minute of slack is allowed.
            if (mlsd)
                EXPECT_EQ(file.modified.toUTC().toSecsSinceEpoch(), written.toSecsSinceEpoch());
            else
                EXPECT_LE(std::abs(file.modified.secsTo(written.toLocalTime())), 60) << "LIST: minutes only";
        }
        // The target name holds a folder, so the rename moves the file into it.
        ASSERT_TRUE(client.rename(QStringLiteral("a b.bin"), QStringLiteral("sub folder/c d.bin")));
        EXPECT_EQ(client.size(QStringLiteral("sub folder/c d.bin")).valueOr(-2), data.size());
        EXPECT_TRUE(client.disconnect());
    }
}

// A listing of 100,000 names: its bytes are parsed as they arrive, and each
// name's bytes are let go once it is text, so the heap holds little more than
// the entries the caller gets (it held the bytes, their lines, the items and
// the entries at once: 41.8 MB of heap for these names, 21 MB now).
TEST_F(VsftpdTest, ALongListingIsNotHeldSeveralTimesOver)
{
    // The test is skipped when the allocation hooks that measure the peak are missing.
    if (!test::heap_peak::available())
        GTEST_SKIP() << "needs a sanitizer build for the allocation hooks";
    start(VsftpdServer::Tls::None);
    constexpr int kNames = 100000;
    const QByteArray folder = QFile::encodeName(m_server.root() + QStringLiteral("/pub/many"));
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    for (int i = 0; i < kNames; ++i) {
        // Numbers are zero-padded to six digits, so the last name in sorted order is number 99999.
        const QByteArray path = folder + "/file-" + QByteArray::number(i).rightJustified(6, '0') + ".dat";
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ::close(fd);
    }
    FtpSettings s = settings(TlsMode::None);
    // Two minutes are allowed for transferring a listing this long.
    s.transferTimeoutMs = 120000;
    FtpClient client(s);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.changeDir(QStringLiteral("pub/many")));
    FtpRemoteFiles files(client, false);
    // LIST is used here, so the LIST parser is the one measured.
    EXPECT_FALSE(files.listsWithMlsd()) << "vsftpd has no MLST: LIST it is";

    // The peak covers only the listDir call.
    test::heap_peak::start();
    Result<QList<remote::RemoteEntry>> entries = files.listDir({});
    const std::int64_t peak = test::heap_peak::stop();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries.value().size(), kNames);
    EXPECT_EQ(entries.value().last().name, QStringLiteral("file-099999.dat"));
    std::printf("heap peak while listing %d names: %lld bytes\n", kNames, static_cast<long long>(peak));
    // 30 << 20 is 30 MiB, which is 31,457,280 bytes.
    EXPECT_LT(peak, std::int64_t { 30 } << 20);
}
