// Date and size filters: the date of a file by kind (with the fall-back to now),
// the date filter on a fixed clock (reference today or now, limits that are
// strict on both sides, wall-clock arithmetic across a change of daylight saving
// time), the size filter (ignored zero sides, exact limits, sizes above 4 GiB,
// no overflow), and both groups together as the scan applies them.

#include "common/scan/file_filters.h"

#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>

using namespace travesko;
using compat::SerialDateTime;

namespace {

// Default trace, for calls whose trace output no test checks.
const Trace kQuietFilters {};

// Builds a date and time in the local zone, so every value follows the TZ in effect.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// A clock that gives the same moment on every call, so now and today stay fixed.
compat::Clock fixedClock(const QDateTime &now)
{
    return [now] { return now; };
}

// Converts to the serial date and time the filters compare.
SerialDateTime dt(const QDateTime &value) { return compat::toDateTime(value); }

// Sets access and write times at nanosecond precision, so 250 ms becomes 250000000 ns. Flags 0
// follow a symbolic link.
void setTimes(const QString &path, const QDateTime &access, const QDateTime &write)
{
    const auto spec = [](const QDateTime &t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        return timespec { time_t(ms / 1000), long(ms % 1000) * 1000000 };
    };
    const timespec times[2] = { spec(access), spec(write) };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Runs a test body in another time zone and restores the old one.
class ScopedTimeZone {
public:
    // Keeps the old TZ value and whether it was set at all, so the destructor can unset it rather
    // than leave it empty. tzset makes each change take effect for local-time conversion.
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        m_hadOld = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copies are forbidden, since each copy would restore the zone again.
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::string m_old;
    bool m_hadOld = false;
};

// A side that is on, and filters made of sides.
DateSide side(int minutes, int hours, int days) { return DateSide { true, minutes, hours, days }; }

// ref 0 counts from now; the kind of date defaults to the listing's.
DateFilter dateFilter(DateSide older, DateSide younger, int ref = 0, int type = kDateKindListing)
{
    DateFilter filter;
    filter.older = older;
    filter.younger = younger;
    filter.ref = ref;
    filter.type = type;
    return filter;
}

// A side that is on, with a limit of mb mebibytes plus kb kibibytes plus b bytes: 1, 1, 1 is
// 1048576 + 1024 + 1 = 1049601.
SizeSide bytes(qint64 mb, qint64 kb, qint64 b) { return SizeSide { true, mb, kb, b }; }

SizeFilter sizeFilter(SizeSide larger, SizeSide smaller)
{
    SizeFilter filter;
    filter.larger = larger;
    filter.smaller = smaller;
    return filter;
}

} // namespace

TEST(FileDates, EachKindReadsItsOwnDateAndFallsBackToNow)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    test::writeFile(file, "x");
    // The odd second and the milliseconds show the listing kind rounding down to 10:20:30.
    const QDateTime write = local(2023, 5, 6, 10, 20, 31, 250);
    const QDateTime access = local(2023, 7, 8, 9, 10, 11, 500);
    setTimes(file, access, write);
    const QDateTime now = local(2024, 1, 1, 12, 0, 0);
    const auto clock = fixedClock(now);

    // Reads the name, size, type and dates of the file.
    const auto record = getFindRecord(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, QStringLiteral("a.txt"));
    EXPECT_EQ(record->size, 1);
    EXPECT_FALSE(record->isDirectory);

    // Kind 0 is the listing's stamp: two-second steps, no milliseconds.
    EXPECT_DOUBLE_EQ(
        getFileDateByType(kQuietFilters, kDateKindListing, *record, clock), dt(local(2023, 5, 6, 10, 20, 30)));
    // Kind 9 gives the same value as the listing kind.
    EXPECT_DOUBLE_EQ(getFileDateByType(kQuietFilters, 9, *record, clock), dt(local(2023, 5, 6, 10, 20, 30)));
    EXPECT_DOUBLE_EQ(getFileDateByType(kQuietFilters, kDateKindLastWrite, *record, clock), dt(write));
    EXPECT_DOUBLE_EQ(getFileDateByType(kQuietFilters, kDateKindLastAccess, *record, clock), dt(access));
    const SerialDateTime created = getFileDateByType(kQuietFilters, kDateKindCreation, *record, clock);
    // Creation time is compared only if the file system kept one; otherwise it must be now.
    if (record->created.isValid())
        EXPECT_DOUBLE_EQ(created, dt(record->created.toLocalTime()));
    else
        EXPECT_DOUBLE_EQ(created, dt(now)); // tmpfs and NFS keep no birth time

