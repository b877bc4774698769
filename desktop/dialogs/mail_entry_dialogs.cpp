/*
 * Builds the mail destination and POP3 mailbox entry dialogs on a shared ServerTestRunner. Each
 * dialog hands the runner its info box, busy bar, Cancel and Test buttons and the fields to lock.
 * A Test click copies the controls into a MailServerProbe and gives run() a probe lambda that the
 * BackgroundJob runs off the UI thread. The runner writes each outcome at the top of the info box
 * and keeps lastOk. load() and values() map a value struct to the controls and back, and Add
 * checks the entry before save(), which is what saved() then reports.
 */
#include "desktop/dialogs/mail_entry_dialogs.h"

#include "common/mail/mail_addresses.h"
#include "common/naming/placeholder_options.h"
#include "common/paths/locations.h"
#include "desktop/dialogs/entry_checks.h"
#include "desktop/dialogs/picker_dialog.h"
#include "platform/net/cancel_signal.h"
#include "ui_mail_entry_dialog.h"
#include "ui_pop3_entry_dialog.h"

namespace travesko::desktop {

namespace {

// Stored line end of the mail body: values() turns each edit newline into it and bodyForEdit turns
// it back.
const QString kCrLf = QStringLiteral("\r\n");

// The body is kept with CR LF line ends; the edit shows plain lines.
QString bodyForEdit(const QString &body)
{
    // Copied first because QString::replace works in place and the parameter is const; "a\r\nb"
    // shows as "a\nb", while a lone CR is left as it is.
    QString text = body;
    return text.replace(kCrLf, QStringLiteral("\n"));
}

} // namespace

// --- Server test runner --------------------------------------------------------

ServerTestRunner::ServerTestRunner(QObject *parent, Widgets widgets)
    : QObject(parent)
    , m_widgets(std::move(widgets))
    , m_job(new BackgroundJob(this))
{
    // Hidden until a job starts; the busyChanged handler below shows them again.
    m_widgets.busy->hide();
    m_widgets.cancel->hide();
    // Keeps the widgets in step with the job: while it is busy the bar and Cancel show, and the
    // Test button and every listed field are disabled, so neither the values under test nor a
    // second test can start meanwhile.
    connect(m_job, &BackgroundJob::busyChanged, this, [this](bool busy) {
        m_widgets.busy->setVisible(busy);
        m_widgets.cancel->setVisible(busy);
        m_widgets.test->setEnabled(!busy);
        for (QWidget *field : std::as_const(m_widgets.fields))
            field->setEnabled(!busy);
    });
    // Clears lastOk on Cancel so a cancelled test never counts as passed, and logs the cancel at
    // the top of the box.
    connect(m_widgets.cancel, &QPushButton::clicked, this, [this] {
        m_job->cancel();
        m_lastOk = false;
        prependInfo(QStringLiteral("Server test cancelled."));
    });
}

ServerTestRunner::~ServerTestRunner() = default;

// Newest text goes first: an empty box gets the text alone, otherwise text, newline, old content;
// old "A" plus new "B" gives "B\nA".
void ServerTestRunner::prependInfo(const QString &text)
{
    const QString old = m_widgets.info->toPlainText();
    m_widgets.info->setPlainText(old.isEmpty() ? text : text + QLatin1Char('\n') + old);
}

void ServerTestRunner::run(Probe probe)
{
    // A run requested while one is busy is dropped, not queued.
    if (m_job->busy())
        return;
    // The cancel signal and the result are shared by the three lambdas below, so each stays alive
    // whichever lambda the job runs last.
    auto cancel = std::make_shared<net::CancelSignal>();
    auto result = std::make_shared<ProbeResult>();
    // Reset before starting, so lastOk reads false while the test runs.
    m_lastOk = false;
    prependInfo(QStringLiteral("Testing the server..."));
    // The first lambda runs the probe with the cancel signal and stores its result; the second
    // shows the result text and sets lastOk; the third raises the signal the probe was given.
    m_job->start([probe = std::move(probe), cancel, result] { *result = probe(cancel.get()); },
        [this, result] {
            m_lastOk = result->ok;
            prependInfo(result->text);
        },
        [cancel] { cancel->cancel(); });
}

// --- Mail -----------------------------------------------------------------------

MailEntryDialog::MailEntryDialog(const DialogContext &context)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmVidaDiAddMail>())
{
    m_ui->setupUi(this);
    // Only masked on screen; values() still returns the password in clear.
    m_ui->EdtPassword->setEchoMode(QLineEdit::Password);
    // Fills the placeholder list the Param buttons pass to the picker.
    fillEventParamOptions(parameterOptions);
    // Host, port, user, password and Add are locked during a test; the address, subject and body
    // fields stay editable.
    m_tester = new ServerTestRunner(this,
        { m_ui->mmTestInfo, m_ui->pgbTest, m_ui->btnCancelTest, m_ui->btnTestServer,
            { m_ui->EdtHost, m_ui->SedtPort, m_ui->EdtUsername, m_ui->EdtPassword, m_ui->btnAdd } });
    connect(m_ui->btnTestServer, &QPushButton::clicked, this, [this] {
        // Host and user are trimmed for the test only, values() keeps them as typed; the init
        // capture trust = trust copies the member at click time.
        const MailServerProbe probe { m_ui->EdtHost->text().trimmed(), static_cast<quint16>(m_ui->SedtPort->value()),
            m_ui->EdtUsername->text().trimmed(), m_ui->EdtPassword->text(), m_ui->cbxPlainLogin->isChecked() };
        m_tester->run(
            [probe, trust = trust](net::CancelSignal *cancel) { return testSmtpServer(probe, trust, cancel); });
    });
    // false picks into the subject, true into the body.
    connect(m_ui->btnSubjectParam, &QToolButton::clicked, this, [this] { pickInto(false); });
    connect(m_ui->btnBodyParam, &QToolButton::clicked, this, [this] { pickInto(true); });
    connect(m_ui->btnAdd, &QPushButton::clicked, this, &MailEntryDialog::addClicked);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
}

