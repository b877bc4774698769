// The settings store: reading rules, types, the line-break code, encodings, the
// in-memory start-up mode, atomic saves and writers on several threads.

#include "platform/compat/limits.h"
#include "platform/ini/ini_document.h"
#include "platform/ini/ini_file.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::ini;
using travesko::test::readFile;
using travesko::test::writeFile;

namespace {

const QString kOptions = QStringLiteral("Options");

QString fixturePath(const QString &name) { return travesko::test::testDataDir() + QStringLiteral("/ini/") + name; }

QString u(const char16_t *text) { return QString::fromUtf16(text); }

QString latin(const char *text) { return QString::fromLatin1(text); }

mode_t modeOf(const QString &path)
{
    struct stat st { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Root ignores folder permissions; for the length of a test this thread gives up
// CAP_DAC_OVERRIDE (capabilities are per thread), so a read-only folder stops it
// as it stops everyone else.
class WithoutDacOverride {
public:
    WithoutDacOverride()
    {
        if (::geteuid() != 0)
            return;
        if (!get() || !(m_data[0].effective & (1u << CAP_DAC_OVERRIDE)))
            return;
        m_saved = m_data[0].effective;
        m_data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = set();
    }
    ~WithoutDacOverride()
    {
        if (m_dropped) {
            m_data[0].effective = m_saved;
            set();
        }
    }
    // False when we are root and could not give the capability up.
    bool effective() const { return ::geteuid() != 0 || m_dropped; }

private:
    bool get() { return ::syscall(SYS_capget, &m_header, m_data) == 0; }
    bool set() { return ::syscall(SYS_capset, &m_header, m_data) == 0; }
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_data[2] {};
    __u32 m_saved = 0;
    bool m_dropped = false;
};

class IniFileTest : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("Travesko.ini")) const { return m_dir.filePath(name); }
    QString copyFixture(const QString &name) const
    {
        const QString target = path(name);
        writeFile(target, readFile(fixturePath(name)));
        return target;
    }
    QTemporaryDir m_dir;
};

} // namespace

// --- Reading rules -----------------------------------------------------------

TEST(IniDocument, ReadingRules)
{
    struct Case {
        const char16_t *text;
        const char *section;
        const char *key;
        std::optional<QString> expected;
    } cases[] = {
        { u"[A]\r\nk=v\r\n", "A", "k", QStringLiteral("v") },
        { u"[ a ]\r\n K = v \r\n", "A", "K", QStringLiteral("v") }, // names trimmed, any case
        { u"[A]\r\nk=\t v \x01\r\n", "a", "k", QStringLiteral("v") }, // everything up to U+0020 goes
        { u"[A]\r\nk=\u00a0v\u0085\r\n", "A", "k", u(u"\u00a0v\u0085") }, // but nothing else
        { u"[A]\r\nk=1\r\nK=2\r\n", "A", "k", QStringLiteral("1") }, // the first duplicate wins
        { u"[A]\r\n;k=1\r\nk=2\r\n", "A", "k", QStringLiteral("2") }, // comment
        { u"[A]\r\nk=a=b\r\n", "A", "k", QStringLiteral("a=b") }, // split at the first "="
        { u"[A]\r\nk=\"x\"\r\n", "A", "k", QStringLiteral("\"x\"") }, // no quotes removed
        { u"[A]\r\nk=\r\n", "A", "k", QString() }, // present and empty
        { u"k=1\r\n[A]\r\n", "A", "k", std::nullopt }, // before any section
        { u"[A]\r\nx=1\r\n[B]\r\n[a]\r\nk=3\r\n", "A", "k", QStringLiteral("3") }, // repeated section
        { u"[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", QStringLiteral("1") },
        { u"[A\r\nk=1\r\n", "A", "k", std::nullopt }, // broken header: no section
        { u"[A]\rk=1\rj=2", "A", "j", QStringLiteral("2") }, // lone CRs, no final break
        { u"[A]\nk=1\n", "A", "k", QStringLiteral("1") },
        { u"[ScheduledEvents\\Event 0]\r\nCount=1\r\n", "scheduledevents\\event 0", "count", QStringLiteral("1") },
    };
    for (const auto &c : cases) {
        const IniDocument doc = IniDocument::parse(u(c.text));
        EXPECT_EQ(doc.Value(latin(c.section), latin(c.key)), c.expected) << QString(u(c.text)).toStdString();
        // A reader that walks the section's key lines instead takes the first
        // whose name matches, and gets the same answer.
        std::optional<QString> firstMet;
        doc.forEachKey(latin(c.section), [&](const QString &name, const QString &value) {
            if (!firstMet && name.compare(latin(c.key), Qt::CaseInsensitive) == 0)
                firstMet = value;
        });
        EXPECT_EQ(firstMet, c.expected) << QString(u(c.text)).toStdString();
    }
}

TEST(IniDocument, KeyLinesOfASectionInSearchOrder)
{
    const IniDocument doc
        = IniDocument::parse(u(u"k=0\r\n[A]\r\nk=1\r\n;j=c\r\nother\r\n[B]\r\nk=b\r\n[a]\r\n K = 2 \r\nk=\r\n[C]\r\n"));
    QStringList met;
    doc.forEachKey(QStringLiteral("A"), [&](const QString &name, const QString &value) { met << name + u'=' + value; });
    EXPECT_EQ(met, QStringList({ QStringLiteral("k=1"), QStringLiteral("K=2"), QStringLiteral("k=") }));
    met.clear();
    doc.forEachKey(QStringLiteral("C"), [&](const QString &name, const QString &) { met << name; });
    doc.forEachKey(QStringLiteral("D"), [&](const QString &name, const QString &) { met << name; });
    EXPECT_TRUE(met.isEmpty());
}

