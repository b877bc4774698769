/*
 * Loads, keeps and saves a rule's scheduled events and drives each one through its states on the
 * owning thread. ScheduledEvents holds the events behind one mutex; start computes an event's
 * first fire from its Schedule, the scheduler thread moves due events from waiting to triggered,
 * and deliver runs the handlers and, through fire, computes the next fire or consumes a snooze.
 * Each ScheduledEvent publishes its next fire as one packed atomic so the scheduler can read it
 * without the owning thread's data. The ".SE" file maps to StoredEvent through readEntry and
 * writeEntry, with loadedSettings and savedEntry keeping only the values of the event's kind.
 */
#include "platform/schedule/scheduled_events.h"

#include "platform/ini/ini_file.h"

#include <QStringList>

#include <algorithm>
#include <exception>

namespace travesko::schedule {

namespace {

// Shared by every ScheduledEvents in the process; ids start at 1 and fetch_add gives each new
// event a distinct one even when events are made on several threads.
std::atomic<int> g_nextEventId { 1 };

// Date in the high 32 bits and time as unsigned low 32 bits, so one 64-bit atomic store carries
// both halves together: date 5 and time 1000 give (5 << 32) | 1000. The null stamp packs to 0, the
// initial published value.
std::int64_t pack(Stamp s) { return (static_cast<std::int64_t>(s.date) << 32) | static_cast<std::uint32_t>(s.time); }
// Reverses pack: the high half is the date, the low half read as unsigned and cast back is the
// time.
Stamp unpack(std::int64_t v)
{
    return Stamp { static_cast<std::int32_t>(v >> 32), static_cast<std::int32_t>(static_cast<std::uint32_t>(v)) };
}

// Bit d stands for day number d + 1, so Monday and Friday (bits 0 and 4) give "1,5"; no days give
// an empty string.
QString weekDaysText(WeekDays days)
{
    QStringList out;
    for (int d = 0; d < 7; ++d) {
        if (days & (1u << d))
            out.append(QString::number(d + 1));
    }
    return out.join(QLatin1Char(','));
}

// Numbers outside 1 to 7 and parts that are not numbers are skipped, so " 1, 5,,9" gives Monday
// and Friday only.
WeekDays parseWeekDays(const QString &text)
{
    WeekDays days = 0;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int d = part.trimmed().toInt(&ok);
        if (ok && d >= 1 && d <= 7)
            days = static_cast<WeekDays>(days | (1u << (d - 1)));
    }
    return days;
}

// Path "ScheduledEvents" and i = 3 give "ScheduledEvents\Event 3".
QString eventSection(const QString &path, int i) { return path + QStringLiteral("\\Event ") + QString::number(i); }

// One event's keys, in the order the file has them.
struct StoredEvent {
    QString name;
    Stamp trigger;
    int triggerCount = 0;
    int dayCount = 0;
    Stamp snooze;
    SnoozeInterval snoozeInterval;
    ScheduleSettings s;
    Stamp lastTriggered;
    bool countMissedEvents = false;
};

// Out needs integer, string and boolean methods; ChangesWriter supplies them for one section.
template <typename Out> void writeEntry(Out &out, const StoredEvent &e)
{
    const auto i = [&out](const char *key, int v) { out.integer(QString::fromLatin1(key), v); };
    out.string(QStringLiteral("Eventname"), e.name);
    i("Stamp.Date", e.trigger.date);
    i("Stamp.Time", e.trigger.time);
    i("TriggerCount", e.triggerCount);
    i("DayCount", e.dayCount);
    i("Snooze.Date", e.snooze.date);
    i("Snooze.Time", e.snooze.time);
    i("SnoozeInterval.wYear", e.snoozeInterval.year);
    i("SnoozeInterval.wMonth", e.snoozeInterval.month);
    i("SnoozeInterval.wDay", e.snoozeInterval.day);
    i("SnoozeInterval.wHour", e.snoozeInterval.hour);
    i("SnoozeInterval.wMinute", e.snoozeInterval.minute);
    i("SnoozeInterval.wSecond", e.snoozeInterval.second);
    i("SnoozeInterval.wMilliseconds", e.snoozeInterval.milliseconds);
    i("RecurringType", static_cast<int>(e.s.kind));
    i("StartDate_time", e.s.start.time);
    i("StartDate_date", e.s.start.date);
    i("EndType", static_cast<int>(e.s.endKind));
    i("EndDate_time", e.s.end.time);
    i("EndDate_date", e.s.end.date);
    i("EndCount", e.s.endCount);
    i("LastTriggered_time", e.lastTriggered.time);
    i("LastTriggered_date", e.lastTriggered.date);
    i("DayFrequencyStartTime", e.s.dayStartMs);
    i("DayFrequencyEndTime", e.s.dayEndMs);
    i("DayFrequencyInterval", e.s.dayIntervalMs);
    out.boolean(QStringLiteral("DayEveryWeekDay"), e.s.everyWeekDay);
    i("DayInterval", e.s.dayInterval);
    i("WeekInterval", e.s.weekInterval);
    out.string(QStringLiteral("WeekDaysOfWeek"), weekDaysText(e.s.weekDays));
    i("MothIndexKind", static_cast<int>(e.s.monthIndexKind)); // sic: the stored spelling
    i("MonthIndexValue", e.s.monthIndexValue);
    i("MonthDay", e.s.monthDay);
    i("MonthInterval", e.s.monthInterval);
    i("YearIndexKind", static_cast<int>(e.s.yearIndexKind));
    i("YearIndexValue", e.s.yearIndexValue);
    i("YearDay", e.s.yearDay);
    i("YearMonth", e.s.yearMonth);
    i("YearInterval", e.s.yearInterval);
    // Not one of the file's original keys: written only when set, so an entry
    // without the flag keeps the original form. Without it a new event (which
    // the schedule dialog makes counting) would stop counting after a restart.
    if (e.countMissedEvents)
        out.boolean(QStringLiteral("CountMissedEvents"), true);
}

// The file is edited by hand and written by other programs: every number is
// brought into the range the schedule computes with, so that no stored value
// can make its day and millisecond arithmetic overflow. A stamp's day lies
// in the calendar's range and its time within one day; counters are never
// negative; an interval within a day of more than a day repeats nothing.
Stamp storedStamp(int date, int time)
{
    // Date -5 becomes 0 and time 90,000,000 becomes 86,399,999, the last millisecond of the day.
    return Stamp { std::clamp(date, 0, kMaxStampDate), std::clamp(time, 0, kMsPerDay - 1) };
}

StoredEvent readEntry(const ini::IniFile &file, const QString &section)
{
    // A missing key reads as 0.
    const auto i = [&](const char *key) { return file.readInteger(section, QString::fromLatin1(key), 0); };
    // Negative counters become 0.
    const auto count = [&](const char *key) { return std::max(0, i(key)); };
    StoredEvent e;
    e.name = file.readString(section, QStringLiteral("Eventname"));
    e.trigger = storedStamp(i("Stamp.Date"), i("Stamp.Time"));
    e.triggerCount = count("TriggerCount");
    e.dayCount = count("DayCount");
    e.snooze = storedStamp(i("Snooze.Date"), i("Snooze.Time"));
    e.snoozeInterval = SnoozeInterval { i("SnoozeInterval.wYear"), i("SnoozeInterval.wMonth"), i("SnoozeInterval.wDay"),
        i("SnoozeInterval.wHour"), i("SnoozeInterval.wMinute"), i("SnoozeInterval.wSecond"),
        i("SnoozeInterval.wMilliseconds") };
    // Enum values are clamped to the range of their enumerators, so an unknown number becomes the
    // nearest defined kind.
    e.s.kind = static_cast<RecurringKind>(std::clamp(i("RecurringType"), 0, 4));
    e.s.start = storedStamp(i("StartDate_date"), i("StartDate_time"));
    e.s.endKind = static_cast<EndKind>(std::clamp(i("EndType"), 0, 3));
    e.s.end = storedStamp(i("EndDate_date"), i("EndDate_time"));
    e.s.endCount = count("EndCount");
    e.lastTriggered = storedStamp(i("LastTriggered_date"), i("LastTriggered_time"));
    e.s.dayStartMs = std::clamp(i("DayFrequencyStartTime"), 0, kMsPerDay - 1);
    e.s.dayEndMs = std::clamp(i("DayFrequencyEndTime"), 0, kMsPerDay - 1);
    e.s.dayIntervalMs = std::clamp(i("DayFrequencyInterval"), 0, kMsPerDay);
    // A missing key means every weekday, matching the settings' default.
    e.s.everyWeekDay = file.readBool(section, QStringLiteral("DayEveryWeekDay"), true);
    e.s.dayInterval = i("DayInterval");
    e.s.weekInterval = i("WeekInterval");
    e.s.weekDays = parseWeekDays(file.readString(section, QStringLiteral("WeekDaysOfWeek")));
    e.s.monthIndexKind = static_cast<IndexKind>(std::clamp(i("MothIndexKind"), 0, 10));
    e.s.monthIndexValue = i("MonthIndexValue");
    e.s.monthDay = i("MonthDay");
    e.s.monthInterval = i("MonthInterval");
    e.s.yearIndexKind = static_cast<IndexKind>(std::clamp(i("YearIndexKind"), 0, 10));
    e.s.yearIndexValue = i("YearIndexValue");
    e.s.yearDay = i("YearDay");
    e.s.yearMonth = i("YearMonth");
    e.s.yearInterval = i("YearInterval");
    // Entries without the optional flag read as not counting missed events.
    e.countMissedEvents = file.readBool(section, QStringLiteral("CountMissedEvents"), false);
    return e;
}

// What LoadState keeps of the stored values: only those of the event's kind.
ScheduleSettings loadedSettings(const ScheduleSettings &stored)
{
    // Starts from the defaults, so fields of other kinds keep their default values rather than
    // whatever the file held.
    ScheduleSettings s;
    s.kind = stored.kind;
    s.start = stored.start;
    s.endKind = stored.endKind;
    // A one-shot ends by date at its own start, so its schedule yields that stamp at most once.
    if (s.kind == RecurringKind::OneShot) {
        s.endKind = EndKind::Date;
        s.end = stored.start;
        s.dayStartMs = stored.start.time;
        s.dayEndMs = stored.end.time;
        s.dayIntervalMs = 1;
        return s;
    }
    if (s.endKind == EndKind::Date)
        s.end = stored.end;
    if (s.endKind == EndKind::TriggerCount || s.endKind == EndKind::DayCount)
        s.endCount = stored.endCount;
    s.dayStartMs = stored.dayStartMs;
    s.dayEndMs = stored.dayEndMs;
    s.dayIntervalMs = stored.dayIntervalMs;
    switch (s.kind) {
    case RecurringKind::Daily:
        s.everyWeekDay = stored.everyWeekDay;
        // With everyWeekDay the day interval keeps its default of 1.
        if (!s.everyWeekDay)
            s.dayInterval = stored.dayInterval;
        break;
    case RecurringKind::Weekly:
        s.weekDays = stored.weekDays;
        s.weekInterval = stored.weekInterval;
        break;
    case RecurringKind::Monthly:
        s.monthIndexKind = stored.monthIndexKind;
        if (s.monthIndexKind != IndexKind::None)
            s.monthIndexValue = stored.monthIndexValue;
        else
            s.monthDay = stored.monthDay;
        s.monthInterval = stored.monthInterval;
        break;
    case RecurringKind::Yearly:
        s.yearIndexKind = stored.yearIndexKind;
        if (s.yearIndexKind != IndexKind::None)
            s.yearIndexValue = stored.yearIndexValue;
        else
            s.yearDay = stored.yearDay;
        s.yearMonth = stored.yearMonth;
        s.yearInterval = stored.yearInterval;
        break;
    case RecurringKind::OneShot:
        break;
    }
    return s;
}

// What SaveState writes: the values of the event's kind, zeros for the others.
StoredEvent savedEntry(const ScheduledEvent &event)
{
    // The counters and last triggered stamp come from the live schedule, so a saved event resumes
    // where it stopped.
    const ScheduleSettings &from = event.schedule.settings();
    StoredEvent e;
    e.name = event.name;
    // The schedule fire, not nextFire: the snooze is written under its own keys.
    e.trigger = event.scheduleFire();
    e.triggerCount = event.schedule.triggerCount();
    e.dayCount = event.schedule.dayCount();
    e.snooze = event.snoozeFire;
    e.snoozeInterval = event.lastSnoozeInterval;
    e.lastTriggered = event.schedule.lastTriggered();
    e.countMissedEvents = event.countMissedEvents;
    ScheduleSettings &s = e.s;
    // Every field of another kind is written as zero and everyWeekDay as false, so only the
    // event's kind carries values.
    s = ScheduleSettings {};
    s.everyWeekDay = false;
    s.dayInterval = s.weekInterval = s.monthIndexValue = s.monthDay = s.monthInterval = 0;
    s.yearIndexValue = s.yearDay = s.yearMonth = s.yearInterval = 0;
    s.kind = from.kind;
    s.start = from.start;
    s.endKind = from.endKind;
    s.end = from.end;
    s.endCount = from.endCount;
    // A one-shot writes its day frequency as zeros.
    if (from.kind != RecurringKind::OneShot) {
        s.dayStartMs = from.dayStartMs;
        s.dayEndMs = from.dayEndMs;
        s.dayIntervalMs = from.dayIntervalMs;
    }
    switch (from.kind) {
    case RecurringKind::Daily:
        s.everyWeekDay = from.everyWeekDay;
        s.dayInterval = from.dayInterval;
        break;
    case RecurringKind::Weekly:
        s.weekDays = from.weekDays;
        s.weekInterval = from.weekInterval;
        break;
    case RecurringKind::Monthly:
        s.monthIndexKind = from.monthIndexKind;
        if (from.monthIndexKind != IndexKind::None)
            s.monthIndexValue = from.monthIndexValue;
        s.monthDay = from.monthDay;
        s.monthInterval = from.monthInterval;
        break;
    case RecurringKind::Yearly:
        s.yearIndexKind = from.yearIndexKind;
        if (from.yearIndexKind != IndexKind::None)
            s.yearIndexValue = from.yearIndexValue;
        s.yearDay = from.yearDay;
        s.yearMonth = from.yearMonth;
        s.yearInterval = from.yearInterval;
        break;
    case RecurringKind::OneShot:
        break;
    }
    return e;
}

// Adapts IniChanges to writeEntry's interface with the section fixed, so every key goes into the
// same staged section.
class ChangesWriter {
public:
    ChangesWriter(ini::IniChanges &changes, QString section)
        : m_changes(changes)
        , m_section(std::move(section))
    {
    }
    void integer(const QString &key, int v) { m_changes.writeInteger(m_section, key, v); }
    void string(const QString &key, const QString &v) { m_changes.WriteString(m_section, key, v); }
    void boolean(const QString &key, bool v) { m_changes.WriteBool(m_section, key, v); }

private:
    ini::IniChanges &m_changes;
    QString m_section;
};

} // namespace

