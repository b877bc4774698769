#pragma once
// FormatDateTime with the format codes the operators' setups are written in:
//   d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm (month,
//   but minutes right after h or hh), yy yyyy, h hh, n nn (minutes), s ss, z zzz,
//   t (short time) tt (long time), c (short date + long time), am/pm a/p ampm,
//   "/" date separator, ":" time separator, '...' and "..." literals.
// Qt's own codes differ ("MM" month, "mm" minutes), so nothing here goes through them.

#include "platform/compat/date_time.h"

#include <QLocale>
#include <QString>
#include <QStringList>

namespace travesko::compat {

struct FormatSettings {
    QChar dateSeparator = QLatin1Char('/');
    QChar timeSeparator = QLatin1Char(':');
    QString shortDateFormat = QStringLiteral("m/d/yyyy");
    QString longDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    QString shortTimeFormat = QStringLiteral("h:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");
    QStringList shortMonthNames; // 12 entries
    QStringList longMonthNames; // 12 entries
    QStringList shortDayNames; // 7 entries, Sunday first
    QStringList longDayNames; // 7 entries, Sunday first

    // English names and the formats above.
    static FormatSettings invariant();
    // Separators, formats and names of a locale, translated into the codes above.
    static FormatSettings fromLocale(const QLocale &locale);
    // fromLocale(QLocale::system()), computed once.
    static const FormatSettings &system();
};

QString formatDateTime(
    const QString &format, SerialDateTime value, const FormatSettings &settings = FormatSettings::system());
QString formatDateTime(
    const QString &format, const QDateTime &value, const FormatSettings &settings = FormatSettings::system());

// Short date, a blank and the long time; the time is left out at exactly 00:00:00
// (DateTimeToStr).
QString dateTimeToStr(const QDateTime &value, const FormatSettings &settings = FormatSettings::system());

} // namespace travesko::compat