    // Dates that cannot be had or packed give the current time.
    FindRecord unknown;
    // A record with no dates gives now.
    EXPECT_DOUBLE_EQ(getFileDateByType(kQuietFilters, kDateKindLastWrite, unknown, clock), dt(now));
    FindRecord before1980;
    // 1975 lies before 1980, so the listing stamp cannot hold it and gives now, while the
    // last-write kind keeps the exact time.
    before1980.lastWrite = local(1975, 1, 1, 12, 0, 0).toUTC();
    EXPECT_DOUBLE_EQ(getFileDateByType(kQuietFilters, kDateKindListing, before1980, clock), dt(now));
    EXPECT_DOUBLE_EQ(
        getFileDateByType(kQuietFilters, kDateKindLastWrite, before1980, clock), dt(local(1975, 1, 1, 12)));

    // A missing path and an empty one both give no record.
    EXPECT_FALSE(getFindRecord(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(getFindRecord(QString()));
}

TEST(FileDates, LinksAreReadAsLinksOnlyWhenAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("target")));
    // A symbolic link to a directory.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("link"))));
    const auto followed = getFindRecord(dir.filePath(QStringLiteral("link")));
    // Without following, the record describes the link itself, which is not a directory.
    const auto own = getFindRecord(dir.filePath(QStringLiteral("link")), LinkMode::NoFollow);
    ASSERT_TRUE(followed && own);
    EXPECT_TRUE(followed->isDirectory);
    EXPECT_FALSE(own->isDirectory);
    EXPECT_TRUE(own->isSymLink);
}

