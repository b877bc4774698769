// The built-in FTP server on 127.0.0.1, driven by a raw control connection
// (every refusal checked by its code) and by real clients from Debian
// packages: the jail, logins and rights, PORT, EPRT and passive connections,
// the file commands, and the log. Transfers with real clients are in
// test_ftp_server_transfers.cpp.

#include "servers/ftp/ftp_list_format.h"
#include "servers/ftp/ftp_server.h"
#include "servers/ftp/ftp_session.h"
#include "tests/servers/ftp_server_test.h"
#include "tests/servers/ftp_test_client.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// What the replaced fdatasync(2) below saw while a test watched a COMB part.
struct FlushWatch {
    std::atomic<const char *> part { nullptr };
    std::atomic<int> calls { 0 };
    std::atomic<int> partThere { 0 };
    std::atomic<bool> fail { false };
};
FlushWatch flushWatch;

} // namespace

// Replaces the C library's fdatasync(2) in this program (the server is linked
// into it statically): while a part is watched, counts the calls and whether
// the part still existed at each, and fails them when asked to.
extern "C" int fdatasync(int fd)
{
    using Flush = int (*)(int);
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    if (const char *part = flushWatch.part.load()) {
        ++flushWatch.calls;
        struct stat info = {};
        if (::lstat(part, &info) == 0)
            ++flushWatch.partThere;
        if (flushWatch.fail.load()) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

namespace travesko {
namespace {

using test::ClientRun;
using test::FtpServerTest;
using test::FtpTestClient;
using test::randomBytes;
using test::readFile;
using test::runClient;
using test::writeFile;

// ---- the jail

TEST_F(FtpServerTest, NoPathEverLeavesHome)
{
    startServer();
    struct Row {
        QByteArray command;
        int code;
    };
    const Row rows[] = {
        { "CWD ..", 250 },
        { "CWD /../..", 250 },
        { "CWD ..\\..", 550 }, // "\" is a byte of a name: a folder named "..\.." is missing
        { "CDUP", 250 },
        { "CWD ../ftp2", 550 }, // a sibling sharing the prefix is "/ftp2" inside home: missing
        { "CWD ../FTP", 550 },
        { "CWD out", 550 }, // a link leading out of home
        { "CWD etclink", 550 },
        { "RETR ../../outside.txt", 550 },
        { "RETR out/outside.txt", 550 },
        { "RETR ..\\outside.txt", 550 },
        { "RETR etclink/passwd", 550 },
        { "SIZE /../../etc/passwd", 550 },
        { "SIZE out/outside.txt", 550 },
        { "MDTM out/ftp2/sibling.txt", 550 },
        { "DELE out/outside.txt", 550 },
        { "DELE ../outside.txt", 550 },
        { "MKD out/newdir", 550 },
        { "RMD out/ftp2", 550 },
        { "RNFR out/outside.txt", 550 },
        { "XCRC out/outside.txt", 550 },
        { "MFMT 20200101000000 out/outside.txt", 550 },
        { "SITE UTIME 20200101000000 out/outside.txt", 550 },
        { "SITE ATTRIB +R out/outside.txt", 550 },
        { "COMB \"hello.txt\" \"out/outside.txt\"", 550 },
        { "COMB \"out/combined\" \"hello.txt\"", 550 },
    };
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    for (const Row &row : rows) {
        EXPECT_EQ(client.commandCode(row.command), row.code) << row.command.constData();
        EXPECT_EQ(client.command("PWD"), "257 \"/\" is current directory.") << row.command.constData();
    }
    // Transfers and renames aimed out of home: the data connection is never
    // opened for them, the command is refused before.
    EXPECT_EQ(client.commandCode("RNFR hello.txt"), 350);
    EXPECT_EQ(client.commandCode("RNTO out/moved.txt"), 550);
    const int data = client.openPassive();
    ASSERT_GE(data, 0);
    EXPECT_EQ(client.commandCode("STOR out/new.txt"), 550);
    EXPECT_EQ(client.commandCode("STOR etclink/new.txt"), 550);
    EXPECT_EQ(client.commandCode("LIST out"), 550);
    ::close(data);
    // ".." collapses at "/": these land inside home, never beside it.
    const int up = client.openPassive();
    EXPECT_EQ(client.commandCode("STOR ../x.txt"), 150);
    FtpTestClient::writeAll(up, "x");
    EXPECT_EQ(client.code(client.reply()), 226);
    EXPECT_EQ(client.commandCode("MKD ../made"), 257);
    EXPECT_TRUE(QFileInfo::exists(m_home + QStringLiteral("/x.txt")));
    EXPECT_TRUE(QFileInfo(m_home + QStringLiteral("/made")).isDir());
    // A link that stays inside home is followed.
    EXPECT_EQ(client.command("SIZE inlink.txt"), "213 12");
    // From a sub-folder CDUP returns to "/".
    EXPECT_EQ(client.commandCode("CWD sub"), 250);
    EXPECT_EQ(client.command("PWD"), "257 \"/sub\" is current directory.");
    EXPECT_EQ(client.commandCode("CDUP"), 250);
    EXPECT_EQ(client.command("PWD"), "257 \"/\" is current directory.");
    expectOutsideUntouched();
}

TEST_F(FtpServerTest, ListingHidesLinksOutOfHome)
{
    startServer();
    const ClientRun run = runClient(QStringLiteral("curl"), { QStringLiteral("-sS"), url() });
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains(" hello.txt\n"));
    EXPECT_TRUE(run.out.contains(" inlink.txt\n"));
    EXPECT_FALSE(run.out.contains(" out\n"));
    EXPECT_FALSE(run.out.contains("etclink"));
}

// ---- login, rights and the commands refused before login

TEST_F(FtpServerTest, LoginTable)
{
    struct Row {
        const char *what;
        bool anonymousLogin;
        bool anonymousCheck;
        QByteArray user;
        QByteArray password;
        int code;
    };
    const Row rows[] = {
        { "account", false, true, "user", "secret", 230 },
        { "user name in other case", false, true, "USER", "secret", 230 },
        { "password in other case", false, true, "user", "SECRET", 530 },
        { "wrong password", false, true, "user", "secret2", 530 },
        { "anonymous while off", false, true, "anonymous", "a@b", 530 },
        { "anonymous with an address", true, true, "anonymous", "a@b", 230 },
        { "anonymous without an address, strict", true, true, "anonymous", "nobody", 530 },
        { "anonymous without an address, lax", true, false, "anonymous", "", 230 },
    };
    for (const Row &row : rows) {
        m_config.anonymousLogin = row.anonymousLogin;
        m_config.anonymousCheck = row.anonymousCheck;
        ftpsrv::FtpServer server;
        ASSERT_TRUE(server.init(m_config) && server.start()) << row.what;
        FtpTestClient client(server.port());
        client.reply();
        client.command("USER " + row.user);
        EXPECT_EQ(client.commandCode("PASS " + row.password), row.code) << row.what;
    }
}

TEST_F(FtpServerTest, EmptyPasswordRefusedUnlessAnonymousIsOn)
{
    m_config.username = QStringLiteral("anonymous");
    m_config.password.clear();
    ftpsrv::FtpServer server;
    EXPECT_FALSE(server.init(m_config));
    EXPECT_FALSE(server.start());
    // With anonymous logins on it starts, and the empty password logs nobody
    // in through the account: anonymous sessions are read-only.
    m_config.anonymousLogin = true;
    m_config.anonymousCheck = false;
    ASSERT_TRUE(server.init(m_config) && server.start());
    FtpTestClient client(server.port());
    ASSERT_TRUE(client.login("anonymous", ""));
    EXPECT_EQ(client.commandCode("SIZE hello.txt"), 213);
    EXPECT_EQ(client.command("MKD newdir"), "550 Requested action not taken. No Access.");
    EXPECT_EQ(client.command("DELE hello.txt"), "550 Requested action not taken. No Access.");
}

TEST_F(FtpServerTest, OnlyLoginCommandsBeforeLoginAndThreeFailuresClose)
{
    startServer();
    FtpTestClient client(m_server.port());
    EXPECT_EQ(client.reply(), "220 Travesko Ftp Server v1.2.3.4");
    EXPECT_EQ(client.commandCode("SYST"), 215);
    EXPECT_EQ(client.commandCode("NOOP"), 200);
    EXPECT_EQ(client.code(client.command("FEAT")), 211);
    for (const QByteArray command : { "PWD", "CWD sub", "LIST", "RETR hello.txt", "PASV", "PORT 127,0,0,1,4,0",
             "DELE hello.txt", "SITE UTIME 20200101000000 hello.txt" })
        EXPECT_EQ(client.commandCode(command), 530) << command.constData();
    for (int i = 0; i < 3; ++i) {
        client.command("USER user");
        EXPECT_EQ(client.command("PASS wrong"), "530 Login incorrect.");
    }
    EXPECT_TRUE(client.reply(2000).isEmpty()); // the server closed the connection
    EXPECT_TRUE(QFileInfo::exists(m_home + QStringLiteral("/hello.txt")));
}

TEST_F(FtpServerTest, RightsTable)
{
    struct Row {
        QByteArray command;
        bool needsRead;
        bool needsWrite;
    };
    const Row rows[] = {
        { "LIST", true, false },
        { "NLST", true, false },
        { "RETR hello.txt", true, false },
        { "SIZE hello.txt", true, false },
        { "MDTM hello.txt", true, false },
        { "XCRC hello.txt", true, false },
        { "STOR new.txt", false, true },
        { "APPE hello.txt", false, true },
        { "DELE hello.txt", false, true },
        { "MKD newdir", false, true },
        { "RMD sub", false, true },
        { "RNFR hello.txt", false, true },
        { "MFMT 20200101000000 hello.txt", false, true },
        { "SITE UTIME 20200101000000 hello.txt", false, true },
        { "COMB \"a\" \"hello.txt\"", false, true },
    };
    for (const bool read : { false, true }) {
        for (const bool write : { false, true }) {
            m_config.read = read;
            m_config.write = write;
            ftpsrv::FtpServer server;
            ASSERT_TRUE(server.init(m_config) && server.start());
            FtpTestClient client(server.port());
            ASSERT_TRUE(client.login("user", "secret"));
            EXPECT_EQ(client.commandCode("CWD sub") == 250, read || write);
            for (const Row &row : rows) {
                const bool refused = (row.needsRead && !read) || (row.needsWrite && !write);
                if (refused) {
                    EXPECT_EQ(client.command(row.command), "550 Requested action not taken. No Access.")
                        << row.command.constData() << read << write;
                }
            }
        }
    }
}

// ---- PORT and EPRT: only back to the client itself (no FTP bounce)

TEST_F(FtpServerTest, PortAndEprtOnlyToTheClientItself)
{
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    EXPECT_EQ(client.commandCode("PORT 127,0,0,2,39,16"), 504); // a third address
    EXPECT_EQ(client.commandCode("PORT 10,1,2,3,0,80"), 504);
    EXPECT_EQ(client.commandCode("PORT 127,0,0,1,0,25"), 504); // a privileged port
    EXPECT_EQ(client.commandCode("EPRT |1|127.0.0.2|10000|"), 504);
    EXPECT_EQ(client.commandCode("EPRT |2|::1|10000|"), 522);
    EXPECT_EQ(client.commandCode("PORT 127,0,0,1,39,16"), 200);
    // Active mode really works back to the client: curl without EPSV/PASV.
    const ClientRun run = runClient(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--ftp-port"), QStringLiteral("127.0.0.1"),
            url(QStringLiteral("/hello.txt")) });
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_EQ(run.out, "hello world\n");
}

// A passive data port taken by another address is refused: the transfer
// gets no connection from it.
TEST_F(FtpServerTest, PassiveConnectionOnlyFromTheClient)
{
    m_config.dataTimeoutMs = 1500;
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const QByteArray reply = client.command("EPSV");
    const qsizetype open = reply.indexOf("(|||");
    ASSERT_GE(open, 0) << reply.constData();
    const int port = reply.mid(open + 4, reply.indexOf('|', open + 4) - open - 4).toInt();
    const int thief = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
    ASSERT_EQ(::bind(thief, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<quint16>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(thief, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    EXPECT_EQ(client.commandCode("RETR hello.txt"), 150);
    EXPECT_EQ(client.code(client.reply()), 425);
    EXPECT_TRUE(FtpTestClient::readAll(thief).isEmpty());
}

// A busy server's downloads leave thousands of passive ports in TIME_WAIT;
// such a port is bound again at once (no search through the range), one
// with a listener is not and another port is found.
TEST_F(FtpServerTest, PassivePortLeftInTimeWaitIsTakenAgainOneWithAListenerIsNot)
{
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const int data = client.openPassive();
    ASSERT_GE(data, 0);
    sockaddr_in used {};
    socklen_t length = sizeof used;
    ASSERT_EQ(::getpeername(data, reinterpret_cast<sockaddr *>(&used), &length), 0);
    ASSERT_EQ(client.commandCode("RETR hello.txt"), 150);
    EXPECT_EQ(FtpTestClient::readAll(data), "hello world\n"); // the server closed first
    EXPECT_EQ(client.code(client.reply()), 226);

    const auto portOf = [](const UniqueFd &socket) {
        sockaddr_in address {};
        socklen_t size = sizeof address;
        return ::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&address), &size) == 0 ? ntohs(address.sin_port)
                                                                                               : 0;
    };
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const quint16 leftPort = ntohs(used.sin_port);
    const UniqueFd again = ftpsrv::openPassiveListener(local, [&] { return leftPort; });
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(portOf(again), leftPort);

    const quint16 listening = portOf(again);
    const UniqueFd other = ftpsrv::openPassiveListener(local, [&] { return listening; });
    ASSERT_TRUE(other.valid());
    EXPECT_NE(portOf(other), listening);
    EXPECT_NE(portOf(other), 0);
}

TEST_F(FtpServerTest, OverlongCommandLineEndsTheSession)
{
    startServer();
    FtpTestClient client(m_server.port());
    client.reply();
    ::send(client.fd(), QByteArray(20000, 'A').constData(), 20000, MSG_NOSIGNAL);
    EXPECT_EQ(client.reply(), "500 Command line too long.");
    EXPECT_TRUE(client.reply(2000).isEmpty());
}

// ---- file commands

TEST_F(FtpServerTest, ChecksumsTimesRenamesAndCombine)
{
    const QByteArray content = randomBytes(200000);
    writeFile(m_home + QStringLiteral("/c.bin"), content);
    writeFile(m_home + QStringLiteral("/part1"), "one,");
    writeFile(m_home + QStringLiteral("/part2"), "two");
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(content.constData()), static_cast<uInt>(content.size()));
    EXPECT_EQ(client.command("XCRC c.bin"),
        "250 " + QByteArray::number(static_cast<qulonglong>(crc), 16).rightJustified(8, '0').toUpper());
    EXPECT_EQ(client.command("XMD5 \"c.bin\""),
        "250 " + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());
    EXPECT_EQ(client.command("XSHA1 c.bin 100 5000"),
        "250 " + QCryptographicHash::hash(content.mid(100, 4900), QCryptographicHash::Sha1).toHex().toUpper());
    EXPECT_EQ(client.command("XSHA1 missing.bin"), "550 Unable to crc file");
    EXPECT_EQ(client.command("MFMT 19990203040506 c.bin"), "213 Modify=19990203040506; c.bin");
    EXPECT_EQ(client.command("MDTM c.bin"), "213 19990203040506");
    EXPECT_EQ(client.command("SITE UTIME c.bin 20010203040506 20020203040506 20030203040506 UTC"),
        "200 UTIME command successful.");
    EXPECT_EQ(client.command("MDTM c.bin"), "213 20020203040506");
    EXPECT_EQ(client.command("MFCT 20010101000000 c.bin"), "550 Unable to set creation time.");
    EXPECT_EQ(client.command("SITE NONSENSE"), "500 Invalid SITE command.");
    EXPECT_EQ(client.command("BOGUS"), "500 Unknown Command");
    EXPECT_EQ(client.command("SIZE missing.bin"), "550 missing.bin: No such file or directory");
    // Folders: RMD "/" fails, MKD of an existing folder succeeds.
    EXPECT_EQ(client.command("RMD /"), "550 Unable to remove directory");
    EXPECT_EQ(client.command("MKD sub"), "257 \"/sub\" directory created.");
    EXPECT_EQ(client.command("MKD a/b/c"), "257 \"/a/b/c\" directory created.");
    // A rename never replaces an existing target.
    EXPECT_EQ(client.commandCode("RNFR part1"), 350);
    EXPECT_EQ(client.commandCode("RNTO part2"), 550);
    EXPECT_EQ(readFile(m_home + QStringLiteral("/part2")), "two");
    EXPECT_EQ(client.commandCode("RNTO part3"), 503);
    // COMB with a part missing changes nothing; with all parts it combines.
    EXPECT_EQ(client.commandCode("COMB \"whole\" \"part1\" \"nothere\""), 550);
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/whole")));
    EXPECT_TRUE(QFileInfo::exists(m_home + QStringLiteral("/part1")));
    EXPECT_EQ(client.commandCode("COMB \"whole\" \"part1\" \"part2\""), 250);
    EXPECT_EQ(readFile(m_home + QStringLiteral("/whole")), "one,two");
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/part1")));
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/part2")));
    const QByteArray status = client.command("STAT");
    EXPECT_TRUE(status.contains("Connected to 127.0.0.1") && status.contains("Logged in as user")
        && status.contains("TYPE: BINARY, FORM: Nonprint; STRUcture: File; transfer MODE: STREAM"))
        << status.constData();
}

// COMB flushes the combined file before it deletes a part, and a flush that
// fails answers 550, deletes no part and puts an existing target back.
TEST_F(FtpServerTest, CombFlushesTheTargetBeforeItDeletesAPart)
{
    const struct {
        const char *name;
        bool targetExists;
        bool flushFails;
        int code;
    } cases[] = {
        { "new target", false, false, 250 },
        { "existing target", true, false, 250 },
        { "new target, flush fails", false, true, 550 },
        { "existing target, flush fails", true, true, 550 },
    };
    startServer();
    FtpTestClient client(m_server.port());
    ASSERT_TRUE(client.login("user", "secret"));
    const QString whole = m_home + QStringLiteral("/whole");
    const QString part1 = m_home + QStringLiteral("/part1");
    const QString part2 = m_home + QStringLiteral("/part2");
    const QByteArray watchedPart = part2.toUtf8();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(whole);
        if (c.targetExists)
            writeFile(whole, "zero,");
        writeFile(part1, "one,");
        writeFile(part2, "two");
        flushWatch.calls = 0;
        flushWatch.partThere = 0;
        flushWatch.fail = c.flushFails;
        flushWatch.part = watchedPart.constData();
        const int code = client.commandCode("COMB \"whole\" \"part1\" \"part2\"");
        flushWatch.part = nullptr;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(flushWatch.calls.load(), 1);
        EXPECT_EQ(flushWatch.partThere.load(), 1); // flushed while the parts were there
        const QByteArray before = c.targetExists ? "zero," : "";
        if (c.flushFails) {
            EXPECT_EQ(QFileInfo::exists(whole), c.targetExists);
            EXPECT_EQ(readFile(whole), before);
            EXPECT_EQ(readFile(part1), "one,");
            EXPECT_EQ(readFile(part2), "two");
        } else {
            EXPECT_EQ(readFile(whole), before + "one,two");
            EXPECT_FALSE(QFileInfo::exists(part1));
            EXPECT_FALSE(QFileInfo::exists(part2));
        }
    }
}

TEST_F(FtpServerTest, TooManyConnectionsAnswered421)
{
    m_config.maxCon = 2;
    startServer();
    FtpTestClient first(m_server.port());
    FtpTestClient second(m_server.port());
    EXPECT_EQ(first.code(first.reply()), 220);
    EXPECT_EQ(second.code(second.reply()), 220);
    FtpTestClient third(m_server.port());
    EXPECT_EQ(third.reply(), "421 Too many connections. Try again later.");
    EXPECT_TRUE(third.reply(2000).isEmpty());
}

TEST_F(FtpServerTest, LogKeepsUserButNeverThePassword)
{
    FtpSrvValues values;
    values.LogName = m_base.path() + QStringLiteral("/logs/ftp.log");
    values.LogPrefixTag = QStringLiteral("{date}");
    startServer();
    ASSERT_TRUE(m_server.logInit(true, values));
    {
        FtpTestClient refused(m_server.port());
        EXPECT_FALSE(refused.login("user", "guessed"));
        FtpTestClient client(m_server.port());
        ASSERT_TRUE(client.login("user", "secret"));
        client.command("QUIT");
    }
    ASSERT_TRUE(m_server.stop());
    ASSERT_TRUE(m_server.logInit(false, values));
    const QByteArray log = readFile(values.LogName);
    EXPECT_TRUE(log.contains("Recv: USER user")) << log.constData();
    EXPECT_TRUE(log.contains("Recv: PASS ****")) << log.constData();
    EXPECT_FALSE(log.contains("secret")) << log.constData();
    // A refused login is logged with the address and port it came from.
    EXPECT_TRUE(QString::fromUtf8(log).contains(
        QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+ Sent: 530 Login incorrect\\."))))
        << log.constData();
}

TEST(FtpListFormat, LinesForEveryKindAndTime)
{
    const qint64 now = 1700000000; // 2023-11-14 22:13:20 UTC
    struct Row {
        ftpsrv::ListEntry entry;
        bool blocks;
        QByteArray line;
    };
    const Row rows[] = {
        { { "dir", true, true, 4096, now - 3600 }, false, "drwxrwxrwx 1 ftp ftp            4096 Nov 14 21:13 dir" },
        { { "ro", true, false, 0, now }, false, "dr-xr-xr-x 1 ftp ftp               0 Nov 14 22:13 ro" },
        { { "f", false, false, 1025, 0 }, true, "     2 -r--r--r-- 1 ftp ftp            1025 Jan 01  1970 f" },
        { { "big", false, true, 5368709120, now - 400LL * 86400 }, false,
            "-rw-rw-rw- 1 ftp ftp      5368709120 Oct 10  2022 big" },
        { { "future", false, true, 1, now + 86400 }, false,
            "-rw-rw-rw- 1 ftp ftp               1 Nov 15  2023 future" },
    };
    for (const Row &row : rows)
        EXPECT_EQ(ftpsrv::formatListLine(row.entry, now, row.blocks), row.line);
    qint64 seconds = 0;
    ASSERT_TRUE(ftpsrv::parseFtpTime("19700101000001", &seconds));
    EXPECT_EQ(seconds, 1);
    EXPECT_FALSE(ftpsrv::parseFtpTime("2023131", &seconds));
    EXPECT_FALSE(ftpsrv::parseFtpTime("20231301000000", &seconds));
    EXPECT_EQ(ftpsrv::formatFtpTime(now), "20231114221320");
}

} // namespace
} // namespace travesko
