// Recurring schedules (a table of kinds with a fixed now, in a fixed time zone
// with daylight saving), the ".SE" file, and a rule's scheduled events with
// the process's scheduler on a real event loop.

#include "platform/ini/ini_file.h"
#include "platform/schedule/scheduled_events.h"
#include "platform/schedule/scheduler.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace travesko;
using namespace travesko::schedule;

namespace {

// Every case runs in Central European time, with its daylight-saving changes
// on 2024-03-31 (02:00 -> 03:00) and 2024-10-27 (03:00 -> 02:00).
class BerlinTime : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};
const auto *const kBerlin = ::testing::AddGlobalTestEnvironment(new BerlinTime);

Stamp At(int y, int m, int d, int h = 0, int mi = 0)
{
    return Stamp::fromDateTime(QDateTime(QDate(y, m, d), QTime(h, mi)));
}

std::string Text(const std::optional<Stamp> &s)
{
    if (!s)
        return "none";
    return s->toDateTime().toString(QStringLiteral("yyyy-MM-dd ddd HH:mm")).toStdString();
}

ScheduleSettings recurring(RecurringKind kind, Stamp start, int hour = 9, int minute = 0)
{
    ScheduleSettings s;
    s.kind = kind;
    s.start = start;
    s.dayStartMs = (hour * 60 + minute) * 60000;
    s.dayEndMs = s.dayStartMs;
    return s;
}

struct ScheduleCase {
    const char *name;
    ScheduleSettings settings;
    Stamp now;
    bool countMissed;
    std::vector<std::string> fires; // "none" ends the schedule
};

