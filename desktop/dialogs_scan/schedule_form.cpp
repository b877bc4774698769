#include "desktop/dialogs_scan/schedule_form.h"

namespace travesko::desktop {

namespace {

using schedule::EndKind;
using schedule::IndexKind;
using schedule::RecurringKind;
using schedule::ScheduleSettings;
using schedule::Stamp;

constexpr int kMsPerSecond = 1000;
constexpr int kMsPerMinute = 60 * kMsPerSecond;
constexpr int kMsPerHour = 60 * kMsPerMinute;
constexpr int kOrdinalCount = 4; // "1st" .. "4th"

Stamp StampOf(const QDate &date, const QTime &time)
{
    return Stamp::fromDateTime(QDateTime(date, time.isValid() ? time : QTime(0, 0)));
}

int msOf(const QTime &time) { return time.isValid() ? time.msecsSinceStartOfDay() : 0; }

QTime timeOf(int ms) { return QTime::fromMSecsSinceStartOfDay(std::clamp(ms, 0, schedule::kMsPerDay - 1)); }

int unitMs(FrequencyUnit unit)
{
    switch (unit) {
    case FrequencyUnit::Milliseconds:
        return 1;
    case FrequencyUnit::Seconds:
        return kMsPerSecond;
    case FrequencyUnit::Minutes:
        return kMsPerMinute;
    case FrequencyUnit::Hours:
        return kMsPerHour;
    }
    return 1;
}

Error formError(const QString &what) { return Error { ErrorCode::InvalidArgument, what, {} }; }

// A count the schedule steps by: 0 would never move on.
Status checkAtLeastOne(int value, const QString &what)
{
    if (value < 1)
        return formError(QStringLiteral("%1 must be at least 1.").arg(what));
    return {};
}

struct IndexChoice {
    IndexKind kind = IndexKind::None;
    int value = 1;
    int day = 1;
    int every = 1;
};

Result<IndexChoice> readDayChoice(const DayChoice &choice, const QString &panel)
{
    IndexChoice out;
    if (!choice.byIndex) {
        out.day = choice.day;
        out.every = choice.dayEvery;
        if (choice.day < 1 || choice.day > 31)
            return formError(QStringLiteral("The day of the %1 schedule must be 1 to 31.").arg(panel));
    } else {
        const std::optional<int> value = ordinalValue(choice.ordinal);
        if (!value || *value == 0) {
            return formError(QStringLiteral("\"%1\" of the %2 schedule is not 1st to 4th, Last or a number.")
                                 .arg(choice.ordinal, panel));
        }
        if (choice.dayKind < 0 || choice.dayKind > static_cast<int>(IndexKind::Sunday) - 1)
            return formError(QStringLiteral("The day kind of the %1 schedule is not one of the list.").arg(panel));
        out.kind = static_cast<IndexKind>(choice.dayKind + 1);
        out.value = *value;
        out.every = choice.indexEvery;
    }
    if (const Status every = checkAtLeastOne(out.every, QStringLiteral("The interval of the %1 schedule").arg(panel));
        !every)
        return every.error();
    return out;
}

void writeDayChoice(DayChoice &choice, IndexKind kind, int indexValue, int day, int every)
{
    choice.byIndex = kind != IndexKind::None;
    if (choice.byIndex) {
        choice.ordinal = ordinalText(indexValue);
        choice.dayKind = static_cast<int>(kind) - 1;
        choice.indexEvery = every;
    } else {
        choice.day = day;
        choice.dayEvery = every;
    }
}

} // namespace

QStringList scheduleOrdinals()
{
    return { QStringLiteral("1st"), QStringLiteral("2nd"), QStringLiteral("3rd"), QStringLiteral("4th"),
        QStringLiteral("Last") };
}

QStringList scheduleDayKinds()
{
    return { QStringLiteral("day"), QStringLiteral("weekday"), QStringLiteral("weekendday"), QStringLiteral("monday"),
        QStringLiteral("tuesday"), QStringLiteral("wednesday"), QStringLiteral("thursday"), QStringLiteral("friday"),
        QStringLiteral("saturday"), QStringLiteral("sunday") };
}

QStringList scheduleMonths()
{
    // "januari" is the program's own spelling of the first month.
    return { QStringLiteral("januari"), QStringLiteral("february"), QStringLiteral("march"), QStringLiteral("april"),
        QStringLiteral("may"), QStringLiteral("june"), QStringLiteral("july"), QStringLiteral("august"),
        QStringLiteral("september"), QStringLiteral("october"), QStringLiteral("november"),
        QStringLiteral("december") };
}

QStringList frequencyUnits()
{
    return { QStringLiteral("Milliseconds"), QStringLiteral("Seconds"), QStringLiteral("Minutes"),
        QStringLiteral("Hours") };
}

ScheduleForm defaultScheduleForm(const QDateTime &now)
{
    ScheduleForm form;
    const QTime second = QTime(now.time().hour(), now.time().minute(), now.time().second());
    form.startDate = now.date();
    form.startTime = second;
    form.endDate = now.date();
    form.endTime = second;
    form.onceAt = QTime(0, 0);
    form.between = QTime(0, 0);
    return form;
}

std::optional<int> ordinalValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QStringList ordinals = scheduleOrdinals();
    for (int i = 0; i < kOrdinalCount; ++i) {
        if (trimmed == ordinals[i])
            return i + 1;
    }
    if (trimmed == ordinals[kOrdinalCount])
        return schedule::kLastIndex;
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString ordinalText(int indexValue)
{
    if (indexValue >= 1 && indexValue <= kOrdinalCount)
        return scheduleOrdinals()[indexValue - 1];
    if (indexValue == schedule::kLastIndex)
        return scheduleOrdinals()[kOrdinalCount];
    return QString::number(indexValue);
}

Result<ScheduleSettings> applyFormToSchedule(const ScheduleForm &form)
{
    ScheduleSettings s;
    s.kind = form.kind;
    s.start = StampOf(form.startDate, form.startTime);
    s.endKind = form.endKind;

    switch (form.kind) {
    case RecurringKind::OneShot:
        break;
    case RecurringKind::Daily:
        s.everyWeekDay = form.everyWeekDay;
        if (!form.everyWeekDay) {
            if (const Status st = checkAtLeastOne(form.everyDays, QStringLiteral("The day interval")); !st)
                return st.error();
            s.dayInterval = form.everyDays;
        }
        break;
    case RecurringKind::Weekly:
        if (const Status st = checkAtLeastOne(form.everyWeeks, QStringLiteral("The week interval")); !st)
            return st.error();
        s.weekInterval = form.everyWeeks;
        s.weekDays = 0;
        for (std::size_t i = 0; i < form.weekDays.size(); ++i) {
            if (form.weekDays[i])
                s.weekDays = static_cast<schedule::WeekDays>(s.weekDays | (1u << i));
        }
        break;
    case RecurringKind::Monthly: {
        const Result<IndexChoice> choice = readDayChoice(form.monthly, QStringLiteral("monthly"));
        if (!choice)
            return choice.error();
        s.monthIndexKind = choice.value().kind;
        s.monthIndexValue = choice.value().value;
        s.monthDay = choice.value().day;
        s.monthInterval = choice.value().every;
        break;
    }
    case RecurringKind::Yearly: {
        const Result<IndexChoice> choice = readDayChoice(form.yearly, QStringLiteral("yearly"));
        if (!choice)
            return choice.error();
        s.yearIndexKind = choice.value().kind;
        s.yearIndexValue = choice.value().value;
        s.yearDay = choice.value().day;
        s.yearMonth = (form.yearly.byIndex ? form.yearly.indexMonth : form.yearly.dayMonth) + 1;
        s.yearInterval = choice.value().every;
        break;
    }
    }

    if (form.occursOnce) {
        s.dayStartMs = msOf(form.onceAt);
        s.dayEndMs = s.dayStartMs;
        s.dayIntervalMs = 1;
    } else {
        if (const Status st = checkAtLeastOne(form.every, QStringLiteral("\"Occurs every\"")); !st)
            return st.error();
        const qint64 interval = static_cast<qint64>(form.every) * unitMs(form.unit);
        if (interval > schedule::kMsPerDay)
            return formError(QStringLiteral("\"Occurs every\" must not be longer than a day."));
        s.dayStartMs = msOf(form.between);
        s.dayEndMs = msOf(form.until);
        s.dayIntervalMs = static_cast<int>(interval);
    }

    switch (form.endKind) {
    case EndKind::None:
        break;
    case EndKind::Date:
        s.end = StampOf(form.endDate, form.endTime);
        break;
    case EndKind::TriggerCount:
        if (const Status st = checkAtLeastOne(form.eventCount, QStringLiteral("The event count")); !st)
            return st.error();
        s.endCount = form.eventCount;
        break;
    case EndKind::DayCount:
        if (const Status st = checkAtLeastOne(form.dayCount, QStringLiteral("The day count")); !st)
            return st.error();
        s.endCount = form.dayCount;
        break;
    }

    if (form.kind == RecurringKind::OneShot) {
        s.endKind = EndKind::Date;
        s.end = s.start;
        s.dayStartMs = s.start.time;
        s.dayEndMs = s.start.time;
        s.dayIntervalMs = 1;
    }
    return s;
}

Result<ScheduleForm> loadScheduleIntoForm(const ScheduleSettings &s, const ScheduleForm &base)
{
    const auto invalid = [](IndexKind kind) {
        return static_cast<int>(kind) < 0 || static_cast<int>(kind) > static_cast<int>(IndexKind::Sunday);
    };
    if ((s.kind == RecurringKind::Monthly && invalid(s.monthIndexKind))
        || (s.kind == RecurringKind::Yearly && invalid(s.yearIndexKind)))
        return Error { ErrorCode::InvalidData, QStringLiteral("Invalid schedule settings found."), {} };

    ScheduleForm form = base;
    if (!s.start.isNull()) {
        const QDateTime start = s.start.toDateTime();
        form.startDate = start.date();
        form.startTime = start.time();
    }
    form.kind = s.kind;
    switch (s.kind) {
    case RecurringKind::OneShot:
        break;
    case RecurringKind::Daily:
        form.everyWeekDay = s.everyWeekDay;
        if (!s.everyWeekDay)
            form.everyDays = s.dayInterval;
        break;
    case RecurringKind::Weekly:
        form.everyWeeks = s.weekInterval;
        for (std::size_t i = 0; i < form.weekDays.size(); ++i)
            form.weekDays[i] = (s.weekDays & (1u << i)) != 0;
        break;
    case RecurringKind::Monthly:
        writeDayChoice(form.monthly, s.monthIndexKind, s.monthIndexValue, s.monthDay, s.monthInterval);
        break;
    case RecurringKind::Yearly:
        writeDayChoice(form.yearly, s.yearIndexKind, s.yearIndexValue, s.yearDay, s.yearInterval);
        if (form.yearly.byIndex)
            form.yearly.indexMonth = std::clamp(s.yearMonth, 1, 12) - 1;
        else
            form.yearly.dayMonth = std::clamp(s.yearMonth, 1, 12) - 1;
        break;
    }

    form.endKind = s.endKind;
    if (s.endKind == EndKind::Date && !s.end.isNull()) {
        const QDateTime end = s.end.toDateTime();
        form.endDate = end.date();
        form.endTime = end.time();
    } else if (s.endKind == EndKind::TriggerCount) {
        form.eventCount = s.endCount;
    } else if (s.endKind == EndKind::DayCount) {
        form.dayCount = s.endCount;
    }

    if (s.kind != RecurringKind::OneShot) {
        form.occursOnce = s.dayStartMs == s.dayEndMs;
        if (form.occursOnce) {
            form.onceAt = timeOf(s.dayStartMs);
        } else {
            form.between = timeOf(s.dayStartMs);
            form.until = timeOf(s.dayEndMs);
            const int ms = s.dayIntervalMs;
            if (ms % kMsPerHour == 0) {
                form.unit = FrequencyUnit::Hours;
                form.every = ms / kMsPerHour;
            } else if (ms % kMsPerMinute == 0) {
                form.unit = FrequencyUnit::Minutes;
                form.every = ms / kMsPerMinute;
            } else if (ms % kMsPerSecond != 0) {
                form.unit = FrequencyUnit::Milliseconds;
                form.every = ms;
            } else {
                form.unit = FrequencyUnit::Seconds;
                form.every = ms / kMsPerSecond;
            }
        }
    }
    return form;
}

QString formatTestLine(int triggerCount, int dayCount, const Stamp &moment)
{
    const QDate date = moment.toDate();
    const QTime time = timeOf(moment.time);
    return QStringLiteral("%1 (%2): %3-%4-%5@%6:%7:%8.%9")
        .arg(triggerCount, 5, 10, QLatin1Char('0'))
        .arg(dayCount, 4, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.msec(), 3, 10, QLatin1Char('0'));
}

ScheduleTestRun::ScheduleTestRun(
    const ScheduleSettings &settings, bool startWithNow, bool countMissed, schedule::Stamp now)
    : m_schedule(settings)
{
    m_schedule.reset();
    m_pending
        = startWithNow ? m_schedule.nextEventFrom(now, countMissed) : m_schedule.nextEventFrom(settings.start, true);
}

std::optional<QString> ScheduleTestRun::next()
{
    if (!m_pending)
        return std::nullopt;
    const QString line = formatTestLine(m_schedule.triggerCount(), m_schedule.dayCount(), *m_pending);
    // The following moment, missed ones counted: the run walks every moment in turn.
    m_pending = m_schedule.nextEventFrom(*m_pending, true);
    return line;
}

} // namespace travesko::desktop
