// The POP3 and SMTP clients against real peers on 127.0.0.1 (dovecot, the
// aiosmtpd peer) and, for the faults those will not show, a scripted peer:
// TLS as configured, wrong passwords, a line that drops, large messages.

#include "platform/mail/mail_message.h"
#include "platform/mail/pop3_client.h"
#include "platform/mail/smtp_client.h"
#include "platform/net/cancel_signal.h"
#include "platform/net/known_certificates.h"
#include "scripted_tls_server.h"
#include "tests/support/mail_peers.h"

#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::mail;
using travesko::test::DovecotPeer;
using travesko::test::ScriptedPeer;
using travesko::test::ScriptedServer;
using travesko::test::SmtpPeer;

namespace {

// Collects every line a client logs, so a test can search the whole session's wire talk for
// commands and secrets that must or must not appear.
struct Transcript {
    QStringList lines;
    // The returned sink captures this object's address, so the Transcript must outlive every
    // client given the sink and must not be copied or moved after handing it out.
    net::LogSink sink()
    {
        return [this](const QString &line) { lines.append(line); };
    }
    // Joins with newlines so that a substring search spans the whole session, for example "C: PASS
    // *****".
    QString all() const { return lines.join(u'\n'); }
};

// Builds options for the dovecot peer with a 10 second read time-out and the peer's own CA file,
// so its certificate verifies. Port 0 means the peer's plain port, which STLS upgrades; the
// implicit case passes the peer's TLS port instead. Clear-text consent is left unset, so each test
// that logs in without TLS has to grant it.
Pop3Options pop3Options(const DovecotPeer &peer, MailTls tls, quint16 port = 0)
{
    Pop3Options options;
    options.endpoint.host = QStringLiteral("127.0.0.1");
    options.endpoint.port = port ? port : peer.port();
    options.endpoint.readTimeoutMs = 10000;
    options.user = DovecotPeer::user();
    options.password = DovecotPeer::password();
    options.security.tls = tls;
    options.security.caFile = peer.certFile();
    return options;
}

// The account of a scripted server on 127.0.0.1 without TLS.
Pop3Options scriptedOptions(quint16 port)
{
    Pop3Options options;
    // Host, port and two time-outs of 5000 ms each.
    options.endpoint = { QStringLiteral("127.0.0.1"), port, 5000, 5000 };
    options.user = QStringLiteral("u");
    options.password = QStringLiteral("p");
    // The scripted servers answer CAPA with -ERR and offer no STLS, so the login only proceeds
    // with this consent.
    options.security.allowClearTextLogin = true;
    return options;
}

// Uses CRLF line ends throughout, so the stored bytes are exactly what STAT, LIST and RETR report
// and return.
QByteArray sampleMessage(const QByteArray &subject, const QByteArray &body)
{
    return "From: a@example.org\r\nTo: anna@example.org\r\nSubject: " + subject + "\r\n\r\n" + body;
}

} // namespace

TEST(Pop3Client, PlainSessionRetrievesUnstuffsAndDeletesOnlyAtQuit)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(false)) << "dovecot did not start";
    // The server dot-stuffs on RETR, so ".leading dot" is sent as "..leading dot" and the lone "."
    // as "..". The client must remove one dot from each and must not take the stuffed "." for the
    // end of the message; the equality check below tests both.
    const QByteArray first = sampleMessage("one", ".leading dot\r\n..two dots\r\n.\r\nend\r\n");
    const QByteArray second = sampleMessage("two", "second\r\n");
    peer.addMessage(QStringLiteral("1.a"), first);
    peer.addMessage(QStringLiteral("2.b"), second);

    Transcript transcript;
    Pop3Client client(transcript.sink());
    // Auto mode without consent: with no STLS offered, the connect has to be refused.
    Pop3Options options = pop3Options(peer, MailTls::Auto);
    // The server offers no STLS: without the operator's consent the password stays home.
    Status refused = client.connect(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    // No PASS in the transcript shows the refusal came before any login command.
    EXPECT_FALSE(transcript.all().contains(QLatin1String("PASS")));

    options.security.allowClearTextLogin = true;
    Status connected = client.connect(options);
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << peer.log().toStdString();
    EXPECT_FALSE(client.tlsActive());
    Result<Pop3Stat> stat = client.stat();
    ASSERT_TRUE(stat.ok());
    EXPECT_EQ(stat.value().count, 2);
    // STAT's size is the sum of the two raw byte counts, since the stored messages already use
    // CRLF.
    EXPECT_EQ(stat.value().size, first.size() + second.size());
    EXPECT_EQ(client.list(1).value(), first.size());
    EXPECT_TRUE(client.uidl(2).ok());
    Result<QByteArray> one = client.retrieve(1);
    ASSERT_TRUE(one.ok()) << one.error().message.toStdString();
    EXPECT_EQ(one.value(), first);
    // Only messages 1 and 2 exist, so 3 maps to NotFound rather than to a protocol error.
    EXPECT_EQ(client.retrieve(3).error().code, ErrorCode::NotFound);

    // Marked, then the session breaks off: nothing is deleted.
    ASSERT_TRUE(client.deleteMessage(1).ok());
    // abandon drops the line without QUIT, so the server never reaches its Update state and the
    // DELE mark is lost; both messages remain.
    client.abandon();
    EXPECT_EQ(peer.messageCount(), 2);

    // The same client object opens a new session; message numbers restart, and number 2 is still
    // the second message.
    ASSERT_TRUE(client.connect(options).ok());
    ASSERT_TRUE(client.deleteMessage(2).ok());
    ASSERT_TRUE(client.quit().ok());
    EXPECT_EQ(peer.messageCount(), 1);

    // The password is masked as five stars in the log, and the check after this one confirms the
    // real value never appears.
    EXPECT_TRUE(transcript.all().contains(QLatin1String("C: PASS *****")));
    EXPECT_FALSE(transcript.all().contains(DovecotPeer::password()));
    // The Transaction to Update step is only logged on the QUIT path, which is where deletions
    // take effect.
    EXPECT_TRUE(transcript.all().contains(QLatin1String("POP3 state Transaction -> Update")));
}

