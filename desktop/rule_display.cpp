/*
 * Maps a rule's state to a status number and a list image, and holds the text rules of the rule
 * list. Both mappings go through caseOf, which picks the first case that applies, and two tables
 * indexed by that case then give the status and the image, so the two always agree on the case.
 * Rows are "name;image" strings split at the first ";". Short names and log filters are brought to
 * their stored form, and progress values are clamped. The pop-up menu state is worked out from the
 * focused rule's flags and the selection count.
 */
#include "desktop/rule_display.h"

#include "platform/compat/delphi_strings.h"

namespace travesko::desktop {

namespace {

// The first case that applies, shared by the status and the image.
enum class RuleCase { Disabled, Running, Terminating, Held, NotScanning, OutsideWindow, Idle, IdleWithError };

// The checks run in a fixed order, and that order decides ties. A disabled rule whose thread still
// runs reports Disabled. A held rule whose thread runs reports Running, or Terminating.
RuleCase caseOf(const RuleStatusInput &input)
{
    if (!input.enabled)
        return RuleCase::Disabled;
    if (input.running)
        return input.terminating ? RuleCase::Terminating : RuleCase::Running;
    if (input.held)
        return RuleCase::Held;
    if (!input.scanningOn)
        return RuleCase::NotScanning;
    // A Blank common window counts as open. Common Blank with rule Blank is inside. Common Closed
    // with rule Open is outside. Common Open with rule Closed is outside.
    const bool commonOpen = input.commonWindow != TimeWindow::Closed;
    // The rule's own window counts as closed while the common one is.
    const bool insideWindows
        = input.ruleWindow == TimeWindow::Blank ? commonOpen : commonOpen && input.ruleWindow == TimeWindow::Open;
    if (!insideWindows)
        return RuleCase::OutsideWindow;
    // The error flag only shows for a rule that is idle and inside its windows. Every earlier case
    // hides it.
    return input.error ? RuleCase::IdleWithError : RuleCase::Idle;
}

// Indexed by RuleCase.
constexpr RuleStatus kStatusOfCase[] = { RuleStatus::Disabled, RuleStatus::Running, RuleStatus::Terminating,
    RuleStatus::Held, RuleStatus::NotScanning, RuleStatus::OutsideWindow, RuleStatus::Idle, RuleStatus::IdleWithError };
// A thread asked to terminate keeps the running image until it has ended.
constexpr int kImageOfCase[] = { kImageDisabled, kImageRunning, kImageRunning, kImageHeld, kImageNotScanning,
    kImageOutsideWindow, kImageIdle, kImageError };

} // namespace

// The enum's value is used as the table index. Both tables must list their entries in RuleCase
// order, and a new case needs an entry in each.
RuleStatus ruleStatusOf(const RuleStatusInput &input) { return kStatusOfCase[static_cast<int>(caseOf(input))]; }

int ruleListImageOf(const RuleStatusInput &input) { return kImageOfCase[static_cast<int>(caseOf(input))]; }

QString legendTitle() { return QStringLiteral("Icon Legend:"); }

// The entries follow menu order, not image-number order.
QList<LegendEntry> ruleIconLegend()
{
    return {
        { kImageDisabled, QStringLiteral("Rule Disabled") },
        { kImageHeld, QStringLiteral("Rule Enabled && Hold") },
        { kImageNotScanning, QStringLiteral("Rule Enabled && Not Scanning") },
        { kImageOutsideWindow, QStringLiteral("Rule Enabled && Time Schedule") },
        { kImageIdle, QStringLiteral("Rule Enabled && Scanning") },
        { kImageRunning, QStringLiteral("Rule Running") },
        { kImageError, QStringLiteral("Rule Information  Status") },
    };
}

QString rowName(const QString &row)
{
    const qsizetype separator = row.indexOf(QLatin1Char(';'));
    return separator < 0 ? row : row.left(separator);
}

// Everything after the first ";" is returned, so "a;b;3" gives "b;3".
QString RowImage(const QString &row)
{
    const qsizetype separator = row.indexOf(QLatin1Char(';'));
    return separator < 0 ? QString() : row.mid(separator + 1);
}

QString RowText(const QString &name, int image) { return name + QLatin1Char(';') + QString::number(image); }

// "a;b;3" with image 28 gives "a;28": the rest after the first ";" is dropped.
QString rowWithImage(const QString &row, int image) { return RowText(rowName(row), image); }

// The ";" characters are replaced before cutting, so the 100-character limit counts the
// replacements. The length is counted in UTF-16 units.
QString normaliseShortName(const QString &text)
{
    QString name = text;
    name.replace(QLatin1Char(';'), QLatin1Char(','));
    if (name.size() > kMaxShortNameLength)
        name.truncate(kMaxShortNameLength);
    return name;
}

QString normaliseLogFilter(const QString &filter)
{
    QString text = compat::trim(filter);
    if (text.isEmpty())
        return text;
    text = text.toLower();
    // Leading ";" are counted after trimming and lower-casing. " ;X " becomes ";x", then "x", then
    // "x;".
    qsizetype leading = 0;
    while (leading < text.size() && text.at(leading) == QLatin1Char(';'))
        ++leading;
    text.remove(0, leading);
    if (!text.endsWith(QLatin1Char(';')))
        text += QLatin1Char(';');
    return text;
}

// -5 gives 0, 250 gives 100, and 42 gives 42. The cast only ever sees 0..100, so nothing is lost
// in the narrowing.
int clampProgress(qint64 value)
{
    if (value < 0)
        return 0;
    if (value > 100)
        return 100;
    return static_cast<int>(value);
}

RuleMenuState ruleMenuStateOf(const RuleMenuInput &input)
{
    RuleMenuState state;
    // Hold, release and copy-to are only set when exactly one rule is selected. With none
    // selected, or with two or more, they stay false.
    if (input.selectedCount == 1) {
        state.holdChecked = input.held;
        state.releaseChecked = !input.held;
        state.copyToEnabled = true;
    }
    state.resetInfoEnabled = input.error;
    state.infoCheckChecked = input.errorCheck;
    // The information check can only be changed while the rule is disabled.
    state.infoCheckEnabled = !input.enabled;
    return state;
}

} // namespace travesko::desktop
