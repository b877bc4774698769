// Rename tables and their dataset XML files: file names, round trip of awkward
// text in order, the one-time import of an older-form table, writing back only
// when needed, tolerant reading of damaged and hand-written files, and a failed
// write that leaves the previous file whole.

#include "engine/stores/rename_tables.h"

#include "common/naming/regex_rename.h"
#include "tests/support/print_qstring.h"
#include "tests/support/test_paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace travesko::engine {
// Google Test finds PrintTo by argument-dependent lookup, so it must sit in the namespace of
// RenameRule; a failing EXPECT_EQ on a rule or a list of rules then prints the four fields between
// " | " instead of raw object bytes.
inline void PrintTo(const RenameRule &rule, std::ostream *os)
{
    *os << "{" << rule.regularExpression.toStdString() << " | " << rule.replacement.toStdString() << " | "
        << rule.result.toStdString() << " | " << rule.options.toStdString() << "}";
}
} // namespace travesko::engine

using namespace travesko;
using namespace travesko::engine;

namespace {

// Builds a rule from UTF-8 literals in field order regular expression, replacement, result,
// options, so tests can write non-ASCII text as byte escapes such as "caf\xc3\xa9" for "café".
RenameRule rule(const char *regex, const char *replacement, const char *result, const char *options)
{
    return RenameRule { QString::fromUtf8(regex), QString::fromUtf8(replacement), QString::fromUtf8(result),
        QString::fromUtf8(options) };
}

QByteArray fixture(const char *name)
{
    // The name is appended after "/memory/" in the shared test data folder; the bytes are returned
    // unparsed so a test can compare a file byte for byte with its fixture.
    return test::readFile(test::testDataDir() + QStringLiteral("/memory/") + QString::fromUtf8(name));
}

// Used to tell whether close rewrote a file: an unchanged time after ageFile means no write
// happened.
QDateTime modified(const QString &path) { return QFileInfo(path).lastModified(); }

// Each test gets its own temporary folder, so table files never leak between tests. Members
// initialise in declaration order: dir must stay above files, because files reads dir.path() when
// it is built.
struct RenameTableTest : ::testing::Test {
    QTemporaryDir dir;
    // Every log line the table emits, as its level converted to int and its text; tests check both
    // the count and that the text names the file.
    QList<std::pair<int, QString>> logged;
    LogFunction log = [this](LineLevel level, const QString &text) {
        logged.append({ static_cast<int>(level), text });
    };
    // Table number 4 under the name "Travesko" in the temporary folder; oldForm and current are
    // the two paths the table reads and writes.
    RenameTableFiles files = fileRenameTableFiles(dir.path(), QStringLiteral("Travesko"), 4);

    // Sets the file's time an hour back, so that a rewrite shows in its time.
    void ageFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Moves the modification time 3600 seconds into the past, so a rewrite within the same
        // second as the earlier write still shows as a different time.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
};

} // namespace

TEST_F(RenameTableTest, FileNames)
{
    // Worked example: folder "/cfg", name "Travesko", number 9 gives "/cfg/Travesko.RegEx9.xml"
    // for the older form and "/cfg/Travesko.RegExW9.xml" for the current one, the W set right
    // after "RegEx".
    const RenameTableFiles f = fileRenameTableFiles(QStringLiteral("/cfg"), QStringLiteral("Travesko"), 9);
    EXPECT_EQ(f.oldForm, QStringLiteral("/cfg/Travesko.RegEx9.xml"));
    EXPECT_EQ(f.current, QStringLiteral("/cfg/Travesko.RegExW9.xml"));
    // Folder tables put "Dir" before the number; the trailing slash in "/cfg/" is not doubled in
    // the result.
    const RenameTableFiles d = dirRenameTableFiles(QStringLiteral("/cfg/"), QStringLiteral("Travesko"), 9);
    EXPECT_EQ(d.oldForm, QStringLiteral("/cfg/Travesko.RegExDir9.xml"));
    EXPECT_EQ(d.current, QStringLiteral("/cfg/Travesko.RegExWDir9.xml"));
}

