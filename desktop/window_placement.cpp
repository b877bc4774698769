#include "desktop/window_placement.h"

#include "platform/ini/ini_file.h"

#include <algorithm>

namespace travesko::desktop {

namespace {

const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");
const QString kWindowState = QStringLiteral("WindowState");
constexpr int kStateNormal = 0;
constexpr int kStateMaximized = 2;
constexpr int kMissing = -1;

} // namespace

std::optional<WindowPlacement> ReadWindowPlacement(const ini::IniFile &settings, const QString &section)
{
    for (const QString &key : { kLeft, kTop, kWidth, kHeight }) {
        if (!settings.ValueExists(section, key))
            return std::nullopt;
    }
    const int width = settings.ReadInteger(section, kWidth, kMissing);
    const int height = settings.ReadInteger(section, kHeight, kMissing);
    if (width < 1 || height < 1)
        return std::nullopt;
    WindowPlacement placement;
    placement.geometry
        = QRect(settings.ReadInteger(section, kLeft, 0), settings.ReadInteger(section, kTop, 0), width, height);
    placement.maximized = settings.ReadInteger(section, kWindowState, kStateNormal) == kStateMaximized;
    return placement;
}

Status WriteWindowPlacement(ini::IniFile &settings, const QString &section, const WindowPlacement &placement)
{
    ini::IniChanges changes;
    changes.WriteInteger(section, kLeft, placement.geometry.x());
    changes.WriteInteger(section, kTop, placement.geometry.y());
    changes.WriteInteger(section, kWidth, placement.geometry.width());
    changes.WriteInteger(section, kHeight, placement.geometry.height());
    changes.WriteInteger(section, kWindowState, placement.maximized ? kStateMaximized : kStateNormal);
    return settings.Apply(changes);
}

QRect FitIntoScreen(const QRect &wanted, const QRect &available, const QSize &minimum)
{
    if (!available.isValid())
        return wanted;
    const int width = std::max(std::min(wanted.width(), available.width()), minimum.width());
    const int height = std::max(std::min(wanted.height(), available.height()), minimum.height());
    // Keep the top-left corner (and with it the title bar) on the screen; a
    // window larger than the screen starts at its top-left corner.
    const int x = std::clamp(wanted.x(), available.left(), std::max(available.left(), available.right() + 1 - width));
    const int y = std::clamp(wanted.y(), available.top(), std::max(available.top(), available.bottom() + 1 - height));
    return QRect(x, y, width, height);
}

QSize MinimumOnScreen(const QSize &minimum, const QRect &available)
{
    if (!available.isValid())
        return minimum;
    return minimum.boundedTo(available.size());
}

QRect RoomForWindow(const QRect &available, const QMargins &frame)
{
    if (!available.isValid())
        return available;
    return available.marginsRemoved(
        QMargins(std::min(frame.left(), available.width() / 8), std::min(frame.top(), available.height() / 4),
            std::min(frame.right(), available.width() / 8), std::min(frame.bottom(), available.height() / 8)));
}

QRect FirstWindowGeometry(const QSize &wanted, const QRect &available, const QSize &minimum, const QMargins &frame)
{
    if (!available.isValid())
        return QRect(QPoint(0, 0), wanted);
    // The frame is not known before the window is first shown: room is kept
    // for it, so the whole window, frame included, is on the screen.
    const QRect room = RoomForWindow(available, frame);
    const QSize smallest = MinimumOnScreen(minimum, room);
    QRect geometry(QPoint(0, 0), wanted.boundedTo(room.size()).expandedTo(smallest));
    geometry.moveCenter(room.center());
    return FitIntoScreen(geometry, room, smallest);
}

} // namespace travesko::desktop
