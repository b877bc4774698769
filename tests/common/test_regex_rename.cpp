// Regular-expression renaming: the option letters, the back-reference syntax,
// replace-all over empty matches, invalid patterns, and rename tables applied
// row after row to file and folder names.

#include "common/naming/placeholder_options.h"
#include "common/naming/regex_rename.h"

#include "tests/common/naming_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;
using travesko::test::CaptureScope;
using travesko::test::s;

namespace {

// Builds one table row from the expression, the option letters and the replacement, with the last
// field left empty.
RenameRow row(const char *expression, const char *options, const char *replacement)
{
    return RenameRow { s(expression), s(options), s(replacement), QString() };
}

// Gives the placeholders fixed inputs. The input directory "/src/a/b/" read from "/src" leaves the
// subfolder "a/b", which %IS yields in the RenameDir cases, and the file date 2025-12-24 08:30 is
// what %FD:yyyymmdd turns into "20251224".
PlaceholderFile renameReportFile()
{
    PlaceholderFile file;
    file.fileName = s("report.txt");
    file.inputDirectory = s("/src/a/b/");
    file.readDir = s("/src");
    file.fileDate = compat::toDateTime(QDateTime(QDate(2025, 12, 24), QTime(8, 30)));
    return file;
}

// Fixture that runs rename tables with the filled rename options, a frozen clock and invariant
// format settings, so date placeholders give the same text on any machine.
class Renamer : public ::testing::Test {
protected:
    Renamer()
    {
        fillRenameParamOptions(options);
        // The clock is frozen at 2026-03-31, so %SD with [IncDay-1] gives "20260330".
        env.clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
        env.formatSettings = compat::FormatSettings::invariant();
    }

    // Runs the rows as one table through checkRegEx, with an enabled trace prefixed "R " and the
    // report file unless a test passes another file.
    QString check(QList<RenameRow> rows, const QString &subject, const PlaceholderFile &file = renameReportFile())
    {
        RenameRowList table(std::move(rows), s("t.RegEx1.xml"));
        return checkRegEx(Trace { s("R "), true }, table, file, subject, context());
    }

    // Builds a fresh context from the fixture's engine, options and env on every call.
    RenameContext context() { return RenameContext { engine, options, env }; }

    RegexEngine engine;
    QStringList options;
    PlaceholderEnv env;
};

// One replace call and what it should give. The letters are option letters, and matched is the
// expected match flag.
struct ReplaceCase {
    const char *pattern, *letters, *replacement, *subject;
    const char *expected; // the subject when nothing matched
    bool matched;
};

// Sends each case through engine.replace and checks the match flag and the text.
void expectReplacements(RegexEngine &engine, std::initializer_list<ReplaceCase> cases)
{
    for (const ReplaceCase &c : cases) {
        const auto r
            = engine.replace(s(c.pattern), RegexOptions::fromLetters(s(c.letters)), s(c.replacement), s(c.subject));
        // ASSERT returns from this helper, so once the engine reports an error the remaining cases
        // are not checked.
        ASSERT_TRUE(r.ok()) << c.pattern << " " << c.replacement << ": " << r.error().message.toStdString();
        EXPECT_EQ(r.value().matched, c.matched) << c.pattern << " on " << c.subject;
        EXPECT_EQ(r.value().text, s(c.expected)) << c.pattern << " " << c.letters << " on " << c.subject;
    }
}

} // namespace

// ---- the engine -----------------------------------------------------------------

TEST(RegexOptions, Letters)
{
    // Each capital letter sets one flag: M, R, U, A, E and C between them set all six.
    const RegexOptions all = RegexOptions::fromLetters(s("MRUAEC"));
    EXPECT_TRUE(all.caseless && all.extended && all.anchored && all.ungreedy && all.replaceAll && all.stopAfterMatch);
    const RegexOptions lower = RegexOptions::fromLetters(s("cearum"));
    EXPECT_FALSE(lower.caseless || lower.extended || lower.anchored || lower.ungreedy || lower.replaceAll
        || lower.stopAfterMatch);
    // Spaces and commas between the letters are skipped.
    const RegexOptions some = RegexOptions::fromLetters(s(" C, R "));
    EXPECT_TRUE(some.caseless && some.replaceAll);
    EXPECT_FALSE(some.extended || some.anchored || some.ungreedy || some.stopAfterMatch);
}