TEST_F(RenameTableTest, AwkwardTextRoundTripsInOrder)
{
    // Each row stresses something different: regex groups and $ references, non-ASCII and
    // XML-special characters (&, <, quotes), CR LF and tab with leading and trailing blanks,
    // all-empty values, and a character outside the Basic Multilingual Plane next to a CJK one.
    // The order is part of the check, since rows are compared as a list.
    const QList<RenameRule> rules = {
        rule("^(\\d+)-(.*)$", "$2_$1", "b_12", "CER"),
        rule("caf\xc3\xa9", "\xe2\x82\xac & <b> \"q\" 'a'", "", "CEAUM"),
        rule("a\r\nb\tc", "  lead and trail  ", "\\1\\0${1}$&", ""),
        rule("", "", "", "CE"),
        rule("\xf0\x9f\x98\x80|\xe6\x96\x87", "x\n", "y\r", "E"),
    };
    engine::RenameTable table(files, log);
    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.setRows(rules));
    // Close writes the current file here because setRows changed the rows.
    ASSERT_TRUE(table.close());

    const QByteArray written = test::readFile(files.current);
    // The header is checked byte for byte, so the declaration's attributes and their order matter.
    EXPECT_TRUE(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    // Rule text is declared as wide memo (bin.hex with SUBTYPE WideText), while Options is a plain
    // string of width 50.
    EXPECT_TRUE(written.contains("<FIELD attrname=\"RegularExpression\" fieldtype=\"bin.hex\" SUBTYPE=\"WideText\" "
                                 "WIDTH=\"1\"/>"));
    EXPECT_TRUE(written.contains("<FIELD attrname=\"Options\" fieldtype=\"string\" WIDTH=\"50\"/>"));
    // Line breaks and tabs as references: raw, a reader would turn them into blanks.
    EXPECT_TRUE(written.contains("a&#13;&#10;b&#9;c"));

    // A second table on the same files reads what the first wrote; equal rows, no pending change
    // and no log line together show a clean round trip with nothing reported as damage.
    engine::RenameTable again(files, log);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.rows(), rules);
    EXPECT_FALSE(again.isModified());
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(RenameTableTest, OlderFormOnlyIsCopiedIntoANewCurrentFile)
{
    // Only the older-form file exists at first, so open has to fall back to it.
    test::writeFile(files.oldForm, fixture("old_rename_table.xml"));
    const QList<RenameRule> expected = {
        rule("^(\\d{4})-(\\d\\d)", "$2_$1", "05_2023-report.txt", "CE"),
        // Single-byte text: &#128; is the euro sign of code page 1252.
        rule("caf\xc3\xa9", "\xe2\x82\xac & <b>", "", "CER"),
        rule("\\s+", "_", "", "EUM"),
    };
    engine::RenameTable table(files, log);
    ASSERT_TRUE(table.open());
    EXPECT_EQ(table.rows(), expected);
    // Saved at once, not at close.
    ASSERT_TRUE(QFile::exists(files.current));
    // The import reads the older file without touching it.
    EXPECT_EQ(test::readFile(files.oldForm), fixture("old_rename_table.xml"));
    ASSERT_TRUE(table.close());

    // From now on the current file is the table; the older one is not read again.
    test::writeFile(files.oldForm, QByteArray("<DATAPACKET/>"));
    engine::RenameTable again(files, log);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.rows(), expected);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(RenameTableTest, CloseWritesOnlyWhenRowsChangedOrTheFileIsMissing)
{
    // No file exists yet, so open starts an empty table without creating one.
    engine::RenameTable table(files, log);
    ASSERT_TRUE(table.open());
    EXPECT_FALSE(QFile::exists(files.current));
    ASSERT_TRUE(table.close());
    // Close also writes when the file is missing, so an opened table always leaves a file behind.
    EXPECT_TRUE(QFile::exists(files.current)); // missing file: written, even empty

    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.append(rule("a", "b", "", "CE")));
    ASSERT_TRUE(table.close());
    // Aged after the write, so a needless rewrite on the next close would change the time.
    ageFile(files.current);
    const QDateTime aged = modified(files.current);
    const QByteArray content = test::readFile(files.current);

    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.update(0, rule("a", "b", "", "CE"))); // the same values: no change
    // Index 1 lies past the single row, so the update is refused and marks nothing as changed.
    EXPECT_FALSE(table.update(1, rule("x", "y", "", "CE")));
    ASSERT_TRUE(table.close());
    // The same time shows that identical values and a refused update left nothing to save.
    EXPECT_EQ(modified(files.current), aged);

    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.insert(0, rule("first", "", "", "C")));
    // After inserting at 0 the rows are "first", "a", so removing index 1 drops the original "a".
    ASSERT_TRUE(table.remove(1));
    ASSERT_TRUE(table.close());
    EXPECT_NE(test::readFile(files.current), content);
    ASSERT_TRUE(table.open());
    // Read back from the file written by the previous close.
    EXPECT_EQ(table.rows(), QList<RenameRule> { rule("first", "", "", "C") });

    // A closed table takes no edits.
    ASSERT_TRUE(table.close());
    EXPECT_FALSE(table.append(rule("late", "", "", "CE")));
    // Close also empties the rows in memory, not only the file handle.
    EXPECT_TRUE(table.rows().isEmpty());
}

