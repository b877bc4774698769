// Transcript tests of the FTP client against a scripted server on 127.0.0.1:
// the exact commands of every proxy login type and of the HTTP CONNECT
// tunnel, what the transcript shows of them, a server that announces a
// size and sends less, a reply sent unasked between two commands, and a
// passive port that takes no connection.

#include "platform/ftp/ftp_client.h"
#include "scripted_tls_server.h"
#include "tests/support/peer_process.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace travesko;
using namespace travesko::ftp;
using travesko::test::ScriptedPeer;
using travesko::test::ScriptedServer;

namespace {

// What the scripted server received, handed over from its thread.
class Received {
public:
    void set(const QList<QByteArray> &lines)
    {
        std::lock_guard lock(m_mutex);
        m_lines = lines;
    }
    QList<QByteArray> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
};

// Answers a login the way a plain server (or firewall) does: 331 to USER,
// `passReply` to PASS, 230 to ACCT, 200 to SITE/OPEN/TYPE, 502 to FEAT.
void serveLogin(ScriptedPeer &peer, const QByteArray &passReply, Received &received)
{
    peer.send("220 ready\r\n");
    for (;;) {
        const QByteArray line = peer.readLine();
        received.set(peer.received);
        const QByteArray verb = line.split(' ').first().toUpper();
        if (line.isEmpty() || verb == "QUIT") {
            peer.send("221 bye\r\n");
            return;
        }
        if (verb == "USER")
            peer.send("331 password\r\n");
        else if (verb == "PASS")
            peer.send(passReply + "\r\n");
        else if (verb == "ACCT")
            peer.send("230 in\r\n");
        else if (verb == "FEAT")
            peer.send("502 no\r\n");
        else
            peer.send("200 ok\r\n");
    }
}

// A server that logs "anna" in without a password, refuses FEAT and answers
// every other command with `answer` (reply lines with their CR LF), until
// QUIT or the end of the connection.
void serveCommands(ScriptedPeer &peer, const std::function<QByteArray(const QByteArray &line)> &answer)
{
    peer.send("220 ready\r\n");
    for (;;) {
        const QByteArray line = peer.readLine();
        if (line.isEmpty() || line == "QUIT")
            return;
        if (line.startsWith("USER"))
            peer.send("230 in\r\n");
        else if (line.startsWith("FEAT"))
            peer.send("502 no\r\n");
        else
            peer.send(answer(line));
    }
}

// An active-mode server: logs "anna" in without a password, takes the PORT,
// and on `verb` announces `opening`, connects back to the client and hands
// the data connection to `feed`, then closes it and answers 226.
void serveActiveTransfer(
    ScriptedPeer &peer, const QByteArray &verb, const QByteArray &opening, const std::function<void(int fd)> &feed)
{
    peer.send("220 ready\r\n");
    quint16 port = 0;
    for (;;) {
        const QByteArray line = peer.readLine();
        if (line.isEmpty() || line == "QUIT")
            return;
        if (line.startsWith("USER")) {
            peer.send("230 in\r\n");
        } else if (line.startsWith("PORT ")) {
            const QList<QByteArray> n = line.mid(5).split(',');
            port = static_cast<quint16>(n[4].toInt() * 256 + n[5].toInt());
            peer.send("200 ok\r\n");
        } else if (line.startsWith(verb)) {
            peer.send(opening + "\r\n");
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                feed(fd);
            ::close(fd);
            peer.send("226 done\r\n");
        } else {
            peer.send(line.startsWith("FEAT") ? "502 no\r\n" : "200 ok\r\n");
        }
    }
}

FtpSettings localSettings(const ScriptedServer &server)
{
    FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QStringLiteral("anna");
    s.readTimeoutMs = 5000;
    return s;
}

} // namespace

