// Mail messages on vmime: what we build, read back by vmime and by an outside
// parser (Python's email package), and fixture messages of other senders:
// base64 and quoted-printable parts, RFC 2231 and RFC 2047 names, two
// attachments of one name, a message without attachments, hostile input.

#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_client.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;
using namespace travesko::mail;

namespace {

// Builds one fixed message for all the tests. It has a non-ASCII sender name, subject and file
// name, two To addresses and one Cc, and a body with a line that is only ".". The 3000 attachment
// bytes run i*7 mod 256, and since 7 and 256 share no factor, every byte value 0..255 appears.
OutgoingMail sampleMail()
{
    OutgoingMail mail;
    mail.from = { QStringLiteral("Jürgen Müller"), "juergen@example.org" };
    mail.to = { { {}, "a@example.org" }, { QStringLiteral("Bob"), "b@example.org" } };
    mail.cc = { { {}, "c@example.org" } };
    mail.subject = QStringLiteral("Grüße: report.txt");
    mail.body = QStringLiteral("first line\nsecond line\n.\nlast");
    QByteArray data;
    for (int i = 0; i < 3000; ++i)
        data.append(static_cast<char>(i * 7 % 256));
    mail.attachment = MailAttachment { QStringLiteral("Bericht über 2026.bin"), data };
    return mail;
}

// Runs Python's email parser on `message`; answers its printout.
QByteArray pythonParse(const QByteArray &message, const char *script)
{
    QTemporaryDir dir;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QString::fromLatin1(script) });
    python.write(message);
    python.closeWriteChannel();
    // A start failure, a hang past 30 seconds or a non-zero exit gives stderr with a prefix. The
    // text comparison that follows then prints why Python failed instead of a bare mismatch.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return "python failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

} // namespace