TEST_F(RenameTableTest, DamagedFileGivesTheRowsBeforeTheDamageAndStaysAsItIs)
{
    // The fixture holds readable rows followed by broken XML, along with unknown elements and
    // attributes.
    test::writeFile(files.current, fixture("damaged_rename_table.xml"));
    engine::RenameTable table(files, log);
    ASSERT_TRUE(table.open());
    // Unknown elements and attributes and RowState ignored, missing values empty.
    EXPECT_EQ(
        table.rows(), (QList<RenameRule> { rule("^old", "new", "new.txt", "C"), rule("(a)(b)", "\\2\\1", "", "") }));
    // Exactly one log line, at level number 1, naming the damaged file.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].first, 1);
    EXPECT_TRUE(logged[0].second.contains(files.current)) << logged[0].second.toStdString();

    // Not written back unless edited: the unread rest stays in the file.
    ASSERT_TRUE(table.close());
    // Byte equality proves close did not rewrite a table that was only read.
    EXPECT_EQ(test::readFile(files.current), fixture("damaged_rename_table.xml"));
}

TEST_F(RenameTableTest, UnreadableFileKeepsTheTableClosed)
{
    // A folder at the table's path makes the file unreadable as a file.
    ASSERT_TRUE(QDir().mkpath(files.current));
    engine::RenameTable table(files, log);
    EXPECT_FALSE(table.open());
    EXPECT_FALSE(table.isOpen());
    // Closing a table that never opened succeeds and writes nothing, so the folder is left in
    // place.
    EXPECT_TRUE(table.close());
    EXPECT_TRUE(QFileInfo(files.current).isDir());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].second.contains(files.current));
}

// A table's rules steer where files go: a table another user may write is not
// obeyed (and not saved over); the rule's log names the file and why. The
// tables this program writes are never writable by others, whatever the umask.
TEST_F(RenameTableTest, ATableOthersMayWriteIsRefused)
{
    {
        // Scoped so this table is gone before a second table opens the same file.
        engine::RenameTable table(files, log);
        ASSERT_TRUE(table.open());
        ASSERT_TRUE(table.append(rule("a", "b", "", "CE")));
        // Umask 0 during close means default creation modes would keep group and other write; it
        // is restored before the assert so a failure cannot leave the process umask at 0.
        const mode_t saved = ::umask(0);
        const bool closed = table.close();
        ::umask(saved);
        ASSERT_TRUE(closed);
    }
    // Neither group nor other write is set on the written file, even under umask 0.
    EXPECT_EQ(QFileInfo(files.current).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    // Mode 0666 lets every user write the file, which is what open must refuse.
    ASSERT_EQ(::chmod(QFile::encodeName(files.current).constData(), 0666), 0);
    const QByteArray before = test::readFile(files.current);
    // Cleared so only the refusal's line is counted below.
    logged.clear();
    engine::RenameTable table(files, log);
    EXPECT_FALSE(table.open());
    EXPECT_TRUE(table.rows().isEmpty());
    EXPECT_TRUE(table.close());
    // Close after a refused open leaves the file byte for byte as it was.
    EXPECT_EQ(test::readFile(files.current), before);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].second.contains(QStringLiteral("Untrusted file refused. File: ") + files.current
        + QStringLiteral(" Reason: other users may write it (mode 0666)")))
        << qPrintable(logged[0].second);
}

