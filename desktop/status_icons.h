#pragma once
// The pictures of the main window, drawn from the SVG files under icons/
// (compiled into the program): the rule-list images by their numbers, the
// rule status images 0 to 7, the program icon and the tray icon.

#include "desktop/rule_display.h"

#include <QHash>
#include <QIcon>
#include <QString>

namespace travesko::desktop {

class StatusIcons {
public:
    // The image of a rule-list row (3, 4, 5, 21, 22, 28, 33); a null icon for
    // any other number.
    QIcon ruleListIcon(int image) const;
    // The image of a rule status (Disabled to IdleWithError); a null icon for None.
    QIcon ruleStatusIcon(RuleStatus status) const;
    QIcon applicationIcon() const;
    // The program icon, greyed while scanning is off.
    QIcon trayIcon(bool scanningOn) const;

private:
    QIcon rendered(const QString &resource) const;

    mutable QHash<QString, QIcon> m_cache;
};

} // namespace travesko::desktop
