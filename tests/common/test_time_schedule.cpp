// Weekly time windows, evaluated against an injected clock.

#include "common/system/time_schedule.h"

#include <gtest/gtest.h>

using namespace travesko;

namespace {

// 2024-01-01 was a Monday.
const QDate kMonday(2024, 1, 1);
const QDate kTuesday(2024, 1, 2);
const QDate kSunday(2024, 1, 7);

compat::Clock fixedClock(QDate date, QTime time)
{
    return [date, time] { return QDateTime(date, time); };
}

} // namespace

TEST(CheckTimeSchedule, Table)
{
    const char *const office = "Monday 08:00:00 17:00:00";
    const char *const notOffice = "!Monday 08:00:00 17:00:00";
    struct Case {
        const char *schedule;
        bool answerForDaysWithoutEntries;
        QDate date;
        QTime time;
        bool open;
    };
    const Case cases[] = {
        { "", false, kMonday, QTime(3, 0), true },
        // Inclusive span, compared in whole seconds.
        { office, false, kMonday, QTime(8, 0, 0), true },
        { office, false, kMonday, QTime(7, 59, 59, 999), false },
        { office, false, kMonday, QTime(17, 0, 0), true },
        { office, false, kMonday, QTime(17, 0, 0, 500), true },
        { office, false, kMonday, QTime(17, 0, 1), false },
        // A day without entries takes the given answer.
        { office, false, kTuesday, QTime(12, 0), false },
        { office, true, kTuesday, QTime(12, 0), true },
        // A day whose entries all miss is closed, whatever the answer.
        { office, true, kMonday, QTime(18, 0), false },
        // "!" opens the day outside the span.
        { notOffice, false, kMonday, QTime(7, 59, 59), true },
        { notOffice, false, kMonday, QTime(12, 0), false },
        { notOffice, false, kMonday, QTime(17, 0, 0, 500), false },
        { notOffice, false, kMonday, QTime(17, 0, 1), true },
        { notOffice, true, kTuesday, QTime(12, 0), true },
        { "Monday 08:00:00 17:00:00;!Sunday 00:00:00 23:59:59", true, kSunday, QTime(23, 59, 59, 900), false },
        { "Monday 08:00:00 17:00:00;!Sunday 00:00:00 23:59:59;", true, kSunday, QTime(0, 0), false },
        // Spans across midnight and empty spans are ignored.
        { "Monday 22:00:00 02:00:00", true, kMonday, QTime(23, 0), true },
        { "Monday 22:00:00 02:00:00", false, kMonday, QTime(1, 0), false },
        { "Monday 10:00:00 10:00:00", true, kMonday, QTime(10, 0), true },
        // The first entry that opens the window wins; later ones still count.
        { "Monday 08:00:00 09:00:00;Monday 12:00:00 13:00:00", false, kMonday, QTime(12, 30), true },
        { "Monday 08:00:00 09:00:00;Monday 12:00:00 13:00:00", true, kMonday, QTime(10, 0), false },
        { "Monday 08:00:00 09:00:00;!Monday 08:00:00 09:00:00", false, kMonday, QTime(10, 0), true },
        // Day names in any case, English only; "|" ignored.
        { "monday 08:00:00 17:00:00", false, kMonday, QTime(12, 0), true },
        { "|MONDAY| 08:00:00 17:00:00|", false, kMonday, QTime(12, 0), true },
        { "Montag 08:00:00 17:00:00", false, kMonday, QTime(12, 0), false },
        { "Tuesday 08:00:00 17:00:00", false, kTuesday, QTime(12, 0), true },
        // Unreadable entries are skipped; the next entry still counts.
        { "Monday 08:00 25:00:00;Monday xx 17:00:00;Monday", true, kMonday, QTime(12, 0), true },
        { "Monday  08:00:00 17:00:00", true, kMonday, QTime(20, 0), true },
        { "Monday xx 17:00:00;Monday 08:00:00 17:00:00", false, kMonday, QTime(12, 0), true },
        { "Monday 8:00:00 17:00:00", false, kMonday, QTime(12, 0), true },
        { ";;Monday 08:00:00 17:00:00;;", false, kMonday, QTime(12, 0), true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            checkTimeSchedule(QString::fromUtf8(c.schedule), c.answerForDaysWithoutEntries, fixedClock(c.date, c.time)),
            c.open)
            << c.schedule << " answer " << c.answerForDaysWithoutEntries << " at "
            << qPrintable(QDateTime(c.date, c.time).toString(Qt::ISODateWithMs));
}

TEST(ParseScheduleTime, Table)
{
    struct Case {
        const char *text;
        int seconds; // -1: not a time
    };
    const Case cases[] = {
        { "00:00:00", 0 }, { "23:59:59", 86399 }, { "08:05:09", 8 * 3600 + 5 * 60 + 9 },
        { " 8:5:9 ", 8 * 3600 + 5 * 60 + 9 }, { "17:30", 17 * 3600 + 30 * 60 }, { "24:00:00", -1 }, { "12:60:00", -1 },
        { "12:00:60", -1 }, { "", -1 }, { "12", -1 }, { "1:2:3:4", -1 }, { "012:00:00", -1 }, { "12:00:00 PM", -1 },
        { "-1:00:00", -1 }, { "12.00.00", -1 }, { "\xd9\xa1\xd9\xa2:00:00", -1 }, // Arabic-Indic digits are not ours
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseScheduleTime(QString::fromUtf8(c.text)).value_or(-1), c.seconds) << c.text;
}
