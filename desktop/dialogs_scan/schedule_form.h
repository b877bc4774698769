#pragma once
// What the schedule editor shows, as plain values, and its two mappings to a
// schedule (platform/schedule): the form to a schedule (checked first, so a
// failed save leaves the live schedule as it was) and a schedule back to the
// form. The test run's line format lives here too. No widgets: the editor only
// copies its controls to and from a ScheduleForm.

#include "platform/compat/result.h"
#include "platform/schedule/schedule.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <optional>

namespace travesko::desktop {

// The frequency units of "Occurs every", in the order the editor lists them.
enum class FrequencyUnit { Milliseconds = 0, Seconds = 1, Minutes = 2, Hours = 3 };

// One "day n" or "the n-th <kind>" choice of the monthly or yearly panel.
struct DayChoice {
    bool byIndex = false; // "The" variant; otherwise "Day"/"On"
    int day = 1; // "Day" d / "On" d
    int dayEvery = 1; // months or years of the "Day" variant
    QString ordinal = QStringLiteral("1st"); // "1st" .. "4th", "Last" or a typed number
    int dayKind = 1; // 0 day, 1 weekday, 2 weekendday, 3 monday .. 9 sunday
    int indexEvery = 1; // months or years of the "The" variant
    int dayMonth = 0; // yearly: month of the "On" variant, 0 January
    int indexMonth = 0; // yearly: month of the "The" variant

    bool operator==(const DayChoice &) const = default;
};

struct ScheduleForm {
    QDate startDate;
    QTime startTime;
    schedule::RecurringKind kind = schedule::RecurringKind::OneShot;
    // Daily.
    bool everyWeekDay = true;
    int everyDays = 1;
    // Weekly.
    int everyWeeks = 1;
    std::array<bool, 7> weekDays {}; // Monday .. Sunday
    DayChoice monthly;
    DayChoice yearly;
    // Daily frequency.
    bool occursOnce = true;
    QTime onceAt;
    int every = 1;
    FrequencyUnit unit = FrequencyUnit::Minutes;
    QTime between;
    QTime until = QTime(23, 59, 59);
    // End.
    schedule::EndKind endKind = schedule::EndKind::None;
    int eventCount = 1;
    int dayCount = 1;
    QDate endDate;
    QTime endTime;

    bool operator==(const ScheduleForm &) const = default;
};

// The fixed lists of the editor, as it shows them.
QStringList scheduleOrdinals(); // "1st" .. "4th", "Last"
QStringList scheduleDayKinds(); // "day", "weekday", "weekendday", "monday" .. "sunday"
QStringList scheduleMonths(); // "januari" .. "december"
QStringList frequencyUnits(); // "Milliseconds" .. "Hours"

// The form a new editor starts with: now as start and end, "Minutes", ordinals
// "1st" of "weekday", month January.
ScheduleForm defaultScheduleForm(const QDateTime &now);

// The index value an ordinal text stands for: "1st".."4th" 1..4, "Last" -1, a
// typed whole number as typed; nothing for any other text.
std::optional<int> ordinalValue(const QString &text);
QString ordinalText(int indexValue);

// The schedule the form describes, or why it cannot be one (a number that is
// not one, an interval below 1). A one-shot schedule ends at its start.
Result<schedule::ScheduleSettings> applyFormToSchedule(const ScheduleForm &form);

// The form of a schedule; an index kind beyond Sunday is the stored error
// "Invalid schedule settings found.". Fields the schedule does not use keep
// the values of `base` (the editor's defaults).
Result<ScheduleForm> loadScheduleIntoForm(const schedule::ScheduleSettings &settings, const ScheduleForm &base);

// One line of the test run: "00002 (0002): 05-03-2011@14:30:00.000".
QString formatTestLine(int triggerCount, int dayCount, const schedule::Stamp &moment);

// The test run's moments, one at a time: a schedule of its own, so the live
// one is never counted on.
class ScheduleTestRun {
public:
    // `startWithNow`: the first moment from `now` (missed ones counted when
    // `countMissed`); otherwise from the schedule's start, missed ones counted.
    ScheduleTestRun(
        const schedule::ScheduleSettings &settings, bool startWithNow, bool countMissed, schedule::Stamp now);
    // The next line, or nothing when the schedule has no further moment.
    std::optional<QString> next();

private:
    schedule::Schedule m_schedule;
    std::optional<schedule::Stamp> m_pending;
};

} // namespace travesko::desktop
