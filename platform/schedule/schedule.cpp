#include "platform/schedule/schedule.h"

#include <algorithm>
#include <limits>

namespace travesko::schedule {

namespace {

constexpr qint64 kJulianDayOfDayZero = 1721425; // QDate(1, 1, 1).toJulianDay() - 1

// How far ahead a search for the next event looks before it gives up: enough
// for any interval the dialogs offer (up to 99 years).
constexpr int kSearchYears = 400;

// Counters of fires held at the largest int: a schedule firing every
// millisecond since a start long ago has more fires missed than an int holds.
int addCapped(int counter, int more)
{
    return counter > std::numeric_limits<int>::max() - more ? std::numeric_limits<int>::max() : counter + more;
}

bool isWeekend(int dayOfWeek) { return dayOfWeek >= 6; } // Qt: 1 Monday ... 7 Sunday

bool dayOfKind(const QDate &d, IndexKind kind)
{
    const int dow = d.dayOfWeek();
    switch (kind) {
    case IndexKind::None:
    case IndexKind::Day:
        return true;
    case IndexKind::WeekDay:
        return !isWeekend(dow);
    case IndexKind::WeekendDay:
        return isWeekend(dow);
    default:
        return dow == static_cast<int>(kind) - static_cast<int>(IndexKind::Monday) + 1;
    }
}

int monthsBetween(const QDate &from, const QDate &to)
{
    return (to.year() - from.year()) * 12 + (to.month() - from.month());
}

bool monthDayMatches(const QDate &day, IndexKind kind, int indexValue, int dayNumber)
{
    if (kind == IndexKind::None)
        return day.day() == std::clamp(dayNumber, 1, day.daysInMonth());
    // A search asks this for every day of up to centuries: a day of the
    // wrong kind is refused before the month is looked at.
    if (!dayOfKind(day, kind))
        return false;
    const std::optional<int> wanted = indexedDay(day.year(), day.month(), kind, indexValue);
    return wanted && *wanted == day.day();
}

} // namespace

Stamp Stamp::fromDateTime(const QDateTime &local)
{
    const QDateTime l = local.toLocalTime();
    return Stamp { static_cast<std::int32_t>(l.date().toJulianDay() - kJulianDayOfDayZero),
        static_cast<std::int32_t>(l.time().msecsSinceStartOfDay()) };
}

QDate Stamp::toDate() const { return QDate::fromJulianDay(date + kJulianDayOfDayZero); }

QDateTime Stamp::toDateTime() const
{
    if (isNull())
        return {};
    const int ms = std::clamp(time, 0, kMsPerDay - 1);
    QDateTime out(toDate(), QTime::fromMSecsSinceStartOfDay(ms));
    // A wall-clock time skipped by a daylight-saving change: the instant as
    // far from the day's start, which is that time moved on by the gap.
    if (!out.isValid())
        out = toDate().startOfDay().addMSecs(ms);
    return out;
}

std::optional<int> indexedDay(int year, int month, IndexKind kind, int indexValue)
{
    const QDate first(year, month, 1);
    const int days = first.daysInMonth();
    if (kind == IndexKind::None || kind == IndexKind::Day) {
        if (indexValue == kLastIndex)
            return days;
        if (indexValue < 1 || indexValue > days)
            return std::nullopt;
        return indexValue;
    }
    // No month has a day 0 or more days of a kind than days.
    if (indexValue != kLastIndex && (indexValue < 1 || indexValue > days))
        return std::nullopt;
    if (kind >= IndexKind::Monday) {
        // A named weekday: its first date in the month, then weeks on.
        const int wanted = static_cast<int>(kind) - static_cast<int>(IndexKind::Monday) + 1;
        const int firstDay = 1 + (wanted - first.dayOfWeek() + 7) % 7;
        if (indexValue == kLastIndex)
            return firstDay + (days - firstDay) / 7 * 7;
        if (indexValue < 1 || indexValue > 5 || firstDay + (indexValue - 1) * 7 > days)
            return std::nullopt;
        return firstDay + (indexValue - 1) * 7;
    }
    if (indexValue == kLastIndex) {
        for (int d = days; d >= 1; --d) {
            if (dayOfKind(QDate(year, month, d), kind))
                return d;
        }
        return std::nullopt;
    }
    int seen = 0;
    for (int d = 1; d <= days; ++d) {
        if (dayOfKind(QDate(year, month, d), kind) && ++seen == indexValue)
            return d;
    }
    return std::nullopt;
}

void Schedule::reset()
{
    m_triggerCount = 0;
    m_dayCount = 0;
    m_lastTriggered = {};
}

void Schedule::initToSavedState(Stamp lastTriggered, int triggerCount, int dayCount)
{
    m_lastTriggered = lastTriggered;
    m_triggerCount = triggerCount;
    m_dayCount = dayCount;
}

bool Schedule::dayMatches(const QDate &day) const
{
    const QDate start = m_s.start.toDate();
    switch (m_s.kind) {
    case RecurringKind::OneShot:
        return day == start;
    case RecurringKind::Daily:
        if (m_s.everyWeekDay)
            return !isWeekend(day.dayOfWeek());
        return start.daysTo(day) % std::max(1, m_s.dayInterval) == 0;
    case RecurringKind::Weekly: {
        if (!(m_s.weekDays & (1u << (day.dayOfWeek() - 1))))
            return false;
        const QDate startMonday = start.addDays(1 - start.dayOfWeek());
        return (startMonday.daysTo(day) / 7) % std::max(1, m_s.weekInterval) == 0;
    }
    case RecurringKind::Monthly:
        return monthsBetween(start, day) % std::max(1, m_s.monthInterval) == 0
            && monthDayMatches(day, m_s.monthIndexKind, m_s.monthIndexValue, m_s.monthDay);
    case RecurringKind::Yearly:
        return day.month() == m_s.yearMonth && (day.year() - start.year()) % std::max(1, m_s.yearInterval) == 0
            && monthDayMatches(day, m_s.yearIndexKind, m_s.yearIndexValue, m_s.yearDay);
    }
    return false;
}

std::optional<Stamp> Schedule::firstEventAtOrAfter(Stamp from) const
{
    if (m_s.start.isNull())
        return std::nullopt;
    if (from < m_s.start)
        from = m_s.start;
    if (m_s.kind == RecurringKind::OneShot)
        return from == m_s.start ? std::optional<Stamp>(m_s.start) : std::nullopt;
    const bool repeats = m_s.dayIntervalMs > 0 && m_s.dayEndMs > m_s.dayStartMs;
    const std::int32_t lastDay = from.date + kSearchYears * 366;
    for (std::int32_t date = from.date; date <= lastDay; ++date) {
        const QDate day = Stamp { date, 0 }.toDate();
        if (!day.isValid() || !dayMatches(day))
            continue;
        // The first time of the day at or after `from` (only the first day has a bound).
        const int earliest = date == from.date ? from.time : 0;
        int time = m_s.dayStartMs;
        if (time < earliest) {
            if (!repeats)
                continue;
            const int steps = (earliest - m_s.dayStartMs + m_s.dayIntervalMs - 1) / m_s.dayIntervalMs;
            time = m_s.dayStartMs + steps * m_s.dayIntervalMs;
            if (time > m_s.dayEndMs)
                continue;
        }
        if (time >= kMsPerDay)
            continue;
        return Stamp { date, time };
    }
    return std::nullopt;
}

Stamp Schedule::searchStart() const
{
    Stamp from = m_lastTriggered.isNull() ? m_s.start : Stamp { m_lastTriggered.date, m_lastTriggered.time + 1 };
    if (from.time >= kMsPerDay)
        from = Stamp { from.date + 1, 0 };
    return from;
}

Schedule::Due Schedule::dueEvents(Stamp from, Stamp upTo) const
{
    Due due;
    if (m_s.start.isNull())
        return due;
    if (from < m_s.start)
        from = m_s.start;
    if (m_s.endKind == EndKind::Date && m_s.end < upTo)
        upTo = m_s.end;
    if (upTo < from)
        return due;
    if (m_s.kind == RecurringKind::OneShot) {
        if (from == m_s.start && !(m_s.endKind == EndKind::TriggerCount && m_triggerCount >= m_s.endCount)) {
            due.count = 1;
            due.newDays = m_lastTriggered.date != m_s.start.date ? 1 : 0;
            due.last = m_s.start;
        }
        return due;
    }
    // Counted day by day, each day's repetitions by arithmetic: a month of
    // events every second costs thirty steps, not millions.
    const bool repeats = m_s.dayIntervalMs > 0 && m_s.dayEndMs > m_s.dayStartMs;
    const int step = repeats ? m_s.dayIntervalMs : 1;
    const int dayEnd = std::min(repeats ? m_s.dayEndMs : m_s.dayStartMs, kMsPerDay - 1);
    std::int32_t lastDate = m_lastTriggered.date;
    for (std::int32_t date = from.date; date <= upTo.date; ++date) {
        const QDate day = Stamp { date, 0 }.toDate();
        if (!day.isValid() || !dayMatches(day))
            continue;
        const int low = std::max(date == from.date ? from.time : 0, m_s.dayStartMs);
        const int high = std::min(date == upTo.date ? upTo.time : kMsPerDay - 1, dayEnd);
        if (high < low || m_s.dayStartMs >= kMsPerDay)
            continue;
        const int first = (low - m_s.dayStartMs + step - 1) / step;
        const int last = (high - m_s.dayStartMs) / step;
        if (last < first)
            continue;
        int count = last - first + 1;
        const bool newDay = date != lastDate;
        if (m_s.endKind == EndKind::DayCount && newDay && m_dayCount + due.newDays >= m_s.endCount)
            break;
        bool ended = false;
        if (m_s.endKind == EndKind::TriggerCount) {
            const int left = m_s.endCount - m_triggerCount - due.count;
            if (left <= 0)
                break;
            ended = count >= left;
            count = std::min(count, left);
        }
        due.count = addCapped(due.count, count);
        due.newDays += newDay ? 1 : 0;
        due.last = Stamp { date, m_s.dayStartMs + (first + count - 1) * step };
        lastDate = date;
        if (ended)
            break;
    }
    return due;
}

std::optional<Stamp> Schedule::peekNextEvent(Stamp now, bool countMissed) const
{
    Stamp from = searchStart();
    if (countMissed && from <= now) {
        if (const Due due = dueEvents(from, now); due.count > 0)
            return due.last;
    }
    if (from < now)
        from = now;
    const std::optional<Stamp> next = firstEventAtOrAfter(from);
    if (!next)
        return std::nullopt;
    switch (m_s.endKind) {
    case EndKind::None:
        break;
    case EndKind::Date:
        if (m_s.end < *next)
            return std::nullopt;
        break;
    case EndKind::TriggerCount:
        if (m_triggerCount >= m_s.endCount)
            return std::nullopt;
        break;
    case EndKind::DayCount:
        if (next->date != m_lastTriggered.date && m_dayCount >= m_s.endCount)
            return std::nullopt;
        break;
    }
    return next;
}

std::optional<Stamp> Schedule::nextEventFrom(Stamp now, bool countMissed)
{
    const Stamp from = searchStart();
    if (countMissed && from <= now) {
        if (const Due due = dueEvents(from, now); due.count > 0) {
            m_triggerCount = addCapped(m_triggerCount, due.count);
            m_dayCount = addCapped(m_dayCount, due.newDays);
            m_lastTriggered = due.last;
            return due.last;
        }
    }
    const std::optional<Stamp> next = peekNextEvent(now, false);
    if (!next)
        return std::nullopt;
    m_triggerCount = addCapped(m_triggerCount, 1);
    if (m_lastTriggered.isNull() || next->date != m_lastTriggered.date)
        m_dayCount = addCapped(m_dayCount, 1);
    m_lastTriggered = *next;
    return next;
}

} // namespace travesko::schedule
