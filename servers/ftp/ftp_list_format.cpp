/*
 * Turns directory entries and times into the text an FTP client expects: formatListLine builds one
 * "ls -l" style line of a LIST reply, and formatFtpTime and parseFtpTime convert between seconds
 * since 1970 and the fourteen-digit UTC form. All three read times as UTC and format with the C
 * locale, so output never depends on the machine's time zone or language.
 */
#include "servers/ftp/ftp_list_format.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace travesko::ftpsrv {

namespace {

constexpr qint64 kSixMonths = 180LL * 24 * 3600;

QDateTime utcTime(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()); }

} // namespace

QByteArray formatListLine(const ListEntry &entry, qint64 now, bool blocks)
{
    QByteArray line;
    // Rounded up to whole kilobytes: a size of 1025 gives (1025 + 1023) / 1024 = 2 blocks, a size
    // of 0 gives 0.
    if (blocks)
        line += QByteArray::number((entry.size + 1023) / 1024).rightJustified(6) + ' ';
    const char *triplet = entry.folder ? (entry.writable ? "rwx" : "r-x") : (entry.writable ? "rw-" : "r--");
    line += entry.folder ? 'd' : '-';
    // The one triplet is written three times, so owner, group and others always show the same
    // rights.
    for (int i = 0; i < 3; ++i)
        line += triplet;
    line += " 1 ftp ftp ";
    line += QByteArray::number(entry.size).rightJustified(15);
    line += ' ';
    const QDateTime time = utcTime(entry.modified);
    const QLocale c = QLocale::c();
    // Recent means not in the future and less than 180 days old: a file 200 days old, or one dated
    // after `now`, shows its year instead of the clock time.
    const bool recent = entry.modified <= now && now - entry.modified < kSixMonths;
    QString stamp = c.toString(time, recent ? QStringLiteral("MMM dd HH:mm") : QStringLiteral("MMM dd  yyyy"));
    // A time QDateTime cannot hold gives no text, so a fixed stamp of the same width stands in.
    if (!time.isValid())
        stamp = QStringLiteral("Jan 01  1970");
    line += stamp.toLatin1();
    line += ' ';
    line += entry.name;
    return line;
}

QByteArray formatFtpTime(qint64 seconds)
{
    const QDateTime time = utcTime(seconds);
    // Only years 0 to 9999 fit four digits; anything else, or an invalid time, is sent as the
    // start of 1970.
    if (!time.isValid() || time.date().year() < 0 || time.date().year() > 9999)
        return QByteArrayLiteral("19700101000000");
    return QLocale::c().toString(time, QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}

bool parseFtpTime(const QByteArray &text, qint64 *seconds)
{
    // RFC 3659 allows a fraction after the seconds; it is dropped.
    const QByteArray digits = text.left(14);
    // Fewer than fourteen bytes, e.g. "2023030507", is rejected; longer text keeps only its first
    // fourteen.
    if (digits.size() != 14)
        return false;
    for (const char ch : digits) {
        if (ch < '0' || ch > '9')
            return false;
    }
    const QDate date(digits.left(4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    const QTime clock(digits.mid(8, 2).toInt(), digits.mid(10, 2).toInt(), digits.mid(12, 2).toInt());
    // QDate and QTime reject fields out of range, so "20231305070809" (month 13) fails here rather
    // than rolling over.
    if (!date.isValid() || !clock.isValid())
        return false;
    *seconds = QDateTime(date, clock, QTimeZone::utc()).toSecsSinceEpoch();
    return true;
}

} // namespace travesko::ftpsrv
