// The event-driven socket pair under the remote-control server and client:
// a connect by name, a write larger than the socket buffers that arrives
// whole before the orderly close, and connects that must fail.
#include "platform/net/event_socket.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>

namespace travesko::net {
namespace {

using test::WaitUntil;

TEST(EventSocket, ByNameLargeWriteArrivesWholeBeforeTheClose)
{
    EventListener listener;
    ASSERT_TRUE(listener.listen(QStringLiteral("127.0.0.1"), 0).ok());
    std::unique_ptr<EventSocket> accepted;
    listener.onNewConnection = [&] { accepted = listener.nextPending(); };

    EventSocket client;
    bool connected = false;
    client.onConnected = [&] { connected = true; };
    client.connectToHost(QStringLiteral("localhost"), listener.port());
    ASSERT_TRUE(WaitUntil([&] { return connected && accepted; }));
    EXPECT_EQ(accepted->peerAddress(), QStringLiteral("127.0.0.1"));

    // Far more than the kernel takes at once: the rest waits in the queue.
    QByteArray block(qsizetype(8) * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 % 251);
    ASSERT_TRUE(client.write(block));
    EXPECT_GT(client.bytesToWrite(), 0);
    client.disconnectFromHost();
    EXPECT_EQ(client.state(), EventSocket::State::Closing);

    QByteArray received;
    bool ended = false;
    accepted->onReadyRead = [&] { received += accepted->readAll(); };
    accepted->onDisconnected = [&] { ended = true; };
    // Eight MiB take a few seconds under ThreadSanitizer alone and more on a
    // loaded machine: the wait ends as soon as the close arrives.
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 60000));
    EXPECT_EQ(received.size(), block.size());
    EXPECT_TRUE(received == block);
    EXPECT_EQ(client.state(), EventSocket::State::Unconnected);
    EXPECT_EQ(accepted->state(), EventSocket::State::Unconnected);
}

TEST(EventSocket, FailedConnectsReportAnErrorAndNoConnection)
{
    // A port nobody listens on: bound and closed again.
    quint16 closedPort = 0;
    {
        EventListener probe;
        ASSERT_TRUE(probe.listen(QStringLiteral("127.0.0.1"), 0).ok());
        closedPort = probe.port();
    }
    const struct {
        const char *name;
        QString host;
        quint16 port;
    } cases[] = {
        { "refused", QStringLiteral("127.0.0.1"), closedPort },
        { "unknown host", QStringLiteral("no-such-host.invalid"), 1 },
    };
    for (const auto &c : cases) {
        EventSocket client;
        bool connected = false;
        QString error;
        client.onConnected = [&] { connected = true; };
        client.onError = [&](const QString &text) { error = text; };
        client.connectToHost(c.host, c.port);
        EXPECT_EQ(client.state(), EventSocket::State::Connecting) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return !error.isEmpty(); })) << c.name;
        EXPECT_FALSE(connected) << c.name;
        EXPECT_EQ(client.state(), EventSocket::State::Unconnected) << c.name;
        EXPECT_FALSE(client.write("x")) << c.name;
    }
}

TEST(EventListener, RefusesWhatIsNotAnIpv4Address)
{
    EventListener listener;
    for (const char *address : { "localhost", "::1", "1.2.3", "" })
        EXPECT_FALSE(listener.listen(QString::fromLatin1(address), 0).ok()) << address;
    EXPECT_FALSE(listener.isListening());
}

} // namespace
} // namespace travesko::net
