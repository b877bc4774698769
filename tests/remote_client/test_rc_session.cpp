// The remote client's protocol session, headless: against a scripted fake
// host (exact bytes both ways, the dispatch table, blocks cut anywhere) and
// against the real server (two hosts at once, a host that goes away and
// comes back).

#include "platform/compat/format_date_time.h"
#include "remote_client/rc_host_session.h"
#include "tests/support/remote_control_fixture.h"
#include "tests/support/trace_capture.h"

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
    quint16 port() const { return m_server.serverPort(); }
    bool accept()
    {
        if (!WaitUntil([&] { return m_server.hasPendingConnections(); }))
            return false;
        m_peer.reset(m_server.nextPendingConnection());
        return true;
    }
    void send(const QByteArray &bytes)
    {
        m_peer->write(bytes);
        m_peer->flush();
        QCoreApplication::processEvents();
    }
    void sendLine(const QString &line) { send(qmsgToWire(line)); }
    // Every byte the client sent so far, after letting `ms` of events run.
    QByteArray received(int ms = 200)
    {
        WaitUntil([] { return false; }, ms);
        return m_peer->readAll();
    }
    void close() { m_peer->disconnectFromHost(); }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_peer;
};

// The moment the fixture's log lines arrive, and the stamp they get for it.
const QDateTime kArrival(QDate(2026, 12, 15), QTime(9, 30, 5, 731));
QString stamped(const char *line)
{
    return compat::dateTimeToStr(QDateTime(kArrival.date(), QTime(9, 30, 5))) + u' ' + QString::fromLatin1(line);
}

struct Connected {
    FakeHost host;
    HostSession session { 0 };
    Connected()
    {
        session.Settings().Port = host.port();
        session.setClock([] { return kArrival; });
        EXPECT_TRUE(session.tcpClientConnect());
        EXPECT_TRUE(host.accept());
        EXPECT_TRUE(WaitUntil([&] { return session.Connected(); }));
    }
};

QString Rule(int number, const QString &name, const QString &image)
{
    return buildQmsg(
        3, 2, number, qmsgListToData({ QString::number(number), name, name + u';' + image }, false), false);
}

} // namespace

TEST(RcSession, LoginConversationBytes)
{
    Connected c;
    c.host.sendLine(S("QMSG000110000000"));
    EXPECT_EQ(c.host.received(), QByteArray("QMSG0001200000112;9;anonymous;0;;\r\n"));
    // Accepted with an empty or undecodable list: nothing is sent.
    c.host.sendLine(S("QMSG000220000000"));
    c.host.sendLine(S("QMSG00022000000A3;1;a;1;b;"));
    EXPECT_EQ(c.host.received(), QByteArray());
    EXPECT_EQ(c.session.version(), S("0.0.0.0"));
    c.host.sendLine(S("QMSG00022000000C1;7;1.2.3.4;"));
    EXPECT_EQ(c.host.received(), QByteArray("QMSG00031FFF0000\r\n"));
    EXPECT_EQ(c.session.version(), S("1.2.3.4"));
    EXPECT_EQ(c.session.takeStatusText(), S(" Travesko v1.2.3.4"));
    c.host.sendLine(S("QMSG000230000000"));
    c.host.received(50);
    EXPECT_EQ(c.session.version(), S("0.0.0.0"));
    EXPECT_EQ(c.session.takeStatusText(), S(" Authentication Error"));
}

