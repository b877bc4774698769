/*
 * The main window. It builds the designer form, connects its widgets to signals that the code
 * driving it handles, and offers show and set methods that put state back on screen. While
 * showRuleSelection fills the controls, m_readingRuleSettings is raised so their handlers don't
 * report those values as edits; QSignalBlocker does the same for the option controls. Options are
 * written straight to the ini file given by setSettings, and nothing is written before it is set.
 * setStartupDone gates several writes, signals and notices, so the window should be filled first.
 * requestExit saves the split width and placement only once, then quits.
 */
#include "desktop/main_form.h"

#include "ui_main_form.h"

#include "common/logs/debug_trace.h"
#include "desktop/exception_report.h"
#include "desktop/run_time_log_printer.h"
#include "desktop/setup_pane_sizer.h"
#include "desktop/state_colours.h"
#include "desktop/window_placement.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <numeric>

namespace travesko::desktop {

namespace {

// Every value writeOption stores goes into this one ini section.
const QString kOptions = QStringLiteral("Options");

// The top pages in their order: the help context and the status text each
// one sets when it is chosen.
struct TopPage {
    // Copied into m_helpContextId when this page becomes current.
    int helpContext;
    // The text's name, not the text: the status lambda looks it up each time it runs, so a later
    // language change gets the new wording.
    const char16_t *statusText;
};
// The position in this array is the tab index of pgCtrlTop; onTopPageChanged ignores any index
// past the fourth entry.
constexpr std::array<TopPage, 4> kTopPages = { {
    { 110, u"tabCommon" },
    { 120, u"tabRule" },
    { 130, u"tabServer" },
    { 140, u"tabApplication" },
} };

// A splitter drag moves many times a second; the width is written once it
// rests.
constexpr int kSplitWriteDelayMs = 300;

// Removes mnemonic ampersands but keeps a doubled one as a single literal "&". For example, "&Scan
// && Setup " becomes "Scan \x01 Setup " after the first two steps and "Scan & Setup" at the end.
QString withoutAccelerators(QString caption)
{
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return caption.trimmed();
}

} // namespace

// The context's gaps are filled before anything uses them. The language folders default to those
// next to the executable. Tray availability, if no check was given, is asked of Qt each time
// trayInUse runs.
MainForm::MainForm(MainFormContext context, QWidget *parent)
    : QMainWindow(parent)
    , m_context(std::move(context))
    , m_ui(std::make_unique<Ui::frmMain>())
{
    // Text() dereferences this pointer on every lookup.
    Q_ASSERT(m_context.texts);
    if (m_context.languageFolders.isEmpty())
        m_context.languageFolders = languageFolders(QCoreApplication::applicationDirPath());
    if (!m_context.trayAvailable)
        m_context.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // Every m_ui widget exists only after this call, so it must come first.
    m_ui->setupUi(this);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setWindowIcon(m_icons.applicationIcon());
    // The left pane keeps its width when the window grows. 260/740 is only the first split, until
    // applySplitWidth puts back a stored width.
    m_ui->SplitterLeft->setStretchFactor(0, 0);
    m_ui->SplitterLeft->setStretchFactor(1, 1);
    m_ui->SplitterLeft->setSizes({ 260, 740 });
    // The sizer is refitted after a panel opens or closes, on show and on resize.
    m_setupSizer = new SetupPaneSizer(
        *m_ui->splitRight, *m_ui->gbxSetupPages, *m_ui->pnlRunTimeLog, { m_ui->cplSource, m_ui->cplDestination });
    QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_ui->mmRunTimeLog->setFont(logFont);

    // As a permanent status-bar widget, this label stays visible while temporary messages come and
    // go. It is shown only while a service reason is set.
    m_scanOffReason = new QLabel(m_ui->sttsbar);
    m_scanOffReason->setObjectName(QStringLiteral("lblScanOffReason"));
    m_scanOffReason->setVisible(false);
    showTextState(*m_scanOffReason, TextState::Bad);
    m_ui->sttsbar->addPermanentWidget(m_scanOffReason);

    // These steps create m_tray, the timers and the split timer, all of which refreshRuntimeTexts
    // and the event handlers use, so they must run before the last lines.
    setUpMenus();
    setUpTray();
    setUpTimers();
    connectRuleControls();
    connectOptionControls();
    connectPlaceholders();
    connectCommands();

    // The texts as built are the English ones every translation starts from.
    keepLanguageFileCaptions(*m_ui->cmbxLanguage);
    m_translator = std::make_unique<FormTranslator>(this);
    // Takes the Maximum Lines caption as built and draws the max-lines and scanning captions from
    // the current state.
    refreshRuntimeTexts();
    // With reset true, the picture is drawn even when the remembered status already equals
    // Disabled.
    showRuleStatus(RuleStatus::Disabled, true);
}

MainForm::~MainForm() = default;

// The name is a UTF-16 literal; the lookup goes through the shared registry, so a loaded language
// changes the result.
QString MainForm::Text(const char16_t *name) const { return m_context.texts->Text(QString::fromUtf16(name)); }

// ---------------------------------------------------------------------------
// Construction

void MainForm::setUpMenus()
{
    // The icon legend: the title, then one entry per list image.
    m_ui->mniLegendTitle->setText(legendTitle());
    // Each legend entry becomes a menu action with that image's icon; image 3, for example, gets
    // the object name "mniLegend3".
    for (const LegendEntry &entry : ruleIconLegend()) {
        auto *action = new QAction(m_icons.ruleListIcon(entry.image), entry.caption, this);
        action->setObjectName(QStringLiteral("mniLegend%1").arg(entry.image));
        m_ui->pmnLegend->addAction(action);
    }

    // "Maximum Lines": one choice at a time, the tag is the number of lines.
    auto *maxLines = new QActionGroup(this);
    // The group makes the five choices exclusive. Their list order must match kMaxLinesChoices,
    // because position i takes its line count from entry i.
    maxLines->setObjectName(QStringLiteral("grpMaxLines"));
    const QList<QAction *> choices
        = { m_ui->MaxLines100, m_ui->MaxLines200, m_ui->MaxLines300, m_ui->MaxLines400, m_ui->MaxLines500 };
    for (int index = 0; index < choices.size(); ++index) {
        QAction *choice = choices.at(index);
        const int lines = kMaxLinesChoices.at(static_cast<std::size_t>(index));
        // showMaxLines compares this stored count to tick the matching choice.
        choice->setData(lines);
        maxLines->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, lines] {
            // While a rule's settings are being shown, choices are not reported as the operator's.
            if (m_readingRuleSettings)
                return;
            showMaxLines(lines);
            emit maxLinesChanged(lines);
        });
    }
    connect(m_ui->SavebeforeExit1, &QAction::triggered, this, [this](bool checked) {
        if (!m_readingRuleSettings)
            emit saveBeforeExitChanged(checked);
    });
    connect(m_ui->Print1, &QAction::triggered, this, &MainForm::onPrint);
    // Empties the shown log and then emits, so whatever keeps the rule's log can clear its copy.
    connect(m_ui->Clear1, &QAction::triggered, this, [this] {
        if (m_readingRuleSettings)
            return;
        m_ui->mmRunTimeLog->clear();
        emit clearRunTimeLogRequested();
    });

    // The tray menu's pictures follow the desktop's icon theme.
    QStyle *style = QApplication::style();
    // Standard icons come from the current style, so they follow the desktop theme.
    m_ui->About1->setIcon(style->standardIcon(QStyle::SP_MessageBoxInformation));
    m_ui->EXIT1->setIcon(style->standardIcon(QStyle::SP_DialogCloseButton));
    m_ui->SHOW1->setIcon(style->standardIcon(QStyle::SP_TitleBarNormalButton));
    // Exit goes through requestExit, so settings are saved before quitting; Show goes through
    // restoreFromTray.
    connect(m_ui->EXIT1, &QAction::triggered, this, &MainForm::requestExit);
    connect(m_ui->SHOW1, &QAction::triggered, this, &MainForm::restoreFromTray);
    connect(m_ui->StartStop1, &QAction::triggered, this, &MainForm::scanToggleRequested);

    // Pop-up menus of the rule list and the run-time log.
    connect(m_ui->lstbxMovingRule, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &at) { m_ui->pmnMovingRule->popup(m_ui->lstbxMovingRule->viewport()->mapToGlobal(at)); });
    connect(m_ui->mmRunTimeLog, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &at) { m_ui->pmnRTLog->popup(m_ui->mmRunTimeLog->viewport()->mapToGlobal(at)); });
    // The legend opens at the mouse pointer, not under the button.
    connect(m_ui->btnLegend, &QPushButton::clicked, this, [this] { m_ui->pmnLegend->popup(QCursor::pos()); });
    // The menu first gets states that depend on the selection count alone, with every rule flag
    // false. Then ruleMenuAboutToShow tells receivers the focused rule and the count; a receiver
    // may call showRuleMenuState to replace those states before the menu appears.
    connect(m_ui->pmnMovingRule, &QMenu::aboutToShow, this, [this] {
        const QList<int> selected = selectedRows();
        // Without a rule binding the states follow the selection alone.
        showRuleMenuState(ruleMenuStateOf({ static_cast<int>(selected.size()), false, false, false, false }));
        emit ruleMenuAboutToShow(m_selectedRule, static_cast<int>(selected.size()));
    });
    // Hold, Release and Reset act on the selected rows, which selectedRows gives in ascending
    // order.
    connect(m_ui->mniHold, &QAction::triggered, this, [this] { emit holdRequested(selectedRows()); });
    connect(m_ui->mniRelease, &QAction::triggered, this, [this] { emit releaseRequested(selectedRows()); });
    connect(m_ui->mniResetErrorStatus, &QAction::triggered, this,
        [this] { emit resetInfoStatusRequested(selectedRows()); });
    connect(m_ui->mniErrorStatusChk, &QAction::triggered, this, [this](bool checked) {
        if (!m_readingRuleSettings)
            emit infoStatusCheckChanged(checked);
    });
    connect(m_ui->mniSorted, &QAction::triggered, this, &MainForm::onSortedTriggered);
}