TEST(RegexEngine, OptionLetters)
{
    RegexEngine engine;
    // The A with R case traces as follows on "aaba": the matches at 0 and 1 each begin where the
    // last ended, and the "b" at 2 stops the run, giving "xxba". Without E, the space in "a b" is
    // matched literally.
    expectReplacements(engine,
        {
            { "abc", "", "x", "ABC abc", "ABC x", true },
            { "abc", "C", "x", "ABC abc", "x abc", true },
            { "abc", "CR", "x", "ABC abc", "x x", true },
            { "abc", "cr", "x", "ABC", "ABC", false }, // small letters are no options
            { "\u00e9", "C", "x", "\u00c9t\u00e9", "xt\u00e9", true }, // caseless beyond ASCII
            { "a b c # comment", "E", "x", "abc", "x", true },
            { "a b", "", "x", "a b", "x", true },
            { "b", "A", "x", "abc", "abc", false }, // anchored at the start
            { "a", "A", "x", "abc", "xbc", true },
            { "a", "AR", "x", "aaba", "xxba", true }, // each next match where the last ended
            { "c$", "A", "x", "abc", "abc", false }, // A anchors the start only
            { "a+", "", "x", "aaa", "x", true },
            { "a+", "U", "x", "aaa", "xaa", true },
            { "a+?", "U", "x", "aaa", "x", true }, // "?" turns a U quantifier greedy again
            { "\\d+", "R", "#", "a1b22c333", "a#b#c#", true },
            { "\u00e9", "", "e", "caf\u00e9.txt", "cafe.txt", true },
        });
}

TEST(RegexEngine, BackReferences)
{
    RegexEngine engine;
    // A two-digit reference is read as one number only when that group exists. "$10" with one
    // group is $1 followed by "0", while with twelve groups "$12$10\11" gives l, j, k. Braces end
    // a reference early: "${2}0" gives "txt0".
    expectReplacements(engine,
        {
            { "(\\w+)\\.(\\w+)", "", "\\2.\\1", "report.txt", "txt.report", true },
            { "(\\w+)\\.(\\w+)", "", "$2.$1", "report.txt", "txt.report", true },
            { "(\\w+)\\.(\\w+)", "", "${2}0", "report.txt", "txt0", true },
            { "(\\w+)\\.txt", "", "\\0!", "report.txt", "report.txt!", true },
            { "(\\w+)\\.txt", "", "$0!", "report.txt", "report.txt!", true },
            { "(\\w+)\\.txt", "", "$&!", "report.txt", "report.txt!", true },
            { "(?<stem>\\w+)\\.txt", "", "${stem}.bak", "report.txt", "report.bak", true },
            { "(a)", "", "\\\\1", "a", "\\1", true }, // "\\" is a literal backslash
            { "(a)", "", "$$1", "a", "$1", true }, // "$$" is a literal dollar
            { "(a)", "", "$x\\n\\", "a", "$x\\n\\", true }, // other "\" and "$" stand for themselves
            { "(a)", "", "$10", "a", "a0", true }, // one group: "$1" and "0"
            { "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "", "$12$10\\11", "abcdefghijkl", "ljk", true },
            { "(a)|(b)", "", "[$2]", "a", "[]", true }, // a group that took no part
            { "(\u00e9+)", "", "<$1>", "x\u00e9\u00e9y", "x<\u00e9\u00e9>y", true },
        });
    // A reference to a group number or name that the pattern lacks fails the replace, and the
    // error message quotes the reference.
    for (const char *bad : { "$2", "\\2", "${3}", "${nope}" }) {
        const auto r = engine.replace(s("(a)"), {}, s(bad), s("a"));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error().message.contains(s(bad))) << r.error().message.toStdString();
    }
}

TEST(RegexEngine, ReplaceAllStepsPastEmptyMatches)
{
    RegexEngine engine;
    // The same results as Perl's s///g.
    expectReplacements(engine,
        {
            { "x*", "R", "-", "abc", "-a-b-c-", true },
            { "a*", "R", "-", "baaac", "-b--c-", true },
            { "a*", "R", "-", "aaa", "--", true },
            { "\\b", "R", "|", "ab cd", "|ab| |cd|", true },
            { "(?=b)", "R", "-", "abb", "a-b-b", true },
            { "$", "R", "!", "abc", "abc!", true },
            { "x*", "R", "-", "h\u00e9", "-h-\u00e9-", true }, // steps over whole characters
            { "x*", "R", "-", "", "-", true },
            { "x*", "", "-", "abc", "-abc", true },
        });
}

