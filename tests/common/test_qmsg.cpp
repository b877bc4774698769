// The remote-control message lines: building and reading against the exact
// bytes of the protocol's examples, list payloads, malformed and oversized
// input, the 7-bit transport and the line splitter.

#include "common/remote_control/qmsg.h"
#include "common/remote_control/qmsg_wire.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

using namespace travesko;

namespace {

// Builds test texts from Latin-1 literals.
QString S(const char *text) { return QString::fromLatin1(text); }

} // namespace

TEST(Qmsg, BuildGivesTheExactLines)
{
    struct Case {
        int type, info, rule;
        QString data;
        QString line;
    };
    // A line is "QMSG", 4 hex digits of type, 1 of info, 3 of rule, 4 of data length, then the
    // data; "QMSG0004000C0008" + "1;3;abc;" is type 4, rule 0x00C = 12, 8 data characters. A field
    // too big for its digits, a negative type or data past 0xFFFF characters gives an empty line.
    const Case cases[] = {
        { 1, 1, 0, {}, S("QMSG000110000000") }, // login request
        { 1, 2, 0, qmsgLoginData(S("anonymous"), {}), S("QMSG0001200000112;9;anonymous;0;;") },
        { 2, 2, 0, qmsgListToData({ S("1.2.3.4") }, false), S("QMSG00022000000C1;7;1.2.3.4;") },
        { 2, 3, 0, {}, S("QMSG000230000000") },
        { 3, 1, 0xFFF, {}, S("QMSG00031FFF0000") },
        { 3, 2, 12, qmsgListToData({ S("12"), S("VidaDi 1"), S("VidaDi 1;3") }, false),
            S("QMSG0003200C00203;2;12;8;VidaDi 1;10;VidaDi 1;3;") },
        { 4, 0, 12, qmsgStringToData(S("abc")), S("QMSG0004000C00081;3;abc;") },
        { 5, 0, 12, qmsgStringToData(S("VidaDi 1;28")), S("QMSG0005000C00111;11;VidaDi 1;28;") },
        { 5, 0, 4095, {}, S("QMSG00050FFF0000") },
        { 0xABCD, 0xE, 0xABC, S("x"), S("QMSGABCDEABC0001x") },
        // Out of range: refused, never an over-wide field.
        { 0x10000, 0, 0, {}, {} },
        { 1, 0x10, 0, {}, {} },
        { 1, 0, 0x1000, {}, {} },
        { -1, 0, 0, {}, {} },
        { 4, 0, 1, QString(0x10000, u'a'), {} },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(buildQmsg(c.type, c.info, c.rule, c.data, false), c.line) << c.line.toStdString();
    }
    // 0xFFFF characters is the largest data that fits, giving 16 header characters plus the data.
    EXPECT_EQ(buildQmsg(4, 0, 1, QString(0xFFFF, u'a'), false).size(), 16 + 0xFFFF);
}

TEST(Qmsg, ListPayloads)
{
    struct Case {
        QStringList items;
        QString data;
    };
    const QString item300(300, u'z');
    // Data is the item count, then for each item its decimal length, ";", the item and ";"; items
    // are trimmed before encoding and an empty list gives empty data. Lengths count UTF-16 units,
    // so "café" with a blank and an emoji counts 7.
    const Case cases[] = {
        { {}, {} },
        { { S("abc"), S(" x;y ") }, S("2;3;abc;3;x;y;") },
        { { S(""), S("  ") }, S("2;0;;0;;") },
        { { S("\t a b\r\n") }, S("1;3;a b;") },
        { { item300 }, S("1;300;") + item300 + u';' },
        { { QStringLiteral("caf\u00e9 \U0001F600") }, QStringLiteral("1;7;caf\u00e9 \U0001F600;") },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qmsgListToData(c.items, false), c.data) << c.data.toStdString();
        QStringList trimmed;
        for (const QString &item : c.items)
            trimmed.append(item.trimmed());
        // Reading gives back the trimmed items, so encoding then decoding is lossless only for
        // trimmed input.
        EXPECT_EQ(qmsgDataToList(c.data, false), trimmed) << c.data.toStdString();
    }
    // The header length is hexadecimal while the item length inside is decimal.
    EXPECT_TRUE(buildQmsg(4, 0, 1, qmsgStringToData(item300), false).startsWith(S("QMSG0004000101331;300;")));
    // Empty text gives no data, while blanks trim to one empty item.
    EXPECT_EQ(qmsgStringToData({}), QString());
    EXPECT_EQ(qmsgStringToData(S("   ")), S("1;0;;"));
}

