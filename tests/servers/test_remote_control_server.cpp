// The remote-control server on 127.0.0.1: the login table, the rule list,
// the broadcast pass, what it refuses (no login, oversized lines, a client
// that stops reading), its lifecycle, and a raw python3 client.

#include "platform/compat/limits.h"
#include "servers/remote_control/remote_control_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/remote_control_fixture.h"
#include "tests/support/trace_capture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::test;

namespace {

// Wraps Latin-1 literals as QString; every literal passed here is plain ASCII.
QString S(const char *text) { return QString::fromLatin1(text); }

// Holds a started server with the rules it reports. Rule 12 "VidaDi 1" and rule 7 "Second" (with a
// third argument "4") are index 0 and index 1 in the Log and setStatus calls below.
struct Served {
    std::shared_ptr<FakeRemoteRules> rules = std::make_shared<FakeRemoteRules>();
    std::unique_ptr<RemoteControlServer> server;

    // The defaults are a 10000 ms login time-out, a pending-byte cap of 4 << 20 = 4194304 bytes
    // and a 50 ms pause after a failed login; tests that need other values pass their own.
    explicit Served(TcpSrvValues settings = loopbackSettings(), int loginTimeoutMs = 10000, long long cap = 4 << 20,
        int failedLoginDelayMs = 50)
    {
        // The rules are added before the server is built and started, so the first rule-list
        // request already sees both.
        rules->add(12, S("VidaDi 1"));
        rules->add(7, S("Second"), S("4"));
        RemoteControlOptions options;
        options.settings = settings;
        options.versionText = S("1.2.3.4");
        options.loginTimeoutMs = loginTimeoutMs;
        options.failedLoginDelayMs = failedLoginDelayMs;
        options.maxPendingBytes = cap;
        server = std::make_unique<RemoteControlServer>(options, rules);
        // A failed init or Start is only recorded and construction goes on; the tests' later
        // ASSERTs on Connect catch a server that is not listening.
        EXPECT_TRUE(server->init());
        EXPECT_TRUE(server->Start());
    }
    // Asks the running server for its port, so clients reach it whichever port the settings named.
    quint16 port() const { return server->serverPort(); }
};

} // namespace

