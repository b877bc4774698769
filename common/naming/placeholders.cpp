/*
 * Parses option texts ("%XX:parameter") and computes one option's value for a file. optionValue
 * picks the code, takes its raw value (sub-folder, name parts, a date or an MP3 tag), applies any
 * character range, and passes every value that comes from a file or tag through safeName or
 * safeSubDir. The result can therefore not hold "." or ".." as a folder name. Date options take
 * their format from the parameter after moving the date by each [Inc...] modifier, and fall back
 * to the locale's short date. The helpers are public so that setup checks such as
 * hasValidParameter and isKnownOption can reuse the parsing.
 */
#include "common/naming/placeholders.h"

#include "common/naming/mp3_tags.h"
#include "common/naming/placeholder_codes.h"
#include "platform/compat/delphi_strings.h"

#include <QDateTime>

namespace travesko {

using compat::trim;

namespace {

QString code(const char16_t *text) { return QString::fromUtf16(text); }

// The characters a date format may not hold: they are not allowed in folder
// names on the systems the setups were written for, and ":" closes a parameter.
bool hasForbiddenDateChar(const QString &format)
{
    static const QString forbidden = QStringLiteral("\"*:<>?|");
    for (const QChar c : format) {
        if (forbidden.contains(c))
            return true;
    }
    return false;
}

// A serial date-time as its wall-clock fields in a zone without daylight saving, so that
// adding minutes or days never lands in a skipped or repeated local hour.
QDateTime wallClock(compat::SerialDateTime value)
{
    const QDateTime local = compat::fromDateTime(value);
    // The local wall-clock fields are kept as they are but labelled UTC, so date arithmetic
    // ignores daylight-saving jumps.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

// Applies one lower-cased modifier part ("[incday-1]") to the date; unknown parts
// leave it alone. Returns false for a part that is not a modifier.
bool applyModifier(const QString &part, QDateTime &date)
{
    static const QLatin1String keywords[] = { QLatin1String("[incminute"), QLatin1String("[incday"),
        QLatin1String("[incmonth"), QLatin1String("[incyear") };
    // Keywords are searched anywhere in the part, in the order minute, day, month, year.
    // "[incday+1]" is found at the second keyword.
    for (int k = 0; k < 4; ++k) {
        const qsizetype at = part.indexOf(keywords[k]);
        if (at < 0)
            continue;
        // The text after the keyword, less one trailing "]", is the amount: "[incday-1]" gives
        // "-1". An unreadable amount gives 0 and leaves the date unmoved.
        QString number = part.mid(at + keywords[k].size());
        if (number.endsWith(QLatin1Char(']')))
            number.chop(1);
        const int n = compat::strToIntDef(number, 0);
        QDateTime moved;
        switch (k) {
        case 0:
            // The minutes are widened to qint64 before multiplying by 60, so a large n cannot
            // overflow int.
            moved = date.addSecs(qint64(n) * 60);
            break;
        case 1:
            moved = date.addDays(n);
            break;
        case 2:
            moved = date.addMonths(n);
            break; // clamps to the month's last day
        default:
            moved = date.addYears(n);
            break;
        }
        // Arithmetic past the calendar's ends keeps the date as it was.
        if (moved.isValid() && moved.date().year() >= 1 && moved.date().year() <= 9999)
            date = moved;
        // Returns true even when the move was refused or the amount was 0, so the caller still
        // strips the part from the format.
        return true;
    }
    return false;
}

Error refused(const QString &option, const QString &value)
{
    return makeError(ErrorCode::AccessDenied,
        QStringLiteral("Placeholder %1: the value \"%2\" would leave the destination folder").arg(option, value));
}

// The sub-folder value made safe: "\" inside a folder name becomes "_" (it is a
// separator elsewhere), empty parts are dropped, "." and ".." are refused.
Result<QString> safeSubDir(const QString &option, const QString &value)
{
    QStringList parts;
    // Splitting skips empty parts, so "a//b/" becomes "a/b". "x/../y" is refused, because each
    // part is checked before "\" is replaced.
    for (const QString &part : value.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (isDotName(part))
            return refused(option, value);
        parts << replaceFolderSeparators(part);
    }
    return parts.join(QLatin1Char('/'));
}

// A value from a file name or tag made safe: no separators, no "." or "..".
Result<QString> safeName(const QString &option, const QString &value)
{
    const QString safe = replaceFolderSeparators(value);
    if (isDotName(safe))
        return refused(option, value);
    return safe;
}

QString ranged(const QString &option, const QString &value)
{
    // A missing or invalid range keeps the whole value.
    const auto range = getOptionRange(option);
    return range ? applyOptionRange(value, *range) : value;
}

} // namespace

QString getOptionParam(const QString &option)
{
    QString text = option;
    // "%FN:1-3:" first loses its closing ":", leaving "%FN:1-3", and mid(4) then gives "1-3".
    // "%SD:" shrinks to "%SD" and gives an empty parameter.
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    if (text.size() <= 4)
        return {};
    QString param = text.mid(4);
    if (param.startsWith(QLatin1Char(':')))
        param.remove(0, 1);
    return param;
}

std::optional<OptionRange> getOptionRange(const QString &option)
{
    const QString param = getOptionParam(option);
    const qsizetype dash = param.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    const auto first = compat::tryStrToInt(param.left(dash));
    const auto last = compat::tryStrToInt(param.mid(dash + 1));
    // "3-5" gives {3, 5}. "5-3", "0-2" and "-2" (empty first number) give nothing.
    if (!first || !last || *first == 0 || *last == 0 || *last < *first)
        return std::nullopt;
    return OptionRange { *first, *last };
}

QString applyOptionRange(const QString &value, const OptionRange &range)
{
    if (range.first < 1 || range.last < range.first)
        return value;
    // {2, 4} on "abcdef" takes mid(1, 3) = "bcd". The length is computed in qsizetype so last -
    // first + 1 cannot overflow int.
    return value.mid(range.first - 1, qsizetype(range.last) - range.first + 1);
}

QStringList getOptionModifiers(const QString &format)
{
    const QString text = trim(format);
    QStringList parts;
    qsizetype from = 0;
    while (true) {
        // A "[" without a later "]" ends the scan; text outside brackets is ignored.
        const qsizetype open = text.indexOf(QLatin1Char('['), from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        parts << text.mid(open, close - open + 1);
        from = close + 1;
    }
    return parts;
}

std::optional<QString> getOptionDate(
    const QString &option, compat::SerialDateTime date, const compat::FormatSettings &settings)
{
    QString format = getOptionParam(option);
    // The check runs on the raw parameter, modifiers included, so a ":" anywhere in it rejects the
    // whole option.
    if (hasForbiddenDateChar(format))
        return std::nullopt;
    QDateTime value = wallClock(date);
    if (!format.isEmpty()) {
        for (const QString &part : getOptionModifiers(format)) {
            // Bracket parts that are not modifiers stay in the format. Each applied modifier
            // removes its first case-insensitive occurrence: "[IncDay-1]yyyymmdd" moves back one
            // day and formats with "yyyymmdd".
            if (applyModifier(part.toLower(), value)) {
                const qsizetype at = format.indexOf(part, 0, Qt::CaseInsensitive);
                if (at >= 0)
                    format.remove(at, part.size());
            }
        }
    }
    // An empty format, also one that held nothing but modifiers, is the short date.
    if (format.isEmpty())
        format = settings.shortDateFormat;
    return compat::formatDateTime(format, value, settings);
}

bool isRangeOption(const QString &option)
{
    const QString c = getOptionCode(option);
    return c == code(placeholder::kInputSubDir) || c == code(placeholder::kFileName)
        || c == code(placeholder::kFileNameWithoutExt);
}

bool isDateOption(const QString &option)
{
    const QString c = getOptionCode(option);
    return c == code(placeholder::kSystemDate) || c == code(placeholder::kFileDate);
}

bool hasValidParameter(const QString &option, const PlaceholderEnv &env)
{
    if (isRangeOption(option))
        return getOptionRange(option).has_value();
    // The current time is used only to test that the format yields a value.
    if (isDateOption(option))
        return getOptionDate(option, compat::nowDateTime(env.clock), env.formatSettings).has_value();
    return false;
}

bool isKnownOption(const QString &option, const QStringList &list)
{
    const QString code = getOptionCode(option);
    // A trimmed option shorter than three characters can never match a row.
    if (code.size() < 3)
        return false;
    for (const QString &row : list) {
        if (getOptionCode(row).compare(code, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString fileNameWithoutExt(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name whose only "." is its first character: ".profile" stays whole,
    // "a.tar.gz" gives "a.tar".
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString fileExtNoDot(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    // "a..txt" gives "..txt" and then "txt"; "name." gives empty.
    QString ext = fileName.mid(dot);
    qsizetype dots = 0;
    while (dots < ext.size() && ext[dots] == u'.')
        ++dots;
    return ext.mid(dots);
}

QString inputSubDir(const QString &readDir, const QString &inputDirectory)
{
    QString dir = inputDirectory;
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    // readDir "/src" or "/src/" both give base 5, so "/src/a/b/" becomes "a/b" and "/src" becomes
    // empty.
    const qsizetype base = readDir.endsWith(QLatin1Char('/')) ? readDir.size() : readDir.size() + 1;
    return dir.size() > base ? dir.mid(base) : QString();
}

QString replaceFolderSeparators(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return out;
}

bool isDotName(const QString &name)
{
    const QString t = trim(name);
    return t == QLatin1String(".") || t == QLatin1String("..");
}

Result<QString> optionValue(
    const QString &option, const PlaceholderFile &file, const PlaceholderEnv &env, const Trace &trace)
{
    const QString c = getOptionCode(option);
    if (c == code(placeholder::kInputSubDir)) {
        trace(QStringLiteral(" Input Subdir option"));
        trace(QStringLiteral(" Input Subdir option, ReadDir: ") + file.readDir);
        trace(QStringLiteral(" Input Subdir option, ReadSubDir: ") + file.inputDirectory);
        // The range is taken before the check, so that a cut cannot make a ".." either.
        auto value = safeSubDir(option, ranged(option, inputSubDir(file.readDir, file.inputDirectory)));
        if (value)
            trace(QStringLiteral(" Input Subdir option, Result: ") + value.value());
        return value;
    }
    if (c == code(placeholder::kFileName))
        return safeName(option, ranged(option, file.fileName));
    if (c == code(placeholder::kFileNameWithoutExt))
        return safeName(option, ranged(option, fileNameWithoutExt(file.fileName)));
    if (c == code(placeholder::kFileExt))
        return safeName(option, fileExtNoDot(file.fileName));
    // An invalid date format yields an empty value rather than an error.
    if (c == code(placeholder::kSystemDate) || c == code(placeholder::kFileDate)) {
        const compat::SerialDateTime date
            = c == code(placeholder::kSystemDate) ? compat::nowDateTime(env.clock) : file.fileDate;
        return getOptionDate(option, date, env.formatSettings).value_or(QString());
    }
    // Only an all-upper-case MP3 code is expanded; "%mt" falls through to the empty value.
    if (isMp3Option(c) && c == c.toUpper()) {
        QString value;
        const QString tagFile = file.inputFileName.isEmpty() ? file.fileName : file.inputFileName;
        getMP3Info(trace, c, value, file.inputDirectory, tagFile);
        return safeName(option, value);
    }
    // Unknown codes, and %ID, %OD and %ON, give an empty value here.
    return QString();
}

} // namespace travesko