std::vector<ScheduleCase> Cases()
{
    std::vector<ScheduleCase> out;
    ScheduleSettings s;

    s = {};
    s.kind = RecurringKind::OneShot;
    s.start = At(2024, 5, 1, 12);
    out.push_back({ "one-shot in the future", s, At(2024, 4, 1), false, { "2024-05-01 Wed 12:00", "none" } });
    out.push_back({ "one-shot in the past", s, At(2024, 6, 1), false, { "none" } });

    s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    s.dayInterval = 3;
    out.push_back({ "every 3 days", s, At(2024, 1, 2), false,
        { "2024-01-04 Thu 09:00", "2024-01-07 Sun 09:00", "2024-01-10 Wed 09:00" } });

    s = recurring(RecurringKind::Daily, At(2024, 1, 5, 10), 10);
    s.everyWeekDay = true;
    out.push_back({ "every weekday over a weekend", s, At(2024, 1, 5, 11), false,
        { "2024-01-08 Mon 10:00", "2024-01-09 Tue 10:00" } });

    s = recurring(RecurringKind::Weekly, At(2024, 1, 1, 8), 8);
    s.weekDays = 0b0010001; // Monday, Friday
    s.weekInterval = 2;
    out.push_back({ "Monday and Friday every 2 weeks", s, At(2024, 1, 1), false,
        { "2024-01-01 Mon 08:00", "2024-01-05 Fri 08:00", "2024-01-15 Mon 08:00", "2024-01-19 Fri 08:00" } });

    s = recurring(RecurringKind::Monthly, At(2024, 1, 1, 9));
    s.monthIndexKind = IndexKind::None;
    s.monthDay = 31;
    out.push_back({ "day 31 in short months is the last day", s, At(2024, 1, 1), false,
        { "2024-01-31 Wed 09:00", "2024-02-29 Thu 09:00", "2024-03-31 Sun 09:00", "2024-04-30 Tue 09:00" } });

    s = recurring(RecurringKind::Monthly, At(2024, 1, 1, 9));
    s.monthIndexKind = IndexKind::Tuesday;
    s.monthIndexValue = 2;
    out.push_back({ "second Tuesday", s, At(2024, 1, 1), false,
        { "2024-01-09 Tue 09:00", "2024-02-13 Tue 09:00", "2024-03-12 Tue 09:00" } });

    s = recurring(RecurringKind::Monthly, At(2024, 3, 1, 9));
    s.monthIndexKind = IndexKind::WeekDay;
    s.monthIndexValue = kLastIndex;
    out.push_back({ "last weekday", s, At(2024, 3, 1), false,
        { "2024-03-29 Fri 09:00", "2024-04-30 Tue 09:00", "2024-05-31 Fri 09:00", "2024-06-28 Fri 09:00" } });

    s = recurring(RecurringKind::Monthly, At(2024, 3, 1, 9));
    s.monthIndexKind = IndexKind::Sunday;
    s.monthIndexValue = kLastIndex;
    s.monthInterval = 3;
    out.push_back({ "last Sunday every 3 months", s, At(2024, 3, 1), false,
        { "2024-03-31 Sun 09:00", "2024-06-30 Sun 09:00", "2024-09-29 Sun 09:00" } });

    s = recurring(RecurringKind::Yearly, At(2024, 1, 1, 9));
    s.yearMonth = 2;
    s.yearDay = 29;
    out.push_back({ "February 29 yearly", s, At(2024, 1, 1), false,
        { "2024-02-29 Thu 09:00", "2025-02-28 Fri 09:00", "2026-02-28 Sat 09:00", "2027-02-28 Sun 09:00",
            "2028-02-29 Tue 09:00" } });

    s = recurring(RecurringKind::Daily, At(2024, 1, 1, 8), 8);
    s.everyWeekDay = false;
    s.dayEndMs = 9 * 3600000;
    s.dayIntervalMs = 15 * 60000;
    out.push_back({ "every 15 minutes from 08:00 to 09:00", s, At(2024, 1, 1, 8, 50), false,
        { "2024-01-01 Mon 09:00", "2024-01-02 Tue 08:00", "2024-01-02 Tue 08:15" } });

    s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    s.endKind = EndKind::Date;
    s.end = At(2024, 1, 3, 9);
    out.push_back({ "end by date", s, At(2024, 1, 1), false,
        { "2024-01-01 Mon 09:00", "2024-01-02 Tue 09:00", "2024-01-03 Wed 09:00", "none" } });

    s.endKind = EndKind::TriggerCount;
    s.endCount = 2;
    out.push_back({ "end by trigger count", s, At(2024, 1, 1), false,
        { "2024-01-01 Mon 09:00", "2024-01-02 Tue 09:00", "none" } });

    s.endKind = EndKind::DayCount;
    s.endCount = 2;
    s.dayEndMs = 9 * 3600000 + 30 * 60000;
    s.dayIntervalMs = 30 * 60000;
    out.push_back({ "end by day count", s, At(2024, 1, 1), false,
        { "2024-01-01 Mon 09:00", "2024-01-01 Mon 09:30", "2024-01-02 Tue 09:00", "2024-01-02 Tue 09:30", "none" } });

    s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    out.push_back({ "missed events skipped", s, At(2024, 1, 3, 12), false, { "2024-01-04 Thu 09:00" } });
    // Counted missed events fire once together, at the latest of them.
    out.push_back({ "missed events counted", s, At(2024, 1, 3, 12), true,
        { "2024-01-03 Wed 09:00", "2024-01-04 Thu 09:00", "2024-01-05 Fri 09:00" } });

    // Daylight saving: 02:30 does not exist on 2024-03-31 and exists twice on 2024-10-27.
    s = recurring(RecurringKind::Daily, At(2024, 3, 30, 2, 30), 2, 30);
    s.everyWeekDay = false;
    out.push_back(
        { "spring forward", s, At(2024, 3, 30, 3), false, { "2024-03-31 Sun 03:30", "2024-04-01 Mon 02:30" } });
    s.start = At(2024, 10, 26, 2, 30);
    out.push_back(
        { "fall back fires once", s, At(2024, 10, 26, 3), false, { "2024-10-27 Sun 02:30", "2024-10-28 Mon 02:30" } });
    return out;
}

TEST(Schedule, NextFires)
{
    for (const ScheduleCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        Schedule schedule(c.settings);
        Stamp now = c.now;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.fires.size(); ++i) {
            const std::optional<Stamp> next = schedule.nextEventFrom(now, c.countMissed);
            got.push_back(Text(next));
            if (!next)
                break;
            if (!c.countMissed)
                now = *next; // fired on time
        }
        EXPECT_EQ(got, c.fires);
    }
}

