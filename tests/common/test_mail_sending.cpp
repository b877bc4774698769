// Mail sending: the address setup and "[SMTP]" formats, the placeholder
// expansion of subject and body, and SendSMTPMsg end to end against the
// aiosmtpd peer on 127.0.0.1 (envelope, headers, Bcc, body lines, the
// attachment bytes and its size limit, TLS and login rules).

#include "common/mail/mail_addresses.h"
#include "common/mail/send_smtp_msg.h"
#include "common/naming/placeholder_options.h"
#include "common/paths/locations.h"
#include "platform/mail/mail_message.h"
#include "tests/support/heap_peak.h"
#include "tests/support/mail_peers.h"
#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using travesko::test::SmtpPeer;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

SmtpMessageArgs baseArgs()
{
    SmtpMessageArgs args;
    fillEventParamOptions(args.options);
    args.env.clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
    args.env.formatSettings = compat::FormatSettings::invariant();
    args.fileName = s("report.txt");
    args.readDir = s("/src");
    args.readSubDir = s("/src/a/b");
    args.writeDir = s("/out");
    args.tracePrefix = s("Rule 1 OnSuccess");
    args.debug = true;
    return args;
}

} // namespace

TEST(MailAddressSetup, FieldsAndBuilding)
{
    const struct {
        const char *setup;
        const char *from, *to, *cc, *bcc;
    } cases[] = {
        { "no separator at all", "", "", "", "" },
        { "f@x.org;a@x.org,b@x.org;c@x.org;d@x.org", "f@x.org", "a@x.org;b@x.org", "c@x.org", "d@x.org" },
        { "f@x.org;a@x.org", "f@x.org", "", "", "" },
        { "f@x.org;a@x.org;", "f@x.org", "a@x.org", "", "" },
        { "f@x.org;a@x.org;c@x.org;d@x.org;e@x.org", "f@x.org", "a@x.org", "c@x.org", "d@x.org;e@x.org" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getMailFrom(s(c.setup)), s(c.from)) << c.setup;
        EXPECT_EQ(getMailTo(s(c.setup)), s(c.to)) << c.setup;
        EXPECT_EQ(getMailCc(s(c.setup)), s(c.cc)) << c.setup;
        EXPECT_EQ(getMailBcc(s(c.setup)), s(c.bcc)) << c.setup;
    }
    EXPECT_EQ(setMailAddresses(s(" f@x.org "), s("a@x.org;b@x.org"), s(""), s("d@x.org")),
        s("f@x.org;a@x.org,b@x.org;;d@x.org"));
}

TEST(SmtpLocation, BuildAndReadBack)
{
    const QString built = buildSMTPLocation(s(" mail.x.org "), s("anna"), s("p|w"), 587, s("f@x.org"), s("a@x.org"),
        s(""), s("d@x.org"), s("Sub|ject"), s("line 1\r\nline 2"), true, 1024);
    EXPECT_EQ(built, s("mail.x.org|anna|p w|587|f@x.org|a@x.org||d@x.org|Sub ject|line 1#00#10line 2|-1|1024"));
    const QString location = QString::fromUtf16(kSmtpPrefix) + built;
    EXPECT_EQ(getSMTPLocationField(location, 1), s("mail.x.org"));
    EXPECT_EQ(getSMTPLocationField(location, 12), s("1024"));
    EXPECT_EQ(getSMTPLocationField(location, 13), s("1024")) << "beyond the last: the last";
    EXPECT_EQ(getSMTPLocationField(s("[FTP]x"), 1), QString());
    const SmtpLocation parsed = parseSMTPLocation(location);
    EXPECT_EQ(parsed.body, s("line 1\r\nline 2"));
    EXPECT_EQ(parsed.port, 587);
    EXPECT_TRUE(parsed.attach);

    // Nothing to build without host, From or any recipient.
    EXPECT_TRUE(buildSMTPLocation(s(""), {}, {}, 25, s("f@x.org"), s("a@x.org"), {}, {}, {}, {}, false, 0).isEmpty());
    EXPECT_TRUE(buildSMTPLocation(s("h"), {}, {}, 25, s(" "), s("a@x.org"), {}, {}, {}, {}, false, 0).isEmpty());
    EXPECT_TRUE(buildSMTPLocation(s("h"), {}, {}, 25, s("f@x.org"), {}, {}, {}, {}, {}, false, 0).isEmpty());
    EXPECT_FALSE(buildSMTPLocation(s("h"), {}, {}, 25, s("f@x.org"), {}, {}, s("b@x"), {}, {}, false, 0).isEmpty());

    // The delivery's defaults: port 25 when no number, attach when unreadable, no limit when no number.
    const SmtpLocation defaults = parseSMTPLocation(s("[SMTP]h|||x|f@x.org|a@x.org||||||"));
    EXPECT_EQ(defaults.port, 25);
    EXPECT_TRUE(defaults.attach);
    EXPECT_EQ(defaults.maxAttachmentKb, 0);
    EXPECT_FALSE(defaults.allowPlainLogin);
}