TEST_F(RenameTableTest, FailedWriteKeepsThePreviousFileAndTheRows)
{
    const QList<RenameRule> good = { rule("good", "row", "", "CE") };
    engine::RenameTable table(files, log);
    ASSERT_TRUE(table.open());
    ASSERT_TRUE(table.setRows(good));
    // save writes at once and returns a Status instead of waiting for close.
    ASSERT_TRUE(table.save().ok());
    const QByteArray before = test::readFile(files.current);

    // U+0001 has no form in an XML file; writing it would lose it.
    const QList<RenameRule> bad = { rule("good", "row", "", "CE"), rule("bell\x01", "", "", "CE") };
    ASSERT_TRUE(table.setRows(bad));
    const Status saved = table.save();
    ASSERT_FALSE(saved.ok());
    // The error names the file and the 1-based row and field that cannot be written: the bell rule
    // is the second row.
    EXPECT_TRUE(saved.error().message.contains(files.current));
    EXPECT_TRUE(saved.error().message.contains(QStringLiteral("row 2, field RegularExpression")))
        << saved.error().message.toStdString();
    // The earlier file survives whole, so the write must not replace it until all rows are
    // written.
    EXPECT_EQ(test::readFile(files.current), before);

    // Close retries the save, fails the same way, and so keeps the table open with the unsaved
    // rows, which are not lost.
    EXPECT_FALSE(table.close());
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.rows(), bad);
    // One log line has been written by this point.
    ASSERT_EQ(logged.size(), 1);
    // QDir::Files lists only files, so a count of 1 means the current file alone and no leftover
    // from the failed write.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).size() == 1); // no temporary file left
}