// An event every minute whose start lies 30 days back, missed events
// counted: they are all counted and fire once, then the schedule goes on
// from now; the end conditions hold for the counted events too.
TEST(Schedule, MissedEventsAreCountedAndFireOnce)
{
    ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1), 0);
    s.everyWeekDay = false;
    s.dayEndMs = kMsPerDay - 60000;
    s.dayIntervalMs = 60000;
    const Stamp now { At(2024, 1, 31).date, 30000 }; // 00:00:30
    Schedule schedule(s);
    EXPECT_EQ(Text(schedule.peekNextEvent(now, true)), "2024-01-31 Wed 00:00");
    EXPECT_EQ(Text(schedule.nextEventFrom(now, true)), "2024-01-31 Wed 00:00");
    EXPECT_EQ(schedule.triggerCount(), 30 * 1440 + 1);
    EXPECT_EQ(schedule.dayCount(), 31);
    EXPECT_EQ(Text(schedule.nextEventFrom(now, true)), "2024-01-31 Wed 00:01");
    EXPECT_EQ(schedule.triggerCount(), 30 * 1440 + 2);

    s.endKind = EndKind::TriggerCount;
    s.endCount = 100;
    Schedule counted(s);
    EXPECT_EQ(Text(counted.nextEventFrom(now, true)), "2024-01-01 Mon 01:39");
    EXPECT_EQ(counted.triggerCount(), 100);
    EXPECT_EQ(Text(counted.nextEventFrom(now, true)), "none");

    s.endKind = EndKind::DayCount;
    s.endCount = 2;
    Schedule days(s);
    EXPECT_EQ(Text(days.nextEventFrom(now, true)), "2024-01-02 Tue 23:59");
    EXPECT_EQ(days.dayCount(), 2);
    EXPECT_EQ(Text(days.nextEventFrom(now, true)), "none");
}

TEST(Schedule, DaylightSavingInstants)
{
    // The skipped 02:30 is reached when the clock passes it: at 03:00 CEST at the latest 03:30.
    const qint64 skipped = At(2024, 3, 31, 2, 30).toDateTime().toMSecsSinceEpoch();
    const qint64 jump = QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_GE(skipped, jump);
    EXPECT_LE(skipped, jump + 30LL * 60000);
    // Both 02:30 of the autumn night are the same stamp: one fire.
    const QDateTime first(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC);
    const QDateTime second(QDate(2024, 10, 27), QTime(1, 30), Qt::UTC);
    EXPECT_EQ(Stamp::fromDateTime(first), Stamp::fromDateTime(second));
}

TEST(Schedule, IndexedDays)
{
    EXPECT_EQ(indexedDay(2024, 2, IndexKind::Day, kLastIndex), 29);
    EXPECT_EQ(indexedDay(2023, 2, IndexKind::Day, kLastIndex), 28);
    EXPECT_EQ(indexedDay(2024, 6, IndexKind::WeekendDay, 1), 1);
    EXPECT_EQ(indexedDay(2024, 6, IndexKind::WeekDay, 1), 3);
    EXPECT_EQ(indexedDay(2024, 2, IndexKind::Monday, 5), std::nullopt);
    // Named weekdays are worked out from the month's first day; they agree
    // with counting the days, for every month of a decade.
    for (int year = 2020; year < 2030; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int k = static_cast<int>(IndexKind::Monday); k <= static_cast<int>(IndexKind::Sunday); ++k) {
                const int weekday = k - static_cast<int>(IndexKind::Monday) + 1;
                std::vector<int> dates;
                for (int d = 1; d <= QDate(year, month, 1).daysInMonth(); ++d)
                    if (QDate(year, month, d).dayOfWeek() == weekday)
                        dates.push_back(d);
                const auto kind = static_cast<IndexKind>(k);
                EXPECT_EQ(indexedDay(year, month, kind, kLastIndex), dates.back());
                for (int n = 0; n <= 6; ++n) {
                    const std::optional<int> counted = n >= 1 && n <= static_cast<int>(dates.size())
                        ? std::optional<int>(dates[n - 1])
                        : std::nullopt;
                    EXPECT_EQ(indexedDay(year, month, kind, n), counted)
                        << year << "-" << month << " " << k << " " << n;
                }
            }
        }
    }
}

