// Location kinds, the FTP/SFTP location parser and the same-server tests.

#include "common/paths/locations.h"

#include "platform/compat/cp1252.h"

#include <QStringList>

#include <random>

#include <gtest/gtest.h>

using namespace travesko;

namespace {

struct ParseCase {
    QString location;
    FtpLocation expected;
};

void expectParts(const FtpLocation &actual, const FtpLocation &expected, const QString &location)
{
    EXPECT_EQ(actual.user, expected.user) << qPrintable(location);
    EXPECT_EQ(actual.password, expected.password) << qPrintable(location);
    EXPECT_EQ(actual.host, expected.host) << qPrintable(location);
    EXPECT_EQ(actual.port, expected.port) << qPrintable(location);
    EXPECT_EQ(actual.directory, expected.directory) << qPrintable(location);
}

} // namespace

TEST(Locations, Kinds)
{
    struct KindCase {
        QString location;
        bool local, ftp, sftp;
    };
    const KindCase cases[] = {
        { QStringLiteral("/data/in"), true, false, false }, { QStringLiteral("[FTP]u:p@h:21/"), false, true, false },
        { QStringLiteral("[SFTP]u:p@h:22/"), false, false, true }, { QStringLiteral("[SMTP]a|b"), false, false, false },
        { QStringLiteral("[PS] Pascal Script On Output"), false, false, false },
        { QStringLiteral("[POP3]%HN:h:%PN:110:..."), true, false, false },
        { QStringLiteral("[AUTO]"), true, false, false },
        { QStringLiteral("[ftp]u:p@h:21/"), true, false, false }, // prefixes compare with case
        { QStringLiteral(" [FTP]u:p@h:21/"), true, false, false }, // only at the first character
    };
    for (const KindCase &c : cases) {
        EXPECT_EQ(isLocalLocation(c.location), c.local) << qPrintable(c.location);
        EXPECT_EQ(isFtpLocation(c.location), c.ftp) << qPrintable(c.location);
        EXPECT_EQ(isSFtpLocation(c.location), c.sftp) << qPrintable(c.location);
    }
}

TEST(Locations, ParseTable)
{
    const ParseCase cases[] = {
        { QStringLiteral("[FTP]anna:secret@ftp.example.org:2121/in/today"),
            { QStringLiteral("anna"), QStringLiteral("secret"), QStringLiteral("ftp.example.org"), 2121,
                QStringLiteral("in/today") } },
        // The root directory gives an empty directory; no port gives 21.
        { QStringLiteral("[FTP]u:p@host/"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("host"), 21, {} } },
        // "@" and ":" inside the password; the host follows the last "@".
        { QStringLiteral("[FTP]u:p@ss:w@rd@host:21/dir"),
            { QStringLiteral("u"), QStringLiteral("p@ss:w@rd"), QStringLiteral("host"), 21, QStringLiteral("dir") } },
        // "@" in the directory's last segment stays in the directory.
        { QStringLiteral("[FTP]u:p@host:21/a/mail@x"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("host"), 21, QStringLiteral("a/mail@x") } },
        // "@" in an earlier segment is taken as the separator.
        { QStringLiteral("[FTP]u:p@host:21/a@b/c"),
            { QStringLiteral("u"), QStringLiteral("p@host:21/a"), QStringLiteral("b"), 21, QStringLiteral("c") } },
        // An account without ":" is all user name.
        { QStringLiteral("[FTP]anna@host:21/x"),
            { QStringLiteral("anna"), {}, QStringLiteral("host"), 21, QStringLiteral("x") } },
        // No ":" anywhere: empty user, the account as password.
        { QStringLiteral("[FTP]secret@host/x"),
            { {}, QStringLiteral("secret"), QStringLiteral("host"), 21, QStringLiteral("x") } },
        // No "/" after the prefix: empty host, port 21, the server text as directory.
        { QStringLiteral("[FTP]u:p@host:21"),
            { QStringLiteral("u"), QStringLiteral("p"), {}, 21, QStringLiteral("host:21") } },
        // A port that is no number gives 21.
        { QStringLiteral("[FTP]u:p@host:abc/x"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("host"), 21, QStringLiteral("x") } },
        // A "/" inside the password counts as the last "/" only when no later one exists.
        { QStringLiteral("[FTP]u:a/b@host:21/in"),
            { QStringLiteral("u"), QStringLiteral("a/b"), QStringLiteral("host"), 21, QStringLiteral("in") } },
        { QStringLiteral("[FTP]"), { {}, {}, {}, 21, {} } },
    };
    for (const ParseCase &c : cases)
        expectParts(parseFtpLocation(c.location), c.expected, c.location);

    // SFTP reads the same fields after its longer prefix, and defaults to 21 too.
    expectParts(parseSFtpLocation(QStringLiteral("[SFTP]u:p@host/up")),
        { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("host"), 21, QStringLiteral("up") },
        QStringLiteral("sftp"));
}