// Names outside ASCII compare without regard to case too, including letters
// that fold to an ASCII one (the Kelvin sign folds to "k").
TEST(IniDocument, NonAsciiNamesCompareWithoutCase)
{
    const IniDocument doc = IniDocument::parse(u(u"[\u00c4rger]\r\nKelvin\u212a=1\r\n\u00df=2\r\n"));
    EXPECT_EQ(doc.Value(u(u"\u00e4RGER"), u(u"kelvink")), QStringLiteral("1"));
    EXPECT_EQ(doc.Value(u(u"\u00c4RGER"), u(u"KELVIN\u212a")), QStringLiteral("1"));
    EXPECT_EQ(doc.Value(u(u"\u00e4rger"), u(u"\u00df")), QStringLiteral("2"));
    EXPECT_EQ(doc.Value(u(u"\u00e4rger"), u(u"ss")), std::nullopt); // simple folding only
    EXPECT_EQ(doc.Keys(u(u"\u00c4RGER")).size(), 2);
}

TEST(IniDocument, SerialiseGivesBackEveryByte)
{
    for (const char *name : { "odd_case_utf8.ini", "cp1252.ini", "utf16le_bom.ini", "utf16be_bom.ini", "utf8_bom.ini",
             "lf_endings.ini", "scripts.psc" }) {
        const QByteArray bytes = readFile(fixturePath(latin(name)));
        EXPECT_EQ(IniDocument::fromBytes(bytes).toBytes(), bytes) << name;
    }
}

// A key or header line is kept as its name and value only when that is how
// it was spelled; every other spelling comes back as it was, and so does the
// rest of a block around an edited key.
TEST(IniDocument, EveryLineComesBackAsItWasSpelled)
{
    const QString text = QStringLiteral("[A]\r\n[ B ]\r\n [C]\r\nk=v\r\nk =v\r\nk= v\r\nk=v \r\n\tk=v\r\n"
                                        "k=\r\n=x\r\n[a] ; x\r\nx\r\n\r\n[D]\r\nm = 1\r\nn=1\r\n");
    IniDocument doc = IniDocument::parse(text);
    EXPECT_EQ(doc.serialise(), text);
    EXPECT_TRUE(doc.setValue(QStringLiteral("D"), QStringLiteral("n"), QStringLiteral("2")));
    QString edited = text;
    edited.replace(QStringLiteral("n=1"), QStringLiteral("n=2"));
    EXPECT_EQ(doc.serialise(), edited);
}

TEST(IniDocument, EditsTouchOnlyTheirLinesAndKeepTheRest)
{
    IniDocument doc = IniDocument::parse(QStringLiteral("; head\r\n[A]\r\nk = 1\r\n; about B\r\n\r\n[B]\r\nx=1\r\n"));
    EXPECT_FALSE(doc.setValue(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("1"))); // same value: untouched
    EXPECT_TRUE(doc.setValue(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("2"))); // stored spelling stays
    EXPECT_TRUE(doc.setValue(QStringLiteral("A"), QStringLiteral("New"), QStringLiteral("n"))); // after the last key
    EXPECT_TRUE(doc.setValue(QStringLiteral("C"), QStringLiteral("y"), QStringLiteral("2"))); // new section at the end
    EXPECT_EQ(doc.serialise(),
        QStringLiteral("; head\r\n[A]\r\nk=2\r\nNew=n\r\n; about B\r\n\r\n[B]\r\nx=1\r\n"
                       "\r\n[C]\r\ny=2\r\n"));
    EXPECT_TRUE(doc.eraseSection(QStringLiteral("b")));
    EXPECT_EQ(doc.sections(), QStringList({ QStringLiteral("A"), QStringLiteral("C") }));
    EXPECT_FALSE(doc.eraseSection(QStringLiteral("B")));
}

TEST(IniDocument, RemovingAKeyRemovesEveryDuplicate)
{
    IniDocument doc = IniDocument::parse(QStringLiteral("[A]\r\nk=1\r\nK=2\r\n[B]\r\n[a]\r\nk=3\r\n"));
    EXPECT_TRUE(doc.removeKey(QStringLiteral("A"), QStringLiteral("k")));
    EXPECT_EQ(doc.Value(QStringLiteral("A"), QStringLiteral("k")), std::nullopt); // no older copy shows through
    EXPECT_FALSE(doc.removeKey(QStringLiteral("A"), QStringLiteral("k")));
}

TEST(IniDocument, RemovingNumberedKeys)
{
    IniDocument doc = IniDocument::parse(QStringLiteral(
        "[L]\r\nCount=2\r\nItem0=a\r\nItem1=b\r\nitem2=c\r\nItem10=d\r\nItem01=e\r\nItemX=f\r\nItem=g\r\n"));
    EXPECT_TRUE(doc.removeNumberedKeys(QStringLiteral("l"), QStringLiteral("Item"), 2));
    EXPECT_EQ(doc.Keys(QStringLiteral("L")),
        QStringList({ QStringLiteral("Count"), QStringLiteral("Item0"), QStringLiteral("Item1"),
            QStringLiteral("Item01"), QStringLiteral("ItemX"), QStringLiteral("Item") }));
}

