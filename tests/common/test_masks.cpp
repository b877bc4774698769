// File masks: the matcher, the mask arrays built from ";"-lists, the include and
// exclude checks for files and directories, and the trace lines they write.

#include "common/paths/masks.h"

#include "tests/support/trace_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace travesko;

namespace {

// A default-constructed Trace, passed wherever a test checks results only and not trace lines.
const Trace kQuietMasks {};

// Builds a fresh array from a ";"-list, as the engine does. From the cases below, the default mask
// is used only when the list yields no valid mask: " ; ; " with "*" gives ["*"], but "x" with "*"
// gives one mask.
FileMasks masksOf(const QString &list, const QString &defaultMask = {})
{
    FileMasks masks;
    createFileMasks(kQuietMasks, list, masks, defaultMask);
    return masks;
}

// Reduces an array to its mask texts, so whole arrays compare as string lists and show which
// entries were trimmed or dropped.
QStringList textsOf(const FileMasks &masks)
{
    QStringList texts;
    for (const FileMask &mask : masks)
        texts.append(mask.text());
    return texts;
}

} // namespace

TEST(FileMask, MatchTable)
{
    struct MatchCase {
        const char *mask;
        const char *name;
        bool expected;
    };
    // Each row pairs a mask and a name with the expected result. For example, "*.*" needs a
    // literal "." in the name, so "README" fails while ".profile" passes.
    const MatchCase cases[] = {
        { "*.*", "README", false }, // a "." in the mask needs one in the name
        { "*.*", "a.txt", true },
        { "*.*", ".profile", true },
        { "*", "README", true },
        { "*", "", true },
        { "?", "", false },
        { "*.TXT", "report.txt", true }, // case ignored
        { "*.tmp", "x.tmp.bak", false }, // the whole name must match
        { "?.txt", "a.txt", true },
        { "?.txt", "ab.txt", false },
        { "[a-c]*", "Beta", true },
        { "[a-c]*", "delta", false },
        { "[A-C]*", "cat", true },
        { "[!a]*", "Apple", false },
        { "[!a]*", "berry", true },
        { "file[1-3x].log", "FILE2.LOG", true },
        { "file[1-3x].log", "fileX.log", true },
        { "file[1-3x].log", "file4.log", false },
        { "[-a]x", "-x", true }, // "-" first in a set stands for itself
        { "[a-]x", "-x", true }, // and last
        { "a]b", "a]b", true }, // a "]" outside a set is an ordinary character
        { "a*b*c", "aXbYbZc", true },
        { "a*b*c", "aXbYbZ", false },
        { "*a*a*a*", "banana", true },
        { "**x", "yx", true },
        { "*", "dir/sub", true }, // "*" crosses "/"
        { "Ä*", "äpfel", true },
        // The engine's clean-up mask "*." + suffix + ".tmp" has two dots in a row
        // and so matches none of the temporary download names.
        { "*..$5$.tmp", "data.txt.$5$.tmp", false },
        { "*.$5$.tmp", "data.txt.$5$.tmp", true },
    };
    // ASSERT_TRUE stops the test at the first mask that fails to compile, before matches() would
    // be called on an error value.
    for (const MatchCase &c : cases) {
        const auto mask = FileMask::compile(QString::fromUtf8(c.mask));
        ASSERT_TRUE(mask) << c.mask;
        EXPECT_EQ(mask.value().matches(QString::fromUtf8(c.name)), c.expected) << c.mask << " vs " << c.name;
    }
}

TEST(FileMask, UnclosedSetIsRefused)
{
    // Every mask here leaves a "[" open. The error must be InvalidArgument and quote the mask, so
    // the operator can find the bad entry.
    for (const char *text : { "[ab", "x[!a-", "[", "*.[tx" }) {
        const auto mask = FileMask::compile(QString::fromLatin1(text));
        ASSERT_FALSE(mask) << text;
        EXPECT_EQ(mask.error().code, ErrorCode::InvalidArgument);
        EXPECT_TRUE(mask.error().message.contains(QString::fromLatin1(text))) << qPrintable(mask.error().message);
    }
}