TEST(Locations, DirectoryOnlyForItsKind)
{
    EXPECT_EQ(getFtpLocationDir(QStringLiteral("[FTP]u:p@h:21/in/x")), QStringLiteral("in/x"));
    EXPECT_EQ(getFtpLocationDir(QStringLiteral("[SFTP]u:p@h:21/in/x")), QString());
    EXPECT_EQ(getSFtpLocationDir(QStringLiteral("[SFTP]u:p@h:21/in/x")), QStringLiteral("in/x"));
    EXPECT_EQ(getSFtpLocationDir(QStringLiteral("/local/in")), QString());
}

TEST(Locations, SameServerTable)
{
    const QString base = QStringLiteral("[FTP]Anna:Secret@Ftp.Example.org:21/in");
    struct SameCase {
        QString other;
        bool same;
    };
    const SameCase cases[] = {
        { QStringLiteral("[FTP]Anna:Secret@Ftp.Example.org:21/out/deeper"), true }, // directory ignored
        { QStringLiteral("[FTP]anna:Secret@ftp.example.ORG:21/in"), true }, // host and user case ignored
        { QStringLiteral("[FTP]Anna:secret@Ftp.Example.org:21/in"), false }, // password with case
        { QStringLiteral("[FTP]Anna:Secret@Ftp.Example.org:2121/in"), false },
        { QStringLiteral("[FTP]Anna:Secret@Ftp.Example.org/in"), true }, // missing port is 21
        { QStringLiteral("[FTP]Bob:Secret@Ftp.Example.org:21/in"), false },
        { QStringLiteral("[SFTP]Anna:Secret@Ftp.Example.org:21/in"), false }, // FTP against SFTP
        { QStringLiteral("/in"), false },
    };
    for (const SameCase &c : cases) {
        EXPECT_EQ(sameFtpServer(base, c.other), c.same) << qPrintable(c.other);
        EXPECT_EQ(sameFtpServer(c.other, base), c.same) << qPrintable(c.other);
        EXPECT_EQ(sameServer(parseLocation(base), parseLocation(c.other)), c.same) << qPrintable(c.other);
        EXPECT_EQ(sameServer(parseLocation(c.other), parseLocation(base)), c.same) << qPrintable(c.other);
    }
    EXPECT_TRUE(sameServer(
        parseLocation(QStringLiteral("[SFTP]u:p@H:22/a")), parseLocation(QStringLiteral("[SFTP]U:p@h:22/b"))));
    EXPECT_FALSE(
        sameServer(parseLocation(QStringLiteral("/in")), parseLocation(QStringLiteral("/in")))); // folders: no server
    EXPECT_TRUE(sameSFtpServer(QStringLiteral("[SFTP]u:p@H:22/a"), QStringLiteral("[SFTP]U:p@h:22/b")));
    EXPECT_FALSE(sameSFtpServer(QStringLiteral("[SFTP]u:p@h:22/a"), QStringLiteral("[SFTP]u:P@h:22/a")));
    EXPECT_FALSE(sameSFtpServer(QStringLiteral("[FTP]u:p@h:22/a"), QStringLiteral("[FTP]u:p@h:22/a")));
}

