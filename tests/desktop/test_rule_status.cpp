// The rule status and list image, the row texts, the short-name and log
// filter rules, the progress clamp and the rule menu states.

#include "desktop/rule_display.h"

#include <gtest/gtest.h>

#include <QSet>

namespace travesko::desktop {
namespace {

// One-letter aliases for the three TimeWindow values, so each row of the case table below fits on
// one line.
constexpr TimeWindow B = TimeWindow::Blank;
constexpr TimeWindow O = TimeWindow::Open;
constexpr TimeWindow C = TimeWindow::Closed;

// One row of the table: a label for SCOPED_TRACE, the input, the status expected from ruleStatusOf
// (compared as an int) and the list image expected from ruleListImageOf.
struct StatusCase {
    const char *what;
    RuleStatusInput input;
    int status;
    int image;
};

// enabled, running, terminating, held, scanningOn, rule window, common window, error
const StatusCase kStatusCases[] = {
    { "disabled", { false, false, false, false, true, B, B, false }, 0, 4 },
    { "disabled while its thread still runs", { false, true, true, false, true, B, B, false }, 0, 4 },
    { "disabled and held", { false, false, false, true, false, C, C, true }, 0, 4 },
    { "running", { true, true, false, false, true, B, B, false }, 4, 5 },
    { "running, asked to terminate", { true, true, true, false, true, B, B, false }, 5, 5 },
    { "running while held", { true, true, false, true, true, B, B, false }, 4, 5 },
    { "running with scanning off", { true, true, false, false, false, C, C, true }, 4, 5 },
    { "held", { true, false, false, true, true, B, B, false }, 6, 28 },
    { "held with scanning off", { true, false, false, true, false, B, B, false }, 6, 28 },
    { "scanning off", { true, false, false, false, false, B, B, false }, 1, 21 },
    { "scanning off, windows closed, error", { true, false, false, false, false, C, C, true }, 1, 21 },
    { "both windows blank", { true, false, false, false, true, B, B, false }, 3, 3 },
    { "both windows blank, error", { true, false, false, false, true, B, B, true }, 7, 33 },
    { "no rule window, common open", { true, false, false, false, true, B, O, false }, 3, 3 },
    { "no rule window, common open, error", { true, false, false, false, true, B, O, true }, 7, 33 },
    { "no rule window, common closed", { true, false, false, false, true, B, C, false }, 2, 22 },
    { "no rule window, common closed, error", { true, false, false, false, true, B, C, true }, 2, 22 },
    { "rule open, no common window", { true, false, false, false, true, O, B, false }, 3, 3 },
    { "rule open, no common window, error", { true, false, false, false, true, O, B, true }, 7, 33 },
    { "rule open, common open", { true, false, false, false, true, O, O, false }, 3, 3 },
    { "rule open, common closed", { true, false, false, false, true, O, C, false }, 2, 22 },
    { "rule closed, no common window", { true, false, false, false, true, C, B, false }, 2, 22 },
    { "rule closed, common open", { true, false, false, false, true, C, O, false }, 2, 22 },
    { "rule closed, common closed, error", { true, false, false, false, true, C, C, true }, 2, 22 },
    { "terminate request without a thread", { true, false, true, false, true, B, B, false }, 3, 3 },
};

// Each row is checked against both functions, and SCOPED_TRACE adds the row's label to any
// failure. For example, "both windows blank" gives status 3 and image 3, while the same input with
// the error flag set gives status 7 and image 33.
TEST(RuleStatus, StatusAndImageOfEveryCase)
{
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<int>(ruleStatusOf(c.input)), c.status);
        EXPECT_EQ(ruleListImageOf(c.input), c.image);
    }
}