TEST(RcSession, DispatchTable)
{
    Connected c;
    c.session.Settings().LogMaxCntRCC = 3;
    const QStringList lines = {
        buildQmsg(4, 0, 9, qmsgStringToData(S("before any rule")), false), // ignored: no lists made
        buildQmsg(3, 2, 9, {}, false), // no items: never an empty pair of lists
        Rule(9, S("Nine"), S("3")),
        Rule(12, S("Twelve"), S("4")),
        buildQmsg(3, 2, 9, qmsgListToData({ S("9"), S("Nine B") }, false), false), // two items: item 2 kept
        buildQmsg(4, 0, 12, qmsgListToData({ S("a"), S("b") }, false), false),
        buildQmsg(5, 0, 12, qmsgStringToData(S("Twelve;28")), false),
        buildQmsg(5, 0, 77, qmsgStringToData(S("Unknown;5")), false), // unknown rule: ignored
        buildQmsg(5, 0, 9, {}, false), // no items: ignored
        S("QMSG0004000C0003zz"), // cut data: skipped
        S("QMSG0004000Czzzz1;1;x;"), // bad length field: skipped, reading goes on
        buildQmsg(4, 0, 12, qmsgListToData({ S("c"), S("d") }, false), false),
    };
    QByteArray block;
    for (const QString &line : lines)
        block += qmsgToWire(line);
    c.host.send(block);
    c.host.received(100);
    ASSERT_EQ(c.session.valueLists().size(), 2);
    EXPECT_EQ(c.session.valueLists()[0], QStringList({ S("9"), S("Nine B"), S("Nine;3") }));
    EXPECT_EQ(c.session.valueLists()[1], QStringList({ S("12"), S("Twelve"), S("Twelve;28") }));
    // Newest first, cut to LogMaxCntRCC as lines arrive.
    EXPECT_EQ(c.session.logLists()[1], QStringList({ stamped("d"), stamped("c"), stamped("b") }));
    EXPECT_TRUE(c.session.logLists()[0].isEmpty());
}

TEST(RcSession, MessagesCutAtEveryOffsetArriveWhole)
{
    Connected c;
    const QByteArray stream = qmsgToWire(Rule(5, S("Five"), S("3")))
        + qmsgToWire(buildQmsg(4, 0, 5, qmsgStringToData(S("line one")), false));
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        c.session.clearTLL();
        c.session.clearTVL();
        c.host.send(stream.first(cut));
        c.host.received(5);
        c.host.send(stream.sliced(cut));
        ASSERT_TRUE(WaitUntil([&] { return !c.session.logLists().isEmpty() && !c.session.logLists()[0].isEmpty(); }))
            << cut;
        EXPECT_EQ(c.session.logLists()[0], QStringList({ stamped("line one") })) << cut;
        EXPECT_EQ(c.session.valueLists().size(), 1) << cut;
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
        h.rules->add(1 + i, QStringLiteral("Host%1 rule A").arg(i));
        h.rules->add(10 + i, QStringLiteral("Host%1 rule B").arg(i), S("4"));
        RemoteControlOptions options;
        options.settings = loopbackSettings(S("admin"), QStringLiteral("pw%1").arg(i));
        options.versionText = QStringLiteral("8.0.0.%1").arg(i);
        h.server = std::make_unique<RemoteControlServer>(options, h.rules);
        ASSERT_TRUE(h.server->init() && h.server->Start());
        h.session = std::make_unique<HostSession>(i);
        h.session->Settings().Port = h.server->serverPort();
        h.session->Settings().Username = S("ADMIN");
        h.session->Settings().Password = QStringLiteral("pw%1").arg(i);
        h.session->tcpClientConnect();
    }
    for (Host &h : hosts) {
        ASSERT_TRUE(WaitUntil([&] { return h.session->valueLists().size() == 2; }));
    }
    for (int i = 0; i < 2; ++i) {
        hosts[i].rules->Log(1, QStringLiteral("moved file %1").arg(i));
        hosts[i].rules->setStatus(0, QStringLiteral("Host%1 rule A;28").arg(i));
    }
    for (int i = 0; i < 2; ++i) {
        HostSession &s = *hosts[i].session;
        ASSERT_TRUE(WaitUntil([&] { return !s.logLists()[1].isEmpty() && s.valueLists()[0][2].endsWith(S(";28")); }));
        EXPECT_EQ(s.version(), QStringLiteral("8.0.0.%1").arg(i));
        ASSERT_EQ(s.logLists()[1].size(), 1);
        EXPECT_TRUE(s.logLists()[1].first().endsWith(QStringLiteral(" moved file %1").arg(i)))
            << s.logLists()[1].first().toStdString();
        EXPECT_EQ(s.valueLists()[1][1], QStringLiteral("Host%1 rule B").arg(i));
    }
}

