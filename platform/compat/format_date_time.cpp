/*
 * Formats dates and times with Delphi-style format letters and a FormatSettings table of
 * separators, names and sub-formats. formatDateTime splits the value into plain fields once, and
 * append walks the format from left to right. It turns each run of a letter into a field and
 * follows the c, t, ddddd and dddddd tokens into the settings' own formats, up to a depth limit.
 * FormatSettings comes either from fixed English names (invariant) or from a QLocale, whose Qt
 * format strings fromQtFormat rewrites into these letters. system() builds the locale version once
 * and caches it.
 */
#include "platform/compat/format_date_time.h"

namespace travesko::compat {

namespace {

struct Parts {
    // dayOfWeek is an index into the day-name lists, which start at Sunday.
    int year, month, day, hour, minute, second, msec, dayOfWeek; // dayOfWeek: 0 = Sunday
    // False only at exactly midnight; the c token then prints the date alone.
    bool hasTime;
};

Parts split(const QDateTime &value)
{
    const QDate d = value.date();
    const QTime t = value.time();
    // Qt's Sunday is 7, so % 7 maps it to 0 and leaves Monday to Saturday as 1 to 6.
    return { d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), d.dayOfWeek() % 7,
        t.msecsSinceStartOfDay() != 0 };
}

// Pads to at least `digits`; a longer number is kept whole, so year 12345 with 4 gives "12345".
QString number(int value, int digits) { return QString::number(value).rightJustified(digits, QLatin1Char('0')); }

char16_t upper(QChar c)
{
    const char16_t u = c.unicode();
    // Only ASCII letters are folded, so format letters match in either case without any locale
    // rules.
    return (u >= u'a' && u <= u'z') ? char16_t(u - 32) : u;
}

bool startsWithCI(QStringView text, qsizetype at, QLatin1String what)
{
    return text.mid(at).startsWith(what, Qt::CaseInsensitive);
}

// True when an am/pm marker stands anywhere from `at` on (outside quotes): then
// "h" is the 12-hour clock.
bool uses12HourClock(QStringView format, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at; i < format.size(); ++i) {
        const QChar c = format[i];
        // Inside quotes only the closing quote matters, so a quoted "am/pm" does not switch the
        // clock.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            continue;
        }
        // The search starts after the hour run, so "h am/pm" uses the 12-hour clock, while a
        // marker written only before the hour does not.
        if ((c == u'a' || c == u'A')
            && (startsWithCI(format, i, QLatin1String("am/pm")) || startsWithCI(format, i, QLatin1String("a/p"))
                || startsWithCI(format, i, QLatin1String("ampm"))))
            return true;
    }
    return false;
}