TEST(Pop3Client, TlsAsConfigured)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(true)) << "dovecot did not start";
    peer.addMessage(QStringLiteral("1.a"), sampleMessage("secure", "body\r\n"));
    // Each case names a TLS mode and says whether to dial the implicit TLS port or the plain port,
    // where STLS upgrades the line.
    struct Case {
        const char *name;
        MailTls tls;
        bool implicitPort;
    };
    for (const Case &c : { Case { "STLS when offered", MailTls::Auto, false },
             Case { "STLS required", MailTls::StartTls, false }, Case { "implicit", MailTls::Implicit, true } }) {
        Pop3Client client;
        // Port 0 falls back to the plain port inside pop3Options.
        Status connected = client.connect(pop3Options(peer, c.tls, c.implicitPort ? peer.tlsPort() : 0));
        ASSERT_TRUE(connected.ok()) << c.name << ": " << connected.error().message.toStdString();
        EXPECT_TRUE(client.tlsActive()) << c.name;
        EXPECT_EQ(client.stat().value().count, 1) << c.name;
        EXPECT_TRUE(client.quit().ok()) << c.name;
    }

    // An unknown certificate without a pin file is refused: no fallback to clear text.
    Pop3Options untrusted = pop3Options(peer, MailTls::Auto);
    // Without a CA file the test certificate cannot be verified. Consent is granted so the refusal
    // shows that the client does not drop to clear text even when clear text is allowed.
    untrusted.security.caFile.clear();
    untrusted.security.allowClearTextLogin = true;
    Transcript transcript;
    Pop3Client client(transcript.sink());
    Status refused = client.connect(untrusted);
    ASSERT_FALSE(refused.ok());
    // USER never went out: the session stopped at the failed handshake.
    EXPECT_FALSE(transcript.all().contains(QLatin1String("C: USER")));

    // With a known-certificates file the first use pins it, and later uses pass.
    QTemporaryDir dir;
    // The pin file lives in a fresh temporary directory, so each run starts with no stored pins.
    net::KnownCertificates known(dir.filePath(QStringLiteral("known")));
    untrusted.security.knownCertificates = &known;
    QStringList certificateLog;
    untrusted.security.log = [&certificateLog](const QString &line) { certificateLog.append(line); };
    // The first use of the unknown certificate stores it and succeeds, where the same options
    // without a pin store were refused above.
    EXPECT_TRUE(client.connect(untrusted).ok());
    EXPECT_TRUE(certificateLog.join(u'\n').contains(QLatin1String("SHA-256"))) << "the pin is logged where asked";
    EXPECT_TRUE(client.tlsActive());
    EXPECT_TRUE(client.quit().ok());
    // The pin is keyed as "host:port". lookup yields a result holding an optional, and the
    // optional holds the stored entry.
    EXPECT_TRUE(known.lookup(QStringLiteral("127.0.0.1:%1").arg(peer.port())).value().has_value());
}

