// The POP3 getter against mailboxes that break it: a mail with a NUL byte or
// a line too long (dovecot), a server that drops the line in the middle of a
// mail or never answers QUIT (a scripted mailbox), a server without TLS, and
// a mail far larger than any buffer. A moving rule with delete must deliver
// each good mail exactly once, leave the bad ones with a line naming them,
// and commit the deletions of what it saved.

#include "common/paths/locations.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/stored_mail.h"
#include "tests/engine/getter_rule.h"
#include "tests/platform/scripted_tls_server.h"
#include "tests/support/heap_peak.h"
#include "tests/support/mail_peers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace travesko;
using travesko::test::GetterRule;
using travesko::test::readAll;
using travesko::test::ScriptedPeer;
using travesko::test::ScriptedServer;

namespace {

QByteArray mailWith(const QString &subject, const QString &name, const QByteArray &data)
{
    mail::OutgoingMail message;
    message.from = { {}, "a@example.org" };
    message.to = { { {}, "anna@example.org" } };
    message.subject = subject;
    message.body = QStringLiteral("see attachment");
    message.attachment = mail::MailAttachment { name, data };
    return mail::buildMailMessage(message).value();
}

// A mail with a line no reader takes: `bad` is put into its text part.
QByteArray poisonMail(const QByteArray &bad)
{
    return "From: a@example.org\r\nTo: anna@example.org\r\nSubject: poison\r\n\r\nbefore\r\n" + bad + "\r\nafter\r\n";
}

// A moving rule (delete from the server) with numbered free names when the
// target exists, so a second delivery of a file would show as "b.bin.1".
void loadMovingRule(GetterRule &t, const QString &location)
{
    test::RuleIni ini = test::getterIni(location, t.host.out(1), engine::RuleFunction::Move);
    ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("2");
    t.load(ini);
}

QStringList delivered(const GetterRule &t)
{
    QStringList names = test::filesIn(t.host.out(1));
    names.sort();
    return names;
}

QString plainLocation(quint16 port, const QString &user, const QString &password, bool allowPlainLogin)
{
    Pop3Location parts { user, password, QStringLiteral("127.0.0.1"), port, true };
    parts.allowPlainLogin = allowPlainLogin;
    return buildPop3Location(parts);
}

// A POP3 mailbox of the test's own (RFC 1939 with UIDL), one session after
// the other: deletions take effect at an answered QUIT only. A mail can be
// made to break the line in the middle of its RETR, and QUIT can go
// unanswered (the connection closes, nothing is committed).
class ScriptedMailbox {
public:
    struct Mail {
        QByteArray uid;
        QByteArray text;
        bool dropOnRetrieve = false;
    };

    explicit ScriptedMailbox(QList<Mail> mails)
        : m_mails(std::move(mails))
        , m_server([this](ScriptedPeer &peer, int) { serve(peer); })
    {
    }

    quint16 port() const { return m_server.port(); }
    void answerQuit(bool answer) { m_answerQuit = answer; }
    QList<QByteArray> uids() const
    {
        const std::lock_guard lock(m_lock);
        QList<QByteArray> ids;
        for (const Mail &mail : m_mails)
            ids.append(mail.uid);
        return ids;
    }
    // The commands of each session so far.
    QList<QList<QByteArray>> sessions() const
    {
        const std::lock_guard lock(m_lock);
        return m_sessions;
    }

private:
    void serve(ScriptedPeer &peer)
    {
        QList<Mail> drop;
        {
            const std::lock_guard lock(m_lock);
            drop = m_mails;
            m_sessions.append(QList<QByteArray>());
        }
        QSet<int> marked;
        const auto size = [](const Mail &mail) { return QByteArray::number(mail.text.size()); };
        peer.send("+OK ready\r\n");
        for (;;) {
            const QByteArray line = peer.readLine();
            if (line.isEmpty())
                return;
            {
                const std::lock_guard lock(m_lock);
                m_sessions.last().append(line);
            }
            const QList<QByteArray> words = line.split(' ');
            const QByteArray verb = words.value(0).toUpper();
            const int n = words.value(1).toInt();
            const bool known = n >= 1 && n <= drop.size() && !marked.contains(n);
            if (verb == "USER" || verb == "PASS") {
                peer.send("+OK\r\n");
            } else if (verb == "STAT") {
                peer.send("+OK " + QByteArray::number(drop.size()) + " 0\r\n");
            } else if (verb == "UIDL" && words.size() == 1) {
                QByteArray answer = "+OK\r\n";
                for (int i = 0; i < drop.size(); ++i)
                    if (!marked.contains(i + 1))
                        answer += QByteArray::number(i + 1) + ' ' + drop[i].uid + "\r\n";
                peer.send(answer + ".\r\n");
            } else if (verb == "LIST" && known) {
                peer.send("+OK " + QByteArray::number(n) + ' ' + size(drop[n - 1]) + "\r\n");
            } else if (verb == "RETR" && known) {
                const Mail &mail = drop[n - 1];
                if (mail.dropOnRetrieve) {
                    peer.send("+OK\r\n" + mail.text.left(mail.text.size() / 2));
                    return;
                }
                QByteArray stuffed = mail.text;
                stuffed.replace("\r\n.", "\r\n..");
                peer.send("+OK\r\n" + stuffed + ".\r\n");
            } else if (verb == "DELE" && known) {
                marked.insert(n);
                peer.send("+OK\r\n");
            } else if (verb == "QUIT") {
                if (!m_answerQuit)
                    return;
                const std::lock_guard lock(m_lock);
                QList<Mail> kept;
                for (int i = 0; i < drop.size(); ++i)
                    if (!marked.contains(i + 1))
                        kept.append(drop[i]);
                m_mails = kept;
                peer.send("+OK bye\r\n");
                return;
            } else {
                peer.send("-ERR no\r\n");
            }
        }
    }

