/*
 * Renders SVG resources into icons at 16, 24 and 32 pixels, cached per resource name for the
 * program's run; ruleImage and hostImage map image numbers to resource names, and RowText and
 * RowImage split a "text;image" row.
 */
#include "remote_client/rc_icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace travesko::rc {

namespace {

QIcon rendered(const QString &resource)
{
    static QHash<QString, QIcon> cache;
    if (const auto it = cache.constFind(resource); it != cache.constEnd())
        return *it;
    QIcon icon;
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        for (const int size : { 16, 24, 32 }) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    // A resource that does not load is cached as a null icon as well, so it is tried only once.
    cache.insert(resource, icon);
    return icon;
}

} // namespace

QIcon ruleImage(int image)
{
    switch (image) {
    case 3:
    case 4:
    case 5:
    case 21:
    case 22:
    case 28:
    case 33:
        // Only these rule numbers have pictures; any other gives a null icon.
        return rendered(QStringLiteral(":/travesko_rc/image-%1.svg").arg(image));
    default:
        return {};
    }
}

QIcon hostImage(int image)
{
    if (image == 3)
        return rendered(QStringLiteral(":/travesko_rc/host-connected.svg"));
    if (image == 0)
        return rendered(QStringLiteral(":/travesko_rc/host-disconnected.svg"));
    return {};
}

QIcon applicationImage() { return rendered(QStringLiteral(":/travesko_rc/travesko.svg")); }

QString RowText(const QString &row)
{
    const qsizetype semicolon = row.indexOf(u';');
    return semicolon < 0 ? row : row.left(semicolon);
}

int RowImage(const QString &row)
{
    const qsizetype semicolon = row.indexOf(u';');
    if (semicolon < 0)
        return -1;
    bool ok = false;
    // After the first ";", e.g. "Rule; 21 " gives 21, while "a;b;5" gives -1 because "b;5" is no
    // number.
    const int image = row.mid(semicolon + 1).trimmed().toInt(&ok);
    return ok ? image : -1;
}

} // namespace travesko::rc