// Over every input: the image is the status's image, except that a thread
// asked to terminate keeps the running image.
TEST(RuleStatus, ImageFollowsStatusOverAllInputs)
{
    // The image of each status, indexed by the status value. Statuses 4 and 5 both map to image 5,
    // which is the running-image exception named above.
    const int imageOfStatus[kRuleStatusCount] = { 4, 21, 22, 3, 5, 5, 28, 33 };
    const TimeWindow windows[] = { B, O, C };
    // The six boolean fields come from the bits of the counter: bit 0 enabled, 1 running, 2
    // terminating, 3 held, 4 scanningOn and 5 error. With the nine window pairs this makes 64 × 9
    // = 576 inputs. For example, bits 35 (32+2+1) is enabled, running and error.
    for (int bits = 0; bits < 64; ++bits) {
        for (TimeWindow rule : windows) {
            for (TimeWindow common : windows) {
                const RuleStatusInput input { (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                    (bits & 16) != 0, rule, common, (bits & 32) != 0 };
                const int status = static_cast<int>(ruleStatusOf(input));
                // The status is bounded before it indexes imageOfStatus, so an out-of-range status
                // stops the test instead of reading past the array.
                ASSERT_GE(status, 0);
                ASSERT_LT(status, kRuleStatusCount);
                // The message prints only the bits, not the two windows, so a failure shows which
                // boolean combination was wrong.
                EXPECT_EQ(ruleListImageOf(input), imageOfStatus[status]) << "inputs " << bits;
            }
        }
    }
}

// The legend's images are gathered into a set. An equal size plus every kRuleListImages entry
// being present means the legend's distinct images and the list images are the same set.
TEST(RuleStatus, LegendNamesEveryListImageOnce)
{
    QSet<int> images;
    for (const LegendEntry &entry : ruleIconLegend())
        images.insert(entry.image);
    EXPECT_EQ(images.size(), static_cast<qsizetype>(kRuleListImages.size()));
    for (int image : kRuleListImages)
        EXPECT_TRUE(images.contains(image)) << image;
    // The first two captions are pinned by position, so reordering the legend breaks this test.
    EXPECT_EQ(ruleIconLegend().first().caption, QStringLiteral("Rule Disabled"));
    EXPECT_EQ(ruleIconLegend().at(1).caption, QStringLiteral("Rule Enabled && Hold"));
}

// A row is "name;image". The name is the text before the first ';' and the image is everything
// after it, so "x;y;5" has the image "y;5". A row without ';' has an empty image. rowWithImage
// keeps the name and puts ';' and the new number after it, which turns "x;y;5" with 4 into "x;4".
TEST(RuleRows, NameImageAndReplacement)
{
    struct Case {
        const char *row;
        const char *name;
        const char *image;
        int newImage;
        const char *replaced;
    } const cases[] = {
        { "Invoices;3", "Invoices", "3", 21, "Invoices;21" },
        { "a,b;28", "a,b", "28", 28, "a,b;28" },
        { "no image", "no image", "", 5, "no image;5" },
        { ";4", "", "4", 3, ";3" },
        { "x;y;5", "x", "y;5", 4, "x;4" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const QString row = QString::fromUtf8(c.row);
        EXPECT_EQ(rowName(row), QString::fromUtf8(c.name));
        EXPECT_EQ(RowImage(row), QString::fromUtf8(c.image));
        EXPECT_EQ(rowWithImage(row, c.newImage), QString::fromUtf8(c.replaced));
    }
    // RowText builds a row the same way, joining the name and the image with ';'.
    EXPECT_EQ(RowText(QStringLiteral("Rule"), 33), QStringLiteral("Rule;33"));
}

// normaliseShortName both turns ';' into ',' and cuts the text to 100 characters. Take 99 'n'
// followed by ";x", which is 101 characters: it keeps 99 'n' and the comma from the replaced ';'.
// A null QString comes back equal to a null QString.
TEST(ShortName, SemicolonsBecomeCommasAndTheTextIsCut)
{
    const QString hundred(100, QLatin1Char('n'));
    struct Case {
        QString text;
        QString expected;
    } const cases[] = {
        { QStringLiteral("a;b"), QStringLiteral("a,b") },
        { QStringLiteral(";;"), QStringLiteral(",,") },
        { QString(), QString() },
        { hundred, hundred },
        { hundred + QLatin1Char('x'), hundred },
        { QString(99, QLatin1Char('n')) + QStringLiteral(";x"), QString(99, QLatin1Char('n')) + QLatin1Char(',') },
    };
    for (const Case &c : cases)
        EXPECT_EQ(normaliseShortName(c.text), c.expected) << c.text.toStdString();
}

// From the cases, normaliseLogFilter lowercases, trims outer whitespace (tabs too), drops leading
// ';', keeps inner empty entries such as ";;", and makes sure there is one trailing ';'. Text that
// is empty or only blanks gives "", while ";;;" gives a single ";".
TEST(LogFilter, Normalisation)
{
    struct Case {
        const char *filter;
        const char *expected;
    } const cases[] = {
        { "  Error;;Warn ", "error;;warn;" },
        { ";;abc", "abc;" },
        { " ;Error;Warn ", "error;warn;" },
        { ";;;", ";" },
        { "", "" },
        { "   ", "" },
        { "abc;", "abc;" },
        { "\tX\t", "x;" },
        { "MiXeD Case", "mixed case;" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(normaliseLogFilter(QString::fromUtf8(c.filter)), QString::fromUtf8(c.expected)) << c.filter;
}

// Values are taken as qint64. 2^40 lies beyond int's range and must still come out as 100, as must
// any value above 100; negative values come out as 0.
TEST(Progress, ClampedToZeroAndHundred)
{
    const std::pair<qint64, int> cases[]
        = { { -5, 0 }, { 0, 0 }, { 50, 50 }, { 100, 100 }, { 150, 100 }, { qint64(1) << 40, 100 } };
    for (const auto &[value, shown] : cases)
        EXPECT_EQ(clampProgress(value), shown) << value;
}

// From the cases: hold, release and copy-to are enabled with one selected row, and the second
// input flag decides which of hold and release is enabled. With zero or three rows all three are
// off. The info check stays enabled except in the last case, where it is checked and disabled.
TEST(RuleMenu, StatesFollowTheSelectionAndTheFocusedRule)
{
    struct Case {
        const char *what;
        RuleMenuInput input;
        RuleMenuState expected;
    } const cases[] = {
        // hold, release, copy to, reset info, info check checked, info check enabled
        { "one held rule", { 1, true, false, false, false }, { true, false, true, false, false, true } },
        { "one released rule", { 1, false, false, true, false }, { false, true, true, false, true, true } },
        { "three rows", { 3, true, false, false, false }, { false, false, false, false, false, true } },
        { "no row", { 0, false, false, false, false }, { false, false, false, false, false, true } },
        { "error set, rule enabled", { 1, false, true, true, true }, { false, true, true, true, true, false } },
    };
    // EXPECT_EQ compares whole RuleMenuState values, so a failure shows both states and
    // SCOPED_TRACE names the case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ruleMenuStateOf(c.input), c.expected);
    }
}

} // namespace
} // namespace travesko::desktop