// A schedule every millisecond since a start decades ago has more missed
// fires than an int holds: the counters stop at the largest int instead of
// overflowing.
TEST(Schedule, MissedFiresBeyondAnIntAreHeldAtItsLimit)
{
    ScheduleSettings s = recurring(RecurringKind::Daily, At(1950, 1, 1), 0);
    s.everyWeekDay = false;
    s.dayEndMs = kMsPerDay - 1;
    s.dayIntervalMs = 1;
    Schedule schedule(s);
    const Stamp now = At(2024, 1, 1, 12);
    EXPECT_EQ(Text(schedule.nextEventFrom(now, true)), "2024-01-01 Mon 12:00");
    EXPECT_EQ(schedule.triggerCount(), std::numeric_limits<int>::max());
    EXPECT_TRUE(schedule.nextEventFrom(now, true).has_value());
    EXPECT_EQ(schedule.triggerCount(), std::numeric_limits<int>::max());
}

// --- The ".SE" file

class ScheduledEventsFile : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("Rule1.SE")); }
    QTemporaryDir m_dir;
    const QString kPath = QStringLiteral("ScheduledEvents");
};

TEST_F(ScheduledEventsFile, RoundTripOfEveryKind)
{
    ini::IniFile file(path());
    ScheduledEvents events(nullptr);
    const std::vector<ScheduleCase> cases = Cases();
    for (const ScheduleCase &c : cases) {
        ScheduledEvent &e = events.add(QString::fromUtf8(c.name));
        e.schedule = Schedule(c.settings);
        e.setScheduleFire(c.now);
        e.snoozeFire = At(2030, 1, 1);
        e.lastSnoozeInterval = SnoozeInterval { 0, 0, 1, 2, 3, 4, 5 };
        e.countMissedEvents = c.countMissed;
    }
    ASSERT_TRUE(events.saveEventStates(file, kPath).ok());
    ScheduledEvents loaded(nullptr);
    loaded.loadEventStates(file, kPath);
    ASSERT_EQ(loaded.count(), static_cast<int>(cases.size()));
    for (int i = 0; i < loaded.count(); ++i) {
        const ScheduleCase &c = cases[static_cast<std::size_t>(i)];
        SCOPED_TRACE(c.name);
        const ScheduledEvent &e = *loaded.at(i);
        EXPECT_EQ(e.name, QString::fromUtf8(c.name));
        EXPECT_EQ(e.scheduleFire(), c.now);
        EXPECT_EQ(e.snoozeFire, At(2030, 1, 1));
        EXPECT_EQ(e.lastSnoozeInterval, (SnoozeInterval { 0, 0, 1, 2, 3, 4, 5 }));
        EXPECT_EQ(e.countMissedEvents, c.countMissed);
        // A loaded schedule gives the same fires as the one saved.
        Schedule again = e.schedule;
        again.reset();
        Schedule original(c.settings);
        EXPECT_EQ(Text(again.nextEventFrom(c.now, c.countMissed)), Text(original.nextEventFrom(c.now, c.countMissed)));
    }
    // The stored spelling of the monthly index kind.
    const QString section = QStringLiteral("ScheduledEvents\\Event 7");
    EXPECT_EQ(file.readInteger(section, QStringLiteral("MothIndexKind"), -5), static_cast<int>(IndexKind::WeekDay));
    EXPECT_FALSE(file.valueExists(section, QStringLiteral("MonthIndexKind")));
    EXPECT_EQ(file.readSection(section).size(), 39);
    // The missed-events flag is one more key, only where it is set.
    const auto counted = std::find_if(cases.begin(), cases.end(), [](const ScheduleCase &c) { return c.countMissed; });
    ASSERT_NE(counted, cases.end());
    const QString countedSection
        = QStringLiteral("ScheduledEvents\\Event %1").arg(std::distance(cases.begin(), counted));
    EXPECT_TRUE(file.readBool(countedSection, QStringLiteral("CountMissedEvents"), false));
    EXPECT_EQ(file.readSection(countedSection).size(), 40);
}

