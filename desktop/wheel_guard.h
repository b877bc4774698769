#pragma once
// The mouse wheel scrolls the page under it: a spin box, a date or time edit
// or a combo box changes its value by the wheel only while it has the
// keyboard focus (clicked or tabbed into). Without focus the turn goes to the
// scroll area around it, so scrolling a long page never changes a setting
// the pointer happens to cross. Installed once on the application; main
// thread only.

#include <QObject>

namespace travesko::desktop {

class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A guard owned by `application`, filtering every widget's events.
void installWheelGuard(QObject &application);

} // namespace travesko::desktop