TEST(RegexEngine, InvalidPatternsAreRejected)
{
    RegexEngine engine;
    // Each broken pattern fails both Check and replace, and the error names the pattern and an
    // offset.
    for (const char *pattern : { "(", "[a", "a{2,1}", "\\", "(?<n>a)(?<n>b)", "*" }) {
        const Status check = engine.Check(s(pattern), {});
        ASSERT_FALSE(check.ok()) << pattern;
        EXPECT_TRUE(check.error().message.contains(s(pattern))) << check.error().message.toStdString();
        EXPECT_TRUE(check.error().message.contains(s("at offset"))) << check.error().message.toStdString();
        EXPECT_FALSE(engine.replace(s(pattern), {}, s("x"), s("abc")).ok()) << pattern;
    }
    // A valid pattern passes Check with all of C, E, A and U set.
    EXPECT_TRUE(engine.Check(s("a(b)c"), RegexOptions::fromLetters(s("CEAU"))).ok());
}

// Four threads share one engine, using 70 distinct patterns.
TEST(RegexEngine, SharedBetweenThreads)
{
    RegexEngine engine;
    std::vector<std::thread> threads;
    // The counter is atomic because every thread writes it.
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&engine, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                // For t=2 and i=5 the pattern is "(\d)(5)" and the subject is "x25". Swapping the
                // groups gives "x52", which is the expected "x%1%2" filled with 5 then 2.
                const QString pattern = QStringLiteral("(\\d)(%1)").arg(i % 70); // more patterns than kept
                const auto r
                    = engine.replace(pattern, {}, QStringLiteral("$2$1"), QStringLiteral("x%1%2").arg(t).arg(i % 70));
                if (!r.ok() || r.value().text != QStringLiteral("x%1%2").arg(i % 70).arg(t))
                    ++wrong;
            }
        });
    }
    // Joins every thread before the counter is read.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- rename tables --------------------------------------------------------------

TEST_F(Renamer, RowsApplyInOrder)
{
    // Each row works on the previous row's output: "a" becomes "b", then "c".
    EXPECT_EQ(check({ row("a", "", "b"), row("b", "", "c") }, s("a")), s("c"));
    EXPECT_EQ(check({ row("a", "CR", "x") }, s("AaA")), s("xxx"));
    EXPECT_EQ(check({ row("a", "M", "b"), row("b", "", "c") }, s("a")), s("b")); // M ends the table
    EXPECT_EQ(check({ row("z", "M", "y"), row("a", "", "b") }, s("a")), s("b")); // ... only on a match
    // The row with an empty expression would have given "x", so the result "b" shows it was
    // skipped.
    EXPECT_EQ(check({ row("", "", "x"), row("a", "", "b") }, s("a")), s("b")); // empty expression skipped
    EXPECT_EQ(check({ row("x*", "R", "-") }, s("abc")), s("-a-b-c-"));
    // An empty table returns the subject unchanged.
    EXPECT_EQ(check({}, s("a")), s("a"));
}

TEST_F(Renamer, ClosedTableKeepsTheSubject)
{
    // The row would match, but a closed table applies no rows.
    RenameRowList table({ row("a", "", "b") });
    table.setOpen(false);
    EXPECT_EQ(checkRegEx(Trace {}, table, renameReportFile(), s("a"), context()), s("a"));
}

TEST_F(Renamer, PlaceholdersInReplacements)
{
    // The %FD placeholder becomes "20251224" from the file date, and $1 is the whole name.
    EXPECT_EQ(check({ row("^(.*)$", "", "%FD:yyyymmdd:_$1") }, s("report.txt")), s("20251224_report.txt"));
    EXPECT_EQ(check({ row("\\.txt$", "", "_%SD:[IncDay-1]yyyymmdd:.txt") }, s("report.txt")), s("report_20260330.txt"));
    // %IS:1-1 takes the first level of the subfolder "a/b", which is "a".
    EXPECT_EQ(check({ row("^", "", "%IS:1-1:_") }, s("report.txt")), s("a_report.txt"));
    // A "$1" in the file name is text, not a back-reference.
    PlaceholderFile file = renameReportFile();
    file.fileName = s("a$1.txt");
    // %FN brings in "a$1.txt". If its "$1" were a back-reference it would give "ax.txt".
    EXPECT_EQ(check({ row("^(x)$", "", "%FN") }, s("x"), file), s("a$1.txt"));
}