// --- ScheduledEvent

ScheduledEvent::ScheduledEvent()
    : m_id(g_nextEventId.fetch_add(1))
{
}

Stamp ScheduledEvent::nextFire() const
{
    // Snooze 10:00 and schedule 11:00 give 10:00; a null schedule gives the snooze; a null snooze
    // gives the schedule, which may itself be null.
    if (!snoozeFire.isNull() && (m_scheduleFire.isNull() || snoozeFire <= m_scheduleFire))
        return snoozeFire;
    return m_scheduleFire;
}

Stamp ScheduledEvent::publishedNextFire() const { return unpack(m_published.load()); }

// Only a waiting event moves, so a Stop or Pause that changed the state first makes this return
// false.
bool ScheduledEvent::trigger() { return transition(EventState::Waiting, EventState::Triggered); }

bool ScheduledEvent::transition(EventState from, EventState to)
{
    int expected = static_cast<int>(from);
    // The check and the change are one atomic step; on failure the state is left as it was.
    return m_state.compare_exchange_strong(expected, static_cast<int>(to));
}

void ScheduledEvent::setScheduleFire(Stamp fire)
{
    // Published at once so the scheduler thread sees the new fire through publishedNextFire.
    m_scheduleFire = fire;
    publish();
}

void ScheduledEvent::setState(EventState state)
{
    // Publishing before the state store means a thread that sees the new state also sees the fire
    // published for it.
    publish();
    m_state.store(static_cast<int>(state));
}