TEST(Pop3Client, WrongPasswordAndMissingStls)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(false)) << "dovecot did not start";
    Pop3Options options = pop3Options(peer, MailTls::None);
    options.security.allowClearTextLogin = true;
    // A distinctive wrong password; the next checks search the error message, its detail and the
    // transcript for it.
    options.password = QStringLiteral("wrong-secret-words");
    Transcript transcript;
    Pop3Client client(transcript.sink());
    Status refused = client.connect(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    EXPECT_FALSE(refused.error().message.contains(options.password));
    EXPECT_FALSE(refused.error().detail.contains(options.password));
    EXPECT_FALSE(transcript.all().contains(options.password));
    // A failed login leaves the client disconnected, not half logged in.
    EXPECT_FALSE(client.connected());

    // STLS required, the server has none: refused before any login.
    options = pop3Options(peer, MailTls::StartTls);
    options.security.allowClearTextLogin = true;
    Status noTls = client.connect(options);
    ASSERT_FALSE(noTls.ok());
    // A missing required STLS is reported as Unsupported, which sets it apart from the
    // AccessDenied of a refused login.
    EXPECT_EQ(noTls.error().code, ErrorCode::Unsupported);
}

TEST(Pop3Client, LargeMessageAndTheSizeLimit)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(false)) << "dovecot did not start";
    OutgoingMail mail;
    mail.from = { {}, "a@example.org" };
    mail.to = { { {}, "anna@example.org" } };
    mail.subject = QStringLiteral("big");
    // 12 << 20 is 12,582,912 bytes, far larger than any single buffer read.
    QByteArray data(12 << 20, '\0');
    // Fills the buffer with bytes that depend on their position, so a lost, doubled or shifted
    // chunk shows up in the comparison below.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) >> 3);
    mail.attachment = MailAttachment { QStringLiteral("big.bin"), data };
    // value() assumes building succeeds; the same bytes are both stored and compared after RETR.
    const QByteArray message = buildMailMessage(mail).value();
    peer.addMessage(QStringLiteral("1.a"), message);

    Pop3Options options = pop3Options(peer, MailTls::None);
    options.security.allowClearTextLogin = true;
    Pop3Client client;
    ASSERT_TRUE(client.connect(options).ok());
    Result<QByteArray> raw = client.retrieve(1);
    ASSERT_TRUE(raw.ok()) << raw.error().message.toStdString();
    EXPECT_EQ(raw.value(), message);
    Result<ParsedMail> parsed = parseMailMessage(raw.value());
    ASSERT_TRUE(parsed.ok());
    // The attachment is the last part, and its decoded bytes must match the original bit for bit.
    EXPECT_EQ(parsed.value().parts.last().data, data);
    ASSERT_TRUE(client.quit().ok());

    // 1 << 20 is 1,048,576 bytes, below the message size, so LIST's announced size alone is enough
    // to refuse.
    options.maxMessageBytes = 1 << 20;
    ASSERT_TRUE(client.connect(options).ok());
    EXPECT_EQ(client.retrieve(1).error().code, ErrorCode::InvalidData);
    // Nothing of the message was requested, so the session stays in step and remains usable.
    EXPECT_TRUE(client.connected()) << "refused from LIST, before any byte of it was read";
}

TEST(Pop3Client, ServerThatDropsOrLies)
{
    // The server sends part of a message and drops the line; then one that
    // announces a small size and sends more than the limit.
    ScriptedServer server([](ScriptedPeer &peer, int index) {
        peer.send("+OK ready\r\n");
        (void)peer.readLine(); // CAPA
        peer.send("-ERR no\r\n");
        (void)peer.readLine(); // USER
        peer.send("+OK\r\n");
        (void)peer.readLine(); // PASS
        peer.send("+OK\r\n");
        (void)peer.readLine(); // LIST 1
        // LIST announces a 10-byte message, which passes any limit.
        peer.send("+OK 1 10\r\n");
        (void)peer.readLine(); // RETR 1
        if (index == 0) {
            // First connection: part of the body, no terminating dot, then the function returns
            // and the line closes mid-message.
            peer.send("+OK\r\nSubject: x\r\n\r\nhalf a mess");
            return;
        }
        // Second connection: 2000 lines of 100 bytes plus CRLF, which is 204,000 bytes, over the
        // 100,000 limit even though LIST claimed 10.
        QByteArray lots = "+OK\r\n";
        for (int i = 0; i < 2000; ++i)
            lots += QByteArray(100, 'x') + "\r\n";
        peer.send(lots + ".\r\n");
        (void)peer.readLine();
    });
    Pop3Options options = scriptedOptions(server.port());
    Pop3Client client;
    ASSERT_TRUE(client.connect(options).ok());
    Result<QByteArray> cut = client.retrieve(1);
    ASSERT_FALSE(cut.ok()) << "a cut-off message is never a shorter one";
    // After a cut-off transfer the client holds no session.
    EXPECT_FALSE(client.connected());

    // LIST's 10 bytes pass this limit, so the overflow can only be found while reading the body.
    options.maxMessageBytes = 100000;
    ASSERT_TRUE(client.connect(options).ok());
    EXPECT_EQ(client.retrieve(1).error().code, ErrorCode::InvalidData);
    // Unlike the LIST refusal earlier, reply bytes were already being read here, and the session
    // is expected to end.
    EXPECT_FALSE(client.connected());
}

