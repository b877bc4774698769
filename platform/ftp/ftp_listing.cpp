#include "platform/ftp/ftp_listing.h"

#include "platform/remote/remote_names.h"

#include <QTimeZone>

#include <array>

namespace travesko::ftp {

namespace {

struct Token {
    qsizetype begin;
    QByteArray text;
};

QList<Token> tokens(const QByteArray &line)
{
    QList<Token> result;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype begin = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > begin)
            result.append({ begin, line.mid(begin, i - begin) });
    }
    return result;
}

std::optional<qint64> number(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 && !text.startsWith('+') ? std::optional<qint64>(value) : std::nullopt;
}

int monthOf(const QByteArray &text)
{
    static constexpr std::array<const char *, 12> kMonths
        = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
    const QByteArray lower = text.toLower();
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i])
            return static_cast<int>(i) + 1;
    return 0;
}

} // namespace

// A listing's times are the server's local time, taken as ours. The zone is
// resolved once per listing: a QDateTime in Qt::LocalTime asks the C library
// at each construction, which looks at /etc/localtime again each time (most
// of a long listing's parse). The instants and the local dates and times are
// those of Qt::LocalTime; without zone data it is used.
struct LocalZone {
    QTimeZone zone = QTimeZone::systemTimeZone();
    bool shifts = zone.isValid() && zone.hasTransitions(); // summer time, or an offset changed once

    QDateTime at(const QDate &date, const QTime &time) const
    {
        if (!zone.isValid())
            return QDateTime(date, time);
        QDateTime local(date, time, zone);
        if (!shifts)
            return local;
        // A wall time that a switch back to standard time repeats: the C
        // library takes its first instant, the zone its second. The offset a
        // few hours before tells; the earlier instant counts when it has that
        // offset.
        constexpr qint64 kProbeMs = qint64(3) * 3600 * 1000;
        const qint64 ms = local.toMSecsSinceEpoch();
        const int offset = local.offsetFromUtc();
        const int before = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms - kProbeMs, QTimeZone::utc()));
        if (before > offset) {
            const qint64 first = ms - qint64(before - offset) * 1000;
            if (zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(first, QTimeZone::utc())) == before)
                return QDateTime::fromMSecsSinceEpoch(first, zone);
        }
        return local;
    }
};

namespace {

// Adds the item when its name is safe, else records the line.
void accept(Listing &listing, ListItem item, const QByteArray &line)
{
    if (!remote::isSafeRemoteName(item.name)) {
        listing.skipped.append({ line, QStringLiteral("unsafe name") });
        return;
    }
    listing.items.append(std::move(item));
}

// "-rw-r--r-- 1 owner group 1234 Dec 13 10:20 name", with or without a group,
// "major, minor" for devices, a year for older dates, "name -> target" for links.
bool parseUnix(const QByteArray &line, const QDateTime &now, const LocalZone &zone, ListItem &item)
{
    static const QByteArray kTypes = "-dlbcps";
    if (line.size() < 10 || !kTypes.contains(line[0]))
        return false;
    const QList<Token> t = tokens(line);
    // The date is a month name, a day and a time or year; search it from the
    // left, after the permissions and the link count.
    for (qsizetype m = 3; m + 3 < t.size(); ++m) {
        const int month = monthOf(t[m].text);
        const std::optional<qint64> day = number(t[m + 1].text);
        if (month == 0 || !day || *day < 1 || *day > 31)
            continue;
        const QByteArray &timeOrYear = t[m + 2].text;
        QDate date;
        QTime time(0, 0);
        if (timeOrYear.contains(':')) {
            time = QTime::fromString(QString::fromLatin1(timeOrYear), QStringLiteral("H:mm"));
            if (!time.isValid())
                continue;
            date = QDate(now.date().year(), month, static_cast<int>(*day));
            if (date.isValid() && date > now.date().addDays(1))
                date = QDate(now.date().year() - 1, month, static_cast<int>(*day));
        } else {
            const std::optional<qint64> year = number(timeOrYear);
            if (!year || *year < 1900 || *year > 9999)
                continue;
            date = QDate(static_cast<int>(*year), month, static_cast<int>(*day));
        }
        if (!date.isValid())
            continue;
        // ls puts one blank between the time (or year) and the name; the
        // blanks after that one are the name's own (" lead.txt").
        const qsizetype nameStart = t[m + 2].begin + t[m + 2].text.size() + 1;
        QByteArray name = line.mid(nameStart);
        switch (line[0]) {
        case '-':
            item.kind = ItemKind::File;
            break;
        case 'd':
            item.kind = ItemKind::Directory;
            break;
        case 'l': {
            item.kind = ItemKind::Link;
            const qsizetype arrow = name.indexOf(" -> ");
            if (arrow >= 0) {
                item.linkTarget = name.mid(arrow + 4);
                name = name.left(arrow);
            }
            break;
        }
        default:
            item.kind = ItemKind::Other;
        }
        item.name = name;
        // A device gives "major, minor" in place of the size.
        if (!t[m - 1].text.endsWith(',') && !t[m - 2].text.endsWith(','))
            item.size = number(t[m - 1].text);
        item.modified = zone.at(date, time);
        return true;
    }
    return false;
}

// "12-13-26  10:20AM  <DIR>  name" or "12-13-2026  22:20  1234 name".
bool parseDos(const QByteArray &line, const LocalZone &zone, ListItem &item)
{
    const QList<Token> t = tokens(line);
    if (t.size() < 4)
        return false;
    const QList<QByteArray> parts = t[0].text.split('-');
    if (parts.size() != 3)
        return false;
    const std::optional<qint64> month = number(parts[0]);
    const std::optional<qint64> day = number(parts[1]);
    std::optional<qint64> year = number(parts[2]);
    if (!month || !day || !year || (parts[2].size() != 2 && parts[2].size() != 4))
        return false;
    if (parts[2].size() == 2)
        *year += *year < 70 ? 2000 : 1900;
    const QDate date(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day));

