/*
 * Runs one background thread that walks every registered component's waiting events, triggers
 * those whose published fire time has come, and posts each delivery to the component's own thread.
 * It then sleeps on a realtime timerfd armed for the earliest later fire, capped at maxSleepMs.
 * add and remove keep m_components, which orders components by a running number, and m_order,
 * which maps a component to its number, in step under m_lock. wake writes to an eventfd that ends
 * the sleep early, and the destructor sets m_stop before waking the thread and joining it.
 */
#include "platform/schedule/scheduler.h"

#include "platform/compat/errno_text.h"
#include "platform/schedule/scheduled_events.h"
#include "platform/threads/posted_call.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

namespace travesko::schedule {

Scheduler::Scheduler(compat::Clock clock, int maxSleepMs)
    : m_clock(std::move(clock))
    , m_maxSleepMs(std::max(1, maxSleepMs))
    , m_timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

Scheduler::~Scheduler()
{
    // Set before the wake so the woken thread sees it at the top of its loop; without the wake,
    // join could wait up to maxSleepMs.
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void Scheduler::add(ScheduledEvents *component)
{
    {
        const std::lock_guard lock(m_lock);
        // A component added twice keeps its first number, so it is neither duplicated nor moved in
        // the walk order.
        if (m_order.contains(component))
            return;
        // Numbers start at 1 and are never reused: add A, add B, remove A, add A gives A the
        // number 3, so A is then walked before B.
        m_components.emplace(++m_added, component);
        m_order.emplace(component, m_added);
    }
    // The thread's first pass looks at everything added so far.
    std::call_once(m_started, [this] { m_thread = std::thread([this] { run(); }); });
}

void Scheduler::remove(ScheduledEvents *component)
{
    const std::lock_guard lock(m_lock);
    // An unknown component is ignored; since pass() holds m_lock for its whole walk, a remove
    // waits for a running pass to end.
    if (const auto found = m_order.find(component); found != m_order.end()) {
        m_components.erase(found->second);
        m_order.erase(found);
    }
}

void Scheduler::wake()
{
    const std::uint64_t one = 1;
    if (m_wake.valid()) {
        // A full counter already wakes the thread; nothing else can fail here.
        [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }
}

void Scheduler::trace(const QString &text) const
{
    if (onTrace)
        onTrace(text);
}

qint64 Scheduler::pass()
{
    ++m_passes;
    const QDateTime nowTime = m_clock();
    const Stamp now = Stamp::fromDateTime(nowTime);
    // The clock the fires are compared with may be a test's: keep its offset
    // from the real clock the timer runs on.
    const qint64 offset = nowTime.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
    Stamp earliest;
    const std::lock_guard lock(m_lock);
    // Newest first, as components were registered.
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) {
        ScheduledEvents *component = it->second;
        component->forEachEvent([&](ScheduledEvent &event) {
            if (event.state() != EventState::Waiting)
                return;
            const Stamp fire = event.publishedNextFire();
            if (fire.isNull())
                return;
            if (fire <= now) {
                // Only when trigger() returns true is a delivery posted, carrying just the event's
                // id.
                if (event.trigger()) {
                    const int id = event.id();
                    threads::postCall(component, [component, id] { component->deliver(id); });
                }
            } else if (earliest.isNull() || fire < earliest) {
                earliest = fire;
            }
        });
    }
    if (earliest.isNull())
        return 0;
    // Example: a clock 3600000 ms ahead of the real one gives offset 3600000, so a fire 5000 ms
    // ahead on that clock arms the timer 5000 ms from real now.
    return earliest.toDateTime().toMSecsSinceEpoch() - offset;
}

void Scheduler::armTimer(qint64 fireMsecs)
{
    const qint64 latest = QDateTime::currentMSecsSinceEpoch() + m_maxSleepMs;
    // 0 (nothing later) arms for now plus maxSleepMs; otherwise the earlier of the two, so a fire
    // 90 s away with the 60000 default is re-checked after 60 s.
    const qint64 at = fireMsecs > 0 ? std::min(fireMsecs, latest) : latest;
    itimerspec spec {};
    spec.it_value.tv_sec = static_cast<time_t>(at / 1000);
    spec.it_value.tv_nsec = static_cast<long>((at % 1000) * 1000000);
    // ABSTIME makes `at` an absolute realtime instant; CANCEL_ON_SET makes a read fail with
    // ECANCELED once the clock is set, which run() handles.
    if (::timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0)
        trace(QStringLiteral("Scheduler: cannot arm its timer: %1").arg(errnoText(errno)));
}

void Scheduler::clockStepped()
{
    trace(QStringLiteral("Scheduler: the system clock was changed; restarting the scheduled events"));
    const std::lock_guard lock(m_lock);
    for (const auto &entry : m_components) {
        ScheduledEvents *component = entry.second;
        threads::postCall(component, [component] { component->restartAfterClockChange(); });
    }
}

void Scheduler::run()
{
    while (!m_stop) {
        qint64 next = 0;
        // A throwing pass leaves next at 0, so the thread survives and sleeps the full cap.
        try {
            next = pass();
        } catch (const std::exception &e) {
            trace(QStringLiteral("Scheduler: a pass failed: %1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            trace(QStringLiteral("Scheduler: a pass failed"));
        }
        armTimer(next);
        pollfd fds[2] = { { m_timer.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 } };
        // EINTR counts as an early return; any other error is traced and a new pass starts.
        if (::poll(fds, 2, m_maxSleepMs) < 0 && errno != EINTR) {
            trace(QStringLiteral("Scheduler: poll failed: %1").arg(errnoText(errno)));
            continue;
        }
        std::uint64_t count = 0;
        if (fds[1].revents & POLLIN) {
            // Draining resets the eventfd counter so the next poll does not return at once.
            [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            if (::read(m_timer.get(), &count, sizeof count) < 0 && errno == ECANCELED)
                clockStepped();
        }
    }
}

} // namespace travesko::schedule
