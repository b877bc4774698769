/*
 * Runs the two mail dialogs. MailSetupDialog loads one event's mail values into its fields and
 * reads them back through values(); MailServerDialog does the same for a server and refuses to
 * save a password the settings file could not keep. Both are DialogBase dialogs wired to save or
 * to close without saving. openMailServerSetup runs the server dialog modally and copies its
 * values out only when saved. Placeholders come from a handed-in picker or, when none is given,
 * from the shared picker dialog.
 */
#include "desktop/dialogs_scan/mail_dialogs.h"

#include "common/naming/placeholder_options.h"
#include "desktop/dialogs/picker_dialog.h"
#include "ui_mail_server_dialog.h"
#include "ui_mail_setup_dialog.h"

namespace travesko::desktop {

namespace {

// The ini layer keeps one line per value and does not keep blanks at its ends.
QString passwordRefusal(const QString &password)
{
    // Rejects leading or trailing whitespace (trimmed() strips every whitespace kind, not only
    // spaces) and any character below 0x20 or equal to 0x7F. " pass" and "pa\tss" are both
    // refused; an empty password passes both checks and gives an empty refusal.
    if (password != password.trimmed())
        return QStringLiteral("The password cannot begin or end with a blank: the settings file would not keep them.");
    for (const QChar c : password) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral(
                "The password cannot hold control characters: the settings file would not keep them.");
    }
    return {};
}

} // namespace

QString pickPlaceholderDefault(const DialogContext &context, QWidget *parent, const QStringList &options)
{
    // The context is copied so the picker is parented to the calling dialog without changing the
    // caller's context. A cancelled pick gives an empty string.
    DialogContext own = context;
    own.parent = parent;
    return pickPlaceholder(own, PickerForm::CommandPar, {}, options).value_or(QString());
}

// ---- Mail setup