// Mails no reader takes (a NUL byte; a line of 70,000 bytes, longer than any
// buffer the reader keeps) fail their RETR, but the session stays in step:
// the next commands are answered, and QUIT commits the deletions.
TEST(Pop3Client, AnUnreadableMessageLeavesTheSessionUsable)
{
    // A NUL byte inside the body, after the "+OK" line.
    const QByteArray nul = QByteArray("Subject: a\r\n\r\nx") + '\0' + "y\r\n.\r\n";
    // One body line of 70,000 bytes, followed by a normal line and the terminator, so the server's
    // side of the exchange stays complete.
    const QByteArray longLine = "Subject: b\r\n\r\n" + QByteArray(70000, 'z') + "\r\nend\r\n.\r\n";
    QList<QByteArray> commands;
    // Guards commands, which the server callback appends to while the test body reads it at the
    // end.
    std::mutex lock;
    ScriptedServer server([&](ScriptedPeer &peer, int) {
        peer.send("+OK ready\r\n");
        for (;;) {
            const QByteArray line = peer.readLine();
            // An empty line ends the script, as happens when the client has closed the connection.
            if (line.isEmpty())
                return;
            {
                const std::lock_guard guard(lock);
                commands.append(line);
            }
            if (line == "CAPA")
                peer.send("-ERR\r\n");
            else if (line == "LIST 1" || line == "LIST 2" || line == "LIST 3")
                peer.send("+OK " + line.mid(5) + " 100\r\n");
            else if (line == "RETR 1")
                peer.send("+OK\r\n" + nul);
            else if (line == "RETR 2")
                peer.send("+OK\r\n" + longLine);
            else if (line == "RETR 3")
                peer.send("+OK\r\nSubject: c\r\n\r\ngood\r\n.\r\n");
            else if (line == "UIDL")
                peer.send("+OK\r\n1 one\r\n2 two\r\n3 three\r\n.\r\n");
            else if (line == "QUIT") {
                peer.send("+OK bye\r\n");
                return;
            } else
                peer.send("+OK\r\n");
        }
    });
    Pop3Options options = scriptedOptions(server.port());
    Pop3Client client;
    ASSERT_TRUE(client.connect(options).ok());
    // Both bad messages arrive whole with their terminator, so each refusal leaves the stream in
    // step and the client stays connected.
    for (const int bad : { 1, 2 }) {
        Result<QByteArray> refused = client.retrieve(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidData) << refused.error().message.toStdString();
        EXPECT_TRUE(client.connected()) << bad;
    }
    Result<QByteArray> good = client.retrieve(3);
    ASSERT_TRUE(good.ok()) << good.error().message.toStdString();
    // The status line and the final "." are removed, leaving the body ending in "good\r\n".
    EXPECT_EQ(good.value(), QByteArray("Subject: c\r\n\r\ngood\r\n"));
    Result<QMap<int, QByteArray>> ids = client.uidlList();
    ASSERT_TRUE(ids.ok());
    // uidlList maps message numbers to their ids.
    EXPECT_EQ(ids.value().value(3), QByteArray("three"));
    ASSERT_TRUE(client.deleteMessage(3).ok());
    ASSERT_TRUE(client.quit().ok());
    const std::lock_guard guard(lock);
    EXPECT_TRUE(commands.contains("DELE 3"));
    // QUIT is the last command, so nothing was sent after the deletion was committed.
    EXPECT_EQ(commands.last(), QByteArray("QUIT"));
}

TEST(Pop3Client, ErrorCodesMapped)
{
    // Each row gives the command a reply answered, the reply line, and the code expected.
    // Bracketed response codes decide the PASS cases: AUTH is a refusal, while IN-USE and SYS/TEMP
    // map to Io. A plain -ERR depends on the verb, and an unknown verb falls through to Protocol.
    const struct {
        const char *verb;
        const char *line;
        ErrorCode code;
    } cases[] = {
        { "PASS", "-ERR [AUTH] Authentication failed.", ErrorCode::AccessDenied },
        { "PASS", "-ERR [IN-USE] locked", ErrorCode::Io },
        { "PASS", "-ERR [SYS/TEMP] try later", ErrorCode::Io },
        { "USER", "-ERR no", ErrorCode::AccessDenied },
        { "RETR", "-ERR no such message", ErrorCode::NotFound },
        { "STLS", "-ERR not now", ErrorCode::Unsupported },
        { "NOOP", "-ERR what", ErrorCode::Protocol },
    };
    for (const auto &c : cases)
        EXPECT_EQ(pop3ErrorCode(c.verb, c.line), c.code) << c.line;
}