TEST(Locations, KindOfEveryPrefix)
{
    const std::pair<QString, LocationKind> cases[] = {
        { QStringLiteral("/data/in"), LocationKind::Local },
        { QStringLiteral("[AUTO]%DT:Removable:"), LocationKind::Auto },
        { QStringLiteral("[FTP]u:p@h:21/"), LocationKind::Ftp },
        { QStringLiteral("[SFTP]u:p@h:21/"), LocationKind::SFtp },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:0:%TE"), LocationKind::Pop3 },
        { QStringLiteral("[SMTP]h|u|p|25"), LocationKind::Smtp },
        { QStringLiteral("[PS] Pascal Script On Output"), LocationKind::Script },
        { QStringLiteral("[pop3]%HN:h"), LocationKind::Local }, // with case
        { QString(), LocationKind::Local },
    };
    for (const auto &[location, kind] : cases)
        EXPECT_EQ(locationKindOf(location), kind) << qPrintable(location);
}

// The parsed form: every kind, the spacing and case the prefix test takes
// as it stands, and malformed prefixes, which stay local folders as they
// always were. The parts equal what the single-kind parsers give.
TEST(Locations, ParsedFormTable)
{
    struct Case {
        QString text;
        LocationKind kind;
        bool local; // isLocal(): taken as a folder when it is a destination
        bool downloaded; // isDownloaded(): fetched before a scan when it is the source
        FtpLocation server {};
    };
    const auto ftp = [](const char *user, const char *password, const char *host, int port, const char *dir) {
        return FtpLocation { QString::fromUtf8(user), QString::fromUtf8(password), QString::fromUtf8(host), port,
            QString::fromUtf8(dir) };
    };
    const Case cases[] = {
        { QStringLiteral("/data/in"), LocationKind::Local, true, false },
        { QString(), LocationKind::Local, true, false },
        { QStringLiteral("  /data/in "), LocationKind::Local, true, false }, // kept with its spaces
        { QStringLiteral("[FTP]anna:secret@ftp.example.org:2121/in/today"), LocationKind::Ftp, false, true,
            ftp("anna", "secret", "ftp.example.org", 2121, "in/today") },
        { QStringLiteral("[FTP]anna:secret@ftp.example.org/in"), LocationKind::Ftp, false, true,
            ftp("anna", "secret", "ftp.example.org", 21, "in") }, // no port: 21
        { QStringLiteral("[FTP]a:b@h:port/in"), LocationKind::Ftp, false, true,
            ftp("a", "b", "h", 21, "in") }, // a port that is no number: 21
        { QStringLiteral("[FTP] anna:pw@h:21/"), LocationKind::Ftp, false, true,
            ftp(" anna", "pw", "h", 21, "") }, // a space after the prefix belongs to the user
        { QStringLiteral("[FTP]ftp.example.org"), LocationKind::Ftp, false, true,
            ftp("", "", "", 21, "ftp.example.org") }, // no "@" and no "/": all of it is the directory
        { QStringLiteral("[SFTP]anna:se:cr@et@host:22/"), LocationKind::SFtp, false, true,
            ftp("anna", "se:cr@et", "host", 22, "") },
        { QStringLiteral("[POP3]%HN:mail.example:%PN:995:%UN:bob:%PW:pw:%DF:-1:%TE"), LocationKind::Pop3, true, true },
        { QStringLiteral("[AUTO]%DT:Removable:"), LocationKind::Auto, true, false },
        { QStringLiteral("[AUTO]"), LocationKind::Auto, true, false },
        { QStringLiteral("[SMTP]h|u|p|25"), LocationKind::Smtp, false, false },
        { QStringLiteral("[PS] Pascal Script On Output"), LocationKind::Script, false, false },
        // Malformed or differently written prefixes are folders, as ever.
        { QStringLiteral(" [FTP]u:p@h:21/in"), LocationKind::Local, true, false }, // not at the first character
        { QStringLiteral("[ftp]u:p@h:21/in"), LocationKind::Local, true, false }, // compared with case
        { QStringLiteral("[Sftp]u:p@h:22/in"), LocationKind::Local, true, false },
        { QStringLiteral("[FTP u:p@h:21/in"), LocationKind::Local, true, false },
        { QStringLiteral("[FTPS]u:p@h:990/in"), LocationKind::Local, true, false },
        { QStringLiteral("FTP]u:p@h:21/in"), LocationKind::Local, true, false },
    };
    for (const Case &c : cases) {
        const Location parsed = parseLocation(c.text);
        EXPECT_EQ(parsed.kind, c.kind) << qPrintable(c.text);
        EXPECT_EQ(parsed.kind, locationKindOf(c.text)) << qPrintable(c.text);
        EXPECT_EQ(parsed.text, c.text) << qPrintable(c.text);
        EXPECT_EQ(parsed.isLocal(), c.local) << qPrintable(c.text);
        EXPECT_EQ(parsed.isLocal(), isLocalLocation(c.text)) << qPrintable(c.text);
        EXPECT_EQ(parsed.isDownloaded(), c.downloaded) << qPrintable(c.text);
        EXPECT_EQ(parsed.isServer(), c.kind == LocationKind::Ftp || c.kind == LocationKind::SFtp) << qPrintable(c.text);
        expectParts(parsed.server, c.server, c.text);
    }

    // A mailbox is parsed as parsePop3Location parses it; a broken one keeps
    // the defaults from the first missing tag on.
    const Location mailbox = parseLocation(QStringLiteral("[POP3]%HN:mail.example:%PN:995:%UN:bob:%PW:pw:%DF:-1:%TE"));
    EXPECT_EQ(mailbox.mailbox.host, QStringLiteral("mail.example"));
    EXPECT_EQ(mailbox.mailbox.port, 995);
    EXPECT_EQ(mailbox.mailbox.user, QStringLiteral("bob"));
    EXPECT_EQ(mailbox.mailbox.password, QStringLiteral("pw"));
    EXPECT_TRUE(mailbox.mailbox.deleteFlag);
    EXPECT_FALSE(mailbox.mailbox.allowPlainLogin);
    const Location broken = parseLocation(QStringLiteral("[POP3]%HN:h:%PN:x"));
    EXPECT_EQ(broken.kind, LocationKind::Pop3);
    EXPECT_EQ(broken.mailbox.host, QStringLiteral("h"));
    EXPECT_EQ(broken.mailbox.port, kDefaultPop3Port);
    EXPECT_TRUE(broken.mailbox.user.isEmpty());
    // Other kinds carry no mailbox.
    EXPECT_TRUE(parseLocation(QStringLiteral("[FTP]u:p@h:21/")).mailbox.host.isEmpty());
}

