#pragma once
// The room of the setup panels above the run-time log (the right panel's
// vertical splitter):
// 1. An opened panel takes the room its page asks for, so a rule can be made
//    without scrolling; the log keeps kLogMinimumLines lines at least.
// 2. Once the operator has moved the splitter, that height of the setup part
//    is kept: opening or closing a panel does not put it back. The height is
//    what the window stores beside its place ([MainForm] SetupHeight).
// 3. With both panels closed the setup part is only its two buttons high and
//    the log takes the rest: the splitter never leaves an empty gap.
// 4. The handle is drawn as a visible groove, so it can be found.
// 5. The room follows the tab a page shows, not its tallest tab.
// 6. When both pages do not fit, the panel opened last gets its whole page.
// 7. A page is never laid out below its minimum size, not even for the first
//    frame of a tab just shown: where the room is short, it scrolls.
// Everything here runs on the main thread.

#include <QList>
#include <QObject>

class QSplitter;
class QWidget;

namespace travesko::desktop {

class SetupPaneSizer : public QObject {
    Q_OBJECT
public:
    static constexpr int kLogMinimumLines = 6;
    static constexpr int kHandleWidth = 7;

    // `splitter` holds `setupPart` (index 0) and `logPart` (index 1);
    // `panels` are the collapsible panels inside `setupPart`.
    SetupPaneSizer(QSplitter &splitter, QWidget &setupPart, QWidget &logPart, QList<QWidget *> panels);

    // The height the operator chose (0: none yet, as the pages need).
    int chosenHeight() const { return m_chosenHeight; }
    void setChosenHeight(int height);
    // Divides the splitter anew: after a panel opened or closed, and after a
    // resize.
    void fit();
    // The setup part's height its open pages ask for.
    int neededHeight() const;
    int logMinimumHeight() const;

signals:
    // The operator moved the splitter.
    void heightChosen(int height);

private:
    bool anyPanelOpen() const;
    // How much more than its scroll area asks for the page in `panel` needs.
    static int pageExtra(const QWidget &panel);
    // Caps the older open panel so the newest one shows its whole page
    // within a setup part `top` high.
    void shareBetweenPanels(int top);
    // Fits again when a page shows another tab.
    void followTabs();
    // Gives a tab just shown its room at once, so it is never painted
    // below its minimum size.
    void showTabInItsRoom(const QWidget &tabs);
    // Delivers the layout requests from `from` up to its window now.
    static void settleLayouts(const QWidget &from);
    void makeHandleVisible();

    QSplitter &m_splitter;
    QWidget &m_setupPart;
    QWidget &m_logPart;
    QList<QWidget *> m_panels;
    QList<bool> m_wasOpen; // per panel, at the last fit
    QWidget *m_newest = nullptr; // the panel opened last
    int m_chosenHeight = 0;
    bool m_fitting = false;
};

} // namespace travesko::desktop
