/*
 * Implements the script editor window. The constructor fills all seven pages with the start lines
 * and builds the menu in code. setPages and Pages move the texts and the six enable switches in
 * and out. executeTestRun compiles and runs the page shown through runScriptTest, with the test
 * objects added to a fresh set of imports and bound to the run. m_running blocks a second run and
 * makes Save wait; m_stop is the flag that Stop, Close and the run's stop check share.
 * testRunServices routes a run's log writes and messages.
 */
#include "desktop/app_dialogs/script_editor_dialog.h"

#include "ui_script_editor_dialog.h"

#include "desktop/app_dialogs/info_dialog.h"
#include "desktop/app_dialogs/script_test_objects.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextBlock>

namespace travesko::desktop {

namespace {

// A test run hands the events on every so many steps, so the window answers
// and Stop can be chosen.
constexpr int kPumpEveryMs = 5;

// Object name and caption of one Setup switch; its index in kEnableItems is its index in
// m_enableItems and ScriptPages::enabled.
struct EnableItem {
    const char *name;
    const char *caption;
};
constexpr std::array<EnableItem, kEnabledScriptPageCount> kEnableItems { {
    { "mniPSCEnaOnScan", "Enable 'On Scan'" },
    { "mniPSCEnaAfterScan", "Enable 'After Scan'" },
    { "mniPSCEnaOnBackup", "Enable 'On Backup'" },
    { "mniPSCEnaOnCommand", "Enable 'On Command'" },
    { "mniPSCEnaOnDestination", "Enable 'On Destination'" },
    { "mniPSCEnaOnFtpGet", "Enable 'On Ftp Get'" },
} };

} // namespace

ScriptEditorDialog::ScriptEditorDialog(std::function<script::Imports()> imports, QString settingsDir, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmPscEditor>())
    , m_imports(std::move(imports))
    , m_settingsDir(std::move(settingsDir))
{
    m_ui->setupUi(this);
    // One fixed-pitch font for every page and the compiler log, so code and the log's row.column
    // positions line up by character.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int index = 0; index < kScriptPageCount; ++index) {
        Page(index)->setFont(fixed);
        Page(index)->setPlainText(initialText().join(u'\n'));
    }
    m_ui->mmCompilerLog->setFont(fixed);
    // Of any extra space the splitter gets, the first pane takes three parts and the second one.
    m_ui->splPSC->setStretchFactor(0, 3);
    m_ui->splPSC->setStretchFactor(1, 1);
    buildMenu();
    connect(m_ui->btnSave, &QPushButton::clicked, this, [this] {
        // Because a run pumps events, a Save click can arrive while the run is still on the stack;
        // it is ignored then.
        if (m_running)
            return;
        SavePsc = true;
        accept();
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &ScriptEditorDialog::reject);
}

ScriptEditorDialog::~ScriptEditorDialog() = default;

QStringList ScriptEditorDialog::initialText(const QString &comment)
{
    return { QStringLiteral("Begin"), QStringLiteral("  psExitCode:= 1;"), QStringLiteral("  ") + comment, QString(),
        QStringLiteral("End.") };
}

void ScriptEditorDialog::setTemplateComment(const QString &comment)
{
    // Only pages whose text equals the English start lines exactly are replaced, so edited pages
    // and those filled by setPages keep their text.
    const QString english = initialText().join(u'\n');
    for (int index = 0; index < kScriptPageCount; ++index) {
        if (Page(index)->toPlainText() == english)
            Page(index)->setPlainText(initialText(comment).join(u'\n'));
    }
}

void ScriptEditorDialog::buildMenu()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("mnuPSC"));
    // The form's top-level layout must exist; the bar is placed above its contents.
    layout()->setMenuBar(m_menuBar);
    QMenu *scriptMenu = m_menuBar->addMenu(QStringLiteral("&Script"));
    scriptMenu->setObjectName(QStringLiteral("mniScript"));
    QAction *execute = scriptMenu->addAction(QStringLiteral("&Execute"));
    execute->setObjectName(QStringLiteral("mniExecute"));
    execute->setShortcut(QKeySequence(Qt::Key_F9));
    connect(execute, &QAction::triggered, this, &ScriptEditorDialog::executeTestRun);
    QAction *stop = scriptMenu->addAction(QStringLiteral("S&top"));
    stop->setObjectName(QStringLiteral("mniStop"));
    // Stop only raises the flag; the run notices it at its next stop check or ProcessMessages
    // call.
    connect(stop, &QAction::triggered, this, [this] { m_stop = true; });
    m_setupMenu = scriptMenu->addMenu(QStringLiteral("S&etup"));
    m_setupMenu->setObjectName(QStringLiteral("mniSetup"));
    for (int index = 0; index < kEnabledScriptPageCount; ++index) {
        QAction *item = m_setupMenu->addAction(QString::fromLatin1(kEnableItems[index].caption));
        item->setObjectName(QString::fromLatin1(kEnableItems[index].name));
        item->setCheckable(true);
        m_enableItems[index] = item;
    }
    QMenu *helpMenu = m_menuBar->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("mniHelp"));
    QAction *info = helpMenu->addAction(QStringLiteral("&Info"));
    info->setObjectName(QStringLiteral("mniInfo"));
    connect(info, &QAction::triggered, this, [this] {
        showTextFile(this, QStringLiteral(" Pascal Script Info"),
            infoFilePath(m_settingsDir, QStringLiteral("Travesko.Psc.txt"), infoFileFolders()));
    });
}

