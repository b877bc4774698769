#include "desktop/setup/setup_pages.h"

#include "desktop/setup/source_page.h"
#include "engine/rule.h"

#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace travesko::desktop::setup {

void showPlaceholder(QWidget *panel, const QString &text)
{
    if (!panel)
        return;
    QLayout *layout = panel->layout();
    if (!layout)
        layout = new QVBoxLayout(panel);
    auto *label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("lblPagePlaceholder"));
    layout->addWidget(label);
}

SetupPages::SetupPages(const SetupServices &services, const SetupPageFactories &factories, QWidget *sourcePanel,
    QWidget *destinationPanel, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_threadWatch(new QTimer(this))
{
    m_threadWatch->setObjectName(QStringLiteral("tmrSetupThreadWatch"));
    m_threadWatch->setInterval(kThreadWatchMs);
    connect(m_threadWatch, &QTimer::timeout, this, &SetupPages::watchThreads);

    if (sourcePanel) {
        auto page = std::make_unique<SourcePage>(m_services, factories.ftpOptions, sourcePanel);
        if (!sourcePanel->layout())
            new QVBoxLayout(sourcePanel);
        sourcePanel->layout()->addWidget(page.get());
        m_source = std::move(page);
    }
    if (factories.destination)
        m_destination = factories.destination(m_services, destinationPanel);
    else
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