namespace {

// No user is set, so no AUTH is sent unless a test sets one; the read time-out is 20 seconds.
SmtpOptions smtpOptions(const SmtpPeer &peer, MailTls tls)
{
    SmtpOptions options;
    options.endpoint.host = QStringLiteral("127.0.0.1");
    options.endpoint.port = peer.port();
    options.endpoint.readTimeoutMs = 20000;
    options.security.tls = tls;
    options.security.caFile = peer.certFile();
    return options;
}

} // namespace

TEST(SmtpClient, SendsThroughStartTlsWithEachAuthMechanism)
{
    SmtpPeer peer;
    // The peer requires an account and refuses mail before STARTTLS; the final true asks it to
    // serve TLS.
    ASSERT_TRUE(peer.start(
        { QStringLiteral("--auth"), QStringLiteral("anna:pa ss"), QStringLiteral("--require-starttls") }, true))
        << "aiosmtpd did not start";
    // The line "." right after the blank line must be sent dot-stuffed, or the server would end
    // the DATA there.
    const QByteArray message = "From: a@example.org\r\nTo: b@example.org\r\nSubject: s\r\n\r\n.\r\nline\r\n";
    int sent = 0;
    // One full session per mechanism, each with its own transcript.
    for (const SmtpAuth auth : { SmtpAuth::Plain, SmtpAuth::Login }) {
        Transcript transcript;
        SmtpClient client(transcript.sink());
        SmtpOptions options = smtpOptions(peer, MailTls::StartTls);
        options.user = QStringLiteral("anna");
        options.password = QStringLiteral("pa ss");
        options.auth = auth;
        Status connected = client.connect(options);
        ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << peer.log().toStdString();
        EXPECT_TRUE(client.tlsActive());
        Status done = client.send("a@example.org", { "b@example.org", "c@example.org" }, message);
        ASSERT_TRUE(done.ok()) << done.error().message.toStdString();
        EXPECT_TRUE(client.quit().ok());
        ++sent;
        // Neither the Base64 of the password, nor that of the user, nor the whole PLAIN token may
        // show in the log.
        EXPECT_FALSE(transcript.all().contains(QLatin1String(QByteArray("pa ss").toBase64())));
        EXPECT_FALSE(transcript.all().contains(QLatin1String(QByteArray("anna").toBase64())));
        EXPECT_FALSE(transcript.all().contains(
            QLatin1String(QByteArray(QByteArray(1, '\0') + "anna" + QByteArray(1, '\0') + "pa ss").toBase64())));
    }
    // Every session saved exactly one message.
    ASSERT_EQ(peer.savedCount(), sent);
    // The line "." went dot-stuffed and arrived as it was.
    EXPECT_TRUE(peer.message(1).contains("\r\n.\r\nline\r\n")) << peer.message(1).constData();
    // The envelope lists the sender and then each recipient in the order given.
    EXPECT_EQ(peer.envelope(1),
        (QStringList {
            QStringLiteral("a@example.org"), QStringLiteral("b@example.org"), QStringLiteral("c@example.org") }));

    // A wrong password is refused with the server's answer, never the password.
    Transcript wrongTranscript;
    SmtpClient client(wrongTranscript.sink());
    SmtpOptions wrong = smtpOptions(peer, MailTls::StartTls);
    wrong.user = QStringLiteral("anna");
    wrong.password = QStringLiteral("nope-nope");
    Status refused = client.connect(wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied) << wrongTranscript.all().toStdString();
    // Message and detail are searched together for the wrong password.
    EXPECT_FALSE(QString(refused.error().message + refused.error().detail).contains(QLatin1String("nope-nope")));
}