// The matcher against a regular expression built from the same mask, on random
// masks and names over a small alphabet where sets, "*" and "?" interact.
TEST(FileMask, AgreesWithRegularExpression)
{
    // Parallel to regexParts: one index picks from both lists. Any entry added to one list needs
    // its counterpart at the same position in the other. "*" becomes ".*", "?" becomes ".", "[!a]"
    // becomes "[^a]", and "." is escaped.
    const QStringList maskParts = { QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("."), QStringLiteral("*"),
        QStringLiteral("?"), QStringLiteral("[a-b]"), QStringLiteral("[!a]"), QStringLiteral("-") };
    const QStringList regexParts
        = { QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("\\."), QStringLiteral(".*"), QStringLiteral("."),
              QStringLiteral("[a-b]"), QStringLiteral("[^a]"), QStringLiteral("-") };
    // Holds both cases, "/" and a letter outside every set, so case folding, "*" crossing "/" and
    // negated sets are all exercised.
    const QString nameAlphabet = QStringLiteral("abAB.-/c");
    // A fixed seed makes any disagreement reproducible from the printed mask and name.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        QString maskText;
        QString pattern;
        // From 0 to 5 parts. With 0 parts the mask and the anchored pattern are both empty, and
        // both must accept only the empty name.
        const int parts = static_cast<int>(random() % 6);
        for (int i = 0; i < parts; ++i) {
            const auto pick = static_cast<qsizetype>(random() % static_cast<unsigned>(maskParts.size()));
            maskText += maskParts[pick];
            pattern += regexParts[pick];
        }
        QString name;
        const int length = static_cast<int>(random() % 7);
        for (int i = 0; i < length; ++i)
            name += nameAlphabet[static_cast<qsizetype>(random() % static_cast<unsigned>(nameAlphabet.size()))];
        // Anchoring makes the regex match the whole name, as the matcher does.
        // DotMatchesEverything lets "." match "/", since "*" and "?" cross it.
        const QRegularExpression reference(QRegularExpression::anchoredPattern(pattern),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        const auto mask = FileMask::compile(maskText);
        ASSERT_TRUE(mask) << qPrintable(maskText);
        ASSERT_EQ(mask.value().matches(name), reference.match(name).hasMatch())
            << qPrintable(maskText) << " vs " << qPrintable(name);
    }
}

TEST(MaskArrays, CreateFromLists)
{
    // Blanks are trimmed and empty entries skipped. With nothing left, the default "*" becomes the
    // single mask.
    EXPECT_EQ(textsOf(masksOf(QStringLiteral(" ; ; "), QStringLiteral("*"))), QStringList { QStringLiteral("*") });
    // The invalid "[ab" is dropped and its neighbours are kept, trimmed of surrounding spaces.
    EXPECT_EQ(textsOf(masksOf(QStringLiteral("*.txt; [ab ;*.log "))),
        (QStringList { QStringLiteral("*.txt"), QStringLiteral("*.log") }));
    EXPECT_TRUE(masksOf(QString()).empty());
    EXPECT_TRUE(masksOf(QStringLiteral("x"), QStringLiteral("*")).size() == 1);

    // A single invalid mask without a default leaves nothing that could match.
    const FileMasks invalid = masksOf(QStringLiteral("[ab"));
    EXPECT_TRUE(invalid.empty());
    for (const char *name : { "a", "[ab", "anything.txt", "" })
        EXPECT_FALSE(checkFileMasks(kQuietMasks, QString::fromLatin1(name), invalid, {})) << name;
}

