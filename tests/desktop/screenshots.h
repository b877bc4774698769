#pragma once
// Pictures of windows for looking at them as a user would: saved only when
// TRAVESKO_SCREENSHOT_DIR names a folder (never by a plain test run), in a
// dark palette when TRAVESKO_SCREENSHOT_DARK is set.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QWidget>

namespace travesko::desktop {

// The dark palette the pictures are taken in, beside the style's own: every
// role a window, a field, a button, a frame, a link or a disabled control
// paints with.
inline QPalette darkScreenshotPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    // The shades frames, grooves and bevels are drawn with, set as a dark
    // desktop theme sets them: left to the light palette they draw white
    // lines (the handle between the setup pages and the log).
    dark.setColor(QPalette::Light, QColor(75, 75, 80));
    dark.setColor(QPalette::Midlight, QColor(65, 65, 69));
    dark.setColor(QPalette::Mid, QColor(40, 40, 43));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 10));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::BrightText, QColor(255, 110, 110));
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(38, 79, 120));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(100, 170, 255));
    dark.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText })
        dark.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(45, 45, 48));
    return dark;
}

inline bool darkScreenshotsAsked() { return !qEnvironmentVariableIsEmpty("TRAVESKO_SCREENSHOT_DARK"); }

// Fusion in the dark palette for the whole application when dark pictures are
// asked for; set once, so that widgets already shown are not polished again
// for each picture.
inline void useDarkPaletteWhenAsked()
{
    if (!darkScreenshotsAsked())
        return;
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStringLiteral("Fusion"));
    const QPalette dark = darkScreenshotPalette();
    if (QApplication::palette() != dark)
        QApplication::setPalette(dark);
}

// Saves `widget` as `name`.png in TRAVESKO_SCREENSHOT_DIR, in the dark
// palette when TRAVESKO_SCREENSHOT_DARK is set (the test need not switch it
// itself).
inline void saveScreenshotWhenAsked(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    useDarkPaletteWhenAsked();
    QApplication::processEvents();
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace travesko::desktop