TEST(Qmsg, MalformedPayloadsGiveNoItems)
{
    const char *cases[] = {
        "3;1;a;1;b;", // count 3, two items
        "-2;1;a;1;b;", // negative count
        "2;x;abc;1;b;", // a length that is not a number
        "2;-1;a;1;b;", // a negative length
        "0;1;a;", // count 0
        "abc", // no ";"
        "x;1;a;", // a count that is not a number
        "+1;1;a;", // signs are not numbers here
        "0x1;1;a;", // nor hex
        "999999999999;1;a;", // nor absurd counts
        "2147483647;1;a;", // a huge count with one item
        "",
    };
    for (const char *data : cases) {
        EXPECT_TRUE(qmsgDataToList(S(data), false).isEmpty()) << data;
    }
    // The closing ";" is not checked; an item cut by the end of the text is shorter.
    EXPECT_EQ(qmsgDataToList(S("2;1;aX1;b;"), false), QStringList({ S("a"), S("b") }));
    // The declared length 10 runs past the text, so the item keeps the three characters left.
    EXPECT_EQ(qmsgDataToList(S("1;10;abc"), false), QStringList({ S("abc") }));
    // Many empty items stay linear (no copy of the rest per item).
    QString many = S("30000;");
    for (int i = 0; i < 30000; ++i)
        many += S("0;;");
    EXPECT_EQ(qmsgDataToList(many, false).size(), 30000);
}

TEST(Qmsg, ParseTable)
{
    struct Case {
        const char *line;
        QmsgParse result;
        int type, info, rule, length;
        const char *data;
        const char *lineAfter;
    };
    // The text before the first upper-case "QMSG" is dropped; hex fields that do not parse read as
    // 0 and still give Message, a length field that does not parse gives BadLength, and fewer data
    // characters than the length, or a header cut short, gives Short with what was read. Hex is
    // read in either case, and a Message takes exactly the stated number of data characters.
    const Case cases[] = {
        { "QMSG0004000C00081;3;abc;", QmsgParse::Message, 4, 0, 12, 8, "1;3;abc;", "QMSG0004000C00081;3;abc;" },
        { "> QMSG000110000000", QmsgParse::Message, 1, 1, 0, 0, "", "QMSG000110000000" },
        { "QMSG000110000000QMSG00031FFF0000", QmsgParse::Message, 1, 1, 0, 0, "", nullptr },
        { "qmsg000110000000", QmsgParse::NoTag, 0, 0, 0, 0, "", "qmsg000110000000" },
        { "", QmsgParse::NoTag, 0, 0, 0, 0, "", "" },
        { "QMSGzzzzGxyz0000", QmsgParse::Message, 0, 0, 0, 0, "", nullptr }, // bad fields read 0
        { "QMSG -1 0 +10000", QmsgParse::Message, 0, 0, 0, 0, "", nullptr }, // no signs or blanks
        { "QMSG00040001 003abc", QmsgParse::BadLength, 4, 0, 1, 0, "", nullptr },
        { "QMSG000400010x03abc", QmsgParse::BadLength, 4, 0, 1, 0, "", nullptr },
        { "QMSG00040001zzzz1;3;abc;", QmsgParse::BadLength, 4, 0, 1, 0, "", nullptr },
        { "QMSG00040001000Axyz", QmsgParse::Short, 4, 0, 1, 10, "xyz", nullptr },
        { "QMSG00040001000312345\r", QmsgParse::Message, 4, 0, 1, 3, "123", nullptr },
        { "QMSG00040001000", QmsgParse::Short, 4, 0, 1, 0, "", nullptr }, // cut in the length
        { "QMSG00040001", QmsgParse::Short, 4, 0, 1, 0, "", nullptr },
        { "QMSG0004", QmsgParse::Short, 4, 0, 0, 0, "", nullptr },
        { "QMSG", QmsgParse::Short, 0, 0, 0, 0, "", nullptr },
        { "QMSG00040001ffff", QmsgParse::Short, 4, 0, 1, 0xFFFF, "", nullptr },
    };
    for (const Case &c : cases) {
        QString line = S(c.line);
        QmsgFields f;
        EXPECT_EQ(parseQmsg(line, f, false), c.result) << c.line;
        EXPECT_EQ(f.type, c.type) << c.line;
        EXPECT_EQ(f.typeInfo, c.info) << c.line;
        EXPECT_EQ(f.ruleNumber, c.rule) << c.line;
        EXPECT_EQ(f.dataLength, c.length) << c.line;
        EXPECT_EQ(f.data, S(c.data)) << c.line;
        if (c.lineAfter) {
            EXPECT_EQ(line, S(c.lineAfter)) << c.line;
        }
        // Every result but NoTag leaves the line beginning at the tag.
        EXPECT_TRUE(c.result == QmsgParse::NoTag || line.startsWith(S("QMSG"))) << c.line;
    }
}