TEST(DateFilter, TableOnAFixedClock)
{
    // Now is 2024-03-14 08:00, and every case below is measured from it.
    const QDateTime now = local(2024, 3, 14, 8, 0, 0);
    const auto clock = fixedClock(now);
    const auto older
        = [](int minutes, int hours, int days, int ref = 0) { return dateFilter(side(minutes, hours, days), {}, ref); };
    const auto younger
        = [](int minutes, int hours, int days, int ref = 0) { return dateFilter({}, side(minutes, hours, days), ref); };
    // Older than an hour and younger than a day.
    const DateFilter window = dateFilter(side(0, 1, 0), side(0, 0, 1));

    struct Case {
        const char *what;
        DateFilter filter;
        QDateTime file;
        bool passes;
    };
    // Worked limits: older(3, 2, 1) puts the limit at 2024-03-13 05:57:00, so 05:56:59 passes and
    // 05:57:01 fails. With reference today, one day counts back from 2024-03-14 00:00 to
    // 2024-03-13 00:00. Both sides are strict, so a file exactly at the limit fails. The window
    // needs a file before 07:00 today and after 2024-03-13 08:00.
    const Case cases[] = {
        { "both sides off", DateFilter {}, local(1990, 1, 1), true },
        // Reference today at midnight: older than a day means before yesterday 00:00.
        { "today: yesterday 23:00 is not older than a day", older(0, 0, 1, kDateRefToday), local(2024, 3, 13, 23),
            false },
        { "today: the day before yesterday passes", older(0, 0, 1, kDateRefToday), local(2024, 3, 12, 23, 59, 59),
            true },
        { "now: yesterday 07:59 is older than a day", older(0, 0, 1), local(2024, 3, 13, 7, 59), true },
        { "now: yesterday 08:01 is not", older(0, 0, 1), local(2024, 3, 13, 8, 1), false },
        { "minutes, hours and days add up: just before", older(3, 2, 1), local(2024, 3, 13, 5, 56, 59), true },
        { "minutes, hours and days add up: just after", older(3, 2, 1), local(2024, 3, 13, 5, 57, 1), false },
        { "older: exactly at the limit", older(30, 0, 0), local(2024, 3, 14, 7, 30), false },
        { "younger: exactly at the limit", younger(30, 0, 0), local(2024, 3, 14, 7, 30), false },
        { "younger: a minute inside", younger(30, 0, 0), local(2024, 3, 14, 7, 31), true },
        { "younger today: this morning", younger(0, 0, 0, kDateRefToday), local(2024, 3, 14, 0, 0, 1), true },
        { "zero counts still apply: older than now", older(0, 0, 0), local(2024, 3, 14, 7, 59, 59), true },
        { "zero counts still apply: now is not older than now", older(0, 0, 0), now, false },
        { "zero counts still apply: younger than now", younger(0, 0, 0), local(2024, 3, 14, 7, 59, 59), false },
        { "window: three hours ago", window, local(2024, 3, 14, 5), true },
        { "window: half an hour ago", window, local(2024, 3, 14, 7, 30), false },
        { "window: two days ago", window, local(2024, 3, 12, 8), false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkFileDateFilter(c.filter, dt(c.file), clock), c.passes) << c.what;
}

// Twelve hours before noon on the day clocks go forward is midnight on the wall,
// although only eleven hours have passed.
TEST(DateFilter, CountsOnTheWallClockAcrossDaylightSavingTime)
{
    // 2024-03-31 is the day clocks go forward in Europe/Berlin, so noon is then summer time.
    const ScopedTimeZone berlin("Europe/Berlin");
    const QDateTime noon = local(2024, 3, 31, 12, 0, 0);
    // Without zone data, noon is not daylight time and the test stops here.
    ASSERT_TRUE(noon.isDaylightTime()) << "time zone data missing";
    const DateFilter filter = dateFilter(side(0, 12, 0), {});
    // Counted in elapsed time, the limit would be 23:00 on the 30th: noon summer time is 10:00
    // UTC, and twelve hours earlier is 23:00 winter time. The 23:30 file would then fail. Counted
    // on the wall clock the limit is midnight, so it passes.
    EXPECT_TRUE(checkFileDateFilter(filter, dt(local(2024, 3, 30, 23, 30)), fixedClock(noon)));
    // 00:30 comes after the wall-clock limit of midnight, so the file is not older.
    EXPECT_FALSE(checkFileDateFilter(filter, dt(local(2024, 3, 31, 0, 30)), fixedClock(noon)));
}

TEST(SizeFilter, TableOfLimits)
{
    constexpr qint64 kMB = 1048576;
    constexpr qint64 kGiB = 1024 * kMB;
    const auto larger = [](qint64 mb, qint64 kb, qint64 b) { return sizeFilter(bytes(mb, kb, b), {}); };
    const auto smaller = [](qint64 mb, qint64 kb, qint64 b) { return sizeFilter({}, bytes(mb, kb, b)); };
    // Larger than 10 and smaller than 5 bytes cannot both hold, so no size passes.
    const SizeFilter between = sizeFilter(bytes(0, 0, 10), bytes(0, 0, 5)); // cannot both pass

    struct Case {
        const char *what;
        SizeFilter filter;
        qint64 size;
        bool passes;
    };
    // A side of 0/0/0 is ignored, and both limits are strict. 4096 MiB is 4294967296 bytes, beyond
    // the 32-bit range. Limits past the range of qint64 clamp to its maximum or minimum instead of
    // wrapping, so nothing is larger than the maximum and nothing is smaller than the minimum.
    const Case cases[] = {
        { "no flag", SizeFilter {}, 0, true },
        { "larger with 0/0/0 is ignored", larger(0, 0, 0), 0, true },
        { "smaller with 0/0/0 is ignored", smaller(0, 0, 0), 123456789, true },
        { "larger: exactly at the limit", larger(1, 0, 0), kMB, false },
        { "larger: one byte above", larger(1, 0, 0), kMB + 1, true },
        { "smaller: exactly at the limit", smaller(0, 1, 0), 1024, false },
        { "smaller: one byte below", smaller(0, 1, 0), 1023, true },
        { "MB, KB and B add up: at", larger(1, 1, 1), kMB + 1024 + 1, false },
        { "MB, KB and B add up: above", larger(1, 1, 1), kMB + 1024 + 2, true },
        { "above 4 GiB: larger than 4096 MB", larger(4096, 0, 0), 5 * kGiB, true },
        { "above 4 GiB: not smaller than 4096 MB", smaller(4096, 0, 0), 5 * kGiB, false },
        { "both sides: larger passes, smaller fails", between, 7, false },
        { "both sides: larger fails", between, 3, false },
        { "a huge limit saturates", larger(std::numeric_limits<qint64>::max(), 0, 0),
            std::numeric_limits<qint64>::max() - 1, false },
        { "a negative limit saturates", smaller(std::numeric_limits<qint64>::min(), -1, 0), 0, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checkFileSizeFilter(kQuietFilters, c.filter, c.size), c.passes) << c.what;
        // Directories follow the same rules as files.
        EXPECT_EQ(checkDirSizeFilter(kQuietFilters, c.filter, c.size), c.passes) << c.what;
    }
    EXPECT_EQ(SizeLimit(1, 1, 1), kMB + 1024 + 1);
    // Another kibibyte and byte on top of the maximum stays at the maximum.
    EXPECT_EQ(SizeLimit(std::numeric_limits<qint64>::max(), 1, 1), std::numeric_limits<qint64>::max());
}

TEST(SizeFilter, TracesNameTheFunctionAndTheLimits)
{
    test::TraceCapture capture;
    // Tracing is on, with a prefix that every line must carry after kDebugTracePrefix.
    const Trace trace { QStringLiteral("R1 Step 3d: "), true };
    const SizeFilter filter = sizeFilter(bytes(0, 1, 0), bytes(0, 4, 0));
    // 2048 lies between 1024 and 4096, so the directory passes.
    EXPECT_TRUE(checkDirSizeFilter(trace, filter, 2048));
    const QString prefix = QStringView(kDebugTracePrefix).toString() + QStringLiteral("R1 Step 3d: ");
    // Three lines in this order: the size, then each limit in bytes.
    EXPECT_EQ(capture.lines(),
        (QStringList {
            prefix + QStringLiteral("CheckDirSizeFilter, DirSize 2048"),
            prefix + QStringLiteral("CheckDirSizeFilter, LargerCheckSize 1024"),
            prefix + QStringLiteral("CheckDirSizeFilter, SmalllerCheckSize 4096"),
        }));
}

TEST(GroupedFilters, IncludeMustPassAndExcludeMustNot)
{
    const SizeFilter none;
    const SizeFilter atLeast1K = sizeFilter(bytes(0, 1, 0), {});
    const SizeFilter zeroExclude = sizeFilter({}, bytes(0, 0, 0)); // on, with nothing to compare with

    struct Case {
        const char *what;
        SizeFilter include;
        SizeFilter exclude;
        qint64 size;
        bool passes;
    };
    const Case cases[] = {
        { "no groups", none, none, 10, true },
        { "include only: passes", atLeast1K, none, 2048, true },
        { "include only: fails", atLeast1K, none, 10, false },
        { "exclude off excludes nothing", none, none, 0, true },
        { "exclude with 0/0/0 excludes nothing", none, zeroExclude, 5, true },
        { "exclude matches", none, atLeast1K, 2048, false },
        { "exclude does not match", none, atLeast1K, 10, true },
    };
    // A size passes when the include group passes and the exclude group does not match; an exclude
    // side that is on with 0/0/0 excludes nothing.
    for (const Case &c : cases)
        EXPECT_EQ(passesSizeFilters(kQuietFilters, c.include, c.exclude, c.size, SizeSubject::File), c.passes)
            << c.what;

    // Dates: each group on its own kind of date.
    const QDateTime now = local(2024, 6, 1, 12);
    FindRecord record;
    record.lastWrite = local(2024, 5, 1, 12).toUTC(); // a month old
    record.lastAccess = local(2024, 6, 1, 11).toUTC(); // read an hour ago
    // Older than seven days by write date; written a month ago, the record matches.
    const DateFilter writtenOverAWeekAgo = dateFilter(side(0, 0, 7), {}, 0, kDateKindLastWrite);
    // Younger than today's midnight by access date; read at 11:00 today, the record matches.
    const DateFilter readToday = dateFilter({}, side(0, 0, 0), kDateRefToday, kDateKindLastAccess);
    EXPECT_TRUE(passesDateFilters(kQuietFilters, writtenOverAWeekAgo, DateFilter {}, record, fixedClock(now)));
    // As the exclude group, readToday matches, so the record is dropped.
    EXPECT_FALSE(passesDateFilters(kQuietFilters, writtenOverAWeekAgo, readToday, record, fixedClock(now)));
    // The include group passes, but the exclude group matches the write date.
    EXPECT_FALSE(passesDateFilters(kQuietFilters, readToday, writtenOverAWeekAgo, record, fixedClock(now)));
    // With no filters, the record passes.
    EXPECT_TRUE(passesDateFilters(kQuietFilters, DateFilter {}, DateFilter {}, record, fixedClock(now)));
}