    mutable std::mutex m_lock;
    QList<Mail> m_mails;
    QList<QList<QByteArray>> m_sessions;
    std::atomic<bool> m_answerQuit { true };
    ScriptedServer m_server;
};

bool sentIn(const QList<QByteArray> &session, const QByteArray &command) { return session.contains(command); }

} // namespace

// The mailbox of the fault: a good older mail, mails no reader can take (a
// NUL byte; a line of 70,000 bytes), a good newer mail. Three scans later
// each good file arrived once, the bad mails are still there, each named by
// a level-1 line at each scan, and the good mails are gone from the server.
TEST(Pop3Getter, PoisonMailsStayAndTheGoodOnesArriveOnce)
{
    test::DovecotPeer peer;
    if (!peer.start(false))
        GTEST_SKIP() << "dovecot did not start";
    peer.addMessage(QStringLiteral("1.a"), mailWith(QStringLiteral("older"), QStringLiteral("a.bin"), "AAAA"));
    peer.addMessage(QStringLiteral("2.b"), poisonMail(QByteArray("nul ") + '\0' + " byte"));
    peer.addMessage(QStringLiteral("3.c"), poisonMail(QByteArray(70000, 'x')));
    peer.addMessage(QStringLiteral("4.d"), mailWith(QStringLiteral("newer"), QStringLiteral("b.bin"), "BBBB"));

    GetterRule t;
    loadMovingRule(t, plainLocation(peer.port(), test::DovecotPeer::user(), test::DovecotPeer::password(), true));
    for (int scan = 0; scan < 3; ++scan)
        t.scan();

    EXPECT_EQ(delivered(t), (QStringList { QStringLiteral("a.bin"), QStringLiteral("b.bin") }))
        << t.recorder.dump().toStdString();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("a.bin")), QByteArray("AAAA"));
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("b.bin")), QByteArray("BBBB"));
    EXPECT_EQ(peer.messageCount(), 2) << "the two poison mails stay, the good ones are deleted";
    EXPECT_EQ(t.recorder.count(QStringLiteral("cannot be read and stays on the server"), 1), 6)
        << t.recorder.dump().toStdString();
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Message 2 (UIDL "), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Message 3 (UIDL "), 1));
    EXPECT_EQ(t.recorder.count(QStringLiteral(" [POP3] Deleted Message with Subject: "), 1), 2);
    EXPECT_TRUE(t.rule->runtime().state().error.load());
    EXPECT_TRUE(t.downloaded().isEmpty()) << t.downloaded().join(u' ').toStdString();
}

// The line drops in the middle of a mail: the session is opened again, the
// mail saved before it is marked deleted again (by its UIDL, not fetched a
// second time), the older mail still arrives, and the QUIT of the new
// session commits both deletions. At the next scan the broken mail breaks
// the line again and nothing else happens.
TEST(Pop3Getter, ABrokenSessionIsReopenedAndNothingArrivesTwice)
{
    const QByteArray a = mailWith(QStringLiteral("older"), QStringLiteral("a.bin"), "AAAA");
    const QByteArray b = mailWith(QStringLiteral("newer"), QStringLiteral("b.bin"), "BBBB");
    ScriptedMailbox box({ { "uid-a", a }, { "uid-broken", a, true }, { "uid-b", b } });
    GetterRule t;
    loadMovingRule(t, plainLocation(box.port(), QStringLiteral("u"), QStringLiteral("p"), true));

    t.scan();
    EXPECT_EQ(delivered(t), (QStringList { QStringLiteral("a.bin"), QStringLiteral("b.bin") }))
        << t.recorder.dump().toStdString();
    EXPECT_EQ(box.uids(), (QList<QByteArray> { "uid-broken" }));
    const QList<QList<QByteArray>> sessions = box.sessions();
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_TRUE(sentIn(sessions[0], "RETR 3") && sentIn(sessions[0], "DELE 3") && sentIn(sessions[0], "RETR 2"));
    EXPECT_TRUE(sentIn(sessions[1], "DELE 3")) << "marked again";
    EXPECT_FALSE(sentIn(sessions[1], "RETR 3")) << "not fetched again";
    EXPECT_TRUE(sentIn(sessions[1], "RETR 1") && sentIn(sessions[1], "DELE 1") && sentIn(sessions[1], "QUIT"));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Message 2 (UIDL uid-broken) cannot be read"), 1));

    t.scan();
    EXPECT_EQ(delivered(t), (QStringList { QStringLiteral("a.bin"), QStringLiteral("b.bin") }))
        << t.recorder.dump().toStdString();
    EXPECT_EQ(box.uids(), (QList<QByteArray> { "uid-broken" }));
}