TEST(MaskArrays, CheckFilesExcludeWins)
{
    // The default is not added here because the list has valid masks.
    const FileMasks include = masksOf(QStringLiteral("*.txt;*.log"), QStringLiteral("*"));
    const FileMasks exclude = masksOf(QStringLiteral("secret*"));
    const FileMasks everything = masksOf(QString(), QStringLiteral("*"));
    // An empty array: as an include it passes nothing, and as an exclude it excludes nothing.
    const FileMasks nothing = masksOf(QString());
    struct CheckCase {
        const char *name;
        const FileMasks *include;
        const FileMasks *exclude;
        bool expected;
    };
    const CheckCase cases[] = {
        { "a.txt", &include, &exclude, true },
        { "b.LOG", &include, &exclude, true },
        { "secret.txt", &include, &exclude, false }, // an exclude match beats an include match
        { "a.doc", &include, &exclude, false },
        { "any", &everything, &nothing, true }, // empty include list with default "*"
        { "any", &nothing, &nothing, false }, // an empty include array passes nothing
        { "secret", &everything, &exclude, false },
    };
    for (const CheckCase &c : cases)
        EXPECT_EQ(checkFileMasks(kQuietMasks, QString::fromLatin1(c.name), *c.include, *c.exclude), c.expected)
            << c.name;
}

TEST(MaskArrays, CheckDirsThroughJoinedPath)
{
    // The operator types "\" as a path separator, so "*\old" is checked against the joined path,
    // e.g. "/data/in/" + "old" gives "/data/in/old".
    const FileMasks typedBackslash = masksOf(QStringLiteral("*\\old"));
    const FileMasks typedSlash = masksOf(QStringLiteral("*/old"));
    const FileMasks byName = masksOf(QStringLiteral("old*"));
    // An empty exclude array, so only the include side decides each case.
    const FileMasks none;
    struct DirCase {
        const char *base;
        const char *name;
        const FileMasks *include;
        bool expected;
    };
    // Both the bare name and base+"/"+name are tried. "older" passes byName through the name
    // alone, and "x" fails because "old" appears only in the base.
    const DirCase cases[] = {
        { "/data/in/", "old", &typedBackslash, true }, // the operator's "\" is a separator
        { "/srv/x/y/", "OLD", &typedBackslash, true },
        { "/data/in", "old", &typedBackslash, true }, // a base without its "/" is joined with one
        { "/data/in/", "older", &typedBackslash, false },
        { "/data/in/", "old", &typedSlash, true },
        { "/data/", "a\\old", &typedBackslash, false }, // a "\" inside a real name is no separator
        { "", "old", &typedBackslash, false }, // empty base: the name alone must match
        { "/data/in/", "older", &byName, true }, // the name alone
        { "/old/in/", "x", &byName, false },
    };
    for (const DirCase &c : cases)
        EXPECT_EQ(
            checkDirMasks(kQuietMasks, QString::fromLatin1(c.base), QString::fromLatin1(c.name), *c.include, none),
            c.expected)
            << c.base << " + " << c.name;

    const FileMasks all = masksOf(QString(), QStringLiteral("*"));
    // Exclusion also goes through the joined path: "/a/tmp" matches "*\tmp", while "/a/tmp2" does
    // not.
    EXPECT_FALSE(checkDirMasks(
        kQuietMasks, QStringLiteral("/a/"), QStringLiteral("tmp"), all, masksOf(QStringLiteral("*\\tmp"))));
    EXPECT_TRUE(checkDirMasks(
        kQuietMasks, QStringLiteral("/a/"), QStringLiteral("tmp2"), all, masksOf(QStringLiteral("*\\tmp"))));
}