QPlainTextEdit *ScriptEditorDialog::Page(int index) const
{
    // Returns the first plain-text editor inside tab `index`; the index must lie in
    // 0..kScriptPageCount-1 and every tab must hold an editor, or the caller dereferences null.
    return m_ui->PgCtrlPSC->widget(index)->findChild<QPlainTextEdit *>();
}

void ScriptEditorDialog::setPages(const ScriptPages &pages)
{
    for (int index = 0; index < kScriptPageCount; ++index) {
        // An empty list keeps the page's current text, normally the start lines, so a rule without
        // a script shows the template.
        if (!pages.texts[index].isEmpty())
            Page(index)->setPlainText(pages.texts[index].join(u'\n'));
    }
    for (int index = 0; index < kEnabledScriptPageCount; ++index)
        m_enableItems[index]->setChecked(pages.enabled[index]);
}

ScriptPages ScriptEditorDialog::Pages() const
{
    ScriptPages pages;
    // Every page is read back; an emptied editor splits to one empty line, which setPages then
    // writes back as empty text rather than keeping the template.
    for (int index = 0; index < kScriptPageCount; ++index)
        pages.texts[index] = Page(index)->toPlainText().split(u'\n');
    for (int index = 0; index < kEnabledScriptPageCount; ++index)
        pages.enabled[index] = m_enableItems[index]->isChecked();
    return pages;
}

void ScriptEditorDialog::showOutputOnly()
{
    m_setupMenu->menuAction()->setVisible(false);
    // The loop stops at index 5, so tabs 0 to 5 are disabled and only the last, "On Output", stays
    // usable and is shown.
    for (int index = 0; index < kScriptPageCount - 1; ++index)
        m_ui->PgCtrlPSC->setTabEnabled(index, false);
    m_ui->PgCtrlPSC->setCurrentIndex(kScriptPageCount - 1);
}

void ScriptEditorDialog::hideOutputPage()
{
    m_ui->PgCtrlPSC->setTabVisible(kScriptPageCount - 1, false);
    // If the hidden tab was the current one, the first tab is shown instead so the visible page is
    // never the hidden one.
    if (m_ui->PgCtrlPSC->currentIndex() == kScriptPageCount - 1)
        m_ui->PgCtrlPSC->setCurrentIndex(0);
}

QStringList ScriptEditorDialog::compilerLog() const
{
    const QString text = m_ui->mmCompilerLog->toPlainText();
    // An empty log gives an empty list instead of one empty line.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void ScriptEditorDialog::executeTestRun()
{
    // A pumped F9 during a run would otherwise start a nested run on the same flags.
    if (m_running)
        return;
    m_running = true;
    m_stop = false;
    const int index = m_ui->PgCtrlPSC->currentIndex();
    QPlainTextEdit *page = Page(index);
    m_ui->mmCompilerLog->clear();
    script::RunOptions options;
    options.stop = &m_stop;
    // Each check hands events on for up to kPumpEveryMs milliseconds and then reports the flag;
    // this is what lets Stop and Close be clicked while the script runs.
    options.stopCheck = [this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpEveryMs);
        return m_stop.load();
    };
    // Imports are fetched anew for each run and the test classes are added to this local set only.
    script::Imports imports = m_imports();
    addTestRunObjects(imports);
    // The binder receives the result's own line list, so what the script writes to psMemoCOMPILER
    // lands between the compile and exit-code lines.
    const ScriptTestResult result = runScriptTest(m_ui->PgCtrlPSC->tabText(index), page->toPlainText(), imports,
        options, [this](script::Execution &run, QStringList &lines) { bindTestRunObjects(run, lines, this); });
    // The log is filled only after the run has ended, all at once.
    for (const QString &line : result.lines)
        m_ui->mmCompilerLog->appendPlainText(line);
    psExitCode = result.exitCode;
    if (result.caret) {
        // Caret rows and columns are 1-based; a row below 1 maps to the first block.
        const QTextBlock block = page->document()->findBlockByNumber(std::max(result.caret->row - 1, 0));
        if (block.isValid()) {
            QTextCursor cursor(block);
            // The column is clamped to the block's length minus one (the length counts the
            // separator): column 99 on "End." (length 5) puts the caret at offset 4, the line's
            // end.
            cursor.setPosition(block.position() + std::clamp(result.caret->column - 1, 0, block.length() - 1));
            page->setTextCursor(cursor);
            page->setFocus();
        }
    }
    // Cleared only here, so Save and Close stay blocked until runScriptTest returns.
    m_running = false;
}

void ScriptEditorDialog::reject()
{
    // A running test is stopped first; the window closes once it has ended.
    if (m_running) {
        m_stop = true;
        return;
    }
    // Any close without Save, Escape included, leaves SavePsc false.
    SavePsc = false;
    QDialog::reject();
}

script::HostServices testRunServices(engine::Rule *rule, QWidget *parent)
{
    script::HostServices services;
    // Without a rule logWrite stays unset; the level number is cast straight to LineLevel.
    if (rule) {
        services.logWrite
            = [rule](int level, const QString &text) { rule->log().step(static_cast<LineLevel>(level), text); };
    }
    // An untitled, modal information box over `parent`.
    services.showMessage = [parent](const QString &text) { QMessageBox::information(parent, QString(), text); };
    return services;
}

} // namespace travesko::desktop
