/*
 * Implements the trimming, integer, boolean, comparison and hex helpers. Integer parsing runs in
 * two stages. parseInteger skips blanks, the sign and a hex prefix and picks the magnitude limit;
 * parseMagnitude adds up the digits with an overflow check; the sign is then applied by unsigned
 * wrap-around. The Def variants and tryStrToBool are built on the try parsers.
 */
#include "platform/compat/delphi_strings.h"

#include <limits>

namespace travesko::compat {

namespace {

// Every control character and the space count as blanks.
bool isTrimmable(QChar c) { return c.unicode() <= 0x20; }

// Parses the text after optional blanks and sign; `limitPositive` is the largest
// magnitude allowed for a positive value (the negative side gets one more).
std::optional<quint64> parseMagnitude(QStringView digits, bool hex, quint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    const quint64 base = hex ? 16 : 10;
    quint64 value = 0;
    for (const QChar c : digits) {
        int digit = -1;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (hex && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (hex && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Checked before multiplying: value * base + digit stays within limit exactly when value
        // <= (limit - digit) / base, so the sum never wraps.
        if (value > (limit - static_cast<quint64>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<quint64>(digit);
    }
    return value;
}

template <typename T> std::optional<T> parseInteger(const QString &s)
{
    QStringView view(s);
    qsizetype i = 0;
    while (i < view.size() && isTrimmable(view[i]))
        ++i;
    bool negative = false;
    // The sign comes before the hex prefix, so "-$10" is -16 while "$-10" fails.
    if (i < view.size() && (view[i] == u'-' || view[i] == u'+')) {
        negative = view[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < view.size() && view[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < view.size() && view[i] == u'0' && (view[i + 1] == u'x' || view[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    const quint64 maxPositive = static_cast<quint64>(std::numeric_limits<T>::max());
    // Hex texts may spell the full unsigned range ("$FFFFFFFF" is -1).
    const quint64 limit = hex ? (maxPositive * 2 + 1) : (negative ? maxPositive + 1 : maxPositive);
    // Blanks after the digits are not skipped, so "12 " fails, as does an empty text or a lone
    // "$".
    const auto magnitude = parseMagnitude(view.mid(i), hex, limit);
    if (!magnitude)
        return std::nullopt;
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(*magnitude);
    if (negative)
        bits = static_cast<U>(U(0) - bits);
    return static_cast<T>(bits);
}

} // namespace

QString trimLeft(const QString &s)
{
    qsizetype start = 0;
    while (start < s.size() && isTrimmable(s[start]))
        ++start;
    return s.mid(start);
}

QString trimRight(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && isTrimmable(s[end - 1]))
        --end;
    return s.left(end);
}

QString trim(const QString &s) { return trimLeft(trimRight(s)); }

std::optional<int> tryStrToInt(const QString &s) { return parseInteger<int>(s); }

std::optional<qint64> tryStrToInt64(const QString &s) { return parseInteger<qint64>(s); }

int strToIntDef(const QString &s, int fallback) { return tryStrToInt(s).value_or(fallback); }

qint64 strToInt64Def(const QString &s, qint64 fallback) { return tryStrToInt64(s).value_or(fallback); }

std::optional<bool> tryStrToBool(const QString &s)
{
    const QString t = trim(s);
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // Numbers go through the 64-bit parser, so "2", "-1" and "$10" are true and "0x0" is false.
    if (const auto number = tryStrToInt64(t))
        return *number != 0;
    return std::nullopt;
}

bool strToBoolDef(const QString &s, bool fallback) { return tryStrToBool(s).value_or(fallback); }

QString boolToStr(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

int compareText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive); }

QString intToHex(qint64 value, int digits)
{
    // Negative values print as their 64-bit two's complement: -1 with 2 digits gives
    // "FFFFFFFFFFFFFFFF". digits only pads and never cuts.
    return QString::number(static_cast<quint64>(value), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace travesko::compat
