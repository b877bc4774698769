#include "desktop/setup/setup_pages.h"

#include "desktop/setup/source_page.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"

#include <QLayout>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace travesko::desktop::setup {

namespace {

// The page goes into a frameless scroll area that fills the panel, so two
// stacked pages never force the window taller than the screen; a panel
// smaller than its page scrolls. Answers the widget the page goes into.
QWidget *scrolledSlot(QWidget *panel)
{
    if (!panel)
        return nullptr;
    if (!panel->layout())
        new QVBoxLayout(panel);
    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(panel->objectName() + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *slot = new QWidget(scroll);
    slot->setObjectName(panel->objectName() + QStringLiteral("Page"));
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(slot);
    panel->layout()->addWidget(scroll);
    return slot;
}

// A tab widget asks for the room of its tallest page; here it asks only for
// the page it shows, so a short page (the destinations with their add
// buttons) is not stretched below the fold by a tall page it hides.
void sizeByShownTab(QTabWidget *tabs)
{
    const auto apply = [tabs](int shown) {
        for (int index = 0; index < tabs->count(); ++index) {
            const QSizePolicy::Policy policy = index == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            tabs->widget(index)->setSizePolicy(policy, policy);
        }
        tabs->updateGeometry();
    };
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, apply);
    apply(tabs->currentIndex());
}

void sizeByShownTabs(QWidget *slot)
{
    if (!slot)
        return;
    for (QTabWidget *tabs : slot->findChildren<QTabWidget *>())
        sizeByShownTab(tabs);
}

} // namespace

SetupPages::SetupPages(const SetupServices &services, const SetupPageFactories &factories, QWidget *sourcePanel,
    QWidget *destinationPanel, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_threadWatch(new QTimer(this))
{
    m_threadWatch->setObjectName(QStringLiteral("tmrSetupThreadWatch"));
    m_threadWatch->setInterval(kThreadWatchMs);
    connect(m_threadWatch, &QTimer::timeout, this, &SetupPages::watchThreads);

    if (QWidget *slot = scrolledSlot(sourcePanel)) {
        auto page = std::make_unique<SourcePage>(m_services, factories.ftpOptions, slot);
        slot->layout()->addWidget(page.get());
        m_source = std::move(page);
    }
    if (m_source)
        sizeByShownTabs(m_source->pageWidget());
    if (factories.destination && destinationPanel) {
        QWidget *slot = scrolledSlot(destinationPanel);
        m_destination = factories.destination(m_services, slot);
        sizeByShownTabs(slot);
    } else
        showPlaceholder(
            destinationPanel, dialogNotAvailableText(services.ui, QStringLiteral("Destination setup page")));
}

SetupPages::~SetupPages() { (void)flush(); }

void SetupPages::showRule(engine::Rule &rule)
{
    std::atomic_bool &showing = rule.runtime().state().showingInPages;
    const bool wasShowing = showing.exchange(true);
    for (SetupPage *page : { m_source.get(), m_destination.get() }) {
        if (page)
            page->showRule(rule);
    }
    showing = wasShowing;
    updateEditing();
}

void SetupPages::updateEditing()
{
    const engine::Rule *rule = m_services.rules.currentRule();
    const bool editable = rule && ruleEditable(*rule);
    applyEditing(editable);
    // A disabled rule whose thread still runs: watch for its end.
    const bool waiting = rule && !editable && !rule->settings().enabled();
    if (waiting && !m_threadWatch->isActive())
        m_threadWatch->start();
    else if (!waiting)
        m_threadWatch->stop();
}

void SetupPages::watchThreads() { updateEditing(); }

void SetupPages::applyEditing(bool editable)
{
    m_editing = editable;
    for (SetupPage *page : { m_source.get(), m_destination.get() }) {
        if (page)
            page->setEditing(editable);
    }
}

Status SetupPages::flush() { return m_services.settings.flush(); }

} // namespace travesko::desktop::setup
