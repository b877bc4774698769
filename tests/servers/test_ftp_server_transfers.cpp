// The built-in FTP server on 127.0.0.1 with real clients from Debian
// packages: curl and lftp, listings, transfers with SHA-256 compared, resume,
// append and MODE Z; and transfers ended halfway by ABOR, a closed control
// connection or the server's stop.

#include "servers/ftp/ftp_server.h"
#include "servers/ftp/ftp_session.h"
#include "tests/servers/ftp_server_test.h"
#include "tests/servers/ftp_test_client.h"
#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace travesko {
namespace {

using test::ClientRun;
using test::FtpServerTest;
using test::FtpTestClient;
using test::randomBytes;
using test::readFile;
using test::runClient;
using test::sha256;
using test::WaitUntil;
using test::writeFile;

// ---- transfers with real clients

TEST_F(FtpServerTest, CurlUploadDownloadResumeAppend)
{
    startServer();
    // Beyond the size from which a transfer is watched and blocks, so both
    // kinds of transfer go through curl, resumed ones included.
    const QByteArray data = randomBytes(kWatchedFrom + 2 * 1024 * 1024 + 77);
    const QString local = m_base.path() + QStringLiteral("/up.bin");
    writeFile(local, data);
    ClientRun run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("-T"), local, url(QStringLiteral("/dir/")),
            QStringLiteral("--ftp-create-dirs") });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(sha256(readFile(m_home + QStringLiteral("/dir/up.bin"))), sha256(data));
    const QString down = m_base.path() + QStringLiteral("/down.bin");
    run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("-o"), down, url(QStringLiteral("/dir/up.bin")) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(sha256(readFile(down)), sha256(data));
    // Resume a cut download (REST).
    writeFile(down, data.left(1000000));
    run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("-C"), QStringLiteral("-"), QStringLiteral("-o"), down,
            url(QStringLiteral("/dir/up.bin")) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(sha256(readFile(down)), sha256(data));
    // Resume a cut upload (SIZE, then APPE from there).
    writeFile(m_home + QStringLiteral("/dir/up.bin"), data.left(123456));
    run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("-C"), QStringLiteral("-"), QStringLiteral("-T"), local,
            url(QStringLiteral("/dir/up.bin")) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(sha256(readFile(m_home + QStringLiteral("/dir/up.bin"))), sha256(data));
    // APPE onto an existing file, and onto a missing one (created).
    const QString tail = m_base.path() + QStringLiteral("/tail.txt");
    writeFile(tail, "tail\n");
    run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--append"), QStringLiteral("-T"), tail,
            url(QStringLiteral("/hello.txt")) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(readFile(m_home + QStringLiteral("/hello.txt")), "hello world\ntail\n");
    run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--append"), QStringLiteral("-T"), tail,
            url(QStringLiteral("/fresh.txt")) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(readFile(m_home + QStringLiteral("/fresh.txt")), "tail\n");
}

TEST_F(FtpServerTest, CurlListings)
{
    writeFile(m_home + QStringLiteral("/with blank é.txt"), "x");
    writeFile(m_home + QStringLiteral("/old.txt"), "old");
    const QByteArray old = (m_home + QStringLiteral("/old.txt")).toUtf8();
    const timespec epoch[2] = { { 0, 0 }, { 0, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, old.constData(), epoch, 0), 0);
    const int sparse = ::open((m_home + QStringLiteral("/big.bin")).toUtf8().constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(sparse, 5LL << 30), 0);
    ::close(sparse);
    writeFile(m_home + QStringLiteral("/.hidden"), "h");
    startServer();
    ClientRun run = runClient(QStringLiteral("curl"), { QStringLiteral("-sS"), url() });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains("with blank \xc3\xa9.txt\n"));
    EXPECT_TRUE(run.out.contains(" 5368709120 ")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("Jan 01  1970 old.txt\n")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("drwxrwxrwx 1 ftp ftp")) << run.out.constData();
    EXPECT_FALSE(run.out.contains(".hidden"));
    run = runClient(QStringLiteral("curl"), { QStringLiteral("-sS"), QStringLiteral("--list-only"), url() });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    QList<QByteArray> names = run.out.split('\n');
    for (QByteArray &name : names)
        name = name.trimmed();
    names.removeAll(QByteArray());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
        (QList<QByteArray> { "big.bin", "hello.txt", "inlink.txt", "old.txt", "sub", "with blank \xc3\xa9.txt" }))
        << run.out.constData();
    // A mask, a single file and the block column.
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const QByteArray masked = client.command("STAT *.txt");
    EXPECT_TRUE(masked.contains(" hello.txt") && masked.contains(" old.txt") && !masked.contains("big.bin"))
        << masked.constData();
    const QByteArray one = client.command("STAT -s big.bin");
    EXPECT_TRUE(one.contains("5242880 -rw-rw-rw- 1 ftp ftp      5368709120")) << one.constData();
}