TEST(Locations, Pop3ParseTable)
{
    // The caller's values before the parse: every case shows which it keeps.
    const Pop3Location before { QStringLiteral("olduser"), QStringLiteral("oldpw"), QStringLiteral("oldhost"), 7,
        true };
    struct Pop3Case {
        QString location;
        Pop3Location expected;
    };
    const Pop3Case cases[] = {
        { QStringLiteral("[POP3]%HN:mail.example.org:%PN:995:%UN:anna:%PW:s:e@c:%DF:-1:%TE"),
            { QStringLiteral("anna"), QStringLiteral("s:e@c"), QStringLiteral("mail.example.org"), 995, true } },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:0:%TE"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, false } },
        // No "%HN:" at all: nothing is touched.
        { QStringLiteral("[POP3]%PN:110:%UN:u:%PW:p:%DF:0:%TE"), before },
        // No ":%PN:" after the host: nothing is touched either.
        { QStringLiteral("[POP3]%HN:h"), before },
        // No "%DF:": the flag keeps the caller's value.
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p"),
            { QStringLiteral("u"), QStringLiteral("oldpw"), QStringLiteral("h"), 110, true } },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:0"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, true } },
        // Flag texts: true, garbage; a port that is no number gives 110.
        { QStringLiteral("[POP3]%HN:h:%PN:x1:%UN:u:%PW:p:%DF:True:%TE"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, true } },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:yes:%TE"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, false } },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:2:%TE"),
            { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, true } },
    };
    for (const Pop3Case &c : cases) {
        Pop3Location parts = before;
        parsePop3Location(c.location, parts);
        EXPECT_EQ(parts.user, c.expected.user) << qPrintable(c.location);
        EXPECT_EQ(parts.password, c.expected.password) << qPrintable(c.location);
        EXPECT_EQ(parts.host, c.expected.host) << qPrintable(c.location);
        EXPECT_EQ(parts.port, c.expected.port) << qPrintable(c.location);
        EXPECT_EQ(parts.deleteFlag, c.expected.deleteFlag) << qPrintable(c.location);
    }
}

