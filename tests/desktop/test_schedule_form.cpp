// The widget-free side of the scan setup, the schedule editor and the weekly
// time windows: the form <-> schedule mappings, the test run's lines, the
// scan-setup values and the time-window entries with their stored text.

#include "common/system/time_schedule.h"
#include "desktop/dialogs_scan/scan_setup_values.h"
#include "desktop/dialogs_scan/schedule_form.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace travesko::desktop {
namespace {

using schedule::EndKind;
using schedule::IndexKind;
using schedule::RecurringKind;
using schedule::ScheduleSettings;
using schedule::Stamp;

// One fixed moment seeds both the default form and the test run's "now", so every default that
// depends on the clock is the same in each run.
const QDateTime kNow(QDate(2011, 3, 1), QTime(9, 15, 30));

// Each case starts from these defaults, and loading fills this same base form, so a whole reloaded
// form can be compared with the one that was applied.
ScheduleForm baseForm() { return defaultScheduleForm(kNow); }

// Builds a Stamp from a local date and time; seconds default to zero.
Stamp stampOf(int y, int m, int d, int h, int min, int s = 0)
{
    return Stamp::fromDateTime(QDateTime(QDate(y, m, d), QTime(h, min, s)));
}

// A stored interval comes back in the largest unit that divides it evenly. 120 minutes reloads as
// 2 hours, but 90 minutes stays in minutes because 1.5 hours is not whole. Likewise 5000 ms
// reloads as 5 s, while 1500 ms stays in milliseconds.
TEST(ScheduleForm, FrequencyReloadsInTheLargestWholeUnit)
{
    const struct {
        int every;
        FrequencyUnit unit;
        int reloadedEvery;
        FrequencyUnit reloadedUnit;
    } cases[] = {
        { 90, FrequencyUnit::Minutes, 90, FrequencyUnit::Minutes },
        { 120, FrequencyUnit::Minutes, 2, FrequencyUnit::Hours },
        { 1500, FrequencyUnit::Milliseconds, 1500, FrequencyUnit::Milliseconds },
        { 5000, FrequencyUnit::Milliseconds, 5, FrequencyUnit::Seconds },
        { 2, FrequencyUnit::Hours, 2, FrequencyUnit::Hours },
    };
    for (const auto &c : cases) {
        ScheduleForm form = baseForm();
        form.kind = RecurringKind::Daily;
        // Turning occursOnce off takes the repeating path, whose every and unit are stored and
        // then read back.
        form.occursOnce = false;
        form.every = c.every;
        form.unit = c.unit;
        form.between = QTime(8, 0);
        form.until = QTime(18, 0);
        const Result<ScheduleSettings> applied = applyFormToSchedule(form);
        ASSERT_TRUE(applied.ok()) << c.every;
        // The reload must say the schedule still repeats, whatever unit it picks.
        const Result<ScheduleForm> loaded = loadScheduleIntoForm(applied.value(), baseForm());
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded.value().every, c.reloadedEvery) << c.every;
        EXPECT_EQ(loaded.value().unit, c.reloadedUnit) << c.every;
        EXPECT_FALSE(loaded.value().occursOnce);
    }
}

