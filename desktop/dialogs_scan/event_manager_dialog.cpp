/*
 * A dialog editing the per-event outputs (mail, sound, pop-up, event log) plus the mail server and
 * two global flags. Each event's controls are found by a name prefix joined to the event's name,
 * filled from the values, and wired to per-event test actions. values() reads them back over a
 * copy of m_values, where the mail texts and the server live, edited by sub-dialogs. A test mail
 * is sent on a detached thread. Its answer returns through the GUI thread and counts only if its
 * MailRun is still the one m_mailRun holds. Missing services are filled with desktop defaults in
 * the constructor.
 */
#include "desktop/dialogs_scan/event_manager_dialog.h"

#include "common/naming/placeholder_options.h"
#include "ui_event_manager_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

#include <thread>

namespace travesko::desktop {

// One test mail on its way. The worker holds it too: a dialog that stops
// waiting (or is closed) only forgets it, and the worker's answer then reaches nobody.
struct EventManagerDialog::MailRun {
    // Becomes null when the dialog is destroyed; cancelTestMail also clears it by hand.
    QPointer<EventManagerDialog> dialog;
};

EventManagerDialog::EventManagerDialog(
    const DialogContext &context, const EventManagerValues &values, EventManagerServices services)
    : DialogBase(context, QStringLiteral("frmEventManager"))
    , m_ui(std::make_unique<Ui::EventManagerDialog>())
    , m_values(values)
    , m_services(std::move(services))
{
    m_ui->setupUi(this);
    // Without injected actions the dialog owns its own, and services.actions points into
    // m_ownActions, so they live exactly as long as the dialog.
    if (!m_services.actions) {
        m_ownActions = std::make_unique<DesktopEventActions>(m_services.ident, m_services.playSound);
        m_services.actions = m_ownActions.get();
    }
    if (!m_services.sendMail)
        m_services.sendMail = realTestMailSender();

    // For example, the mail check box of an event is "cbxEMMailOn" followed by its name. Events
    // without allActions have only mail controls.
    for (const EventDef &def : eventDefs()) {
        const engine::EventOutputs &out = values.events[def.outcome];
        const QString e = def.name;
        child<QCheckBox>(QStringLiteral("cbxEMMailOn"), e)->setChecked(out.mail.enabled);
        connect(child<QPushButton>(QStringLiteral("BtnBodyOn"), e), &QPushButton::clicked, this,
            [this, e] { editEventMail(e); });
        connect(child<QPushButton>(QStringLiteral("btnMailOn"), e), &QPushButton::clicked, this,
            [this, e] { testMail(e); });
        if (!def.allActions)
            continue;
        child<QCheckBox>(QStringLiteral("cbxEMSoundOn"), e)->setChecked(out.sound);
        child<QLineEdit>(QStringLiteral("edtSoundOn"), e)->setText(out.soundFile);
        child<QCheckBox>(QStringLiteral("cbxEMPopupOn"), e)->setChecked(out.popup);
        child<QCheckBox>(QStringLiteral("cbxEMEvtLogOn"), e)->setChecked(out.eventLog);
        child<QLineEdit>(QStringLiteral("edtInfoEvtLogOn"), e)->setText(out.eventLogInfo);
        connect(child<QPushButton>(QStringLiteral("btnSoundOn"), e), &QPushButton::clicked, this,
            [this, e] { selectSound(e); });
        connect(child<QPushButton>(QStringLiteral("btnSound"), e), &QPushButton::clicked, this,
            [this, e] { testSound(e); });
        connect(child<QPushButton>(QStringLiteral("btnPopupOn"), e), &QPushButton::clicked, this,
            [this, e] { testPopup(e); });
        connect(child<QPushButton>(QStringLiteral("btnEvtLogOn"), e), &QPushButton::clicked, this,
            [this, e] { testEventLog(e); });
        // This button's name is "btnEvtLogOn", the event's name, then "AddParam".
        connect(child<QPushButton>(QStringLiteral("btnEvtLogOn"), e + QStringLiteral("AddParam")),
            &QPushButton::clicked, this, [this, e] { addEventLogParam(e); });
    }
    m_ui->cbxEMErrorOnce->setChecked(values.errorOnce);
    m_ui->cbxEMEventAfterScan->setChecked(values.eventAfterScan);
    connect(m_ui->SbtnMailSrvSetup, &QPushButton::clicked, this, &EventManagerDialog::editMailServer);
    connect(m_ui->btnCancelTest, &QPushButton::clicked, this, &EventManagerDialog::cancelTestMail);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    // Subjects are shown from m_values and are not read back by values(); they change only through
    // editEventMail.
    showMailSubjects();
    finishSetup();
}

// Only a pop-up of the dialog's own actions is closed; injected actions keep theirs.
EventManagerDialog::~EventManagerDialog()
{
    // A test pop-up belongs to the dialog's test; a mail still on its way is let go.
    if (m_ownActions)
        m_ownActions->closePopup();
}

template <class T> T *EventManagerDialog::child(const QString &prefix, const QString &name) const
{
    // Lookup is by object name. The assertion catches, in debug builds, a form that lacks a
    // control.
    T *found = findChild<T *>(prefix + name);
    Q_ASSERT_X(found, "EventManagerDialog", "a control of the event table is missing from the form");
    return found;
}

EventManagerValues EventManagerDialog::values() const
{
    // Starting from m_values keeps the server and mail texts from the sub-dialogs; only the
    // control states are overwritten.
    EventManagerValues v = m_values;
    for (const EventDef &def : eventDefs()) {
        engine::EventOutputs &out = v.events[def.outcome];
        const QString e = def.name;
        out.mail.enabled = child<QCheckBox>(QStringLiteral("cbxEMMailOn"), e)->isChecked();
        if (!def.allActions)
            continue;
        out.sound = child<QCheckBox>(QStringLiteral("cbxEMSoundOn"), e)->isChecked();
        out.soundFile = child<QLineEdit>(QStringLiteral("edtSoundOn"), e)->text();
        out.popup = child<QCheckBox>(QStringLiteral("cbxEMPopupOn"), e)->isChecked();
        out.eventLog = child<QCheckBox>(QStringLiteral("cbxEMEvtLogOn"), e)->isChecked();
        out.eventLogInfo = child<QLineEdit>(QStringLiteral("edtInfoEvtLogOn"), e)->text();
    }
    v.errorOnce = m_ui->cbxEMErrorOnce->isChecked();
    v.eventAfterScan = m_ui->cbxEMEventAfterScan->isChecked();
    return v;
}

void EventManagerDialog::showMailSubjects()
{
    for (const EventDef &def : eventDefs())
        child<QLineEdit>(QStringLiteral("EdtSubjectMailOn"), def.name)
            ->setText(m_values.events[def.outcome].mail.subject);
}

void EventManagerDialog::editEventMail(const QString &name)
{
    // An unknown event name does nothing.
    const EventDef *def = findEventDef(name);
    if (!def)
        return;
    // A reference into m_values, so the apply lambda writes the accepted setup straight into it.
    engine::EventMail &mail = m_values.events[def->outcome].mail;
    MailSetupDialog dialog(context(), mailSetupFromEvent(mail), m_services.pickPlaceholder);
    // Subjects are redrawn only when RunModal reports the sub-dialog applied.
    if (RunModal(dialog, [&mail](MailSetupDialog &d) { applyMailSetup(d.values(), mail); }))
        showMailSubjects();
}

void EventManagerDialog::editMailServer()
{
    // The dialog edits a copy; m_values.server changes only when the setup returns true.
    MailServerValues server = m_values.server;
    if (openMailServerSetup(context(), server, false))
        m_values.server = server;
}

// While testing, progress and cancel are shown, and the event pages and the server button are
// disabled.
void EventManagerDialog::setTesting(bool on)
{
    m_ui->pbTest->setVisible(on);
    m_ui->btnCancelTest->setVisible(on);
    m_ui->pgcEvents->setEnabled(!on);
    m_ui->SbtnMailSrvSetup->setEnabled(!on);
}

void EventManagerDialog::testMail(const QString &name)
{
    const EventDef *def = findEventDef(name);
    // Only one test mail runs at a time.
    if (!def || testMailRunning())
        return;
    // Built from values(), so the current, unsaved control states are what gets tested.
    SmtpMessageArgs args = testMailArgs(*def, values(), m_services.commonServer, m_services.debug);
    args.security = m_services.security;
    auto run = std::make_shared<MailRun>();
    run->dialog = this;
    // m_mailRun marks which run the dialog is waiting for.
    m_mailRun = run;
    m_ui->lblTestState->setText(text(QStringLiteral("TestMailSending"), QStringLiteral("Sending the test mail ...")));
    setTesting(true);
    // The worker owns copies of everything it needs and is not joined: a
    // dialog closed meanwhile does not wait for the server's time-out. Its
    // answer is queued to the GUI thread and dropped there when nobody waits
    // for it any more.
    std::thread([run, args = std::move(args), send = m_services.sendMail] {
        const bool sent = send(args);
        // With no application object the result has nowhere to go and is dropped.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [run, sent] {
                    // Checked on the GUI thread; null once the dialog was destroyed or the run
                    // cancelled.
                    if (EventManagerDialog *dialog = run->dialog.data())
                        dialog->mailDone(run, sent);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

void EventManagerDialog::mailDone(const std::shared_ptr<MailRun> &run, bool sent)
{
    // Any answer from a run that is not the one awaited is ignored.
    if (run != m_mailRun)
        return;
    m_mailRun.reset();
    setTesting(false);
    m_ui->lblTestState->setText(sent
            ? text(QStringLiteral("TestMailSent"), QStringLiteral("The server accepted the test mail."))
            : text(QStringLiteral("TestMailFailed"),
                QStringLiteral("The test mail was not sent: the server could not be reached or refused it "
                               "(the debug trace has the details).")));
    // Emitted only for the awaited run, after the state label is updated.
    emit testMailFinished(sent);
}

void EventManagerDialog::cancelTestMail()
{
    if (!m_mailRun)
        return;
    // Clearing this run's pointer makes its answer drop on arrival; the worker itself runs on
    // until send returns.
    m_mailRun->dialog = nullptr;
    m_mailRun.reset();
    setTesting(false);
    m_ui->lblTestState->setText(
        text(QStringLiteral("TestMailAbandoned"), QStringLiteral("Stopped waiting for the test mail.")));
}

void EventManagerDialog::selectSound(const QString &name)
{
    QLineEdit *edit = child<QLineEdit>(QStringLiteral("edtSoundOn"), name);
    // The picker starts at the current text. A cancel returns empty and leaves the field
    // unchanged.
    const QString file = prompts().pickOpenFile(text(QStringLiteral("SelectSound"), QStringLiteral("Select sound")),
        edit->text(), QStringLiteral("Wave files (*.wav *.WAV)"));
    if (!file.isEmpty())
        edit->setText(file);
}

void EventManagerDialog::testSound(const QString &name)
{
    // Plays whatever path the field holds now, saved or not.
    m_services.actions->playSound(child<QLineEdit>(QStringLiteral("edtSoundOn"), name)->text());
}

void EventManagerDialog::testPopup(const QString &name)
{
    const EventDef *def = findEventDef(name);
    if (!def || !def->allActions)
        return;
    // A shown pop-up is closed first, so repeated tests leave one pop-up.
    if (m_services.actions->popupShown())
        m_services.actions->closePopup();
    m_services.actions->showPopup(PopupRequest { text(QStringLiteral("PopupEvent"), QString::fromUtf16(kPopupTitle)),
        text(QStringLiteral("PopupOn") + def->name, def->popupText), popupColour(*def) });
}

void EventManagerDialog::testEventLog(const QString &name)
{
    const EventDef *def = findEventDef(name);
    if (!def || !def->allActions)
        return;
    const os::EventEntry entry
        = testEventLogEntry(*def, child<QLineEdit>(QStringLiteral("edtInfoEvtLogOn"), name)->text());
    // A failed write is reported in an error box with the status's message.
    if (const Status written = m_services.actions->writeEventLog(entry); !written)
        prompts().message(PromptKind::Error, {}, written.error().message);
}

void EventManagerDialog::addEventLogParam(const QString &name)
{
    QStringList options;
    fillEventParamOptions(options);
    // An injected picker wins over the default. An empty code, meaning cancelled, changes nothing.
    const QString code = m_services.pickPlaceholder ? m_services.pickPlaceholder(this, options)
                                                    : pickPlaceholderDefault(context(), this, options);
    if (code.isEmpty())
        return;
    QLineEdit *edit = child<QLineEdit>(QStringLiteral("edtInfoEvtLogOn"), name);
    // The code is appended at the end of the text, not at the cursor.
    edit->setText(edit->text() + code);
}

} // namespace travesko::desktop
