// The rule's POP3 module against dovecot on 127.0.0.1: the location taken
// in, connect, messages parsed into parts (attachments with their names and
// bytes), deletion committed by the disconnect only, and the result texts.

#include "common/paths/locations.h"
#include "engine/remote/pop3_module.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/stored_mail.h"
#include "tests/support/mail_peers.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;
using travesko::test::DovecotPeer;

namespace {

// Builds the raw text of one mail through the mail builder; an empty name leaves the attachment
// out, so the mail has only its text part, and `value()` takes the built result as given.
QByteArray messageWith(const QString &subject, const QString &name, const QByteArray &data)
{
    mail::OutgoingMail mail;
    mail.from = { {}, "a@example.org" };
    mail.to = { { {}, "anna@example.org" } };
    mail.subject = subject;
    mail.body = QStringLiteral("see attachment");
    if (!name.isEmpty())
        mail.attachment = mail::MailAttachment { name, data };
    return mail::buildMailMessage(mail).value();
}

QString locationOf(const DovecotPeer &peer, const QString &password, bool deleteFlag)
{
    return buildPop3Location({ DovecotPeer::user(), password, QStringLiteral("127.0.0.1"), peer.port(), deleteFlag });
}

} // namespace

TEST(Pop3Module, RetrievesPartsAndDeletesAtDisconnect)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(true)) << "dovecot did not start";
    peer.addMessage(QStringLiteral("1.a"), messageWith(QStringLiteral("Bericht"), QStringLiteral("über.pdf"), "PDF!"));
    peer.addMessage(QStringLiteral("2.b"), messageWith(QStringLiteral("no file"), {}, {}));

    Pop3ModuleEnv env;
    env.security.caFile = peer.certFile();
    QStringList transcript;
    env.transcript = [&](const QString &line) { transcript.append(line); };
    std::unique_ptr<Pop3Module> module;
    // A second call with `true` must keep the module it already holds rather than build another,
    // which the pointer comparison checks.
    ASSERT_TRUE(createPop3(module, true, env));
    Pop3Module *first = module.get();
    ASSERT_TRUE(createPop3(module, true, env));
    EXPECT_EQ(module.get(), first) << "created once, then kept";

    bool deleteFlag = false;
    bool result = false;
    QString text;
    // The location was built with delete set, so `initPop3` must write `true` back into
    // `deleteFlag`, which starts as false.
    module->initPop3(parseLocation(locationOf(peer, DovecotPeer::password(), true)).mailbox, deleteFlag, result, text);
    ASSERT_TRUE(result) << text.toStdString();
    EXPECT_TRUE(deleteFlag);
    module->connectPop3(result, text);
    ASSERT_TRUE(result) << text.toStdString();
    ASSERT_EQ(module->messageCount().value(), 2);

    QTemporaryDir spoolDir;
    const QString spool = spoolDir.filePath(QStringLiteral("spool.mail"));
    // The message is spooled to the given file and parsed from there; part 0 is the text and part
    // 1 the attachment, with its name kept in UTF-8.
    Result<mail::StoredMail> one = module->retrieveMessage(1, spool);
    ASSERT_TRUE(one.ok());
    const mail::ParsedMail &parsed = one.value().mail();
    EXPECT_EQ(parsed.subject, QStringLiteral("Bericht"));
    ASSERT_EQ(parsed.parts.size(), 2);
    EXPECT_TRUE(parsed.parts[1].isAttachment);
    EXPECT_EQ(parsed.parts[1].fileName, QStringLiteral("über.pdf"));
    QBuffer data;
    data.open(QIODevice::WriteOnly);
    // `savePart` writes the decoded bytes of the attachment into the buffer, not its encoded form.
    ASSERT_TRUE(one.value().savePart(1, data).ok());
    EXPECT_EQ(data.data(), QByteArray("PDF!"));
    Result<mail::StoredMail> two = module->retrieveMessage(2, spoolDir.filePath(QStringLiteral("second.mail")));
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two.value().mail().parts.size(), 1);
    EXPECT_FALSE(two.value().mail().parts[0].isAttachment);

    // Deletion only marks the message: the server still counts two until `disconnectPop3` ends the
    // session and commits it.
    ASSERT_TRUE(module->deleteMessage(1).ok());
    EXPECT_EQ(peer.messageCount(), 2) << "marked, not yet deleted";
    module->disconnectPop3(result, text);
    EXPECT_TRUE(result) << text.toStdString();
    EXPECT_EQ(peer.messageCount(), 1);
    // Nothing the module logged through the transcript may carry the login password.
    EXPECT_FALSE(transcript.join(u'\n').contains(DovecotPeer::password()));

    // Calling with `false` succeeds and leaves the pointer null, dropping the module made above.
    ASSERT_TRUE(createPop3(module, false, env));
    EXPECT_EQ(module, nullptr);
}

TEST(Pop3Module, ResultTexts)
{
    DovecotPeer peer;
    ASSERT_TRUE(peer.start(true)) << "dovecot did not start";
    Pop3ModuleEnv env;
    env.security.caFile = peer.certFile();
    env.connectTimeoutMs = 3000;
    Pop3Module module(env);
    // Starts as true so the check after `initPop3` shows that the location's delete flag, false
    // here, replaced it.
    bool deleteFlag = true;
    bool result = false;
    QString text;

    // A wrong password: the connect fails with the connect's text, and no password in it.
    module.initPop3(
        parseLocation(locationOf(peer, QStringLiteral("wrong-password"), false)).mailbox, deleteFlag, result, text);
    // Setting up succeeds even with a wrong password; the failure shows only at connect, under its
    // own prefix and without the password.
    ASSERT_TRUE(result);
    EXPECT_FALSE(deleteFlag);
    module.connectPop3(result, text);
    EXPECT_FALSE(result);
    EXPECT_TRUE(text.startsWith(QStringLiteral("ConnectPop3 exception: "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("wrong-password")));

    // An unreachable port.
    Pop3Location nobody { DovecotPeer::user(), DovecotPeer::password(), QStringLiteral("127.0.0.1"),
        test::PeerProcess::freePort(), false };
    // The same module is set up again, now for a port where nothing listens.
    module.initPop3(parseLocation(buildPop3Location(nobody)).mailbox, deleteFlag, result, text);
    ASSERT_TRUE(result);
    module.connectPop3(result, text);
    EXPECT_FALSE(result);
    EXPECT_TRUE(text.startsWith(QStringLiteral("ConnectPop3 exception: "))) << text.toStdString();
    // Disconnecting what is not connected succeeds.
    module.disconnectPop3(result, text);
    EXPECT_TRUE(result);
    EXPECT_TRUE(text.isEmpty());
}
