// The script store (.psc): quoting of script lines, lists as a count and one
// item per line, the per-rule enable flags and scripts.

#include "platform/ini/script_store.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace travesko;
using namespace travesko::ini;
using travesko::test::readFile;
using travesko::test::writeFile;

namespace {

const QString kPrefix = QStringLiteral("FrameVidaDi1");

class ScriptStoreTest : public ::testing::Test {
protected:
    // The store file does not exist until a test writes it, so each test starts from an empty
    // store in its own temporary folder.
    QString path() const { return m_dir.filePath(QStringLiteral("Travesko.psc")); }
    QTemporaryDir m_dir;
};

} // namespace

// Each case checks the stored form and that unquoting gives back the value. Quotes are added
// around a value with a leading or trailing space or tab, or one that both begins and ends with a
// quote. A lone quote is both first and last, so it becomes three quotes. The empty string and
// half-quoted values pass unchanged.
TEST(ScriptStoreQuoting, Table)
{
    struct Case {
        const char *value;
        const char *stored;
    } cases[] = {
        { "    Log('x');", "\"    Log('x');\"" }, // leading blanks
        { "\tIndented;", "\"\tIndented;\"" }, // a tab is a blank too
        { "", "" },
        { "  ", "\"  \"" },
        { "\"x\"", "\"\"x\"\"" }, // begins and ends with a quote
        { "\"", "\"\"\"" },
        { "a = b; c", "a = b; c" },
        { "trailing ", "\"trailing \"" },
        { "\"half", "\"half" },
        { "half\"", "half\"" },
    };
    for (const auto &c : cases) {
        const QString value = QString::fromUtf8(c.value);
        EXPECT_EQ(ScriptStore::quoteValue(value), QString::fromUtf8(c.stored)) << c.value;
        EXPECT_EQ(ScriptStore::unquoteValue(ScriptStore::quoteValue(value)), value) << c.value;
    }
}

