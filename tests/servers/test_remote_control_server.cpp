// The remote-control server on 127.0.0.1: the login table, the rule list,
// the broadcast pass, what it refuses (no login, oversized lines, a client
// that stops reading), its lifecycle, and a raw python3 client.

#include "servers/remote_control/remote_control_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/remote_control_fixture.h"
#include "tests/support/trace_capture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::test;

namespace {

QString S(const char *text) { return QString::fromLatin1(text); }

struct Served {
    std::shared_ptr<FakeRemoteRules> rules = std::make_shared<FakeRemoteRules>();
    std::unique_ptr<RemoteControlServer> server;

    explicit Served(TcpSrvValues settings = loopbackSettings(), int loginTimeoutMs = 10000, long long cap = 4 << 20)
    {
        rules->add(12, S("VidaDi 1"));
        rules->add(7, S("Second"), S("4"));
        RemoteControlOptions options;
        options.settings = settings;
        options.versionText = S("1.2.3.4");
        options.loginTimeoutMs = loginTimeoutMs;
        options.failedLoginDelayMs = 50;
        options.maxPendingBytes = cap;
        server = std::make_unique<RemoteControlServer>(options, rules);
        EXPECT_TRUE(server->init());
        EXPECT_TRUE(server->Start());
    }
    quint16 port() const { return server->serverPort(); }
};

} // namespace

TEST(RemoteControlServer, LoginTable)
{
    struct Case {
        const char *name;
        QString user, password; // configured
        QString replyData; // sent as the login reply's data
        QString answer; // null: closed without an answer
        bool staysOpen;
    };
    const Case cases[] = {
        { "user in capitals", S("anonymous"), {}, qmsgLoginData(S("ANONYMOUS"), {}), S("QMSG00022000000C1;7;1.2.3.4;"),
            true },
        { "password differs in case", S("admin"), S("Secret"), qmsgLoginData(S("admin"), S("secret")),
            S("QMSG000230000000"), false },
        { "empty account", {}, {}, qmsgLoginData({}, {}), S("QMSG00022000000C1;7;1.2.3.4;"), true },
        { "one item", S("anonymous"), {}, qmsgListToData({ S("anonymous") }, false), {}, false },
        { "longer password", S("a"), S("pw"), qmsgLoginData(S("a"), S("pw2")), S("QMSG000230000000"), false },
    };
    for (const Case &c : cases) {
        Served served(loopbackSettings(c.user, c.password));
        LineClient client;
        ASSERT_TRUE(client.Connect(served.port())) << c.name;
        ASSERT_EQ(client.next(), S("QMSG000110000000")) << c.name;
        client.send(buildQmsg(1, 2, 0, c.replyData, false));
        if (c.answer.isNull()) {
            EXPECT_TRUE(client.closedWithoutLine()) << c.name;
            continue;
        }
        EXPECT_EQ(client.next(), c.answer) << c.name;
        if (!c.staysOpen) {
            EXPECT_TRUE(client.closedWithoutLine()) << c.name;
        } else {
            EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState) << c.name;
        }
    }
}

