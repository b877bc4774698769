#pragma once
// The numeric filters of a rule: the date of a found file or folder by the
// chosen kind, the date filters (older and younger than a time before a
// reference) and the size filters (larger and smaller than a limit). A rule has
// four groups of each: include and exclude, for files and for directories.
//
// Dates are compared as local wall-clock values (compat::SerialDateTime), so "older
// than 2 hours" means two hours on the clock on the wall, also across a change
// of daylight saving time.

#include "common/logs/debug_trace.h"
#include "platform/compat/date_time.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace travesko {

// What a directory listing tells of one entry.
struct FindRecord {
    QString name;
    bool isDirectory = false;
    bool isSymLink = false; // only when the record was read without following links
    bool isRegular = false; // a regular file (not a folder, link, pipe, socket or device)
    qint64 size = 0;
    QDateTime lastWrite; // UTC, millisecond resolution
    QDateTime lastAccess; // UTC
    QDateTime created; // UTC; invalid where the file system keeps no birth time (tmpfs, NFS)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

enum class LinkMode { Follow, NoFollow };

// The record of a path; nothing when it cannot be read. `name` is the last part
// of the path.
std::optional<FindRecord> getFindRecord(const QString &path, LinkMode links = LinkMode::Follow);
// The record of `name` (one name, as the file system spells it) in the open
// folder `dirFd`: no path to resolve again for each file of a listing.
std::optional<FindRecord> getFindRecordAt(int dirFd, const QByteArray &name, LinkMode links = LinkMode::Follow);

// The date kinds of the Type settings.
enum DateKind : int {
    kDateKindListing = 0, // last write, local time packed as a DOS date (2-second steps)
    kDateKindLastWrite = 1, // full resolution from here on
    kDateKindLastAccess = 2,
    kDateKindCreation = 3,
};

// The record's date of `kind` as local wall-clock time (unknown kinds read as 0).
// When that date is missing or cannot be converted, the current time: a
// creation-date filter then sees a file without birth time as brand new.
compat::SerialDateTime getFileDateByType(
    const Trace &trace, int kind, const FindRecord &record, const compat::Clock &clock = compat::systemNow);

// One side of a date filter: on, and the time before the reference it measures.
struct DateSide {
    bool on = false;
    int minutes = 0;
    int hours = 0;
    int days = 0;
};

// One date-filter group (InclDTFF..., ExclDTFF..., InclDTDF..., ExclDTDF...):
// Older, OlderMinutes ... go to `older`, Younger ... to `younger`.
struct DateFilter {
    DateSide older;
    DateSide younger;
    int type = kDateKindListing; // which date of the file
    int ref = 0; // 1: today at midnight; anything else: now

    bool anySide() const { return older.on || younger.on; }
};

inline constexpr int kDateRefToday = 1;

// True when every side that is on passes; both off gives true. The older side
// passes when the date lies strictly before reference - its minutes, hours and
// days; the younger side when it lies strictly after reference - its own. A side
// whose counts are all zero is still applied, against the reference itself.
bool checkFileDateFilter(
    const DateFilter &filter, compat::SerialDateTime fileDate, const compat::Clock &clock = compat::systemNow);

// MB * 1048576 + KB * 1024 + B, held at the 64-bit limits instead of overflowing.
qint64 SizeLimit(qint64 mb, qint64 kb, qint64 b);

// One side of a size filter. It is applied only when it is on and one of its
// parts is not zero.
struct SizeSide {
    bool on = false;
    qint64 mb = 0;
    qint64 kb = 0;
    qint64 b = 0;

    bool applies() const { return on && (mb != 0 || kb != 0 || b != 0); }
    qint64 limit() const { return SizeLimit(mb, kb, b); }
};

// One size-filter group (InclFSFF..., ExclFSFF..., InclDSDF..., ExclDSDF...):
// Larger, LargerMB ... go to `larger`, Smaller ... to `smaller`.
struct SizeFilter {
    SizeSide larger;
    SizeSide smaller;

    bool anyFlag() const { return larger.on || smaller.on; }
    bool anySideApplies() const { return larger.applies() || smaller.applies(); }
};

// True when every applied side passes: larger means size > limit, smaller
// size < limit, so a size exactly at a limit passes neither. A side with its
// flag set and all parts zero is ignored.
bool checkFileSizeFilter(const Trace &trace, const SizeFilter &filter, qint64 size);
bool checkDirSizeFilter(const Trace &trace, const SizeFilter &filter, qint64 size);

// Both groups of a kind at once, as the scan applies them: the include group
// must pass, and the exclude group must not. A group without a side on decides
// nothing; in particular an exclude group that applies no side excludes nothing.
bool passesDateFilters(const Trace &trace, const DateFilter &include, const DateFilter &exclude,
    const FindRecord &record, const compat::Clock &clock = compat::systemNow);
enum class SizeSubject { File, Directory };
bool passesSizeFilters(
    const Trace &trace, const SizeFilter &include, const SizeFilter &exclude, qint64 size, SizeSubject subject);

} // namespace travesko
