// A rule's ".SE" scheduled-event file: read from any bytes, each event's next
// fires worked out from a fixed instant, and a round trip through the writer:
// the events saved and read again are the same events.
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"
#include "platform/ini/ini_file.h"
#include "platform/schedule/scheduled_events.h"

#include <QDateTime>
#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace travesko;
using namespace travesko::schedule;

namespace {

const QString kPath = QStringLiteral("ScheduledEvents");

struct Seen {
    QString name;
    bool countMissed;
    ScheduleSettings settings;
    int triggerCount;
    int dayCount;
    Stamp lastTriggered;
    Stamp snoozeFire;
    SnoozeInterval snooze;
    bool operator==(const Seen &) const = default;
};

std::vector<Seen> seenOf(const ScheduledEvents &events)
{
    std::vector<Seen> seen;
    for (int i = 0; i < events.count(); ++i) {
        const ScheduledEvent &e = *events.at(i);
        ScheduleSettings settings = e.schedule.settings();
        // A one-shot event takes its day's end from the stored end, which a
        // save sets to its start; a one-shot schedule never reads it.
        if (settings.kind == RecurringKind::OneShot)
            settings.dayEndMs = 0;
        seen.push_back({ e.name, e.countMissedEvents, settings, e.schedule.triggerCount(), e.schedule.dayCount(),
            e.schedule.lastTriggered(), e.snoozeFire, e.lastSnoozeInterval });
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const compat::Clock clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
    const Stamp at = Stamp::fromDateTime(clock());

    ScheduledEvents events(nullptr, clock);
    {
        const ini::IniFile file(fuzz::writeScratchFile(QStringLiteral("rule.SE"), bytes));
        events.loadEventStates(file, kPath);
    }
    const std::vector<Seen> loaded = seenOf(events);

    const QString savedName = fuzz::scratchDir() + QStringLiteral("/saved.SE");
    QFile::remove(savedName);
    {
        ini::IniFile saved(savedName);
        TRAVESKO_FUZZ_CHECK(events.saveEventStates(saved, kPath).ok());
    }
    ScheduledEvents again(nullptr, clock);
    {
        const ini::IniFile saved(savedName);
        again.loadEventStates(saved, kPath);
    }
    TRAVESKO_FUZZ_CHECK(seenOf(again) == loaded);

    // The next fires, as the scheduler and the schedule dialog ask for them.
    for (int i = 0; i < events.count(); ++i) {
        Schedule &schedule = events.at(i)->schedule;
        // Missed events fire once together, at the latest of them (before
        // now); every later fire is at or after now.
        const std::optional<Stamp> peeked = schedule.peekNextEvent(at, true);
        TRAVESKO_FUZZ_CHECK(peeked == schedule.nextEventFrom(at, true));
        for (int n = 0; n < 3; ++n) {
            const std::optional<Stamp> next = schedule.nextEventFrom(at);
            if (!next)
                break;
            TRAVESKO_FUZZ_CHECK(*next >= at);
        }
    }
    return 0;
}
