#include "remote_client/host_window.h"

#include "remote_client/rc_icons.h"
#include "ui_host_window.h"

#include <QCursor>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>

namespace travesko::rc {

HostWindow::HostWindow(int id, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::HostWindow>())
    , m_session(new HostSession(id, this))
{
    m_ui->setupUi(this);
    // The second tab of the rule page is kept but not shown.
    m_ui->PgCtrlThreads->setTabVisible(1, false);
    m_ui->splitter->setStretchFactor(1, 1);
    m_ui->splitter->setSizes({ 180, 420 });
    m_ui->btnAboutBox->setIcon(applicationImage());
    m_ui->btnLegend->setIcon(ruleImage(3));
    m_ui->btnAboutBox->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ui->btnLegend->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Tiled one above the other, a host window is short: a row of its own
    // for the two buttons left the rule list about two rows. They sit at the
    // right of the status bar instead, beside the selected rule's line.
    for (QToolButton *button : { m_ui->btnAboutBox, m_ui->btnLegend }) {
        m_ui->toolRow->removeWidget(button);
        button->setAutoRaise(true);
        m_ui->sttsbarRCC->addPermanentWidget(button);
    }
    m_ui->hostLayout->removeItem(m_ui->toolRow);
    delete m_ui->toolRow; // with its spacer
    m_ui->toolRow = nullptr;
    m_ui->mmRunTimeLogRCC->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    buildLegend();

    m_refresh.setInterval(500);
    connect(&m_refresh, &QTimer::timeout, this, &HostWindow::refresh);
    connect(m_session, &HostSession::dataCleared, this, &HostWindow::clearRuleData);
    connect(m_ui->lstbxMovingRule, &QListWidget::currentRowChanged, this, &HostWindow::selectRule);
    connect(m_ui->btnAboutBox, &QToolButton::clicked, this, [this] { emit aboutRequested(m_session->version()); });
    connect(m_ui->btnLegend, &QToolButton::clicked, this, &HostWindow::showLegend);
    connect(m_ui->mmRunTimeLogRCC, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        menu.addAction(tr("Print RunTime Log"), this, &HostWindow::printLog);
        menu.addAction(tr("Clear RunTime Log"), this, &HostWindow::clearLog);
        menu.exec(m_ui->mmRunTimeLogRCC->mapToGlobal(at));
    });
}

HostWindow::~HostWindow()
{
    m_refresh.stop();
    m_session->reconnectTimer().stop();
    m_session->tcpClientDisconnect();
}

QListWidget *HostWindow::ruleList() const { return m_ui->lstbxMovingRule; }
QPlainTextEdit *HostWindow::logView() const { return m_ui->mmRunTimeLogRCC; }
QStatusBar *HostWindow::statusBar() const { return m_ui->sttsbarRCC; }

void HostWindow::loadSettings(const HostSettings &settings)
{
    m_session->Settings() = settings;
    setWindowTitle(settings.DisplayName);
}

void HostWindow::selectRule(int index)
{
    m_selected = index;
    if (index < 0)
        return;
    const auto &logs = m_session->logLists();
    m_ui->mmRunTimeLogRCC->setPlainText(index < logs.size() ? logs[index].join(u'\n') : QString());
    const QListWidgetItem *row = m_ui->lstbxMovingRule->item(index);
    const QString rowText = row ? RowText(row->data(Qt::UserRole).toString()) : QString();
    const auto &values = m_session->valueLists();
    const QString ruleId = index < values.size() && !values[index].isEmpty() ? values[index].first() : QString();
    m_ui->sttsbarRCC->showMessage(
        QStringLiteral(" Selected Moving Rule : '") + rowText + QStringLiteral("', RuleId : ") + ruleId);
}

void HostWindow::refresh()
{
    // 1. The pending status text.
    const QString status = m_session->takeStatusText();
    if (!status.isEmpty() && status != m_shownStatus) {
        m_shownStatus = status;
        m_ui->sttsbarRCC->showMessage(status);
    }
    // 2. The selected rule's log, whole, when it has lines.
    const auto &logs = m_session->logLists();
    if (m_selected >= 0 && m_selected < logs.size() && !logs[m_selected].isEmpty()) {
        const QString text = logs[m_selected].join(u'\n');
        if (m_ui->mmRunTimeLogRCC->toPlainText() != text)
            m_ui->mmRunTimeLogRCC->setPlainText(text);
    }
    // 3. One row per rule, "Unknown" until its display text arrives.
    QListWidget *list = m_ui->lstbxMovingRule;
    const auto &values = m_session->valueLists();
    while (list->count() < values.size()) {
        auto *item = new QListWidgetItem(QStringLiteral("Unknown"), list);
        item->setData(Qt::UserRole, QStringLiteral("Unknown"));
    }
    // 4. Each row is the rule's display text: name, ";", image number.
    for (int i = 0; i < values.size(); ++i) {
        if (values[i].size() <= 2)
            continue;
        QListWidgetItem *item = list->item(i);
        const QString &row = values[i][2];
        if (item->data(Qt::UserRole).toString() == row)
            continue;
        item->setData(Qt::UserRole, row);
        item->setText(RowText(row));
        item->setIcon(ruleImage(RowImage(row)));
    }
}

void HostWindow::clearRuleData()
{
    m_selected = -1;
    m_session->clearTLL();
    m_session->clearTVL();
    const QSignalBlocker block(m_ui->lstbxMovingRule);
    m_ui->lstbxMovingRule->clear();
    m_ui->mmRunTimeLogRCC->clear();
}

void HostWindow::clearLog()
{
    if (m_selected < 0)
        return;
    m_session->clearLog(m_selected);
    m_ui->mmRunTimeLogRCC->clear();
}

void HostWindow::printLog()
{
    // One job; the dialog offers the printers and printing to a PDF file.
    QPrinter printer;
    printer.setDocName(windowTitle().trimmed());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        m_ui->mmRunTimeLogRCC->print(&printer);
}

void HostWindow::showLegend() { m_legend->popup(QCursor::pos()); }

void HostWindow::buildLegend()
{
    // Entries enabled, as the desktop's: a disabled entry's image is drawn
    // grey, and the colours are what the legend explains.
    m_legend = new QMenu(this);
    m_legend->setObjectName(QStringLiteral("pmnLegend"));
    QMenu &legend = *m_legend;
    legend.addSection(tr("Icon Legend:"));
    const std::pair<int, QString> entries[] = {
        { 4, tr("Rule Disabled") },
        { 28, tr("Rule Enabled && Hold") },
        { 21, tr("Rule Enabled && Not Scanning") },
        { 22, tr("Rule Enabled && Time Schedule") },
        { 3, tr("Rule Enabled && Scanning") },
        { 5, tr("Rule Running") },
    };
    for (const auto &[image, text] : entries)
        legend.addAction(ruleImage(image), text);
}

} // namespace travesko::rc
