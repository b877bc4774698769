// FTP listings: Unix and DOS LIST lines, MLSD facts, and names from the server
// that must never become paths.

#include "platform/ftp/ftp_listing.h"
#include "platform/remote/remote_names.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace travesko::ftp;

namespace {

// "Now" for the year inference: 13 Dec 2026, 12:00 server time.
const QDateTime kNow(QDate(2026, 12, 13), QTime(12, 0));

// One row of a table test: a single LIST or MLSD line and the item it should yield. The defaults
// cover the common case, so a row may end after the name. A default-constructed, invalid modified
// value means the time is not checked.
struct Expected {
    const char *line;
    const char *name; // nullptr: the line is skipped
    ItemKind kind = ItemKind::File;
    qint64 size = -1; // -1: no size
    QDateTime modified = {};
    const char *target = "";
};

// Checks the parse of one line against its row. A null name demands an empty item list. Otherwise
// exactly one item must come back, and it is compared field by field, with each failure tagged
// with the line so the failing row can be found.
void check(const Listing &listing, const Expected &e)
{
    if (!e.name) {
        EXPECT_TRUE(listing.items.isEmpty()) << e.line;
        return;
    }
    // ASSERT ends the helper on a count mismatch, so first() below is never reached on an empty
    // list.
    ASSERT_EQ(listing.items.size(), 1) << e.line;
    const ListItem &item = listing.items.first();
    EXPECT_EQ(item.name, QByteArray(e.name)) << e.line;
    EXPECT_EQ(item.kind, e.kind) << e.line;
    // An absent size reads as -1 here, matching the row's default; the device row depends on this
    // to express "no size".
    EXPECT_EQ(item.size.value_or(-1), e.size) << e.line;
    // Rows whose expected time is invalid skip this comparison, for example the device line and
    // the rows about blanks in names.
    if (e.modified.isValid()) {
        EXPECT_EQ(item.modified, e.modified) << e.line;
    }
    // The link target is compared for every row; plain files rely on the default "" to mean no
    // target.
    EXPECT_EQ(item.linkTarget, QByteArray(e.target)) << e.line;
}

// Builds a QDateTime in local time, the same kind the LIST parser must return. For example,
// at(2024, 1, 5) is midnight on 5 Jan 2024.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }

} // namespace

TEST(FtpListing, UnixLines)
{
    // Year inference with kNow at 13 Dec 2026 12:00: "Dec 20 08:00" would be a week ahead, so it
    // lands in 2025, while "Jun 30 23:59" is in the past and keeps 2026. Padding before a year or
    // time is column alignment, but only one blank after it is a separator. That is why "
    // lead.txt" and "  two  blanks " keep their leading and trailing blanks.
    const Expected cases[] = {
        { "-rw-r--r--    1 1000     1000         1234 Dec 13 10:20 report.txt", "report.txt", ItemKind::File, 1234,
            at(2026, 12, 13, 10, 20) },
        { "drwxr-xr-x    2 ftp      ftp          4096 Jan  5  2024 old dir", "old dir", ItemKind::Directory, 4096,
            at(2024, 1, 5) },
        // "HH:MM" in the future (more than a day ahead) belongs to the year before.
        { "-rw-r--r-- 1 u g 10 Dec 20 08:00 x", "x", ItemKind::File, 10, at(2025, 12, 20, 8, 0) },
        { "-rw-r--r-- 1 u g 10 Jun 30 23:59 y", "y", ItemKind::File, 10, at(2026, 6, 30, 23, 59) },
        // No group column; ACL suffix on the permissions.
        { "-rw-r--r--+ 1 anna 77 Mar  1 2025 z", "z", ItemKind::File, 77, at(2025, 3, 1) },
        { "lrwxrwxrwx 1 u g 7 Nov  2 09:00 latest -> releases/1.2", "latest", ItemKind::Link, 7, at(2026, 11, 2, 9, 0),
            "releases/1.2" },
        // A device: "major, minor" is no size.
        { "crw-rw---- 1 root tty 4, 64 Dec 13 10:20 tty0", "tty0", ItemKind::Other, -1 },
        { "-rw-r--r-- 1 u g 0 Feb 29 2024 leap", "leap", ItemKind::File, 0, at(2024, 2, 29) },
        // One blank ends the time; the rest are the name's own.
        { "-rw-r--r-- 1 u g 5 Dec 13 10:20   two  blanks ", "  two  blanks ", ItemKind::File, 5 },
        { "-rw-r--r-- 1 u g 5 Jan  5  2024  lead.txt", " lead.txt", ItemKind::File, 5, at(2024, 1, 5) },
        // Not a listing line.
        { "total 48", nullptr },
        { "hello world", nullptr },
        { "-rw-r--r-- 1 u g 5 Foo 13 10:20 x", nullptr },
    };
    // Each line is parsed on its own, so the listing holds at most the single item that check
    // expects.
    for (const Expected &e : cases)
        check(parseList({ QByteArray(e.line) }, kNow), e);
}