TEST_F(FtpServerTest, LftpParsesListingAndTransfersWithModeZ)
{
    // Beyond the size from which a transfer is watched and blocks, both ways.
    const QByteArray text = QByteArray("compressible line of text\n").repeated(kWatchedFrom / 26 + 100000);
    writeFile(m_home + QStringLiteral("/text.txt"), text);
    m_config.debug = true;
    test::TraceCapture trace;
    startServer();
    const QString local = m_base.path() + QStringLiteral("/lftp");
    QDir().mkpath(local);
    writeFile(local + QStringLiteral("/upz.txt"), text);
    const ClientRun run = runClient(QStringLiteral("lftp"),
        { QStringLiteral("-c"),
            lftpOpen()
                + QStringLiteral(
                    "set ftp:use-mode-z true; cls -l; get text.txt -o %1/text.txt; put %1/upz.txt -o upz.txt")
                      .arg(local) });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains("hello.txt")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("sub/")) << run.out.constData();
    EXPECT_EQ(sha256(readFile(local + QStringLiteral("/text.txt"))), sha256(text));
    EXPECT_EQ(sha256(readFile(m_home + QStringLiteral("/upz.txt"))), sha256(text));
    EXPECT_TRUE(trace.lines().join(QLatin1Char('\n')).contains(QStringLiteral("Recv: MODE Z")));
}

// MODE Z both ways with the raw zlib stream on the data connection.
TEST_F(FtpServerTest, ModeZRawStreamsBothWays)
{
    const QByteArray text = QByteArray("zzzz compress me ").repeated(50000);
    writeFile(m_home + QStringLiteral("/z.txt"), text);
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    ASSERT_EQ(client.commandCode("MODE Z"), 200);
    int data = client.openPassive();
    ASSERT_EQ(client.commandCode("RETR z.txt"), 150);
    const QByteArray packed = FtpTestClient::readAll(data);
    EXPECT_EQ(client.code(client.reply()), 226);
    EXPECT_LT(packed.size(), text.size() / 10);
    QByteArray unpacked(text.size(), Qt::Uninitialized);
    uLongf length = static_cast<uLongf>(unpacked.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(unpacked.data()), &length,
                  reinterpret_cast<const Bytef *>(packed.constData()), static_cast<uLong>(packed.size())),
        Z_OK);
    EXPECT_EQ(unpacked, text);
    // Upload: a whole stream is stored; one cut before its end is refused.
    QByteArray upload(static_cast<qsizetype>(compressBound(static_cast<uLong>(text.size()))), Qt::Uninitialized);
    uLongf upLength = static_cast<uLongf>(upload.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(upload.data()), &upLength,
                  reinterpret_cast<const Bytef *>(text.constData()), static_cast<uLong>(text.size())),
        Z_OK);
    upload.resize(static_cast<qsizetype>(upLength));
    data = client.openPassive();
    ASSERT_EQ(client.commandCode("STOR zup.txt"), 150);
    FtpTestClient::writeAll(data, upload);
    EXPECT_EQ(client.code(client.reply()), 226);
    EXPECT_EQ(readFile(m_home + QStringLiteral("/zup.txt")), text);
    data = client.openPassive();
    ASSERT_EQ(client.commandCode("STOR zcut.txt"), 150);
    FtpTestClient::writeAll(data, upload.left(upload.size() / 2));
    EXPECT_EQ(client.code(client.reply()), 426);
    // MODE Z refused while the compressor is off.
    m_config.compressor = false;
    ftpsrv::FtpServer plain;
    ASSERT_TRUE(plain.init(m_config) && plain.start());
    FtpTestClient other(plain.port());
    ASSERT_TRUE(other.login("user", "secret"));
    EXPECT_EQ(other.commandCode("MODE Z"), 504);
    EXPECT_FALSE(other.command("FEAT").contains("MODE Z"));
}

