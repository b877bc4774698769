#pragma once
// One host's window inside the main window: the rule list with its status
// images, the selected rule's run-time log, the status bar, and the pop-up
// menus to print or clear that log. The protocol lives in the HostSession
// the window owns; a 500 ms refresh copies its lists to the widgets.

#include "remote_client/rc_host_session.h"

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class HostWindow;
}
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QStatusBar;

namespace travesko::rc {

class HostWindow : public QWidget {
    Q_OBJECT

public:
    explicit HostWindow(int id, QWidget *parent = nullptr);
    ~HostWindow() override;

    HostSession &Session() { return *m_session; }
    // Takes the host's settings and shows its display name as the caption.
    void loadSettings(const HostSettings &settings);

    // The display refresh (TmrLogUpd): pending status text, the selected
    // rule's log, the rule rows and their images.
    void refresh();
    QTimer &refreshTimer() { return m_refresh; }
    // Empties the rule list, the memo and the session's lists.
    void clearRuleData();

    int selectedRule() const { return m_selected; }
    void selectRule(int index);
    // Sends the memo to a printer chosen in the print dialog (or a PDF file).
    void printLog();
    // "Clear RunTime Log": the selected rule's list and the memo.
    void clearLog();

    QListWidget *ruleList() const;
    QPlainTextEdit *logView() const;
    QStatusBar *statusBar() const;

signals:
    void aboutRequested(const QString &version);

private:
    void buildLegend();
    void showLegend();

    std::unique_ptr<Ui::HostWindow> m_ui;
    HostSession *m_session;
    QTimer m_refresh;
    QMenu *m_legend = nullptr; // pmnLegend, the rule images' meanings
    int m_selected = -1; // DMVidaDiIndexRCC
    QString m_shownStatus; // sttsbarInfoRCCExt
};

} // namespace travesko::rc
