/*
 * Converts between QDateTime, the day-count doubles the rules use (SerialDateTime), and DOS packed
 * file dates. splitDateTime turns a double into a calendar date and a time of day without
 * consulting any time zone; fromDateTime, dayOfWeek and dateTimeToFileDate build on it. stampNow
 * and localDateTimeOf go through localtime_r, so repeated calls avoid QDateTime's zone lookup at
 * each conversion. stampNow calls tzset at most once a second per thread, while localDateTimeOf
 * sees a zone change only after reloadTimeZone.
 */
#include "platform/compat/date_time.h"
#include "platform/compat/path_bytes.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace travesko::compat {

namespace {

// Day zero of SerialDateTime: 1899-12-30 is 0.0, and 1900-01-01 12:00 is 2.5.
const QDate kEpoch(1899, 12, 30);
// An integer copy of kMSecsPerDay, used to compare rounded milliseconds without floating point.
constexpr qint64 kMSecsPerDayInt = 86'400'000;

} // namespace

QDateTime systemNow() { return QDateTime::currentDateTime(); }

QDateTime stampNow()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A QDateTime in local time rereads the zone at every conversion.
    thread_local time_t zoneLoaded = 0;
    // zoneLoaded is per thread, so each thread calls tzset on its first call in each new second
    // and reuses that zone for the rest of the second.
    if (now.tv_sec != zoneLoaded) {
        ::tzset();
        zoneLoaded = now.tv_sec;
    }
    struct tm local = {};
    // If localtime_r fails, the slower QDateTime path gives the result instead.
    if (!::localtime_r(&now.tv_sec, &local))
        return QDateTime::currentDateTime();
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // During a leap second tm_sec can be 60, which QTime rejects, so it is capped at 59. The
    // milliseconds come from the same clock_gettime reading as the seconds.
    const QTime time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000));
    // tm_gmtoff is the offset east of UTC in seconds for this very instant, so the value keeps the
    // daylight-saving state it was read in.
    return QDateTime(date, time, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

SerialDateTime toDateTime(const QDateTime &value)
{
    // Converted to local time first, so a value given in UTC or with an offset lands on the local
    // wall-clock date.
    const QDateTime local = value.toLocalTime();
    const double days = static_cast<double>(kEpoch.daysTo(local.date()));
    // Example: 1899-12-29 06:00 gives days -1 and fraction 0.25, and is stored as -1.25.
    const double fraction = static_cast<double>(local.time().msecsSinceStartOfDay()) / kMSecsPerDay;
    // Before the epoch the whole part counts back while the fraction still counts forward.
    return days >= 0 ? days + fraction : days - fraction;
}

namespace {

// The calendar day and the time of day a SerialDateTime stands for, as plain
// values: no time zone is asked (a QDateTime in local time would look at the
// zone file at every construction).
struct DayAndTime {
    QDate date;
    QTime time;
};

DayAndTime splitDateTime(SerialDateTime value)
{
    // trunc rounds toward zero, so -1.25 splits into whole -1 and a time of 0.25 day (06:00),
    // which mirrors how toDateTime encodes dates before the epoch.
    double whole = std::trunc(value);
    qint64 msecs = std::llround(std::fabs(value - whole) * kMSecsPerDay);
    // Rounding can reach a full day, for example a fraction of 0.9999999999 gives 86400000 ms.
    // That day is carried into the whole part, away from zero, so QTime gets a valid time.
    if (msecs >= kMSecsPerDayInt) {
        msecs -= kMSecsPerDayInt;
        whole += value >= 0 ? 1 : -1;
    }
    return { kEpoch.addDays(static_cast<qint64>(whole)), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)) };
}

} // namespace

QDateTime fromDateTime(SerialDateTime value)
{
    const DayAndTime split = splitDateTime(value);
    // Read as local time, because the double holds wall-clock fields, not an instant.
    return QDateTime(split.date, split.time, Qt::LocalTime);
}