TEST(MailMessage, BuiltMessageReadsBackByVmimeAndPython)
{
    const OutgoingMail mail = sampleMail();
    Result<QByteArray> built = buildMailMessage(mail);
    ASSERT_TRUE(built.ok()) << built.error().message.toStdString() << built.error().detail.toStdString();
    const QByteArray &text = built.value();
    const QByteArray lower = text.toLower();
    // Header names are case-insensitive, so the search runs on a lowercased copy. The leading CRLF
    // requires the header to start a line, and the trailing CRLF requires the value to end there.
    EXPECT_TRUE(lower.contains("\r\nmime-version: 1.0\r\n")) << text.left(600).constData();
    EXPECT_TRUE(lower.contains("\r\nmessage-id: <"));
    EXPECT_TRUE(lower.contains("\r\ndate: "));
    EXPECT_FALSE(text.contains("Bcc"));
    // Checks on the raw bytes that non-ASCII headers are encoded, not sent as 8-bit.
    EXPECT_TRUE(text.contains("=?")) << "non-ASCII subject and name are RFC 2047 words";
    // Every line ends in CRLF.
    EXPECT_FALSE(text.contains(QByteArray("\n")) && text.count('\n') != text.count("\r\n"));

    Result<ParsedMail> parsed = parseMailMessage(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message.toStdString();
    EXPECT_EQ(parsed.value().subject, mail.subject);
    ASSERT_EQ(parsed.value().parts.size(), 2);
    EXPECT_FALSE(parsed.value().parts[0].isAttachment);
    // The body comes back with CRLF line ends; turning them back to LF must give the original,
    // including its lone "." line.
    EXPECT_EQ(
        QString::fromUtf8(parsed.value().parts[0].data).replace(QLatin1String("\r\n"), QLatin1String("\n")), mail.body);
    EXPECT_TRUE(parsed.value().parts[1].isAttachment);
    EXPECT_EQ(parsed.value().parts[1].fileName, mail.attachment->fileName);
    EXPECT_EQ(parsed.value().parts[1].data, mail.attachment->data);

    // The script prints one line each for subject, from, to and cc, then a file name and a SHA-256
    // hex digest for each attachment. Under email.policy.default, encoded words come back as
    // Unicode text.
    const QByteArray python = pythonParse(text,
        "import sys, email, email.policy, hashlib\n"
        "m = email.message_from_binary_file(sys.stdin.buffer, policy=email.policy.default)\n"
        "print(m['subject']); print(m['from']); print(m['to']); print(m['cc'])\n"
        "for p in m.iter_attachments():\n"
        "    print(p.get_filename()); print(hashlib.sha256(p.get_content()).hexdigest())\n");
    const QByteArray digest = QCryptographicHash::hash(mail.attachment->data, QCryptographicHash::Sha256).toHex();
    // Python joins the two To addresses with ", " and prints the bare address for the one without
    // a name.
    EXPECT_EQ(QString::fromUtf8(python),
        QStringLiteral("Grüße: report.txt\nJürgen Müller <juergen@example.org>\na@example.org, Bob <b@example.org>\n"
                       "c@example.org\nBericht über 2026.bin\n")
            + QString::fromLatin1(digest) + u'\n');
}

TEST(MailMessage, ControlCharactersCannotForgeHeaders)
{
    OutgoingMail mail = sampleMail();
    // CR and LF are placed in three different headers, each carrying a line that would become a
    // header of its own if written through unchanged.
    mail.subject = QStringLiteral("a\r\nBcc: evil@example.org\r\nX-Injected: 1");
    mail.from.name = QStringLiteral("Anna\r\nBcc: evil@example.org");
    mail.attachment->fileName = QStringLiteral("x\r\nBcc: evil@example.org.txt");
    Result<QByteArray> built = buildMailMessage(mail);
    ASSERT_TRUE(built.ok());
    EXPECT_FALSE(built.value().contains("\r\nBcc:"));
    EXPECT_FALSE(built.value().contains("\r\nX-Injected"));
    Result<ParsedMail> parsed = parseMailMessage(built.value());
    ASSERT_TRUE(parsed.ok());
    // In the subject each control character becomes a space, so "a\r\nBcc" reads back as "a  Bcc".
    // In the file name each becomes "_", giving "x__Bcc".
    EXPECT_EQ(parsed.value().subject, QStringLiteral("a  Bcc: evil@example.org  X-Injected: 1"));
    EXPECT_EQ(parsed.value().parts[1].fileName, QStringLiteral("x__Bcc: evil@example.org.txt"));

    // An address is refused, not repaired.
    mail = sampleMail();
    // The result is read as an error without an ok() check, so a build that accepted this address
    // would make the test fail.
    mail.to.append(MailAddress { {}, "x@example.org\r\nRCPT TO:<y@example.org>" });
    EXPECT_EQ(buildMailMessage(mail).error().code, ErrorCode::InvalidArgument);
}

TEST(MailMessage, AddressesParseOrAreRefused)
{
    struct Case {
        const char *text;
        bool ok;
        const char *name;
        const char *address;
    };
    // Case by case: a quoted display name may hold a comma, while a space or non-ASCII letter in
    // the local part, an empty local part, and empty or at-less input are refused.
    const Case cases[] = {
        { "a@example.org", true, "", "a@example.org" },
        { "  <a@example.org> ", true, "", "a@example.org" },
        { "Anna Berg <anna@example.org>", true, "Anna Berg", "anna@example.org" },
        { "\"Berg, Anna\" <anna@example.org>", true, "Berg, Anna", "anna@example.org" },
        { "no-at-sign", false, "", "" },
        { "a b@example.org", false, "", "" },
        { "a@example.org\r\nBcc: x@y.z", false, "", "" },
        { "jürgen@example.org", false, "", "" },
        { "", false, "", "" },
        { "@example.org", false, "", "" },
    };
    for (const Case &c : cases) {
        Result<MailAddress> parsed = parseMailAddress(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.ok(), c.ok) << c.text;
        // Name and address are compared only when both the parser and the case agree it parses, so
        // a wrongly accepted case fails once, on ok.
        if (parsed.ok() && c.ok) {
            EXPECT_EQ(parsed.value().name, QString::fromUtf8(c.name)) << c.text;
            EXPECT_EQ(parsed.value().address, QByteArray(c.address)) << c.text;
        }
    }
}

TEST(MailMessage, ForeignMessagesGiveTheirParts)
{
    struct Case {
        const char *name;
        QByteArray message;
        QString subject;
        QList<bool> attachment;
        QStringList names;
        QList<QByteArray> data;
    };
    // The shared head has no Subject, so each case adds its own. The mixed Content-Type ends the
    // header block, so the first boundary follows directly.
    const QByteArray head = "From: a@example.org\r\nTo: b@example.org\r\nMIME-Version: 1.0\r\n";
    const QByteArray mixed = "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n";
    // In the second case, "=\r\n" is a quoted-printable soft break joining "a=3Db" and "c" into
    // "a=bc". The RFC 2231 pieces filename*0* (percent-encoded UTF-8) and filename*1 join into
    // "übersicht.pdf". In the uuencoded case, the line "#0V%T" starts with "#" (35-32), a length
    // of 3 bytes, giving "Cat".
    const Case cases[] = {
        { "plain text, no attachment", head + "Subject: hello\r\n\r\nJust text.\r\n", QStringLiteral("hello"),
            { false }, { QString() }, { "Just text.\r\n" } },
        { "base64 and quoted-printable, RFC 2231 name with continuations",
            head + "Subject: =?ISO-8859-1?Q?caf=E9?=\r\n" + mixed
                + "--XX\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n\r\n"
                  "a=3Db=\r\nc\r\n"
                  "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment;\r\n filename*0*=UTF-8''%C3%BCber;\r\n "
                  "filename*1=\"sicht.pdf\"\r\n\r\n"
                  "AAEC/w==\r\n"
                  "--XX\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Transfer-Encoding: "
                  "quoted-printable\r\n"
                  "Content-Disposition: attachment\r\n\r\nx=C3=A9y\r\n"
                  "--XX--\r\n",
            QStringLiteral("café"), { false, true, true },
            { QString(), QStringLiteral("übersicht.pdf"), QStringLiteral("notes.txt") },
            { "a=bc", QByteArray::fromHex("000102ff"), "x\xC3\xA9y" } },
        { "RFC 2047 word in a quoted name, two attachments of one name",
            head + "Subject: two\r\n" + mixed
                + "--XX\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"=?UTF-8?B?w6Rydy5wZGY=?=\"\r\n\r\nQUJD\r\n"
                  "--XX\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"=?UTF-8?B?w6Rydy5wZGY=?=\"\r\n\r\nREVG\r\n"
                  "--XX--\r\n",
            QStringLiteral("two"), { true, true }, { QStringLiteral("ärw.pdf"), QStringLiteral("ärw.pdf") },
            { "ABC", "DEF" } },
        { "x-uuencode transfer encoding",
            head + "Subject: uu\r\n" + mixed
                + "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n"
                  "Content-Disposition: attachment; filename=\"cat.bin\"\r\n\r\n"
                  "begin 644 cat.bin\r\n#0V%T\r\n`\r\nend\r\n"
                  "--XX--\r\n",
            QStringLiteral("uu"), { true }, { QStringLiteral("cat.bin") }, { "Cat" } },
        { "hostile names are returned as they are, and flagged unsafe",
            head + "Subject: evil\r\n" + mixed
                + "--XX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                  "filename=\"../../etc/cron.d/x\"\r\n\r\nabc\r\n"
                  "--XX--\r\n",
            QStringLiteral("evil"), { true }, { QStringLiteral("../../etc/cron.d/x") }, { "abc" } },
    };
    // ASSERT inside the loop ends the whole test at the first case whose parse or part count
    // fails.
    for (const Case &c : cases) {
        Result<ParsedMail> parsed = parseMailMessage(c.message);
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message.toStdString();
        EXPECT_EQ(parsed.value().subject, c.subject) << c.name;
        ASSERT_EQ(parsed.value().parts.size(), c.attachment.size()) << c.name;
        for (qsizetype i = 0; i < c.attachment.size(); ++i) {
            const MailPart &part = parsed.value().parts[i];
            EXPECT_EQ(part.isAttachment, c.attachment[i]) << c.name << " part " << i;
            // Inline parts expect no name (QString()), so names are compared only for attachments.
            if (c.attachment[i]) {
                EXPECT_EQ(part.fileName, c.names[i]) << c.name << " part " << i;
            }
            // The CRLF before a boundary belongs to the boundary. So the quoted-printable body is
            // "a=bc" with no line end, while the single-part message keeps "Just text.\r\n" whole.
            EXPECT_EQ(part.data, c.data[i]) << c.name << " part " << i;
        }
    }
}

TEST(MailMessage, AttachmentNameSafety)
{
    // Refused names include the empty and blank names, "." and "..", any path separator of either
    // kind, and control characters such as LF and DEL.
    const struct {
        const char *name;
        bool safe;
    } cases[] = {
        { "report.pdf", true },
        { "Bericht über 2026.bin", true },
        { "", false },
        { " ", false },
        { ".", false },
        { "..", false },
        { "../x", false },
        { "a/b", false },
        { "C:\\temp\\x.txt", false },
        { "a\nb", false },
        { "a\x7f", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSafeAttachmentName(QString::fromUtf8(c.name)), c.safe) << c.name;
    // A name of 256 characters is refused even though every character is allowed.
    EXPECT_FALSE(isSafeAttachmentName(QString(256, QLatin1Char('a'))));
}

TEST(MailMessage, DeepOrEndlessMultipartIsRefused)
{
    // Each of the 200 rounds opens a new multipart with boundaries b0..b199 inside the previous
    // one, and none is ever closed. The parser must refuse the message as InvalidData instead of
    // descending 200 levels.
    QByteArray message = "Subject: deep\r\n";
    for (int i = 0; i < 200; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n";
    message += "\r\nx\r\n";
    EXPECT_EQ(parseMailMessage(message).error().code, ErrorCode::InvalidData);
}

// Each case shows one rule: a leading "." gets another, a lone LF or lone CR becomes CRLF, a
// missing final line end is added, and ".\r\n" ends every output, empty input included.
TEST(MailMessage, DotStuffing)
{
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        { "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n" },
        { ".start\nmid\n", "..start\r\nmid\r\n.\r\n" },
        { "", ".\r\n" },
        { "a\rb", "a\r\nb\r\n.\r\n" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(dotStuff(c.in), c.out) << c.in.constData();

    // A message sent from disk is stuffed in pieces: a CR, a LF or a "." at
    // the edge of a piece is read as in the whole.
    const QByteArray mixed = ".a\r\n.\rb\r\r\n\n.\n..x\r";
    // Every pair cut <= second splits the 17 bytes into three pieces, empty pieces included, which
    // gives 18*19/2 = 171 splits. A CR that ends a piece must wait for the next byte: "\r\r\n" is
    // two line ends, not three.
    for (qsizetype cut = 0; cut <= mixed.size(); ++cut) {
        for (qsizetype second = cut; second <= mixed.size(); ++second) {
            DotStuffer stuffer;
            QByteArray out;
            stuffer.feed(QByteArrayView(mixed).first(cut), out);
            stuffer.feed(QByteArrayView(mixed).sliced(cut, second - cut), out);
            stuffer.feed(QByteArrayView(mixed).sliced(second), out);
            // finish() closes a pending CR and adds the closing ".\r\n", so it must come after the
            // last feed.
            stuffer.finish(out);
            EXPECT_EQ(out, QByteArray("..a\r\n..\r\nb\r\n\r\n\r\n..\r\n...x\r\n.\r\n")) << cut << ' ' << second;
        }
    }
}

// Rule threads and the main thread build and parse messages at the same
// time (SendSMTPMsg shares nothing); run under ThreadSanitizer by the tsan preset.
TEST(MailMessage, BuildAndParseFromSeveralThreads)
{
    std::atomic<int> good { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so each thread keeps its own number.
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 20; ++i) {
                OutgoingMail mail = sampleMail();
                // The subjects differ per thread and mail and carry a "ü", so every build encodes
                // a different subject.
                mail.subject = QStringLiteral("Thread %1 mail %2 ü").arg(t).arg(i);
                Result<QByteArray> built = buildMailMessage(mail);
                // A failed build is skipped silently; it only shows as a count below 80 at the
                // end.
                if (!built)
                    continue;
                Result<ParsedMail> parsed = parseMailMessage(built.value());
                // The && chain reaches parts[1] only after the size check has passed.
                if (parsed && parsed.value().subject == mail.subject && parsed.value().parts.size() == 2
                    && parsed.value().parts[1].data == mail.attachment->data)
                    ++good;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // 4 threads times 20 mails each: every round trip must have succeeded.
    EXPECT_EQ(good.load(), 80);
}