TEST(SmtpClient, ClearTextRules)
{
    SmtpPeer plain;
    // No TLS options: this peer offers no STARTTLS.
    ASSERT_TRUE(plain.start({ QStringLiteral("--auth"), QStringLiteral("anna:pw") })) << "aiosmtpd did not start";
    const QByteArray message = "Subject: s\r\n\r\nbody\r\n";
    SmtpOptions options = smtpOptions(plain, MailTls::Auto);
    options.user = QStringLiteral("anna");
    options.password = QStringLiteral("pw");
    Transcript transcript;
    SmtpClient client(transcript.sink());
    // No STARTTLS on offer: AUTH would show the password, so it is not sent.
    Status refused = client.connect(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    EXPECT_FALSE(transcript.all().contains(QLatin1String("C: AUTH")));
    // STARTTLS required and missing: refused.
    options.security.tls = MailTls::StartTls;
    options.security.allowClearTextLogin = true;
    // Consent does not weaken a StartTls requirement: the result is still Unsupported.
    EXPECT_EQ(client.connect(options).error().code, ErrorCode::Unsupported);
    // The operator allowed it.
    options.security.tls = MailTls::Auto;
    // Auto mode with consent logs in over the plain line.
    ASSERT_TRUE(client.connect(options).ok());
    ASSERT_TRUE(client.send("a@example.org", { "b@example.org" }, message).ok());
    EXPECT_TRUE(client.quit().ok());
    // No user: no AUTH at all, and no consent needed.
    options.user.clear();
    options.security.allowClearTextLogin = false;
    SmtpPeer open;
    ASSERT_TRUE(open.start());
    // The same options are reused; only the port moves to the open peer.
    options.endpoint.port = open.port();
    Transcript second;
    SmtpClient anonymous(second.sink());
    ASSERT_TRUE(anonymous.connect(options).ok());
    ASSERT_TRUE(anonymous.send("a@example.org", { "b@example.org" }, message).ok());
    EXPECT_FALSE(second.all().contains(QLatin1String("C: AUTH")));
    EXPECT_EQ(open.savedCount(), 1);
}

TEST(SmtpClient, ImplicitTlsAndLargeMessage)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({ QStringLiteral("--implicit") }, true)) << "aiosmtpd did not start";
    OutgoingMail mail;
    mail.from = { {}, "a@example.org" };
    mail.to = { { {}, "b@example.org" } };
    mail.subject = QStringLiteral("big");
    // 20 << 20 is 20,971,520 bytes.
    QByteArray data(20 << 20, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 24);
    mail.attachment = MailAttachment { QStringLiteral("big.bin"), data };
    const QByteArray message = buildMailMessage(mail).value();
    SmtpClient client;
    // Implicit mode starts TLS at connect on the peer's port; the peer was started with
    // --implicit.
    Status connected = client.connect(smtpOptions(peer, MailTls::Implicit));
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << peer.log().toStdString();
    EXPECT_TRUE(client.tlsActive());
    ASSERT_TRUE(client.send("a@example.org", { "b@example.org" }, message).ok());
    EXPECT_TRUE(client.quit().ok());
    ASSERT_EQ(peer.savedCount(), 1);
    Result<ParsedMail> parsed = parseMailMessage(peer.message(1));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().parts.last().data, data);
}

TEST(SmtpClient, ServerThatDropsTheLine)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({ QStringLiteral("--drop-at-data") })) << "aiosmtpd did not start";
    SmtpClient client;
    ASSERT_TRUE(client.connect(smtpOptions(peer, MailTls::None)).ok());
    Status sent = client.send("a@example.org", { "b@example.org" }, "Subject: s\r\n\r\nbody\r\n");
    // The line drops at DATA, so no 250 confirms the message and the send must fail.
    EXPECT_FALSE(sent.ok()) << "a message the server never confirmed is not sent";
    EXPECT_EQ(peer.savedCount(), 0);

    // A port nobody listens on fails at once, within the connect time-out.
    SmtpOptions closed = smtpOptions(peer, MailTls::None);
    // freePort gives a port with no listener, and the 3000 ms connect time-out bounds the attempt.
    closed.endpoint.port = test::PeerProcess::freePort();
    closed.endpoint.connectTimeoutMs = 3000;
    EXPECT_FALSE(client.connect(closed).ok());

    // Envelope addresses that would add a command are refused before sending.
    ASSERT_TRUE(client.connect(smtpOptions(peer, MailTls::None)).ok());
    // The CRLF in the address would start a second RCPT command if it were passed through.
    EXPECT_EQ(client.send("a@example.org", { "b@example.org>\r\nRCPT TO:<c@example.org" }, "x").error().code,
        ErrorCode::InvalidArgument);
}

namespace {

// A throwaway certificate for the scripted peers.
class ScriptedTls {
public:
    // Writes a certificate and key into the temporary directory; if that fails, the context stays
    // null, which the tests assert against.
    ScriptedTls()
    {
        if (test::makeLoopbackCertificate(m_dir.path()))
            m_context = test::makeServerContext(cert(), m_dir.filePath(QStringLiteral("key.pem")), TLS1_3_VERSION);
    }
    SSL_CTX *get() const { return m_context.get(); }
    QString cert() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

private:
    // Declared before m_context, so the directory exists while the constructor body runs and is
    // removed only after the context is freed.
    QTemporaryDir m_dir;
    net::SslCtxPtr m_context;
};

} // namespace

