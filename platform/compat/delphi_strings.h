#pragma once
// String and number conversions with the semantics the settings files and the
// rule texts were written with (Trim, StrToInt, StrToBool ...).

#include <QString>
#include <QStringList>

#include <optional>

namespace travesko::compat {

// Removes every character up to U+0020 at both ends, and nothing else
// (no U+00A0, no U+0085: QString::trimmed() would take those too).
QString trim(const QString &s);
QString trimLeft(const QString &s);
QString trimRight(const QString &s);

// Integer texts: optional leading blanks, a sign, decimal digits or "$"/"0x"/"0X"
// followed by hex digits; nothing may follow. Out of range fails.
std::optional<int> tryStrToInt(const QString &s);
std::optional<qint64> tryStrToInt64(const QString &s);
int strToIntDef(const QString &s, int fallback);
qint64 strToInt64Def(const QString &s, qint64 fallback);

// "True"/"False" in any case, or a number: 0 is false, any other number true.
std::optional<bool> tryStrToBool(const QString &s);
bool strToBoolDef(const QString &s, bool fallback);
// Writes booleans the way the settings store keeps them: "1" and "0".
QString boolToStr(bool value);

// Case-insensitive comparisons as the settings store and masks use them.
bool sameText(const QString &a, const QString &b);
int compareText(const QString &a, const QString &b);

// Delphi's IntToHex: upper-case, padded with zeros to at least `digits`.
QString intToHex(qint64 value, int digits);

} // namespace travesko::compat