// "Allow login without TLS" is a thirteenth field, written only when set: a
// twelve-field location (every one stored before it existed) reads as off,
// though asking for field 13 there answers field 12.
TEST(SmtpLocation, LoginWithoutTlsIsAThirteenthField)
{
    const auto build = [](bool allow, int maxKb) -> QString {
        return QString::fromUtf16(kSmtpPrefix)
            + buildSMTPLocation(
                s("h"), s("u"), s("p"), 25, s("f@x.org"), s("a@x.org"), {}, {}, {}, {}, true, maxKb, allow);
    };
    EXPECT_EQ(build(false, 1), s("[SMTP]h|u|p|25|f@x.org|a@x.org|||||-1|1"));
    EXPECT_FALSE(parseSMTPLocation(build(false, 1)).allowPlainLogin) << "field 12 is \"1\", not field 13";
    EXPECT_FALSE(parseSMTPLocation(build(false, -1)).allowPlainLogin);
    EXPECT_EQ(build(true, 1), s("[SMTP]h|u|p|25|f@x.org|a@x.org|||||-1|1|-1"));
    const SmtpLocation allowed = parseSMTPLocation(build(true, 7));
    EXPECT_TRUE(allowed.allowPlainLogin);
    EXPECT_EQ(allowed.maxAttachmentKb, 7);
    EXPECT_FALSE(parseSMTPLocation(s("[SMTP]h|u|p|25|f@x.org|a@x.org|||||-1|1|")).allowPlainLogin);
    EXPECT_EQ(redactLocation(build(true, 1)), s("[SMTP]h|u|*****|25|f@x.org|a@x.org|||||-1|1|-1"));
}

TEST(MailText, Expansion)
{
    SmtpMessageArgs args = baseArgs();
    const struct {
        const char *text;
        const char *expanded;
    } cases[] = {
        { "File %FN done", "File report.txt done" },
        { "%fn stays", "%fn stays" },
        { "%FN:1-3: cut", "rep cut" },
        { "%SD:yyyy: year", "2026 year" },
        { "unknown %XY stays", "unknown %XY stays" },
        { "%FW.%FE in %IS", "report.txt in a/b" },
        { "%ID and %OD", "/src/ and /out/" },
        { "%FN %FN twice", "report.txt report.txt twice" },
        { "100% sure", "100% sure" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(expandMailText(s(c.text), args), s(c.expanded)) << c.text;

    // A value holding a code is not expanded again, and the expansion ends.
    args.fileName = s("50%FN.txt");
    EXPECT_EQ(expandMailText(s("%FN"), args), s("50%FN.txt"));
    // An empty value leaves the placeholder.
    args.fileName.clear();
    EXPECT_EQ(expandMailText(s("[%FN]"), args), s("[%FN]"));
    // A remote folder reaches a mail without its password.
    args.writeDir = s("[SMTP]mail.x.org|anna|secret|25|f@x.org|a@x.org||||||-1|0");
    args.readDir = s("[FTP]anna:secret@ftp.x.org:21/in");
    const QString expanded = expandMailText(s("%OD %ID"), args);
    EXPECT_FALSE(expanded.contains(s("secret"))) << expanded.toStdString();
}

class SendSmtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(s("report.txt"));
    }
    SmtpMessageArgs argsFor(const SmtpPeer &peer)
    {
        SmtpMessageArgs args = baseArgs();
        args.own.host = s("127.0.0.1");
        args.own.port = peer.port();
        args.addressSetup = s("Sender <f@x.org>;a@x.org,b@x.org;c@x.org;hidden@x.org");
        args.subject = s("Copied %FN");
        args.body = s("first line\r\n.\r\nlast line");
        args.attach = true;
        args.attachmentPath = m_file;
        args.security.caFile = peer.certFile();
        args.readTimeoutMs = 20000;
        return args;
    }
    void writeAttachment(qint64 size)
    {
        QByteArray data(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 37 + 11);
        test::writeFile(m_file, data);
        m_data = data;
    }

    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_data;
};

