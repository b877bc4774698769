#pragma once
// The two small dialogs of the event manager: " Mail Setup" (one event's
// addresses, subject, body and attachment) and " Mail Server Setup" (the
// rule's SMTP server, or the program-wide one for the application options).

#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs_scan/event_settings.h"

#include <functional>
#include <memory>

namespace Ui {
class MailSetupDialog;
class MailServerDialog;
} // namespace Ui

namespace travesko::desktop {

// Picks a placeholder from an option list; the code picked, or empty.
using PlaceholderPicker = std::function<QString(QWidget *parent, const QStringList &options)>;
// The shared placeholder picker over `options`, owned by `parent`.
QString pickPlaceholderDefault(const DialogContext &context, QWidget *parent, const QStringList &options);

class MailSetupDialog : public DialogBase {
    Q_OBJECT
public:
    MailSetupDialog(const DialogContext &context, const MailSetupValues &values, PlaceholderPicker picker = {});
    ~MailSetupDialog() override;

    MailSetupValues values() const;
    void addSubjectParam();
    void addBodyParam();

private:
    QString pick();

    std::unique_ptr<Ui::MailSetupDialog> m_ui;
    PlaceholderPicker m_picker;
};

class MailServerDialog : public DialogBase {
    Q_OBJECT
public:
    MailServerDialog(const DialogContext &context, const MailServerValues &values);
    ~MailServerDialog() override;

    // The program-wide server: the "use common" box is disabled.
    void setProgramWide();
    MailServerValues values() const;
    // Why the values cannot be stored, or empty.
    QString refusal() const;

private:
    void updateFields();
    void trySave();

    std::unique_ptr<Ui::MailServerDialog> m_ui;
};

// Edits `values` in the mail server dialog; true when saved.
bool openMailServerSetup(const DialogContext &context, MailServerValues &values, bool programWide);

} // namespace travesko::desktop