// The lines are read back through a second ScriptStore on the same path, so they must survive the
// file itself and not only the writer's memory.
TEST_F(ScriptStoreTest, ScriptLinesSurviveTheFile)
{
    const QStringList lines = { QStringLiteral("    Log('x');"), QStringLiteral("\tIndented;"), QString(),
        QStringLiteral("  "), QStringLiteral("\"x\""), QStringLiteral("\""), QStringLiteral("a = b; c"),
        QStringLiteral("trailing "), QStringLiteral("Zürich → ✓") };
    ScriptStore store(path());
    ASSERT_TRUE(store.writeScript(kPrefix, ScriptEvent::OnScan, lines));
    EXPECT_EQ(ScriptStore(path()).readScript(kPrefix, ScriptEvent::OnScan), lines);
    // The file begins with a UTF-8 byte order mark and uses CR LF line ends. Its section is named
    // prefix + "PSC" + event name, with the count written before the items.
    EXPECT_TRUE(readFile(path()).startsWith("\xEF\xBB\xBF[FrameVidaDi1PSCOnScan]\r\nCount=9\r\n"
                                            "Item0=\"    Log('x');\"\r\n"));
    // The store creates the file with owner read and write only, 0600.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The exact file comparison below shows that Item2 to Item4 from the five-line write are removed,
// not left past the new Count of 2.
TEST_F(ScriptStoreTest, ShrinkingAScriptRemovesTheOldLines)
{
    ScriptStore store(path());
    ASSERT_TRUE(store.writeScript(kPrefix, ScriptEvent::AfterScan,
        { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5") }));
    ASSERT_TRUE(store.writeScript(kPrefix, ScriptEvent::AfterScan, { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(
        store.readScript(kPrefix, ScriptEvent::AfterScan), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(
        readFile(path()), QByteArray("\xEF\xBB\xBF[FrameVidaDi1PSCAfterScan]\r\nCount=2\r\nItem0=a\r\nItem1=b\r\n"));
    // An empty list reads back as an empty list.
    ASSERT_TRUE(store.writeScript(kPrefix, ScriptEvent::AfterScan, {}));
    EXPECT_EQ(store.readScript(kPrefix, ScriptEvent::AfterScan), QStringList());
}

TEST_F(ScriptStoreTest, RuleScriptsRoundTrip)
{
    RuleScripts scripts;
    // Six flags but kScriptEventCount scripts: OnOutput has a script and no enable flag.
    scripts.enabled = { true, false, true, true, false, true };
    for (int i = 0; i < kScriptEventCount; ++i)
        scripts.texts[static_cast<size_t>(i)]
            = { QStringLiteral("begin"), QStringLiteral("  Step(%1);").arg(i), QStringLiteral("end.") };
    ScriptStore store(path());
    ASSERT_TRUE(store.writeRuleScripts(QStringLiteral("FrameVidaDi3"), scripts));
    EXPECT_EQ(ScriptStore(path()).readRuleScripts(QStringLiteral("FrameVidaDi3")), scripts);
    // A prefix never written reads as a default RuleScripts.
    EXPECT_EQ(ScriptStore(path()).readRuleScripts(QStringLiteral("FrameVidaDi4")), RuleScripts {});

    // File() gives the underlying IniFile, so the raw keys and sections can be checked.
    const IniFile &file = store.File();
    // The flag section holds one Ena key per flagged event, in event order.
    EXPECT_EQ(file.readSection(QStringLiteral("FrameVidaDi3PSC")),
        QStringList({ QStringLiteral("EnaOnScan"), QStringLiteral("EnaAfterScan"), QStringLiteral("EnaOnBackup"),
            QStringLiteral("EnaOnCommand"), QStringLiteral("EnaOnDestination"), QStringLiteral("EnaOnFtpGet") }));
    EXPECT_EQ(file.readString(QStringLiteral("FrameVidaDi3PSC"), QStringLiteral("EnaOnBackup")), QStringLiteral("1"));
    // There are eight sections: the flag section plus one section for each of the seven scripts,
    // all of which are non-empty here.
    EXPECT_EQ(file.readSections().size(), 8);
    EXPECT_TRUE(file.sectionExists(QStringLiteral("FrameVidaDi3PSCOnOutput")));
    // The "[PS]" destination's script has no enable flag.
    EXPECT_FALSE(store.writeEnabled(QStringLiteral("FrameVidaDi3"), ScriptEvent::OnOutput, true));
    EXPECT_FALSE(store.readEnabled(QStringLiteral("FrameVidaDi3"), ScriptEvent::OnOutput));
}

TEST_F(ScriptStoreTest, ReadsTheHandWrittenFixture)
{
    // The fixture is copied into the temporary folder, so the store works on its own file.
    writeFile(path(), readFile(travesko::test::testDataDir() + QStringLiteral("/ini/scripts.psc")));
    const ScriptStore store(path());
    const RuleScripts scripts = store.readRuleScripts(kPrefix);
    // 1, -1 (any non-zero number), 0, "yes" (not a number), missing, missing.
    EXPECT_EQ(scripts.enabled, (std::array<bool, kScriptFlagCount> { true, true, false, false, false, false }));
    // Items above Count are ignored.
    EXPECT_EQ(scripts.texts[0],
        QStringList({ QStringLiteral("begin"), QStringLiteral("    Log('x');"), QStringLiteral("end;") }));
    // `""""` keeps one pair; blanks outside the quotes go; a missing item is an empty line.
    EXPECT_EQ(scripts.texts[static_cast<size_t>(ScriptEvent::OnOutput)],
        QStringList({ QStringLiteral("\"\""), QStringLiteral("\ttabbed"), QString(), QStringLiteral("x") }));
    // A damaged count makes no list longer than its section.
    EXPECT_EQ(store.readScript(QStringLiteral("FrameVidaDi2"), ScriptEvent::OnScan),
        QStringList({ QStringLiteral("only line"), QString() }));
}

// The rule's thirteen values come from one read of the file; they must be
// what the flag and script reads give one by one, also for odd values and for
// a file that cannot be read at all.
TEST_F(ScriptStoreTest, RuleScriptsAnswerAsTheSingleReads)
{
    // Builds the same struct from one call per value. Flags are read for the first
    // kScriptFlagCount events and scripts for every event.
    const auto keyByKey = [](const ScriptStore &store, const QString &prefix) {
        RuleScripts scripts;
        for (int i = 0; i < kScriptFlagCount; ++i)
            scripts.enabled[static_cast<size_t>(i)] = store.readEnabled(prefix, static_cast<ScriptEvent>(i));
        for (int i = 0; i < kScriptEventCount; ++i)
            scripts.texts[static_cast<size_t>(i)] = store.readScript(prefix, static_cast<ScriptEvent>(i));
        return scripts;
    };
    writeFile(path(), readFile(travesko::test::testDataDir() + QStringLiteral("/ini/scripts.psc")));
    const ScriptStore store(path());
    // The set also covers a lower-case spelling and a prefix missing from the file, so both paths
    // must agree on lookup rules as well as on values.
    for (const QString &prefix :
        { kPrefix, QStringLiteral("FrameVidaDi2"), QStringLiteral("framevidadi1"), QStringLiteral("FrameVidaDi9") }) {
        SCOPED_TRACE(prefix.toStdString());
        EXPECT_EQ(store.readRuleScripts(prefix), keyByKey(store, prefix));
    }
    // Guards against the comparison passing only because both sides came out empty.
    EXPECT_NE(store.readRuleScripts(kPrefix), RuleScripts {});

    // A folder where the file should be: every value at its default.
    const QString folder = m_dir.filePath(QStringLiteral("Folder.psc"));
    // A directory at the file's path makes the read fail, and every value must then fall back to
    // its default.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const ScriptStore unreadable(folder);
    EXPECT_EQ(unreadable.readRuleScripts(kPrefix), RuleScripts {});
    EXPECT_EQ(unreadable.readRuleScripts(kPrefix), keyByKey(unreadable, kPrefix));
}

TEST_F(ScriptStoreTest, StorageConventions)
{
    // An existing UTF-16 file stays UTF-16.
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral("[Common]\r\nOld=1\r\n");
        f.write("\xFF\xFE");
        // UTF-16 code units are written as raw bytes after the FF FE mark, so the store must
        // detect the encoding from the existing file.
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    ScriptStore store(path());
    // An empty section name writes to [Common], as the raw read below shows. The value's blank
    // edges make the store quote it.
    ASSERT_TRUE(store.WriteString(QString(), QStringLiteral("Name"), QStringLiteral(" padded ")));
    ASSERT_TRUE(store.WriteBool(QString(), QStringLiteral("Flag"), true));
    ASSERT_TRUE(store.writeInteger(QStringLiteral("Other"), QStringLiteral("N"), 7));
    // Writing keeps the file's existing UTF-16 LE encoding rather than switching to UTF-8.
    EXPECT_EQ(store.File().Encoding(), IniEncoding::Utf16Le);
    EXPECT_EQ(
        store.File().readString(QStringLiteral("Common"), QStringLiteral("Name")), QStringLiteral("\" padded \""));
    EXPECT_EQ(store.readString(QString(), QStringLiteral("Name")), QStringLiteral(" padded "));
    // A default is returned as given, with its quotes left in place.
    EXPECT_EQ(store.readString(QString(), QStringLiteral("Missing"), QStringLiteral("\"d\"")), QStringLiteral("\"d\""));
    // The pre-existing "Old=1" written before the store opened is read as true.
    EXPECT_TRUE(store.readBool(QString(), QStringLiteral("Old")));
    EXPECT_TRUE(store.readBool(QString(), QStringLiteral("Flag")));
    // A missing key reads as false.
    EXPECT_FALSE(store.readBool(QString(), QStringLiteral("Missing")));
    EXPECT_EQ(store.readInteger(QStringLiteral("Other"), QStringLiteral("N"), 0), 7);
}