void append(QString &out, QStringView format, const Parts &p, const FormatSettings &fs, int depth)
{
    // A settings format that refers to itself, such as a short date format that contains "c",
    // stops after two levels instead of recursing without end.
    if (depth > 2)
        return;
    char16_t lastToken = 0;
    qsizetype i = 0;
    const qsizetype n = format.size();
    auto countRun = [&](QChar starter) {
        qsizetype count = 1;
        // Consumes the rest of the run after the starter, ignoring case, so "Mm" is a single
        // two-letter month run.
        while (i < n && upper(format[i]) == upper(starter)) {
            ++i;
            ++count;
        }
        return static_cast<int>(count);
    };
    while (i < n) {
        const QChar starter = format[i++];
        char16_t token = upper(starter);
        if (token >= u'A' && token <= u'Z') {
            // "m" straight after an hour (letters between count, other characters do not) is minutes.
            if (token == u'M' && lastToken == u'H')
                token = u'N';
            // lastToken holds the previous letter, so in "hh:mm" the mm becomes minutes, while in
            // "mm/dd" it stays the month.
            lastToken = token;
        }
        switch (token) {
        case u'Y': {
            const int count = countRun(starter);
            // Example: year 2024 gives "24" for y or yy and "2024" for yyy or more.
            out += count <= 2 ? number(p.year % 100, 2) : number(p.year, 4);
            break;
        }
        case u'M': {
            const int count = countRun(starter);
            // One or two m give the number, three give the short name, four or more the long name.
            // value() gives an empty string for an index outside the list.
            if (count <= 2)
                out += number(p.month, count);
            else if (count == 3)
                out += fs.shortMonthNames.value(p.month - 1);
            else
                out += fs.longMonthNames.value(p.month - 1);
            break;
        }
        case u'D': {
            const int count = countRun(starter);
            // d and dd give the day of the month, ddd and dddd the weekday names, ddddd the short
            // date format, and six or more the long date format.
            if (count <= 2)
                out += number(p.day, count);
            else if (count == 3)
                out += fs.shortDayNames.value(p.dayOfWeek);
            else if (count == 4)
                out += fs.longDayNames.value(p.dayOfWeek);
            else if (count == 5)
                append(out, fs.shortDateFormat, p, fs, depth + 1);
            else
                append(out, fs.longDateFormat, p, fs, depth + 1);
            break;
        }
        case u'H': {
            const int count = countRun(starter);
            int hour = p.hour;
            // Example: with "h:nn am/pm", 00:30 prints 12 and 13:05 prints 1.
            if (uses12HourClock(format, i)) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            // Three or more h still give two digits.
            out += number(hour, count > 2 ? 2 : count);
            break;
        }
        case u'N': {
            const int count = countRun(starter);
            out += number(p.minute, count > 2 ? 2 : count);
            break;
        }
        case u'S': {
            const int count = countRun(starter);
            out += number(p.second, count > 2 ? 2 : count);
            break;
        }
        case u'Z': {
            const int count = countRun(starter);
            out += number(p.msec, count > 3 ? 3 : count);
            break;
        }
        case u'T': {
            const int count = countRun(starter);
            append(out, count == 1 ? fs.shortTimeFormat : fs.longTimeFormat, p, fs, depth + 1);
            break;
        }
        case u'C': {
            // The run's length is ignored: any number of c gives the same output.
            countRun(starter);
            append(out, fs.shortDateFormat, p, fs, depth + 1);
            if (p.hasTime) {
                out += QLatin1Char(' ');
                append(out, fs.longTimeFormat, p, fs, depth + 1);
            }
            break;
        }
        case u'A': {
            const qsizetype at = i - 1;
            // Example: at 14:00, "am/pm" gives "pm" from offset 3 and "AM/PM" gives "PM"; before
            // noon the first two characters are used.
            if (startsWithCI(format, at, QLatin1String("am/pm"))) {
                // The marker keeps the case it is written in.
                out += format.mid(p.hour >= 12 ? at + 3 : at, 2);
                i = at + 5;
            } else if (startsWithCI(format, at, QLatin1String("a/p"))) {
                // Gives the single letter before or after the slash, in the case it is written.
                out += format.mid(p.hour >= 12 ? at + 2 : at, 1);
                i = at + 3;
            } else if (startsWithCI(format, at, QLatin1String("ampm"))) {
                out += p.hour >= 12 ? fs.timePMString : fs.timeAMString;
                i = at + 4;
            } else {
                // An a that does not start a marker is copied as it is.
                out += starter;
            }
            break;
        }
        case u'/':
            out += fs.dateSeparator;
            break;
        case u':':
            out += fs.timeSeparator;
            break;
        case u'"':
        case u'\'': {
            // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
            // format.
            const qsizetype end = format.indexOf(starter, i);
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i, stop - i);
            i = end < 0 ? n : end + 1;
            break;
        }
        default:
            out += starter;
            break;
        }
    }
}

// Qt's date-format letters into ours: M -> m (month), m -> n (minutes), H -> h, AP -> ampm.
QString fromQtFormat(const QString &qt)
{
    QString out;
    QChar quote;
    for (qsizetype i = 0; i < qt.size(); ++i) {
        const QChar c = qt[i];
        if (c == u'\'') {
            out += c;
            // The quotes are kept, since append also treats ' as a quote.
            quote = quote.isNull() ? c : QChar();
            continue;
        }
        if (!quote.isNull()) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'M':
            out += QLatin1Char('m');
            break;
        case u'm':
            out += QLatin1Char('n');
            break;
        case u'H':
            out += QLatin1Char('h');
            break;
        case u'A':
        case u'a':
            if (i + 1 < qt.size() && (qt[i + 1] == u'P' || qt[i + 1] == u'p')) {
                out += QLatin1String("ampm");
                ++i;
            } else {
                out += c;
            }
            break;
        case u't':
            // The zone letter is dropped, and the trimmed() below removes a space it leaves at
            // either end.
            break; // time zone: not ours
        default:
            out += c;
            break;
        }
    }
    return out.trimmed();
}

