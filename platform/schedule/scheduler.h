#pragma once
// The one scheduler of a process: a thread that sleeps until the earliest
// next fire of every registered component's waiting events (not a poll), then
// triggers the due ones and hands each to its component's owning thread (see
// scheduled_events.h for the contract).
//
// The sleep is a realtime timer armed for that instant with
// TFD_TIMER_CANCEL_ON_SET: when the wall clock is stepped the wait ends at
// once with ECANCELED, and every component restarts its events in its own
// thread. A change of event or component wakes the thread through an
// eventfd. It never sleeps longer than `maxSleepMs`, so a change of time
// zone (which steps no clock) is seen within that time. An error in one pass
// is traced and the next pass runs as usual.
//
// Made by the program's host and passed to the rules; no global instance.

#include "platform/compat/date_time.h"
#include "platform/compat/unique_fd.h"
#include "platform/schedule/scheduler_link.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace travesko::schedule {

class ScheduledEvents;

class Scheduler final : public SchedulerLink {
public:
    explicit Scheduler(compat::Clock clock = compat::systemNow, int maxSleepMs = 60000);
    ~Scheduler() override;
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Any thread. The thread starts with the first component. A component
    // comes without a started event, so adding one wakes nothing: its events
    // wake the scheduler as they start. Both cost the same however many
    // components there are (a start-up adds one per rule).
    void add(ScheduledEvents *component) override;
    void remove(ScheduledEvents *component) override;
    // Any thread: look again now (an event was started, stopped, fired; a test moved its clock).
    void wake() override;

    std::function<void(const QString &)> onTrace; // set before the first add
    std::int64_t passes() const { return m_passes.load(); }

private:
    void run();
    // Triggers the due events; gives the milliseconds since the epoch of the
    // earliest later fire, or 0 when there is none.
    qint64 pass();
    void armTimer(qint64 fireMsecs);
    void clockStepped();
    void trace(const QString &text) const;

    compat::Clock m_clock;
    int m_maxSleepMs;
    std::mutex m_lock; // guards the two members below
    // In the order they were added (by a running number), and each one's number.
    std::map<std::uint64_t, ScheduledEvents *> m_components;
    std::unordered_map<ScheduledEvents *, std::uint64_t> m_order;
    std::uint64_t m_added = 0;
    UniqueFd m_timer;
    UniqueFd m_wake;
    std::atomic<bool> m_stop { false };
    std::atomic<std::int64_t> m_passes { 0 };
    std::once_flag m_started;
    std::thread m_thread;
};

} // namespace travesko::schedule