// The renamer's row list is shared between scans until the table changes:
// after every kind of change the next list shows it, and a list taken before
// stays as it was (a scan that runs keeps its rows).
TEST_F(RenameTableTest, RowListFollowsEveryChange)
{
    // name labels the trace, change is applied to a table holding one row "a", open is the
    // expected state of the new list, and expressions are its expected regular expressions in
    // order.
    struct Case {
        const char *name;
        std::function<void(engine::RenameTable &)> change;
        bool open;
        std::vector<std::string> expressions;
    };
    const RenameRule a = rule("a", "A", "", "CE");
    const RenameRule b = rule("b", "B", "", "CE");
    // "update" replaces "a" with "b"; "remove" leaves nothing; "close" gives a closed, empty list;
    // "close and open" reads back the "a" that close wrote.
    const Case cases[] = {
        { "append", [&](engine::RenameTable &t) { t.append(b); }, true, { "a", "b" } },
        { "insert", [&](engine::RenameTable &t) { t.insert(0, b); }, true, { "b", "a" } },
        { "update", [&](engine::RenameTable &t) { t.update(0, b); }, true, { "b" } },
        { "remove", [&](engine::RenameTable &t) { t.remove(0); }, true, {} },
        { "set rows",
            [&](engine::RenameTable &t) {
                t.setRows({ b, a });
            },
            true, { "b", "a" } },
        { "close", [&](engine::RenameTable &t) { t.close(); }, false, {} },
        { "close and open",
            [&](engine::RenameTable &t) {
                t.close();
                t.open();
            },
            true, { "a" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file makes each case start empty; otherwise the file written by an earlier
        // case's close would load extra rows.
        QFile::remove(files.current);
        engine::RenameTable table(files, log);
        ASSERT_TRUE(table.open());
        ASSERT_TRUE(table.append(a));
        const auto before = table.rowList();
        // Compares the two handles, so an unchanged table must hand out the very same list and not
        // a copy.
        EXPECT_EQ(before, table.rowList()); // no change: the same list
        c.change(table);
        const auto after = table.rowList();
        EXPECT_EQ(after->isOpen(), c.open);
        // Every list, even a closed one, still names the current file.
        EXPECT_EQ(after->fileName(), files.current);
        std::vector<std::string> expressions;
        for (const RenameRow &row : after->rows())
            expressions.push_back(row.regularExpression.toStdString());
        EXPECT_EQ(expressions, c.expressions);
        // The list taken before the change still has its single "a" row and still reports open,
        // even after close.
        ASSERT_EQ(before->rowCount(), 1);
        EXPECT_EQ(before->row(0).regularExpression, QStringLiteral("a"));
        EXPECT_TRUE(before->isOpen());
    }
}

TEST(DatasetXml, ReadsEveryFormTolerantly)
{
    // what labels the trace, xml is read from memory, rows are the rules expected, and damaged
    // says whether a damage text must be reported.
    struct Case {
        const char *what;
        const char *xml;
        QList<RenameRule> rows;
        bool damaged;
    };
    // Numeric references are decoded by field type: string.uni and wide memo keep the code point
    // as is, while a single-byte memo maps 128 to 159 through code page 1252 (so 128 gives
    // U+20AC). Element names match in any case. A missing METADATA still yields rows. A wrong
    // root, an empty input, cut-off XML or the undefined entity &nbsp; is reported as damage, and
    // the rows read before it are kept.
    const Case cases[] = {
        { "wide strings",
            "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"RegularExpression\" fieldtype=\"string.uni\"/>"
            "</FIELDS></METADATA><ROWDATA><ROW RegularExpression=\"&#8364;&#x1F600;\" Options=\"C\"/></ROWDATA>"
            "</DATAPACKET>",
            { rule("\xe2\x82\xac\xf0\x9f\x98\x80", "", "", "C") }, false },
        { "single-byte memo: 128..159 are code page 1252",
            "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"Replacement\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
            "</FIELDS></METADATA><ROWDATA><ROW Replacement=\"&#128;&#150;&#233;\"/></ROWDATA></DATAPACKET>",
            { rule("", "\xe2\x82\xac\xe2\x80\x93\xc3\xa9", "", "") }, false },
        { "wide memo keeps U+0080",
            "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"Replacement\" fieldtype=\"bin.hex\" SUBTYPE=\"WideText\"/>"
            "</FIELDS></METADATA><ROWDATA><ROW Replacement=\"&#128;\"/></ROWDATA></DATAPACKET>",
            { rule("", "\xc2\x80", "", "") }, false },
        { "element names in any case, PARAMS and stray rows ignored",
            "<?xml version=\"1.0\" standalone=\"yes\"?><datapacket version=\"2.0\"><metadata><fields/>"
            "<params LCID=\"1033\"><ROW RegularExpression=\"not a row\"/></params></metadata>"
            "<rowdata><row RegularExpression=\"x\" RowState=\"4\"/><Row Result=\"r\"/></rowdata></datapacket>",
            { rule("x", "", "", ""), rule("", "", "r", "") }, false },
        { "no metadata", "<DATAPACKET><ROWDATA><ROW Options=\"A\"/></ROWDATA></DATAPACKET>", { rule("", "", "", "A") },
            false },
        { "not a data packet", "<TABLE><ROWDATA><ROW Options=\"A\"/></ROWDATA></TABLE>", {}, true },
        { "empty file", "", {}, true },
        { "cut off", "<DATAPACKET><ROWDATA><ROW Options=\"A\"/><ROW Opt", { rule("", "", "", "A") }, true },
        { "undefined entity", "<DATAPACKET><ROWDATA><ROW Options=\"A\"/><ROW Options=\"&nbsp;\"/>",
            { rule("", "", "", "A") }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes(c.xml);
        // Reading from an in-memory buffer checks the parser without any file on disk.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const DatasetRead read = readDataset(buffer);
        EXPECT_EQ(renameRulesFromDataset(read.dataset), c.rows);
        // Any non-empty damage text counts as damage; the text is printed when the expectation
        // fails.
        EXPECT_EQ(!read.damage.isEmpty(), c.damaged) << read.damage.toStdString();
    }
}

TEST(DatasetXml, OlderFormWritesSingleByteStrings)
{
    // The older form declares Result as a single-byte string of width 255, and each row carries
    // its four fields as attributes in field order.
    auto bytes = serializeDataset(oldFormRenameTableDataset({ rule("a", "b", "c", "CE") }));
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(bytes.value().contains("<FIELD attrname=\"Result\" fieldtype=\"string\" WIDTH=\"255\"/>"));
    EXPECT_TRUE(bytes.value().contains("<ROW RegularExpression=\"a\" Replacement=\"b\" Result=\"c\" Options=\"CE\"/>"));
}