TEST(FtpListing, DosLines)
{
    // The dates are month-day-year, and the two-digit years 26 and 99 become 2026 and 1999 in
    // these rows. 12:05AM is 00:05 and 12:05PM is 12:05, and a 24-hour clock without a suffix is
    // accepted too. Month 13, or 13:45 with PM, rejects the whole line.
    const Expected cases[] = {
        { "12-13-26  10:20AM       <DIR>          Reports", "Reports", ItemKind::Directory, -1,
            at(2026, 12, 13, 10, 20) },
        { "01-05-2024  10:20PM             1234 a file.txt", "a file.txt", ItemKind::File, 1234,
            at(2024, 1, 5, 22, 20) },
        { "07-04-99  12:05AM  5 y2k", "y2k", ItemKind::File, 5, at(1999, 7, 4, 0, 5) },
        { "07-04-99  12:05PM  5 noon", "noon", ItemKind::File, 5, at(1999, 7, 4, 12, 5) },
        { "03-01-2025  17:45  9 clock24", "clock24", ItemKind::File, 9, at(2025, 3, 1, 17, 45) },
        { "03-01-2025  17:45  9  lead.txt", " lead.txt", ItemKind::File, 9, at(2025, 3, 1, 17, 45) },
        { "13-01-2025  17:45  9 badmonth", nullptr },
        { "03-01-2025  13:45PM  9 badclock", nullptr },
    };
    for (const Expected &e : cases)
        check(parseList({ QByteArray(e.line) }, kNow), e);
}

// LIST times are local: the same instants, dates and times as QDateTime in
// Qt::LocalTime, also in a zone with summer time and at its switches (02:30
// on 30 Mar 2025 does not exist in Berlin; on 26 Oct 2025 it comes twice).
TEST(FtpListing, LocalTimesAcrossSummerTime)
{
    // TZ is saved before it is changed so it can be restored after the loop. tzset makes the C
    // library reread the variable.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    if (!QTimeZone(QByteArrayLiteral("Europe/Berlin")).isValid())
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    // With now at 31 Dec 2025, every HH:MM line lies in the past and keeps the year 2025.
    const QDateTime now(QDate(2025, 12, 31), QTime(12, 0));
    const struct {
        const char *line;
        QDate date;
        QTime time;
    } rows[] = {
        { "-rw-r--r-- 1 u g 1 Jan 15 2025 winter", QDate(2025, 1, 15), QTime(0, 0) },
        { "-rw-r--r-- 1 u g 1 Jul  1 12:00 summer", QDate(2025, 7, 1), QTime(12, 0) },
        { "-rw-r--r-- 1 u g 1 Mar 30 01:59 before", QDate(2025, 3, 30), QTime(1, 59) },
        { "-rw-r--r-- 1 u g 1 Mar 30 02:30 gap", QDate(2025, 3, 30), QTime(2, 30) },
        { "-rw-r--r-- 1 u g 1 Mar 30 03:00 after", QDate(2025, 3, 30), QTime(3, 0) },
        { "-rw-r--r-- 1 u g 1 Oct 26 02:30 twice", QDate(2025, 10, 26), QTime(2, 30) },
        { "03-30-2025  02:30AM  1 dosgap", QDate(2025, 3, 30), QTime(2, 30) },
        { "10-26-2025  14:30  1 dos", QDate(2025, 10, 26), QTime(14, 30) },
    };
    for (const auto &row : rows) {
        const Listing listing = parseList({ QByteArray(row.line) }, now);
        ASSERT_EQ(listing.items.size(), 1) << row.line;
        // The expectation is built the way the parse result must be built: a local QDateTime with
        // the same wall-clock date and time. For the gap and the repeated hour, the test therefore
        // follows whatever QDateTime itself chooses rather than a fixed offset.
        const QDateTime local(row.date, row.time);
        const QDateTime parsed = listing.items.first().modified;
        // Both the instant and the wall-clock date and time must match. Checking only the instant
        // would accept a result in another time spec that names the same moment.
        EXPECT_EQ(parsed.toMSecsSinceEpoch(), local.toMSecsSinceEpoch()) << row.line;
        EXPECT_EQ(parsed.toLocalTime().date(), local.date()) << row.line;
        EXPECT_EQ(parsed.toLocalTime().time(), local.time()) << row.line;
    }
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    ::tzset();
}

TEST(FtpListing, MlsdFacts)
{
    // MLSD modify facts are UTC, unlike LIST times. The row with ".123" expects this same
    // whole-second value, so the fraction must not change the result.
    const QDateTime utc(QDate(2026, 12, 13), QTime(10, 20, 30), QTimeZone::utc());
    // Fact names match regardless of case (Type, Modify). The name is everything after the first
    // "; ", so semicolons and blanks inside it stay. The cdir and pdir entries yield no item, and
    // neither does a line with no "; " before a name.
    const Expected cases[] = {
        { "type=file;size=1234;modify=20261213102030; a;b c.txt", "a;b c.txt", ItemKind::File, 1234, utc },
        { "Type=DIR;Modify=20261213102030.123;UNIX.mode=0755; sub", "sub", ItemKind::Directory, -1, utc },
        { "type=OS.unix=slink:/srv/target;modify=20261213102030; ln", "ln", ItemKind::Link, -1, utc, "/srv/target" },
        { "type=file;sizd=5;unique=801U1; x", "x", ItemKind::File, 5 },
        { " nofacts", "nofacts", ItemKind::File, -1 },
        { "type=cdir;modify=20261213102030; /srv", nullptr },
        { "type=pdir; ..", nullptr },
        { "type=file;size=1", nullptr },
    };
    for (const Expected &e : cases)
        check(parseMlsd({ QByteArray(e.line) }), e);
}

