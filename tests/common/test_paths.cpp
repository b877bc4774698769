// Separator helpers, ";"-lists and numbers, the rule suffix and name case.

#include "common/paths/paths.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace travesko;

namespace {

// helper is only the name printed on failure; apply is the function under test.
struct PathCase {
    const char *helper;
    QString (*apply)(const QString &);
    QString input;
    QString expected;
};

} // namespace

// The historic cases written with Windows separators, and their "/"-native twins.
// "\" is an ordinary name character for the Backslash helpers and a separator
// for the Slash helpers (remote paths typed by the operator).
TEST(Paths, SeparatorTable)
{
    // Input is trimmed first, so blank-only input gives empty. The Backslash helpers only know
    // "/": "c:\\data" gains a "/", trailing backslashes stay, and repeated "/" with blanks between
    // them all go, leaving "/" alone as empty. The Slash helpers turn every "\" into "/".
    const PathCase cases[] = {
        { "AddTrailingBackslash", addTrailingBackslash, QString(), QString() },
        { "AddTrailingBackslash", addTrailingBackslash, QStringLiteral("  \t "), QString() },
        { "AddTrailingBackslash", addTrailingBackslash, QStringLiteral(" /data "), QStringLiteral("/data/") },
        { "AddTrailingBackslash", addTrailingBackslash, QStringLiteral("/data/"), QStringLiteral("/data/") },
        { "AddTrailingBackslash", addTrailingBackslash, QStringLiteral("c:\\data"), QStringLiteral("c:\\data/") },
        { "DelTrailingBackslash", delTrailingBackslash, QStringLiteral("/data// "), QStringLiteral("/data") },
        { "DelTrailingBackslash", delTrailingBackslash, QStringLiteral("/data/ / "), QStringLiteral("/data") },
        { "DelTrailingBackslash", delTrailingBackslash, QStringLiteral("c:\\data\\\\ "),
            QStringLiteral("c:\\data\\\\") },
        { "DelTrailingBackslash", delTrailingBackslash, QStringLiteral("/"), QString() },
        { "AddTrailingSlash", addTrailingSlash, QStringLiteral("in\\sub"), QStringLiteral("in/sub/") },
        { "AddTrailingSlash", addTrailingSlash, QString(), QString() },
        { "AddLeadingSlash", addLeadingSlash, QStringLiteral("\\in\\sub"), QStringLiteral("/in/sub") },
        { "AddLeadingSlash", addLeadingSlash, QStringLiteral("in"), QStringLiteral("/in") },
        { "DelTrailingSlash", delTrailingSlash, QStringLiteral("a\\b\\ / "), QStringLiteral("a/b") },
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(c.apply(c.input), c.expected) << c.helper << "(\"" << qPrintable(c.input) << "\")";
}

TEST(Paths, RemoveBaseDirComparesWithCase)
{
    // The path is trimmed and the base removed only on an exact, case-sensitive prefix; with a
    // different case the path comes back whole, and a blank base gives the trimmed path.
    EXPECT_EQ(removeBaseDir(QStringLiteral("/in/"), QStringLiteral(" /in/sub/x.txt ")), QStringLiteral("sub/x.txt"));
    EXPECT_EQ(removeBaseDir(QStringLiteral("/IN/"), QStringLiteral("/in/sub/x.txt")), QStringLiteral("/in/sub/x.txt"));
    EXPECT_EQ(
        removeBaseDir(QStringLiteral("c:\\in\\"), QStringLiteral("c:\\in\\sub\\x.txt")), QStringLiteral("sub\\x.txt"));
    EXPECT_EQ(removeBaseDir(QStringLiteral("C:\\IN\\"), QStringLiteral("c:\\in\\sub\\x.txt")),
        QStringLiteral("c:\\in\\sub\\x.txt"));
    EXPECT_EQ(removeBaseDir(QStringLiteral("  "), QStringLiteral(" /x ")), QStringLiteral("/x"));
}

TEST(Paths, SystemTempDirHasNoTrailingSeparator)
{
    // TMPDIR is saved and restored below so later tests see the environment as it was; the EXPECT
    // checks do not stop the test, so the restore always runs.
    const QByteArray saved = qgetenv("TMPDIR");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/")));
    // The trailing "/" is dropped and the result compares equal to the canonical path of the
    // directory.
    EXPECT_EQ(getSystemTempDir(), QDir(dir.path()).canonicalPath());
    qputenv("TMPDIR", "/");
    // The root stays "/", since stripping its separator would leave nothing.
    EXPECT_EQ(getSystemTempDir(), QStringLiteral("/"));
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

TEST(Paths, ListWalk)
{
    // Leading delimiters, " 2" (a leading blank converts), "x", two empty items.
    const QString list = QStringLiteral(" ;;1; 2;x;;;3 ");
    EXPECT_EQ(countNumbersInList(list), 3);
    EXPECT_TRUE(isNumberInList(list, 2));
    EXPECT_TRUE(isNumberInList(list, 3));
    EXPECT_FALSE(isNumberInList(list, 4));
    EXPECT_FALSE(isNumberInList(QString(), 0));
    // "2 " does not convert, so only "1" counts.
    EXPECT_EQ(countNumbersInList(QStringLiteral("2 ;1")), 1); // a trailing blank does not convert
    EXPECT_EQ(countNumbersInList(QString()), 0);

    QStringList items { QStringLiteral("old") };
    // The old content is replaced. Only the whole text is trimmed, so blanks inside items survive,
    // and the blank-only item and the empty one after the final ";" are dropped.
    listToStrings(QStringLiteral("  a ; b ;  ; c;"), &items);
    EXPECT_EQ(items, (QStringList { QStringLiteral("a "), QStringLiteral(" b "), QStringLiteral(" c") }));
    listToStrings(QStringLiteral("x"), nullptr); // no list given: nothing happens

    QString text = QStringLiteral("x;");
    // Each item is appended to the existing text followed by ";".
    stringsToList({ QStringLiteral("a"), QStringLiteral(" b") }, text);
    EXPECT_EQ(text, QStringLiteral("x;a; b;"));
}

TEST(Paths, Numbers)
{
    // A leading "$" marks hex and a leading blank is allowed, a trailing one is not; 2147483647 is
    // the largest accepted and one more is rejected.
    const std::pair<QString, bool> integers[] = {
        { QStringLiteral("12"), true },
        { QStringLiteral(" -3"), true },
        { QStringLiteral("$FF"), true },
        { QStringLiteral("3 "), false },
        { QStringLiteral("x"), false },
        { QString(), false },
        { QStringLiteral("2147483647"), true },
        { QStringLiteral("2147483648"), false },
    };
    for (const auto &[text, expected] : integers)
        EXPECT_EQ(isInteger(text), expected) << qPrintable(text);
}

TEST(Paths, RuleSuffixAndNameCase)
{
    EXPECT_EQ(tempSuffixId(5), QStringLiteral(".$5$"));
    EXPECT_EQ(tempSuffixId(120), QStringLiteral(".$120$"));

    const QLocale c(QLocale::C);
    const QString name = QStringLiteral("Äpfel Liste.TXT");
    // 1 lowers and 2 raises the case, non-ASCII letters included even with the C locale; 0 and 3
    // leave the name unchanged.
    EXPECT_EQ(changeNameCase(1, name, c), QStringLiteral("äpfel liste.txt"));
    EXPECT_EQ(changeNameCase(2, name, c), QStringLiteral("ÄPFEL LISTE.TXT"));
    EXPECT_EQ(changeNameCase(0, name, c), name);
    EXPECT_EQ(changeNameCase(3, name, c), name);
}
