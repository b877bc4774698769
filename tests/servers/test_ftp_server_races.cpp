// The FTP server's file commands racing each other, from clients on other
// loopback addresses: every 226 of an upload means the file holds that
// upload's bytes whole, every 226 of a download means a whole file went out;
// COMB never takes its own target (through a link) as a part.

#include "tests/servers/ftp_server_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace travesko {
namespace {

using test::FtpTestClient;
using test::readFile;
using test::writeFile;

constexpr int kReplyTimeoutMs = 60000;
constexpr qsizetype kMiB = 1024 * 1024;
// Long enough for a command sent by another client to reach the server and
// be acted on; the outcome asserted does not depend on it, only how surely a
// broken server shows.
constexpr auto kLetOtherClientAct = std::chrono::milliseconds(500);

// Bounded reads and writes on a data connection.
void boundDataSocket(int fd)
{
    const timeval timeout { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool sendAll(int fd, const char *bytes, qsizetype size)
{
    while (size > 0) {
        const ssize_t put = ::send(fd, bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

// One client's transfer: logged in from `source`, a passive data connection
// and the command sent; `begin` answers the code that opened it (150).
class Transfer {
public:
    Transfer(quint16 port, const char *source)
        : m_client(port, source)
    {
        m_ready = m_client.login("user", "secret") && m_client.commandCode("TYPE I") == 200;
    }
    ~Transfer()
    {
        if (m_data >= 0)
            ::close(m_data);
    }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    int begin(const QByteArray &command)
    {
        if (!m_ready)
            return -1;
        m_data = m_client.openPassive();
        if (m_data < 0)
            return -1;
        boundDataSocket(m_data);
        m_client.send(command);
        return m_client.code(m_client.reply(kReplyTimeoutMs));
    }
    bool send(const QByteArray &bytes) { return sendAll(m_data, bytes.constData(), bytes.size()); }
    QByteArray receiveAll()
    {
        QByteArray all;
        char chunk[65536];
        for (ssize_t got = 0; (got = ::recv(m_data, chunk, sizeof chunk, 0)) > 0;)
            all.append(chunk, got);
        return all;
    }
    // Closes the data connection and answers the code of the final reply.
    int end()
    {
        ::close(m_data);
        m_data = -1;
        return m_client.code(m_client.reply(kReplyTimeoutMs));
    }

private:
    FtpTestClient m_client;
    bool m_ready = false;
    int m_data = -1;
};

// The number of runs of equal bytes.
int runsOf(const QByteArray &bytes)
{
    int runs = bytes.isEmpty() ? 0 : 1;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        runs += bytes[i] != bytes[i - 1] ? 1 : 0;
    return runs;
}

std::atomic<int> writesPastCap { 0 };

// RLIMIT_FSIZE for this program while it lives: a write past it fails
// (EFBIG) and raises SIGXFSZ, which is counted instead of ending the program.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct sigaction counting { };
        counting.sa_handler = [](int) { ++writesPastCap; };
        counting.sa_flags = SA_RESTART;
        ::sigaction(SIGXFSZ, &counting, &m_oldAction);
        const rlimit capped { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    FileSizeCap(const FileSizeCap &) = delete;
    FileSizeCap &operator=(const FileSizeCap &) = delete;

private:
    rlimit m_old {};
    struct sigaction m_oldAction { };
};

class FtpServerRaces : public test::FtpServerFixture { };

// Two uploads of one name, the second sent while the first is half done:
// both answered 226, and the file is one of them whole, never a mix.
TEST_F(FtpServerRaces, TwoUploadsOfOneNameLeaveOneWhole)
{
    startServer();
    const QByteArray first(4 * kMiB, 'A');
    const QByteArray second(4 * kMiB, 'B');
    Transfer one(m_server.port(), "127.0.0.2");
    ASSERT_EQ(one.begin("STOR race.bin"), 150);
    ASSERT_TRUE(one.send(first.left(first.size() / 2)));
    int secondBegin = 0;
    int secondEnd = 0;
    std::thread other([&] {
        Transfer two(m_server.port(), "127.0.0.3");
        secondBegin = two.begin("STOR race.bin");
        if (secondBegin == 150 && two.send(second))
            secondEnd = two.end();
    });
    std::this_thread::sleep_for(kLetOtherClientAct);
    ASSERT_TRUE(one.send(first.mid(first.size() / 2)));
    EXPECT_EQ(one.end(), 226);
    other.join();
    EXPECT_EQ(secondBegin, 150);
    EXPECT_EQ(secondEnd, 226);
    const QByteArray stored = readFile(homeFile(QStringLiteral("race.bin")));
    EXPECT_TRUE(stored == first || stored == second) << stored.size() << " bytes in " << runsOf(stored) << " runs";
}

// Two appends to one file, the second sent in the middle of the first: each
// append's bytes stay together.
TEST_F(FtpServerRaces, TwoAppendsStayContiguous)
{
    writeFile(homeFile(QStringLiteral("log.bin")), QByteArray(kMiB, 'S'));
    startServer();
    const QByteArray first(kMiB, 'A');
    const QByteArray second(kMiB, 'B');
    Transfer one(m_server.port(), "127.0.0.2");
    ASSERT_EQ(one.begin("APPE log.bin"), 150);
    ASSERT_TRUE(one.send(first.left(first.size() / 2)));
    int secondEnd = 0;
    std::thread other([&] {
        Transfer two(m_server.port(), "127.0.0.3");
        if (two.begin("APPE log.bin") == 150 && two.send(second))
            secondEnd = two.end();
    });
    std::this_thread::sleep_for(kLetOtherClientAct);
    ASSERT_TRUE(one.send(first.mid(first.size() / 2)));
    EXPECT_EQ(one.end(), 226);
    other.join();
    EXPECT_EQ(secondEnd, 226);
    const QByteArray stored = readFile(homeFile(QStringLiteral("log.bin")));
    EXPECT_EQ(stored.size(), 3 * kMiB);
    EXPECT_EQ(runsOf(stored), 3); // the old bytes, then each append whole
    EXPECT_TRUE(stored.startsWith(QByteArray(kMiB, 'S')));
}

// A download asked for while an upload of the file runs: it waits, and its
// 226 comes with the whole file.
TEST_F(FtpServerRaces, DownloadDuringAnUploadGetsTheWholeFile)
{
    startServer();
    QByteArray content(4 * kMiB, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
    Transfer writer(m_server.port(), "127.0.0.2");
    ASSERT_EQ(writer.begin("STOR grow.bin"), 150);
    ASSERT_TRUE(writer.send(content.left(content.size() / 4)));
    int readerBegin = 0;
    int readerEnd = 0;
    QByteArray received;
    std::thread reader([&] {
        Transfer download(m_server.port(), "127.0.0.3");
        readerBegin = download.begin("RETR grow.bin");
        if (readerBegin != 150)
            return;
        received = download.receiveAll();
        readerEnd = download.end();
    });
    std::this_thread::sleep_for(kLetOtherClientAct);
    ASSERT_TRUE(writer.send(content.mid(content.size() / 4)));
    EXPECT_EQ(writer.end(), 226);
    reader.join();
    EXPECT_EQ(readerBegin, 150);
    EXPECT_EQ(readerEnd, 226);
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content);
}

// COMB whose target and a part are one file under two names (a symbolic or a
// hard link): refused at once, nothing changed. Read to its moving end, such
// a part would grow the target until the disk is full.
TEST_F(FtpServerRaces, CombRefusesItsTargetUnderAnotherName)
{
    // A server that reads such a part to its end fills the disk: files are
    // capped while this test runs, and a write past the cap is counted.
    const FileSizeCap cap(16 * kMiB);
    const QByteArray original(1024, 'a');
    writeFile(homeFile(QStringLiteral("a.txt")), original);
    writeFile(homeFile(QStringLiteral("b.txt")), "b");
    ASSERT_EQ(::symlink("a.txt", homeFile(QStringLiteral("link_a")).toUtf8().constData()), 0);
    ASSERT_EQ(::link(homeFile(QStringLiteral("a.txt")).toUtf8().constData(),
                  homeFile(QStringLiteral("hard_a")).toUtf8().constData()),
        0);
    startServer();
    FtpTestClient client(m_server.port(), "127.0.0.2");
    ASSERT_TRUE(client.login("user", "secret"));
    for (const QByteArray command : { "COMB link_a a.txt", "COMB a.txt link_a", "COMB hard_a a.txt",
             "COMB b.txt a.txt hard_a", "COMB new.txt a.txt link_a" }) {
        client.send(command);
        EXPECT_EQ(client.reply(20000), "550 Unable to combine files") << command.constData();
        EXPECT_EQ(readFile(homeFile(QStringLiteral("a.txt"))), original) << command.constData();
        EXPECT_EQ(readFile(homeFile(QStringLiteral("b.txt"))), "b") << command.constData();
        EXPECT_TRUE(QFileInfo(homeFile(QStringLiteral("link_a"))).isSymLink()) << command.constData();
        EXPECT_TRUE(QFileInfo::exists(homeFile(QStringLiteral("hard_a")))) << command.constData();
        EXPECT_FALSE(QFileInfo::exists(homeFile(QStringLiteral("new.txt")))) << command.constData();
    }
    // Distinct files still combine.
    EXPECT_EQ(client.command("COMB b.txt link_a"), "250 COMB command successful.");
    EXPECT_EQ(readFile(homeFile(QStringLiteral("b.txt"))), "b" + original);
    EXPECT_EQ(writesPastCap.load(), 0);
}

} // namespace
} // namespace travesko
