#pragma once
// The colour of a bind-address field in the server setup dialogs: red while
// the text is neither a dotted IPv4 address nor "0.0.0.0", green otherwise.
// Readable on light and dark palettes alike.

#include <QLineEdit>

namespace travesko {

void colourBindAddress(QLineEdit *edit);
// An address the hosts store: trimmed, or `previous` for one that is not a
// dotted IPv4 address (never "0.0.0.0", all interfaces, by mistake).
QString storedBindAddress(const QString &text, const QString &previous);

} // namespace travesko