MailEntryDialog::~MailEntryDialog() = default;

// Parses the stored destination string and loads its parts into the controls.
void MailEntryDialog::initMailOutputForm(const QString &mailOutput) { load(parseSMTPLocation(mailOutput)); }

void MailEntryDialog::load(const SmtpLocation &parts)
{
    m_ui->EdtHost->setText(parts.host);
    m_ui->EdtUsername->setText(parts.user);
    m_ui->EdtPassword->setText(parts.password);
    m_ui->SedtPort->setValue(parts.port);
    m_ui->EdtFrom->setText(parts.from);
    m_ui->EdtTo->setText(parts.to);
    m_ui->EdtCc->setText(parts.cc);
    m_ui->EdtBcc->setText(parts.bcc);
    m_ui->EdtSubject->setText(parts.subject);
    // CR LF pairs become plain newlines for editing.
    m_ui->MmBody->setPlainText(bodyForEdit(parts.body));
    m_ui->cbxAttachment->setChecked(parts.attach);
    m_ui->SedtMaxSize->setValue(parts.maxAttachmentKb);
    m_ui->cbxPlainLogin->setChecked(parts.allowPlainLogin);
}

SmtpLocation MailEntryDialog::values() const
{
    SmtpLocation parts;
    parts.host = m_ui->EdtHost->text();
    parts.user = m_ui->EdtUsername->text();
    parts.password = m_ui->EdtPassword->text();
    parts.port = m_ui->SedtPort->value();
    parts.from = m_ui->EdtFrom->text();
    parts.to = m_ui->EdtTo->text();
    parts.cc = m_ui->EdtCc->text();
    parts.bcc = m_ui->EdtBcc->text();
    parts.subject = m_ui->EdtSubject->text();
    // Each newline goes back to CR LF; replace acts on the temporary that toPlainText returns.
    parts.body = m_ui->MmBody->toPlainText().replace(QLatin1Char('\n'), kCrLf);
    parts.attach = m_ui->cbxAttachment->isChecked();
    parts.maxAttachmentKb = m_ui->SedtMaxSize->value();
    parts.allowPlainLogin = m_ui->cbxPlainLogin->isChecked();
    return parts;
}

QString MailEntryDialog::mailOutput() const
{
    const SmtpLocation p = values();
    const QString fields = buildSMTPLocation(p.host, p.user, p.password, p.port, p.from, p.to, p.cc, p.bcc, p.subject,
        p.body, p.attach, p.maxAttachmentKb, p.allowPlainLogin);
    // An empty field string gives an empty destination rather than the prefix alone.
    return fields.isEmpty() ? QString() : QString::fromUtf16(kSmtpPrefix) + fields;
}

void MailEntryDialog::pickInto(bool body)
{
    const QString title = body ? text(QStringLiteral("BodyParameters"), QStringLiteral(" Body Parameters"))
                               : text(QStringLiteral("SubjectParameters"), QStringLiteral(" Subject Parameters"));
    // Empty when the picker is closed without a pick, and then nothing changes.
    const std::optional<QString> picked = pickPlaceholder(context(), PickerForm::CommandPar, title, parameterOptions);
    if (!picked)
        return;
    // The body gets the code at its cursor; the subject gets it appended at the end, wherever its
    // cursor is.
    if (body)
        m_ui->MmBody->insertPlainText(*picked);
    else
        m_ui->EdtSubject->setText(m_ui->EdtSubject->text() + *picked);
}