TEST_F(SendSmtp, EnvelopeHeadersBodyAndAttachment)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({ s("--auth"), s("anna:secret") }, true)) << "aiosmtpd did not start";
    writeAttachment(1024);
    SmtpMessageArgs args = argsFor(peer);
    args.own.user = s("anna");
    args.own.password = s("secret");
    args.maxAttachmentKb = 1;
    args.fileSize = 1024;
    test::TraceCapture trace;
    const SmtpSendOutcome outcome = sendSMTPMessage(args);
    ASSERT_TRUE(outcome.sent) << trace.lines().join(u'\n').toStdString() << peer.log().toStdString();
    EXPECT_FALSE(outcome.attachmentDropped);
    ASSERT_EQ(peer.savedCount(), 1);
    EXPECT_EQ(
        peer.envelope(1), (QStringList { s("f@x.org"), s("a@x.org"), s("b@x.org"), s("c@x.org"), s("hidden@x.org") }));
    const QByteArray raw = peer.message(1);
    EXPECT_FALSE(raw.contains("hidden@x.org")) << "Bcc only in the envelope";
    Result<mail::ParsedMail> parsed = mail::parseMailMessage(raw);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().subject, s("Copied report.txt"));
    ASSERT_EQ(parsed.value().parts.size(), 2);
    EXPECT_EQ(parsed.value().parts[0].data, QByteArray("first line\r\n.\r\nlast line"));
    EXPECT_EQ(parsed.value().parts[1].fileName, s("report.txt"));
    EXPECT_EQ(parsed.value().parts[1].data, m_data);
    const QString lines = trace.lines().join(u'\n');
    EXPECT_TRUE(lines.contains(s("Rule 1 OnSuccess SendSMTPMsg, SetupPart: %FN")));
    EXPECT_TRUE(lines.contains(s("Rule 1 OnSuccess SendSMTPMsg, Result: report.txt")));
    EXPECT_TRUE(lines.contains(s("Rule 1 OnSuccessSendSMTPMsg Send Message OK")));
    EXPECT_FALSE(lines.contains(s("secret"))) << "no password in the trace";
    EXPECT_FALSE(lines.contains(QString::fromLatin1(QByteArray("secret").toBase64())));
}

TEST_F(SendSmtp, SizeLimitDropsTheAttachmentAndSaysSo)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({}, true)) << "aiosmtpd did not start";
    writeAttachment(1025);
    SmtpMessageArgs args = argsFor(peer);
    args.maxAttachmentKb = 1;
    args.fileSize = 1025;
    const SmtpSendOutcome outcome = sendSMTPMessage(args);
    EXPECT_TRUE(outcome.sent);
    EXPECT_TRUE(outcome.attachmentDropped) << "a delivery must not count this mail as the file delivered";
    ASSERT_EQ(peer.savedCount(), 1);
    EXPECT_EQ(mail::parseMailMessage(peer.message(1)).value().parts.size(), 1);

    // A limit of 2097152 KB and more is 2 GiB and more in bytes, not a 32-bit overflow.
    args.maxAttachmentKb = 2097152;
    const SmtpSendOutcome large = sendSMTPMessage(args);
    EXPECT_TRUE(large.sent);
    EXPECT_FALSE(large.attachmentDropped);
    ASSERT_EQ(peer.savedCount(), 2);
    EXPECT_EQ(mail::parseMailMessage(peer.message(2)).value().parts.size(), 2);

    // An unreadable attachment: the mail goes without it, and says so too.
    args.attachmentPath = m_dir.filePath(s("missing.bin"));
    args.maxAttachmentKb = 0;
    const SmtpSendOutcome missing = sendSMTPMessage(args);
    EXPECT_TRUE(missing.sent);
    EXPECT_TRUE(missing.attachmentDropped);
}

TEST_F(SendSmtp, HostileFileNameCannotAddHeaders)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({}, true)) << "aiosmtpd did not start";
    const QString name = s("a\r\nBcc: evil@x.org\r\nX-Evil: 1.txt");
    m_file = m_dir.filePath(name);
    writeAttachment(10);
    SmtpMessageArgs args = argsFor(peer);
    args.fileName = name;
    ASSERT_TRUE(sendSMTPMsg(args));
    ASSERT_EQ(peer.savedCount(), 1);
    EXPECT_FALSE(peer.envelope(1).contains(s("evil@x.org")));
    const QByteArray raw = peer.message(1);
    EXPECT_FALSE(raw.contains("\nBcc:"));
    EXPECT_FALSE(raw.contains("\nX-Evil:"));
    Result<mail::ParsedMail> parsed = mail::parseMailMessage(raw);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().subject, s("Copied a  Bcc: evil@x.org  X-Evil: 1.txt"));
    EXPECT_EQ(parsed.value().parts[1].data, m_data);
}