// Each case builds a fresh server with the configured account and answers the login request with
// the case's data. User names match regardless of case and passwords do not; an empty account
// accepts an empty login, and a one-item list gets no answer at all.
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
        // The server speaks first: each connection gets this login request before it sends
        // anything.
        ASSERT_EQ(client.next(), S("QMSG000110000000")) << c.name;
        // buildQmsg(1, 2, 0, ...) is the login reply, built the same way by the tests below.
        client.send(buildQmsg(1, 2, 0, c.replyData, false));
        // A null answer means the server hangs up without replying, so no further check applies.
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
    // Asks for the rule list before logging in; the expectation at the end shows it got no answer.
    early.send(S("QMSG00031FFF0000"));
    served.rules->Log(0, S("not for strangers"));
    // queued() reaching 0 shows the server has taken the log line, so anyone meant to get it would
    // have by now.
    ASSERT_TRUE(WaitUntil([&] { return served.rules->queued() == 0; }));

    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    ASSERT_EQ(client.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    client.send(S("QMSG00031FFF0000"));
    // One line per rule, in the order the rules were added. The header holds the rule id in hex
    // (00C for 12, 007 for 7) and the data length (0x20 = 32 characters here).
    EXPECT_EQ(client.next(), S("QMSG0003200C00203;2;12;8;VidaDi 1;10;VidaDi 1;3;"));
    EXPECT_EQ(client.next(), S("QMSG00032007001A3;1;7;6;Second;8;Second;4;"));
    // Lines queued in one pass: all of the earlier rule's first; 7-bit on the wire.
    served.server->stop();
    // Restarting also drops `early` and `client`, so `again` is the only logged-in connection for
    // the broadcast below.
    served.server->Start(); // (closes the connections)
    LineClient again;
    ASSERT_TRUE(again.Connect(served.port()));
    // "Anonymous" logs in too, since user names are compared without regard to case.
    ASSERT_EQ(again.Login(S("Anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    served.rules->Log(1, S("b1"));
    served.rules->Log(0, QStringLiteral("caf\u00e9 \U0001F600"));
    // The embedded CR LF becomes two spaces, so the text that looks like a header stays inside
    // this line's data. That data is 21 characters, or 0x1B = 27 with "1;21;" and the closing ';'.
    served.rules->Log(1, S("b2\r\nQMSG0004000C0003x"));
    served.rules->setStatus(0, S("VidaDi 1;28"));
    // Rule 0's log comes before its status, and both come before rule 1's lines although rule 1
    // logged first. The order follows the rules, not the calls.
    EXPECT_EQ(again.next(), S("QMSG0004000C000C1;7;caf? ??;"));
    EXPECT_EQ(again.next(), S("QMSG0005000C00111;11;VidaDi 1;28;"));
    EXPECT_EQ(again.next(), S("QMSG0004000700071;2;b1;"));
    EXPECT_EQ(again.next(), S("QMSG00040007001B1;21;b2  QMSG0004000C0003x;"));
    // The stranger got nothing but the login request.
    EXPECT_TRUE(early.next(300).isNull());
}

// A second connection sends one malformed input while a logged-in bystander watches. The sender
// must be closed without a reply, and the bystander must still get the next broadcast.
TEST(RemoteControlServer, RefusesWhatBreaksTheProtocol)
{
    struct Case {
        const char *name;
        QByteArray sent;
        bool loggedInFirst;
    };
    // The first two inputs arrive before login and the third after it. The third never sends CR
    // LF, so the limit is reached on length alone.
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
        // "1;10;still here;" is 16 characters, 0x0010.
        EXPECT_EQ(bystander.next(), S("QMSG0004000C00101;10;still here;")) << c.name;
    }
}

TEST(RemoteControlServer, ClosesAConnectionThatNeverLogsIn)
{
    // The login time-out is cut to 200 ms. The client gets the login request, then the server
    // closes it and counts no connection.
    Served served(loopbackSettings(), 200);
    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    ASSERT_EQ(client.next(), S("QMSG000110000000"));
    EXPECT_TRUE(client.closedWithoutLine());
    EXPECT_TRUE(WaitUntil([&] { return served.server->connections() == 0; }));
}

TEST(RemoteControlServer, FailedLoginIsTracedWithoutThePassword)
{
    // With Debug on, the refusal is traced with user and peer address and the read line is traced
    // by its header. Neither password's text may appear anywhere in the trace.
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
    // The cap is lowered to 256 << 10 = 262144 bytes. The raw socket below logs in and never
    // reads, while `reader` reads every line, so only the stalled client's backlog grows.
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
    // Only the login reply is written; nothing is ever read from fd, not even the server's
    // answers.
    ASSERT_EQ(::send(fd, reply.constData(), std::size_t(reply.size()), 0), reply.size());

    LineClient reader;
    ASSERT_TRUE(reader.Connect(served.port()));
    ASSERT_EQ(reader.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    // Both logins must count before broadcasting, or the loop below would not run and the drop
    // check would pass by default.
    ASSERT_TRUE(WaitUntil([&] { return served.server->LoggedIn() == 2; }));

    // Each line carries about 30000 characters, so a handful outgrow the 262144-byte cap. The loop
    // ends once a login is gone or after 2000 lines.
    const QString big(30000, u'x');
    int sent = 0;
    while (served.server->LoggedIn() == 2 && sent < 2000) {
        served.rules->Log(0, big + QString::number(sent));
        const QString line = reader.next();
        // The trailing counter shows that `reader` receives each line in order while the other
        // client stalls.
        ASSERT_TRUE(line.endsWith(QString::number(sent) + u';')) << sent;
        ++sent;
    }
    EXPECT_EQ(served.server->LoggedIn(), 1) << "the stalled client was never dropped";
    served.rules->Log(1, S("after"));
    // The survivor still gets broadcasts: "1;5;after;" is 10 characters (0x000A), under rule 7's
    // header.
    EXPECT_EQ(reader.next(), S("QMSG00040007000A1;5;after;"));
    ::close(fd);
}

TEST(RemoteControlServer, Lifecycle)
{
    // A busy port: Start fails, the queues are still emptied.
    QTcpServer busy;
    // Port 0 lets the system choose a free port, which the server is then told to use as well.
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
        // Even though Start failed, a logged line is taken off the queue rather than left waiting.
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
    // Pinning the settings to the port in use makes reInit bind that same port, which the port
    // check after it relies on.
    served.server->setSettings(fixed);
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(clients.back()->Connect(port, S("127.0.0.%1").arg(1 + i % 2))); // under the per-address cap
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
    // Passes if the connection fails, or if it succeeds but no login request arrives within 500
    // ms.
    EXPECT_FALSE(refused.Connect(port) && !refused.next(500).isNull());
}

TEST(RemoteControlServer, ConnectionLimit)
{
    TcpSrvValues settings = loopbackSettings();
    // With MaxCon 2, a logged-in client and a waiting one fill the server.
    settings.MaxCon = 2;
    Served served(settings);
    LineClient a, b, c, d;
    ASSERT_TRUE(a.Connect(served.port()));
    ASSERT_EQ(a.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    ASSERT_TRUE(b.Connect(served.port()));
    ASSERT_EQ(b.next(), S("QMSG000110000000"));
    // Full: the newcomer takes the place of the one that has not logged in.
    ASSERT_TRUE(c.Connect(served.port()));
    EXPECT_EQ(c.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
    EXPECT_TRUE(b.closedWithoutLine());
    // Full of logged-in clients: refused.
    ASSERT_TRUE(d.Connect(served.port()));
    EXPECT_TRUE(d.closedWithoutLine());
}

TEST(RemoteControlServer, RawPythonClient)
{
    Served served;
    // The literal login reply has length 0x0011 = 17, the characters of "2;9;anonymous;0;;": two
    // items, the 9-letter user and an empty password.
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
    // Logging only after READY puts the broadcast after both rule lines in the script's output.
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

// A thousand guesses in one write: the first wrong one ends the connection,
// the right password further on is never looked at.
TEST(RemoteControlServer, GuessesInOneWriteGetOneAnswer)
{
    TraceCapture trace;
    Served served(loopbackSettings(S("admin"), S("right-one")));
    LineClient client;
    ASSERT_TRUE(client.Connect(served.port(), S("127.0.0.2")));
    ASSERT_EQ(client.next(), S("QMSG000110000000"));
    QByteArray burst;
    // 1001 login replies go out in one write, with the right password at index 500.
    for (int i = 0; i < 1001; ++i) {
        const QString password = i == 500 ? S("right-one") : S("guess%1").arg(i);
        burst += qmsgToWire(buildQmsg(1, 2, 0, qmsgLoginData(S("admin"), password), false));
    }
    client.sendRaw(burst);
    EXPECT_EQ(client.next(), S("QMSG000230000000"));
    EXPECT_TRUE(client.closedWithoutLine());
    EXPECT_EQ(served.server->LoggedIn(), 0);
    const QString all = trace.lines().join(u'\n');
    // Exactly one refusal is traced for this address, so none of the later guesses was processed.
    EXPECT_EQ(all.count(S("login refused for user 'admin' from 127.0.0.2")), 1) << all.toStdString();
}

// Guesses on many connections from one address at once are answered one
// pause apart, and connections past the per-address cap are refused; another
// address is served meanwhile.
TEST(RemoteControlServer, RefusalsToOneAddressArePaced)
{
    constexpr int kDelayMs = 200;
    constexpr int kPerAddress = limits::kRemoteControlMaxConnectionsPerAddress;
    // The failed-login pause is raised to 200 ms so the spacing of the answers can be measured.
    Served served(loopbackSettings(S("admin"), S("right-one")), 10000, 4 << 20, kDelayMs);
    std::vector<std::unique_ptr<LineClient>> guessers;
    for (int i = 0; i < kPerAddress; ++i) {
        guessers.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(guessers.back()->Connect(served.port(), S("127.0.0.3")));
        ASSERT_EQ(guessers.back()->next(), S("QMSG000110000000")) << i;
    }
    LineClient extra;
    ASSERT_TRUE(extra.Connect(served.port(), S("127.0.0.3")));
    EXPECT_TRUE(extra.closedWithoutLine()) << "a connection past the per-address cap was kept";

    QElapsedTimer clock;
    clock.start();
    for (auto &guesser : guessers)
        guesser->send(buildQmsg(1, 2, 0, qmsgLoginData(S("admin"), S("wrong")), false));
    LineClient other;
    // Another address logs in with the right password while the guesses are pending.
    ASSERT_TRUE(other.Connect(served.port(), S("127.0.0.4")));
    EXPECT_EQ(other.Login(S("admin"), S("right-one")), S("QMSG00022000000C1;7;1.2.3.4;"));
    // Each answer may take up to 20 s, because the answers come out one pause apart.
    for (auto &guesser : guessers)
        EXPECT_EQ(guesser->next(20000), S("QMSG000230000000"));
    // Without pacing all would come after one pause.
    EXPECT_GE(clock.elapsed(), qint64 { (kPerAddress - 1) * kDelayMs });
}

// MaxCon 0 still has a ceiling; a flood of strangers from many addresses
// neither passes it nor keeps a client out: the client's connection pushes
// out the oldest stranger, and logs in.
TEST(RemoteControlServer, FloodOfStrangersDoesNotLockTheClientsOut)
{
    // With a 60000 ms login time-out, only the connection ceiling can close a stranger during the
    // test.
    Served served(loopbackSettings(), 60000); // MaxCon 0; no login time-out in the way
    constexpr int kFlood = limits::kRemoteControlDefaultMaxConnections + 40;
    std::vector<std::unique_ptr<LineClient>> strangers;
    for (int i = 0; i < kFlood; ++i) {
        strangers.push_back(std::make_unique<LineClient>());
        const QString from = S("127.0.1.%1").arg(1 + i / limits::kRemoteControlMaxConnectionsPerAddress);
        ASSERT_TRUE(strangers.back()->Connect(served.port(), from)) << i;
    }
    const auto stillOpen = [&] {
        return std::count_if(strangers.begin(), strangers.end(),
            [](const auto &s) { return s->socket().state() == QAbstractSocket::ConnectedState; });
    };
    // Gives the server up to 5 s to close the surplus; the message reports how many stay open.
    EXPECT_TRUE(WaitUntil([&] { return stillOpen() <= limits::kRemoteControlDefaultMaxConnections; }, 5000))
        << stillOpen() << " strangers still connected";
    EXPECT_LE(served.server->connections(), limits::kRemoteControlDefaultMaxConnections);
    LineClient client;
    // Connects from the default address and still logs in, though the server is at its ceiling.
    ASSERT_TRUE(client.Connect(served.port()));
    EXPECT_EQ(client.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
}

namespace {

// Takes every free descriptor below the soft limit but `spare`.
std::vector<int> takeDescriptors(int spare)
{
    std::vector<int> taken;
    // Opens /dev/null until open fails or 100000 are held. O_CLOEXEC keeps these descriptors out
    // of child processes such as the Python peer.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && taken.size() < 100000;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.push_back(fd);
    // Closes the last `spare` descriptors opened, leaving that many free; the caller must close
    // the rest.
    for (int i = 0; i < spare && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return taken;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time. For example, 1 s 600000 µs of user plus 0 s 500000 µs of system
    // gives 1 + 1.1 = 2.1.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Out of descriptors, with connections waiting to be accepted: the listener
// rests instead of being woken again and again for what it cannot take.
TEST(RemoteControlServer, ListenerRestsWhenOutOfDescriptors)
{
    TcpSrvValues settings = loopbackSettings();
    // MaxCon 1000 keeps the connection limit from refusing the peer, so only descriptors run out.
    settings.MaxCon = 1000;
    Served served(settings);
    const QString script = S(R"(
import os, socket, sys, time
port, trigger = int(sys.argv[1]), sys.argv[2]
print("READY", flush=True)
while not os.path.exists(trigger):
    time.sleep(0.01)
held = []
for i in range(40):
    s = socket.socket()
    s.bind(("127.0.2.%d" % (1 + i), 0))
    s.connect(("127.0.0.1", port))
    held.append(s)
print("CONNECTED", flush=True)
time.sleep(60)
)");
    PeerProcess python;
    const QString trigger = python.dir() + S("/go");
    ASSERT_TRUE(python.start(S("/usr/bin/python3"), { S("-c"), script, QString::number(served.port()), trigger }));
    // Waiting for READY lets the peer process and its output pipe be set up while descriptors
    // remain.
    ASSERT_TRUE(python.waitForOutput("READY"));

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The soft limit is cut to at most 4096, which bounds the opens in takeDescriptors; the saved
    // value is restored afterwards.
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Twelve descriptors stay free, fewer than the peer's 40 connections, so the listener runs out
    // while connections still wait to be accepted.
    std::vector<int> taken = takeDescriptors(12);
    EXPECT_EQ(::mkdir(trigger.toUtf8().constData(), 0700), 0); // takes no descriptor
    // No descriptor is left to read the peer's output with: wait a while.
    QThread::msleep(1500);
    // CPU use is measured over one second of wall time after a 1500 ms settle. For example, in 1.0
    // s the process must use under 0.5 s.
    const double before = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(1000);
    const double used = processCpuSeconds() - before;
    const double seconds = double(wall.elapsed()) / 1000.0;
    // Descriptors and the limit are restored before any ASSERT can return early, so a failure does
    // not leave the process unable to open files.
    for (const int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(python.waitForOutput("CONNECTED")) << python.output().toStdString();
    EXPECT_LT(used, 0.5 * seconds) << "the listener spins on EMFILE";
    // Stopping the peer frees its 40 connections before the new client connects.
    python.stop();
    // With descriptors back, newcomers are served again.
    LineClient client;
    ASSERT_TRUE(client.Connect(served.port()));
    EXPECT_EQ(client.Login(S("anonymous"), {}), S("QMSG00022000000C1;7;1.2.3.4;"));
}
