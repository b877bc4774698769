/*
 * Supplies the main window's icons by rendering compiled-in SVG resources into pixmaps at fixed
 * sizes and caching each result under its resource path. Rule-list numbers are checked against
 * kRuleListImages, rule statuses map onto those numbers except Terminating, and the tray icon
 * reuses the program icon, greyed and cached under its own key when scanning is off.
 */
#include "desktop/status_icons.h"

#include "desktop/rule_display.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <array>

namespace travesko::desktop {

namespace {

constexpr std::array<int, 5> kSizes = { 16, 24, 32, 48, 64 };

QString listImageResource(int image) { return QStringLiteral(":/travesko/icons/status/image-%1.svg").arg(image); }

} // namespace

// Each resource is rendered only once, and an SVG that fails to load is cached as a null icon, so
// it is not tried again.
QIcon StatusIcons::rendered(const QString &resource) const
{
    const auto cached = m_cache.constFind(resource);
    if (cached != m_cache.cend())
        return *cached;
    QIcon icon;
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        // Pixmaps at the usual sizes, so menus, lists and the tray all get a
        // sharp picture without an SVG icon plug-in.
        for (int size : kSizes) {
            // Each pixmap is filled transparent before drawing, and the renderer scales the whole
            // drawing to the pixmap, so all five sizes show the same picture.
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    m_cache.insert(resource, icon);
    return icon;
}

QIcon StatusIcons::ruleListIcon(int image) const
{
    // A number outside the list, such as 6, gives a null icon without touching the resources.
    if (std::find(kRuleListImages.begin(), kRuleListImages.end(), image) == kRuleListImages.end())
        return {};
    return rendered(listImageResource(image));
}

QIcon StatusIcons::ruleStatusIcon(RuleStatus status) const
{
    switch (status) {
    case RuleStatus::Disabled:
        return ruleListIcon(kImageDisabled);
    case RuleStatus::NotScanning:
        return ruleListIcon(kImageNotScanning);
    case RuleStatus::OutsideWindow:
        return ruleListIcon(kImageOutsideWindow);
    case RuleStatus::Idle:
        return ruleListIcon(kImageIdle);
    case RuleStatus::Running:
        return ruleListIcon(kImageRunning);
    case RuleStatus::Terminating:
        // Terminating has no rule-list number, so its file is rendered directly.
        return rendered(QStringLiteral(":/travesko/icons/status/status-5.svg"));
    case RuleStatus::Held:
        return ruleListIcon(kImageHeld);
    case RuleStatus::IdleWithError:
        return ruleListIcon(kImageError);
    default:
        return {};
    }
}

QIcon StatusIcons::applicationIcon() const { return rendered(QStringLiteral(":/travesko/icons/travesko.svg")); }

QIcon StatusIcons::trayIcon(bool scanningOn) const
{
    QIcon normal = applicationIcon();
    if (scanningOn)
        return normal;
    // The key cannot clash with a resource path, because every resource path starts with ":/".
    const QString key = QStringLiteral("tray-off");
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.cend())
        return *cached;
    QIcon greyed;
    // The Disabled mode of the rendered program icon supplies the grey, at the same five sizes.
    for (int size : kSizes)
        greyed.addPixmap(normal.pixmap(size, size, QIcon::Disabled));
    m_cache.insert(key, greyed);
    return greyed;
}

} // namespace travesko::desktop