// STOR after REST keeps the bytes before the offset and writes from it;
// RETR after REST sends from it; both past 4 GiB (64-bit offsets).
TEST_F(FtpServerTest, RestOffsetsForStoreAndRetrieve)
{
    constexpr qint64 kFiveGiB = 5LL << 30;
    writeFile(m_home + QStringLiteral("/r.bin"), QByteArray(1000, 'a'));
    const int sparse = ::open((m_home + QStringLiteral("/big.bin")).toUtf8().constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(sparse, kFiveGiB + 100), 0);
    ::close(sparse);
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const struct {
        const char *name;
        qint64 offset;
        QByteArray upload;
        QByteArray before; // what the file holds before the offset, to its start or the last 2 bytes
    } cases[] = { { "r.bin", 600, randomBytes(300000), QByteArray(600, 'a') },
        { "big.bin", kFiveGiB + 10, "tail", QByteArray(2, '\0') } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_home + QLatin1Char('/') + QLatin1String(c.name);
        // REST comes last before the transfer command (RFC 3659 5.3).
        int data = client.openPassive();
        ASSERT_EQ(client.commandCode("REST " + QByteArray::number(c.offset)), 350);
        ASSERT_EQ(client.commandCode(QByteArray("STOR ") + c.name), 150);
        FtpTestClient::writeAll(data, c.upload);
        EXPECT_EQ(client.code(client.reply()), 226);
        EXPECT_EQ(QFileInfo(path).size(), c.offset + c.upload.size());
        QFile stored(path);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        ASSERT_TRUE(stored.seek(c.offset - c.before.size()));
        EXPECT_EQ(stored.readAll(), QByteArray(c.before + c.upload));
        data = client.openPassive();
        ASSERT_EQ(client.commandCode("REST " + QByteArray::number(c.offset - 2)), 350);
        ASSERT_EQ(client.commandCode(QByteArray("RETR ") + c.name), 150);
        EXPECT_EQ(FtpTestClient::readAll(data), QByteArray(c.before.right(2) + c.upload));
        EXPECT_EQ(client.code(client.reply()), 226);
    }
}

TEST_F(FtpServerTest, AborEndsARunningTransfer)
{
    writeFile(m_home + QStringLiteral("/large.bin"), randomBytes(qsizetype { 64 } * 1024 * 1024));
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const int data = client.openPassive();
    ASSERT_EQ(client.commandCode("RETR large.bin"), 150);
    // The client reads nothing, so the server blocks on a full socket; ABOR
    // must still reach it.
    client.send("ABOR");
    EXPECT_EQ(client.code(client.reply()), 426);
    EXPECT_EQ(client.code(client.reply()), 226);
    ::close(data);
    EXPECT_EQ(client.commandCode("NOOP"), 200);
    // An upload stopped by ABOR while its data connection stays open: the
    // transfer ends and the file keeps what arrived. Past the size from
    // which the upload is watched and its receive blocks.
    const QByteArray part = randomBytes(kWatchedFrom + 1024 * 1024 + 1);
    const int upload = client.openPassive();
    ASSERT_EQ(client.commandCode("STOR cut.bin"), 150);
    ASSERT_EQ(::send(upload, part.constData(), part.size(), MSG_NOSIGNAL), part.size());
    const QString stored = m_home + QStringLiteral("/cut.bin");
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(stored).size() == part.size(); }));
    client.send("ABOR");
    EXPECT_EQ(client.code(client.reply()), 426);
    EXPECT_EQ(client.code(client.reply()), 226);
    ::close(upload);
    EXPECT_EQ(readFile(stored), part);
    EXPECT_EQ(client.commandCode("NOOP"), 200);
}

