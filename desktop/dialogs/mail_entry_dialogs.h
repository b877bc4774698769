#pragma once
// The mail destination (frmVidaDiAddMail, save flag AddMailOutput) and the
// POP3 mailbox (frmVidaDiAddPop3, AddPop3Dir) entries, each with a server test
// that logs in with the real client on a worker thread (busy bar, Cancel).

#include "common/mail/mail_addresses.h"
#include "desktop/dialogs/background_job.h"
#include "desktop/dialogs/connection_tests.h"
#include "desktop/dialogs/dialog_base.h"

#include <memory>

namespace Ui {
class frmVidaDiAddMail;
class frmVidaDiAddPop3;
} // namespace Ui

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace travesko::desktop {

// Runs one server test for a dialog: locks the given fields, shows the busy
// bar and Cancel, and writes the outcome at the top of the info box.
class ServerTestRunner : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QPlainTextEdit *info;
        QProgressBar *busy;
        QPushButton *cancel;
        QPushButton *test;
        QList<QWidget *> fields;
    };
    ServerTestRunner(QObject *parent, Widgets widgets);
    ~ServerTestRunner() override;

    using Probe = std::function<ProbeResult(net::CancelSignal *cancel)>;
    void run(Probe probe);
    BackgroundJob *job() const { return m_job; }
    // The last outcome shown (false until a test succeeded).
    bool lastOk() const { return m_lastOk; }

private:
    void prependInfo(const QString &text);

    Widgets m_widgets;
    BackgroundJob *m_job;
    bool m_lastOk = false;
};

class MailEntryDialog : public DialogBase {
    Q_OBJECT
public:
    explicit MailEntryDialog(const DialogContext &context);
    ~MailEntryDialog() override;

    ServerTrust trust;
    // The event and mail text placeholders offered by the Param buttons.
    QStringList parameterOptions;

    // Fills the controls from a "[SMTP]" destination.
    void initMailOutputForm(const QString &mailOutput);
    void load(const SmtpLocation &parts);
    SmtpLocation values() const; // the body with CR LF line ends
    // The destination the controls describe ("[SMTP]" + fields).
    QString mailOutput() const;
    bool addMailOutput() const { return saved(); }
    ServerTestRunner *tester() const { return m_tester; }
    Ui::frmVidaDiAddMail *ui() const { return m_ui.get(); }

private:
    void addClicked();
    void pickInto(bool body);

    std::unique_ptr<Ui::frmVidaDiAddMail> m_ui;
    ServerTestRunner *m_tester;
};

struct Pop3EntryValues {
    QString host;
    int port = 110;
    QString user;
    QString password;
    bool deleteAfterRetrieve = false;
    bool allowPlainLogin = false; // "Allow login without TLS"
    bool operator==(const Pop3EntryValues &) const = default;
};

class Pop3EntryDialog : public DialogBase {
    Q_OBJECT
public:
    explicit Pop3EntryDialog(const DialogContext &context);
    ~Pop3EntryDialog() override;

    ServerTrust trust;

    void load(const Pop3EntryValues &values);
    Pop3EntryValues values() const;
    bool addPop3Dir() const { return saved(); }
    ServerTestRunner *tester() const { return m_tester; }
    Ui::frmVidaDiAddPop3 *ui() const { return m_ui.get(); }

private:
    void addClicked();

    std::unique_ptr<Ui::frmVidaDiAddPop3> m_ui;
    ServerTestRunner *m_tester;
};

} // namespace travesko::desktop
