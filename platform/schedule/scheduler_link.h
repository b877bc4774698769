#pragma once
// The three calls a component of scheduled events makes to the scheduler that
// watches it (Scheduler in scheduler.h implements them; the contract is in
// scheduled_events.h). The scheduler walks the components' events, so the
// events reach it through this interface and do not include its header.

namespace travesko::schedule {

class ScheduledEvents;

class SchedulerLink {
public:
    virtual ~SchedulerLink() = default;
    // Any thread: watch the component's events from now on.
    virtual void add(ScheduledEvents *component) = 0;
    // Any thread: watch it no more; after this the scheduler posts nothing more to it.
    virtual void remove(ScheduledEvents *component) = 0;
    // Any thread: look again now.
    virtual void wake() = 0;
};

} // namespace travesko::schedule