TEST(Qmsg, RoundTripThroughTheWire)
{
    const QStringList items = { S(" semi;colon "), S(""), QString(300, u'q'), QStringLiteral("caf\u00e9\U0001F600") };
    // Rule 4094 still fits the three hex digits.
    const QString line = buildQmsg(3, 2, 4094, qmsgListToData(items, false), false);
    // The limit is the longest line the splitter will return.
    QmsgLineSplitter splitter(1 << 17);
    // The wire form ends in CRLF and every byte stays below 128, so characters outside 7-bit ASCII
    // are sent as "?".
    const QByteArray wire = qmsgToWire(line);
    ASSERT_TRUE(wire.endsWith("\r\n"));
    for (const char b : wire) {
        EXPECT_LT(static_cast<unsigned char>(b), 128);
    }
    const QStringList lines = splitter.feed(wire);
    ASSERT_EQ(lines.size(), 1);
    QString received = lines[0];
    QmsgFields f;
    ASSERT_EQ(parseQmsg(received, f, false), QmsgParse::Message);
    EXPECT_EQ(f.ruleNumber, 4094);
    // One "?" per UTF-16 unit outside 7-bit ASCII: the lengths still agree.
    EXPECT_EQ(qmsgDataToList(f.data, false), QStringList({ S("semi;colon"), S(""), QString(300, u'q'), S("caf???") }));
}

TEST(Qmsg, SplitterJoinsBlocksAndDropsOversizedLines)
{
    // Two whole wire lines placed back to back.
    const QByteArray stream = qmsgToWire(S("QMSG0004000C00081;3;abc;")) + qmsgToWire(S("QMSG000110000000"));
    // Every cut of the stream into two blocks gives the same two lines.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        // The splitter keeps an unfinished line between feed calls, so any cut into two blocks
        // yields the same two lines.
        QmsgLineSplitter splitter(64);
        QStringList lines = splitter.feed(QByteArrayView(stream).first(cut));
        lines += splitter.feed(QByteArrayView(stream).sliced(cut));
        EXPECT_EQ(lines, QStringList({ S("QMSG0004000C00081;3;abc;"), S("QMSG000110000000") })) << cut;
    }
    // With a limit of 8, "123456789abc" passes 8 before its LF, so it is dropped and counted once
    // in oversized; "ok\r\n" gives "ok" without its CR, and the byte 0xff gives "?".
    QmsgLineSplitter splitter(8);
    EXPECT_EQ(splitter.feed("123456"), QStringList());
    EXPECT_EQ(splitter.feed("789"), QStringList()); // passes 8 before its LF
    EXPECT_EQ(splitter.feed("abc\nok\r\n\xff\n"), QStringList({ S("ok"), S("?") }));
    EXPECT_EQ(splitter.oversized(), 1);
}

