// The main window's place in [MainForm], its status bar, messages and
// printing, and what it shows while the program ends (main_form.h).

#include "desktop/main_form.h"

#include "ui_main_form.h"

#include "desktop/exception_report.h"
#include "desktop/run_time_log_printer.h"
#include "desktop/setup_pane_sizer.h"
#include "desktop/window_placement.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace travesko::desktop {

namespace {

// The window manager's border around a window, in pixels, before the window
// is shown and the real one is known.
constexpr int kFrameBorderEstimate = 4;

// A rule's progress on one of the setup pages' bars: while a transfer runs
// the bar shows its chunk and, where the bar is tall enough for it, the
// percentage; idle (0) it is hidden, keeping its room so that the controls
// around it do not move each time a transfer starts.
void showProgressOn(QProgressBar *bar, int percent)
{
    if (!bar)
        return;
    QSizePolicy policy = bar->sizePolicy();
    if (!policy.retainSizeWhenHidden()) {
        policy.setRetainSizeWhenHidden(true);
        bar->setSizePolicy(policy);
        bar->setFormat(QStringLiteral("%p%"));
    }
    const bool busy = percent > 0;
    bar->setValue(percent);
    bar->setTextVisible(busy && bar->maximumHeight() >= bar->fontMetrics().height());
    bar->setVisible(busy);
}

} // namespace

// ---------------------------------------------------------------------------
// [MainForm]

void MainForm::restorePlacement()
{
    const std::optional<WindowPlacement> placement
        = m_settings ? readWindowPlacement(*m_settings, QString::fromUtf16(kMainFormSection)) : std::nullopt;
    if (m_settings)
        m_setupSizer->setChosenHeight(
            m_settings->readInteger(QString::fromUtf16(kMainFormSection), QString::fromUtf16(kSetupHeightKey), 0));
    const QScreen *screen = placement ? QGuiApplication::screenAt(placement->geometry.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // The window manager's frame is known only once the window is shown.
    const int border = kFrameBorderEstimate;
    const QMargins frame(border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
    // A small screen, or a large display scale, gets a smaller window.
    const QSize minimum = minimumOnScreen(QSize(kMinimumWidth, kMinimumHeight), roomForWindow(available, frame));
    setMinimumSize(minimum);
    if (!placement) {
        // The first start: roomy where the screen allows, and on it.
        setGeometry(firstWindowGeometry(size(), available, minimum, frame));
        return;
    }
    setGeometry(fitIntoScreen(placement->geometry, available, minimum));
    if (placement->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

Status MainForm::savePlacement()
{
    if (!m_settings)
        return Status::success();
    WindowPlacement placement;
    placement.maximized = isMaximized();
    placement.geometry = placement.maximized ? normalGeometry() : geometry();
    Status written = writeWindowPlacement(*m_settings, QString::fromUtf16(kMainFormSection), placement);
    if (written.ok() && m_setupSizer->chosenHeight() > 0)
        written = m_settings->writeInteger(
            QString::fromUtf16(kMainFormSection), QString::fromUtf16(kSetupHeightKey), m_setupSizer->chosenHeight());
    if (!written.ok())
        reportUnattended(m_context.exceptionLog, written.error().message + QLatin1Char(' ') + written.error().detail);
    return written;
}

// ---------------------------------------------------------------------------
// Shutdown

void MainForm::showShutdownStarted()
{
    m_ending = true;
    setCycleTimerEnabled(false);
    const QString terminating = Text(u"TermThreadTxt");
    m_ui->btnScan->setText(Text(u"ExitScanTxt"));
    setTrayHint(terminating);
    showStatusText(QLatin1Char(' ') + terminating);
    m_ui->btnScan->setEnabled(false);
    m_ui->btnRunMovingRules->setEnabled(false);
}

void MainForm::showTerminating(const QString &displayName)
{
    showStatusText(QLatin1Char(' ') + Text(u"TermThreadTxt") + QLatin1Char(' ') + displayName);
}

void MainForm::showThreadsTerminated()
{
    showStatusText(QLatin1Char(' ') + Text(u"CloseThreadTxt"));
    QCoreApplication::processEvents();
}

void MainForm::stopDisplayTimer() { m_displayTimer->stop(); }

void MainForm::showProgress(int input, int output)
{
    showProgressOn(findChild<QProgressBar *>(QStringLiteral("pbrInput")), input);
    showProgressOn(findChild<QProgressBar *>(QStringLiteral("pbrOutput")), output);
}

// ---------------------------------------------------------------------------
// Status bar, messages, printing

void MainForm::showStatusText(const QString &text)
{
    m_statusMaker = nullptr;
    m_ui->sttsbar->showMessage(text);
}

void MainForm::showTranslatedStatus(std::function<QString()> maker)
{
    showStatusText(maker());
    m_statusMaker = std::move(maker);
}

QString MainForm::statusText() const { return m_ui->sttsbar->currentMessage(); }

void MainForm::showStartupErrors(const QStringList &failures)
{
    if (failures.isEmpty())
        return;
    QString status = QLatin1Char(' ') + failures.first();
    if (failures.size() > 1)
        status += QStringLiteral(" (and %1 more)").arg(failures.size() - 1);
    showStatusText(status);
    // Unattended, or without a screen, they are in the exception log already.
    if (m_unattended)
        return;
    // A blank line between them: one failure often quotes another.
    const QString text = failures.join(QStringLiteral("\n\n"));
    if (m_context.showMessage)
        m_context.showMessage(MessageKind::Warning, text);
    else if (canShowDialogs())
        QMessageBox::warning(this, QApplication::applicationName(), text);
}

bool MainForm::canShowDialogs() const
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void MainForm::ShowMessage(MessageKind kind, const QString &text)
{
    if (m_context.showMessage) {
        m_context.showMessage(kind, text);
        return;
    }
    // An unattended run must never wait for a click no one will make.
    if (m_unattended || !canShowDialogs()) {
        reportUnattended(m_context.exceptionLog, text);
        return;
    }
    const QString title = QApplication::applicationName();
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(this, title, text);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(this, title, text);
        break;
    case MessageKind::Error:
        QMessageBox::critical(this, title, text);
        break;
    }
}

Status MainForm::printRunTimeLog(QPrinter &printer) const
{
    return desktop::printRunTimeLog(runTimeLogLines(), printer);
}

void MainForm::onPrint()
{
    const QString rule = rowName(ruleRowText(m_selectedRule));
    const Status printed = printRunTimeLogOnDefaultPrinter(runTimeLogLines(), QStringLiteral("RunTime Log ") + rule);
    if (!printed.ok())
        ShowMessage(MessageKind::Warning, printed.error().message);
}

} // namespace travesko::desktop
