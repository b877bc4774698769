/*
 * Reads the text once from left to right, counting the dot-separated groups and each group's
 * digits and value, and refuses it at the first character that breaks the dotted form.
 */
#include "common/system/ipv4.h"

#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

constexpr qsizetype kMaxLength = 15; // "255.255.255.255"
constexpr int kGroups = 4;
constexpr int kMaxGroupDigits = 3;
constexpr int kGroupLimit = 256;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

} // namespace

bool isInvalidIPv4(const QString &text)
{
    // Our own reader: QHostAddress accepts forms such as "1.2.3" or "0x7f.1"
    // that a bind address field must refuse.
    const QString address = compat::trim(text);
    if (address.isEmpty() || address.size() > kMaxLength || address.startsWith(QLatin1Char('.')))
        return true;
    int groups = 1;
    int digits = 0;
    int value = 0;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        if (c == QLatin1Char('.')) {
            // A dot must be followed by a digit, so "1..2.3" and a trailing "1.2.3." are both
            // refused.
            if (i + 1 >= address.size() || !isDigit(address.at(i + 1)))
                return true;
            ++groups;
            digits = 0;
            value = 0;
        } else if (isDigit(c)) {
            value = value * 10 + (c.unicode() - u'0');
            // The value grows with each digit: "256" reaches 256 and is refused, as is a fourth
            // digit as in "0001".
            if (++digits > kMaxGroupDigits || value >= kGroupLimit)
                return true;
        } else {
            return true;
        }
    }
    return groups != kGroups;
}

} // namespace travesko