TEST(IniDocument, NamesAWriteMayUse)
{
    for (const char *bad : { "", " a", "a ", "a\nb", "a\rb" })
        EXPECT_FALSE(checkSectionName(latin(bad))) << bad;
    for (const char *good : { "Options", "ScheduledEvents\\Event 0", "a]b", "[x]" })
        EXPECT_TRUE(checkSectionName(latin(good))) << good;
    for (const char *bad : { "", " k", "k\t", "a\nb", "k=v", "[k", ";k" })
        EXPECT_FALSE(checkKeyName(latin(bad))) << bad;
    for (const char *good : { "Qty", "Item0", "a b", "k]" })
        EXPECT_TRUE(checkKeyName(latin(good))) << good;
}

// --- Encodings and the line-break code -----------------------------------------

TEST(IniEncoding, SniffedFromTheBytes)
{
    struct Case {
        const char *file;
        IniEncoding encoding;
        const char *section;
        const char *key;
        const char16_t *value;
    } cases[] = {
        { "odd_case_utf8.ini", IniEncoding::Utf8, "FrameVidaDi1Common", "DisplayName", u"Bücher → Archiv" },
        { "cp1252.ini", IniEncoding::Cp1252, "FrameVidaDi1Common", "DisplayName", u"Café € Zürich" },
        { "cp1252.ini", IniEncoding::Cp1252, "FrameVidaDi1Ftp", "GetPassword", u"\u00a0pw\u00a0" },
        { "utf16le_bom.ini", IniEncoding::Utf16Le, "FrameVidaDi1Common", "DisplayName", u"Ärger ✓ 日本" },
        { "utf16be_bom.ini", IniEncoding::Utf16Be, "FrameVidaDi1Common", "DisplayName", u"Ärger ✓ 日本" },
        { "utf8_bom.ini", IniEncoding::Utf8Bom, "FrameVidaDi1Common", "DisplayName", u"Grüße" },
        { "lf_endings.ini", IniEncoding::Utf8, "FrameVidaDi1Common", "DisplayName", u"Linux edited" },
    };
    for (const auto &c : cases) {
        const IniDocument doc = IniDocument::fromBytes(readFile(fixturePath(latin(c.file))));
        EXPECT_EQ(doc.Encoding(), c.encoding) << c.file;
        EXPECT_EQ(doc.Value(latin(c.section), latin(c.key)), u(c.value)) << c.file;
    }
}

// UTF-16 saved without a mark, as some editors and scripts write it: told
// from the NUL bytes of its first code units, never taken for one of the
// 8-bit forms (which would widen every byte on the next save).
TEST(IniEncoding, Utf16WithoutAMarkIsRecognised)
{
    const QString text = u(u"[Options]\r\nQty=1\r\n[FrameVidaDi1Common]\r\nDisplayName=Ärger ✓ 日本\r\n");
    const auto utf16 = [&text](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
        return QByteArray(encoder(text));
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        IniEncoding encoding;
    } cases[] = {
        { "LE", utf16(QStringConverter::Utf16LE), IniEncoding::Utf16Le },
        { "BE", utf16(QStringConverter::Utf16BE), IniEncoding::Utf16Be },
        { "UTF-8", text.toUtf8(), IniEncoding::Utf8 },
        // A single character each: still one pair with its NUL on one side.
        { "LE one character", QByteArray("Q\0", 2), IniEncoding::Utf16Le },
        { "BE one character", QByteArray("\0Q", 2), IniEncoding::Utf16Be },
    };
    for (const Case &c : cases) {
        const DecodedText decoded = decodeIniBytes(c.bytes);
        EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
        EXPECT_TRUE(looksLikeSettingsText(decoded.text)) << c.name;
        if (c.bytes.size() > 2) {
            EXPECT_EQ(decoded.text, text) << c.name;
        }
    }
}