// The login without TLS is a flag after the end tag: locations written before
// it existed read as "off", and a location without it is written exactly as
// before, so older programs read every other field unchanged.
TEST(Locations, Pop3PlainLoginFlag)
{
    const QString old = QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:-1:%TE");
    struct FlagCase {
        QString location;
        bool expected;
    };
    const FlagCase cases[] = {
        { old, false },
        { old + QStringLiteral(":%PL:-1"), true },
        { old + QStringLiteral(":%PL:-1:"), true },
        { old + QStringLiteral(":%PL:0"), false },
        { old + QStringLiteral(":%PL:maybe"), false },
        { old + QStringLiteral(":%PL:"), false },
        // A tag inside the password is part of the password, not the flag.
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:x:%TE:%PL:-1:%DF:0:%TE"), false },
    };
    for (const FlagCase &c : cases) {
        Pop3Location parts;
        parts.allowPlainLogin = !c.expected;
        parsePop3Location(c.location, parts);
        EXPECT_EQ(parts.allowPlainLogin, c.expected) << qPrintable(c.location);
        EXPECT_TRUE(parts.deleteFlag || c.location.contains(QLatin1String("%DF:0"))) << qPrintable(c.location);
    }
    Pop3Location parts { QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("h"), 110, true };
    EXPECT_EQ(buildPop3Location(parts), old);
    parts.allowPlainLogin = true;
    const QString allowed = buildPop3Location(parts);
    EXPECT_EQ(allowed, old + QStringLiteral(":%PL:-1"));
    EXPECT_EQ(redactLocation(allowed), QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:*****:%DF:-1:%TE:%PL:-1"));
    Pop3Location back;
    parsePop3Location(allowed, back);
    EXPECT_TRUE(back.allowPlainLogin);
    EXPECT_TRUE(back.deleteFlag);
    EXPECT_EQ(back.password, QStringLiteral("p"));
}

// Canonical strings built from random fields parse back to the same fields. The
// fields keep to what the entry dialogs let through: no ":" in the user name,
// no ":", "/" or "@" in the host, and "@" in the directory only in its last
// segment (an earlier one is read as the separator, as stored strings expect).
TEST(Locations, RoundTripProperty)
{
    std::mt19937 random(20261213);
    const QString alphabet = QStringLiteral("abcXYZ09 .-_~@:/;%\u00e9\u20ac");
    auto text = [&](int maxLength, const QString &banned) {
        QString s;
        const int length = std::uniform_int_distribution<int>(0, maxLength)(random);
        while (s.size() < length) {
            const QChar c = alphabet[std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random)];
            if (!banned.contains(c))
                s += c;
        }
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        FtpLocation parts;
        parts.user = text(8, QStringLiteral(":"));
        parts.password = text(8, QString());
        parts.host = text(8, QStringLiteral(":/@"));
        if (parts.host.isEmpty())
            parts.host = QStringLiteral("h");
        parts.port = std::uniform_int_distribution<int>(1, 65535)(random);
        QStringList segments;
        const int depth = std::uniform_int_distribution<int>(0, 3)(random);
        for (int i = 0; i < depth; ++i) {
            QString segment = text(6, i + 1 < depth ? QStringLiteral("/@") : QStringLiteral("/"));
            segments << (segment.isEmpty() ? QStringLiteral("d") : segment);
        }
        parts.directory = segments.join(u'/');

        const QString ftp = buildFtpLocation(parts);
        expectParts(parseFtpLocation(ftp), parts, ftp);
        const QString sftp = buildSFtpLocation(parts);
        expectParts(parseSFtpLocation(sftp), parts, sftp);
        // Redacted, the same fields come back with the password replaced.
        FtpLocation redacted = parts;
        if (!redacted.password.isEmpty())
            redacted.password = QString::fromUtf16(kRedactedPassword);
        expectParts(parseFtpLocation(redactLocation(ftp)), redacted, ftp);
    }

    const Pop3Location pop3 { QStringLiteral("u@x"), QStringLiteral("p:w%"), QStringLiteral("h"), 995, true };
    Pop3Location back;
    parsePop3Location(buildPop3Location(pop3), back);
    EXPECT_EQ(back.user, pop3.user);
    EXPECT_EQ(back.password, pop3.password);
    EXPECT_EQ(back.host, pop3.host);
    EXPECT_EQ(back.port, pop3.port);
    EXPECT_EQ(back.deleteFlag, pop3.deleteFlag);
}