// Every recurring kind, applied and then loaded, must give back a form equal to the one it started
// from.
TEST(ScheduleForm, RoundTripsOfEveryKind)
{
    std::vector<ScheduleForm> forms;
    {
        ScheduleForm f = baseForm();
        f.kind = RecurringKind::Daily;
        f.everyWeekDay = false;
        f.everyDays = 3;
        f.onceAt = QTime(2, 30);
        f.endKind = EndKind::TriggerCount;
        f.eventCount = 7;
        forms.push_back(f);
    }
    {
        ScheduleForm f = baseForm();
        f.kind = RecurringKind::Weekly;
        f.everyWeeks = 2;
        // The seven day flags, three of them set, must survive the round trip in their positions.
        f.weekDays = { true, false, true, false, false, false, true };
        f.endKind = EndKind::DayCount;
        f.dayCount = 4;
        forms.push_back(f);
    }
    {
        ScheduleForm f = baseForm();
        f.kind = RecurringKind::Monthly;
        f.monthly.byIndex = true;
        // "Last" is stored as schedule::kLastIndex, as checked below.
        f.monthly.ordinal = QStringLiteral("Last");
        f.monthly.dayKind = 2; // weekendday
        f.monthly.indexEvery = 2;
        f.endKind = EndKind::Date;
        f.endDate = QDate(2012, 1, 31);
        f.endTime = QTime(23, 0);
        forms.push_back(f);
    }
    {
        ScheduleForm f = baseForm();
        f.kind = RecurringKind::Yearly;
        // With dayMonth 1 the stored yearMonth is 2 (checked below): the form's month is
        // zero-based and the stored month is one-based.
        f.yearly.day = 29;
        f.yearly.dayMonth = 1; // february
        f.yearly.dayEvery = 1;
        forms.push_back(f);
    }
    {
        ScheduleForm f = baseForm();
        f.kind = RecurringKind::Yearly;
        f.yearly.byIndex = true;
        f.yearly.ordinal = QStringLiteral("7"); // a typed number outside the list
        f.yearly.dayKind = 0;
        f.yearly.indexMonth = 11;
        forms.push_back(f);
    }
    for (const ScheduleForm &form : forms) {
        const Result<ScheduleSettings> applied = applyFormToSchedule(form);
        ASSERT_TRUE(applied.ok()) << static_cast<int>(form.kind);
        const Result<ScheduleForm> loaded = loadScheduleIntoForm(applied.value(), baseForm());
        ASSERT_TRUE(loaded.ok());
        // Whole-form equality holds only if loading restores every field set above, including the
        // end kind and its count or date.
        EXPECT_EQ(loaded.value(), form) << static_cast<int>(form.kind);
    }

    // What the stored schedule holds for the yearly and monthly cases.
    const ScheduleSettings monthly = applyFormToSchedule(forms[2]).value();
    EXPECT_EQ(monthly.monthIndexKind, IndexKind::WeekendDay);
    EXPECT_EQ(monthly.monthIndexValue, schedule::kLastIndex);
    const ScheduleSettings leap = applyFormToSchedule(forms[3]).value();
    EXPECT_EQ(leap.yearIndexKind, IndexKind::None);
    EXPECT_EQ(leap.yearMonth, 2);
    EXPECT_EQ(leap.yearDay, 29);
    // A typed ordinal that is not in the list is stored as its plain number.
    EXPECT_EQ(applyFormToSchedule(forms[4]).value().yearIndexValue, 7);
}

// A one-shot always stores an end of kind Date equal to its start, and collapses the day window to
// the start time. Loading restores the kind, date and time.
TEST(ScheduleForm, OneShotEndsAtItsStartAndShowsNoFrequency)
{
    ScheduleForm form = baseForm();
    form.kind = RecurringKind::OneShot;
    form.startDate = QDate(2011, 3, 5);
    form.startTime = QTime(14, 30);
    form.endKind = EndKind::TriggerCount; // ignored for a one-shot
    const ScheduleSettings s = applyFormToSchedule(form).value();
    EXPECT_EQ(s.endKind, EndKind::Date);
    EXPECT_EQ(s.end, s.start);
    EXPECT_EQ(s.dayStartMs, s.start.time);
    EXPECT_EQ(s.dayEndMs, s.start.time);

    const ScheduleForm loaded = loadScheduleIntoForm(s, baseForm()).value();
    EXPECT_EQ(loaded.kind, RecurringKind::OneShot);
    EXPECT_EQ(loaded.startDate, QDate(2011, 3, 5));
    EXPECT_EQ(loaded.startTime, QTime(14, 30));
}

TEST(ScheduleForm, RefusesWhatCannotBeASchedule)
{
    // Returns the refusal message, or an empty string when the form is accepted, so EXPECT_NE
    // against an empty string means the form was refused.
    const auto refused = [](const std::function<void(ScheduleForm &)> &change) {
        ScheduleForm form = baseForm();
        change(form);
        const Result<ScheduleSettings> applied = applyFormToSchedule(form);
        return applied.ok() ? QString() : applied.error().message;
    };
    EXPECT_NE(refused([](ScheduleForm &f) {
        f.kind = RecurringKind::Monthly;
        f.monthly.byIndex = true;
        // "third" is not an accepted ordinal, just as ordinalValue rejects "first".
        f.monthly.ordinal = QStringLiteral("third");
    }),
        QString());
    // An interval of 0 would never move on.
    EXPECT_NE(refused([](ScheduleForm &f) {
        f.kind = RecurringKind::Daily;
        f.occursOnce = false;
        f.every = 0;
    }),
        QString());
    EXPECT_NE(refused([](ScheduleForm &f) {
        f.kind = RecurringKind::Weekly;
        f.everyWeeks = 0;
    }),
        QString());
    // A daily schedule with the defaults otherwise untouched is accepted.
    EXPECT_EQ(refused([](ScheduleForm &f) { f.kind = RecurringKind::Daily; }), QString());

    // A stored index kind the form cannot show.
    ScheduleSettings stored;
    stored.kind = RecurringKind::Monthly;
    stored.monthIndexKind = static_cast<IndexKind>(11);
    const Result<ScheduleForm> loaded = loadScheduleIntoForm(stored, baseForm());
    ASSERT_FALSE(loaded.ok());
    // A failed load reports this exact text.
    EXPECT_EQ(loaded.error().message, QStringLiteral("Invalid schedule settings found."));
}