void MainForm::setUpTray()
{
    // Created with the scanning-on picture and the tray menu, but not shown: setTrayVisible
    // decides visibility.
    m_tray = new QSystemTrayIcon(m_icons.trayIcon(true), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_tray->setContextMenu(m_ui->pmnVidaDi2);
    // A single click (Trigger) or a double click brings the window back; other activations do
    // nothing.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            restoreFromTray();
    });
    connect(m_ui->cbxRunInSystemTray, &QCheckBox::toggled, this, &MainForm::onRunInSystemTray);
}

void MainForm::setUpTimers()
{
    // Emits displayRefreshDue each interval while the window is shown and not minimized.
    // startDisplay starts it; hiding or minimizing stops it.
    m_displayTimer = new QTimer(this);
    m_displayTimer->setObjectName(QStringLiteral("TmrLogUpd"));
    m_displayTimer->setInterval(kDisplayIntervalMs);
    connect(m_displayTimer, &QTimer::timeout, this, &MainForm::refreshDisplayNow);

    // It has no interval yet: setCycleInterval gives one, and setCycleTimerEnabled starts it only
    // when that interval is positive.
    m_cycleTimer = new QTimer(this);
    m_cycleTimer->setObjectName(QStringLiteral("tmrCyclus"));
    connect(m_cycleTimer, &QTimer::timeout, this, &MainForm::cycleDue);
}