// What our side sends, line by line, and that a reply injected in clear
// before STARTTLS is dropped (it would be read as the EHLO answer under TLS).
TEST(SmtpClient, TranscriptAndInjectionBeforeStartTls)
{
    ScriptedTls tls;
    ASSERT_NE(tls.get(), nullptr);
    QList<QByteArray> received;
    {
        ScriptedServer server(
            [&received](ScriptedPeer &peer, int) {
                peer.send("220 scripted\r\n");
                (void)peer.readLine();
                // The plain EHLO reply offers STARTTLS.
                peer.send("250-scripted\r\n250-STARTTLS\r\n250 SIZE 1000\r\n");
                (void)peer.readLine();
                // The extra 250 line arrives in the same write as the go-ahead. If the client kept
                // it buffered, it would take it as the reply to its EHLO under TLS.
                peer.send("220 go ahead\r\n250 injected in clear\r\n");
                // A failed handshake ends the script, and the connect in the test body then fails.
                if (!peer.startTls())
                    return;
                (void)peer.readLine();
                // The EHLO reply under TLS offers AUTH; the token below shows that PLAIN was
                // chosen.
                peer.send("250-scripted\r\n250 AUTH PLAIN LOGIN\r\n");
                // Replies in order to AUTH, MAIL FROM, RCPT TO and DATA.
                for (const char *answer : { "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n" }) {
                    (void)peer.readLine();
                    peer.send(answer);
                }
                // Reads message lines until the lone terminating dot.
                while (peer.readLine() != ".") { }
                peer.send("250 queued\r\n");
                (void)peer.readLine();
                peer.send("221 bye\r\n");
                peer.closeTls();
                // Copies every line the peer recorded from the client.
                received = peer.received;
            },
            tls.get());
        // The security mode is left at its default; the expected list shows the client still
        // issued STARTTLS.
        SmtpOptions options;
        options.endpoint = { QStringLiteral("127.0.0.1"), server.port(), 5000, 5000 };
        options.security.caFile = tls.cert();
        options.user = QStringLiteral("anna");
        options.password = QStringLiteral("pw");
        // The same name appears in both EHLOs, before and after TLS.
        options.heloName = "client.example.org";
        SmtpClient client;
        Status connected = client.connect(options);
        ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString();
        // The body has a bare LF, a line starting with a dot, and no final line end. The expected
        // list shows the LF sent as a line break, the dot doubled to "..dot", and the terminator
        // placed on its own line after "body".
        ASSERT_TRUE(client.send("a@x.org", { "b@x.org" }, "Subject: s\r\n\r\n.dot\nbody").ok());
        ASSERT_TRUE(client.quit().ok());
    }
    // The length is given because the NUL bytes would end a C-string constructor at the first
    // byte.
    const QByteArray token = QByteArray("\0anna\0pw", 8).toBase64();
    // The list holds no extra command after STARTTLS, so the injected clear-text line caused no
    // desynchronised exchange.
    EXPECT_EQ(received,
        (QList<QByteArray> { "EHLO client.example.org", "STARTTLS", "EHLO client.example.org", "AUTH PLAIN " + token,
            "MAIL FROM:<a@x.org>", "RCPT TO:<b@x.org>", "DATA", "Subject: s", "", "..dot", "body", ".", "QUIT" }));
}

TEST(Pop3Client, TranscriptAndInjectionBeforeStls)
{
    ScriptedTls tls;
    ASSERT_NE(tls.get(), nullptr);
    QList<QByteArray> received;
    {
        ScriptedServer server(
            [&received](ScriptedPeer &peer, int) {
                peer.send("+OK scripted\r\n");
                (void)peer.readLine();
                // A multi-line CAPA reply listing STLS and USER.
                peer.send("+OK\r\nSTLS\r\nUSER\r\n.\r\n");
                (void)peer.readLine();
                // The same injection as in the SMTP test: the clear-text extra reply must be
                // discarded before the handshake.
                peer.send("+OK go ahead\r\n+OK injected in clear\r\n");
                if (!peer.startTls())
                    return;
                (void)peer.readLine();
                peer.send("+OK user\r\n");
                (void)peer.readLine();
                peer.send("+OK logged in\r\n");
                (void)peer.readLine();
                peer.send("+OK 1 17\r\n");
                (void)peer.readLine();
                // The stuffed "..x" must come back as ".x".
                peer.send("+OK\r\nA: b\r\n\r\n..x\r\n.\r\n");
                (void)peer.readLine();
                peer.send("+OK bye\r\n");
                peer.closeTls();
                received = peer.received;
            },
            tls.get());
        Pop3Options options;
        options.endpoint = { QStringLiteral("127.0.0.1"), server.port(), 5000, 5000 };
        options.security.caFile = tls.cert();
        options.user = QStringLiteral("anna");
        options.password = QStringLiteral("pw");
        Pop3Client client;
        Status connected = client.connect(options);
        ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString();
        Result<QByteArray> message = client.retrieve(1);
        ASSERT_TRUE(message.ok()) << message.error().message.toStdString();
        EXPECT_EQ(message.value(), QByteArray("A: b\r\n\r\n.x\r\n"));
        ASSERT_TRUE(client.quit().ok());
    }
    // CAPA appears once: the expected list has no CAPA after STLS.
    EXPECT_EQ(received, (QList<QByteArray> { "CAPA", "STLS", "USER anna", "PASS pw", "LIST 1", "RETR 1", "QUIT" }));
}