TEST(IniEncoding, TextThatCannotBeSettings)
{
    QByteArray random(64 * 1024, '\0');
    std::mt19937 generator(13);
    for (char &byte : random)
        byte = static_cast<char>(generator() & 0xFF);
    // The same bytes without a single NUL: still far too many control characters.
    QByteArray noNul = random;
    noNul.replace('\0', 'x');
    struct Case {
        const char *name;
        QString text;
        bool settings;
    } cases[] = {
        { "empty", QString(), true },
        { "settings", QStringLiteral("[Options]\r\nQty=1\r\n"), true },
        { "tab, form feed and an old end-of-file mark", QStringLiteral("[Options]\r\n\tQty=1\f\r\n\x1a"), true },
        { "one stray control character in a long text",
            QStringLiteral("[Options]\r\nVersion=\x1b") + QString(200, u'x'), true },
        { "a NUL", QStringLiteral("[Options]\r\nQty=1\0\r\n"), false },
        { "random bytes", decodeIniBytes(random).text, false },
        { "random bytes without NUL", decodeIniBytes(noNul).text, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(looksLikeSettingsText(c.text), c.settings) << c.name;
}

TEST(IniEncoding, CodePage1252ThatCannotHoldATextBecomesUtf8)
{
    IniEncoding encoding = IniEncoding::Cp1252;
    EXPECT_EQ(encodeIniText(u(u"Zürich\r\n"), encoding), QByteArray("Z\xfcrich\r\n"));
    EXPECT_EQ(encoding, IniEncoding::Cp1252);
    const QByteArray bytes = encodeIniText(u(u"日本\r\n"), encoding);
    EXPECT_EQ(encoding, IniEncoding::Utf8Bom);
    EXPECT_EQ(decodeIniBytes(bytes).text, u(u"日本\r\n"));
}

// A code page 1252 file is read as such because of one byte that is not
// UTF-8; once an edit removes that byte the rest may be valid UTF-8 ("Ã©" is
// C3 A9), and written without a mark it would read back as "é".
TEST(IniEncoding, CodePage1252ThatWouldReadBackAsOtherTextBecomesUtf8)
{
    IniDocument doc = IniDocument::fromBytes("[S]\r\nName=B\xfc\x63her\r\nOther=\xc3\xa9\r\n");
    ASSERT_EQ(doc.Encoding(), IniEncoding::Cp1252);
    ASSERT_EQ(doc.Value(QStringLiteral("S"), QStringLiteral("Other")), u(u"Ã©"));
    doc.removeKey(QStringLiteral("S"), QStringLiteral("Name"));
    const IniDocument again = IniDocument::fromBytes(doc.toBytes());
    EXPECT_EQ(again.Value(QStringLiteral("S"), QStringLiteral("Other")), u(u"Ã©"));
    EXPECT_EQ(doc.Encoding(), IniEncoding::Utf8Bom);

    // Text that begins like a mark.
    IniEncoding encoding = IniEncoding::Cp1252;
    const QByteArray bytes = encodeIniText(u(u"ÿþ=1\r\n"), encoding);
    EXPECT_EQ(encoding, IniEncoding::Utf8Bom);
    EXPECT_EQ(decodeIniBytes(bytes).text, u(u"ÿþ=1\r\n"));
}

TEST(LineBreakCode, Table)
{
    struct Case {
        const char *text;
        const char *coded;
    } encode[] = {
        { "a\r\nb", "a#00#10b" },
        { "a\nb", "a#00#10b" },
        { "a\rb", "a#00#10b" },
        { "a\r\n", "a#00#10" },
        { "\r\n\r\n", "#00#10#00#10" },
        { "a\n\rb", "a#00#10#00#10b" },
        { "plain", "plain" },
    };
    for (const auto &c : encode)
        EXPECT_EQ(encodeLineBreaks(latin(c.text)), latin(c.coded)) << c.text;
    // A trailing code is kept, an incomplete one is text, and a literal code in a
    // text cannot be told from a line break (stored files rely on the code as it is).
    EXPECT_EQ(decodeLineBreaks(QStringLiteral("1=2#00#103=0#00#10")), QStringLiteral("1=2\r\n3=0\r\n"));
    EXPECT_EQ(decodeLineBreaks(QStringLiteral("#00#1")), QStringLiteral("#00#1"));
    EXPECT_EQ(decodeLineBreaks(encodeLineBreaks(QStringLiteral("a#00#10b"))), QStringLiteral("a\r\nb"));
}

// --- IniFile: types ------------------------------------------------------------

TEST_F(IniFileTest, ReadsTheHandWrittenFixture)
{
    const IniFile ini(copyFixture(QStringLiteral("odd_case_utf8.ini")));
    const QString common = QStringLiteral("framevidadi1common");
    const QString output = QStringLiteral("FrameVidaDi1Output");
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 20), 5); // first of "QTY", "qty", "Qty"
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Language"), 1), 0); // from the second [Options]
    EXPECT_FALSE(ini.readBool(kOptions, QStringLiteral("UnicodeIniFile"), true));
    EXPECT_EQ(ini.readString(kOptions, QStringLiteral("Version")), QStringLiteral("Travesko Kargolin v8.11.1.0"));
    EXPECT_EQ(ini.readString(common, QStringLiteral("DisplayName")), u(u"Bücher → Archiv"));
    EXPECT_EQ(ini.readString(common, QStringLiteral("SmtpPassword")), u(u"\u00a0secret\u00a0"));
    EXPECT_EQ(ini.readMultiLineString(common, QStringLiteral("EMBodyMailOnSuccess")),
        QStringLiteral("Line one\r\nLine two\r\n"));
    EXPECT_TRUE(ini.readBool(output, QStringLiteral("EnaVidaDi"), false));
    EXPECT_TRUE(ini.readBool(output, QStringLiteral("HoldVidaDi"), false));
    EXPECT_EQ(ini.readInteger(output, QStringLiteral("LBIRecount"), 1), 31);
    EXPECT_EQ(ini.readInteger(output, QStringLiteral("MRScanTime"), 5000), 16);
    EXPECT_EQ(ini.readInteger(output, QStringLiteral("CopyFileBufSize"), 16), 16); // "12a"
    EXPECT_EQ(ini.readString(QStringLiteral("ScheduledEvents\\Event 0"), QStringLiteral("name")),
        QStringLiteral("Nightly Run"));

    EXPECT_EQ(ini.readSections(),
        QStringList(
            { QStringLiteral("options"), QStringLiteral("FrameVidaDi1Common"), QStringLiteral("FRAMEVIDADI1OUTPUT"),
                QStringLiteral("ScheduledEvents\\Event 0"), QStringLiteral("Unknown Section") }));
    EXPECT_EQ(ini.readSection(QStringLiteral("OPTIONS")),
        QStringList({ QStringLiteral("unicodeinifile"), QStringLiteral("QTY"), QStringLiteral("Version"),
            QStringLiteral("TimeSchedule"), QStringLiteral("Language") }));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("unknown section")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("FrameVidaDi2Common")));
    EXPECT_TRUE(ini.valueExists(output, QStringLiteral("enavidadi")));
    EXPECT_FALSE(ini.valueExists(output, QStringLiteral("DisplayName")));
    EXPECT_TRUE(ini.lastError());
}