TEST_F(ScheduledEventsFile, FewerEventsRemoveTheirEntriesAndEmptyNamesAreSkipped)
{
    ini::IniFile file(path());
    ScheduledEvents events(nullptr);
    for (int i = 0; i < 5; ++i)
        events.add(QStringLiteral("e%1").arg(i)).schedule = Schedule(recurring(RecurringKind::Daily, At(2024, 1, 1)));
    ASSERT_TRUE(events.saveEventStates(file, kPath).ok());
    events.remove(events.at(4)->id());
    events.remove(events.at(3)->id());
    ASSERT_TRUE(events.saveEventStates(file, kPath).ok());
    EXPECT_EQ(file.readInteger(kPath, QStringLiteral("Count"), 0), 3);
    EXPECT_FALSE(file.sectionExists(QStringLiteral("ScheduledEvents\\Event 3")));
    EXPECT_FALSE(file.sectionExists(QStringLiteral("ScheduledEvents\\Event 4")));
    ASSERT_TRUE(file.WriteString(QStringLiteral("ScheduledEvents\\Event 1"), QStringLiteral("Eventname"), {}).ok());
    ScheduledEvents loaded(nullptr);
    loaded.loadEventStates(file, kPath);
    ASSERT_EQ(loaded.count(), 2);
    EXPECT_EQ(loaded.at(0)->name, QStringLiteral("e0"));
    EXPECT_EQ(loaded.at(1)->name, QStringLiteral("e2"));
}

// A hand-edited or foreign file may hold any number in any key: stamps
// beyond the calendar, times beyond a day, negative counters, an interval of
// years within a day. They are read into the schedule's ranges, and the next
// fire is worked out without an overflow.
TEST_F(ScheduledEventsFile, OutOfRangeNumbersAreReadIntoRange)
{
    QFile out(path());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[ScheduledEvents]\r\nCount=1\r\n[ScheduledEvents\\Event 0]\r\nEventname=Hostile\r\n"
              "Stamp.Date=2147483647\r\nStamp.Time=-2147483648\r\nTriggerCount=-7\r\nDayCount=-2147483648\r\n"
              "RecurringType=1\r\nDayEveryWeekDay=0\r\nStartDate_date=2147483000\r\nStartDate_time=2147483647\r\n"
              "EndType=2\r\nEndCount=-1\r\nLastTriggered_date=739000\r\nLastTriggered_time=2147483647\r\n"
              "DayFrequencyStartTime=1000\r\nDayFrequencyEndTime=86399999\r\nDayFrequencyInterval=2147483647\r\n");
    out.close();
    const ini::IniFile file(path());
    ScheduledEvents events(nullptr);
    events.loadEventStates(file, kPath);
    ASSERT_EQ(events.count(), 1);
    const ScheduledEvent &event = *events.at(0);
    const ScheduleSettings &s = event.schedule.settings();
    EXPECT_EQ(s.start, (Stamp { kMaxStampDate, kMsPerDay - 1 }));
    EXPECT_EQ(s.dayIntervalMs, kMsPerDay);
    EXPECT_EQ(s.endCount, 0);
    EXPECT_EQ(event.scheduleFire(), (Stamp { kMaxStampDate, 0 }));
    EXPECT_EQ(event.schedule.triggerCount(), 0);
    EXPECT_EQ(event.schedule.dayCount(), 0);

    // A start at the calendar's last instant, and a search from there.
    Schedule schedule = event.schedule;
    schedule.settings().endKind = EndKind::None;
    schedule.initToSavedState(Stamp { 739000, kMsPerDay - 1 }, 0, 0);
    const std::optional<Stamp> next = schedule.nextEventFrom(At(2026, 3, 31), true);
    EXPECT_TRUE(!next || *next >= s.start);
    schedule.settings().start = At(2026, 1, 1);
    EXPECT_TRUE(schedule.nextEventFrom(At(2026, 3, 31, 12), false).has_value());
}

// --- Events and the scheduler

class FakeClock {
public:
    explicit FakeClock(QDateTime now)
        : m_now(std::move(now))
    {
    }
    QDateTime operator()() const
    {
        const std::lock_guard lock(m_lock);
        return m_now;
    }
    void set(QDateTime now)
    {
        const std::lock_guard lock(m_lock);
        m_now = std::move(now);
    }

private:
    mutable std::mutex m_lock;
    QDateTime m_now;
};