TEST(RemoteControlServer, RuleListAndBroadcastOnlyAfterTheLogin)
{
    Served served;
    LineClient early;
    ASSERT_TRUE(early.Connect(served.port()));
    ASSERT_EQ(early.next(), S("QMSG000110000000"));
    early.send(S("QMSG00031FFF0000"));
    served.rules->Log(0, S("not for strangers"));
    ASSERT_TRUE(WaitUntil([&] { return served.rules->queued() == 0; }));

    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    ASSERT_EQ(client.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    client.send(S("QMSG00031FFF0000"));
    EXPECT_EQ(client.next(), S("QMSG0003200C00203;2;12;8;VidaDi 1;10;VidaDi 1;3;"));
    EXPECT_EQ(client.next(), S("QMSG00032007001A3;1;7;6;Second;8;Second;4;"));
    // Lines queued in one pass: all of the earlier rule's first; 7-bit on the wire.
    served.server->stop();
    served.server->Start(); // (closes the connections)
    LineClient again;
    ASSERT_TRUE(again.Connect(served.port()));
    ASSERT_EQ(again.Login(S("Anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    served.rules->Log(1, S("b1"));
    served.rules->Log(0, QStringLiteral("caf\u00e9 \U0001F600"));
    served.rules->Log(1, S("b2\r\nQMSG0004000C0003x"));
    served.rules->setStatus(0, S("VidaDi 1;28"));
    EXPECT_EQ(again.next(), S("QMSG0004000C000C1;7;caf? ??;"));
    EXPECT_EQ(again.next(), S("QMSG0005000C00111;11;VidaDi 1;28;"));
    EXPECT_EQ(again.next(), S("QMSG0004000700071;2;b1;"));
    EXPECT_EQ(again.next(), S("QMSG00040007001B1;21;b2  QMSG0004000C0003x;"));
    // The stranger got nothing but the login request.
    EXPECT_TRUE(early.next(300).isNull());
}

TEST(RemoteControlServer, RefusesWhatBreaksTheProtocol)
{
    struct Case {
        const char *name;
        QByteArray sent;
        bool loggedInFirst;
    };
    const Case cases[] = {
        { "length field not hexadecimal", "QMSG00012000zzzz1;1;a;\r\n", false },
        { "line past the limit", QByteArray(9000, 'A') + "\r\n", false },
        { "line past the limit without an end", QByteArray(20000, 'A'), true },
    };
    for (const Case &c : cases) {
        Served served;
        LineClient bystander;
        ASSERT_TRUE(bystander.Connect(served.port()));
        ASSERT_EQ(bystander.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;")) << c.name;
        LineClient client;
        ASSERT_TRUE(client.Connect(served.port()));
        if (c.loggedInFirst) {
            ASSERT_EQ(client.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;")) << c.name;
        } else {
            ASSERT_EQ(client.next(), S("QMSG000110000000"));
        }
        client.sendRaw(c.sent);
        EXPECT_TRUE(client.closedWithoutLine()) << c.name;
        // The others are unaffected.
        served.rules->Log(0, S("still here"));
        EXPECT_EQ(bystander.next(), S("QMSG0004000C00101;10;still here;")) << c.name;
    }
}

TEST(RemoteControlServer, ClosesAConnectionThatNeverLogsIn)
{
    Served served(loopbackSettings(), 200);
    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    ASSERT_EQ(client.next(), S("QMSG000110000000"));
    EXPECT_TRUE(client.closedWithoutLine());
    EXPECT_TRUE(WaitUntil([&] { return served.server->connections() == 0; }));
}

TEST(RemoteControlServer, FailedLoginIsTracedWithoutThePassword)
{
    TraceCapture trace;
    TcpSrvValues settings = loopbackSettings(S("admin"), S("right-one"));
    settings.Debug = true;
    Served served(settings);
    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    EXPECT_EQ(client.Login(S("admin"), S("wrong-guess")), S("QMSG000230000000"));
    LineClient good;
    ASSERT_TRUE(good.Connect(served.port()));
    EXPECT_EQ(good.Login(S("admin"), S("right-one")), S("QMSG00022000000C1;7;1.2.3.4;"));
    const QString all = trace.lines().join(u'\n');
    EXPECT_TRUE(all.contains(S("login refused for user 'admin' from 127.0.0.1"))) << all.toStdString();
    EXPECT_TRUE(all.contains(S("TcpSrvExecute, ReadLn QMSG00012000"))) << all.toStdString();
    EXPECT_FALSE(all.contains(S("wrong-guess"))) << all.toStdString();
    EXPECT_FALSE(all.contains(S("right-one"))) << all.toStdString();
}

TEST(RemoteControlServer, DropsAClientThatStopsReadingAndKeepsTheOthers)
{
    Served served(loopbackSettings(), 10000, 256 << 10);
    // A raw socket with a small receive buffer that logs in, then never reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(served.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray reply = qmsgToWire(buildQmsg(1, 2, 0, qmsgLoginData(S("anonymous"), {}), false));
    ASSERT_EQ(::send(fd, reply.constData(), std::size_t(reply.size()), 0), reply.size());

    LineClient reader;
    ASSERT_TRUE(reader.Connect(served.port()));
    ASSERT_EQ(reader.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    ASSERT_TRUE(WaitUntil([&] { return served.server->LoggedIn() == 2; }));

    const QString big(30000, u'x');
    int sent = 0;
    while (served.server->LoggedIn() == 2 && sent < 2000) {
        served.rules->Log(0, big + QString::number(sent));
        const QString line = reader.next();
        ASSERT_TRUE(line.endsWith(QString::number(sent) + u';')) << sent;
        ++sent;
    }
    EXPECT_EQ(served.server->LoggedIn(), 1) << "the stalled client was never dropped";
    served.rules->Log(1, S("after"));
    EXPECT_EQ(reader.next(), S("QMSG00040007000A1;5;after;"));
    ::close(fd);
}

TEST(RemoteControlServer, Lifecycle)
{
    // A busy port: Start fails, the queues are still emptied.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    TcpSrvValues settings = loopbackSettings();
    settings.Port = busy.serverPort();
    auto rules = std::make_shared<FakeRemoteRules>();
    rules->add(1, S("One"));
    RemoteControlOptions options;
    options.settings = settings;
    {
        RemoteControlServer server(options, rules);
        EXPECT_TRUE(server.init());
        EXPECT_FALSE(server.Start());
        rules->Log(0, S("dropped"));
        EXPECT_TRUE(WaitUntil([&] { return rules->queued() == 0; }));
    }
    // Not an IPv4 address: Init refuses.
    for (const char *ip : { "0.0.0.256", "localhost", "::1", "" }) {
        options.settings.IP = S(ip);
        RemoteControlServer server(options, rules);
        EXPECT_FALSE(server.init()) << ip;
    }
    // ReInit with clients: all closed, listening again on the same port.
    Served served;
    const quint16 port = served.port();
    TcpSrvValues fixed = loopbackSettings();
    fixed.Port = port;
    served.server->setSettings(fixed);
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(clients.back()->Connect(port));
        ASSERT_EQ(clients.back()->Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    }
    EXPECT_TRUE(served.server->reInit());
    for (auto &c : clients) {
        EXPECT_TRUE(c->closedWithoutLine());
    }
    EXPECT_EQ(served.server->serverPort(), port);
    LineClient after;
    ASSERT_TRUE(after.Connect(port));
    EXPECT_EQ(after.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    // Stopped: no broadcast, nobody connects.
    served.server->stop();
    EXPECT_TRUE(after.closedWithoutLine());
    LineClient refused;
    EXPECT_FALSE(refused.Connect(port) && !refused.next(500).isNull());
}

TEST(RemoteControlServer, ConnectionLimit)
{
    TcpSrvValues settings = loopbackSettings();
    settings.MaxCon = 2;
    Served served(settings);
    LineClient a, b, c;
    ASSERT_TRUE(a.Connect(served.port()));
    ASSERT_EQ(a.next(), S("QMSG000110000000"));
    ASSERT_TRUE(b.Connect(served.port()));
    ASSERT_EQ(b.next(), S("QMSG000110000000"));
    ASSERT_TRUE(c.Connect(served.port()));
    EXPECT_TRUE(c.closedWithoutLine());
}

TEST(RemoteControlServer, RawPythonClient)
{
    Served served;
    const QString script = S(R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rb")
def line():
    return f.readline().decode("ascii").rstrip("\r\n")
print("GOT", line(), flush=True)
s.sendall(b"QMSG0001200000112;9;anonymous;0;;\r\n")
print("GOT", line(), flush=True)
s.sendall(b"QMSG00031FFF0000\r\n")
print("GOT", line(), flush=True)
print("GOT", line(), flush=True)
print("READY", flush=True)
print("GOT", line(), flush=True)
print("DONE", flush=True)
)");
    PeerProcess python;
    ASSERT_TRUE(python.start(S("/usr/bin/python3"), { S("-c"), script, QString::number(served.port()) }));
    ASSERT_TRUE(python.waitForOutput("READY"));
    served.rules->Log(0, S("abc"));
    ASSERT_TRUE(python.waitForOutput("DONE")) << python.output().toStdString();
    EXPECT_EQ(python.output().toStdString(),
        "GOT QMSG000110000000\n"
        "GOT QMSG00022000000C1;7;1.2.3.4;\n"
        "GOT QMSG0003200C00203;2;12;8;VidaDi 1;10;VidaDi 1;3;\n"
        "GOT QMSG00032007001A3;1;7;6;Second;8;Second;4;\n"
        "READY\n"
        "GOT QMSG0004000C00081;3;abc;\n"
        "DONE\n");
}