TEST_F(SendSmtp, FailuresAnswerFalse)
{
    SmtpPeer peer;
    ASSERT_TRUE(peer.start({ s("--auth"), s("anna:secret") })) << "aiosmtpd did not start";
    writeAttachment(10);
    SmtpMessageArgs args = argsFor(peer);
    args.security.caFile.clear();

    args.enabled = false;
    EXPECT_FALSE(sendSMTPMsg(args)) << "disabled";
    args.enabled = true;

    // A user name over a server without TLS: no login, no mail, unless allowed.
    args.own.user = s("anna");
    args.own.password = s("secret");
    test::TraceCapture trace;
    EXPECT_FALSE(sendSMTPMsg(args));
    EXPECT_TRUE(trace.lines().join(u'\n').contains(s("SendSMTPMsg Exception: ")));
    args.security.allowClearTextLogin = true;
    EXPECT_TRUE(sendSMTPMsg(args));
    args.own.password = s("wrong");
    EXPECT_FALSE(sendSMTPMsg(args));

    // The common server when asked for; an empty user sends without AUTH.
    args.useCommon = true;
    args.common = { s("127.0.0.1"), peer.port(), {}, {} };
    EXPECT_TRUE(sendSMTPMsg(args));

    // A closed port answers false within the connect time-out.
    args.common.port = test::PeerProcess::freePort();
    args.connectTimeoutMs = 3000;
    EXPECT_FALSE(sendSMTPMsg(args));

    // No recipient at all, or an address that is none.
    args.useCommon = false;
    args.addressSetup = s("f@x.org;;;");
    EXPECT_FALSE(sendSMTPMsg(args));
    args.addressSetup = s("f@x.org;not an address;;");
    EXPECT_FALSE(sendSMTPMsg(args));
    EXPECT_EQ(peer.savedCount(), 2);
}

// An internal relay without TLS that asks for AUTH: each server's own
// "Allow login without TLS" lets the password go, the rule's for its own
// server and the common one for the common server; without it the refusal
// names the setting.
TEST_F(SendSmtp, EachServerSettingAllowsALoginWithoutTls)
{
    SmtpPeer relay;
    ASSERT_TRUE(relay.start({ s("--auth"), s("anna:secret") })) << "aiosmtpd did not start";
    writeAttachment(10);
    SmtpMessageArgs args = argsFor(relay);
    args.security.caFile.clear();
    args.own.user = s("anna");
    args.own.password = s("secret");
    args.common = args.own;

    test::TraceCapture trace;
    EXPECT_FALSE(sendSMTPMsg(args));
    EXPECT_TRUE(trace.lines().join(u'\n').contains(s("\"Allow login without TLS\"")));
    args.common.allowPlainLogin = true; // not the server in use
    EXPECT_FALSE(sendSMTPMsg(args));
    args.own.allowPlainLogin = true;
    EXPECT_TRUE(sendSMTPMsg(args));

    args.useCommon = true;
    args.common.allowPlainLogin = false;
    EXPECT_FALSE(sendSMTPMsg(args));
    args.common.allowPlainLogin = true;
    EXPECT_TRUE(sendSMTPMsg(args));
    EXPECT_EQ(relay.savedCount(), 2);
}

// A 50 MB attachment is written from its file into a spool file and sent
// from there in pieces: the heap grows by buffers, not by the attachment
// (it held the file, its copy, the base64 text twice and the stuffed text,
// about five and a half times the attachment, before).
TEST_F(SendSmtp, ALargeAttachmentIsNeverHeldInMemory)
{
    if (!test::heap_peak::available())
        GTEST_SKIP() << "needs a sanitizer build for the allocation hooks";
    SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << "aiosmtpd did not start";
    writeAttachment(50 << 20);
    SmtpMessageArgs args = argsFor(peer);
    args.security.caFile.clear();
    args.readTimeoutMs = 120000;
    const QByteArray expected = m_data;
    m_data.clear();
    m_data.squeeze();

    test::heap_peak::start();
    const SmtpSendOutcome outcome = sendSMTPMessage(args);
    const std::int64_t peak = test::heap_peak::stop();
    std::printf("heap peak while sending a 50 MB attachment: %lld bytes\n", static_cast<long long>(peak));

    ASSERT_TRUE(outcome.sent) << peer.log().toStdString();
    EXPECT_FALSE(outcome.attachmentDropped);
    ASSERT_EQ(peer.savedCount(), 1);
    // The attachment's base64 from its part's blank line to the closing
    // boundary (vmime's parser would take minutes for 68 MB under the sanitizers).
    const QByteArray raw = peer.message(1);
    const qsizetype part = raw.indexOf("filename=");
    ASSERT_GT(part, 0);
    const qsizetype begin = raw.indexOf("\r\n\r\n", part) + 4;
    const qsizetype end = raw.indexOf("\r\n--", begin);
    ASSERT_GT(end, begin);
    QByteArray encoded = raw.mid(begin, end - begin);
    encoded.replace("\r\n", "");
    EXPECT_TRUE(QByteArray::fromBase64(encoded) == expected);
    EXPECT_LT(peak, std::int64_t { 16 } << 20);
}
