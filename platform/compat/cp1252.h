#pragma once
// Code page 1252 ("ANSI" on Western systems). The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 ... U+009D and back, so
// every byte string survives a round trip.

#include <QByteArray>
#include <QString>

namespace travesko::compat {

QString fromCp1252(const QByteArray &bytes);
// Characters the code page cannot hold become '?' and clear *ok when given.
QByteArray toCp1252(const QString &text, bool *ok = nullptr);

} // namespace travesko::compat
