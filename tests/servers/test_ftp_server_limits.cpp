// The FTP server's connection limits, from clients on other loopback
// addresses: one address cannot take every slot, a connection that does not
// log in is closed at its deadline whatever it sends, and a listener that
// runs out of descriptors waits instead of spinning.

#include "tests/servers/ftp_server_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

// While set, accept4(2) in this program fails with EMFILE (and leaves the
// connection queued); every call is counted.
std::atomic<bool> acceptOutOfFiles { false };
std::atomic<int> acceptCalls { 0 };

} // namespace

// Replaces the C library's accept4(2) in this program (the server is linked
// into it statically).
extern "C" int accept4(int fd, sockaddr *address, socklen_t *length, int flags)
{
    using Accept = int (*)(int, sockaddr *, socklen_t *, int);
    static const auto real = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
    if (acceptOutOfFiles.load()) {
        ++acceptCalls;
        errno = EMFILE;
        return -1;
    }
    return real(fd, address, length, flags);
}

namespace travesko {
namespace {

using test::FtpTestClient;

class FtpServerLimits : public test::FtpServerFixture { };

// Connections from one address that never log in: that address's connection
// after the cap is refused, and a client from another address still gets in.
TEST_F(FtpServerLimits, OneAddressCannotTakeEverySlot)
{
    startServer();
    std::vector<std::unique_ptr<FtpTestClient>> idle;
    QByteArray refusal;
    // Bounded by the thread ceiling: a server without a per-address cap
    // takes them all.
    for (int i = 0; i < ftpsrv::kMaxFtpSessions && refusal.isEmpty(); ++i) {
        auto client = std::make_unique<FtpTestClient>(m_server.port(), "127.0.0.2");
        const QByteArray greeting = client->reply();
        if (greeting.startsWith("421"))
            refusal = greeting;
        else
            idle.push_back(std::move(client));
    }
    EXPECT_EQ(static_cast<int>(idle.size()), ftpsrv::kMaxFtpSessionsPerAddress);
    EXPECT_EQ(refusal, "421 Too many connections from your address. Try again later.");
    FtpTestClient other(m_server.port(), "127.0.0.3");
    EXPECT_TRUE(other.login("user", "secret"));
    // A slot given back is taken again.
    idle.pop_back();
    EXPECT_TRUE(test::WaitUntil([&] { return m_server.sessionCount() == ftpsrv::kMaxFtpSessionsPerAddress; }));
    FtpTestClient again(m_server.port(), "127.0.0.2");
    EXPECT_EQ(again.code(again.reply()), 220);
}

// The login deadline runs from the connection: NOOPs, a USER and a wrong
// PASS before login do not extend it, and the connection is closed with 421.
// A session that logs in in time stays.
TEST_F(FtpServerLimits, NoCommandBeforeLoginExtendsTheLoginDeadline)
{
    m_config.loginTimeoutMs = 1500;
    startServer();
    FtpTestClient waiting(m_server.port(), "127.0.0.2");
    FtpTestClient member(m_server.port(), "127.0.0.3");
    ASSERT_TRUE(member.login("user", "secret"));
    EXPECT_EQ(waiting.code(waiting.reply()), 220);
    waiting.command("USER user");
    EXPECT_EQ(waiting.commandCode("PASS wrong"), 530);
    QElapsedTimer clock;
    clock.start();
    QByteArray last;
    // A NOOP every 200 ms: about eight fit the deadline; the bound is far
    // beyond it and far below the idle time-out of five minutes.
    while (clock.elapsed() < 30000) {
        waiting.send("NOOP");
        last = waiting.reply();
        if (!last.startsWith("200"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(last, "421 Login timeout: closing control connection.");
    EXPECT_TRUE(waiting.reply(2000).isEmpty()); // closed
    EXPECT_EQ(member.commandCode("NOOP"), 200);
    EXPECT_EQ(member.commandCode("PWD"), 257);
}

// A line sent a byte at a time does not restart the time-out with each byte.
TEST_F(FtpServerLimits, TrickledBytesDoNotExtendTheLoginDeadline)
{
    m_config.loginTimeoutMs = 1500;
    startServer();
    FtpTestClient client(m_server.port(), "127.0.0.2");
    EXPECT_EQ(client.code(client.reply()), 220);
    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    while (!closed && clock.elapsed() < 30000) {
        closed = ::send(client.fd(), "N", 1, MSG_NOSIGNAL) != 1;
        const QByteArray reply = client.reply(200);
        closed = closed || reply.startsWith("421");
    }
    EXPECT_TRUE(closed);
}

// accept(2) failing for want of descriptors: the listener pauses between
// tries instead of spinning on the queued connection, and takes it once
// descriptors are there again.
TEST_F(FtpServerLimits, ListenerPausesWhileOutOfDescriptors)
{
    startServer();
    acceptCalls = 0;
    acceptOutOfFiles = true;
    FtpTestClient client(m_server.port(), "127.0.0.2");
    ASSERT_TRUE(client.connected());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    acceptOutOfFiles = false;
    // A pause of 100 ms allows about ten calls in the second; a spinning
    // loop makes hundreds of thousands.
    EXPECT_GE(acceptCalls.load(), 1);
    EXPECT_LE(acceptCalls.load(), 100);
    EXPECT_EQ(client.code(client.reply()), 220);
}

} // namespace
} // namespace travesko