TEST(RcSession, HostThatGoesAwayAndComesBack)
{
    auto rules = std::make_shared<FakeRemoteRules>();
    rules->add(3, S("Three"));
    RemoteControlOptions options;
    options.settings = loopbackSettings();
    auto server = std::make_unique<RemoteControlServer>(options, rules);
    ASSERT_TRUE(server->init() && server->Start());
    const quint16 port = server->serverPort();

    HostSession session(0);
    session.Settings().Port = port;
    session.Settings().ReConnect = true;
    session.setReconnectIntervalMs(100);
    session.tcpClientConnect();
    ASSERT_TRUE(WaitUntil([&] { return session.valueLists().size() == 1; }));

    server.reset(); // the host goes away
    ASSERT_TRUE(WaitUntil([&] { return !session.Connected(); }));
    EXPECT_FALSE(session.statusTick());
    EXPECT_TRUE(session.valueLists().isEmpty()); // cleared within one tick
    EXPECT_TRUE(session.reconnectTimer().isActive());

    options.settings.Port = port;
    server = std::make_unique<RemoteControlServer>(options, rules);
    ASSERT_TRUE(server->init() && server->Start());
    // The status timer keeps ticking; reconnection follows by itself.
    ASSERT_TRUE(WaitUntil([&] {
        session.statusTick();
        return session.valueLists().size() == 1;
    }));
    // An operator's disconnect is not undone.
    session.DisconnectOnUserReq = session.tcpClientDisconnect();
    EXPECT_TRUE(session.DisconnectOnUserReq);
    session.statusTick();
    EXPECT_FALSE(session.reconnectTimer().isActive());
}

// The host sends its run-time log lines without a time: each line shows
// the local date and time it arrived, before its text.
TEST(RcSession, LogLinesCarryTheTimeTheyArrived)
{
    Connected c;
    c.host.send(qmsgToWire(Rule(4, S("Four"), S("3")))
        + qmsgToWire(buildQmsg(4, 0, 4, qmsgStringToData(S("Moved a.txt")), false)));
    ASSERT_TRUE(WaitUntil([&] { return !c.session.logLists().isEmpty() && !c.session.logLists()[0].isEmpty(); }));
    const QString line = c.session.logLists()[0].first();
    EXPECT_EQ(line, stamped("Moved a.txt"));
    EXPECT_TRUE(line.contains(S("09:30:05"))) << line.toStdString();
}

// The message coding's traces follow the connection setup's "Output Debug":
// off (the default) not one line, whatever the never-written "Debug" says;
// on, the conversation is traced (the login data hidden).
TEST(RcSession, TracesOnlyWithOutputDebug)
{
    for (const bool outputDebug : { false, true }) {
        TraceCapture trace;
        FakeHost host;
        HostSession session(0);
        session.Settings().Port = host.port();
        session.Settings().Password = S("Top-Secret!");
        ASSERT_TRUE(session.Settings().Debug);
        session.Settings().OutputDebug = outputDebug;
        ASSERT_TRUE(session.tcpClientConnect());
        ASSERT_TRUE(host.accept());
        ASSERT_TRUE(WaitUntil([&] { return session.Connected(); }));
        host.sendLine(S("QMSG000110000000"));
        host.send(qmsgToWire(Rule(4, S("Four"), S("3")))
            + qmsgToWire(buildQmsg(4, 0, 4, qmsgStringToData(S("Moved a.txt")), false)));
        ASSERT_TRUE(WaitUntil([&] { return !session.logLists().isEmpty() && !session.logLists()[0].isEmpty(); }));
        if (outputDebug)
            EXPECT_FALSE(trace.lines().isEmpty());
        else
            EXPECT_EQ(trace.lines(), QStringList());
        EXPECT_FALSE(trace.lines().join(u'\n').contains(S("Top-Secret!")));
    }
}