TEST(FtpTranscripts, ProxyLoginTypes)
{
    struct Case {
        ProxyType type;
        QByteArray passReply;
        QList<QByteArray> sent; // up to FEAT
    };
    const Case cases[] = {
        { ProxyType::None, "230 in", { "USER anna", "PASS pw" } },
        { ProxyType::UserSite, "230 in", { "USER anna@srv.example:2121", "PASS pw" } },
        { ProxyType::Site, "230 in", { "USER fw", "PASS fwpw", "SITE srv.example:2121", "USER anna", "PASS pw" } },
        { ProxyType::Open, "230 in", { "USER fw", "PASS fwpw", "OPEN srv.example:2121", "USER anna", "PASS pw" } },
        { ProxyType::UserPass, "230 in", { "USER anna@fw@srv.example:2121", "PASS pw@fwpw" } },
        { ProxyType::Transparent, "230 in", { "USER fw", "PASS fwpw", "USER anna", "PASS pw" } },
        { ProxyType::UserHostFirewallId, "332 account", { "USER anna@srv.example:2121 fw", "PASS pw", "ACCT fwpw" } },
        { ProxyType::NovellBorder, "230 in", { "USER anna$srv.example:2121", "PASS pw$fwpw" } },
    };
    for (const Case &c : cases) {
        Received received;
        ScriptedServer server([&](ScriptedPeer &peer, int) { serveLogin(peer, c.passReply, received); });
        FtpSettings s;
        s.user = QStringLiteral("anna");
        s.password = QStringLiteral("pw");
        s.readTimeoutMs = 5000;
        if (c.type == ProxyType::None) {
            s.host = QStringLiteral("127.0.0.1");
            s.port = server.port();
        } else {
            s.host = QStringLiteral("srv.example");
            s.port = 2121;
            s.proxy
                = { c.type, QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("fw"), QStringLiteral("fwpw") };
        }
        FtpClient client(s);
        QStringList transcript;
        client.setTranscript([&](const QString &line) { transcript.append(line); });
        const Status connected = client.connect();
        ASSERT_TRUE(connected) << static_cast<int>(c.type) << qPrintable(connected.error().message);
        (void)client.disconnect(); // the transcript up to here is what the test reads
        for (const QString &line : transcript)
            EXPECT_FALSE(line.contains(QStringLiteral("pw"))) << static_cast<int>(c.type) << qPrintable(line);
        const QList<QByteArray> lines = received.lines();
        ASSERT_GE(lines.size(), c.sent.size());
        EXPECT_EQ(lines.mid(0, c.sent.size()), c.sent) << static_cast<int>(c.type);
        EXPECT_EQ(lines.value(c.sent.size()), QByteArray("FEAT")) << static_cast<int>(c.type);
    }
}

// The HTTP proxy's answer and the FTP greeting arrive in one packet: the
// greeting must reach the session. Credentials go as Basic, shown redacted.
TEST(FtpTranscripts, HttpConnectTunnel)
{
    Received received;
    ScriptedServer server([&](ScriptedPeer &peer, int) {
        while (!peer.readLine().isEmpty()) { }
        peer.send("HTTP/1.1 200 Connection established\r\n\r\n220 behind the proxy\r\n");
        for (;;) {
            const QByteArray line = peer.readLine();
            received.set(peer.received);
            if (line.isEmpty() || line == "QUIT")
                break;
            peer.send(line.startsWith("USER") ? "331 send password\r\n"
                    : line.startsWith("PASS") ? "230 in\r\n"
                                              : "200 ok\r\n");
        }
    });
    FtpSettings s;
    s.host = QStringLiteral("srv.example");
    s.user = QStringLiteral("anna");
    s.password = QStringLiteral("pw");
    s.useHost = true;
    s.readTimeoutMs = 5000;
    s.proxy = { ProxyType::HttpConnect, QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("fw"),
        QStringLiteral("fwpw") };
    FtpClient client(s);
    QStringList transcript;
    client.setTranscript([&](const QString &line) { transcript.append(line); });
    ASSERT_TRUE(client.connect());
    (void)client.disconnect(); // the transcript up to here is what the test reads
    const QList<QByteArray> lines = received.lines();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QByteArray("CONNECT srv.example:21 HTTP/1.1"));
    EXPECT_EQ(lines[1], QByteArray("Host: srv.example:21"));
    EXPECT_EQ(lines[2], QByteArray("Proxy-Authorization: Basic ") + QByteArray("fw:fwpw").toBase64());
    EXPECT_EQ(lines[3], QByteArray());
    EXPECT_EQ(lines[4], QByteArray("HOST srv.example"));
    EXPECT_EQ(lines[5], QByteArray("USER anna"));
    EXPECT_TRUE(transcript.contains(QStringLiteral("> Proxy-Authorization: Basic *****")));
    for (const QString &line : transcript)
        EXPECT_FALSE(line.contains(QStringLiteral("pw")) && !line.contains(QStringLiteral("*****")))
            << qPrintable(line);

    // A proxy that refuses the tunnel ends the connect with its status.
    ScriptedServer refusing([](ScriptedPeer &peer, int) {
        while (!peer.readLine().isEmpty()) { }
        peer.send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    });
    s.proxy.port = refusing.port();
    FtpClient refused(s);
    const Status status = refused.connect();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, ErrorCode::AccessDenied);
}

