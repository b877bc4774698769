/*
 * Reads a file's metadata with statx into a FindRecord and applies a rule's date and size filters
 * to it. getFindRecord and getFindRecordAt both go through findRecordAt, which resolves the name
 * against the current directory or against an open folder descriptor. Date checks turn the
 * record's date of the chosen kind into a local serial date-time and compare it, in whole
 * milliseconds, with a reference minus the side's counts. Size checks compare against a limit
 * built with saturating arithmetic. The passes helpers join include and exclude groups: include
 * must pass, exclude must not.
 */
#include "common/scan/file_filters.h"
#include "platform/compat/path_bytes.h"

#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace travesko {

namespace {

// Truncates to whole milliseconds: a tv_nsec of 999999999 adds 999 ms and the remaining
// nanoseconds are dropped.
QDateTime utcFromStatx(const struct statx_timestamp &stamp)
{
    const qint64 ms = qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Date-time values as whole milliseconds, so that "exactly at the limit" is exact.
qint64 toMSecs(compat::SerialDateTime value) { return std::llround(value * compat::kMSecsPerDay); }

// Fixed lengths, not calendar steps: a day here is always 86400000 ms of the serial value.
constexpr qint64 kMsPerMinute = qint64(60) * 1000;
constexpr qint64 kMsPerHour = 60 * kMsPerMinute;
constexpr qint64 kMsPerDay = 24 * kMsPerHour;

// Reference - minutes - hours - days, on the wall clock. Counts come from the
// settings file as 32-bit values, so the sum cannot overflow 64 bits.
qint64 limitMSecs(qint64 reference, const DateSide &side)
{
    // Example: reference 1000000 with minutes 1 and hours and days 0 gives 1000000 - 60000 =
    // 940000.
    return reference - side.minutes * kMsPerMinute - side.hours * kMsPerHour - side.days * kMsPerDay;
}

// Addition can only overflow when a and b share a sign, so the sign of b tells which limit the
// true sum passed.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// With the positive factors SizeLimit passes (1048576, 1024), the sign of a decides which limit an
// overflow sticks at.
qint64 saturatingMul(qint64 a, qint64 factor)
{
    qint64 product = 0;
    if (__builtin_mul_overflow(a, factor, &product))
        return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return product;
}

// The shared body of the file and directory size filters; `function` and
// `sizeWords` name them in the trace.
bool checkSizeFilter(
    const Trace &trace, const SizeFilter &filter, qint64 size, const QString &function, const QString &sizeWords)
{
    trace(function + sizeWords + QString::number(size));
    // Starting from passed lets every size through when no side applies; the smaller side is only
    // tested, and traced, when the larger side passed.
    bool passed = true;
    if (filter.larger.applies()) {
        trace(function + QStringLiteral(", LargerCheckSize ") + QString::number(filter.larger.limit()));
        // Strict comparison: a size equal to the limit fails this side.
        passed = size > filter.larger.limit();
    }
    if (passed && filter.smaller.applies()) {
        trace(function + QStringLiteral(", SmalllerCheckSize ") + QString::number(filter.smaller.limit()));
        passed = size < filter.smaller.limit();
    }
    return passed;
}

} // namespace

namespace {

// Any statx failure (missing path, no permission) gives no record. With NoFollow a link is
// described itself, so isSymLink can only be true in that mode.
std::optional<FindRecord> findRecordAt(int dirFd, const char *path, QString name, LinkMode links)
{
    struct statx st = {};
    const int flags = AT_STATX_SYNC_AS_STAT | (links == LinkMode::NoFollow ? AT_SYMLINK_NOFOLLOW : 0);
    if (::statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;

    FindRecord record;
    record.name = std::move(name);
    record.isDirectory = S_ISDIR(st.stx_mode);
    record.isSymLink = S_ISLNK(st.stx_mode);
    record.isRegular = S_ISREG(st.stx_mode);
    // Folders get size 0 whatever statx reports, so a directory's own statx size never reaches the
    // filters through this record.
    record.size = record.isDirectory ? 0 : qint64(st.stx_size);
    record.lastWrite = utcFromStatx(st.stx_mtime);
    record.lastAccess = utcFromStatx(st.stx_atime);
    // Birth time is requested but taken only when the kernel confirms it in stx_mask; otherwise
    // created stays an invalid QDateTime, which getFileDateByType turns into the current time.
    if (st.stx_mask & STATX_BTIME)
        record.created = utcFromStatx(st.stx_btime);
    // Major number in the high 32 bits, minor in the low 32, so different devices give different
    // values.
    record.device = (std::uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    record.inode = st.stx_ino;
    return record;
}

} // namespace

std::optional<FindRecord> getFindRecord(const QString &path, LinkMode links)
{
    if (path.isEmpty())
        return std::nullopt;
    // The name is the text after the last slash: without a slash lastIndexOf gives -1 and mid(0)
    // is the whole path; a trailing slash gives an empty name.
    return findRecordAt(AT_FDCWD, compat::pathToBytes(path).constData(), path.mid(path.lastIndexOf(u'/') + 1), links);
}

std::optional<FindRecord> getFindRecordAt(int dirFd, const QByteArray &name, LinkMode links)
{
    // A slash would make statx resolve a path below dirFd, so such a name is refused like an empty
    // one.
    if (name.isEmpty() || name.contains('/'))
        return std::nullopt;
    return findRecordAt(dirFd, name.constData(), compat::pathFromBytes(name), links);
}

compat::SerialDateTime getFileDateByType(
    const Trace &trace, int kind, const FindRecord &record, const compat::Clock &clock)
{
    std::optional<compat::SerialDateTime> date;
    // An invalid QDateTime, such as a missing birth time, gives nothing, so the current-time
    // fallback below applies.
    const auto local = [](const QDateTime &utc) -> std::optional<compat::SerialDateTime> {
        if (!utc.isValid())
            return std::nullopt;
        return compat::toDateTime(utc.toLocalTime());
    };
    switch (kind) {
    case kDateKindLastWrite:
        date = local(record.lastWrite);
        break;
    case kDateKindLastAccess:
        date = local(record.lastAccess);
        break;
    case kDateKindCreation:
        date = local(record.created);
        break;
    default: // the listing's stamp: packed into two-second steps and back
        // Either conversion may give nothing, and the date then falls back to the current time as
        // well.
        if (const auto full = local(record.lastWrite))
            if (const auto packed = compat::dateTimeToFileDate(*full))
                date = compat::fileDateToDateTime(*packed);
        break;
    }
    if (date)
        return *date;
    trace(QStringLiteral("GetFileDateByType, no date of kind ") + QString::number(kind) + QStringLiteral(" for ")
        + record.name + QStringLiteral(", taking the current time"));
    return compat::nowDateTime(clock);
}

bool checkFileDateFilter(const DateFilter &filter, compat::SerialDateTime fileDate, const compat::Clock &clock)
{
    // Evaluated only for a side that is on, and anew for each side, so the two sides may see
    // slightly different moments.
    const auto reference = [&filter, &clock] {
        const compat::SerialDateTime now = compat::nowDateTime(clock);
        // floor drops the fraction of the serial day, which is the time of day, leaving midnight
        // at the start of today.
        return toMSecs(filter.ref == kDateRefToday ? std::floor(now) : now);
    };
    const qint64 date = toMSecs(fileDate);
    bool passed = true;
    if (filter.older.on)
        passed = date < limitMSecs(reference(), filter.older);
    // Example: younger with hours 2 and reference now passes only dates after now - 7200000 ms.
    if (passed && filter.younger.on)
        passed = date > limitMSecs(reference(), filter.younger);
    return passed;
}

// Example: 1 MB, 2 KB and 3 B give 1048576 + 2048 + 3 = 1050627.
qint64 SizeLimit(qint64 mb, qint64 kb, qint64 b)
{
    return saturatingAdd(saturatingAdd(saturatingMul(mb, 1048576), saturatingMul(kb, 1024)), b);
}

bool checkFileSizeFilter(const Trace &trace, const SizeFilter &filter, qint64 size)
{
    return checkSizeFilter(trace, filter, size, QStringLiteral("CheckFileSizeFilter"), QStringLiteral(", FileSize "));
}

bool checkDirSizeFilter(const Trace &trace, const SizeFilter &filter, qint64 size)
{
    return checkSizeFilter(trace, filter, size, QStringLiteral("CheckDirSizeFilter"), QStringLiteral(", DirSize "));
}

bool passesDateFilters(const Trace &trace, const DateFilter &include, const DateFilter &exclude,
    const FindRecord &record, const compat::Clock &clock)
{
    // The file's date is only read for a group with a side on, so the no-date trace line appears
    // only when a group needs that date.
    if (include.anySide()
        && !checkFileDateFilter(include, getFileDateByType(trace, include.type, record, clock), clock))
        return false;
    return !exclude.anySide()
        || !checkFileDateFilter(exclude, getFileDateByType(trace, exclude.type, record, clock), clock);
}

bool passesSizeFilters(
    const Trace &trace, const SizeFilter &include, const SizeFilter &exclude, qint64 size, SizeSubject subject)
{
    // Include is always checked, and with no applied side it passes, admitting every size; exclude
    // is gated on anySideApplies, so without an applied side it rejects nothing.
    const auto check = subject == SizeSubject::File ? checkFileSizeFilter : checkDirSizeFilter;
    if (!check(trace, include, size))
        return false;
    return !exclude.anySideApplies() || !check(trace, exclude, size);
}

} // namespace travesko