void MainForm::connectRuleControls()
{
    // currentRowChanged also reports -1 when the list is cleared; onRowChanged ignores that value.
    connect(m_ui->lstbxMovingRule, &QListWidget::currentRowChanged, this, &MainForm::onRowChanged);
    connect(m_ui->edtMovingRuleShortname, &QLineEdit::textChanged, this, &MainForm::onShortNameChanged);
    // An enable switch made by showRuleEnabled is silenced by its own QSignalBlocker; this guard
    // covers the rest of a rule load.
    connect(m_ui->cbxEnableRule, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_readingRuleSettings)
            emit enableSwitched(on);
    });
    // Clicking the status picture flips the enable switch.
    m_ui->imgRuleStatus->installEventFilter(this);
    connect(m_ui->btnRunMovingRules, &QPushButton::clicked, this, &MainForm::executeAllRequested);
    connect(
        m_ui->btnRunSelMovingRule, &QPushButton::clicked, this, [this] { emit executeRuleRequested(m_selectedRule); });
    connect(m_ui->btnScan, &QPushButton::clicked, this, &MainForm::scanToggleRequested);

    // Shows or hides each panel from its button's checked state. The signal reports collapsed
    // states, the inverse of checked, and is held back before start-up and while a rule loads, so
    // only the operator's clicks are reported.
    const auto panelToggled = [this] {
        m_ui->cplSource->setVisible(m_ui->btnSource->isChecked());
        m_ui->cplDestination->setVisible(m_ui->btnDestination->isChecked());
        showPanelArrows();
        m_setupSizer->fit();
        if (m_startupDone && !m_readingRuleSettings)
            emit panelsCollapsed(!m_ui->btnSource->isChecked(), !m_ui->btnDestination->isChecked());
    };
    connect(m_ui->btnSource, &QPushButton::toggled, this, panelToggled);
    connect(m_ui->btnDestination, &QPushButton::toggled, this, panelToggled);
    showPanelArrows();

    // activated fires only on the operator's choice, not on setCurrentIndex, so setting the combo
    // from code does not load a language.
    connect(m_ui->cmbxLanguage, &QComboBox::activated, this, &MainForm::chooseLanguage);
    // F1 works anywhere in the application and clicks Help, which takes the same path as the
    // button.
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    help->setObjectName(QStringLiteral("scHelp"));
    help->setContext(Qt::ApplicationShortcut);
    connect(help, &QShortcut::activated, m_ui->btnHelp, &QPushButton::click);
}

void MainForm::showPanelArrows()
{
    // An arrow on each panel's button says that it opens and closes.
    QStyle *style = QApplication::style();
    for (QPushButton *button : { m_ui->btnSource, m_ui->btnDestination })
        button->setIcon(style->standardIcon(button->isChecked() ? QStyle::SP_ArrowDown : QStyle::SP_ArrowRight));
}

// Each button shows its own caption with a "not yet available" notice in the status bar instead of
// opening anything.
void MainForm::connectPlaceholders()
{
    // The dialogs these open are made elsewhere; until they are wired the
    // window says so.
    const QList<QPushButton *> buttons = {
        m_ui->btnScanSetup,
        m_ui->btnTimeSchedule,
        m_ui->btnEventManager,
    };
    for (QPushButton *button : buttons)
        connect(button, &QPushButton::clicked, this, [this, button] { showNotYetAvailable(button->text()); });
}

// Each listed button or action only emits commandRequested with its command; the receivers of that
// signal open the dialogs.
void MainForm::connectCommands()
{
    const QList<QPair<QPushButton *, WindowCommand>> buttons = {
        { m_ui->btnHttpServerSetup, WindowCommand::HttpServerSetup },
        { m_ui->btnFtpSrvSetup, WindowCommand::FtpServerSetup },
        { m_ui->btnTcpSrvSetup, WindowCommand::TcpServerSetup },
        { m_ui->btnAdvancedApp, WindowCommand::AdvancedApp },
        { m_ui->btnExportToService, WindowCommand::ExportToService },
        { m_ui->btnUserMode, WindowCommand::UserModeSetup },
        { m_ui->btnAboutBox, WindowCommand::About },
        { m_ui->btnHelp, WindowCommand::Help },
        { m_ui->btnPascalScript, WindowCommand::PascalScript },
        { m_ui->btnLog, WindowCommand::LogOptions },
        { m_ui->btnAdvanced, WindowCommand::AdvancedRule },
        { m_ui->btnInfo, WindowCommand::RuleInformation },
        { m_ui->btnCommonTimeSchedule, WindowCommand::CommonTimeSchedule },
        { m_ui->btnCommonMailSrvSetup, WindowCommand::CommonMailSetup },
    };
    for (const auto &[button, command] : buttons)
        connect(button, &QPushButton::clicked, this, [this, command = command] { emit commandRequested(command); });
    connect(m_ui->About1, &QAction::triggered, this, [this] { emit commandRequested(WindowCommand::About); });
    connect(m_ui->mniCopyTo, &QAction::triggered, this, [this] { emit commandRequested(WindowCommand::CopyTo); });

    // pmuPgCtrlTop: the user mode, from the top pages' tab bar.
    auto *userModeMenu = new QMenu(this);
    userModeMenu->setObjectName(QStringLiteral("pmuPgCtrlTop"));
    auto *expert = userModeMenu->addAction(QStringLiteral("Expert User Mode"));
    expert->setObjectName(QStringLiteral("ExpertUserMode1"));
    auto *basic = userModeMenu->addAction(QStringLiteral("Basic User Mode"));
    basic->setObjectName(QStringLiteral("BasicUserMode1"));
    for (QAction *action : { expert, basic })
        action->setCheckable(true);
    connect(expert, &QAction::triggered, this, [this] { emit commandRequested(WindowCommand::ExpertUserMode); });
    connect(basic, &QAction::triggered, this, [this] { emit commandRequested(WindowCommand::BasicUserMode); });
    QTabBar *tabBar = m_ui->pgCtrlTop->tabBar();
    tabBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabBar, &QWidget::customContextMenuRequested, this,
        [userModeMenu, tabBar](const QPoint &at) { userModeMenu->popup(tabBar->mapToGlobal(at)); });
    // The window starts showing Expert mode until the stored mode is applied.
    showUserMode(0);
}

