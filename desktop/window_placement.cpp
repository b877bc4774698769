/*
 * Reads and writes a window's normal geometry and maximized flag as integer keys of one settings
 * section, and works out where a window may open on a screen's work area. firstWindowGeometry
 * chains the geometry helpers: roomForWindow trims the area for the frame, minimumOnScreen caps
 * the minimum to that room, and fitIntoScreen shrinks and clamps the centred rectangle onto it.
 * fitIntoScreen, minimumOnScreen and roomForWindow hand back their input unchanged when the area
 * is invalid.
 */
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
// A fallback below 1, so a width or height that readInteger cannot supply fails the size check
// below.
constexpr int kMissing = -1;

} // namespace

std::optional<WindowPlacement> readWindowPlacement(const ini::IniFile &settings, const QString &section)
{
    // Only the four geometry keys must exist; a missing WindowState reads as normal.
    for (const QString &key : { kLeft, kTop, kWidth, kHeight }) {
        if (!settings.valueExists(section, key))
            return std::nullopt;
    }
    const int width = settings.readInteger(section, kWidth, kMissing);
    const int height = settings.readInteger(section, kHeight, kMissing);
    if (width < 1 || height < 1)
        return std::nullopt;
    WindowPlacement placement;
    placement.geometry
        = QRect(settings.readInteger(section, kLeft, 0), settings.readInteger(section, kTop, 0), width, height);
    // Any stored state other than 2, a minimized one included, comes back not maximized.
    placement.maximized = settings.readInteger(section, kWindowState, kStateNormal) == kStateMaximized;
    return placement;
}

Status writeWindowPlacement(ini::IniFile &settings, const QString &section, const WindowPlacement &placement)
{
    ini::IniChanges changes;
    changes.writeInteger(section, kLeft, placement.geometry.x());
    changes.writeInteger(section, kTop, placement.geometry.y());
    changes.writeInteger(section, kWidth, placement.geometry.width());
    changes.writeInteger(section, kHeight, placement.geometry.height());
    changes.writeInteger(section, kWindowState, placement.maximized ? kStateMaximized : kStateNormal);
    return settings.apply(changes);
}

QRect fitIntoScreen(const QRect &wanted, const QRect &available, const QSize &minimum)
{
    if (!available.isValid())
        return wanted;
    // The minimum wins over the screen: 2000x1200 wanted on a 1920x1040 area gives 1920x1040, but
    // a 2100 minimum width would still give 2100 and overhang.
    const int width = std::max(std::min(wanted.width(), available.width()), minimum.width());
    const int height = std::max(std::min(wanted.height(), available.height()), minimum.height());
    // Keep the top-left corner (and with it the title bar) on the screen; a
    // window larger than the screen starts at its top-left corner.
    const int x = std::clamp(wanted.x(), available.left(), std::max(available.left(), available.right() + 1 - width));
    const int y = std::clamp(wanted.y(), available.top(), std::max(available.top(), available.bottom() + 1 - height));
    return QRect(x, y, width, height);
}

QSize minimumOnScreen(const QSize &minimum, const QRect &available)
{
    if (!available.isValid())
        return minimum;
    // Each dimension is capped on its own.
    return minimum.boundedTo(available.size());
}

QRect roomForWindow(const QRect &available, const QMargins &frame)
{
    if (!available.isValid())
        return available;
    // Example: a 1920x1080 area caps the left and right margins at 240, the top at 270 and the
    // bottom at 135.
    return available.marginsRemoved(
        QMargins(std::min(frame.left(), available.width() / 8), std::min(frame.top(), available.height() / 4),
            std::min(frame.right(), available.width() / 8), std::min(frame.bottom(), available.height() / 8)));
}

QRect firstWindowGeometry(const QSize &wanted, const QRect &available, const QSize &minimum, const QMargins &frame)
{
    // Without a usable area the window keeps its wanted size at the origin, not grown to
    // kRoomyFirstWindow.
    if (!available.isValid())
        return QRect(QPoint(0, 0), wanted);
    // The frame is not known before the window is first shown: room is kept
    // for it, so the whole window, frame included, is on the screen.
    const QRect room = roomForWindow(available, frame);
    const QSize smallest = minimumOnScreen(minimum, room);
    // Example: 800x600 wanted in a 1900x1000 room grows to 1280x900 and fits as it is; in a
    // 1200x800 room it is cut to 1200x800.
    QRect geometry(QPoint(0, 0), wanted.expandedTo(kRoomyFirstWindow).boundedTo(room.size()).expandedTo(smallest));
    geometry.moveCenter(room.center());
    return fitIntoScreen(geometry, room, smallest);
}

} // namespace travesko::desktop
