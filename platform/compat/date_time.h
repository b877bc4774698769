#pragma once
// Date-time values as the rules store and compare them: a double holding days
// since 1899-12-30 in local wall-clock time (whole part: date, fraction: time of day),
// and DOS packed file dates (2-second steps, years 1980 to 2107).

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>

namespace travesko::compat {

// The script language calls this type TDateTime.
using SerialDateTime = double;

inline constexpr double kMinutesPerDay = 24.0 * 60.0;
inline constexpr double kSecondsPerDay = 24.0 * 60.0 * 60.0;
inline constexpr double kMSecsPerDay = kSecondsPerDay * 1000.0;

// The clock every "now" comes from; tests install their own.
using Clock = std::function<QDateTime()>;
QDateTime systemNow();
// The same instant for stamps written many times a second (log lines): the
// time zone is looked at once a second instead of at every call, and the
// value carries its offset from UTC (Qt::OffsetFromUTC) rather than the zone.
QDateTime stampNow();

// Conversions between local QDateTime and SerialDateTime; milliseconds are kept.
SerialDateTime toDateTime(const QDateTime &local);
QDateTime fromDateTime(SerialDateTime value);
SerialDateTime nowDateTime(const Clock &clock = systemNow);

// The local wall-clock time of an instant (milliseconds since 1970 UTC), by
// the C library's time zone as last loaded: call ReloadTimeZone before a run
// of conversions to see a changed zone. For many conversions in a row; a
// QDateTime rereads the zone at every conversion.
std::optional<SerialDateTime> localDateTimeOf(qint64 msecsSinceEpoch);
void reloadTimeZone();

std::optional<SerialDateTime> encodeDate(int year, int month, int day);
std::optional<SerialDateTime> encodeTime(int hour, int minute, int second, int msec);
// Delphi's DayOfWeek: 1 = Sunday ... 7 = Saturday.
int dayOfWeek(SerialDateTime value);

// DOS packed date: bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour,
// 5-10 minute, 0-4 seconds/2. Seconds are rounded down to an even second.
// Dates outside 1980..2107 cannot be packed.
std::optional<std::uint32_t> dateTimeToFileDate(SerialDateTime value);
std::optional<SerialDateTime> fileDateToDateTime(std::uint32_t packed);
// The packed local modification time of a file (FileAge); nothing when the
// file does not exist or its date cannot be packed.
std::optional<std::uint32_t> fileAge(const QString &path);

} // namespace travesko::compat