// The server announces 100 bytes, sends 50 and says 226: not a complete file.
// (Active mode: the scripted server connects to the client from its one thread.)
TEST(FtpTranscripts, ShortFileAfterAnnouncedSizeIsAnError)
{
    for (const int sent : { 50, 100 }) {
        ScriptedServer server([sent](ScriptedPeer &peer, int) {
            serveActiveTransfer(
                peer, "RETR", "150 Opening BINARY mode data connection for f (100 bytes).", [sent](int fd) {
                    (void)::send(fd, QByteArray(sent, 'x').constData(), static_cast<std::size_t>(sent), MSG_NOSIGNAL);
                });
        });
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = server.port();
        s.user = QStringLiteral("anna");
        s.passive = false;
        s.readTimeoutMs = 5000;
        s.listenTimeoutMs = 5000;
        FtpClient client(s);
        ASSERT_TRUE(client.connect());
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        const Status got = client.retrieve(QStringLiteral("f"), out);
        EXPECT_EQ(got.ok(), sent == 100) << sent;
        EXPECT_EQ(out.data().size(), sent);
        (void)client.disconnect(); // the transcript up to here is what the test reads
    }
}

// A listing has a deadline for the whole of it: a server that trickles its
// LIST a byte at a time (each receive well within the time-out) is given up
// on, the session closed, instead of holding the caller for as long as it
// likes.
TEST(FtpTranscripts, ATrickledListingEndsAtItsDeadline)
{
    std::atomic<bool> done { false };
    ScriptedServer server([&done](ScriptedPeer &peer, int) {
        serveActiveTransfer(peer, "LIST", "150 here it comes", [&done](int fd) {
            const QByteArray entry = "-rw-r--r-- 1 a a 5 Jan 01 2026 slow.txt\r\n";
            // Up to some 20 s, a byte each 50 ms, until the client gives up.
            for (int i = 0; i < 400 && !done.load(); ++i) {
                if (::send(fd, entry.constData() + i % entry.size(), 1, MSG_NOSIGNAL) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    });
    FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.user = QStringLiteral("anna");
    s.passive = false;
    s.readTimeoutMs = 5000;
    s.listenTimeoutMs = 5000;
    s.transferTimeoutMs = 1000;
    FtpClient client(s);
    ASSERT_TRUE(client.connect());
    const auto started = std::chrono::steady_clock::now();
    const Result<Listing> listed = client.list();
    const auto took = std::chrono::steady_clock::now() - started;
    done.store(true);
    ASSERT_FALSE(listed.ok()) << "the trickle was waited out";
    EXPECT_EQ(listed.error().code, ErrorCode::Timeout) << qPrintable(listed.error().message);
    // The trickle lasts some 20 s; the deadline is about a second.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_FALSE(client.connected());
}

// The connection test between commands: a quiet session stays; a reply the
// server sent unasked (a "421" while the socket stays open) ends the session
// at once, before any command could take that reply for its own.
TEST(FtpTranscripts, UnaskedReplyEndsTheSession)
{
    for (const bool unasked : { false, true }) {
        SCOPED_TRACE(unasked ? "421 unasked" : "quiet");
        ScriptedServer server([unasked](ScriptedPeer &peer, int) {
            serveCommands(peer, [unasked](const QByteArray &line) -> QByteArray {
                if (line == "NOOP" && unasked)
                    return "200 ok\r\n421 Service closing control connection.\r\n";
                return "200 ok\r\n";
            });
        });
        FtpClient client(localSettings(server));
        ASSERT_TRUE(client.connect());
        const Result<net::Reply> noop = client.quote("NOOP");
        ASSERT_TRUE(noop.ok());
        EXPECT_EQ(noop.value().code, 200);
        EXPECT_EQ(client.alive(), !unasked);
        EXPECT_EQ(client.connected(), !unasked);
        if (!unasked) {
            const Result<net::Reply> again = client.quote("NOOP");
            ASSERT_TRUE(again.ok()) << "the session goes on";
            EXPECT_EQ(again.value().code, 200);
        }
        (void)client.disconnect();
    }
}

// The folder the session is known to stand in, which lets a caller leave out
// a change into it: set by a change into an absolute path only, and
// forgotten at every step that may move the session (a refused change, a
// relative one, CDUP, a raw command other than TYPE, MODE or NOOP) or start
// a new one (a login again, the end of the session).
TEST(FtpTranscripts, KnownFolderFollowsTheSession)
{
    ScriptedServer server([](ScriptedPeer &peer, int) {
        serveCommands(peer, [](const QByteArray &line) -> QByteArray {
            return line.contains("nope") ? "550 no such folder\r\n" : "250 ok\r\n";
        });
    });
    FtpClient client(localSettings(server));
    ASSERT_TRUE(client.connect());
    EXPECT_FALSE(client.knownDir()) << "a new session";

    const QString a = QStringLiteral("/pub/a");
    const struct {
        const char *step;
        std::function<void()> act;
        bool known; // afterwards: the session stands in `a`, as far as the client knows
    } steps[] = {
        { "into a", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "TYPE", [&] { EXPECT_TRUE(client.quote("TYPE I").ok()); }, true },
        { "MODE", [&] { EXPECT_TRUE(client.quote("MODE S").ok()); }, true },
        { "NOOP", [&] { EXPECT_TRUE(client.quote("NOOP").ok()); }, true },
        { "relative", [&] { EXPECT_TRUE(client.changeDir(QStringLiteral("b"))); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "refused", [&] { EXPECT_FALSE(client.changeDir(QStringLiteral("/nope"))); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "CDUP", [&] { EXPECT_TRUE(client.changeDirUp()); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "a raw CWD", [&] { EXPECT_TRUE(client.quote("CWD /pub/b").ok()); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "a SITE command", [&] { EXPECT_TRUE(client.quote("SITE anything").ok()); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "a new login", [&] { EXPECT_TRUE(client.connect()); }, false },
        { "into a again", [&] { EXPECT_TRUE(client.changeDir(a)); }, true },
        { "the end", [&] { EXPECT_TRUE(client.disconnect()); }, false },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        if (step.known)
            EXPECT_EQ(client.knownDir(), a);
        else
            EXPECT_FALSE(client.knownDir());
    }
}

// An upload's STOR goes out before its data connection is opened (the
// connect's round trip and the command's overlap): a server whose passive
// port takes no connection has the STOR already. Its refusal (425) is the
// upload's error; a server that stays silent is given up on after a short
// wait. The session ends either way (it could be waiting for a connection).
TEST(FtpTranscripts, TheTransferCommandGoesBeforeTheDataConnection)
{
    const quint16 dead = test::PeerProcess::freePort();
    for (const bool answers : { true, false }) {
        SCOPED_TRACE(answers ? "425" : "silent");
        std::atomic<bool> storSeen { false };
        ScriptedServer server([&](ScriptedPeer &peer, int) {
            serveCommands(peer, [&](const QByteArray &line) -> QByteArray {
                if (line == "EPSV")
                    return "229 Entering Extended Passive Mode (|||" + QByteArray::number(dead) + "|)\r\n";
                if (line.startsWith("STOR ")) {
                    storSeen.store(true);
                    return answers ? "425 Cannot open data connection.\r\n" : QByteArray();
                }
                return "200 ok\r\n";
            });
        });
        FtpClient client(localSettings(server));
        ASSERT_TRUE(client.connect());
        QBuffer in;
        in.setData("data");
        in.open(QIODevice::ReadOnly);
        const auto start = std::chrono::steady_clock::now();
        const Status stored = client.store(QStringLiteral("f"), in);
        ASSERT_FALSE(stored);
        EXPECT_TRUE(storSeen.load());
        if (answers) {
            EXPECT_TRUE(stored.error().message.contains(QStringLiteral("425"))) << stored.error().message.toStdString();
        }
        EXPECT_FALSE(client.connected());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}
