#pragma once
// Valid/invalid colouring of an entry's text (green and red that read on light
// and dark palettes alike), and the on/off lamps. The state is also kept in the
// dynamic property "validity" ("valid", "invalid" or empty), which is what
// tests and style sheets look at, never the colour itself.

class QWidget;

namespace travesko::desktop {

enum class Validity { Neutral, Valid, Invalid };

inline constexpr char kValidityProperty[] = "validity";
inline constexpr char kLampProperty[] = "lampOn";

// Neutral gives back the palette's own text colour.
void setValidity(QWidget *widget, Validity validity);
inline void setValid(QWidget *widget, bool valid) { setValidity(widget, valid ? Validity::Valid : Validity::Invalid); }
Validity validityOf(const QWidget *widget);

// A lamp (a label): green when on, silver when off; property "lampOn".
void setLamp(QWidget *lamp, bool on);
bool lampOn(const QWidget *lamp);

} // namespace travesko::desktop
