#include "desktop/server_setup/ip_colour.h"

#include "common/system/ipv4.h"

#include <QPalette>

namespace travesko {

void colourBindAddress(QLineEdit *edit)
{
    QPalette palette = edit->palette();
    const bool valid = !isInvalidIPv4(edit->text()) || edit->text().trimmed() == QLatin1String("0.0.0.0");
    palette.setColor(QPalette::Text, valid ? QColor(40, 170, 40) : QColor(230, 40, 40));
    edit->setPalette(palette);
}

QString storedBindAddress(const QString &text, const QString &previous)
{
    // SECURITY: a typo must not widen the server to every interface; the
    // address it had stays.
    return isInvalidIPv4(text) ? previous : text.trimmed();
}

} // namespace travesko