// Mode 0 ticks Expert and mode 1 ticks Basic; any other value leaves both unticked. The actions
// are found by object name because connectCommands keeps no pointer to them.
void MainForm::showUserMode(int mode)
{
    if (auto *expert = findChild<QAction *>(QStringLiteral("ExpertUserMode1")))
        expert->setChecked(mode == 0);
    if (auto *basic = findChild<QAction *>(QStringLiteral("BasicUserMode1")))
        basic->setChecked(mode == 1);
}

void MainForm::showNotYetAvailable(const QString &what)
{
    // For example, "&Scan Setup" gives " Scan Setup: " followed by the translated notice.
    showStatusText(QLatin1Char(' ') + withoutAccelerators(what) + QStringLiteral(": ") + Text(kNotYetAvailableText));
}

// ---------------------------------------------------------------------------
// Set-up by the start-up

void MainForm::setSettings(ini::IniFile *settings) { m_settings = settings; }

void MainForm::setUnattended(bool unattended) { m_unattended = unattended; }

void MainForm::setCaption(const QString &caption) { setWindowTitle(caption); }

// Until this is called, tab and split-width writes, the panelsCollapsed signal, display refreshes
// and restart notices are all held back.
void MainForm::setStartupDone() { m_startupDone = true; }

// A Bool variant goes through WriteBool; any other type is written as toInt(). Writes are skipped
// while no settings file is set, and a failed write goes to the unattended report instead of a
// dialog.
void MainForm::writeOption(const QString &key, const QVariant &value)
{
    if (!m_settings)
        return;
    const Status written = value.typeId() == QMetaType::Bool ? m_settings->WriteBool(kOptions, key, value.toBool())
                                                             : m_settings->writeInteger(kOptions, key, value.toInt());
    if (!written.ok())
        reportUnattended(m_context.exceptionLog, written.error().message + QLatin1Char(' ') + written.error().detail);
}

// ---------------------------------------------------------------------------
// Rule list

void MainForm::clearRuleRows() { m_ui->lstbxMovingRule->clear(); }

// The whole row string is kept in UserRole; ruleRowText returns it. The list shows only its name
// part and the icon for its image.
void MainForm::addRuleRow(const QString &row)
{
    auto *item = new QListWidgetItem(m_ui->lstbxMovingRule);
    item->setData(Qt::UserRole, row);
    item->setText(rowName(row));
    item->setIcon(m_icons.ruleListIcon(RowImage(row).toInt()));
}

int MainForm::ruleRowCount() const { return m_ui->lstbxMovingRule->count(); }