// Runs the event loop until `done` or a generous bound; the bound only keeps a
// broken build from hanging, nothing is asserted about speed.
template <typename F> bool processUntil(F done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

TEST(ScheduledEventsStates, StartPauseStopAndDelivery)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
    ScheduledEvents events(nullptr, [clock] { return (*clock)(); });
    int started = 0;
    events.onStartEvent = [&started](ScheduledEvent &) { ++started; };
    ScheduledEvent &daily = events.add(QStringLiteral("daily"));
    ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    daily.schedule = Schedule(s);
    ScheduledEvent &past = events.add(QStringLiteral("past"));
    ScheduleSettings once;
    once.start = At(2023, 1, 1, 9);
    past.schedule = Schedule(once);

    events.startAll();
    EXPECT_EQ(daily.state(), EventState::Waiting);
    EXPECT_EQ(past.state(), EventState::Ended); // a one-shot in the past never fires
    EXPECT_EQ(Text(daily.scheduleFire()), "2024-01-01 Mon 09:00");
    events.pause(past);
    EXPECT_EQ(past.state(), EventState::Ended);

    // Triggered (as the scheduler does), then delivered on this thread.
    clock->set(QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    ASSERT_TRUE(daily.trigger());
    events.start(daily); // start on a triggered event: no error, waiting again
    EXPECT_EQ(daily.state(), EventState::Waiting);
    ASSERT_TRUE(daily.trigger());
    events.deliver(daily.id());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(daily.state(), EventState::Waiting);
    EXPECT_EQ(Text(daily.scheduleFire()), "2024-01-02 Tue 09:00");

    // Paused between trigger and delivery: nothing starts.
    ASSERT_TRUE(daily.trigger());
    daily.setState(EventState::Paused);
    events.deliver(daily.id());
    EXPECT_EQ(started, 1);
    events.startAll(); // paused events start again; waiting and ended ones are left
    EXPECT_EQ(daily.state(), EventState::Waiting);
    EXPECT_EQ(past.state(), EventState::Ended);

    // A clock step restarts a triggered event from the new now.
    ASSERT_TRUE(daily.trigger());
    clock->set(QDateTime(QDate(2024, 2, 1), QTime(12, 0)));
    events.restartAfterClockChange();
    EXPECT_EQ(daily.state(), EventState::Waiting);
    EXPECT_EQ(Text(daily.scheduleFire()), "2024-02-02 Fri 09:00");

    // Deleted between trigger and delivery: dropped.
    ASSERT_TRUE(daily.trigger());
    const int id = daily.id();
    events.remove(id);
    events.deliver(id);
    EXPECT_EQ(started, 1);
}

// At every start the schedule is reset (its events counted from its start
// date again): with missed events counted, a start 30 days back fires once
// and then waits for the next minute, instead of one scan per missed event.
TEST(ScheduledEventsStates, AStartLongAgoWithMissedEventsCountedFiresOnce)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 31), QTime(0, 0, 30)));
    ScheduledEvents events(nullptr, [clock] { return (*clock)(); });
    int started = 0;
    events.onStartEvent = [&started](ScheduledEvent &) { ++started; };
    ScheduledEvent &e = events.add(QStringLiteral("every minute"));
    ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1), 0);
    s.everyWeekDay = false;
    s.dayEndMs = kMsPerDay - 60000;
    s.dayIntervalMs = 60000;
    e.schedule = Schedule(s);
    e.countMissedEvents = true;
    const Stamp now = Stamp::fromDateTime((*clock)());
    events.startAll();
    // As the scheduler does: every waiting event that is due is triggered.
    for (int i = 0; i < 100 && e.state() == EventState::Waiting && e.nextFire() <= now; ++i) {
        ASSERT_TRUE(e.trigger());
        events.deliver(e.id());
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(Text(e.scheduleFire()), "2024-01-31 Wed 00:01");
}

TEST(ScheduledEventsStates, FailingStartHandlerStillReschedules)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    ScheduledEvents events(nullptr, [clock] { return (*clock)(); });
    QStringList traces;
    events.onTrace = [&traces](const QString &t) { traces.append(t); };
    events.onStartEvent = [](ScheduledEvent &) { throw std::runtime_error("no scan today"); };
    ScheduledEvent &e = events.add(QStringLiteral("daily"));
    ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    e.schedule = Schedule(s);
    events.startAll();
    ASSERT_TRUE(e.trigger());
    events.deliver(e.id());
    EXPECT_EQ(e.state(), EventState::Waiting);
    EXPECT_EQ(Text(e.scheduleFire()), "2024-01-02 Tue 09:00");
    ASSERT_EQ(traces.size(), 1);
    EXPECT_TRUE(traces.front().contains(QStringLiteral("no scan today")));
}

