#pragma once
// Pictures of windows for looking at them as a user would: saved only when
// TRAVESKO_SCREENSHOT_DIR names a folder (never by a plain test run), in a
// dark palette when TRAVESKO_SCREENSHOT_DARK is set.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace travesko::desktop {

inline void saveScreenshotWhenAsked(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The dark palette the window pictures are taken in, beside the style's own.
inline QPalette darkScreenshotPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 58));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(38, 79, 120));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    for (const QPalette::ColorRole role : { QPalette::Text, QPalette::WindowText, QPalette::ButtonText })
        dark.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return dark;
}

inline void useDarkPaletteWhenAsked()
{
    if (qEnvironmentVariableIsEmpty("TRAVESKO_SCREENSHOT_DARK"))
        return;
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Link, QColor(100, 170, 255));
    QApplication::setPalette(dark);
}

} // namespace travesko::desktop