// One atomic store, so a reader never sees the date of one fire with the time of another.
void ScheduledEvent::publish() { m_published.store(pack(nextFire())); }

// --- ScheduledEvents

ScheduledEvents::ScheduledEvents(SchedulerLink *scheduler, compat::Clock clock, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_clock(std::move(clock))
{
    // Registered only with a scheduler; without one events never become triggered by themselves.
    if (m_scheduler)
        m_scheduler->add(this);
}

ScheduledEvents::~ScheduledEvents()
{
    // After this the scheduler posts nothing more to us; what it posted
    // already goes with this object's pending events.
    if (m_scheduler)
        m_scheduler->remove(this);
}

Stamp ScheduledEvents::now() const { return Stamp::fromDateTime(m_clock()); }

void ScheduledEvents::wakeScheduler() const
{
    if (m_scheduler)
        m_scheduler->wake();
}

ScheduledEvent &ScheduledEvents::add(const QString &name)
{
    // Built outside the lock; the returned reference stays valid while the event is in the list,
    // since the vector moves only the unique_ptr.
    auto event = std::make_unique<ScheduledEvent>();
    event->name = name;
    ScheduledEvent &ref = *event;
    const std::lock_guard lock(m_lock);
    m_events.push_back(std::move(event));
    return ref;
}

bool ScheduledEvents::remove(int id)
{
    // Declared before the lock, so the event is destroyed after the lock is released.
    std::unique_ptr<ScheduledEvent> gone;
    {
        const std::lock_guard lock(m_lock);
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if ((*it)->id() == id) {
                gone = std::move(*it);
                m_events.erase(it);
                break;
            }
        }
    }
    return gone != nullptr;
}

