#pragma once
// " Event Manager": what each of a rule's eight events does (mail, sound,
// pop-up, event-log entry), with a test button for every action.
//
// The dialog edits copies of the rule's values (values()); the opener stores
// them when the dialog is saved. The test mail talks to the server on a
// worker thread: the dialog shows that it is sending, can stop waiting, and
// reports only what the server answered. The other tests run through
// EventTestActions on the GUI thread.

#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs_scan/event_settings.h"
#include "desktop/dialogs_scan/event_test_actions.h"
#include "desktop/dialogs_scan/mail_dialogs.h"
#include "platform/mail/mail_session.h"

#include <functional>
#include <memory>

namespace Ui {
class EventManagerDialog;
}

namespace travesko::desktop {

struct EventManagerServices {
    EventTestActions *actions = nullptr; // null: the dialog's own DesktopEventActions
    std::function<void(const QString &file)> playSound; // the own actions' player; empty: none
    TestMailSender sendMail; // empty: the real SMTP sender
    PlaceholderPicker pickPlaceholder; // empty: a plain list
    SmtpServerSettings commonServer; // [Options] "SmtpHost" ...
    mail::MailSecurity security; // TLS and login rules of the test mail
    bool debug = false; // the rule's "Debug"
    QString ident = QStringLiteral("Travesko"); // the event log's application name
};

class EventManagerDialog : public DialogBase {
    Q_OBJECT
public:
    EventManagerDialog(const DialogContext &context, const EventManagerValues &values, EventManagerServices services);
    ~EventManagerDialog() override;

    EventManagerValues values() const;

    // The actions of event `name` ("Success", "BkpError" ...), as the buttons run them.
    void editEventMail(const QString &name);
    void editMailServer();
    void testMail(const QString &name);
    void cancelTestMail();
    bool testMailRunning() const { return m_mailRun != nullptr; }
    void selectSound(const QString &name);
    void testSound(const QString &name);
    void testPopup(const QString &name);
    void testEventLog(const QString &name);
    void addEventLogParam(const QString &name);

signals:
    // The test mail ended: true when the server accepted it.
    void testMailFinished(bool sent);

private:
    struct MailRun;
    template <class T> T *child(const QString &prefix, const QString &name) const;
    void showMailSubjects();
    void setTesting(bool on);
    void mailDone(const std::shared_ptr<MailRun> &run, bool sent);

    std::unique_ptr<Ui::EventManagerDialog> m_ui;
    EventManagerValues m_values; // mail texts, addresses and server: edited in the sub-dialogs
    EventManagerServices m_services;
    std::unique_ptr<EventTestActions> m_ownActions;
    std::shared_ptr<MailRun> m_mailRun;
};

} // namespace travesko::desktop
