#pragma once
// A group box of radio buttons used as one choice with an index (the buttons
// in the order the form lists them), as the setup files store it.

class QGroupBox;

namespace travesko::desktop {

// The index of the checked button; -1 when none is.
int checkedIndex(const QGroupBox *group);
// Checks button `index`; an index out of range checks the first.
void setCheckedIndex(QGroupBox *group, int index);

} // namespace travesko::desktop
