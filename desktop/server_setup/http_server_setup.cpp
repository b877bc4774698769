/*
 * Builds the HTTP server setup dialog and runs it for one rule. The constructor fills the three
 * template memos from the live templates in GlobalSettings, and load fills the server and rule
 * fields; store and storeRule read them back into copies that the caller publishes. Apply and
 * Default write a template page straight into those shared templates. For that reason
 * openHttpServerSetup snapshots the templates and the debug flag before exec and writes the
 * snapshot back unless Save was pressed. Template lists are read and replaced only under
 * ThreadStringList::Locked, because running servers read the same lists.
 */
#include "desktop/server_setup/http_server_setup.h"

#include "desktop/server_setup/ip_colour.h"
#include "ui_http_server_setup.h"

#include "common/logs/html_defaults.h"

#include <QFileDialog>

namespace travesko {

namespace {

// Copies the lines while holding the list's lock, so the caller gets a snapshot that a running
// server cannot change partway through.
QStringList Lines(ThreadStringList &list)
{
    ThreadStringList::Locked locked(list);
    return locked.list();
}

// Replaces the whole list under the lock in one assignment, so readers see either all the old
// lines or all the new ones.
void setLines(ThreadStringList &list, const QStringList &lines)
{
    ThreadStringList::Locked locked(list);
    locked.list() = lines;
}

// Splits on '\n' and keeps empty parts. An empty memo therefore yields one empty line rather than
// an empty list, and a trailing newline adds an empty last line.
QStringList memoLines(const QPlainTextEdit *memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

} // namespace

HttpServerSetupDialog::HttpServerSetupDialog(
    GlobalSettings &globals, QString exeFileName, QString baseName, QWidget *parent)
    : QDialog(parent, Qt::Tool)
    , m_ui(std::make_unique<Ui::frmHttpServerSetup>())
    , m_globals(globals)
    , m_exeFileName(std::move(exeFileName))
    , m_baseName(std::move(baseName))
{
    m_ui->setupUi(this);
    setSizeGripEnabled(true);
    // Save and Close record the choice in SaveHttpServerSetup, which the opener reads after exec
    // returns; the dialog's result code is not consulted.
    connect(m_ui->btnSave, &QPushButton::clicked, this, [this] {
        SaveHttpServerSetup = true;
        accept();
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [this] {
        SaveHttpServerSetup = false;
        reject();
    });
    connect(m_ui->pgctrlHttp, &QTabWidget::currentChanged, this, &HttpServerSetupDialog::pageChanged);
    connect(m_ui->btnApply, &QPushButton::clicked, this, &HttpServerSetupDialog::apply);
    connect(m_ui->btnDefault, &QPushButton::clicked, this, &HttpServerSetupDialog::setDefault);
    // Any click on either box marks the server for re-init, even one that is later undone, and
    // reapplies enableSetup from the server box. The server box is not in enableSetup's list, so
    // it always stays usable.
    for (QCheckBox *box : { m_ui->cbxHttpServer, m_ui->cbxHttpRootDir }) {
        connect(box, &QCheckBox::clicked, this, [this] {
            enableSetup(m_ui->cbxHttpServer->isChecked());
            ReInitHttpServer = true;
        });
    }
    connect(m_ui->edtHttpBoundIp, &QLineEdit::textChanged, this, [this] { colourBindAddress(m_ui->edtHttpBoundIp); });
    // The picker starts at the stored root folder, not at the edit's text. A cancelled or blank
    // choice leaves the edit as it was.
    connect(m_ui->btnHttpRootDir, &QToolButton::clicked, this, [this] {
        const QString folder
            = QFileDialog::getExistingDirectory(this, m_ui->cbxHttpRootDir->text(), m_globals.values()->Http.RootDir);
        if (!folder.trimmed().isEmpty())
            m_ui->edtHttpRootDir->setText(folder.trimmed());
    });
    // The templates are read from the live settings here rather than in load, so the memos show
    // whatever Apply or Default last stored.
    HttpTemplates &templates = m_globals.httpTemplates();
    m_ui->mmGHead->setPlainText(Lines(templates.Head).join(QLatin1Char('\n')));
    m_ui->mmGBodyTop->setPlainText(Lines(templates.BodyTop).join(QLatin1Char('\n')));
    m_ui->mmGBodyBot->setPlainText(Lines(templates.BodyBot).join(QLatin1Char('\n')));
    m_ui->cbxHttpGDebug->setChecked(m_globals.httpDebugFlag());
}

HttpServerSetupDialog::~HttpServerSetupDialog() = default;

void HttpServerSetupDialog::load(const HttpValues &values, const HttpRuleSetup &rule)
{
    m_ui->cbxHttpServer->setChecked(values.Enable);
    m_ui->edtHttpBoundIp->setText(values.IP);
    colourBindAddress(m_ui->edtHttpBoundIp);
    m_ui->edtHttpBoundPort->setValue(values.Port);
    m_ui->cbxHttpRootDir->setChecked(values.EnaRootDir);
    m_ui->edtHttpRootDir->setText(values.RootDir);
    m_ui->edtGHttpUsername->setText(values.Username);
    m_ui->edtGHttpPassword->setText(values.Password);
    m_ui->edtHttpUsername->setText(rule.username);
    m_ui->edtHttpPassword->setText(rule.password);
    m_ui->cbxHttpEnaExecute->setChecked(rule.enaExecute);
    m_ui->cbxHttpEnaHold->setChecked(rule.enaHold);
    m_ui->cbxHttpEnaClearRTLog->setChecked(rule.enaClearLog);
    m_ui->cbxHttpEnaClearRTLogs->setChecked(rule.enaClearLogs);
    m_ui->cbxHttpHideRule->setChecked(rule.hidden);
}

HttpValues HttpServerSetupDialog::store(HttpValues base) const
{
    base.Enable = m_ui->cbxHttpServer->isChecked();
    // If the IPv4 check rejects the text, base.IP is kept, so a typo never changes where the
    // server listens.
    base.IP = storedBindAddress(m_ui->edtHttpBoundIp->text(), base.IP);
    base.Port = m_ui->edtHttpBoundPort->value();
    base.EnaRootDir = m_ui->cbxHttpRootDir->isChecked();
    base.RootDir = m_ui->edtHttpRootDir->text(); // the root folder is kept as chosen
    // The credentials are trimmed, unlike RootDir, so leading or trailing spaces never become part
    // of them.
    base.Username = m_ui->edtGHttpUsername->text().trimmed();
    base.Password = m_ui->edtGHttpPassword->text().trimmed();
    return base;
}

HttpRuleSetup HttpServerSetupDialog::storeRule() const
{
    // Built fresh rather than from the caller's rule, so every field comes from the dialog.
    HttpRuleSetup rule;
    rule.username = m_ui->edtHttpUsername->text().trimmed();
    rule.password = m_ui->edtHttpPassword->text().trimmed();
    rule.enaExecute = m_ui->cbxHttpEnaExecute->isChecked();
    rule.enaHold = m_ui->cbxHttpEnaHold->isChecked();
    rule.enaClearLog = m_ui->cbxHttpEnaClearRTLog->isChecked();
    rule.enaClearLogs = m_ui->cbxHttpEnaClearRTLogs->isChecked();
    rule.hidden = m_ui->cbxHttpHideRule->isChecked();
    return rule;
}

void HttpServerSetupDialog::enableSetup(bool enable)
{
    // The flag is inverted: enable true (server running) disables every listed field so the setup
    // cannot change under a live server, and false re-enables them.
    for (QWidget *field : std::initializer_list<QWidget *> { m_ui->edtHttpBoundIp, m_ui->edtHttpBoundPort,
             m_ui->edtGHttpUsername, m_ui->edtGHttpPassword, m_ui->edtHttpUsername, m_ui->edtHttpPassword,
             m_ui->cbxHttpEnaExecute, m_ui->cbxHttpEnaHold, m_ui->cbxHttpEnaClearRTLog, m_ui->cbxHttpEnaClearRTLogs,
             m_ui->cbxHttpHideRule, m_ui->cbxHttpRootDir, m_ui->edtHttpRootDir, m_ui->btnHttpRootDir })
        field->setEnabled(!enable);
}

void HttpServerSetupDialog::pageChanged(int page)
{
    // Page 0 holds the server fields. Pages 1 to 3 hold the HEAD, BODY TOP and BODY BOT templates,
    // and only those pages have Apply and Default enabled.
    const bool templatePage = page > 0;
    m_ui->btnApply->setEnabled(templatePage);
    m_ui->btnDefault->setEnabled(templatePage);
}

void HttpServerSetupDialog::apply()
{
    HttpTemplates &templates = m_globals.httpTemplates();
    // Writes only the visible page into the live templates, at once. Page 3 also carries the debug
    // box, so the debug flag is published together with BODY BOT.
    switch (m_ui->pgctrlHttp->currentIndex()) {
    case 1:
        setLines(templates.Head, memoLines(m_ui->mmGHead));
        break;
    case 2:
        setLines(templates.BodyTop, memoLines(m_ui->mmGBodyTop));
        break;
    case 3:
        setLines(templates.BodyBot, memoLines(m_ui->mmGBodyBot));
        m_globals.setHttpDebugFlag(m_ui->cbxHttpGDebug->isChecked());
        break;
    default:
        break;
    }
}

void HttpServerSetupDialog::setDefault()
{
    HttpTemplates &templates = m_globals.httpTemplates();
    switch (m_ui->pgctrlHttp->currentIndex()) {
    case 1:
        // The default goes into the live list first and the memo is then reloaded from that list,
        // so the memo and the templates match afterwards.
        setDefaultHtmlHead(templates.Head);
        m_ui->mmGHead->setPlainText(Lines(templates.Head).join(QLatin1Char('\n')));
        break;
    case 2:
        setDefaultHtmlBodyTop(templates.BodyTop, m_exeFileName, m_baseName);
        m_ui->mmGBodyTop->setPlainText(Lines(templates.BodyTop).join(QLatin1Char('\n')));
        break;
    case 3:
        setDefaultHtmlBodyBot(templates.BodyBot);
        m_ui->mmGBodyBot->setPlainText(Lines(templates.BodyBot).join(QLatin1Char('\n')));
        // Default on the BODY BOT page also turns the debug flag on, both globally and in the box.
        m_globals.setHttpDebugFlag(true);
        m_ui->cbxHttpGDebug->setChecked(true);
        break;
    default:
        break;
    }
}

HttpSetupOutcome openHttpServerSetup(QWidget *parent, GlobalSettings &globals, const HttpRuleSetup &rule,
    const QString &ruleDisplayName, const QString &exeFileName, const QString &baseName,
    const std::function<void(QDialog &)> &prepare, const QString &ruleCaption)
{
    // These snapshots are taken before the dialog can touch the templates; a Close writes them
    // back.
    HttpTemplates &templates = globals.httpTemplates();
    const QStringList head = Lines(templates.Head);
    const QStringList bodyTop = Lines(templates.BodyTop);
    const QStringList bodyBot = Lines(templates.BodyBot);
    const bool debug = globals.httpDebugFlag();

    HttpServerSetupDialog dialog(globals, exeFileName, baseName, parent);
    if (prepare)
        prepare(dialog);
    // Filled in one pass, so a "%1" in the rule's name stays as it is.
    const QString piece = ruleCaption.isEmpty() ? QStringLiteral(" - Rule : %1") : ruleCaption;
    dialog.setWindowTitle(dialog.windowTitle() + piece.arg(ruleDisplayName));
    // Both outcomes start from this copy. The unsaved path returns it unchanged, together with the
    // caller's rule.
    const HttpValues current = globals.values()->Http;
    dialog.load(current, rule);
    dialog.enableSetup(current.Enable);
    dialog.exec();

    HttpSetupOutcome outcome;
    outcome.values = current;
    outcome.rule = rule;
    // When Save was not pressed, writing the snapshots back undoes every Apply or Default done in
    // the dialog, and saved stays false.
    if (!dialog.SaveHttpServerSetup) {
        setLines(templates.Head, head);
        setLines(templates.BodyTop, bodyTop);
        setLines(templates.BodyBot, bodyBot);
        globals.setHttpDebugFlag(debug);
        return outcome;
    }
    outcome.saved = true;
    outcome.reInitServer = dialog.ReInitHttpServer;
    // store starts from current, so any field the dialog does not show keeps its value.
    outcome.values = dialog.store(current);
    outcome.rule = dialog.storeRule();
    const auto memo = [](const QPlainTextEdit *edit) { return edit->toPlainText(); };
    // A HEAD or BODY TOP memo that holds only whitespace is replaced by the default; BODY BOT is
    // stored as typed, even when empty.
    if (memo(dialog.ui()->mmGHead).trimmed().isEmpty())
        setDefaultHtmlHead(templates.Head);
    else
        setLines(templates.Head, memoLines(dialog.ui()->mmGHead));
    if (memo(dialog.ui()->mmGBodyTop).trimmed().isEmpty())
        setDefaultHtmlBodyTop(templates.BodyTop, exeFileName, baseName);
    else
        setLines(templates.BodyTop, memoLines(dialog.ui()->mmGBodyTop));
    setLines(templates.BodyBot, memoLines(dialog.ui()->mmGBodyBot));
    globals.setHttpDebugFlag(dialog.ui()->cbxHttpGDebug->isChecked());
    // Only the Http part of the global values is replaced here; the rule's settings go back to the
    // host in the outcome.
    globals.update([&outcome](GlobalValues &all) { all.Http = outcome.values; });
    return outcome;
}

} // namespace travesko