TEST_F(Renamer, InvalidRowSkippedAndTraced)
{
    CaptureScope capture;
    // The broken first row is skipped with one "Exception Error" trace line under the CheckRegEx
    // prefix, and the second row still applies.
    EXPECT_EQ(check({ row("(", "", "x"), row("a", "", "b") }, s("a")), s("b"));
    const QStringList lines = capture.sink->lines().filter(s("Exception Error"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(s("Travesko version.dll: R CheckRegEx, Exception Error Regular expression \"(\"")))
        << lines[0].toStdString();
    capture.sink->clear();
    // A reference to a missing group is treated the same way: one trace line, and the row is
    // skipped.
    EXPECT_EQ(check({ row("(a)", "", "$5"), row("a", "", "b") }, s("a")), s("b")); // a bad reference too
    EXPECT_EQ(capture.sink->lines().filter(s("Exception Error")).size(), 1);
}

TEST_F(Renamer, TestModeWritesResultsAndShowsErrors)
{
    // Row by row: "a" gives "b"; the row "(" fails; the empty row is skipped; "q" does not match;
    // "b" with M gives "c" and ends the table before the last row.
    RenameRowList table({ row("a", "", "b"), row("(", "", "x"), row("", "", ""), row("q", "", "r"), row("b", "M", "c"),
        row("c", "", "d") });
    // Preset so the row after the M row can be seen keeping its old result.
    table.setResult(5, s("old"));
    QStringList shown;
    const RenameTestMode testMode { [&shown](const QString &message) { shown << message; } };
    CaptureScope capture;
    const QString result = checkRegEx(Trace { s("T "), true }, table, renameReportFile(), s("a"), context(), &testMode);
    EXPECT_EQ(result, s("c"));
    QStringList results;
    for (const RenameRow &r : table.rows())
        results << r.result;
    // Rows that failed, were skipped or did not match have an empty result.
    EXPECT_EQ(results, (QStringList { s("b"), QString(), QString(), QString(), s("c"), s("old") }));
    // In test mode the invalid row is shown once through the callback, and no "Exception Error"
    // line is traced.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(s("Regular expression \"(\"")));
    for (const QString &line : capture.sink->lines())
        EXPECT_FALSE(line.contains(s("Exception Error"))) << line.toStdString();
}

TEST_F(Renamer, RenameFileTracesAndRefusesOtherFolders)
{
    CaptureScope capture;
    RenameRowList table({ row("\\.txt$", "", ".bak") }, s("t.RegEx1.xml"));
    const Trace trace { s("R "), true };
    // With the flag set, the rename runs and traces four lines: a header, the table name, the
    // input and the output.
    const auto renamed = renameFile(trace, true, renameReportFile(), s("report.txt"), table, context());
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed.value(), s("report.bak"));
    const QString p = s("Travesko version.dll: R RenameFile, ");
    EXPECT_EQ(capture.sink->lines().filter(s("RenameFile, ")),
        (QStringList { p + s("Check Rename using Regular Expressions"), p + s("RegExFile: t.RegEx1.xml"),
            p + s("Input: report.txt"), p + s("Output: report.bak") }));

    capture.sink->clear();
    // With the flag cleared, the input name comes back unchanged and nothing is traced.
    const auto off = renameFile(trace, false, renameReportFile(), s("report.txt"), table, context());
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.value(), s("report.txt"));
    EXPECT_TRUE(capture.sink->lines().isEmpty());

    // Each replacement would give a name that climbs out of the folder, holds a separator or is
    // empty, "." or "..". %IS expands to "a/b". The error names the original file.
    for (const char *replacement : { "../x", "a/b", "..", ".", "", "%IS" }) {
        RenameRowList bad({ row("^.*$", "", replacement) }, s("t.xml"));
        const auto refused = renameFile(trace, true, renameReportFile(), s("report.txt"), bad, context());
        ASSERT_FALSE(refused.ok()) << replacement;
        EXPECT_TRUE(refused.error().message.contains(s("report.txt"))) << refused.error().message.toStdString();
    }
}

TEST_F(Renamer, RenameDir)
{
    CaptureScope capture;
    const Trace trace { s("R "), true };
    struct Case {
        const char *expression, *replacement, *name;
        const char *expected; // nullptr: refused
    };
    const Case cases[] = {
        { "b$", "c", "a/b", "a/c" },
        { "^", "x\\\\", "a", "x/a" }, // a "\" typed by the operator is a separator
        { "^", "%IS/", "f", "a/b/f" },
        { "^.*$", "", "a/b", "" },
        { "^", "../", "a", nullptr },
        { "^", "..\\\\", "a", nullptr },
        { "^", "/", "a", nullptr },
    };
    for (const Case &c : cases) {
        RenameRowList table({ row(c.expression, "", c.replacement) }, s("t.RegExDir1.xml"));
        const auto renamed = renameDir(trace, true, renameReportFile(), s(c.name), table, context());
        if (!c.expected) {
            EXPECT_FALSE(renamed.ok()) << c.replacement;
        } else {
            ASSERT_TRUE(renamed.ok()) << c.replacement;
            EXPECT_EQ(renamed.value(), s(c.expected)) << c.replacement;
        }
    }
    // The first trace line is the RenameDir header.
    EXPECT_TRUE(capture.sink->lines().first().endsWith(s("R RenameDir, Check Rename using Regular Expressions")));
}
