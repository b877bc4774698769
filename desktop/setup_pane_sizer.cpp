#include "desktop/setup_pane_sizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace travesko::desktop {

SetupPaneSizer::SetupPaneSizer(QSplitter &splitter, QWidget &setupPart, QWidget &logPart, QList<QWidget *> panels)
    : QObject(&splitter)
    , m_splitter(splitter)
    , m_setupPart(setupPart)
    , m_logPart(logPart)
    , m_panels(std::move(panels))
{
    setObjectName(QStringLiteral("SetupPaneSizer"));
    m_splitter.setChildrenCollapsible(false);
    m_splitter.setStretchFactor(0, 0);
    m_splitter.setStretchFactor(1, 1);
    m_logPart.setMinimumHeight(logMinimumHeight());
    makeHandleVisible();
    for (const QWidget *panel : m_panels)
        m_wasOpen.append(!panel->isHidden());
    connect(&m_splitter, &QSplitter::splitterMoved, this, [this] {
        if (m_fitting)
            return;
        const QList<int> sizes = m_splitter.sizes();
        if (sizes.isEmpty() || !anyPanelOpen())
            return;
        shareBetweenPanels(sizes.first());
        m_chosenHeight = sizes.first();
        emit heightChosen(m_chosenHeight);
    });
}

void SetupPaneSizer::makeHandleVisible()
{
    m_splitter.setHandleWidth(kHandleWidth);
    QSplitterHandle *handle = m_splitter.handle(1);
    if (!handle)
        return;
    handle->setObjectName(QStringLiteral("hndSetupLog"));
    handle->setToolTip(QStringLiteral("Drag to give the setup pages or the run-time log more room"));
    auto *layout = new QVBoxLayout(handle);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *groove = new QFrame(handle);
    groove->setObjectName(QStringLiteral("lnSetupLog"));
    groove->setFrameShape(QFrame::HLine);
    groove->setFrameShadow(QFrame::Sunken);
    groove->setLineWidth(1);
    groove->setMidLineWidth(1);
    layout->addWidget(groove);
}

int SetupPaneSizer::logMinimumHeight() const
{
    // The log's lines plus its caption and the edit's frame.
    const auto *edit = m_logPart.findChild<QPlainTextEdit *>();
    const int line = edit ? edit->fontMetrics().lineSpacing() : m_logPart.fontMetrics().lineSpacing();
    return kLogMinimumLines * line + 2 * m_logPart.fontMetrics().height();
}

bool SetupPaneSizer::anyPanelOpen() const
{
    return std::any_of(m_panels.begin(), m_panels.end(), [](const QWidget *panel) { return !panel->isHidden(); });
}

int SetupPaneSizer::pageExtra(const QWidget &panel)
{
    // A scroll area asks for a bounded size; the page inside it says what it
    // really needs.
    for (const QScrollArea *scroll : panel.findChildren<QScrollArea *>(Qt::FindChildrenRecursively)) {
        if (!scroll->widget())
            continue;
        const QWidget *inside = scroll->widget();
        const int page
            = std::max({ inside->sizeHint().height(), inside->minimumSizeHint().height(), inside->minimumHeight() })
            + 2 * scroll->frameWidth();
        // A page wider than the panel also needs room for the horizontal
        // scroll bar below it.
        const int bar = inside->minimumSizeHint().width() > scroll->viewport()->width()
            ? scroll->horizontalScrollBar()->sizeHint().height()
            : 0;
        return std::max(page + bar - scroll->sizeHint().height(), 0);
    }
    return 0;
}

int SetupPaneSizer::neededHeight() const
{
    QLayout *layout = m_setupPart.layout();
    if (!layout)
        return m_setupPart.sizeHint().height();
    layout->invalidate();
    int needed = layout->sizeHint().height();
    for (const QWidget *panel : m_panels) {
        if (!panel->isHidden())
            needed += pageExtra(*panel);
    }
    return needed;
}

