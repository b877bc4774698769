#pragma once
// The setup pages in the main window: the source page and the destination
// page in their two panels, driven as one.
//
// The host hands in the two empty panel widgets and calls:
//   showRule(rule)   when the selection changes: every page is filled while
//                    the rule's "being shown" flag is set, so nothing is
//                    written; the flag's earlier state is restored after;
//   updateEditing()  whenever the rule's enable state may have changed: the
//                    editing controls are enabled only while the rule is
//                    disabled and both its threads have ended. While a thread
//                    still runs, a watch re-enables them when it ends.
//   flush()          before an export and at exit.
// A page whose factory is empty leaves its panel with a "not yet available"
// line.

#include "desktop/setup/setup_services.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QTimer;
class QWidget;

namespace travesko::desktop::setup {

class SetupPages : public QObject {
    Q_OBJECT
public:
    // Polling interval of the thread watch.
    static constexpr int kThreadWatchMs = 200;

    SetupPages(const SetupServices &services, const SetupPageFactories &factories, QWidget *sourcePanel,
        QWidget *destinationPanel, QObject *parent = nullptr);
    ~SetupPages() override;
    SetupPages(const SetupPages &) = delete;
    SetupPages &operator=(const SetupPages &) = delete;

    void showRule(engine::Rule &rule);
    void updateEditing();
    Status flush();

    SetupPage *sourcePage() const { return m_source.get(); }
    SetupPage *destinationPage() const { return m_destination.get(); }
    // Whether the editing controls are enabled now.
    bool editing() const { return m_editing; }

private:
    void applyEditing(bool editable);
    void watchThreads();

    SetupServices m_services;
    std::unique_ptr<SetupPage> m_source;
    std::unique_ptr<SetupPage> m_destination;
    QTimer *m_threadWatch = nullptr;
    bool m_editing = false;
};

} // namespace travesko::desktop::setup
