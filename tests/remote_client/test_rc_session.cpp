// The remote client's protocol session, headless: against a scripted fake
// host (exact bytes both ways, the dispatch table, blocks cut anywhere) and
// against the real server (two hosts at once, a host that goes away and
// comes back).

#include "remote_client/rc_host_session.h"
#include "tests/support/remote_control_fixture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::test;
using travesko::rc::HostSession;

namespace {

QString S(const char *text) { return QString::fromLatin1(text); }

// A host played by the test: it accepts one client and sends what it is told.
class FakeHost {
public:
    FakeHost() { EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)); }
    quint16 Port() const { return m_server.serverPort(); }
    bool Accept()
    {
        if (!WaitUntil([&] { return m_server.hasPendingConnections(); }))
            return false;
        m_peer.reset(m_server.nextPendingConnection());
        return true;
    }
    void Send(const QByteArray &bytes)
    {
        m_peer->write(bytes);
        m_peer->flush();
        QCoreApplication::processEvents();
    }
    void SendLine(const QString &line) { Send(QmsgToWire(line)); }
    // Every byte the client sent so far, after letting `ms` of events run.
    QByteArray Received(int ms = 200)
    {
        WaitUntil([] { return false; }, ms);
        return m_peer->readAll();
    }
    void Close() { m_peer->disconnectFromHost(); }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_peer;
};

struct Connected {
    FakeHost host;
    HostSession session { 0 };
    Connected()
    {
        session.Settings().Port = host.Port();
        session.Settings().Debug = false;
        EXPECT_TRUE(session.TcpClientConnect());
        EXPECT_TRUE(host.Accept());
        EXPECT_TRUE(WaitUntil([&] { return session.Connected(); }));
    }
};

QString Rule(int number, const QString &name, const QString &image)
{
    return BuildQmsg(
        3, 2, number, QmsgListToData({ QString::number(number), name, name + u';' + image }, false), false);
}

} // namespace

TEST(RcSession, LoginConversationBytes)
{
    Connected c;
    c.host.SendLine(S("QMSG000110000000"));
    EXPECT_EQ(c.host.Received(), QByteArray("QMSG0001200000112;9;anonymous;0;;\r\n"));
    // Accepted with an empty or undecodable list: nothing is sent.
    c.host.SendLine(S("QMSG000220000000"));
    c.host.SendLine(S("QMSG00022000000A3;1;a;1;b;"));
    EXPECT_EQ(c.host.Received(), QByteArray());
    EXPECT_EQ(c.session.Version(), S("0.0.0.0"));
    c.host.SendLine(S("QMSG00022000000C1;7;1.2.3.4;"));
    EXPECT_EQ(c.host.Received(), QByteArray("QMSG00031FFF0000\r\n"));
    EXPECT_EQ(c.session.Version(), S("1.2.3.4"));
    EXPECT_EQ(c.session.TakeStatusText(), S(" Travesko v1.2.3.4"));
    c.host.SendLine(S("QMSG000230000000"));
    c.host.Received(50);
    EXPECT_EQ(c.session.Version(), S("0.0.0.0"));
    EXPECT_EQ(c.session.TakeStatusText(), S(" Authentication Error"));
}

TEST(RcSession, DispatchTable)
{
    Connected c;
    c.session.Settings().LogMaxCntRCC = 3;
    const QStringList lines = {
        BuildQmsg(4, 0, 9, QmsgStringToData(S("before any rule")), false), // ignored: no lists made
        BuildQmsg(3, 2, 9, {}, false), // no items: never an empty pair of lists
        Rule(9, S("Nine"), S("3")),
        Rule(12, S("Twelve"), S("4")),
        BuildQmsg(3, 2, 9, QmsgListToData({ S("9"), S("Nine B") }, false), false), // two items: item 2 kept
        BuildQmsg(4, 0, 12, QmsgListToData({ S("a"), S("b") }, false), false),
        BuildQmsg(5, 0, 12, QmsgStringToData(S("Twelve;28")), false),
        BuildQmsg(5, 0, 77, QmsgStringToData(S("Unknown;5")), false), // unknown rule: ignored
        BuildQmsg(5, 0, 9, {}, false), // no items: ignored
        S("QMSG0004000C0003zz"), // cut data: skipped
        S("QMSG0004000Czzzz1;1;x;"), // bad length field: skipped, reading goes on
        BuildQmsg(4, 0, 12, QmsgListToData({ S("c"), S("d") }, false), false),
    };
    QByteArray block;
    for (const QString &line : lines)
        block += QmsgToWire(line);
    c.host.Send(block);
    c.host.Received(100);
    ASSERT_EQ(c.session.ValueLists().size(), 2);
    EXPECT_EQ(c.session.ValueLists()[0], QStringList({ S("9"), S("Nine B"), S("Nine;3") }));
    EXPECT_EQ(c.session.ValueLists()[1], QStringList({ S("12"), S("Twelve"), S("Twelve;28") }));
    // Newest first, cut to LogMaxCntRCC as lines arrive.
    EXPECT_EQ(c.session.LogLists()[1], QStringList({ S("d"), S("c"), S("b") }));
    EXPECT_TRUE(c.session.LogLists()[0].isEmpty());
}