void SetupPaneSizer::shareBetweenPanels(int top)
{
    // The panel opened last is the one being filled in: when two pages do
    // not fit, it gets its whole page and the other one what is left, so
    // the controls at the foot of the newer page (the destination's add
    // buttons) are not pushed below the fold.
    for (QWidget *panel : m_panels)
        panel->setMaximumHeight(QWIDGETSIZE_MAX);
    QLayout *layout = m_setupPart.layout();
    if (!layout || !m_newest || m_newest->isHidden())
        return;
    layout->invalidate();
    int panelsHint = 0;
    for (const QWidget *panel : m_panels) {
        if (!panel->isHidden())
            panelsHint += panel->sizeHint().height();
    }
    const int rest = layout->sizeHint().height() - panelsHint; // buttons, spacing
    const int newestNeeds = m_newest->sizeHint().height() + pageExtra(*m_newest);
    for (QWidget *panel : m_panels) {
        if (panel == m_newest || panel->isHidden())
            continue;
        const int left = top - rest - newestNeeds;
        if (left < panel->sizeHint().height() + pageExtra(*panel))
            panel->setMaximumHeight(std::max(left, panel->minimumSizeHint().height()));
    }
}

void SetupPaneSizer::setChosenHeight(int height)
{
    m_chosenHeight = std::max(height, 0);
    fit();
}

void SetupPaneSizer::followTabs()
{
    // A page's room depends on the tab it shows (the pages size by it).
    static const char kFollowed[] = "setupPaneSizerFollows";
    for (QWidget *panel : m_panels) {
        for (QTabWidget *tabs : panel->findChildren<QTabWidget *>()) {
            if (tabs->property(kFollowed).toBool())
                continue;
            tabs->setProperty(kFollowed, true);
            connect(tabs, &QTabWidget::currentChanged, this, [this, tabs] { showTabInItsRoom(*tabs); });
        }
    }
}

void SetupPaneSizer::showTabInItsRoom(const QWidget &tabs)
{
    // The tab widget has just shown the new tab in the room the old one
    // had. Its scroll area would give it its own room only a few passes of
    // the event loop later (a chain of posted layout requests, then this
    // sizer's share), and every frame painted in between would show a taller
    // tab squeezed: its fields cut and its texts on top of each other, for
    // as long as a loaded desktop takes. Everything is laid out here, before
    // the next paint.
    settleLayouts(tabs);
    fit();
    settleLayouts(tabs);
    // Once more when the event loop is back, for a tab whose page built
    // itself on being shown.
    QTimer::singleShot(0, this, &SetupPaneSizer::fit);
}

void SetupPaneSizer::settleLayouts(const QWidget &from)
{
    // Each level of widgets passes its new size hint on to the level above
    // it by a posted layout request, which a delivery of the posted events
    // sends only after the requests posted before it: one round per level
    // from `from` up to its window, and one for the window itself.
    int levels = 1;
    for (const QWidget *widget = &from; widget && !widget->isWindow(); widget = widget->parentWidget())
        ++levels;
    for (int round = 0; round < levels; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void SetupPaneSizer::fit()
{
    followTabs();
    for (qsizetype i = 0; i < m_panels.size(); ++i) {
        const bool open = !m_panels.at(i)->isHidden();
        if (open && !m_wasOpen.value(i)) {
            m_newest = m_panels.at(i);
            // A page just shown has not been laid out yet: share once more
            // when it has.
            QTimer::singleShot(0, this, &SetupPaneSizer::fit);
        }
        if (i < m_wasOpen.size())
            m_wasOpen[i] = open;
    }
    if (!m_newest) {
        // Both opened before the first fit (as the rule was left): the
        // destination, the later step of making a rule, is the one filled in.
        for (QWidget *panel : m_panels) {
            if (!panel->isHidden())
                m_newest = panel;
        }
    }
    const QList<int> sizes = m_splitter.sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes.at(0) + sizes.at(1);
    if (total <= 0)
        return;
    int top = 0;
    if (!anyPanelOpen()) {
        // Only the buttons: the setup part cannot grow into a gap.
        top = m_setupPart.minimumSizeHint().height();
        m_setupPart.setMaximumHeight(top);
    } else {
        m_setupPart.setMaximumHeight(QWIDGETSIZE_MAX);
        top = m_chosenHeight > 0 ? m_chosenHeight : neededHeight();
    }
    top = std::clamp(top, 0, std::max(total - logMinimumHeight(), 0));
    shareBetweenPanels(top);
    if (sizes.first() == top)
        return;
    m_fitting = true;
    m_splitter.setSizes({ top, total - top });
    m_fitting = false;
}

} // namespace travesko::desktop