// A hostile server's names are skipped with their line, never returned.
TEST(FtpListing, HostileNamesAreSkipped)
{
    // Five names must be dropped: the parent step, a slash, a control byte, and the "." and ".."
    // entries. Each dropped name is counted in skipped rather than vanishing silently.
    const QList<QByteArray> list = {
        "-rw-r--r-- 1 u g 5 Dec 13 10:20 ../evil",
        "-rw-r--r-- 1 u g 5 Dec 13 10:20 a/b",
        QByteArray("-rw-r--r-- 1 u g 5 Dec 13 10:20 bell\x07"),
        "drwxr-xr-x 1 u g 5 Dec 13 10:20 ..",
        "drwxr-xr-x 1 u g 5 Dec 13 10:20 .",
        "-rw-r--r-- 1 u g 5 Dec 13 10:20 fine",
    };
    const Listing listing = parseList(list, kNow);
    ASSERT_EQ(listing.items.size(), 1);
    EXPECT_EQ(listing.items.first().name, QByteArray("fine"));
    EXPECT_EQ(listing.skipped.size(), 5);

    const Listing mlsd = parseMlsd({ "type=file;size=1; ../../etc/passwd", "type=dir; x/y", "type=file; ok" });
    ASSERT_EQ(mlsd.items.size(), 1);
    EXPECT_EQ(mlsd.skipped.size(), 2);

    // The rules checked here are that empty, ".", "..", any "/" and control bytes such as tab and
    // DEL are refused. Three dots, blanks, UTF-8 bytes, a leading dot and a backslash are
    // accepted.
    for (const char *unsafe : { "", ".", "..", "a/b", "tab\there", "del\x7f" })
        EXPECT_FALSE(travesko::remote::isSafeRemoteName(QByteArray(unsafe))) << unsafe;
    for (const char *safe : { "...", "a b", "\xc3\xa9t\xc3\xa9", ".hidden", "a\\b" })
        EXPECT_TRUE(travesko::remote::isSafeRemoteName(QByteArray(safe))) << safe;
}

// A listing read as its bytes arrive, cut anywhere (inside a line, between
// CR and LF, without a last LF), gives what the whole gives.
TEST(FtpListing, ReadInPiecesAsWhole)
{
    // With now at 15 Dec 2026, "Dec 13 10:20" and "Dec 01 09:00" both fall in 2026.
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0));
    const struct {
        bool mlsd;
        QByteArray bytes;
    } listings[] = {
        { false,
            "total 3\r\n-rw-r--r-- 1 a a 5 Dec 13 10:20  lead.txt\r\n\r\ndrwxr-xr-x 2 a a 4096 Jan 01 2025 "
            "sub\r\nnot a listing line\r\n-rw-r--r-- 1 a a 7 Dec 01 09:00 last.bin" },
        { true,
            "type=cdir; .\r\ntype=file;size=5;modify=20261213102037; a b;c\r\ntype=dir; sub\r\nno facts\r\n"
            "type=file;size=1; tail" },
    };
    for (const auto &listing : listings) {
        // The reference lines come from splitting on LF and dropping one trailing CR, so the empty
        // line and the unterminated last line both reach the whole-listing parser.
        QList<QByteArray> lines;
        for (QByteArray line : listing.bytes.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            lines.append(line);
        }
        const Listing whole = listing.mlsd ? parseMlsd(lines) : parseList(lines, now);
        // At least three items are required, so a reader that dropped or merged lines cannot pass
        // by matching a near-empty result.
        ASSERT_GE(whole.items.size(), 3);
        // Every cut from 0 to the full size inclusive is tried. This covers an empty first or
        // second feed and a cut between CR and LF.
        for (qsizetype cut = 0; cut <= listing.bytes.size(); ++cut) {
            ListingReader reader(listing.mlsd, now);
            reader.feed(QByteArrayView(listing.bytes).first(cut));
            reader.feed(QByteArrayView(listing.bytes).sliced(cut));
            const Listing pieces = reader.finish();
            ASSERT_EQ(pieces.items.size(), whole.items.size()) << cut;
            for (qsizetype i = 0; i < whole.items.size(); ++i) {
                EXPECT_EQ(pieces.items[i].name, whole.items[i].name) << cut;
                EXPECT_EQ(pieces.items[i].size, whole.items[i].size) << cut;
                EXPECT_EQ(pieces.items[i].modified, whole.items[i].modified) << cut;
            }
            EXPECT_EQ(pieces.skipped.size(), whole.skipped.size()) << cut;
        }
    }
}
