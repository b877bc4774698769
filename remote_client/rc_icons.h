#pragma once
// The client's pictures: the rule images by the number a rule's display text
// carries after its ";" (the host's own rule-list images), and the host
// images 0 (disconnected) and 3 (connected).

#include <QIcon>
#include <QString>

namespace travesko::rc {

// A null icon for a number without a picture.
QIcon ruleImage(int image);
QIcon hostImage(int image);
QIcon applicationImage();

// A list row "text;image": the text before the first ";" (the whole row
// without one) and the image number after it (-1 without one).
QString RowText(const QString &row);
int RowImage(const QString &row);

} // namespace travesko::rc