TEST(Pop3Client, CancelEndsAWaitAtOnce)
{
    // A server that accepts and never greets; the rule's stop cancels the wait.
    ScriptedServer server([](ScriptedPeer &peer, int) { (void)peer.readLine(); });
    net::CancelSignal cancel;
    // An empty log sink and the cancel signal, which must outlive the client.
    Pop3Client client({}, &cancel);
    Pop3Options options;
    // The waits run to seconds, so a Cancelled result in about 200 ms can only come from the
    // signal.
    options.endpoint = { QStringLiteral("127.0.0.1"), server.port(), 5000, 60000 };
    options.security.tls = MailTls::None;
    // Fires the signal after 200 ms, while connect is waiting for the greeting.
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.cancel();
    });
    Status connected = client.connect(options);
    // Joined before any assert, since a failing ASSERT returns early and destroying a joinable
    // std::thread calls std::terminate.
    stopper.join();
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().code, ErrorCode::Cancelled);
    // A cancelled connect leaves the client in Disconnected.
    EXPECT_EQ(client.state(), Pop3Client::State::Disconnected);
}

TEST(SmtpClient, RefusedRecipientLeavesTheSessionUsable)
{
    SmtpPeer peer;
    // The peer refuses RCPT for this one address.
    ASSERT_TRUE(peer.start({ QStringLiteral("--refuse-rcpt"), QStringLiteral("nobody@example.org") }))
        << "aiosmtpd did not start";
    SmtpClient client;
    ASSERT_TRUE(client.connect(smtpOptions(peer, MailTls::None)).ok());
    // One refused recipient fails the whole send with AccessDenied.
    Status refused = client.send("a@example.org", { "b@example.org", "nobody@example.org" }, "Subject: s\r\n\r\nx\r\n");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(client.connected()) << "RSET, and the session goes on";
    ASSERT_TRUE(client.send("a@example.org", { "b@example.org" }, "Subject: s\r\n\r\ny\r\n").ok());
    EXPECT_TRUE(client.quit().ok());
    ASSERT_EQ(peer.savedCount(), 1);
    // Only the second send was saved, so its envelope holds just the sender and the one recipient.
    EXPECT_EQ(peer.envelope(1), (QStringList { QStringLiteral("a@example.org"), QStringLiteral("b@example.org") }));
}

TEST(SmtpClient, MessageOverTheAnnouncedSizeIsNotSent)
{
    SmtpPeer peer;
    // The peer announces SIZE 1000 in its EHLO reply.
    ASSERT_TRUE(peer.start({ QStringLiteral("--size"), QStringLiteral("1000") })) << "aiosmtpd did not start";
    Transcript transcript;
    SmtpClient client(transcript.sink());
    ASSERT_TRUE(client.connect(smtpOptions(peer, MailTls::None)).ok());
    // About 5,000 body bytes plus headers, well over the announced 1000.
    const QByteArray big = "Subject: s\r\n\r\n" + QByteArray(5000, 'x') + "\r\n";
    EXPECT_EQ(client.send("a@example.org", { "b@example.org" }, big).error().code, ErrorCode::InvalidData);
    // The size is checked against the EHLO announcement before MAIL FROM, so the session stays
    // clean for the next send.
    EXPECT_FALSE(transcript.all().contains(QLatin1String("C: MAIL"))) << "refused before a byte of it went";
    ASSERT_TRUE(client.send("a@example.org", { "b@example.org" }, "Subject: s\r\n\r\nsmall\r\n").ok());
    EXPECT_TRUE(client.quit().ok());
    // Only the small message reached the peer.
    EXPECT_EQ(peer.savedCount(), 1);
}