TEST_F(IniFileTest, BooleansAndIntegersAsStoredAndRead)
{
    writeFile(path(),
        "[T]\r\nv1=1\r\nv2=0\r\nv3=-1\r\nv4=TRUE\r\nv5=false\r\nv6=yes\r\nv7=\r\nv8=$1F\r\nv9=0x1f\r\n"
        "v10=2147483648\r\nv11=-2147483648\r\nv12=1.5\r\n");
    IniFile ini(path());
    struct Case {
        const char *key;
        bool asBool; // read with default false
        int asInt; // read with default 77
    } cases[] = {
        { "v1", true, 1 },
        { "v2", false, 0 },
        { "v3", true, -1 },
        { "v4", true, 77 },
        { "v5", false, 77 },
        { "v6", false, 77 },
        { "v7", false, 77 },
        { "v8", true, 31 },
        { "v9", true, 31 },
        { "v10", true, 77 },
        { "v11", true, -2147483647 - 1 },
        { "v12", false, 77 },
        { "missing", false, 77 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ini.readBool(QStringLiteral("T"), latin(c.key), false), c.asBool) << c.key;
        EXPECT_EQ(ini.readInteger(QStringLiteral("T"), latin(c.key), 77), c.asInt) << c.key;
    }
    EXPECT_TRUE(ini.readBool(QStringLiteral("T"), QStringLiteral("v6"), true)); // default, not false
    EXPECT_EQ(ini.readInt64(QStringLiteral("T"), QStringLiteral("v10"), 0), Q_INT64_C(2147483648));

    ASSERT_TRUE(ini.WriteBool(QStringLiteral("W"), QStringLiteral("b"), true));
    ASSERT_TRUE(ini.writeInteger(QStringLiteral("W"), QStringLiteral("i"), -5));
    ASSERT_TRUE(ini.writeInt64(QStringLiteral("W"), QStringLiteral("l"), Q_INT64_C(1) << 40));
    EXPECT_TRUE(readFile(path()).endsWith("[W]\r\nb=1\r\ni=-5\r\nl=1099511627776\r\n"));
}

TEST_F(IniFileTest, BooleanTextsOfTheScheduledEventsStorage)
{
    writeFile(path(), "[ScheduledEvents\\Event 0]\r\nA=yes\r\nB=n\r\nC=1\r\n");
    IniFile ini(path());
    ini.setBoolTexts({ QStringLiteral("TRUE"), QStringLiteral("YES"), QStringLiteral("Y") },
        { QStringLiteral("FALSE"), QStringLiteral("NO"), QStringLiteral("N") });
    const QString section = QStringLiteral("ScheduledEvents\\Event 0");
    EXPECT_TRUE(ini.readBool(section, QStringLiteral("A"), false));
    EXPECT_FALSE(ini.readBool(section, QStringLiteral("B"), true));
    EXPECT_TRUE(ini.readBool(section, QStringLiteral("C"), false));
    ASSERT_TRUE(ini.WriteBool(section, QStringLiteral("D"), false));
    EXPECT_EQ(ini.readString(section, QStringLiteral("D")), QStringLiteral("FALSE"));
}

// --- IniFile: writing -------------------------------------------------------------

TEST_F(IniFileTest, WriteKeepsEveryLineItDoesNotChange)
{
    const QString file = copyFixture(QStringLiteral("odd_case_utf8.ini"));
    const QByteArray before = readFile(file);
    IniFile ini(file);
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 6));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("unknown section"), QStringLiteral("Added"), QStringLiteral("a")));
    ASSERT_TRUE(
        ini.WriteString(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("DisplayName"), u(u"Zweite → Regel")));

    QByteArray expected = before;
    expected.replace("QTY = 5\r\n", "QTY=6\r\n");
    expected.replace("Whatever=keep me\r\n", "Whatever=keep me\r\nAdded=a\r\n");
    expected.append(QString(u(u"\r\n[FrameVidaDi2Common]\r\nDisplayName=Zweite → Regel\r\n")).toUtf8());
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(ini.Encoding(), IniEncoding::Utf8);
}

TEST_F(IniFileTest, KeepsTheFilesLineEnding)
{
    const QString file = copyFixture(QStringLiteral("lf_endings.ini"));
    IniFile ini(file);
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 5));
    EXPECT_EQ(readFile(file), QByteArray("[Options]\nQty=5\n\n[FrameVidaDi1Common]\nDisplayName=Linux edited\n"));
}

TEST_F(IniFileTest, ValuesNeverSpanLines)
{
    IniFile ini(path());
    // A value from outside (a display name sent to the web server, say) must not
    // be able to add a section or key of its own.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("DisplayName"),
        QStringLiteral("x\r\n[Options]\nQty=1\rEnd")));
    EXPECT_EQ(ini.readSections(), QStringList(QStringLiteral("FrameVidaDi1Common")));
    EXPECT_EQ(ini.readMultiLineString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("DisplayName")),
        QStringLiteral("x\r\n[Options]\r\nQty=1\r\nEnd"));

    for (const auto &[section, key] : { std::pair { "", "k" }, std::pair { "A", "k=v" }, std::pair { "A\n", "k" },
             std::pair { "A", "[k" }, std::pair { "A", " k" } }) {
        const Status s = ini.WriteString(latin(section), latin(key), QStringLiteral("v"));
        EXPECT_FALSE(s) << section << "/" << key;
        EXPECT_EQ(s.error().code, ErrorCode::InvalidArgument);
    }
    // A batch with one bad name changes nothing.
    IniChanges changes;
    changes.WriteString(QStringLiteral("A"), QStringLiteral("good"), QStringLiteral("1"));
    changes.WriteString(QStringLiteral("A"), QStringLiteral("bad=name"), QStringLiteral("1"));
    EXPECT_FALSE(ini.apply(changes));
    EXPECT_FALSE(ini.valueExists(QStringLiteral("A"), QStringLiteral("good")));
}