TEST(Qmsg, TracesNeverShowTheLoginData)
{
    // Collects trace lines while in scope; the final true passed to buildQmsg and parseQmsg turns
    // tracing on.
    test::TraceCapture trace;
    const QString secret = S("s3cret-Pass");
    QString line = buildQmsg(1, 2, 0, qmsgLoginData(S("admin"), secret), true);
    QmsgFields f;
    ASSERT_EQ(parseQmsg(line, f, true), QmsgParse::Message);
    QString user, password;
    // The login payload reads back as user and password; a one-item list does not.
    ASSERT_TRUE(qmsgReadLogin(f.data, user, password));
    EXPECT_EQ(password, secret);
    EXPECT_FALSE(qmsgReadLogin(qmsgListToData({ S("one") }, false), user, password));
    ASSERT_FALSE(trace.lines().isEmpty());
    for (const QString &l : trace.lines()) {
        EXPECT_FALSE(l.contains(secret)) << l.toStdString();
    }
    // Login data appears in traces only as the kHiddenData marker.
    EXPECT_TRUE(trace.lines().join(u'\n').contains(QString::fromUtf16(qmsg::kHiddenData)));
    // Other messages trace their data.
    trace.sink->clear();
    line = buildQmsg(4, 0, 1, qmsgStringToData(S("visible")), true);
    EXPECT_TRUE(trace.lines().join(u'\n').contains(S("visible")));
}

// A seeded mutation run over the parser, the list reader and the splitter:
// whatever the bytes, nothing reads past its input and every result keeps
// the guarantees of the header.
TEST(Qmsg, MutatedInputsKeepTheGuarantees)
{
    // A fixed seed makes the 20000 rounds repeat exactly.
    std::mt19937 random(20261213);
    const QString seeds[] = {
        buildQmsg(3, 2, 12, qmsgListToData({ S("12"), S("VidaDi 1"), S("VidaDi 1;3") }, false), false),
        buildQmsg(1, 2, 0, qmsgLoginData(S("anonymous"), S("pw")), false),
        S("QMSG0004000C00081;3;abc;"),
        S("QMSG000110000000"),
    };
    // Tag letters, hex digits, separators, signs, blanks, line ends and one non-ASCII character;
    // the size minus one leaves out the closing zero.
    const char16_t alphabet[] = u"QMSG0123456789ABCDEFabcdef;-+ x\r\n\t\u00e9";
    for (int round = 0; round < 20000; ++round) {
        QString text = seeds[random() % std::size(seeds)];
        const int edits = 1 + int(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = text.isEmpty() ? 0 : qsizetype(random() % std::size_t(text.size()));
            const QChar c(alphabet[random() % (std::size(alphabet) - 1)]);
            // Each edit inserts a character, removes one to four, or overwrites one at a random
            // place.
            switch (random() % 3) {
            case 0:
                text.insert(at, c);
                break;
            case 1:
                if (!text.isEmpty())
                    text.remove(at, 1 + qsizetype(random() % 4));
                break;
            default:
                if (!text.isEmpty())
                    text[at] = c;
            }
        }
        QString line = text;
        QmsgFields f;
        const QmsgParse result = parseQmsg(line, f, false);
        // A Message must start at the tag and hold exactly dataLength characters, never more than
        // kMaxDataLength.
        if (result == QmsgParse::Message) {
            ASSERT_TRUE(line.startsWith(S("QMSG"))) << text.toStdString();
            ASSERT_EQ(f.data.size(), f.dataLength) << text.toStdString();
            ASSERT_LE(f.dataLength, qmsg::kMaxDataLength);
        }
        const QStringList items = qmsgDataToList(text, false);
        for (const QString &item : items) {
            ASSERT_LE(item.size(), text.size());
        }
        QmsgLineSplitter splitter(32);
        // The splitter never returns a line longer than its limit of 32.
        for (const QString &piece : splitter.feed(qmsgToWire(text))) {
            ASSERT_LE(piece.size(), 32);
        }
    }
}
