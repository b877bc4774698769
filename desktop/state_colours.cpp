#include "desktop/state_colours.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace travesko::desktop {

namespace {

// Backgrounds darker than this (HSL lightness, 0 .. 255) count as dark.
constexpr int kDarkBackground = 128;

// Each pair reads at 4.5:1 or more (WCAG 2 "AA" for text) on the usual light
// (#efefef) and dark (#353535) button faces.
const QColor kGoodOnLight(0x1b, 0x6e, 0x25);
const QColor kBadOnLight(0xb3, 0x1b, 0x1b);
const QColor kGoodOnDark(0x8f, 0xd9, 0x9a);
const QColor kBadOnDark(0xff, 0xa4, 0xa4);

constexpr char kShownProperty[] = "travesko_stateTextColour";

} // namespace

QColor stateTextColour(TextState state, const QColor &background)
{
    const bool dark = background.lightness() < kDarkBackground;
    switch (state) {
    case TextState::Good:
        return dark ? kGoodOnDark : kGoodOnLight;
    case TextState::Bad:
        return dark ? kBadOnDark : kBadOnLight;
    case TextState::Normal:
        break;
    }
    return {};
}

void showTextState(QWidget &control, TextState state)
{
    // The palette the control would have without a colour of its own.
    const QPalette inherited
        = control.parentWidget() ? control.parentWidget()->palette() : QApplication::palette(&control);
    const QPalette::ColorRole text = control.foregroundRole();
    QPalette wanted; // resolves nothing: everything not set below is inherited
    if (state != TextState::Normal) {
        const QColor colour = stateTextColour(state, inherited.color(QPalette::Active, control.backgroundRole()));
        wanted.setColor(QPalette::Active, text, colour);
        wanted.setColor(QPalette::Inactive, text, colour);
    }
    // The colour last set is kept on the control, so an unchanged state
    // leaves it alone.
    const QColor colour = wanted.color(QPalette::Active, text);
    const QVariant shown = control.property(kShownProperty);
    if (shown.isValid() && shown.value<QColor>() == (state == TextState::Normal ? QColor() : colour))
        return;
    control.setProperty(kShownProperty, state == TextState::Normal ? QColor() : colour);
    control.setPalette(wanted);
}

} // namespace travesko::desktop