TEST(ScheduleForm, OrdinalsAndTestLines)
{
    // ordinalValue accepts "1st"-style ordinals, "Last" and bare numbers with spaces trimmed, and
    // gives nullopt for spelled-out words. ordinalText maps -1 back to "Last" and any other number
    // to its digits.
    EXPECT_EQ(ordinalValue(QStringLiteral("1st")), 1);
    EXPECT_EQ(ordinalValue(QStringLiteral("4th")), 4);
    EXPECT_EQ(ordinalValue(QStringLiteral("Last")), schedule::kLastIndex);
    EXPECT_EQ(ordinalValue(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(ordinalValue(QStringLiteral("first")), std::nullopt);
    EXPECT_EQ(ordinalText(-1), QStringLiteral("Last"));
    EXPECT_EQ(ordinalText(9), QStringLiteral("9"));

    // A test line is the counter padded to five digits, the second counter padded to four, then
    // dd-MM-yyyy@HH:mm:ss.zzz. For example, 2, 2 and 5 March 14:30 give "00002 (0002):
    // 05-03-2011@14:30:00.000".
    EXPECT_EQ(
        formatTestLine(2, 2, stampOf(2011, 3, 5, 14, 30)), QStringLiteral("00002 (0002): 05-03-2011@14:30:00.000"));
}

// Every day at 14:30 from 4 March, ending after three triggers, must give exactly three lines and
// then stop.
TEST(ScheduleForm, TestRunListsEveryMomentUpToTheEnd)
{
    ScheduleForm form = baseForm();
    form.kind = RecurringKind::Daily;
    form.everyWeekDay = false;
    form.everyDays = 1;
    form.startDate = QDate(2011, 3, 4);
    form.startTime = QTime(0, 0);
    form.onceAt = QTime(14, 30);
    form.endKind = EndKind::TriggerCount;
    form.eventCount = 3;
    const ScheduleSettings s = applyFormToSchedule(form).value();

    // The second argument, false, lists from the schedule's start and not from the given now.
    ScheduleTestRun run(s, false, false, Stamp::fromDateTime(kNow));
    QStringList lines;
    // next() returns an empty optional once the end is passed, which ends the loop.
    while (const std::optional<QString> line = run.next())
        lines.append(*line);
    EXPECT_EQ(lines,
        QStringList({ QStringLiteral("00001 (0001): 04-03-2011@14:30:00.000"),
            QStringLiteral("00002 (0002): 05-03-2011@14:30:00.000"),
            QStringLiteral("00003 (0003): 06-03-2011@14:30:00.000") }));

    // From now: the first moment is not before now.
    ScheduleTestRun fromNow(s, true, false, stampOf(2011, 3, 5, 15, 0));
    // With now at 15:00 on 5 March, that day's 14:30 is already past, so the first line is 6 March
    // and the counter starts again at 1.
    EXPECT_EQ(fromNow.next(), QStringLiteral("00001 (0001): 06-03-2011@14:30:00.000"));
}

// 90500 ms shows as 90 whole seconds and is written back as 90000. Priority 9 loads as the normal
// index. With both scan-time flags set, the write-back keeps UseMRScanTime and clears
// DisableScanTime.
TEST(ScanSetupValues, RoundTripAndClamps)
{
    engine::RuleSettings s;
    s.MRScanTime = 90500;
    s.UseMRScanTime = true;
    s.DisableScanTime = true; // both set in a hand-edited file
    s.VidaDi2TP = 9;
    s.UseMRChangeNotify = true;
    s.ChangeNotifySize = true;
    ScanSetupValues v = scanSetupFromSettings(s);
    EXPECT_EQ(v.scanSeconds, 90);
    EXPECT_EQ(v.priorityIndex, kNormalPriorityIndex);
    EXPECT_TRUE(v.changeSize);

    engine::RuleSettings back;
    applyScanSetup(v, back);
    EXPECT_EQ(back.MRScanTime, 90000);
    EXPECT_TRUE(back.UseMRScanTime);
    EXPECT_FALSE(back.DisableScanTime) << "never both";
    EXPECT_EQ(back.VidaDi2TP, kNormalPriorityIndex);
    EXPECT_TRUE(back.UseMRChangeNotify);
    EXPECT_TRUE(back.ChangeNotifySize);
    EXPECT_FALSE(back.ChangeNotifyFileName);
    // In-range indexes 0 and 6 pass through unchanged; -1 becomes the normal index.
    EXPECT_EQ(priorityIndexOf(0), 0);
    EXPECT_EQ(priorityIndexOf(6), 6);
    EXPECT_EQ(priorityIndexOf(-1), kNormalPriorityIndex);
}

// An entry is the trimmed day name, prefixed with '!' when the flag is true, then both times as
// HH:mm:ss. An empty day, an empty window or a reversed window gives nullopt.
TEST(TimeWindows, EntriesDuplicatesAndMoves)
{
    // A locale whose time separator is not ':' changes nothing: the scan
    // gate reads only HH:mm:ss.
    const QLocale before;
    // Finnish is set as the default locale to show that the output does not follow the locale.
    QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
    const QTime eight(8, 0);
    const QTime five(17, 0);
    EXPECT_EQ(
        timeWindowEntry(QStringLiteral("Monday"), false, eight, five), QStringLiteral("Monday 08:00:00 17:00:00"));
    EXPECT_EQ(
        timeWindowEntry(QStringLiteral(" Monday "), true, eight, five), QStringLiteral("!Monday 08:00:00 17:00:00"));
    EXPECT_EQ(timeWindowEntry(QStringLiteral("Monday"), false, QTime(12, 0), QTime(12, 0)), std::nullopt);
    EXPECT_EQ(timeWindowEntry(QStringLiteral("Monday"), false, five, eight), std::nullopt);
    EXPECT_EQ(timeWindowEntry(QString(), false, eight, five), std::nullopt);
    // Restoring the previous default keeps the changed locale out of later tests.
    QLocale::setDefault(before);

    QStringList list;
    EXPECT_TRUE(addTimeWindow(list, QStringLiteral("Monday 08:00:00 17:00:00")));
    // An exact duplicate is refused; the '!' entry differs in text, so it is accepted.
    EXPECT_FALSE(addTimeWindow(list, QStringLiteral("Monday 08:00:00 17:00:00")));
    EXPECT_TRUE(addTimeWindow(list, QStringLiteral("!Monday 08:00:00 17:00:00")));
    EXPECT_EQ(list.size(), 2);
    // moveTimeWindow returns the entry's new index, clamped at both ends of the list.
    EXPECT_EQ(moveTimeWindow(list, 0, -1), 0) << "not past the top";
    EXPECT_EQ(moveTimeWindow(list, 0, 1), 1);
    EXPECT_EQ(list.first(), QStringLiteral("!Monday 08:00:00 17:00:00"));
    EXPECT_EQ(moveTimeWindow(list, 1, 1), 1) << "not past the end";
}

TEST(TimeWindows, StoredTextReadsBackAndOpensTheWindow)
{
    // Written quoted; read with or without quotes, split at ';' only.
    const QStringList entries { QStringLiteral("Monday 08:00:00 17:00:00"),
        QStringLiteral("!Sunday 00:00:00 23:59:00") };
    // Joining wraps each entry in '|' and separates entries with ';'. Splitting accepts that form
    // as well as bare entries with a trailing ';', and join then split gives back the same list.
    const QString stored = joinTimeScheduleText(entries);
    EXPECT_EQ(stored, QStringLiteral("|Monday 08:00:00 17:00:00|;|!Sunday 00:00:00 23:59:00|"));
    EXPECT_EQ(splitTimeScheduleText(stored), entries);
    EXPECT_EQ(splitTimeScheduleText(QStringLiteral("Monday 08:00:00 17:00:00;!Sunday 00:00:00 23:59:00;")), entries);
    EXPECT_EQ(splitTimeScheduleText(joinTimeScheduleText(splitTimeScheduleText(stored))), entries);

    // The scan gate reads what the dialog writes: Monday 2024-01-01.
    const auto at = [](QTime time) { return [time] { return QDateTime(QDate(2024, 1, 1), time); }; };
    // The window's end second is inclusive: 17:00:00 is inside, while 17:00:01 and 07:59:59 fall
    // outside Monday 08:00 to 17:00.
    EXPECT_TRUE(checkTimeSchedule(stored, false, at(QTime(17, 0, 0))));
    EXPECT_FALSE(checkTimeSchedule(stored, false, at(QTime(17, 0, 1))));
    EXPECT_FALSE(checkTimeSchedule(stored, false, at(QTime(7, 59, 59))));
}

} // namespace
} // namespace travesko::desktop
