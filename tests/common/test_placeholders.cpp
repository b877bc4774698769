// Placeholder options, option lists, sub-directory setups, replacement texts and the
// security code. A fixed clock (2026-03-31 14:05:09) and the invariant formats
// make every date known; values from outside never lead out of the destination.

#include "common/naming/placeholder_codes.h"
#include "common/naming/placeholder_options.h"
#include "common/naming/placeholders.h"
#include "common/naming/replacement_text.h"
#include "common/naming/security_code.h"
#include "common/naming/subdir_setup.h"
#include "common/system/global_settings.h"

#include "tests/common/naming_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace travesko;
using travesko::test::CaptureScope;
using travesko::test::s;

namespace {

// The fixed "now" that fixedEnv hands to every expansion, so system-date codes (%SD) give the same
// text on every run and machine.
const QDateTime kNow(QDate(2026, 3, 31), QTime(14, 5, 9));

// The clock lambda always returns kNow and the invariant format settings fix the short-date layout
// and separators, so no expected string depends on the host locale or the real time.
PlaceholderEnv fixedEnv()
{
    PlaceholderEnv env;
    env.clock = [] { return kNow; };
    env.formatSettings = compat::FormatSettings::invariant();
    return env;
}

// Turns a calendar date and time into the serial date-time type that the placeholder code reads as
// a file date for %FD.
compat::SerialDateTime dateOf(int y, int m, int d, int h, int n, int sec)
{
    return compat::toDateTime(QDateTime(QDate(y, m, d), QTime(h, n, sec)));
}

// report.txt in /src/a/b, dated 2025-12-24 08:30:00.
PlaceholderFile reportFile()
{
    // readDir has no trailing "/" but inputDirectory does; inputSubDir strips readDir and the
    // slashes around what is left, so %IS gives "a/b" for this file.
    PlaceholderFile file;
    file.fileName = s("report.txt");
    file.inputDirectory = s("/src/a/b/");
    file.readDir = s("/src");
    file.fileDate = dateOf(2025, 12, 24, 8, 30, 0);
    return file;
}

// Each row the fill function adds is "option;label"; tests compare either whole rows or, through
// optionTexts, only the option part.
QStringList outputList()
{
    QStringList list;
    fillOutputDirSetupOptions(list);
    return list;
}

// The rename rows differ from the output rows in that every option with a parameter ends with a
// closing ":".
QStringList renameList()
{
    QStringList list;
    fillRenameParamOptions(list);
    return list;
}

// One setup expanded for a file in inputDirectory (below /src).
struct SetupCase {
    // Setup text as the operator writes it, with parts split by "/" or "\", such as
    // "%SD:yyyy\%SD:mm".
    const char *setup;
    const char *inputDirectory;
    const char *fileName;
    const char *expected; // nullptr: refused
};

// Starts from reportFile so readDir and the file date stay fixed, then replaces only the directory
// and name; enabled is passed as true so the setup is always expanded.
Result<QString> expand(const SetupCase &c, const QStringList &list)
{
    PlaceholderFile file = reportFile();
    file.inputDirectory = s(c.inputDirectory);
    file.fileName = s(c.fileName);
    return getSubDirFromSetup(Trace {}, s(c.setup), list, true, file, fixedEnv());
}

// Keeps the text before the first ";" of each row, so list order can be checked apart from label
// wording.
QStringList optionTexts(const QStringList &rows)
{
    QStringList texts;
    for (const QString &row : rows)
        texts << row.section(QLatin1Char(';'), 0, 0);
    return texts;
}

} // namespace

// ---- option texts ---------------------------------------------------------------