MailSetupDialog::MailSetupDialog(const DialogContext &context, const MailSetupValues &v, PlaceholderPicker picker)
    : DialogBase(context, QStringLiteral("frmMailSetup"))
    , m_ui(std::make_unique<Ui::MailSetupDialog>())
    , m_picker(std::move(picker))
{
    m_ui->setupUi(this);
    m_ui->EdtFrom->setText(v.from);
    m_ui->EdtTo->setText(v.to);
    m_ui->EdtCc->setText(v.cc);
    m_ui->EdtBcc->setText(v.bcc);
    m_ui->EdtSubject->setText(v.subject);
    // The memo shows line breaks; the stored body ends its lines with CR LF.
    QString body = v.body;
    // CR LF becomes LF for display, and values() turns every LF back into CR LF. A body stored
    // with bare LF line ends therefore comes back with CR LF after a save.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_ui->MmBody->setPlainText(body);
    m_ui->cbxIncludeInput->setChecked(v.attach);
    m_ui->EdtMailMaxAttachment->setValue(v.maxAttachmentKb);
    connect(m_ui->btnAddSubjectParam, &QPushButton::clicked, this, &MailSetupDialog::addSubjectParam);
    connect(m_ui->btnAddBodyParam, &QPushButton::clicked, this, &MailSetupDialog::addBodyParam);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

MailSetupDialog::~MailSetupDialog() = default;

MailSetupValues MailSetupDialog::values() const
{
    MailSetupValues v;
    v.from = m_ui->EdtFrom->text();
    v.to = m_ui->EdtTo->text();
    v.cc = m_ui->EdtCc->text();
    v.bcc = m_ui->EdtBcc->text();
    v.subject = m_ui->EdtSubject->text();
    v.body = m_ui->MmBody->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    v.attach = m_ui->cbxIncludeInput->isChecked();
    v.maxAttachmentKb = m_ui->EdtMailMaxAttachment->value();
    return v;
}

QString MailSetupDialog::pick()
{
    QStringList options;
    fillEventParamOptions(options);
    // The option list is rebuilt on each pick, and a handed-in picker takes precedence over the
    // shared one.
    return m_picker ? m_picker(this, options) : pickPlaceholderDefault(context(), this, options);
}

void MailSetupDialog::addSubjectParam()
{
    const QString code = pick();
    // An empty pick leaves the subject unchanged. A picked code is always appended at the end, not
    // at the cursor.
    if (!code.isEmpty())
        m_ui->EdtSubject->setText(m_ui->EdtSubject->text() + code);
}

void MailSetupDialog::addBodyParam()
{
    const QString code = pick();
    if (code.isEmpty())
        return;
    // The body also gets the code at its end: the cursor is moved there first, so the user's
    // cursor position is lost.
    m_ui->MmBody->moveCursor(QTextCursor::End);
    m_ui->MmBody->insertPlainText(code);
}

// ---- Mail server

MailServerDialog::MailServerDialog(const DialogContext &context, const MailServerValues &v)
    : DialogBase(context, QStringLiteral("frmMailServerSetup"))
    , m_ui(std::make_unique<Ui::MailServerDialog>())
{
    m_ui->setupUi(this);
    m_ui->EdtHost->setText(v.host);
    m_ui->SedtPort->setValue(v.port);
    m_ui->EdtUsername->setText(v.user);
    m_ui->EdtPassword->setText(v.password);
    m_ui->cbxcommon->setChecked(v.useCommon);
    m_ui->cbxPlainLogin->setChecked(v.allowPlainLogin);
    // Called once before connecting so the fields match the loaded use-common state, then again on
    // every toggle.
    updateFields();
    connect(m_ui->cbxcommon, &QCheckBox::toggled, this, &MailServerDialog::updateFields);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &MailServerDialog::trySave);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

MailServerDialog::~MailServerDialog() = default;

void MailServerDialog::setProgramWide()
{
    // Unchecking a checked box emits toggled, so updateFields enables the own-server fields before
    // the box is locked.
    m_ui->cbxcommon->setChecked(false);
    m_ui->cbxcommon->setEnabled(false);
}

MailServerValues MailServerDialog::values() const
{
    // Only the host is trimmed; the user name and password are taken as typed. trySave checks the
    // password through refusal() before saving.
    return MailServerValues { m_ui->EdtHost->text().trimmed(), m_ui->SedtPort->value(), m_ui->EdtUsername->text(),
        m_ui->EdtPassword->text(), m_ui->cbxcommon->isChecked(), m_ui->cbxPlainLogin->isChecked() };
}

QString MailServerDialog::refusal() const { return passwordRefusal(m_ui->EdtPassword->text()); }

void MailServerDialog::updateFields()
{
    const bool own = !m_ui->cbxcommon->isChecked();
    // Every own-server field, its label and the plain-login box follow the use-common box, enabled
    // only while it is unchecked.
    for (QWidget *w :
        std::initializer_list<QWidget *> { m_ui->EdtHost, m_ui->SedtPort, m_ui->EdtUsername, m_ui->EdtPassword,
            m_ui->lblHost, m_ui->lblPort, m_ui->lblUsername, m_ui->lblPassword, m_ui->cbxPlainLogin })
        w->setEnabled(own);
}

void MailServerDialog::trySave()
{
    // On a refusal the error is shown, focus moves to the password and the dialog stays open.
    // Otherwise save() takes DialogBase's save path.
    if (const QString why = refusal(); !why.isEmpty()) {
        prompts().error(why);
        m_ui->EdtPassword->setFocus();
        return;
    }
    save();
}

bool openMailServerSetup(const DialogContext &context, MailServerValues &values, bool programWide)
{
    MailServerDialog dialog(context, values);
    if (programWide)
        dialog.setProgramWide();
    // values is overwritten only when RunModal reports a save; after a close without saving, it
    // keeps the caller's contents.
    return RunModal(dialog, [&values](MailServerDialog &d) { values = d.values(); });
}

} // namespace travesko::desktop