TEST(Scheduler, FiresOnTheOwningThreadAtTheScheduledMoment)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 1), QTime(8, 59, 59)));
    const compat::Clock clockFn = [clock] { return (*clock)(); };
    Scheduler scheduler(clockFn);
    ScheduledEvents events(&scheduler, clockFn);
    std::vector<QThread *> threads;
    events.onStartEvent = [&threads](ScheduledEvent &) { threads.push_back(QThread::currentThread()); };
    ScheduledEvent &e = events.add(QStringLiteral("daily"));
    ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
    s.everyWeekDay = false;
    e.schedule = Schedule(s);
    events.startAll();
    const std::int64_t before = scheduler.passes();
    ASSERT_TRUE(processUntil([&] { return scheduler.passes() > before; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(threads.empty()); // not yet due

    clock->set(QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0, 5)));
    scheduler.wake();
    ASSERT_TRUE(processUntil([&] { return !threads.empty(); }));
    EXPECT_EQ(threads.front(), QThread::currentThread());
    EXPECT_EQ(Text(e.scheduleFire()), "2024-01-02 Tue 09:00");
    // Nothing more fires until the next day.
    const std::int64_t after = scheduler.passes();
    scheduler.wake();
    ASSERT_TRUE(processUntil([&] { return scheduler.passes() > after; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(threads.size(), 1u);
}

TEST(Scheduler, ComponentDeletedWithAFirePending)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 1), QTime(9, 0, 1)));
    const compat::Clock clockFn = [clock] { return (*clock)(); };
    Scheduler scheduler(clockFn);
    bool started = false;
    {
        ScheduledEvents events(&scheduler, clockFn);
        events.onStartEvent = [&started](ScheduledEvent &) { started = true; };
        ScheduledEvent &e = events.add(QStringLiteral("daily"));
        ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
        s.everyWeekDay = false;
        s.start = At(2024, 1, 1, 9);
        e.countMissedEvents = true;
        e.schedule = Schedule(s);
        events.startAll();
        // Wait without handling events, so the posted fire stays pending.
        QElapsedTimer timer;
        timer.start();
        while (e.state() != EventState::Triggered && timer.elapsed() < 20000)
            QThread::msleep(1);
        ASSERT_EQ(e.state(), EventState::Triggered);
    } // gone before the posted fire is delivered
    QCoreApplication::processEvents();
    EXPECT_FALSE(started);
}

// Components come and go in any order (rules are freed in list order, not
// the reverse of their start); the ones that stay keep firing, each once.
TEST(Scheduler, ComponentsRemovedInAnyOrderLeaveTheOthersFiring)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2024, 1, 1), QTime(8, 59, 59)));
    const compat::Clock clockFn = [clock] { return (*clock)(); };
    Scheduler scheduler(clockFn);
    constexpr int kCount = 5;
    std::vector<std::unique_ptr<ScheduledEvents>> components;
    std::vector<int> fired(kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        components.push_back(std::make_unique<ScheduledEvents>(&scheduler, clockFn));
        components.back()->onStartEvent = [&fired, i](ScheduledEvent &) { ++fired[static_cast<size_t>(i)]; };
        ScheduledEvent &e = components.back()->add(QStringLiteral("daily"));
        ScheduleSettings s = recurring(RecurringKind::Daily, At(2024, 1, 1, 9));
        s.everyWeekDay = false;
        e.schedule = Schedule(s);
        components.back()->startAll();
    }
    components[1].reset();
    components[3].reset();
    components[0].reset();

    clock->set(QDateTime(QDate(2024, 1, 1), QTime(9, 0, 0, 5)));
    scheduler.wake();
    ASSERT_TRUE(processUntil([&] { return fired[2] == 1 && fired[4] == 1; }));
    const std::int64_t after = scheduler.passes();
    scheduler.wake();
    ASSERT_TRUE(processUntil([&] { return scheduler.passes() > after; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, std::vector<int>({ 0, 0, 1, 0, 1 }));
}

} // namespace
