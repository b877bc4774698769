// Time schedule texts ("Monday 08:00:00 17:00:00;!Sunday ...") and the times
// in them: any text gives an answer, and a time read is a time of day.
#include "common/system/time_schedule.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

using namespace travesko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::FuzzFields in(data, size);
    const QString schedule = in.next();
    const QString time = in.next();
    const int when = in.nextByte();

    // A fixed instant of the week the input picks, so an input answers alike
    // on every run.
    const qint64 offset = qint64(when) * 2377;
    const compat::Clock clock = [offset] { return QDateTime(QDate(2026, 3, 2), QTime(0, 0)).addSecs(offset); };
    const bool open = checkTimeSchedule(schedule, true, clock);
    const bool openWithoutDays = checkTimeSchedule(schedule, false, clock);
    // The companion flag only answers for days without an entry: when both
    // answers differ, it was such a day, and each is the flag's own value.
    if (open != openWithoutDays)
        TRAVESKO_FUZZ_CHECK(open && !openWithoutDays);

    const std::optional<int> seconds = parseScheduleTime(time);
    if (seconds)
        TRAVESKO_FUZZ_CHECK(*seconds >= 0 && *seconds < 24 * 60 * 60);
    return 0;
}