// A large download to a client that reads nothing leaves the server blocked
// in one send on a full socket; each way of ending the transfer must reach
// it: ABOR (split over two segments, after Telnet's "interrupt process" and
// "data mark": inline, as a client sends them over TLS, or the mark as
// urgent data, as lftp sends it on a plain connection: that byte then never
// reaches the server's reads), the control connection closing, and a server
// stop.
TEST_F(FtpServerTest, BlockedLargeSendEndsByAborControlCloseOrStop)
{
    {
        QFile sparse(m_home + QStringLiteral("/sparse.bin"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64 { 256 } * 1024 * 1024)); // a hole: no disk used
    }
    enum class End { Abor, AborAfterUrgentMark, ControlClosed, Stop };
    for (const End end : { End::Abor, End::AborAfterUrgentMark, End::ControlClosed, End::Stop }) {
        SCOPED_TRACE(static_cast<int>(end));
        startServer();
        auto client = std::make_unique<FtpTestClient>(m_server.port());
        ASSERT_TRUE(client->login("user", "secret"));
        const int data = client->openPassive();
        ASSERT_EQ(client->commandCode("RETR sparse.bin"), 150);
        // The file is sending once its first bytes wait unread here.
        ASSERT_TRUE(WaitUntil([data] {
            int queued = 0;
            return ::ioctl(data, FIONREAD, &queued) == 0 && queued >= 16 * 1024;
        }));
        switch (end) {
        case End::Abor:
        case End::AborAfterUrgentMark: {
            if (end == End::Abor) {
                const QByteArray start = "\xff\xf4\xff\xf2"
                                         "AB";
                ASSERT_EQ(::send(client->fd(), start.constData(), start.size(), MSG_NOSIGNAL), start.size());
            } else {
                ASSERT_EQ(::send(client->fd(), "\xff\xf4\xff", 3, MSG_NOSIGNAL), 3);
                ASSERT_EQ(::send(client->fd(), "\xf2", 1, MSG_NOSIGNAL | MSG_OOB), 1);
                ASSERT_EQ(::send(client->fd(), "AB", 2, MSG_NOSIGNAL), 2);
            }
            QThread::msleep(20);
            client->send("OR");
            EXPECT_EQ(client->code(client->reply()), 426);
            EXPECT_EQ(client->code(client->reply()), 226);
            EXPECT_EQ(client->commandCode("NOOP"), 200);
            break;
        }
        case End::ControlClosed:
            client.reset();
            EXPECT_TRUE(WaitUntil([this] { return m_server.sessionCount() == 0; }));
            break;
        case End::Stop:
            EXPECT_TRUE(m_server.stop());
            EXPECT_EQ(m_server.sessionCount(), 0);
            break;
        }
        ::close(data);
        ASSERT_TRUE(m_server.stop());
    }
}