TEST(OptionText, CodeAndParam)
{
    struct Case {
        const char *option, *code, *param;
    };
    // The code is the leading "%" and two letters; the parameter follows the first ":" and loses a
    // closing ":", so "%FN:1-3:" gives "1-3" and bracketed modifiers stay part of the parameter.
    const Case cases[] = {
        { "%FN", "%FN", "" },
        { "%FN:", "%FN", "" },
        { "%FN:1-3", "%FN", "1-3" },
        { "%FN:1-3:", "%FN", "1-3" },
        { "%SD::yyyy:", "%SD", "yyyy" },
        { "%SD:[IncDay-1]yymm:", "%SD", "[IncDay-1]yymm" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(getOptionCode(s(c.option)), s(c.code)) << c.option;
        EXPECT_EQ(getOptionParam(s(c.option)), s(c.param)) << c.option;
    }
    // Blanks around the option are trimmed before the code is taken.
    EXPECT_EQ(getOptionCode(s(" %IS ")), s("%IS"));
}

TEST(OptionText, Ranges)
{
    struct Case {
        const char *option;
        int first, last; // 0: invalid
    };
    // Both bounds must be positive whole numbers with first <= last; a single number, a sign,
    // letters, a missing bound or a doubled "-" gives no range, while a last bound past any text
    // length is kept as written.
    const Case cases[] = {
        { "%FN:2-4", 2, 4 },
        { "%FN:1-1", 1, 1 },
        { "%FN: 2-4:", 2, 4 },
        { "%FN:3-99", 3, 99 },
        { "%FN:4-2", 0, 0 },
        { "%FN:0-3", 0, 0 },
        { "%FN:-1-3", 0, 0 },
        { "%FN:2", 0, 0 },
        { "%FN:a-b", 0, 0 },
        { "%FN:2-", 0, 0 },
        { "%FN", 0, 0 },
        { "%FN:1--2", 0, 0 },
    };
    for (const Case &c : cases) {
        const auto range = getOptionRange(s(c.option));
        if (c.first == 0) {
            EXPECT_FALSE(range.has_value()) << c.option;
        } else {
            ASSERT_TRUE(range.has_value()) << c.option;
            EXPECT_EQ(range->first, c.first) << c.option;
            EXPECT_EQ(range->last, c.last) << c.option;
        }
    }
    // Positions are 1-based and inclusive: {2, 4} on "report.txt" takes characters 2 to 4, "epo".
    EXPECT_EQ(applyOptionRange(s("report.txt"), { 2, 4 }), s("epo"));
    // A range running past the end is cut there: {8, 20} on the ten-character name gives
    // characters 8 to 10, "txt".
    EXPECT_EQ(applyOptionRange(s("report.txt"), { 8, 20 }), s("txt"));
    // A range starting after the last character gives a null string, not an error.
    EXPECT_EQ(applyOptionRange(s("report.txt"), { 20, 30 }), QString());
}

TEST(OptionText, Modifiers)
{
    // Bracketed groups are collected in the order they appear, and the format letters around them
    // are not returned.
    EXPECT_EQ(
        getOptionModifiers(s("[IncDay-1]yyyy[IncMonth+1]mm")), (QStringList { s("[IncDay-1]"), s("[IncMonth+1]") }));
    // A "]" with no "[" before it is skipped, so only "[x]" counts.
    EXPECT_EQ(getOptionModifiers(s("yy]mm[x]")), QStringList { s("[x]") });
    EXPECT_EQ(getOptionModifiers(s("  [a]  ")), QStringList { s("[a]") });
    // An unclosed "[" yields no modifier at all.
    EXPECT_EQ(getOptionModifiers(s("yyyy[open")), QStringList());
}

// Formats and modifiers on 2026-03-31 14:05:09 with the invariant formats.
TEST(OptionText, DateFormatsAndModifiers)
{
    // The fixed clock in the serial form that getOptionDate reads.
    const compat::SerialDateTime date = compat::toDateTime(kNow);
    const auto fs = compat::FormatSettings::invariant();
    struct Case {
        const char *option;
        const char *expected; // nullptr: invalid format
    };
    // yyyy, mm, dd, hh, nn and ss are year, month, day, hour, minutes and seconds, except that mm
    // right after hh reads as minutes: at 14:05 "hhmm" gives "1405". Modifiers are applied in
    // order before formatting, the sign and number are read after optional blanks, and a bracket
    // that is not a known modifier stays as literal text. The characters ? : * < > | and " in a
    // format give no result.
    const Case cases[] = {
        { "%SD:yyyymmdd", "20260331" },
        { "%SD:mm", "03" }, // month
        { "%SD:hhmm", "1405" }, // minutes after an hour
        { "%SD:yyyy-mm-dd_hhnnss", "2026-03-31_140509" },
        { "%SD:[IncDay-1]yyyymmdd", "20260330" },
        { "%SD:[incday -1]yyyymmdd", "20260330" }, // any case, blanks before the number
        { "%SD:[IncMonth-1]yyyymmdd", "20260228" }, // 31 March less a month: end of February
        { "%SD:[IncMonth+1]yyyymmdd", "20260430" },
        { "%SD:[IncYear+1][IncDay+1]yyyymmdd", "20270401" },
        { "%SD:[IncMinute+60]hhnn", "1505" },
        { "%SD:[IncMinute-1]hhnn", "1404" },
        { "%SD:[IncDay+x]yyyymmdd", "20260331" }, // no number: 0
        { "%SD:[x]yyyy", "[x]2026" }, // not a modifier: stays in the format
        { "%SD:yyyymmdd:", "20260331" }, // closing ":" of a replacement text
        { "%SD", "3/31/2026" }, // no format: the short date
        { "%SD:[IncDay-1]", "3/30/2026" }, // nothing but modifiers: the short date
        { "%SD:yyyy?mm", nullptr },
        { "%SD:yy:mm", nullptr },
        { "%SD:yy*", nullptr },
        { "%SD:yy<", nullptr },
        { "%SD:yy>", nullptr },
        { "%SD:yy|", nullptr },
        { "%SD:\"yy\"", nullptr },
    };
    for (const Case &c : cases) {
        const auto text = getOptionDate(s(c.option), date, fs);
        if (!c.expected) {
            EXPECT_FALSE(text.has_value()) << c.option;
        } else {
            ASSERT_TRUE(text.has_value()) << c.option;
            EXPECT_EQ(*text, s(c.expected)) << c.option;
        }
    }
}

TEST(OptionText, NameParts)
{
    struct Case {
        const char *name, *withoutExt, *ext;
    };
    // The extension is the text after the last "." and the name without extension drops it and
    // that dot; ".bashrc" keeps its whole name yet reports "bashrc" as extension, and a trailing
    // dot gives an empty extension.
    const Case cases[] = {
        { "report.txt", "report", "txt" },
        { "a.b.c", "a.b", "c" },
        { ".bashrc", ".bashrc", "bashrc" },
        { "README", "README", "" },
        { "a.", "a", "" },
        { "...txt", "..", "txt" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fileNameWithoutExt(s(c.name)), s(c.withoutExt)) << c.name;
        EXPECT_EQ(fileExtNoDot(s(c.name)), s(c.ext)) << c.name;
    }
    // inputSubDir removes the read directory and any slashes at either end, whether or not either
    // path ends in "/"; equal folders give an empty string.
    EXPECT_EQ(inputSubDir(s("/src"), s("/src/")), QString());
    EXPECT_EQ(inputSubDir(s("/src/"), s("/src/a/b/")), s("a/b"));
    EXPECT_EQ(inputSubDir(s("/src"), s("/src/a/b")), s("a/b"));
}

// ---- option lists ---------------------------------------------------------------

TEST(OptionLists, RowsInOrder)
{
    PlaceholderLists lists;
    fillPlaceholderOptionLists(lists);

    QStringList dateRows;
    // Builds the ten rows of one date code: the bare code, the plain mmddyyyy row ending in close,
    // and one row per modifier, which always ends with ":".
    const auto dateCode = [&](const char *code, const char *close) {
        QStringList rows { s(code), s(code) + s(":mmddyyyy") + s(close) };
        for (const char *m : { "[IncMinute+1]", "[IncMinute-1]", "[IncDay+1]", "[IncDay-1]", "[IncMonth+1]",
                 "[IncMonth-1]", "[IncYear+1]", "[IncYear-1]" })
            rows << s(code) + s(":") + s(m) + s("mmddyyyy:");
        return rows;
    };
    const QStringList mp3 = { s("%MT"), s("%MA"), s("%ML"), s("%MC"), s("%MY"), s("%MG"), s("%MK") };
    const QStringList output = QStringList { s("%IS"), s("%IS:1-1"), s("%FN"), s("%FN:1-1"), s("%FW"), s("%FW:1-1") }
        + dateCode("%SD", "") + dateCode("%FD", "") + QStringList { s("%FE") } + mp3;
    const QStringList rename = QStringList { s("%IS"), s("%IS:1-1:"), s("%FN"), s("%FN:1-1:"), s("%FW"), s("%FW:1-1:") }
        + dateCode("%SD", ":") + dateCode("%FD", ":") + QStringList { s("%FE") } + mp3;
    // 6 position rows + 10 %SD rows + 10 %FD rows + %FE + 7 MP3 rows = 34.
    EXPECT_EQ(output.size(), 34);
    EXPECT_EQ(optionTexts(lists.OutputDirSetup), output);
    // The backup list is the output list without the MP3 codes: 6 + 10 + 10 + 1 = 27 rows.
    EXPECT_EQ(optionTexts(lists.BackupDirSetup), output.mid(0, 27));
    // Rename rows carry the closing ":" on the position and plain-date rows as well.
    EXPECT_EQ(optionTexts(lists.RenameParam), rename);
    EXPECT_EQ(
        optionTexts(lists.CommandParam), (QStringList { s("%ID"), s("%ON"), s("%IS"), s("%FN"), s("%FW"), s("%FE") }));
    // The event list puts %ID and %OD in front of the full rename rows, labels included; the
    // script list adds only %ID.
    EXPECT_EQ(
        lists.EventParam, QStringList { s("%ID;Input Directory") } << s("%OD;Output Directory") << lists.RenameParam);
    EXPECT_EQ(lists.ScriptParam, QStringList { s("%ID;Input Directory") } << lists.RenameParam);
}

TEST(OptionLists, Labels)
{
    // Indexes follow the row order: 0-5 position codes, 6 bare %SD, 7 its plain format, 8 its
    // first modifier, 17 the plain %FD format, 26 %FE and 27-33 the MP3 codes.
    const QStringList output = outputList();
    EXPECT_EQ(output[0], s("%IS;Input SubDirectory"));
    EXPECT_EQ(output[1], s("%IS:1-1;Input SubDirectory: begin pos. - End pos."));
    EXPECT_EQ(output[5], s("%FW:1-1;File Name without Extention: begin pos. - End pos."));
    EXPECT_EQ(output[7], s("%SD:mmddyyyy;System Date mmddyyyy (Adjustible)"));
    EXPECT_EQ(output[8], s("%SD:[IncMinute+1]mmddyyyy:;System Date mmddyyyy (Adjustible)"));
    EXPECT_EQ(output[17], s("%FD:mmddyyyy;File Date mmddyyyy (Adjustible)"));
    EXPECT_EQ(output[26], s("%FE;File Extension"));
    EXPECT_EQ(output[33], s("%MK;MP3 ID3V2, Track"));

    // Labels given by the caller replace the default words; a range row joins the name label and
    // the range label with ": ".
    PlaceholderLabels german;
    german.fileName = s("Dateiname");
    german.beginEndPos = s("Anfang - Ende");
    QStringList command;
    fillCommandParamOptions(command, german);
    // Index 3 is %FN because the command list opens with %ID, %ON and %IS.
    EXPECT_EQ(command[3], s("%FN;Dateiname"));
    QStringList backup;
    fillBackupDirSetupOptions(backup, german);
    EXPECT_EQ(backup[3], s("%FN:1-1;Dateiname: Anfang - Ende"));
}

TEST(OptionLists, KnownOptions)
{
    const QStringList output = outputList();
    QStringList command;
    fillCommandParamOptions(command);
    EXPECT_TRUE(isKnownOption(s("%FN"), output));
    EXPECT_TRUE(isKnownOption(s("%fn:1-3"), output)); // the list test ignores case
    EXPECT_TRUE(isKnownOption(s("%MT"), output));
    EXPECT_FALSE(isKnownOption(s("%ID"), output));
    EXPECT_TRUE(isKnownOption(s("%ID"), command));
    EXPECT_FALSE(isKnownOption(s("%XY"), output));
    EXPECT_FALSE(isKnownOption(s("%"), output));
    EXPECT_FALSE(isKnownOption(QString(), output));
    EXPECT_FALSE(isKnownOption(QString(), QStringList { QString() }));
}

// ---- sub-directory setups -------------------------------------------------------

TEST(SubDirSetup, Validation)
{
    const PlaceholderEnv env = fixedEnv();
    const QStringList output = outputList();
    QStringList backup;
    fillBackupDirSetupOptions(backup);
    struct Case {
        const char *setup;
        bool valid;
    };
    // Each part between separators must be known to the list; a bare code is checked there without
    // case, while a code with a parameter must match case and carry a valid range or date format,
    // and any empty part fails the whole setup.
    const Case cases[] = {
        { "%IS", true },
        { "%SD:yyyy\\%SD:mm\\%FN:1-3", true },
        { "%SD:yyyy/%SD:mm/%FN:1-3", true },
        { "%FN:2-4", true },
        { "%FN:1-3:", true }, // trailing ":" ignored
        { "%SD:[IncDay-1]yyyymmdd", true },
        { "%MT", true },
        { "%fn", true }, // a bare code is tested against the list only
        { "%FN:4-2", false },
        { "%SD:yyyy?", false },
        { "", false },
        { "%XX", false },
        { "%ID", false }, // not an option of this list
        { "FN", false },
        { "%F", false },
        { "%FNx", false }, // fourth character not ":"
        { "%FE:1-2", false }, // a parameter on a code without one
        { "%fn:1-3", false }, // codes with parameters are compared with case
        { "%IS\\", false }, // an empty part
        { "%IS\\\\%FN", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(valOutputDirSetup(s(c.setup), output, env), c.valid) << c.setup;
    // %MT appears only in the output list, so the backup list refuses it.
    EXPECT_FALSE(valOutputDirSetup(s("%MT"), backup, env));
}

TEST(SubDirSetup, Expansion)
{
    const QStringList output = outputList();
    // A part that expands to empty text vanishes with its separator, "\" separators come out as
    // "/", and an invalid setup yields an empty sub-folder instead of an error.
    const SetupCase cases[] = {
        { "%IS", "/src/", "report.txt", "" }, // directly in the source folder
        { "%IS", "/src/a/b/", "report.txt", "a/b" }, { "%IS:1-1", "/src/a/b/", "report.txt", "a" },
        { "%FN:2-4", "/src/", "report.txt", "epo" },
        { "%FN:4-2", "/src/", "report.txt", "" }, // invalid setup: no sub-folder
        { "%SD:yyyy\\%SD:mm\\%FN:1-3", "/src/", "report.txt", "2026/03/rep" },
        { "%FD:yyyy/%FW", "/src/", "report.txt", "2025/report" }, { "%IS/%FE", "/src/a/b/", "report.txt", "a/b/txt" },
        { "%IS/%FE", "/src/", "README", "" }, // both blank: nothing, no separators
        { "%FE/%FW", "/src/", "README", "README" },
        { "%MT/%FN", "/src/", "report.txt", "report.txt" }, // an MP3 code on another file drops out
        { "%SD:[IncDay-1]yyyymmdd", "/src/", "report.txt", "20260330" },
        { "%fn/%FE", "/src/", "report.txt", "txt" }, // small letters: known, but no value
    };
    for (const SetupCase &c : cases) {
        const auto sub = expand(c, output);
        ASSERT_TRUE(sub.ok()) << c.setup << ": " << sub.error().message.toStdString();
        EXPECT_EQ(sub.value(), s(c.expected)) << c.setup;
    }
    // With the enable flag false the result is an empty sub-folder even for a valid setup.
    const auto disabled = getSubDirFromSetup(Trace {}, s("%FN"), output, false, reportFile(), fixedEnv());
    ASSERT_TRUE(disabled.ok());
    EXPECT_EQ(disabled.value(), QString());
}

TEST(SubDirSetup, ShortDateFollowsTheLocale)
{
    // A plain %SD is the locale's short date; a "/" date separator nests folders.
    PlaceholderEnv env = fixedEnv();
    // The invariant short date puts month, day and year apart with "/", so this single code makes
    // nested folders.
    auto sub = getSubDirFromSetup(Trace {}, s("%SD"), outputList(), true, reportFile(), env);
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(sub.value(), s("3/31/2026"));
    // The "/" in shortDateFormat stands for dateSeparator, so with "-" the same code gives one
    // folder name.
    env.formatSettings.shortDateFormat = s("yyyy/mm/dd");
    env.formatSettings.dateSeparator = QLatin1Char('-');
    sub = getSubDirFromSetup(Trace {}, s("%SD"), outputList(), true, reportFile(), env);
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(sub.value(), s("2026-03-31"));
}

TEST(SubDirSetup, InputSubDirTraces)
{
    // CaptureScope collects the trace lines written while it lives; each begins with a fixed
    // module prefix and the Trace's own text, then the %IS step reports its read folder, file
    // folder and result in that order.
    CaptureScope capture;
    const auto sub
        = getSubDirFromSetup(Trace { s("R1 Step 9: "), true }, s("%IS"), outputList(), true, reportFile(), fixedEnv());
    ASSERT_TRUE(sub.ok());
    const QString prefix = s("Travesko version.dll: R1 Step 9:  Input Subdir option");
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { prefix, prefix + s(", ReadDir: /src"), prefix + s(", ReadSubDir: /src/a/b/"),
            prefix + s(", Result: a/b") }));
}

// SECURITY: names chosen by a remote sender never lead out of the destination.
TEST(SubDirSetup, ValuesFromOutsideStayUnderTheRoot)
{
    const QStringList output = outputList();
    // A value that is "." or "..", or starts with ".." after trimming, fails the whole setup with
    // a message naming it; "%IS:3-9" on "x../y" cuts "../y" and is refused. Path separators inside
    // a file name become "_", and %IS keeps "/" between folders but turns a "\" inside a folder
    // name into "_".
    const SetupCase cases[] = {
        { "%FN", "/src/", "..", nullptr },
        { "%FN", "/src/", ".", nullptr },
        { "%FN:1-2", "/src/", "..x", nullptr },
        { "%FW", "/src/", "...txt", nullptr },
        { "%IS/%FN", "/src/a/", " .. ", nullptr },
        { "%IS:3-9", "/src/x../y/", "f", nullptr }, // a cut that would start with ".."
        { "%SD:..", "/src/", "f", nullptr }, // the operator's own format, too
        { "%FN", "/src/", "a/../../etc", "a_.._.._etc" }, // a remote name with "/"
        { "%FN", "/src/", "a\\..\\..\\x", "a_.._.._x" }, // "\" is a separator elsewhere
        { "%IS", "/src/a\\..\\..\\b/", "f", "a_.._.._b" },
        { "%IS", "/src/a/b/", "f", "a/b" }, // %IS keeps its "/"
        { "%FE", "/src/", "x...", "" },
    };
    for (const SetupCase &c : cases) {
        const auto sub = expand(c, output);
        if (!c.expected) {
            ASSERT_FALSE(sub.ok()) << c.setup << " " << c.fileName;
            EXPECT_TRUE(sub.error().message.contains(s(c.setup))) << sub.error().message.toStdString();
            continue;
        }
        ASSERT_TRUE(sub.ok()) << c.setup << " " << c.fileName;
        EXPECT_EQ(sub.value(), s(c.expected)) << c.setup << " " << c.fileName;
        // Every accepted result is also joined under /dest, and the cleaned path must still begin
        // with /dest.
        const auto joined = joinUnderRoot(s("/dest"), sub.value());
        ASSERT_TRUE(joined.ok());
        EXPECT_TRUE(QDir::cleanPath(joined.value()).startsWith(s("/dest"))) << joined.value().toStdString();
    }
}

TEST(SubDirSetup, JoinUnderRoot)
{
    struct Case {
        const char *root, *sub;
        const char *expected; // nullptr: refused
    };
    // Joining cleans "." parts and doubled or trailing slashes; an absolute sub path, or ".." that
    // climbs to the root itself or above, is refused with a message naming the root, so "a/.."
    // fails too. An empty root gives the bare sub path.
    const Case cases[] = {
        { "/dest", "", "/dest" },
        { "/dest/", "a/b", "/dest/a/b" },
        { "/dest", "a/./b", "/dest/a/b" },
        { "/dest", "a//b/", "/dest/a/b" },
        { "", "a", "a" },
        { "/", "a", "/a" },
        { "/dest", "../x", nullptr },
        { "/dest", "a/../../x", nullptr },
        { "/dest", "/etc", nullptr },
        { "/dest", "a/..", nullptr },
    };
    for (const Case &c : cases) {
        const auto joined = joinUnderRoot(s(c.root), s(c.sub));
        if (!c.expected) {
            ASSERT_FALSE(joined.ok()) << c.sub;
            EXPECT_TRUE(joined.error().message.contains(s(c.root))) << joined.error().message.toStdString();
        } else {
            ASSERT_TRUE(joined.ok()) << c.sub;
            EXPECT_EQ(joined.value(), s(c.expected));
        }
    }
}

// ---- replacement texts ----------------------------------------------------------

TEST(ReplacementText, Expansion)
{
    const PlaceholderEnv env = fixedEnv();
    const QStringList rename = renameList();
    struct Case {
        const char *text, *fileName, *expected;
    };
    // Only upper-case codes from the rename list are replaced; a code with a parameter needs its
    // closing ":" and a valid parameter, and a blank value leaves the code as written. A parameter
    // on a code that takes none is accepted, and an inserted value is not scanned again for codes.
    const Case cases[] = {
        { "%FW:1-3:_new", "report.txt", "rep_new" }, { "%FE", "README", "%FE" }, // blank value: stays as written
        { "x.%FE", "report.txt", "x.txt" }, { "%fn_x", "report.txt", "%fn_x" }, // small letters stay
        { "%FN:4-2:", "report.txt", "%FN:4-2:" }, // invalid range: text unchanged
        { "%FN:1-3", "report.txt", "%FN:1-3" }, // no closing ":"
        { "%FN:1%-3:", "report.txt", "%FN:1%-3:" }, // "%" inside the parameter
        { "%SD:yyyy:-%FW-%FD:mmdd:", "report.txt", "2026-report-1224" },
        { "%ID_%FN", "report.txt", "%ID_report.txt" }, // not a rename option
        { "100%_%FN", "report.txt", "100%_report.txt" },
        { "%FE:abc:", "report.txt", "txt" }, // a parameter on another code is accepted
        { "%FN%FN", "ab", "abab" }, { "%IS:1-1:_%FN", "report.txt", "a_report.txt" },
        { "%FN", "x%FD:yyyy:", "x%FD:yyyy:" }, // a value is not read again as options
    };
    for (const Case &c : cases) {
        PlaceholderFile file = reportFile();
        file.fileName = s(c.fileName);
        const auto text = getRegExFromOption(Trace {}, s(c.text), rename, file, env);
        ASSERT_TRUE(text.ok()) << c.text;
        EXPECT_EQ(text.value(), s(c.expected)) << c.text;
    }
}

TEST(ReplacementText, ValuesQuotedForBackReferences)
{
    PlaceholderFile file = reportFile();
    file.fileName = s("a$1\\b.txt");
    const auto quoted
        = getRegExFromOption(Trace {}, s("%FN-$1"), renameList(), file, fixedEnv(), ReplacementValues::BackRefQuoted);
    ASSERT_TRUE(quoted.ok());
    EXPECT_EQ(quoted.value(), s("a$$1_b.txt-$1")); // the operator's "$1" stays a reference
}

TEST(ReplacementText, DotValueRefused)
{
    PlaceholderFile file = reportFile();
    file.fileName = s("..x");
    // Positions 1-2 of "..x" give "..", which is refused as a value, so the whole call fails.
    EXPECT_FALSE(getRegExFromOption(Trace {}, s("%FN:1-2:"), renameList(), file, fixedEnv()).ok());
}

TEST(ReplacementText, Traces)
{
    CaptureScope capture;
    const Trace trace { s("S "), true };
    // Validation traces first, then the whole text and the matched option; the Result line shows
    // the option's value "rep", not the final "rep_new".
    const auto text = getRegExFromOption(trace, s("%FW:1-3:_new"), renameList(), reportFile(), fixedEnv());
    ASSERT_TRUE(text.ok());
    const QString p = s("Travesko version.dll: S ");
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { p + s(" ValRegExSetup, SetupPart: %FW:1-3:_new"), p + s(" GetRegExFromOption, Setup Valid"),
            p + s(" GetRegExFromOption, SetupPart: %FW:1-3:_new"), p + s(" GetRegExFromOption, SetupPart: %FW:1-3:"),
            p + s(" GetRegExFromOption, Result: rep") }));
    capture.sink->clear();
    (void)getRegExFromOption(trace, s("%FN:9-1:"), renameList(), reportFile(), fixedEnv()); // only its trace counts
    // An invalid range ends the trace with "Setup Not Valid".
    EXPECT_EQ(capture.sink->lines().last(), p + s(" GetRegExFromOption, Setup Not Valid"));
}