TEST_F(IniFileTest, DeleteAndEraseReachTheFile)
{
    writeFile(path(), "[A]\r\nk=1\r\nK=2\r\nj=3\r\n\r\n[B]\r\nx=1\r\n\r\n[a]\r\nk=4\r\n");
    IniFile ini(path());
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("a"), QStringLiteral("K")));
    EXPECT_FALSE(IniFile(path()).valueExists(QStringLiteral("A"), QStringLiteral("k")));
    ASSERT_TRUE(ini.eraseSection(QStringLiteral("b")));
    EXPECT_EQ(readFile(path()), QByteArray("[A]\r\nj=3\r\n\r\n[a]\r\n"));
    ASSERT_TRUE(ini.DeleteKey(QStringLiteral("gone"), QStringLiteral("k"))); // nothing to do is no error
}

TEST_F(IniFileTest, BatchIsOneSave)
{
    writeFile(path(), "[L]\r\nCount=5\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\nItem3=d\r\nItem4=e\r\n");
    IniFile ini(path());
    IniChanges changes;
    changes.writeInteger(QStringLiteral("L"), QStringLiteral("Count"), 2);
    changes.WriteString(QStringLiteral("L"), QStringLiteral("Item0"), QStringLiteral("x"));
    changes.WriteString(QStringLiteral("L"), QStringLiteral("Item1"), QStringLiteral("y"));
    changes.DeleteNumberedKeys(QStringLiteral("L"), QStringLiteral("Item"), 2);
    ASSERT_TRUE(ini.apply(changes));
    EXPECT_EQ(readFile(path()), QByteArray("[L]\r\nCount=2\r\nItem0=x\r\nItem1=y\r\n"));
}

// --- IniFile: files on disk -----------------------------------------------------

TEST_F(IniFileTest, CreatedFilesArePrivateAndExistingModesStay)
{
    IniFile created(path(QStringLiteral("New.ini")));
    ASSERT_TRUE(created.WriteString(kOptions, QStringLiteral("Qty"), QStringLiteral("3")));
    EXPECT_EQ(modeOf(path(QStringLiteral("New.ini"))), 0600u);
    EXPECT_TRUE(readFile(path(QStringLiteral("New.ini"))).startsWith("\xFF\xFE")); // new files: UTF-16LE

    writeFile(path(), "[Options]\r\nQty=1\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    IniFile existing(path());
    ASSERT_TRUE(existing.writeInteger(kOptions, QStringLiteral("Qty"), 2));
    EXPECT_EQ(modeOf(path()), 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({ QStringLiteral("New.ini"), QStringLiteral("Travesko.ini") }));
}

TEST_F(IniFileTest, ASymbolicLinkStaysALink)
{
    writeFile(path(QStringLiteral("real.ini")), "[Options]\r\nQty=1\r\n");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real.ini")), path()));
    IniFile ini(path());
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 2));
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readFile(path(QStringLiteral("real.ini"))), QByteArray("[Options]\r\nQty=2\r\n"));
}

TEST_F(IniFileTest, FailedSaveKeepsTheOldFileAndSaysWhy)
{
    const QString folder = path(QStringLiteral("locked"));
    const QString file = folder + QStringLiteral("/Travesko.ini");
    writeFile(file, "[Options]\r\nQty=5\r\n");
    const QByteArray before = readFile(file);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    struct Restore {
        QString folder;
        ~Restore() { ::chmod(QFile::encodeName(folder).constData(), 0755); }
    } restore { folder };
    WithoutDacOverride unprivileged;
    if (!unprivileged.effective())
        GTEST_SKIP() << "cannot give up CAP_DAC_OVERRIDE";

    IniFile ini(file);
    const Status direct = ini.writeInteger(kOptions, QStringLiteral("Qty"), 6);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(direct.error().message.contains(file)) << direct.error().message.toStdString();
    EXPECT_TRUE(direct.error().message.contains(QStringLiteral("save error")));
    EXPECT_FALSE(ini.lastError());
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 5); // the failed change is not kept

    ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 7));
    const Status saved = ini.updateFile();
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::AccessDenied);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("Travesko.ini")));
}

TEST_F(IniFileTest, FileAboveTheLimitIsRefused)
{
    {
        QFile big(path());
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write("[Options]\r\nQty=5\r\n");
        ASSERT_TRUE(big.resize(static_cast<qint64>(limits::kMaxIniFileSize) + 1)); // sparse
    }
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 20), 20);
    const Status read = ini.lastError();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.contains(QStringLiteral("larger than"))) << read.error().message.toStdString();
    EXPECT_TRUE(read.error().message.contains(path()));
    EXPECT_FALSE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 6)); // never overwritten with a near-empty copy

    EXPECT_FALSE(ini.beginMemory(IniEncoding::Utf16Le));
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 6));
    EXPECT_FALSE(ini.updateFile());
    ini.endMemory();
    EXPECT_EQ(QFileInfo(path()).size(), static_cast<qint64>(limits::kMaxIniFileSize) + 1);
}

