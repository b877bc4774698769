// Cancelling the SFTP client from another thread: a connect to a server that
// never speaks, and a request to an sshd whose session stopped answering,
// both end at once with ErrorCode::Cancelled instead of waiting out their
// time-outs; a cancelled client refuses to connect again.

#include "platform/ssh/simple_sftp.h"
#include "tests/platform/sftp_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

using namespace travesko;
using namespace travesko::ssh;
using travesko::test::SshdPeer;

namespace {

// Long enough that a wait which is not cancelled shows as a time-out error.
constexpr int kLongWaitMs = 20000;

// A listener on 127.0.0.1 that accepts and never says a word.
class SilentPeer {
public:
    SilentPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentPeer()
    {
        if (m_accepted >= 0)
            ::close(m_accepted);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    // Waits (at most 10 s) until the client's connection is there.
    bool accepted()
    {
        pollfd waiting { m_listener, POLLIN, 0 };
        if (::poll(&waiting, 1, 10000) != 1)
            return false;
        m_accepted = ::accept(m_listener, nullptr, nullptr);
        return m_accepted >= 0;
    }

private:
    int m_listener = -1;
    int m_accepted = -1;
    quint16 m_port = 0;
};

TEST(SshCancel, ConnectToAServerThatNeverSpeaksEndsAtTheCancel)
{
    QTemporaryDir work;
    SilentPeer peer;
    ASSERT_NE(peer.port(), 0);
    SshOptions options;
    options.knownHostsFile = work.filePath(QStringLiteral("known_hosts"));
    options.connectTimeoutMs = kLongWaitMs;
    SftpClient client(options);

    std::optional<Status> connected;
    std::thread worker([&] {
        connected = client.Connect(
            QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("mover"), QStringLiteral("not sent"));
    });
    const bool reached = peer.accepted();
    client.cancel();
    worker.join();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(connected.has_value());
    ASSERT_FALSE(connected->ok());
    EXPECT_EQ(connected->error().code, ErrorCode::Cancelled) << connected->error().message.toStdString();
    EXPECT_FALSE(client.Connected());

    // A cancelled client stays cancelled: nothing is contacted again.
    const Status again = client.Connect(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("mover"), {});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, ErrorCode::Cancelled);
}

TEST(SshCancel, RequestToAStalledSessionEndsAtTheCancel)
{
    SshdPeer sshd;
    if (!sshd.start())
        GTEST_SKIP() << "sshd cannot run here: " << sshd.error().toStdString();
    QTemporaryDir work;
    SshOptions options;
    options.knownHostsFile = work.filePath(QStringLiteral("known_hosts"));
    SftpClient client(options);
    client.setTimeout(kLongWaitMs);
    client.setPrivateKeyFile(sshd.privateKeyFile());
    const Status connected = client.Connect(QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), QString());
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << " "
                                << connected.error().detail.toStdString();

    // The session's processes stop: the request gets no answer.
    sshd.signalSessions(SIGSTOP);
    std::optional<Result<QString>> changed;
    std::thread worker([&] { changed = client.setCurrentDir(work.path()); });
    client.cancel();
    worker.join();
    sshd.signalSessions(SIGCONT);

    ASSERT_TRUE(changed.has_value());
    ASSERT_FALSE(changed->ok());
    EXPECT_EQ(changed->error().code, ErrorCode::Cancelled) << changed->error().message.toStdString();
    EXPECT_FALSE(client.Connected());
}

} // namespace