std::optional<SerialDateTime> localDateTimeOf(qint64 msecsSinceEpoch)
{
    // Division truncates toward zero, so -1 ms gives seconds 0 and millis -1; the fix-up below
    // turns this into seconds -1 and millis 999.
    qint64 seconds = msecsSinceEpoch / 1000;
    qint64 millis = msecsSinceEpoch % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto time = static_cast<time_t>(seconds);
    struct tm local = {};
    if (!::localtime_r(&time, &local))
        return std::nullopt;
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A date that QDate does not accept yields nothing rather than a wrong serial.
    if (!date.isValid())
        return std::nullopt;
    const double days = static_cast<double>(kEpoch.daysTo(date));
    // A leap second reads as the last second of its minute.
    const qint64 ofDay
        = ((qint64(local.tm_hour) * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 + millis;
    const double fraction = static_cast<double>(ofDay) / kMSecsPerDay;
    return days >= 0 ? days + fraction : days - fraction;
}

void reloadTimeZone() { ::tzset(); }

SerialDateTime nowDateTime(const Clock &clock) { return toDateTime(clock ? clock() : systemNow()); }

std::optional<SerialDateTime> encodeDate(int year, int month, int day)
{
    const QDate date(year, month, day);
    // Years must also lie in 1..9999, so 2023-02-30 fails through QDate and year 10000 fails
    // through the range check.
    if (!date.isValid() || year < 1 || year > 9999)
        return std::nullopt;
    return static_cast<double>(kEpoch.daysTo(date));
}

std::optional<SerialDateTime> encodeTime(int hour, int minute, int second, int msec)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return std::nullopt;
    // Example: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

int dayOfWeek(SerialDateTime value)
{
    // Qt numbers Sunday as 7, so 7 % 7 + 1 = 1 for Sunday and 1 % 7 + 1 = 2 for Monday.
    return fromDateTime(value).date().dayOfWeek() % 7 + 1; // Qt: Monday 1 ... Sunday 7
}

std::optional<std::uint32_t> dateTimeToFileDate(SerialDateTime value)
{
    // The stamp packs the wall-clock fields as they stand.
    const DayAndTime split = splitDateTime(value);
    const QDate &d = split.date;
    const QTime &t = split.time;
    // The year field has seven bits counted from 1980, so only 1980 to 2107 fit.
    if (d.year() < 1980 || d.year() > 2107)
        return std::nullopt;
    const std::uint32_t date = (static_cast<std::uint32_t>(d.year() - 1980) << 9)
        | (static_cast<std::uint32_t>(d.month()) << 5) | static_cast<std::uint32_t>(d.day());
    const std::uint32_t time = (static_cast<std::uint32_t>(t.hour()) << 11)
        | (static_cast<std::uint32_t>(t.minute()) << 5) | static_cast<std::uint32_t>(t.second() / 2);
    return (date << 16) | time;
}

std::optional<SerialDateTime> fileDateToDateTime(std::uint32_t packed)
{
    const std::uint32_t date = packed >> 16;
    const std::uint32_t time = packed & 0xFFFF;
    // Bit fields can hold values that are out of range (month 0 or 13, minute 60, seconds 60 or
    // 62). encodeDate and encodeTime reject these, so such a pattern gives nothing.
    const auto d = encodeDate(
        static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F), static_cast<int>(date & 0x1F));
    const auto t = encodeTime(
        static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2), 0);
    if (!d || !t)
        return std::nullopt;
    return *d + *t;
}

std::optional<std::uint32_t> fileAge(const QString &path)
{
    struct stat st = {};
    // A folder is treated like a missing file.
    if (::stat(compat::pathToBytes(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    // Only whole seconds are used; packing drops the odd second anyway.
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::LocalTime);
    return dateTimeToFileDate(toDateTime(mtime));
}

} // namespace travesko::compat