TEST(Locations, HiddenPasswords)
{
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // Every byte 1..255 round-trips, the five bytes the code page leaves
    // undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) among them.
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString plain = compat::fromCp1252(all);
    const QString hidden = hideText(plain, key);
    EXPECT_EQ(hidden.size(), plain.size());
    EXPECT_NE(hidden, plain);
    EXPECT_EQ(unhideText(hidden, key), plain);
    EXPECT_EQ(compat::toCp1252(unhideText(hidden, key)), all);

    // The shift itself, with a key whose bytes are known.
    EXPECT_EQ(hideText(QStringLiteral("AAAA"), QStringLiteral("01")), QStringLiteral("qrqr"));
    EXPECT_EQ(compat::toCp1252(hideText(QStringLiteral("\u00ff"), QStringLiteral("1"))), QByteArray("0"));
    EXPECT_EQ(hideText(QString(), key), QString());
    EXPECT_EQ(unhideText(QString(), key), QString());
    EXPECT_EQ(hideText(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    // A character outside the code page comes back as "?".
    EXPECT_EQ(unhideText(hideText(QStringLiteral("a\u0101b"), key), key), QStringLiteral("a?b"));

    // A byte that hides to 0 cannot be stored: 0xD0 + '0' (0x30) = 0x100.
    EXPECT_TRUE(hiddenTextStorable(QStringLiteral("secret\u20ac"), QStringLiteral("0")));
    EXPECT_FALSE(hiddenTextStorable(QStringLiteral("a\u00d0"), QStringLiteral("0")));
}

TEST(Locations, RedactTable)
{
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("[FTP]anna:secret@host:21/in"), QStringLiteral("[FTP]anna:*****@host:21/in") },
        { QStringLiteral("[SFTP]anna:p@ss:w/rd@host:21/a/m@x"), QStringLiteral("[SFTP]anna:*****@host:21/a/m@x") },
        { QStringLiteral("[FTP]secret@host/x"), QStringLiteral("[FTP]*****@host/x") }, // no ":": all password
        { QStringLiteral("[FTP]anna@host:21/x"), QStringLiteral("[FTP]anna@host:21/x") }, // no password
        { QStringLiteral("[FTP]anna:@host:21/x"), QStringLiteral("[FTP]anna:@host:21/x") },
        // The parse takes "p@host:21/a" as the password here; that is what is hidden.
        { QStringLiteral("[FTP]u:p@host:21/a@b/c"), QStringLiteral("[FTP]u:*****@b/c") },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:pw:%DF:0:%TE"),
            QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:*****:%DF:0:%TE") },
        { QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:pw"), QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:pw") },
        { QStringLiteral("[SMTP]smtp.example.org|anna|pw|25|a@b|c@d|||s|b|True|0"),
            QStringLiteral("[SMTP]smtp.example.org|anna|*****|25|a@b|c@d|||s|b|True|0") },
        { QStringLiteral("/data/secret@dir"), QStringLiteral("/data/secret@dir") },
        // Mistyped prefixes are no locations, but their accounts are secrets.
        { QStringLiteral(" [FTP]u:pw@h/d"), QStringLiteral(" [FTP]u:*****@h/d") },
        { QStringLiteral("\t [SFTP]u:pw@h:22/d"), QStringLiteral("\t [SFTP]u:*****@h:22/d") },
        { QStringLiteral("[ftp]u:pw@h/d"), QStringLiteral("[ftp]u:*****@h/d") },
        { QStringLiteral("[FTPS]u:pw@h/d"), QStringLiteral("[FTPS]u:*****@h/d") },
        { QStringLiteral("[sftp]u:pw@h/d"), QStringLiteral("[sftp]u:*****@h/d") },
        { QStringLiteral("[Ftp]pw@h/d"), QStringLiteral("[Ftp]*****@h/d") },
        { QStringLiteral(" [POP3]%HN:h:%PN:110:%UN:u:%PW:pw:%DF:0:%TE"),
            QStringLiteral(" [POP3]%HN:h:%PN:110:%UN:u:%PW:*****:%DF:0:%TE") },
        { QStringLiteral("[smtp]h|anna|pw|25|a@b|c@d|||s|b|True|0"),
            QStringLiteral("[smtp]h|anna|*****|25|a@b|c@d|||s|b|True|0") },
        // Folders that only start with brackets keep their names.
        { QStringLiteral("[2024] reports/in"), QStringLiteral("[2024] reports/in") },
        { QStringLiteral("[a b]u:pw@h/d"), QStringLiteral("[a b]u:pw@h/d") },
        { QStringLiteral("/data/[FTP]u:pw@h/d"), QStringLiteral("/data/[FTP]u:pw@h/d") },
    };
    for (const auto &[location, redacted] : cases)
        EXPECT_EQ(redactLocation(location), redacted) << qPrintable(location);
}