// ---- security code --------------------------------------------------------------

TEST(SecurityCode, Codes)
{
    struct Case {
        const char *name;
        int key;
        const char *code;
    };
    // The name is trimmed first; key 2 gives twice the digits of key 1, a key of 0 or an empty
    // name gives an empty code, and results are printed as unsigned 32-bit numbers.
    const Case cases[] = {
        { "abc", 1, "591" }, { "  abc  ", 1, "591" }, { "abc", 2, "1182" }, { "abc", 0, "" }, { "", 5, "" },
        { "a", -1, "4294967198" }, // -1 - 97, as 32 unsigned bits
        { "a", 2147483647, "4294967198" }, // 98 x key wraps to the same bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(getSecurityCode(s(c.name), c.key), s(c.code)) << c.name << " " << c.key;
}

TEST(SecurityCode, Prefix)
{
    CaptureScope capture;
    const Trace trace { s("R "), true };
    QString name = s(" abc");
    // With the feature enabled and a non-zero key, the trimmed name gets its code and "." in
    // front, and the name before and after is traced.
    addSecCodePrefix(trace, true, 1, name);
    EXPECT_EQ(name, s("591.abc"));
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { s("Travesko version.dll: R AddSecCodePrefix, Add Security Code Prefix to:  abc"),
            s("Travesko version.dll: R AddSecCodePrefix, Add Security Code Prefix result: 591.abc") }));
    // Disabled, or a key of 0, leaves the name untouched.
    for (const auto &[enabled, key] : { std::pair { true, 0 }, std::pair { false, 1 } }) {
        QString unchanged = s("abc");
        addSecCodePrefix(trace, enabled, key, unchanged);
        EXPECT_EQ(unchanged, s("abc"));
    }
}