TEST(MaskArrays, AdjustFileMask)
{
    // The suffix carries the separator. Each non-blank entry gets it appended, e.g. "*.txt"
    // becomes "*.txt.$5$;". Blank entries and a trailing ";" add nothing, and an all-blank list
    // gives an empty string.
    const QString suffix = QStringLiteral(".$5$;");
    EXPECT_EQ(adjustFileMask(kQuietMasks, QStringLiteral(" ;*.txt;*.log"), QStringLiteral(";"), suffix),
        QStringLiteral("*.txt.$5$;*.log.$5$;"));
    EXPECT_EQ(adjustFileMask(kQuietMasks, QStringLiteral("*.txt;"), QStringLiteral(";"), suffix),
        QStringLiteral("*.txt.$5$;"));
    EXPECT_EQ(adjustFileMask(kQuietMasks, QStringLiteral(" ;; "), QStringLiteral(";"), suffix), QString());
    EXPECT_EQ(adjustFileMask(kQuietMasks, QString(), QStringLiteral(";"), suffix), QString());
}

TEST(MaskArrays, TraceTexts)
{
    // The capture must exist before the first traced call, or the opening Destroy lines would be
    // missed.
    travesko::test::TraceCapture capture;
    const Trace trace { QStringLiteral("R1 Step 1: "), true };
    // Built through the quiet trace, so its two masks write nothing. They are there so the traced
    // createFileMasks must first destroy them (L:0 H:1, masks 0 and 1).
    FileMasks masks = masksOf(QStringLiteral("a;b"));
    // "[x" fails and is only reported. "*.txt" is valid, so the default "*" is not added and the
    // array holds one mask.
    createFileMasks(trace, QStringLiteral("*.txt;[x"), masks, QStringLiteral("*"));
    EXPECT_TRUE(checkFileMasks(trace, QStringLiteral("f.txt"), masks, {}));
    // The Dir line shows both candidates, the name and "/in/d.txt". "OK for 0" names the index of
    // the matching mask.
    EXPECT_TRUE(checkDirMasks(trace, QStringLiteral("/in/"), QStringLiteral("d.txt"), masks, {}));
    adjustFileMask(trace, QStringLiteral("*.a"), QStringLiteral(";"), QStringLiteral("X;"));
    destroyFileMasks(trace, masks);
    // A Trace built with false writes nothing, so "never" must not appear among the lines.
    Trace { QStringLiteral("quiet "), false }(QStringLiteral("never"));

    // Each written line starts with this fixed text followed by the Trace's own prefix.
    const QString p = QStringLiteral("Travesko version.dll: R1 Step 1: ");
    const QStringList expected = {
        p + QStringLiteral("DestroyFileMasks, Destroy Masks, L:0 H:1"),
        p + QStringLiteral("DestroyFileMasks, Destroy Mask No: 0"),
        p + QStringLiteral("DestroyFileMasks, Destroy Mask No: 1"),
        p + QStringLiteral("CreateFileMasks, Create Masks for *.txt;[x , default *"),
        p + QStringLiteral("CreateFileMasks, Create Mask: *.txt"),
        p + QStringLiteral("CreateFileMasks, Create Mask: [x"),
        p
            + QStringLiteral(
                "CreateFileMasks, Exception Error Invalid file mask \"[x\": the \"[\" at position 1 is not closed"),
        p + QStringLiteral("CheckFileMasks, Check File: f.txt"),
        p + QStringLiteral("CheckFileMasks, Check File: f.txt OK for 0"),
        p + QStringLiteral("CheckDirMasks, Check Dir: d.txt and /in/d.txt"),
        p + QStringLiteral("CheckDirMasks, Check Dir: d.txt OK for 0"),
        p + QStringLiteral("AdjustFileMask, Adjust File Mask *.a"),
        p + QStringLiteral("AdjustFileMask, Adjusted File Mask to: *.aX;"),
        p + QStringLiteral("DestroyFileMasks, Destroy Masks, L:0 H:0"),
        p + QStringLiteral("DestroyFileMasks, Destroy Mask No: 0"),
    };
    // Compares the exact lines in call order, including the final destroy of the one remaining
    // mask (L:0 H:0).
    EXPECT_EQ(capture.sink->lines(), expected);
    // destroyFileMasks leaves the array empty after tracing each mask.
    EXPECT_TRUE(masks.empty());
}
