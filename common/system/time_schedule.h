#pragma once
// Weekly time windows ("time schedule texts") that gate scanning, e.g.
//   Monday 08:00:00 17:00:00;!Sunday 00:00:00 23:59:59
// Entries are separated by ";"; each is an English weekday name in any case,
// optionally preceded by "!", a blank, a start time, a blank and an end time
// written HH:mm:ss. "|" characters are ignored. An entry opens the window on
// its day from start to end inclusive; with "!" outside that span.

#include "platform/compat/date_time.h"

#include <QString>

#include <optional>

namespace travesko {

// Whether the window `schedule` is open at the clock's now. `answerForDaysWithoutEntries`
// (the companion flag TSEnableDays) is the answer on a day without a counted
// entry. Now is taken in whole seconds: at 17:00:00.5 it is still 17:00:00.
bool checkTimeSchedule(
    const QString &schedule, bool answerForDaysWithoutEntries, const compat::Clock &clock = compat::systemNow);

// Seconds since midnight of a "HH:mm:ss" text (hours 0-23; one-digit fields
// and a missing seconds field are accepted, blanks around it ignored);
// nothing when it is not a time. Independent of the locale.
std::optional<int> parseScheduleTime(const QString &text);

} // namespace travesko
