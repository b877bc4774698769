#pragma once
// A rule's scheduled events: named calendar schedules that start its scans.
//
// Threading contract:
// - A ScheduledEvents object lives in the thread that made it (its owning
//   thread, which runs a Qt event loop): every public call but the ones
//   marked otherwise comes from that thread, and the start handler runs there.
// - One Scheduler (scheduler.h) per process watches every registered
//   component. It reads each event's state and next fire and makes only one
//   change: waiting -> triggered, by compare-and-swap, so a Stop or Pause made
//   at the same instant wins. It then posts the event's id (never a pointer)
//   to the owning thread; there the id is looked up again, and an event
//   deleted or no longer triggered meanwhile is dropped.
// - The list of events is guarded by the component's lock, which the
//   scheduler holds while it walks the list; adding and deleting take it too.
//
// An event: not initialised -> (Start) waiting, or ended when its schedule
// has no next fire -> (time reached) triggered -> (on the owning thread)
// executing -> waiting or ended. Pause: waiting -> paused; Start on paused ->
// waiting. Stop: any state -> not initialised. A clock step restarts the
// triggered, executing and paused events.
//
// The start handler may fail (throw): the event still fires and is scheduled
// again, and the failure is traced.

#include "platform/compat/date_time.h"
#include "platform/compat/result.h"
#include "platform/schedule/schedule.h"
#include "platform/schedule/scheduler_link.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace travesko::ini {
class IniFile;
}

namespace travesko::schedule {

enum class EventState { NotInitialized = 0, Waiting = 1, Triggered = 2, Executing = 3, Paused = 4, Ended = 5 };

// A time span in the form the file keeps it (a system time record without its day of week).
struct SnoozeInterval {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
    bool operator==(const SnoozeInterval &) const = default;
};

class ScheduledEvent {
public:
    ScheduledEvent();
    ScheduledEvent(const ScheduledEvent &) = delete;
    ScheduledEvent &operator=(const ScheduledEvent &) = delete;

    int id() const { return m_id; } // unique in the process
    QString name;
    bool countMissedEvents = false;
    Schedule schedule;
    Stamp snoozeFire;
    SnoozeInterval lastSnoozeInterval;
    Stamp requestedTriggerTime;
    Stamp actualTriggerTime;

    EventState state() const { return static_cast<EventState>(m_state.load()); }
    Stamp scheduleFire() const { return m_scheduleFire; }
    // The snooze fire when it is set and not later than the schedule fire, else the schedule fire.
    Stamp nextFire() const;
    // Any thread (the scheduler): the next fire as last published by the owning thread.
    Stamp publishedNextFire() const;
    // Any thread: waiting -> triggered; false when the event was not waiting.
    bool trigger();
    // Any thread: from -> to in one step; false when the state was not `from`.
    bool transition(EventState from, EventState to);

    // Owning thread.
    void setScheduleFire(Stamp fire);
    void setState(EventState state);

private:
    void publish();

    int m_id;
    std::atomic<int> m_state { static_cast<int>(EventState::NotInitialized) };
    Stamp m_scheduleFire;
    std::atomic<std::int64_t> m_published { 0 };
};

class ScheduledEvents : public QObject {
    Q_OBJECT
public:
    // `scheduler` may be null (the schedule dialog's copy, tests): then nothing fires by itself.
    explicit ScheduledEvents(
        SchedulerLink *scheduler, compat::Clock clock = compat::systemNow, QObject *parent = nullptr);
    ~ScheduledEvents() override;

    std::function<void(ScheduledEvent &)> onStartEvent;
    std::function<void(ScheduledEvent &)> onEndEvent;
    std::function<void(const QString &)> onTrace; // failures of the handlers

    // --- The list (owning thread).
    ScheduledEvent &add(const QString &name);
    bool remove(int id);
    void clear();
    int count() const;
    ScheduledEvent *at(int index) const;
    ScheduledEvent *find(int id) const;

    // --- Operations (owning thread).
    void start(ScheduledEvent &event);
    void stop(ScheduledEvent &event);
    void pause(ScheduledEvent &event);
    void startAll(); // every event that is not initialised or paused
    void stopAll();
    void pauseAll();
    // The wall clock was stepped: restarts triggered, executing and paused events.
    void restartAfterClockChange();
    // Runs a triggered event now: the start handler, the fire, the end handler.
    void deliver(int id);

    // --- The ".SE" file: section `path` ("ScheduledEvents") and its "Event <i>" entries.
    // At most this many entries are read.
    static constexpr int kMaxEvents = 100000;
    void loadEventStates(const ini::IniFile &file, const QString &path, bool clearBefore = true);
    Status saveEventStates(ini::IniFile &file, const QString &path) const;

    Stamp now() const;

    // Any thread (the scheduler): walks the events under the list's lock.
    void forEachEvent(const std::function<void(ScheduledEvent &)> &visit) const;

private:
    void fire(ScheduledEvent &event);
    void wakeScheduler() const;

    SchedulerLink *m_scheduler;
    compat::Clock m_clock;
    mutable std::mutex m_lock; // guards m_events (the vector, not the events)
    std::vector<std::unique_ptr<ScheduledEvent>> m_events;
};

} // namespace travesko::schedule