// A location that cannot stand where it stands: the rule refuses it before
// it makes a folder, reads one or connects.
TEST(Locations, FaultsBySide)
{
    using enum LocationFault;
    struct Case {
        const char *text;
        LocationFault asSource;
        LocationFault asDestination;
    };
    const Case cases[] = {
        { "/data/in", None, None },
        { "relative/in", None, None },
        { "[2024] reports", None, None }, // a folder whose name starts with brackets
        { "/data/[FTP]u:pw@h/d", None, None },
        { "[FTP]u:pw@h:21/d", None, None },
        { "[SFTP]u:pw@h:21/", None, None },
        // Mistyped prefixes: the case, leading blanks, an unknown kind with an account.
        { " [FTP]u:pw@h/d", MistypedPrefix, MistypedPrefix },
        { "[ftp]u:pw@h/d", MistypedPrefix, MistypedPrefix },
        { "[FTPS]u:pw@h/d", MistypedPrefix, MistypedPrefix },
        { "[sftp]u:pw@h/d", MistypedPrefix, MistypedPrefix },
        { "[ftp]h/d", MistypedPrefix, MistypedPrefix },
        { " [AUTO]", MistypedPrefix, MistypedPrefix },
        // Kinds that stand on one side only.
        { "[AUTO]", None, WrongSide },
        { "[AUTO]%DT:Removable:", None, WrongSide },
        { "[POP3]%HN:h:%PN:110:%UN:u:%PW:pw:%DF:0:%TE", None, WrongSide },
        { "[SMTP]h|u|pw|25|a@b|c@d|||s|b|True|0", WrongSide, None },
        { "[PS] Pascal Script On Output", WrongSide, None },
        // Servers without a host.
        { "[FTP]host", NoHost, NoHost },
        { "[SFTP]u:pw@/d", NoHost, NoHost },
        { "[FTP]u:pw@ :21/d", NoHost, NoHost },
    };
    for (const Case &c : cases) {
        const Location location = parseLocation(QString::fromUtf8(c.text));
        EXPECT_EQ(locationFault(location, LocationUse::Source), c.asSource) << c.text;
        EXPECT_EQ(locationFault(location, LocationUse::Destination), c.asDestination) << c.text;
    }
}
