/*
 * Expands a printf-like format string against a list of typed script values and returns either the
 * text or an InvalidArgument error that quotes the whole format. formatText walks the format once
 * and copies plain characters as they are. At each '%' it reads an optional '-', a width and a
 * '.precision', then takes the next argument in order. Each conversion checks the argument's
 * TypeKind before converting it, and pad and thousands then adjust the converted piece.
 */
#include "platform/script/script_format.h"

#include <QLocale>

#include <cmath>

namespace travesko::script {

namespace {

Error formatError(const QString &format)
{
    return makeError(
        ErrorCode::InvalidArgument, QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

// Width is only a minimum, so a longer piece comes back whole and is never cut; left puts the
// spaces after the text, otherwise they go before it.
QString pad(const QString &s, int width, bool left)
{
    if (s.size() >= width)
        return s;
    return left ? s.leftJustified(width) : s.rightJustified(width);
}

QString thousands(const QString &digits)
{
    // digits: an optional "-" then the integer part, then the fraction from ".".
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? digits : digits.left(dot);
    const QString rest = dot < 0 ? QString() : digits.mid(dot);
    const bool neg = whole.startsWith(QLatin1Char('-'));
    if (neg)
        whole.remove(0, 1);
    // Commas are inserted from the right so that the earlier indexes stay valid: '1234567' gets
    // one at 4, then one at 1, giving '1,234,567'; three digits or fewer get none.
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(','));
    return (neg ? QStringLiteral("-") : QString()) + whole + rest;
}

} // namespace

Result<QString> formatText(const QString &format, const std::vector<FormatArg> &args)
{
    QString out;
    // Index of the next argument to use; each conversion takes exactly one, and arguments left
    // over at the end are ignored.
    std::size_t next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            continue;
        }
        // A '%' as the last character has no conversion letter to read, so the format is rejected.
        if (++i >= format.size())
            return formatError(format);
        if (format.at(i) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            continue;
        }
        bool left = false;
        int width = 0;
        int precision = -1;
        if (format.at(i) == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        // Width digits stop being read once width reaches 10000, and precision digits once
        // precision reaches 1000; any further digit is then read as the conversion letter and
        // rejected.
        while (i < format.size() && format.at(i).isDigit() && width < 10000)
            width = width * 10 + format.at(i++).digitValue();
        if (i < format.size() && format.at(i) == QLatin1Char('.')) {
            precision = 0;
            ++i;
            while (i < format.size() && format.at(i).isDigit() && precision < 1000)
                precision = precision * 10 + format.at(i++).digitValue();
        }
        // Running out of format or out of arguments in the middle of a specifier is an error, so
        // both '%5' and a '%d' with no argument left fail.
        if (i >= format.size() || next >= args.size())
            return formatError(format);
        const FormatArg &a = args[next++];
        // Conversion letters are case-insensitive, so '%D' acts as '%d'.
        const char16_t kind = format.at(i).toLower().unicode();
        const bool isInt = a.kind == TypeKind::Integer;
        const bool isNum = isInt || a.kind == TypeKind::Double;
        QString piece;
        switch (kind) {
        case 'd':
        case 'u':
            if (!isInt)
                return formatError(format);
            piece = QString::number(a.value.asInt());
            // For integers, precision is a minimum digit count, with the zeros placed after the
            // sign: '%.3d' of -7 gives '-007'.
            if (precision > 0) {
                const bool neg = piece.startsWith(QLatin1Char('-'));
                QString digits = neg ? piece.mid(1) : piece;
                digits = digits.rightJustified(precision, QLatin1Char('0'));
                piece = (neg ? QStringLiteral("-") : QString()) + digits;
            }
            break;
        case 'x':
            if (!isInt)
                return formatError(format);
            // Negative integers print as their 64-bit two's-complement pattern, in uppercase hex.
            piece = QString::number(static_cast<quint64>(a.value.asInt()), 16).toUpper();
            if (precision > 0)
                piece = piece.rightJustified(precision, QLatin1Char('0'));
            break;
        case 's':
            if (a.kind != TypeKind::String && a.kind != TypeKind::Char)
                return formatError(format);
            piece = a.value.asString();
            // For strings, precision is a maximum length: '%.3s' of 'abcdef' gives 'abc'.
            if (precision >= 0)
                piece = piece.left(precision);
            break;
        case 'f':
        case 'n':
        case 'm':
            if (!isNum)
                return formatError(format);
            // Fixed notation uses two decimals by default; 'n' and 'm' also add comma grouping, so
            // '%n' of 1234.5 gives '1,234.50'.
            piece = QString::number(a.value.asDouble(), 'f', precision < 0 ? 2 : precision);
            if (kind != 'f')
                piece = thousands(piece);
            break;
        case 'e':
            if (!isNum)
                return formatError(format);
            // Precision counts significant digits, so one fewer digit goes after the point: '%.3e'
            // of 1234.5 gives '1.23E+03'.
            piece = QString::number(a.value.asDouble(), 'E', precision < 0 ? 14 : std::max(0, precision - 1));
            break;
        case 'g':
            if (!isNum)
                return formatError(format);
            // 'G' uses 15 significant digits unless a precision is given.
            piece = QString::number(a.value.asDouble(), 'G', precision < 0 ? 15 : precision);
            break;
        default:
            return formatError(format);
        }
        // Padding comes after any precision or grouping, so the width also counts the sign and the
        // commas.
        out += pad(piece, width, left);
    }
    return out;
}

} // namespace travesko::script