TEST(RcSession, MessagesCutAtEveryOffsetArriveWhole)
{
    Connected c;
    const QByteArray stream = QmsgToWire(Rule(5, S("Five"), S("3")))
        + QmsgToWire(BuildQmsg(4, 0, 5, QmsgStringToData(S("line one")), false));
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        c.session.ClearTLL();
        c.session.ClearTVL();
        c.host.Send(stream.first(cut));
        c.host.Received(5);
        c.host.Send(stream.sliced(cut));
        ASSERT_TRUE(WaitUntil([&] { return !c.session.LogLists().isEmpty() && !c.session.LogLists()[0].isEmpty(); }))
            << cut;
        EXPECT_EQ(c.session.LogLists()[0], QStringList({ S("line one") })) << cut;
        EXPECT_EQ(c.session.ValueLists().size(), 1) << cut;
    }
}

TEST(RcSession, TwoRealHostsAtOnce)
{
    struct Host {
        std::shared_ptr<FakeRemoteRules> rules = std::make_shared<FakeRemoteRules>();
        std::unique_ptr<RemoteControlServer> server;
        std::unique_ptr<HostSession> session;
    };
    Host hosts[2];
    for (int i = 0; i < 2; ++i) {
        Host &h = hosts[i];
        h.rules->Add(1 + i, QStringLiteral("Host%1 rule A").arg(i));
        h.rules->Add(10 + i, QStringLiteral("Host%1 rule B").arg(i), S("4"));
        RemoteControlOptions options;
        options.settings = LoopbackSettings(S("admin"), QStringLiteral("pw%1").arg(i));
        options.versionText = QStringLiteral("8.0.0.%1").arg(i);
        h.server = std::make_unique<RemoteControlServer>(options, h.rules);
        ASSERT_TRUE(h.server->Init() && h.server->Start());
        h.session = std::make_unique<HostSession>(i);
        h.session->Settings().Port = h.server->ServerPort();
        h.session->Settings().Username = S("ADMIN");
        h.session->Settings().Password = QStringLiteral("pw%1").arg(i);
        h.session->TcpClientConnect();
    }
    for (Host &h : hosts) {
        ASSERT_TRUE(WaitUntil([&] { return h.session->ValueLists().size() == 2; }));
    }
    for (int i = 0; i < 2; ++i) {
        hosts[i].rules->Log(1, QStringLiteral("moved file %1").arg(i));
        hosts[i].rules->SetStatus(0, QStringLiteral("Host%1 rule A;28").arg(i));
    }
    for (int i = 0; i < 2; ++i) {
        HostSession &s = *hosts[i].session;
        ASSERT_TRUE(WaitUntil([&] { return !s.LogLists()[1].isEmpty() && s.ValueLists()[0][2].endsWith(S(";28")); }));
        EXPECT_EQ(s.Version(), QStringLiteral("8.0.0.%1").arg(i));
        EXPECT_EQ(s.LogLists()[1], QStringList({ QStringLiteral("moved file %1").arg(i) }));
        EXPECT_EQ(s.ValueLists()[1][1], QStringLiteral("Host%1 rule B").arg(i));
    }
}

TEST(RcSession, HostThatGoesAwayAndComesBack)
{
    auto rules = std::make_shared<FakeRemoteRules>();
    rules->Add(3, S("Three"));
    RemoteControlOptions options;
    options.settings = LoopbackSettings();
    auto server = std::make_unique<RemoteControlServer>(options, rules);
    ASSERT_TRUE(server->Init() && server->Start());
    const quint16 port = server->ServerPort();

    HostSession session(0);
    session.Settings().Port = port;
    session.Settings().ReConnect = true;
    session.SetReconnectIntervalMs(100);
    session.TcpClientConnect();
    ASSERT_TRUE(WaitUntil([&] { return session.ValueLists().size() == 1; }));

    server.reset(); // the host goes away
    ASSERT_TRUE(WaitUntil([&] { return !session.Connected(); }));
    EXPECT_FALSE(session.StatusTick());
    EXPECT_TRUE(session.ValueLists().isEmpty()); // cleared within one tick
    EXPECT_TRUE(session.ReconnectTimer().isActive());

    options.settings.Port = port;
    server = std::make_unique<RemoteControlServer>(options, rules);
    ASSERT_TRUE(server->Init() && server->Start());
    // The status timer keeps ticking; reconnection follows by itself.
    ASSERT_TRUE(WaitUntil([&] {
        session.StatusTick();
        return session.ValueLists().size() == 1;
    }));
    // An operator's disconnect is not undone.
    session.DisconnectOnUserReq = session.TcpClientDisconnect();
    EXPECT_TRUE(session.DisconnectOnUserReq);
    session.StatusTick();
    EXPECT_FALSE(session.ReconnectTimer().isActive());
}
