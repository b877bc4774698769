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
void SetValidity(QWidget *widget, Validity validity);
inline void SetValid(QWidget *widget, bool valid) { SetValidity(widget, valid ? Validity::Valid : Validity::Invalid); }
Validity ValidityOf(const QWidget *widget);

// A lamp (a label): green when on, silver when off; property "lampOn".
void SetLamp(QWidget *lamp, bool on);
bool LampOn(const QWidget *lamp);

} // namespace travesko::desktop