// A file that cannot be settings is never overwritten: reads give defaults,
// writes fail, until SetAsideUnreadable has kept it under a new name.
TEST_F(IniFileTest, UnreadableFileIsKeptUnderANewName)
{
    QByteArray random(64 * 1024, '\0');
    std::mt19937 generator(5);
    for (char &byte : random)
        byte = static_cast<char>(generator() & 0xFF);
    const QDateTime now(QDate(2026, 12, 13), QTime(15, 4, 5));
    const QString kept = path() + QStringLiteral(".unreadable-20261213-150405");

    writeFile(path(), random);
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 20), 20);
    EXPECT_EQ(ini.lastError().error().code, ErrorCode::InvalidData);
    EXPECT_FALSE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 1));
    const Status loaded = ini.beginMemory(IniEncoding::Utf16Le);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, ErrorCode::InvalidData);
    EXPECT_FALSE(ini.updateFile());
    EXPECT_EQ(readFile(path()), random);

    const Result<QString> setAside = ini.setAsideUnreadable(now);
    ASSERT_TRUE(setAside) << setAside.error().message.toStdString();
    EXPECT_EQ(setAside.value(), kept);
    EXPECT_EQ(readFile(kept), random);
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 1));
    ASSERT_TRUE(ini.updateFile()); // the defaults take the file's place
    ini.endMemory();
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 20), 1);

    // A folder in the file's place, set aside in the same second: the first
    // copy stays, the second gets a number.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral("/inside")));
    EXPECT_FALSE(ini.beginMemory(IniEncoding::Utf16Le));
    const Result<QString> second = ini.setAsideUnreadable(now);
    ASSERT_TRUE(second) << second.error().message.toStdString();
    EXPECT_EQ(second.value(), kept + QStringLiteral("-1"));
    EXPECT_TRUE(QFileInfo(kept + QStringLiteral("-1/inside")).isDir());
    EXPECT_EQ(readFile(kept), random);
    ini.endMemory();

    // Neither a readable file nor a missing one is ever moved.
    writeFile(path(), "[Options]\r\nQty=3\r\n");
    EXPECT_FALSE(ini.setAsideUnreadable(now));
    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_FALSE(ini.setAsideUnreadable(now));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

// --- Start-up: the in-memory copy ------------------------------------------------

// What every start does: load the copy for UTF-16 saves and, when the file does
// not say it is Unicode yet, say so and save the whole copy.
static void startLikeTheHost(IniFile &ini)
{
    ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
    if (!ini.readBool(kOptions, QStringLiteral("UnicodeIniFile"), false)) {
        ASSERT_TRUE(ini.WriteBool(kOptions, QStringLiteral("UnicodeIniFile"), true));
        ASSERT_TRUE(ini.updateFile());
    }
    ini.endMemory();
}

TEST_F(IniFileTest, ConversionToUtf16KeepsEveryTextAndIsStable)
{
    struct Case {
        const char *file;
        const char *section;
        const char *key;
        const char16_t *value;
    } cases[] = {
        { "odd_case_utf8.ini", "FrameVidaDi1Common", "DisplayName", u"Bücher → Archiv" },
        { "cp1252.ini", "FrameVidaDi1Common", "DisplayName", u"Café € Zürich" },
        { "cp1252.ini", "FrameVidaDi1Ftp", "GetPassword", u"\u00a0pw\u00a0" },
        { "utf8_bom.ini", "FrameVidaDi1Common", "DisplayName", u"Grüße" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = copyFixture(latin(c.file));
        const QString original = decodeIniBytes(readFile(file)).text;
        IniFile ini(file);
        startLikeTheHost(ini);

        const QByteArray first = readFile(file);
        ASSERT_TRUE(first.startsWith("\xFF\xFE"));
        EXPECT_EQ(ini.Encoding(), IniEncoding::Utf16Le);
        EXPECT_EQ(IniFile(file).readString(latin(c.section), latin(c.key)), u(c.value));
        EXPECT_TRUE(ini.readBool(kOptions, QStringLiteral("UnicodeIniFile"), false));
        // Every line of the old file is still there but the one that said "not Unicode".
        const QString converted = decodeIniBytes(first).text;
        for (const QString &line : original.split(QStringLiteral("\r\n"))) {
            if (!line.startsWith(QStringLiteral("unicodeinifile"), Qt::CaseInsensitive)) {
                EXPECT_TRUE(converted.contains(line)) << line.toStdString();
            }
        }

        // The second start saves nothing; a save forced anyway writes the same bytes.
        startLikeTheHost(ini);
        EXPECT_EQ(readFile(file), first);
        ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
        ASSERT_TRUE(ini.updateFile());
        ini.endMemory();
        EXPECT_EQ(readFile(file), first);
    }
}

TEST_F(IniFileTest, StartUpWritesAreDroppedUnlessSaved)
{
    writeFile(path(), "[Options]\r\nCyclusTime=2500\r\n");
    IniFile ini(path());
    const IniFile other(path()); // another reader of the same file, in direct mode

    ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
    EXPECT_TRUE(ini.inMemory());
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("CyclusTime"), 2000));
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("CyclusTime"), 0), 2000); // the copy answers
    EXPECT_EQ(other.readInteger(kOptions, QStringLiteral("CyclusTime"), 0), 2500);
    EXPECT_EQ(readFile(path()), QByteArray("[Options]\r\nCyclusTime=2500\r\n"));

    ASSERT_TRUE(ini.WriteString(kOptions, QStringLiteral("Version"), QStringLiteral(" Travesko Kargolin v8")));
    ASSERT_TRUE(ini.updateFile()); // a save point: everything so far reaches the file
    EXPECT_EQ(other.readInteger(kOptions, QStringLiteral("CyclusTime"), 0), 2000);

    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 1000)); // after the last save point
    ini.endMemory();
    EXPECT_FALSE(ini.inMemory());
    EXPECT_FALSE(ini.valueExists(kOptions, QStringLiteral("Qty")));
    EXPECT_FALSE(other.valueExists(kOptions, QStringLiteral("Qty")));

    // Direct again: a write reaches the file at once.
    ASSERT_TRUE(ini.WriteBool(QStringLiteral("FrameVidaDi1Output"), QStringLiteral("HoldVidaDi"), true));
    EXPECT_TRUE(other.readBool(QStringLiteral("FrameVidaDi1Output"), QStringLiteral("HoldVidaDi"), false));
    EXPECT_EQ(ini.Encoding(), IniEncoding::Utf16Le); // direct writes keep the file's encoding
}

