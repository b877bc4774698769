// Separator helpers, ";"-lists and numbers, the rule suffix and name case.

#include "common/paths.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace travesko;

namespace {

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
    const PathCase cases[] = {
        { "AddTrailingBackslash", AddTrailingBackslash, QString(), QString() },
        { "AddTrailingBackslash", AddTrailingBackslash, QStringLiteral("  \t "), QString() },
        { "AddTrailingBackslash", AddTrailingBackslash, QStringLiteral(" /data "), QStringLiteral("/data/") },
        { "AddTrailingBackslash", AddTrailingBackslash, QStringLiteral("/data/"), QStringLiteral("/data/") },
        { "AddTrailingBackslash", AddTrailingBackslash, QStringLiteral("c:\\data"), QStringLiteral("c:\\data/") },
        { "DelTrailingBackslash", DelTrailingBackslash, QStringLiteral("/data// "), QStringLiteral("/data") },
        { "DelTrailingBackslash", DelTrailingBackslash, QStringLiteral("/data/ / "), QStringLiteral("/data") },
        { "DelTrailingBackslash", DelTrailingBackslash, QStringLiteral("c:\\data\\\\ "),
            QStringLiteral("c:\\data\\\\") },
        { "DelTrailingBackslash", DelTrailingBackslash, QStringLiteral("/"), QString() },
        { "AddTrailingSlash", AddTrailingSlash, QStringLiteral("in\\sub"), QStringLiteral("in/sub/") },
        { "AddTrailingSlash", AddTrailingSlash, QString(), QString() },
        { "AddLeadingSlash", AddLeadingSlash, QStringLiteral("\\in\\sub"), QStringLiteral("/in/sub") },
        { "AddLeadingSlash", AddLeadingSlash, QStringLiteral("in"), QStringLiteral("/in") },
        { "DelTrailingSlash", DelTrailingSlash, QStringLiteral("a\\b\\ / "), QStringLiteral("a/b") },
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(c.apply(c.input), c.expected) << c.helper << "(\"" << qPrintable(c.input) << "\")";
}

TEST(Paths, RemoveBaseDirComparesWithCase)
{
    EXPECT_EQ(RemoveBaseDir(QStringLiteral("/in/"), QStringLiteral(" /in/sub/x.txt ")), QStringLiteral("sub/x.txt"));
    EXPECT_EQ(RemoveBaseDir(QStringLiteral("/IN/"), QStringLiteral("/in/sub/x.txt")), QStringLiteral("/in/sub/x.txt"));
    EXPECT_EQ(
        RemoveBaseDir(QStringLiteral("c:\\in\\"), QStringLiteral("c:\\in\\sub\\x.txt")), QStringLiteral("sub\\x.txt"));
    EXPECT_EQ(RemoveBaseDir(QStringLiteral("C:\\IN\\"), QStringLiteral("c:\\in\\sub\\x.txt")),
        QStringLiteral("c:\\in\\sub\\x.txt"));
    EXPECT_EQ(RemoveBaseDir(QStringLiteral("  "), QStringLiteral(" /x ")), QStringLiteral("/x"));
}

TEST(Paths, SystemTempDirHasNoTrailingSeparator)
{
    const QByteArray saved = qgetenv("TMPDIR");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/")));
    EXPECT_EQ(GetSystemTempDir(), QDir(dir.path()).canonicalPath());
    qputenv("TMPDIR", "/");
    EXPECT_EQ(GetSystemTempDir(), QStringLiteral("/"));
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

TEST(Paths, ListWalk)
{
    // Leading delimiters, " 2" (a leading blank converts), "x", two empty items.
    const QString list = QStringLiteral(" ;;1; 2;x;;;3 ");
    EXPECT_EQ(CountNumbersInList(list), 3);
    EXPECT_TRUE(IsNumberInList(list, 2));
    EXPECT_TRUE(IsNumberInList(list, 3));
    EXPECT_FALSE(IsNumberInList(list, 4));
    EXPECT_FALSE(IsNumberInList(QString(), 0));
    EXPECT_EQ(CountNumbersInList(QStringLiteral("2 ;1")), 1); // a trailing blank does not convert
    EXPECT_EQ(CountNumbersInList(QString()), 0);

    QStringList items { QStringLiteral("old") };
    ListToStrings(QStringLiteral("  a ; b ;  ; c;"), &items);
    EXPECT_EQ(items, (QStringList { QStringLiteral("a "), QStringLiteral(" b "), QStringLiteral(" c") }));
    ListToStrings(QStringLiteral("x"), nullptr); // no list given: nothing happens

    QString text = QStringLiteral("x;");
    StringsToList({ QStringLiteral("a"), QStringLiteral(" b") }, text);
    EXPECT_EQ(text, QStringLiteral("x;a; b;"));
}

TEST(Paths, Numbers)
{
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
        EXPECT_EQ(IsInteger(text), expected) << qPrintable(text);
}

TEST(Paths, RuleSuffixAndNameCase)
{
    EXPECT_EQ(TempSuffixId(5), QStringLiteral(".$5$"));
    EXPECT_EQ(TempSuffixId(120), QStringLiteral(".$120$"));

    const QLocale c(QLocale::C);
    const QString name = QStringLiteral("Äpfel Liste.TXT");
    EXPECT_EQ(ChangeNameCase(1, name, c), QStringLiteral("äpfel liste.txt"));
    EXPECT_EQ(ChangeNameCase(2, name, c), QStringLiteral("ÄPFEL LISTE.TXT"));
    EXPECT_EQ(ChangeNameCase(0, name, c), name);
    EXPECT_EQ(ChangeNameCase(3, name, c), name);
}
