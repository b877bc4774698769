#pragma once
// A window's size and place kept in the settings file, section [MainForm] for
// the main window: keys Left, Top, Width, Height (the normal, not maximized,
// geometry in pixels) and WindowState (0 normal, 2 maximized; a minimized
// window comes back normal).

#include "platform/compat/result.h"

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace travesko::ini {
class IniFile;
}

namespace travesko::desktop {

inline constexpr char16_t kMainFormSection[] = u"MainForm";
// Beside the main window's place: the height the operator gave the setup
// pages above the run-time log (absent until the splitter is moved).
inline constexpr char16_t kSetupHeightKey[] = u"SetupHeight";

struct WindowPlacement {
    QRect geometry;
    bool maximized = false;
    bool operator==(const WindowPlacement &) const = default;
};

// Nothing when the section lacks a key or holds a size below 1.
std::optional<WindowPlacement> readWindowPlacement(const ini::IniFile &settings, const QString &section);
// All keys in one save of the file.
Status writeWindowPlacement(ini::IniFile &settings, const QString &section, const WindowPlacement &placement);

// `wanted`, moved and shrunk as little as possible so that it lies on
// `available` (the screen's work area) and keeps at least `minimum`: a window
// stored on a screen that is gone must not open where no one can reach it.
QRect fitIntoScreen(const QRect &wanted, const QRect &available, const QSize &minimum);

// The window's smallest size on `available`: `minimum`, but never more than
// the work area, so that even the smallest window fits on a small screen (or
// a large display scale).
QSize minimumOnScreen(const QSize &minimum, const QRect &available);

// What is left of `available` for a window's inside once room is kept for
// the window manager's `frame` around it (title bar and borders). A frame
// that would take more than a quarter of the screen is not believed.
QRect roomForWindow(const QRect &available, const QMargins &frame);

// The first window's size where the screen has the room: both setup pages
// side by side with the log, in the longer languages too, without scrolling
// sideways.
inline constexpr QSize kRoomyFirstWindow { 1280, 900 };

// The first window, when [MainForm] holds no place yet: `wanted` (the size
// the form was built with) grown to kRoomyFirstWindow, shrunk to fit on
// `available` with room kept for the window manager's `frame` around it
// (title bar and borders), and centred.
QRect firstWindowGeometry(const QSize &wanted, const QRect &available, const QSize &minimum, const QMargins &frame);

} // namespace travesko::desktop