void MailEntryDialog::addClicked()
{
    // Host and password are checked first, and the field the check names takes focus.
    const EntryCheck check = checkSmtpEntry(m_ui->EdtHost->text(), m_ui->EdtPassword->text());
    if (!check.ok()) {
        prompts().error(check.message);
        (check.field == EntryField::Host ? m_ui->EdtHost : m_ui->EdtPassword)->setFocus();
        return;
    }
    // The destination needs a sender and a recipient, or nothing is stored.
    if (m_ui->EdtFrom->text().trimmed().isEmpty()) {
        prompts().error(QStringLiteral("Check From"));
        m_ui->EdtFrom->setFocus();
        return;
    }
    // Any one of To, Cc or Bcc is enough: the joined and trimmed text is empty only when all three
    // are blank or whitespace.
    if (QString(m_ui->EdtTo->text() + m_ui->EdtCc->text() + m_ui->EdtBcc->text()).trimmed().isEmpty()) {
        prompts().error(QStringLiteral("Check To"));
        m_ui->EdtTo->setFocus();
        return;
    }
    // Reached only after every check passed, so saved() is true only for a complete entry.
    save();
}

// --- POP3 -----------------------------------------------------------------------

Pop3EntryDialog::Pop3EntryDialog(const DialogContext &context)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmVidaDiAddPop3>())
{
    m_ui->setupUi(this);
    m_ui->EdtPop3Password->setEchoMode(QLineEdit::Password);
    // Host, port, user, password and Add are locked during a test; the delete and plain login
    // boxes are not.
    m_tester = new ServerTestRunner(this,
        { m_ui->mmTestInfo, m_ui->pgbTest, m_ui->btnCancelTest, m_ui->btnTestServer,
            { m_ui->EdtPop3Host, m_ui->SedtPop3Port, m_ui->EdtPop3Username, m_ui->EdtPop3Password,
                m_ui->btnAddPop3 } });
    connect(m_ui->btnTestServer, &QPushButton::clicked, this, [this] {
        Pop3EntryFields fields { m_ui->EdtPop3Host->text(), m_ui->EdtPop3Username->text(),
            m_ui->EdtPop3Password->text() };
        // The test runs only on fields that pass the same check as Add.
        if (const EntryCheck check = checkPop3Entry(fields); !check.ok()) {
            prompts().error(check.message);
            return;
        }
        // The probe uses the fields as checkPop3Entry left them, with the host trimmed as well.
        const MailServerProbe probe { fields.host.trimmed(), static_cast<quint16>(m_ui->SedtPop3Port->value()),
            fields.user, fields.password, m_ui->cbxPop3PlainLogin->isChecked() };
        m_tester->run(
            [probe, trust = trust](net::CancelSignal *cancel) { return testPop3Server(probe, trust, cancel); });
    });
    connect(m_ui->btnAddPop3, &QPushButton::clicked, this, &Pop3EntryDialog::addClicked);
    // Close here goes through closeWithoutSave, not closeOnly as in the mail dialog.
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

Pop3EntryDialog::~Pop3EntryDialog() = default;

void Pop3EntryDialog::load(const Pop3EntryValues &values)
{
    m_ui->EdtPop3Host->setText(values.host);
    m_ui->SedtPop3Port->setValue(values.port);
    m_ui->EdtPop3Username->setText(values.user);
    m_ui->EdtPop3Password->setText(values.password);
    m_ui->cbxPop3Delete->setChecked(values.deleteAfterRetrieve);
    m_ui->cbxPop3PlainLogin->setChecked(values.allowPlainLogin);
}

Pop3EntryValues Pop3EntryDialog::values() const
{
    // Braced values follow the member order of Pop3EntryValues: host, port, user, password,
    // delete, plain login.
    return { m_ui->EdtPop3Host->text(), m_ui->SedtPop3Port->value(), m_ui->EdtPop3Username->text(),
        m_ui->EdtPop3Password->text(), m_ui->cbxPop3Delete->isChecked(), m_ui->cbxPop3PlainLogin->isChecked() };
}

void Pop3EntryDialog::addClicked()
{
    Pop3EntryFields fields { m_ui->EdtPop3Host->text(), m_ui->EdtPop3Username->text(), m_ui->EdtPop3Password->text() };
    const EntryCheck check = checkPop3Entry(fields);
    // Written back before the outcome is tested, so whatever checkPop3Entry did to user and
    // password shows in the edits even when the check fails.
    m_ui->EdtPop3Username->setText(fields.user);
    m_ui->EdtPop3Password->setText(fields.password);
    if (!check.ok()) {
        prompts().error(check.message);
        return;
    }
    save();
}

} // namespace travesko::desktop
