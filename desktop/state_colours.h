#pragma once
// Green and red texts that say whether something is in order (a time window
// open or closed, the autostart entry written or not). The colour is taken to
// read on the control's own background in the palette it inherits, light or
// dark, and is set for the active and inactive states only: a disabled
// control keeps the style's disabled look, whatever its state says.

#include <QColor>

class QPalette;
class QWidget;

namespace travesko::desktop {

enum class TextState { Normal, Good, Bad };

// The text colour for `state` on `background`: a dark green or red on a light
// background, a light one on a dark background. Normal gives an invalid colour.
QColor stateTextColour(TextState state, const QColor &background);

// Gives `control` the colour of `state` (Normal: the inherited text colour
// again). Touches the control only when its colour changes, so a refresh
// every half second repaints nothing.
void showTextState(QWidget &control, TextState state);

} // namespace travesko::desktop