void ScheduledEvents::clear()
{
    // Declared before the lock: the lock is released first, then the events are destroyed.
    std::vector<std::unique_ptr<ScheduledEvent>> gone;
    const std::lock_guard lock(m_lock);
    gone.swap(m_events);
}

int ScheduledEvents::count() const
{
    const std::lock_guard lock(m_lock);
    return static_cast<int>(m_events.size());
}

ScheduledEvent *ScheduledEvents::at(int index) const
{
    // The pointer stays valid until the event is removed or the list cleared.
    const std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_events.size()))
        return nullptr;
    return m_events[static_cast<std::size_t>(index)].get();
}

ScheduledEvent *ScheduledEvents::find(int id) const
{
    const std::lock_guard lock(m_lock);
    for (const auto &e : m_events) {
        if (e->id() == id)
            return e.get();
    }
    return nullptr;
}

void ScheduledEvents::forEachEvent(const std::function<void(ScheduledEvent &)> &visit) const
{
    // The lock is held for every visit, so a visit that calls a list method of this object would
    // lock the same non-recursive mutex again.
    const std::lock_guard lock(m_lock);
    for (const auto &e : m_events)
        visit(*e);
}

void ScheduledEvents::start(ScheduledEvent &event)
{
    // A paused event keeps its counters and resumes; any other state starts over from the
    // schedule's start.
    const bool paused = event.state() == EventState::Paused;
    // Hold the event while its fire is recomputed, so the scheduler cannot trigger it half-way.
    event.setState(EventState::NotInitialized);
    if (!paused)
        event.schedule.reset();
    const std::optional<Stamp> next = event.schedule.nextEventFrom(now(), event.countMissedEvents);
    event.setScheduleFire(next.value_or(Stamp {}));
    // Ended when neither the schedule nor a snooze has a fire.
    event.setState(event.nextFire().isNull() ? EventState::Ended : EventState::Waiting);
    // The scheduler re-reads the events, since the new fire may be earlier than the one it waits
    // for.
    wakeScheduler();
}