// A position outside the list gives an empty string.
QString MainForm::ruleRowText(int position) const
{
    const QListWidgetItem *item = m_ui->lstbxMovingRule->item(position);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Returns true only when the stored row really changed. An unknown position, or the same image
// again, changes neither the data nor the icon.
bool MainForm::setRuleRowImage(int position, int image)
{
    QListWidgetItem *item = m_ui->lstbxMovingRule->item(position);
    if (!item)
        return false;
    const QString row = item->data(Qt::UserRole).toString();
    const QString changed = rowWithImage(row, image);
    if (changed == row)
        return false;
    item->setData(Qt::UserRole, changed);
    item->setIcon(m_icons.ruleListIcon(image));
    return true;
}

// The list is sorted ascending so callers get rows in list order, whatever order the operator
// selected them in.
QList<int> MainForm::selectedRows() const
{
    QList<int> rows;
    const QList<QListWidgetItem *> items = m_ui->lstbxMovingRule->selectedItems();
    for (const QListWidgetItem *item : items)
        rows.append(m_ui->lstbxMovingRule->row(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A position outside the list is ignored. ClearAndSelect leaves only this row selected.
void MainForm::selectRule(int position)
{
    QListWidget *list = m_ui->lstbxMovingRule;
    if (position < 0 || position >= list->count())
        return;
    const bool alreadyCurrent = list->currentRow() == position;
    list->setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
    list->setFocus();
    // Selecting the row that is already current runs the selection too.
    if (alreadyCurrent)
        onRowChanged(position);
}

// Normalises what was typed. If the text changes, it is rewritten and this handler returns; the
// rewrite runs the handler again with the normalised name.
void MainForm::onShortNameChanged(const QString &text)
{
    QLineEdit *edit = m_ui->edtMovingRuleShortname;
    const QString name = normaliseShortName(text);
    if (name != text) {
        // Setting the text runs this handler again with the kept name.
        const int cursor = edit->cursorPosition();
        edit->setText(name);
        // The cursor is kept where it was but clamped to the new length; at position 8 in a name
        // cut to 5 characters, it goes to 5.
        edit->setCursorPosition(std::min(cursor, static_cast<int>(name.size())));
        return;
    }
    if (m_readingRuleSettings)
        return;
    QListWidgetItem *item = m_ui->lstbxMovingRule->item(m_selectedRule);
    if (!item)
        return;
    const QString row = item->data(Qt::UserRole).toString();
    // A name equal to the stored one emits nothing, which also covers text set while a rule loads.
    if (rowName(row) == name)
        return;
    // The stored row is rebuilt as "name;image", keeping the old image part.
    item->setData(Qt::UserRole, QString(name + QLatin1Char(';') + RowImage(row)));
    item->setText(name);
    emit shortNameChanged(m_selectedRule, name);
}

// The placeholder label is deleted and the form's pointer nulled, so a later call deletes nothing
// and returns the same panel widget.
QWidget *MainForm::setupPanel(bool destination)
{
    QLabel *&placeholder = destination ? m_ui->lblDestinationPlaceholder : m_ui->lblSourcePlaceholder;
    delete placeholder;
    placeholder = nullptr;
    return destination ? m_ui->efpDestination : m_ui->efpSource;
}

// -1 means the list has no current row and changes nothing. Otherwise the rule help context and
// the selection are set before ruleSelected is emitted.
void MainForm::onRowChanged(int row)
{
    if (row < 0)
        return;
    m_helpContextId = kRuleHelpContext;
    m_selectedRule = row;
    emit ruleSelected(row);
}

// ---------------------------------------------------------------------------
// The focused rule

void MainForm::showRuleSelection(const RuleView &view)
{
    // The flag stays raised from the first control set to the last, so none of their handlers
    // report the loaded values as the operator's edits.
    const QString name = rowName(ruleRowText(m_selectedRule));
    m_readingRuleSettings = true;
    m_ui->edtMovingRuleShortname->setText(name);
    // One pass, so a "%2" in the name stays as it is.
    showTranslatedStatus(
        [this, name, id = QString::number(view.ruleId)] { return Text(u"SelectedRuleStatus").arg(name, id); });

    // An enabled rule is locked: its name is read-only and its option buttons and log menus are
    // greyed.
    showRuleEnabled(view.enabled);
    setRuleEditing(!view.enabled);
    // The view stores collapsed states; the buttons show open ones, hence the negation.
    m_ui->btnSource->setChecked(!view.sourceCollapsed);
    m_ui->btnDestination->setChecked(!view.destinationCollapsed);
    m_ui->SavebeforeExit1->setChecked(view.saveRunTimeLog);
    showMaxLines(view.logMaxCount);
    m_ui->mmRunTimeLog->setPlainText(view.runTimeLog.join(QLatin1Char('\n')));
    m_readingRuleSettings = false;
}

// These are the controls that setRuleEditing greys and showRuleLockHints explains.
QList<QWidget *> MainForm::ruleOptionButtons() const
{
    return { m_ui->btnTimeSchedule, m_ui->btnEventManager, m_ui->btnScanSetup, m_ui->btnPascalScript, m_ui->btnLog,
        m_ui->btnAdvanced };
}

void MainForm::setRuleEditing(bool editable)
{
    // Kept so chooseLanguage can re-add the hints after a translation.
    m_ruleEditable = editable;
    for (QWidget *control : ruleOptionButtons())
        control->setEnabled(editable);
    m_ui->MaximumLines1->setEnabled(editable);
    m_ui->SavebeforeExit1->setEnabled(editable);
    showRuleLockHints(!editable);
}

// The dynamic property holds the tooltip the control had before locking. Locking again starts from
// that property, so hints never stack, and unlocking puts it back and clears the property. For
// example, "Log options" becomes "Log options", a new line, then the hint.
void MainForm::showRuleLockHints(bool locked)
{
    // A greyed button says why: its own hint (if any), then what to do.
    static const char kNormalToolTip[] = "normalToolTip";
    for (QWidget *control : ruleOptionButtons()) {
        const QVariant normal = control->property(kNormalToolTip);
        if (!locked) {
            if (normal.isValid()) {
                control->setToolTip(normal.toString());
                control->setProperty(kNormalToolTip, QVariant());
            }
            continue;
        }
        const QString own = normal.isValid() ? normal.toString() : control->toolTip();
        control->setProperty(kNormalToolTip, own);
        const QString hint = Text(u"RuleLockedHint");
        control->setToolTip(own.isEmpty() ? hint : own + QStringLiteral("\n") + hint);
    }
}

// The blocker keeps this programmatic check from emitting enableSwitched. An enabled rule can be
// run but not renamed.
void MainForm::showRuleEnabled(bool enabled)
{
    {
        const QSignalBlocker quiet(m_ui->cbxEnableRule);
        m_ui->cbxEnableRule->setChecked(enabled);
    }
    m_ui->edtMovingRuleShortname->setReadOnly(enabled);
    m_ui->btnRunSelMovingRule->setEnabled(enabled);
}

// Redrawing is skipped when the status is unchanged. reset forgets the shown status first, so the
// same status is drawn again (unless it is None). The pixmap is scaled to the label's current
// size.
void MainForm::showRuleStatus(RuleStatus status, bool reset)
{
    if (reset)
        m_shownStatus = RuleStatus::None;
    if (status == m_shownStatus)
        return;
    m_shownStatus = status;
    m_ui->imgRuleStatus->setPixmap(m_icons.ruleStatusIcon(status).pixmap(m_ui->imgRuleStatus->size()));
}

// An empty list leaves the shown log as it is.
void MainForm::showRunTimeLog(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const QString text = lines.join(QLatin1Char('\n'));
    // Rewriting an unchanged log every half second would reset the scroll bar.
    if (m_ui->mmRunTimeLog->toPlainText() != text)
        m_ui->mmRunTimeLog->setPlainText(text);
}

QStringList MainForm::runTimeLogLines() const
{
    const QString text = m_ui->mmRunTimeLog->toPlainText();
    // Empty text gives an empty list rather than one empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void MainForm::showScheduleStates(bool commonOpen, bool ruleOpen)
{
    // An open schedule is shown as Good and a closed one as Bad.
    const auto state = [](bool open) { return open ? TextState::Good : TextState::Bad; };
    showTextState(*m_ui->btnCommonTimeSchedule, state(commonOpen));
    showTextState(*m_ui->btnTimeSchedule, state(ruleOpen));
}

void MainForm::showRuleMenuState(const RuleMenuState &state)
{
    m_ui->mniHold->setChecked(state.holdChecked);
    m_ui->mniRelease->setChecked(state.releaseChecked);
    m_ui->mniCopyTo->setEnabled(state.copyToEnabled);
    m_ui->mniResetErrorStatus->setEnabled(state.resetInfoEnabled);
    m_ui->mniErrorStatusChk->setChecked(state.infoCheckChecked);
    m_ui->mniErrorStatusChk->setEnabled(state.infoCheckEnabled);
}

void MainForm::showMaxLines(int lines)
{
    m_maxLines = lines;
    m_ui->MaximumLines1->setTitle(m_maxLinesCaption + QLatin1Char(' ') + QString::number(lines));
    for (QAction *choice : m_ui->MaximumLines1->actions())
        choice->setChecked(choice->data().toInt() == lines);
}

// ---------------------------------------------------------------------------
// Scanning, timers and options

void MainForm::showScanning(bool on)
{
    // Remembered so refreshRuntimeTexts can redraw these captions in a new language. The button,
    // the tray menu entry and the tray picture all follow it.
    m_scanningShown = on;
    const QString caption = Text(on ? u"StopScanTxt" : u"StartScanTxt");
    m_ui->btnScan->setText(caption);
    m_ui->StartStop1->setText(caption);
    m_ui->StartStop1->setIcon(QApplication::style()->standardIcon(on ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    m_tray->setIcon(m_icons.trayIcon(on));
    // Scanning on drops any service reason, which hides the label below.
    if (on)
        m_scanOffService.clear();
    // Why scanning is off, for as long as it is: the status bar's message
    // changes with every selection, this part of it stays.
    m_scanOffReason->setText(m_scanOffService.isEmpty()
            ? QString()
            : QLatin1Char(' ') + Text(u"ScanOffServiceRuns").arg(m_scanOffService) + QLatin1Char(' '));
    m_scanOffReason->setVisible(!m_scanOffService.isEmpty());
}

void MainForm::showScanningOffForService(const QString &serviceName)
{
    // The service name is kept until scanning is shown on again, so every later
    // showScanning(false) keeps the reason visible.
    m_scanOffService = serviceName;
    showScanning(false);
}

void MainForm::setCycleInterval(int milliseconds)
{
    // The interval is remembered even when it is not positive, and setCycleTimerEnabled checks it.
    m_cycleIntervalMs = milliseconds;
    // A timer with interval 0 would fire on every pass of the event loop.
    if (milliseconds <= 0) {
        m_cycleTimer->stop();
        return;
    }
    m_cycleTimer->setInterval(milliseconds);
}

void MainForm::setCycleTimerEnabled(bool enabled)
{
    // Enabling with no positive interval stops the timer instead.
    if (enabled && m_cycleIntervalMs > 0)
        m_cycleTimer->start();
    else
        m_cycleTimer->stop();
}

bool MainForm::cycleTimerActive() const { return m_cycleTimer->isActive(); }

bool MainForm::displayTimerActive() const { return m_displayTimer->isActive(); }

void MainForm::showSorted(bool sorted) { m_ui->mniSorted->setChecked(sorted); }

// Each option passes its own flag, so its notice appears at most once per run. Before start-up
// nothing is shown and the flag stays unset.
void MainForm::showRestartNoticeOnce(bool &shown)
{
    if (m_startupDone && !shown) {
        shown = true;
        ShowMessage(MessageKind::Information, Text(u"RestartNeeded"));
    }
}

void MainForm::onSortedTriggered(bool checked)
{
    showRestartNoticeOnce(m_sortedNoticeShown);
    writeOption(QStringLiteral("Sorted"), checked);
}

// The operator's wish is stored and written as MinTray; the icon appears only if a tray exists.
void MainForm::onRunInSystemTray(bool checked)
{
    setTrayVisible(checked);
    writeOption(QStringLiteral("MinTray"), checked);
    emit minTrayChanged(checked);
}

void MainForm::connectOptionControls()
{
    // A number is taken when it is complete (Enter, focus out, the arrows),
    // not after each digit typed.
    m_ui->edtScanTime->setKeyboardTracking(false);
    m_ui->edtMovingRules->setKeyboardTracking(false);
    // Through setKeyboardTracking(false), typing "120" emits once, not for 1, 12 and 120.
    connect(m_ui->edtScanTime, &QSpinBox::valueChanged, this, &MainForm::onScanTimeChanged);
    connect(m_ui->edtMovingRules, &QSpinBox::valueChanged, this, &MainForm::onRuleCountChanged);
    connect(m_ui->cbxRunAtStartup, &QCheckBox::toggled, this, &MainForm::onRunAtStartup);
    connect(m_ui->pgCtrlTop, &QTabWidget::currentChanged, this, &MainForm::onTopPageChanged);

    // Single-shot: each splitter move restarts the 300 ms wait, so only the resting width is
    // written.
    m_splitWriteTimer = new QTimer(this);
    m_splitWriteTimer->setObjectName(QStringLiteral("tmrSplitWidth"));
    m_splitWriteTimer->setSingleShot(true);
    m_splitWriteTimer->setInterval(kSplitWriteDelayMs);
    connect(m_splitWriteTimer, &QTimer::timeout, this, &MainForm::writeSplitWidth);
    connect(m_ui->SplitterLeft, &QSplitter::splitterMoved, this, [this] {
        // Zero makes applySplitWidth stop forcing the stored width on resizes.
        m_splitWidth = 0; // the operator's width from now on
        if (m_startupDone)
            m_splitWriteTimer->start();
    });
}

// Blocked signals keep these values from being written back or emitted as changes. The tab index
// is applied only when it names an existing visible tab.
void MainForm::showOptions(const WindowOptions &options)
{
    {
        const QSignalBlocker quietScanTime(m_ui->edtScanTime);
        const QSignalBlocker quietRules(m_ui->edtMovingRules);
        const QSignalBlocker quietStartup(m_ui->cbxRunAtStartup);
        const QSignalBlocker quietTray(m_ui->cbxRunInSystemTray);
        const QSignalBlocker quietPages(m_ui->pgCtrlTop);
        m_ui->edtScanTime->setValue(options.scanTimeSeconds);
        m_ui->edtMovingRules->setValue(options.ruleCount);
        m_ui->cbxRunAtStartup->setChecked(options.runAtStartup);
        m_ui->cbxRunInSystemTray->setChecked(options.minTray);
        QTabWidget *pages = m_ui->pgCtrlTop;
        if (options.ruleTabIndex >= 0 && options.ruleTabIndex < pages->count()
            && pages->isTabVisible(options.ruleTabIndex))
            pages->setCurrentIndex(options.ruleTabIndex);
    }
    // Clears any Bad mark left by an earlier failed run-at-startup change.
    showRunAtStartupResult(true);
    // A negative stored width becomes 0, which means no width is forced.
    m_splitWidth = std::max(options.splitWidth, 0);
    // Before the first showing the splitter has no width to divide yet.
    if (isVisible())
        applySplitWidth();
}

void MainForm::showRunAtStartupResult(bool ok)
{
    showTextState(*m_ui->cbxRunAtStartup, ok ? TextState::Normal : TextState::Bad);
}

void MainForm::onScanTimeChanged(int seconds)
{
    // Seconds become milliseconds: 30 is written as CyclusTime 30000.
    const int milliseconds = seconds * 1000;
    writeOption(QStringLiteral("CyclusTime"), milliseconds);
    emit scanTimeChanged(milliseconds);
}

void MainForm::onRuleCountChanged(int count)
{
    // The rule list is built once: a new count applies at the next start.
    showRestartNoticeOnce(m_ruleCountNoticeShown);
    writeOption(QStringLiteral("Qty"), count);
}

void MainForm::onRunAtStartup(bool checked)
{
    emit runAtStartupChanged(checked);
    // Written whether the entry could be set or not.
    writeOption(QStringLiteral("RunAtStartup"), checked);
}

// Indexes outside the four known pages set no help context or status text.
void MainForm::onTopPageChanged(int index)
{
    if (index < 0 || index >= static_cast<int>(kTopPages.size()))
        return;
    const TopPage &page = kTopPages.at(static_cast<std::size_t>(index));
    m_helpContextId = page.helpContext;
    showTranslatedStatus([this, text = page.statusText] { return Text(text); });
    // Page changes made during start-up are not written back.
    if (m_startupDone)
        writeOption(QStringLiteral("RuleTabIndex"), index);
}

// For sizes {260, 740} and a stored width of 300, the total is 1000 and the result is {300, 700}.
// A stored width above the total gives the second pane 0. The work is skipped unless there are
// exactly two panes, the total is positive and the width differs.
void MainForm::applySplitWidth()
{
    if (m_splitWidth <= 0)
        return;
    QSplitter *splitter = m_ui->SplitterLeft;
    const QList<int> sizes = splitter->sizes();
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    if (sizes.size() != 2 || total <= 0 || sizes.first() == m_splitWidth)
        return;
    splitter->setSizes({ m_splitWidth, std::max(total - m_splitWidth, 0) });
}

void MainForm::writeSplitWidth()
{
    // The timer is stopped first, so a direct call from requestExit is not followed by a second
    // write.
    m_splitWriteTimer->stop();
    const QList<int> sizes = m_ui->SplitterLeft->sizes();
    if (!sizes.isEmpty())
        writeOption(QStringLiteral("SplitWidth"), sizes.first());
}

// ---------------------------------------------------------------------------
// Tray and window

void MainForm::setTrayVisible(bool visible)
{
    m_trayWanted = visible;
    // The icon shows only when it is wanted and the desktop offers a tray.
    m_tray->setVisible(trayInUse());
}

bool MainForm::trayInUse() const { return m_trayWanted && m_context.trayAvailable(); }

void MainForm::setTrayHint(const QString &hint) { m_tray->setToolTip(hint); }

QString MainForm::trayHint() const { return m_tray->toolTip(); }

void MainForm::showAtStart()
{
    // With the tray in use, the window stays hidden and only the tray icon appears.
    if (trayInUse())
        return;
    // Without a tray to stand in, a run-once start still shows the window
    // (minimized), so the program stays reachable while it works.
    if (m_unattended)
        showMinimized();
    else
        show();
}

void MainForm::minimizeToTray()
{
    if (!trayInUse())
        return;
    // Only this window: the tray icon itself is a top-level widget on X11
    // (an XEmbed tray), and hiding it too would leave nothing on screen.
    hide();
}

void MainForm::restoreFromTray()
{
    // A minimized window must be restored with showNormal; raise and activateWindow then bring it
    // to the front.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainForm::requestExit()
{
    // m_ending makes the saving and exitRequested happen once, however many exit paths run. The
    // quit below is requested on every call.
    if (!m_ending) {
        m_ending = true;
        if (m_splitWriteTimer->isActive())
            writeSplitWidth();
        (void)savePlacement(); // it reports its own failure; the exit goes on regardless
        emit exitRequested();
    }
    QCoreApplication::quit();
}

void MainForm::closeEvent(QCloseEvent *event)
{
    // Closing while the tray is in use only hides to the tray. Once exiting has begun, or without
    // a tray, the close goes on to requestExit.
    if (!m_ending && trayInUse()) {
        event->ignore();
        minimizeToTray();
        return;
    }
    event->accept();
    requestExit();
}

void MainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // A minimized window stops refreshing, and returning from minimized starts it again.
    if (isMinimized()) {
        m_displayTimer->stop();
        // Hiding while the window manager is still minimizing confuses some
        // window managers: hide once the state change is done.
        if (trayInUse())
            QTimer::singleShot(0, this, &MainForm::minimizeToTray);
    } else if (change->oldState() & Qt::WindowMinimized) {
        startDisplay();
    }
}

void MainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The layout has given the splitter its width by now.
    applySplitWidth();
    m_setupSizer->fit();
    // The pages' own sizes settle once their layouts ran.
    QTimer::singleShot(0, m_setupSizer, &SetupPaneSizer::fit);
    // A window shown minimized starts refreshing only once it is restored.
    if (!isMinimized())
        startDisplay();
}

void MainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The layout has sized the splitter already.
    applySplitWidth();
    m_setupSizer->fit();
}

void MainForm::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Every hide, including to the tray, stops the refresh.
    m_displayTimer->stop();
}

void MainForm::startDisplay()
{
    // Once exiting has begun, refreshing never starts again.
    if (m_ending)
        return;
    // Refreshes at once, so the first update does not wait a full interval.
    refreshDisplayNow();
    m_displayTimer->start();
}

void MainForm::refreshDisplayNow()
{
    // Before start-up nothing is connected to a filled window yet, so nothing is emitted.
    if (m_startupDone)
        emit displayRefreshDue();
}

bool MainForm::eventFilter(QObject *watched, QEvent *event)
{
    // A release on the status picture toggles the enable switch only when that switch can be used;
    // the event is consumed. The toggle then emits enableSwitched unless a rule is loading.
    if (watched == m_ui->imgRuleStatus && event->type() == QEvent::MouseButtonRelease
        && m_ui->cbxEnableRule->isEnabled()) {
        m_ui->cbxEnableRule->toggle();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Language

void MainForm::chooseLanguage(int index)
{
    // Choosing a language selects it, writes it and emits languageChosen before the file is looked
    // for, so the choice is stored even when the file is missing.
    QComboBox *languages = m_ui->cmbxLanguage;
    if (index < 0 || index >= languages->count())
        return;
    {
        const QSignalBlocker quiet(languages);
        languages->setCurrentIndex(index);
    }
    writeOption(QStringLiteral("Language"), index);
    emit languageChosen(index);

    const QString caption = languageFileCaption(*languages, index);
    const QString path = findLanguageFile(caption, m_context.languageFolders);
    // A missing file gives an error dialog that names the path expected in the first language
    // folder.
    if (path.isEmpty()) {
        const QString expected = QDir(m_context.languageFolders.value(0)).filePath(caption + QStringLiteral(".xml"));
        ShowMessage(MessageKind::Error, QStringLiteral("Language File %1 not available").arg(expected));
        return;
    }
    m_languageFile = path;
    const Result<desktop::LanguageFile> file = loadLanguageFile(path);
    if (!file.ok()) {
        // An unreadable file leaves the texts as they are; say why where an
        // operator can find it, without stopping anyone.
        reportUnattended(m_context.exceptionLog, file.error().message + QLatin1Char(' ') + file.error().detail);
        return;
    }
    // The title set through setCaption is saved and put back after translation.
    const QString title = windowTitle();
    applyLanguageTexts(file.value(), *m_context.texts);
    // The hints added at run time go first, so the file's own texts return.
    showRuleLockHints(false);
    m_translator->Translate(&file.value());
    // The hints go back on only while the rule is locked.
    showRuleLockHints(!m_ruleEditable);
    setWindowTitle(title);
    refreshRuntimeTexts();
    emit languageChanged(index, path);
}

void MainForm::refreshRuntimeTexts()
{
    // The translator has just put back the menu's own caption.
    m_maxLinesCaption = m_ui->MaximumLines1->title();
    showMaxLines(m_maxLines);
    showScanning(m_scanningShown);
    // The last status message is rebuilt by its maker, so it appears in the new language.
    if (m_statusMaker)
        showTranslatedStatus(m_statusMaker);
}

} // namespace travesko::desktop