    QByteArray clock = t[1].text.toUpper();
    int hourShift = -1; // none: a 24-hour time
    if (clock.endsWith("AM") || clock.endsWith("PM")) {
        hourShift = clock.endsWith("PM") ? 12 : 0;
        clock.chop(2);
    }
    QTime time = QTime::fromString(QString::fromLatin1(clock), QStringLiteral("H:mm"));
    if (!date.isValid() || !time.isValid())
        return false;
    if (hourShift >= 0) {
        if (time.hour() > 12 || time.hour() == 0)
            return false;
        time = QTime(time.hour() % 12 + hourShift, time.minute());
    }
    if (t[2].text.toUpper() == "<DIR>") {
        item.kind = ItemKind::Directory;
    } else {
        item.kind = ItemKind::File;
        item.size = number(t[2].text);
        if (!item.size)
            return false;
    }
    // A file's size is followed by one blank, then the name with its own
    // leading blanks; the <DIR> column is padded, so there the name starts
    // at the next word.
    item.name = item.kind == ItemKind::File ? line.mid(t[2].begin + t[2].text.size() + 1) : line.mid(t[3].begin);
    item.modified = zone.at(date, time);
    return true;
}

} // namespace

QList<QByteArray> listingLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

namespace {

void parseMlsdLine(const QByteArray &line, Listing &listing)
{
    // RFC 3659 7.2: facts end in ";" and one blank precedes the name, which may hold blanks and ";".
    const qsizetype gap = line.startsWith(' ') ? 0 : line.indexOf("; ");
    if (gap < 0) {
        listing.skipped.append({ line, QStringLiteral("no facts") });
        return;
    }
    ListItem item;
    item.name = line.mid(gap == 0 ? 1 : gap + 2);
    bool skip = false;
    for (const QByteArray &fact : line.left(gap).split(';')) {
        const qsizetype eq = fact.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        const QByteArray lowerValue = value.toLower();
        if (key == "type") {
            if (lowerValue == "cdir" || lowerValue == "pdir")
                skip = true;
            else if (lowerValue == "dir")
                item.kind = ItemKind::Directory;
            else if (lowerValue == "file")
                item.kind = ItemKind::File;
            else if (lowerValue == "os.unix=symlink" || lowerValue.startsWith("os.unix=slink")) {
                item.kind = ItemKind::Link;
                const qsizetype colon = value.indexOf(':');
                if (colon >= 0)
                    item.linkTarget = value.mid(colon + 1);
            } else
                item.kind = ItemKind::Other;
        } else if (key == "size" || key == "sizd") {
            item.size = number(value);
        } else if (key == "modify") {
            // YYYYMMDDHHMMSS[.sss] in UTC (RFC 3659 2.3).
            QDateTime modified
                = QDateTime::fromString(QString::fromLatin1(value.left(14)), QStringLiteral("yyyyMMddHHmmss"));
            modified.setTimeZone(QTimeZone::utc());
            item.modified = modified;
        }
    }
    if (!skip)
        accept(listing, std::move(item), line);
}

void parseListLine(const QByteArray &line, const QDateTime &now, const LocalZone &zone, Listing &listing)
{
    if (line.trimmed().isEmpty() || line.startsWith("total "))
        return;
    ListItem item;
    if (parseUnix(line, now, zone, item) || parseDos(line, zone, item))
        accept(listing, std::move(item), line);
    else
        listing.skipped.append({ line, QStringLiteral("unknown listing format") });
}

} // namespace

ListingReader::ListingReader(bool mlsd, const QDateTime &now)
    : m_mlsd(mlsd)
    , m_now(now)
    , m_zone(std::make_unique<const LocalZone>())
{
}

ListingReader::~ListingReader() = default;

void ListingReader::line(QByteArrayView text)
{
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return;
    const QByteArray line = text.toByteArray();
    if (m_mlsd)
        parseMlsdLine(line, m_listing);
    else
        parseListLine(line, m_now, *m_zone, m_listing);
}

void ListingReader::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            m_partial.append(bytes);
            return;
        }
        if (m_partial.isEmpty()) {
            line(bytes.first(end));
        } else {
            m_partial.append(bytes.first(end));
            line(m_partial);
            m_partial.clear();
        }
        bytes = bytes.sliced(end + 1);
    }
}

Listing ListingReader::finish()
{
    if (!m_partial.isEmpty()) {
        line(m_partial);
        m_partial.clear();
    }
    return std::move(m_listing);
}

Listing parseMlsd(const QList<QByteArray> &lines)
{
    ListingReader reader(true, {});
    for (const QByteArray &line : lines) {
        reader.feed(line);
        reader.feed("\n");
    }
    return reader.finish();
}

Listing parseList(const QList<QByteArray> &lines, const QDateTime &now)
{
    ListingReader reader(false, now);
    for (const QByteArray &line : lines) {
        reader.feed(line);
        reader.feed("\n");
    }
    return reader.finish();
}

} // namespace travesko::ftp