void ScheduledEvents::stop(ScheduledEvent &event)
{
    event.setState(EventState::NotInitialized);
    wakeScheduler();
}

void ScheduledEvents::pause(ScheduledEvent &event)
{
    event.transition(EventState::Waiting, EventState::Paused); // any other state stays
}

void ScheduledEvents::startAll()
{
    std::vector<ScheduledEvent *> list;
    // Pointers are collected under the lock and started after it is released, so start runs
    // without m_lock held.
    forEachEvent([&list](ScheduledEvent &e) { list.push_back(&e); });
    for (ScheduledEvent *e : list) {
        if (e->state() == EventState::NotInitialized || e->state() == EventState::Paused)
            start(*e);
    }
}

void ScheduledEvents::stopAll()
{
    bool any = false;
    forEachEvent([&any](ScheduledEvent &e) {
        // setState does not take m_lock, so calling it inside the visit is allowed.
        e.setState(EventState::NotInitialized);
        any = true;
    });
    // Without an event there is nothing the scheduler could stop.
    if (any)
        wakeScheduler();
}

void ScheduledEvents::pauseAll()
{
    std::vector<ScheduledEvent *> list;
    forEachEvent([&list](ScheduledEvent &e) { list.push_back(&e); });
    // Only waiting events move to paused; pause leaves the others as they are.
    for (ScheduledEvent *e : list)
        pause(*e);
}

void ScheduledEvents::restartAfterClockChange()
{
    std::vector<ScheduledEvent *> list;
    forEachEvent([&list](ScheduledEvent &e) { list.push_back(&e); });
    for (ScheduledEvent *e : list) {
        const EventState s = e->state();
        // stop sets the state to not initialised first, so start then resets the schedule of each
        // of these, paused ones included, and they come back waiting or ended.
        if (s == EventState::Triggered || s == EventState::Executing || s == EventState::Paused) {
            stop(*e);
            start(*e);
        }
    }
}

