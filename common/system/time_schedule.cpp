#include "common/system/time_schedule.h"

#include "platform/compat/delphi_strings.h"

#include <QStringList>

#include <array>

namespace travesko {

namespace {

// Fixed English names: the stored texts never depend on the locale.
// Indexed like QDate::dayOfWeek() - 1 (Monday first).
constexpr std::array<const char16_t *, 7> kWeekdayNames = {
    u"Monday",
    u"Tuesday",
    u"Wednesday",
    u"Thursday",
    u"Friday",
    u"Saturday",
    u"Sunday",
};

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 60 * kSecondsPerMinute;

std::optional<int> parseField(QStringView field, int limit)
{
    if (field.isEmpty() || field.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value >= limit)
        return std::nullopt;
    return value;
}

struct ScheduleEntry {
    QString day;
    bool outside = false; // "!": open outside the span
    int start = 0; // seconds since midnight
    int end = 0;
};

// One entry "Day start end": the day is the text before the first blank, the
// start the text between the first and the second blank, the end the rest.
std::optional<ScheduleEntry> parseEntry(const QString &text)
{
    const qsizetype firstBlank = text.indexOf(QLatin1Char(' '));
    if (firstBlank < 0)
        return std::nullopt;
    const qsizetype secondBlank = text.indexOf(QLatin1Char(' '), firstBlank + 1);
    if (secondBlank < 0)
        return std::nullopt;
    ScheduleEntry entry;
    entry.day = text.left(firstBlank);
    if (entry.day.startsWith(QLatin1Char('!'))) {
        entry.outside = true;
        entry.day.remove(0, 1);
    }
    const std::optional<int> start = parseScheduleTime(text.mid(firstBlank + 1, secondBlank - firstBlank - 1));
    const std::optional<int> end = parseScheduleTime(text.mid(secondBlank + 1));
    if (!start || !end)
        return std::nullopt;
    entry.start = *start;
    entry.end = *end;
    return entry;
}

} // namespace

std::optional<int> parseScheduleTime(const QString &text)
{
    const QStringList fields = compat::trim(text).split(QLatin1Char(':'));
    if (fields.size() < 2 || fields.size() > 3)
        return std::nullopt;
    const std::optional<int> hours = parseField(fields.at(0), 24);
    const std::optional<int> minutes = parseField(fields.at(1), 60);
    const std::optional<int> seconds = fields.size() == 3 ? parseField(fields.at(2), 60) : std::optional<int>(0);
    if (!hours || !minutes || !seconds)
        return std::nullopt;
    return *hours * kSecondsPerHour + *minutes * kSecondsPerMinute + *seconds;
}

bool checkTimeSchedule(const QString &schedule, bool answerForDaysWithoutEntries, const compat::Clock &clock)
{
    if (schedule.isEmpty())
        return true;

    const QDateTime now = clock();
    // Whole seconds: the documented "at 17:00:00 it is open" must hold for
    // the whole of that second, and a window ending 23:59:59 must stay closed
    // until midnight.
    const int nowSeconds = now.time().msecsSinceStartOfDay() / 1000;
    const QString today = QString::fromUtf16(kWeekdayNames.at(static_cast<std::size_t>(now.date().dayOfWeek() - 1)));

    QString text = schedule;
    text.remove(QLatin1Char('|'));
    bool result = answerForDaysWithoutEntries;
    for (const QString &entryText : text.split(QLatin1Char(';'))) {
        const std::optional<ScheduleEntry> entry = parseEntry(entryText);
        // Entries that span midnight or have equal times do not count.
        if (!entry || !compat::sameText(entry->day, today) || entry->start >= entry->end)
            continue;
        const bool inside = entry->start <= nowSeconds && nowSeconds <= entry->end;
        if (inside != entry->outside)
            return true;
        result = false;
    }
    return result;
}

} // namespace travesko