// The in-memory copy starts from the direct-mode cache, so a large file is
// parsed once per start; that may never hide a change another writer made
// meanwhile, nor may the switch back to direct access.
TEST_F(IniFileTest, TheCopyAndTheCacheNeverHideAnotherWriter)
{
    writeFile(path(), "[Options]\r\nQty=1\r\nUnicodeIniFile=1\r\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 1); // cached
    writeFile(path(), "[Options]\r\nQty=2\r\nUnicodeIniFile=1\r\n"); // same size, in place
    ASSERT_TRUE(ini.beginMemory());
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 2);

    ini.endMemory();
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 2);
    writeFile(path(), "[Options]\r\nQty=3\r\nUnicodeIniFile=1\r\n");
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 3);

    // Saved, then changed by someone else before the switch back.
    ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
    ASSERT_TRUE(ini.writeInteger(kOptions, QStringLiteral("Qty"), 4));
    ASSERT_TRUE(ini.updateFile());
    ASSERT_TRUE(IniFile(path()).writeInteger(kOptions, QStringLiteral("Qty"), 5));
    ini.endMemory();
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 5);

    // A copy whose encoding was to change but never saved is not the file.
    writeFile(path(), "[Options]\r\nQty=6\r\n");
    EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), 0), 6);
    ASSERT_TRUE(ini.beginMemory(IniEncoding::Utf16Le));
    ini.endMemory();
    EXPECT_EQ(ini.Encoding(), IniEncoding::Utf8);
    EXPECT_EQ(readFile(path()), QByteArray("[Options]\r\nQty=6\r\n"));
}

TEST_F(IniFileTest, DirectReadsSeeOtherWriters)
{
    writeFile(path(), "[Options]\r\nQty=1\r\n");
    const IniFile reader(path());
    IniFile writer(path());
    EXPECT_EQ(reader.readInteger(kOptions, QStringLiteral("Qty"), 0), 1);
    for (int i = 2; i < 20; ++i) { // same size each time: only the file's identity tells
        ASSERT_TRUE(writer.writeInteger(kOptions, QStringLiteral("Qty"), i % 10));
        EXPECT_EQ(reader.readInteger(kOptions, QStringLiteral("Qty"), -1), i % 10);
    }
    writeFile(path(), "[Options]\r\nQty=42\r\n"); // an editor that writes in place
    EXPECT_EQ(reader.readInteger(kOptions, QStringLiteral("Qty"), 0), 42);
}

TEST_F(IniFileTest, SetEncodingRewritesTheFileInDirectMode)
{
    const QString file = copyFixture(QStringLiteral("cp1252.ini"));
    IniFile ini(file);
    ASSERT_TRUE(ini.setEncoding(IniEncoding::Utf8Bom));
    EXPECT_TRUE(readFile(file).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(IniFile(file).readString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("DisplayName")),
        u(u"Café € Zürich"));
}

// --- Writers on several threads --------------------------------------------------

TEST_F(IniFileTest, ConcurrentDirectWritersLoseNoKey)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    writeFile(path(), "; kept\r\n[Options]\r\nQty=20\r\n");
    IniFile shared(path());
    IniFile second(path()); // its own cache and descriptors, as a second process would have
    std::atomic<bool> done { false };

    std::thread reader([&] {
        const IniFile ini(path());
        while (!done.load()) {
            EXPECT_EQ(ini.readInteger(kOptions, QStringLiteral("Qty"), -1), 20); // never a half-written file
            EXPECT_TRUE(ini.lastError());
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            IniFile &ini = (t % 2 == 0) ? shared : second;
            for (int k = 0; k < kKeys; ++k) {
                // Own sections and one section every thread writes into.
                EXPECT_TRUE(ini.writeInteger(QStringLiteral("Thread%1").arg(t), QStringLiteral("Key%1").arg(k), k));
                EXPECT_TRUE(ini.WriteBool(
                    QStringLiteral("FrameVidaDi1Output"), QStringLiteral("Hold%1_%2").arg(t).arg(k), true));
            }
        });
    }
    for (std::thread &w : writers)
        w.join();
    done = true;
    reader.join();

    const IniFile check(path());
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(check.readInteger(QStringLiteral("Thread%1").arg(t), QStringLiteral("Key%1").arg(k), -1), k);
            EXPECT_TRUE(
                check.readBool(QStringLiteral("FrameVidaDi1Output"), QStringLiteral("Hold%1_%2").arg(t).arg(k), false));
        }
    }
    EXPECT_TRUE(readFile(path()).startsWith("; kept\r\n[Options]\r\nQty=20\r\n"));
}