void ScheduledEvents::deliver(int id)
{
    ScheduledEvent *event = find(id);
    // Deleted, stopped or paused since the scheduler triggered it: nothing to do.
    if (!event || event->state() != EventState::Triggered)
        return;
    // A handler's exception is traced and swallowed, so the event still fires and is scheduled
    // again.
    const auto guarded = [this, event](const std::function<void(ScheduledEvent &)> &handler, const char *what) {
        if (!handler)
            return;
        try {
            handler(*event);
        } catch (const std::exception &e) {
            if (onTrace)
                onTrace(QStringLiteral("Scheduled event \"%1\": %2 failed: %3")
                            .arg(event->name, QLatin1String(what), QString::fromLocal8Bit(e.what())));
        } catch (...) {
            if (onTrace)
                onTrace(QStringLiteral("Scheduled event \"%1\": %2 failed").arg(event->name, QLatin1String(what)));
        }
    };
    guarded(onStartEvent, "start handler");
    // The handler may have deleted or stopped the event.
    event = find(id);
    if (!event)
        return;
    fire(*event);
    guarded(onEndEvent, "end handler");
    wakeScheduler();
}

void ScheduledEvents::fire(ScheduledEvent &event)
{
    if (event.state() != EventState::Triggered)
        return;
    const Stamp current = now();
    event.actualTriggerTime = current;
    // A due snooze fires without moving the schedule on: snooze 10:00, schedule 10:30 and now
    // 10:05 fire the snooze and keep 10:30.
    bool snooze = !event.snoozeFire.isNull() && current >= event.snoozeFire;
    // When the schedule fire is due as well (now 10:40 in the example), the snooze is dropped and
    // the schedule advances.
    if (snooze && current >= event.scheduleFire()) {
        event.snoozeFire = {};
        snooze = false;
    }
    // Taken before the fires change, so it names the fire being run now.
    event.requestedTriggerTime = event.nextFire();
    // Executing keeps the scheduler from triggering the event while its next fire is computed.
    event.setState(EventState::Executing);
    if (!snooze) {
        // Each call counts a fire; with countMissedEvents every fire missed by now is counted in
        // this one call.
        const std::optional<Stamp> next = event.schedule.nextEventFrom(current, event.countMissedEvents);
        event.snoozeFire = {};
        event.setScheduleFire(next.value_or(Stamp {}));
    }
    event.setState(event.nextFire().isNull() ? EventState::Ended : EventState::Waiting);
}

void ScheduledEvents::loadEventStates(const ini::IniFile &file, const QString &path, bool clearBefore)
{
    if (clearBefore)
        clear();
    // The stored count is capped at kMaxEvents, and entries whose section is missing or whose name
    // is empty are skipped without renumbering.
    const int count = file.readInteger(path, QStringLiteral("Count"), 0);
    for (int i = 0; i < count && i < kMaxEvents; ++i) {
        const QString section = eventSection(path, i);
        if (!file.sectionExists(section))
            continue;
        const StoredEvent e = readEntry(file, section);
        if (e.name.isEmpty())
            continue;
        ScheduledEvent &event = add(e.name);
        event.countMissedEvents = e.countMissedEvents;
        event.schedule = Schedule(loadedSettings(e.s));
        // The schedule continues from the stored counters, and the stored fire is restored without
        // recomputing; the event stays not initialised until start.
        event.schedule.initToSavedState(e.trigger, e.triggerCount, e.dayCount);
        event.setScheduleFire(e.trigger);
        event.snoozeFire = e.snooze;
        event.lastSnoozeInterval = e.snoozeInterval;
    }
}

Status ScheduledEvents::saveEventStates(ini::IniFile &file, const QString &path) const
{
    const int oldCount = file.readInteger(path, QStringLiteral("Count"), 0);
    ini::IniChanges changes;
    int written = 0;
    // Entries are renumbered from 0 in list order, and each section is erased first so keys left
    // by another writer do not remain.
    forEachEvent([&](ScheduledEvent &event) {
        const QString section = eventSection(path, written++);
        changes.eraseSection(section);
        ChangesWriter out(changes, section);
        writeEntry(out, savedEntry(event));
    });
    // Sections past the new count, up to the old count, are erased so a shorter list leaves no
    // stale entries.
    for (int i = written; i < oldCount; ++i)
        changes.eraseSection(eventSection(path, i));
    changes.writeInteger(path, QStringLiteral("Count"), written);
    // Every change is staged and applied in one call, whose status is returned.
    return file.apply(changes);
}

} // namespace travesko::schedule
