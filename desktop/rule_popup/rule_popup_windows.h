#pragma once
// The desktop's rule pop-ups (engine/reporting/rule_events.h, RulePopups): a small
// frameless window at the bottom right of the screen, non-modal, that stays
// until it is clicked; a gradient from the outcome's colour (errors red,
// successes light blue) to white. Windows of several rules stack upwards.
//
// show() and close() may come from any thread and return at once: the work
// is queued to the thread this object lives on (the GUI thread), so a rule
// thread never waits for the screen, and a shutdown that waits for the rule
// threads cannot deadlock with a pop-up.

#include "engine/reporting/rule_events.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

namespace travesko::desktop {

class RulePopupWindow : public QWidget {
    Q_OBJECT
public:
    RulePopupWindow(const engine::RulePopup &popup, std::function<void()> clicked);
    ~RulePopupWindow() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QColor m_colour;
    std::function<void()> m_clicked;
};

class RulePopupWindows : public QObject, public engine::RulePopups {
    Q_OBJECT
public:
    // Lives on the thread that makes it, which must be the GUI thread.
    explicit RulePopupWindows(QObject *parent = nullptr);
    ~RulePopupWindows() override;

    bool show(quintptr owner, const engine::RulePopup &popup, std::function<void()> clicked) override;
    void close(quintptr owner) override;

    // The windows showing now (GUI thread; tests).
    std::vector<RulePopupWindow *> windows() const;

private:
    void place();

    std::multimap<quintptr, QPointer<RulePopupWindow>> m_windows; // GUI thread only
};

} // namespace travesko::desktop