// QUIT goes unanswered (the server closed the line): the deletion of the
// saved mail was not committed. The next scan marks it deleted by its UIDL
// without fetching it, and its QUIT commits it; the file arrived once.
TEST(Pop3Getter, AnUnansweredQuitDoesNotDeliverTheMailAgain)
{
    ScriptedMailbox box({ { "uid-a", mailWith(QStringLiteral("only"), QStringLiteral("a.bin"), "AAAA") } });
    box.answerQuit(false);
    GetterRule t;
    loadMovingRule(t, plainLocation(box.port(), QStringLiteral("u"), QStringLiteral("p"), true));
    t.scan();
    EXPECT_EQ(box.uids(), (QList<QByteArray> { "uid-a" })) << "nothing committed";
    box.answerQuit(true);
    t.scan();
    t.scan();

    EXPECT_EQ(delivered(t), (QStringList { QStringLiteral("a.bin") })) << t.recorder.dump().toStdString();
    EXPECT_TRUE(box.uids().isEmpty());
    const QList<QList<QByteArray>> sessions = box.sessions();
    ASSERT_GE(sessions.size(), 2);
    EXPECT_TRUE(sentIn(sessions[1], "DELE 1"));
    EXPECT_FALSE(sentIn(sessions[1], "RETR 1"));
}

// A server without TLS: the password goes only with the location's consent
// ("%PL:"), and the refusal's line names the setting that gives it.
TEST(Pop3Getter, LoginWithoutTlsOnlyWhenTheLocationAllowsIt)
{
    test::DovecotPeer peer;
    if (!peer.start(false))
        GTEST_SKIP() << "dovecot did not start";
    peer.addMessage(QStringLiteral("1.a"), mailWith(QStringLiteral("one"), QStringLiteral("a.bin"), "AAAA"));

    GetterRule refused;
    loadMovingRule(
        refused, plainLocation(peer.port(), test::DovecotPeer::user(), test::DovecotPeer::password(), false));
    refused.scan();
    EXPECT_TRUE(delivered(refused).isEmpty());
    EXPECT_EQ(peer.messageCount(), 1);
    EXPECT_TRUE(refused.recorder.has(QStringLiteral(" [POP3] Connect Error, "), 1));
    EXPECT_TRUE(refused.recorder.has(QStringLiteral("\"Allow login without TLS\""), 1))
        << refused.recorder.dump().toStdString();
    EXPECT_FALSE(refused.recorder.has(QStringLiteral(" [POP3] Retrieved Message")));

    GetterRule allowed;
    loadMovingRule(allowed, plainLocation(peer.port(), test::DovecotPeer::user(), test::DovecotPeer::password(), true));
    allowed.scan();
    EXPECT_EQ(delivered(allowed), (QStringList { QStringLiteral("a.bin") })) << allowed.recorder.dump().toStdString();
    EXPECT_EQ(peer.messageCount(), 0);
}

// A 50 MB attachment: the mail is spooled to disk and the attachment decoded
// from there, so the heap grows by buffers, not by the mail (it grew by
// about seven times the attachment when the mail was held in memory).
TEST(Pop3Getter, ALargeAttachmentIsNeverHeldInMemory)
{
    if (!test::heap_peak::available())
        GTEST_SKIP() << "needs a sanitizer build for the allocation hooks";
    test::DovecotPeer peer;
    if (!peer.start(false))
        GTEST_SKIP() << "dovecot did not start";
    QByteArray data(50 << 20, '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 5);
    peer.addMessage(QStringLiteral("1.a"), mailWith(QStringLiteral("big"), QStringLiteral("big.bin"), data));
    const QByteArray expected = data;
    data.clear();
    data.squeeze();

    GetterRule t;
    loadMovingRule(t, plainLocation(peer.port(), test::DovecotPeer::user(), test::DovecotPeer::password(), true));
    test::heap_peak::start();
    // 68 MB through dovecot and the decoder under the sanitizers: on a busy
    // machine this took more than the usual minute.
    t.scan(std::chrono::minutes(5));
    const std::int64_t peak = test::heap_peak::stop();

    EXPECT_TRUE(readAll(t.host.out(1) + QStringLiteral("big.bin")) == expected) << t.recorder.dump().toStdString();
    std::printf("heap peak while fetching a 50 MB attachment: %lld bytes\n", static_cast<long long>(peak));
    EXPECT_LT(peak, std::int64_t { 16 } << 20);
}