// A client that keeps sending commands while a download runs: the server
// keeps a few KiB of them for after the transfer and then stops reading, so
// TCP holds the client back instead of the server buffering all it sends;
// a hang-up is still seen, whether the transfer is watched or polls by
// itself. The client's send buffer is kept small, so what the kernels hold
// stays far below what the client tries to send.
TEST_F(FtpServerTest, CommandsSentDuringATransferAreBounded)
{
    {
        QFile sparse(m_home + QStringLiteral("/sparse.bin"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(qint64 { 256 } * 1024 * 1024)); // a hole: no disk used
    }
    // One command line that never ends, so nothing in it can be an ABOR.
    const QByteArray flood(64 * 1024, 'A');
    constexpr qint64 kTried = qint64 { 2 } * 1024 * 1024;
    for (const qint64 watchedFrom : { std::numeric_limits<qint64>::max(), kWatchedFrom }) {
        SCOPED_TRACE(watchedFrom);
        m_config.watchedTransferBytes = watchedFrom;
        startServer();
        auto client = std::make_unique<FtpTestClient>(m_server.port());
        ASSERT_TRUE(client->login("user", "secret"));
        const int small = 4096;
        ASSERT_EQ(::setsockopt(client->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        const int data = client->openPassive();
        ASSERT_EQ(client->commandCode("RETR sparse.bin"), 150);
        ASSERT_TRUE(WaitUntil([data] {
            int queued = 0;
            return ::ioctl(data, FIONREAD, &queued) == 0 && queued >= 16 * 1024;
        }));
        qint64 sent = 0;
        while (sent < kTried) {
            const ssize_t put = ::send(client->fd(), flood.constData() + sent % flood.size(),
                flood.size() - sent % flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                sent += put;
                continue;
            }
            ASSERT_EQ(errno, EAGAIN);
            pollfd writable { client->fd(), POLLOUT, 0 };
            if (::poll(&writable, 1, 2000) == 0)
                break; // nobody reads any more
        }
        EXPECT_LT(sent, kTried / 2);
        // A reset control connection still ends the transfer and the session.
        const linger reset { 1, 0 };
        ASSERT_EQ(::setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        client.reset();
        EXPECT_TRUE(WaitUntil([this] { return m_server.sessionCount() == 0; }));
        ::close(data);
        ASSERT_TRUE(m_server.stop());
    }
}

// An upload whose data never pauses: the server never finds its socket
// empty between two receives, and a server stop must still end it rather
// than wait until the client has sent everything, whether the upload is
// watched or not. The client sends MODE Z units that each inflate to a
// MiB, about six times their size, so the server (inflating and writing)
// always lags behind a client that only sends them.
TEST_F(FtpServerTest, StopEndsAnUploadWhoseDataNeverPauses)
{
    // A zlib header, then one unit over and over: after a full flush deflate
    // starts afresh, so the same MiB packs into the same bytes each time.
    QByteArray mib(1024 * 1024, '\0');
    const QByteArray noise = randomBytes(mib.size() / 16);
    for (qsizetype i = 0; i < noise.size(); ++i)
        mib[i * 16] = noise[i];
    z_stream z {};
    ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    QByteArray packed(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(mib.size()))) + 64, '\0');
    const auto pack = [&] {
        z.next_in = reinterpret_cast<Bytef *>(mib.data());
        z.avail_in = static_cast<uInt>(mib.size());
        z.next_out = reinterpret_cast<Bytef *>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
        return packed.left(packed.size() - static_cast<qsizetype>(z.avail_out));
    };
    const QByteArray first = pack(); // the header and one unit
    const QByteArray unit = pack();
    deflateEnd(&z);
    ASSERT_TRUE(first.endsWith(unit));
    constexpr int kUnits = 1024; // a GiB of file, if nothing ends the upload

    for (const qint64 watchedFrom : { std::numeric_limits<qint64>::max(), kWatchedFrom }) {
        SCOPED_TRACE(watchedFrom);
        m_config.watchedTransferBytes = watchedFrom;
        startServer();
        FtpTestClient client(m_server.port());
        ASSERT_TRUE(client.login("user", "secret"));
        ASSERT_EQ(client.commandCode("MODE Z"), 200);
        const int data = client.openPassive();
        ASSERT_EQ(client.commandCode("STOR endless.bin"), 150);
        std::atomic<int> sentUnits { 0 };
        std::thread sender([data, &first, &unit, &sentUnits] {
            for (int i = 0; i < kUnits; ++i) {
                const QByteArray &bytes = i == 0 ? first : unit;
                for (qsizetype at = 0; at < bytes.size();) {
                    const ssize_t put = ::send(data, bytes.constData() + at, bytes.size() - at, MSG_NOSIGNAL);
                    if (put <= 0)
                        return; // cut by the server
                    at += put;
                }
                ++sentUnits;
            }
        });
        const QString stored = m_home + QStringLiteral("/endless.bin");
        const bool flowing = WaitUntil([&] { return QFileInfo(stored).size() >= kWatchedFrom + 16 * mib.size(); });
        EXPECT_TRUE(m_server.stop());
        sender.join();
        ::close(data);
        ASSERT_TRUE(flowing);
        EXPECT_LT(sentUnits.load(), kUnits);
        EXPECT_LT(QFileInfo(stored).size(), qint64 { kUnits } * mib.size());
    }
}

} // namespace
} // namespace travesko
