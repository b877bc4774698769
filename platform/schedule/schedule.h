#pragma once
// Recurring calendar schedules: when does a rule's scheduled event fire next.
//
// Times are local wall-clock stamps (a date as days with 0001-01-01 = day 1,
// and milliseconds since midnight), so "every day at 02:30" stays at 02:30
// across daylight-saving changes. A stamp that does not exist on the wall
// clock (the hour skipped in spring) is reached when the clock passes it, so
// it fires once at the change; one that exists twice (autumn) fires at its
// first occurrence only.
//
// Kinds: one-shot (the start stamp), daily (every n days, or every weekday
// Monday to Friday), weekly (a set of weekdays, every n weeks), monthly and
// yearly (a day of the month, or "the n-th / last day, weekday, weekend day,
// Monday ... Sunday" of the month; every n months or years). Intervals count
// from the start date: every 2 weeks are the start's week, then every other
// week. A day of the month beyond the month's end (31 in April, 29 in a
// February of a common year) is the month's last day. Within a day an event
// fires at the day frequency's start time and, with an interval, again every
// interval up to its end time (inclusive).
//
// Ends: none, after a date, after a number of fires, or after a number of
// days with fires. Every call of NextEventFrom that returns a stamp counts as
// one fire (trigger count, day count and last triggered move on).

#include <QDateTime>

#include <cstdint>
#include <optional>

namespace travesko::schedule {

struct Stamp {
    std::int32_t date = 0; // days, 0001-01-01 = 1; 0 with time 0 is "no time"
    std::int32_t time = 0; // milliseconds since midnight

    bool isNull() const { return date == 0 && time == 0; }
    auto operator<=>(
        const Stamp &) const = default; // NOLINT(modernize-use-nullptr): the check misreads the defaulted <=>

    static Stamp fromDateTime(const QDateTime &local);
    QDateTime toDateTime() const; // local time; invalid for the null stamp
    QDate toDate() const;
};

inline constexpr int kMsPerDay = 24 * 60 * 60 * 1000;
// The last day a stamp can name: 9999-12-31, the end of the calendar the
// stored files were written for.
inline constexpr std::int32_t kMaxStampDate = 3652059;

enum class RecurringKind { OneShot = 0, Daily = 1, Weekly = 2, Monthly = 3, Yearly = 4 };
enum class EndKind { None = 0, Date = 1, TriggerCount = 2, DayCount = 3 };
// Which day of the month: None uses the day number; the others take the n-th
// (1 to 4, or -1 for the last) of that kind of day.
enum class IndexKind {
    None = 0,
    Day = 1,
    WeekDay = 2,
    WeekendDay = 3,
    Monday = 4,
    Tuesday = 5,
    Wednesday = 6,
    Thursday = 7,
    Friday = 8,
    Saturday = 9,
    Sunday = 10,
};
inline constexpr int kLastIndex = -1;

// Bit 0 Monday ... bit 6 Sunday.
using WeekDays = std::uint8_t;

struct ScheduleSettings {
    RecurringKind kind = RecurringKind::OneShot;
    Stamp start;
    EndKind endKind = EndKind::None;
    Stamp end; // EndKind::Date
    int endCount = 0; // TriggerCount, DayCount
    // Repetition within a day (recurring kinds).
    int dayStartMs = 0;
    int dayEndMs = 0;
    int dayIntervalMs = 0; // 0: once a day, at dayStartMs
    // Daily.
    bool everyWeekDay = true;
    int dayInterval = 1;
    // Weekly.
    WeekDays weekDays = 0;
    int weekInterval = 1;
    // Monthly.
    IndexKind monthIndexKind = IndexKind::None;
    int monthIndexValue = 1;
    int monthDay = 1;
    int monthInterval = 1;
    // Yearly.
    IndexKind yearIndexKind = IndexKind::None;
    int yearIndexValue = 1;
    int yearDay = 1;
    int yearMonth = 1;
    int yearInterval = 1;

    bool operator==(const ScheduleSettings &) const = default;
};

class Schedule {
public:
    Schedule() = default;
    explicit Schedule(const ScheduleSettings &settings)
        : m_s(settings)
    {
    }

    const ScheduleSettings &settings() const { return m_s; }
    ScheduleSettings &settings() { return m_s; }

    int triggerCount() const { return m_triggerCount; }
    int dayCount() const { return m_dayCount; }
    Stamp lastTriggered() const { return m_lastTriggered; }

    // Forgets every fire: the next event is the first one at or after the start.
    void reset();
    // Continues from a stored state.
    void initToSavedState(Stamp lastTriggered, int triggerCount, int dayCount);

    // The next event after the last one returned, and not before `now`;
    // none when the schedule has ended. A returned event counts as fired.
    // With `countMissed`, the events due by `now` since the last one
    // returned are all counted as fired at once and the latest of them is
    // returned, so that they fire once together: a schedule that was not
    // running for a month catches up with one fire, not with one per event.
    std::optional<Stamp> nextEventFrom(Stamp now, bool countMissed = false);

    // The same without counting: what the schedule dialog's preview shows.
    std::optional<Stamp> peekNextEvent(Stamp now, bool countMissed = false) const;

private:
    // The events due by `upTo` from `from` on, as the end conditions allow.
    struct Due {
        int count = 0;
        int newDays = 0; // days with a fire that were not the last triggered one's
        Stamp last;
    };
    Due dueEvents(Stamp from, Stamp upTo) const;
    // Where the search for the next event begins: after the last one.
    Stamp searchStart() const;
    std::optional<Stamp> firstEventAtOrAfter(Stamp from) const;
    bool dayMatches(const QDate &day) const;

    ScheduleSettings m_s;
    int m_triggerCount = 0;
    int m_dayCount = 0;
    Stamp m_lastTriggered;
};

// The day of a month that an index kind and value stand for; nothing when the
// month has no such day (a fifth Monday).
std::optional<int> indexedDay(int year, int month, IndexKind kind, int indexValue);

} // namespace travesko::schedule