QChar firstSeparator(const QString &format, QChar fallback)
{
    QChar quote;
    for (const QChar c : format) {
        if (c == u'\'') {
            quote = quote.isNull() ? c : QChar();
            continue;
        }
        // Takes the first character outside quotes that is neither a letter nor a space:
        // "dd.MM.yyyy" gives '.', and a format with none uses the fallback.
        if (quote.isNull() && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

const QStringList kShortMonths = { QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
    QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec") };
const QStringList kLongMonths = { QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
    QStringLiteral("April"), QStringLiteral("May"), QStringLiteral("June"), QStringLiteral("July"),
    QStringLiteral("August"), QStringLiteral("September"), QStringLiteral("October"), QStringLiteral("November"),
    QStringLiteral("December") };
const QStringList kShortDays = { QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
    QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat") };
const QStringList kLongDays = { QStringLiteral("Sunday"), QStringLiteral("Monday"), QStringLiteral("Tuesday"),
    QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday") };

} // namespace

FormatSettings FormatSettings::invariant()
{
    FormatSettings fs;
    fs.shortMonthNames = kShortMonths;
    fs.longMonthNames = kLongMonths;
    fs.shortDayNames = kShortDays;
    fs.longDayNames = kLongDays;
    return fs;
}

FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    // The C locale uses the fixed English names rather than asking Qt.
    if (locale.language() == QLocale::C)
        return invariant();
    FormatSettings fs;
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    fs.dateSeparator = firstSeparator(shortDate, QLatin1Char('/'));
    fs.timeSeparator = firstSeparator(shortTime, QLatin1Char(':'));
    // The separators are written as "/" and ":" so that they follow the settings above.
    auto withSeparators = [&fs](QString f) {
        f = fromQtFormat(f);
        QString out;
        bool inQuote = false;
        for (const QChar c : f) {
            if (c == u'\'')
                inQuote = !inQuote;
            // A date separator of ':' is not turned into '/', so it falls through to the
            // time-separator check instead.
            if (!inQuote && c == fs.dateSeparator && c != u':')
                out += QLatin1Char('/');
            else if (!inQuote && c == fs.timeSeparator)
                out += QLatin1Char(':');
            else
                out += c;
        }
        return out;
    };
    fs.shortDateFormat = withSeparators(shortDate);
    fs.longDateFormat = fromQtFormat(locale.dateFormat(QLocale::LongFormat));
    fs.shortTimeFormat = withSeparators(shortTime);
    // The long time of a locale carries a time-zone name in Qt; hours, minutes and seconds are enough.
    fs.longTimeFormat = withSeparators(locale.timeFormat(QLocale::LongFormat));
    fs.timeAMString = locale.amText();
    fs.timePMString = locale.pmText();
    for (int m = 1; m <= 12; ++m) {
        fs.shortMonthNames << locale.monthName(m, QLocale::ShortFormat);
        fs.longMonthNames << locale.monthName(m, QLocale::LongFormat);
    }
    for (int d = 0; d < 7; ++d) {
        // Index 0 is Sunday here, and Qt numbers Sunday as 7.
        const int qtDay = d == 0 ? 7 : d;
        fs.shortDayNames << locale.dayName(qtDay, QLocale::ShortFormat);
        fs.longDayNames << locale.dayName(qtDay, QLocale::LongFormat);
    }
    return fs;
}

const FormatSettings &FormatSettings::system()
{
    // Built on first use and never rebuilt, so a later change of the system locale is not picked
    // up.
    static const FormatSettings settings = fromLocale(QLocale::system());
    return settings;
}

QString formatDateTime(const QString &format, const QDateTime &value, const FormatSettings &settings)
{
    QString out;
    append(out, format, split(value), settings, 0);
    return out;
}

QString formatDateTime(const QString &format, SerialDateTime value, const FormatSettings &settings)
{
    // The double becomes local wall-clock fields first, as fromDateTime gives them.
    return formatDateTime(format, fromDateTime(value), settings);
}

QString dateTimeToStr(const QDateTime &value, const FormatSettings &settings)
{
    // c gives the short date, then a space and the long time unless the time is exactly midnight.
    return formatDateTime(QStringLiteral("c"), value, settings);
}

} // namespace travesko::compat
