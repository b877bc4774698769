// The event manager with its mail setup and mail server dialogs, offscreen
// with the recording prompts and a recording set of test actions: the named
// controls (and none of sound, pop-up and event log for the two mail-only
// events), the sub-dialogs' save and cancel, the pop-up, sound and event-log
// tests, and the test mail sent for real to aiosmtpd on 127.0.0.1 off the
// GUI thread.

#include "desktop/dialogs/prompts.h"
#include "desktop/dialogs_scan/event_manager_dialog.h"
#include "desktop/dialogs_scan/mail_dialogs.h"
#include "platform/mail/mail_message.h"
#include "tests/desktop/dialog_test_helpers.h"
#include "tests/support/mail_peers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace travesko::desktop {
namespace {

using dialog_test::click;
using dialog_test::find;
using dialog_test::names;
using dialog_test::waitFor;

// Stands in for the sound, pop-up and event-log actions and records each call; a single shown flag
// checks that the dialog closes one pop-up before it shows the next.
class RecordingActions : public EventTestActions {
public:
    void playSound(const QString &file) override { sounds.append(file); }
    bool showPopup(const PopupRequest &request) override
    {
        // A second showPopup while shown is set fails the test, so the dialog must call closePopup
        // first.
        EXPECT_FALSE(shown) << "a second pop-up while the first is shown";
        popups.append(request);
        shown = true;
        return true;
    }
    void closePopup() override
    {
        ++closes;
        shown = false;
    }
    bool popupShown() const override { return shown; }
    Status writeEventLog(const os::EventEntry &entry) override
    {
        // With failure set, every write is refused with an AccessDenied error carrying that text,
        // and nothing is recorded.
        if (!failure.isEmpty())
            return Error { ErrorCode::AccessDenied, failure, {} };
        entries.push_back(entry);
        return {};
    }

    QStringList sounds;
    QList<PopupRequest> popups;
    int closes = 0;
    bool shown = false;
    std::vector<os::EventEntry> entries;
    QString failure;
};

class EventManager : public ::testing::Test {
protected:
    // Each call returns a new context whose prompts point at the fixture's recorder, so a test can
    // set run on its own copy without touching another.
    DialogContext context()
    {
        DialogContext c;
        c.prompts = &m_prompts;
        return c;
    }
    // Only actions is set here; tests add sendMail, pickPlaceholder or the CA file to their own
    // copy.
    EventManagerServices services()
    {
        EventManagerServices s;
        s.actions = &m_actions;
        return s;
    }
    RecordingPrompts m_prompts;
    RecordingActions m_actions;
};

TEST_F(EventManager, EveryNamedControlExistsAndMailOnlyEventsHaveNoOthers)
{
    EventManagerDialog dialog(context(), {}, services());
    const QStringList everyEvent = names({ "cbxEMMailOn", "EdtSubjectMailOn", "BtnBodyOn", "btnMailOn" });
    // These controls must exist exactly for the events flagged allActions and be absent for the
    // others, while the four in everyEvent exist for every event.
    const QStringList sixEvents = names({ "cbxEMSoundOn", "edtSoundOn", "btnSoundOn", "btnSound", "cbxEMPopupOn",
        "btnPopupOn", "cbxEMEvtLogOn", "edtInfoEvtLogOn", "btnEvtLogOn" });
    for (const EventDef &def : eventDefs()) {
        for (const QString &prefix : everyEvent)
            EXPECT_NE(dialog.findChild<QWidget *>(prefix + def.name), nullptr)
                << QString(prefix + def.name).toStdString();
        for (const QString &prefix : sixEvents) {
            const bool exists = dialog.findChild<QWidget *>(prefix + def.name) != nullptr;
            EXPECT_EQ(exists, def.allActions) << QString(prefix + def.name).toStdString();
        }
        // The placeholder button puts the event name between the prefix and AddParam, as in
        // btnEvtLogOnSuccessAddParam, which a later test clicks.
        const QString addParam = QStringLiteral("btnEvtLogOn") + def.name + QStringLiteral("AddParam");
        EXPECT_EQ(dialog.findChild<QWidget *>(addParam) != nullptr, def.allActions) << addParam.toStdString();
    }
    for (const char *name : { "cbxEMErrorOnce", "cbxEMEventAfterScan", "SbtnMailSrvSetup", "btnSave", "btnClose" })
        EXPECT_NE(dialog.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(find<QCheckBox>(dialog, "cbxEMMailOnFileInUseError")->text(), QStringLiteral("Mail on File in Use"));

    MailSetupDialog mail(context(), {});
    for (const char *name : { "EdtFrom", "EdtTo", "EdtCc", "EdtBcc", "EdtSubject", "btnAddSubjectParam", "MmBody",
             "btnAddBodyParam", "cbxIncludeInput", "EdtMailMaxAttachment", "btnSave", "btnClose" })
        EXPECT_NE(mail.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    // 2147483647 is the largest 32-bit int.
    EXPECT_EQ(find<QSpinBox>(mail, "EdtMailMaxAttachment")->maximum(), 2147483647);

    MailServerDialog server(context(), {});
    for (const char *name : { "EdtHost", "EdtUsername", "EdtPassword", "SedtPort", "cbxcommon", "btnSave", "btnClose" })
        EXPECT_NE(server.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(find<QLineEdit>(server, "EdtPassword")->echoMode(), QLineEdit::Password);
    // 65535 is the highest TCP port.
    EXPECT_EQ(find<QSpinBox>(server, "SedtPort")->maximum(), 65535);
}

TEST_F(EventManager, ControlsCarryTheValuesBack)
{
    EventManagerValues v;
    v.events[engine::kOnBkpError].sound = true;
    v.events[engine::kOnBkpError].soundFile = QStringLiteral("/sounds/bad.wav");
    v.events[engine::kOnNoFileError].mail.enabled = true;
    v.events[engine::kOnSuccess].mail.subject = QStringLiteral("Done %FN");
    v.eventAfterScan = true;
    EventManagerDialog dialog(context(), v, services());
    EXPECT_TRUE(find<QCheckBox>(dialog, "cbxEMSoundOnBkpError")->isChecked());
    EXPECT_EQ(find<QLineEdit>(dialog, "EdtSubjectMailOnSuccess")->text(), QStringLiteral("Done %FN"));
    // The subject is shown in the event manager but cannot be typed there; it changes only through
    // the mail setup dialog, as the next test shows.
    EXPECT_TRUE(find<QLineEdit>(dialog, "EdtSubjectMailOnSuccess")->isReadOnly());
    // Before any edit, values() gives back exactly what went in, so no field is lost or changed on
    // its way through the controls.
    EXPECT_EQ(dialog.values(), v);

    find<QCheckBox>(dialog, "cbxEMEvtLogOnVFError")->setChecked(true);
    find<QLineEdit>(dialog, "edtInfoEvtLogOnVFError")->setText(QStringLiteral("verify failed"));
    find<QCheckBox>(dialog, "cbxEMErrorOnce")->setChecked(true);
    dialog.show();
    click(dialog, "btnSave");
    ASSERT_TRUE(dialog.saved());
    // The values read after Save carry the edited controls and keep the untouched mail flag of
    // kOnNoFileError.
    const EventManagerValues out = dialog.values();
    EXPECT_TRUE(out.events[engine::kOnVFError].eventLog);
    EXPECT_EQ(out.events[engine::kOnVFError].eventLogInfo, QStringLiteral("verify failed"));
    EXPECT_TRUE(out.errorOnce);
    EXPECT_TRUE(out.events[engine::kOnNoFileError].mail.enabled);
}

TEST_F(EventManager, MailSetupCancelKeepsAndSaveShowsTheSubject)
{
    EventManagerValues v;
    v.events[engine::kOnError].mail.addresses = QStringLiteral("f@x.org;t@x.org;;");
    v.events[engine::kOnError].mail.subject = QStringLiteral("Old");
    DialogContext c = context();
    bool save = false;
    // run stands in for the sub-dialog's modal loop: it plays the user, checks the To field split
    // out of the addresses, edits the fields, then leaves with Save or Close as save says.
    c.run = [&save](QDialog &d) {
        EXPECT_EQ(d.objectName(), QStringLiteral("frmMailSetup"));
        EXPECT_EQ(find<QLineEdit>(d, "EdtTo")->text(), QStringLiteral("t@x.org"));
        find<QLineEdit>(d, "EdtCc")->setText(QStringLiteral("c1@x.org, c2@x.org"));
        find<QLineEdit>(d, "EdtSubject")->setText(QStringLiteral("Failed %FN"));
        find<QPlainTextEdit>(d, "MmBody")->setPlainText(QStringLiteral("line1\nline2"));
        find<QSpinBox>(d, "EdtMailMaxAttachment")->setValue(512);
        click(d, save ? QStringLiteral("btnSave") : QStringLiteral("btnClose"));
    };
    EventManagerDialog dialog(c, v, services());
    click(dialog, "BtnBodyOnError");
    // After Close the values equal the input exactly, and the shown subject stays the old one.
    EXPECT_EQ(dialog.values(), v) << "cancelled: nothing changed";
    EXPECT_EQ(find<QLineEdit>(dialog, "EdtSubjectMailOnError")->text(), QStringLiteral("Old"));

    save = true;
    click(dialog, "BtnBodyOnError");
    EXPECT_EQ(find<QLineEdit>(dialog, "EdtSubjectMailOnError")->text(), QStringLiteral("Failed %FN"));
    const engine::EventMail mail = dialog.values().events[engine::kOnError].mail;
    EXPECT_EQ(mail.addresses, QStringLiteral("f@x.org;t@x.org;c1@x.org, c2@x.org;"));
    // The body's line break is stored as a carriage return and line feed.
    EXPECT_EQ(mail.body, QStringLiteral("line1\r\nline2"));
    EXPECT_EQ(mail.maxAttachment, 512);
}

TEST_F(EventManager, MailServerSetupRefusesWhatTheFileCannotKeep)
{
    DialogContext c = context();
    // The password first carries a trailing blank, which the dialog refuses; the run lambda then
    // finds the dialog still visible and saves again without the blank.
    QString password = QStringLiteral("secret ");
    c.run = [&password](QDialog &d) {
        auto *common = find<QCheckBox>(d, "cbxcommon");
        // Ticking cbxcommon disables the host field, and unticking it enables the fields again, as
        // the password check shows.
        common->setChecked(true);
        EXPECT_FALSE(find<QWidget>(d, "EdtHost")->isEnabled());
        common->setChecked(false);
        EXPECT_TRUE(find<QWidget>(d, "EdtPassword")->isEnabled());
        find<QLineEdit>(d, "EdtHost")->setText(QStringLiteral(" smtp.example.org "));
        find<QSpinBox>(d, "SedtPort")->setValue(587);
        find<QLineEdit>(d, "EdtPassword")->setText(password);
        click(d, "btnSave");
        if (d.isVisible()) {
            find<QLineEdit>(d, "EdtPassword")->setText(QStringLiteral("secret"));
            click(d, "btnSave");
        }
    };
    MailServerValues values;
    // openMailServerSetup returns true after Save and writes the saved fields into values; after
    // Close it returns false.
    ASSERT_TRUE(openMailServerSetup(c, values, false));
    // Exactly one error for the refused save; the blanks around the host are trimmed, not refused.
    EXPECT_EQ(m_prompts.messages(PromptKind::Error).size(), 1) << "the trailing blank";
    EXPECT_EQ(values.host, QStringLiteral("smtp.example.org"));
    EXPECT_EQ(values.port, 587);
    EXPECT_EQ(values.password, QStringLiteral("secret"));

    // The program-wide server: no "use common" choice.
    c.run = [](QDialog &d) {
        EXPECT_FALSE(find<QWidget>(d, "cbxcommon")->isEnabled());
        click(d, "btnClose");
    };
    EXPECT_FALSE(openMailServerSetup(c, values, true));
}

TEST_F(EventManager, PopupSoundAndEventLogTests)
{
    EventManagerDialog dialog(context(), {}, services());
    dialog.show();
    // Two pop-ups in a row: the second closes the first, so two requests and one close are
    // recorded.
    click(dialog, "btnPopupOnSuccess");
    click(dialog, "btnPopupOnBkpError");
    ASSERT_EQ(m_actions.popups.size(), 2);
    EXPECT_EQ(m_actions.closes, 1) << "the second pop-up closes the first";
    // Title, text and colour depend on the event: light blue for success, red for a backup error.
    EXPECT_EQ(m_actions.popups[0].title, QStringLiteral("Travesko Popup Event"));
    EXPECT_EQ(m_actions.popups[0].text, QStringLiteral("Popup On Success"));
    EXPECT_EQ(m_actions.popups[0].colour, QColor(0x99, 0xCC, 0xFF));
    EXPECT_EQ(m_actions.popups[1].text, QStringLiteral("Popup On Backup Error"));
    EXPECT_EQ(m_actions.popups[1].colour, QColor(0xF1, 0x0C, 0x1D));

    // One path answer is queued: the first browse takes it, the second finds none and counts as
    // cancelled, so the field is left as it was.
    m_prompts.pathAnswers = { QStringLiteral("/sounds/done.wav") };
    click(dialog, "btnSoundOnVFSuccess");
    EXPECT_EQ(find<QLineEdit>(dialog, "edtSoundOnVFSuccess")->text(), QStringLiteral("/sounds/done.wav"));
    click(dialog, "btnSoundOnVFSuccess"); // cancelled: the file stays
    EXPECT_EQ(find<QLineEdit>(dialog, "edtSoundOnVFSuccess")->text(), QStringLiteral("/sounds/done.wav"));
    // The play button plays the path the field holds, so the one sound recorded is the file just
    // picked.
    click(dialog, "btnSoundVFSuccess");
    EXPECT_EQ(m_actions.sounds, QStringList { QStringLiteral("/sounds/done.wav") });

    find<QLineEdit>(dialog, "edtInfoEvtLogOnVFSuccess")->setText(QStringLiteral("checked"));
    click(dialog, "btnEvtLogOnVFSuccess");
    find<QLineEdit>(dialog, "edtInfoEvtLogOnError")->setText(QStringLiteral("failed"));
    click(dialog, "btnEvtLogOnError");
    ASSERT_EQ(m_actions.entries.size(), 2u);
    // Each message is the event's text, a colon and the info typed in; the success event here
    // writes an Information entry, the error event an Error one.
    EXPECT_EQ(m_actions.entries[0].message, QStringLiteral("Event Log Entry  on Verify Success: checked"));
    EXPECT_EQ(m_actions.entries[0].type, os::EventType::Information);
    EXPECT_EQ(m_actions.entries[1].message, QStringLiteral("Event Log Entry on Error: failed"));
    EXPECT_EQ(m_actions.entries[1].type, os::EventType::Error);

    // With writes refused, the failure text becomes the only error prompt, and no third entry is
    // recorded.
    m_actions.failure = QStringLiteral("no right to write the log");
    click(dialog, "btnEvtLogOnError");
    EXPECT_EQ(m_prompts.messages(PromptKind::Error), QStringList { QStringLiteral("no right to write the log") });
}

TEST_F(EventManager, PlaceholderPickAppendsToTheEventLogText)
{
    EventManagerServices s = services();
    QStringList offered;
    // The picker records the options it is offered and picks "%FN"; the choice is appended to the
    // field, so "file " becomes "file %FN".
    s.pickPlaceholder = [&offered](QWidget *, const QStringList &options) {
        offered = options;
        return QStringLiteral("%FN");
    };
    EventManagerDialog dialog(context(), {}, s);
    find<QLineEdit>(dialog, "edtInfoEvtLogOnSuccess")->setText(QStringLiteral("file "));
    click(dialog, "btnEvtLogOnSuccessAddParam");
    EXPECT_EQ(find<QLineEdit>(dialog, "edtInfoEvtLogOnSuccess")->text(), QStringLiteral("file %FN"));
    EXPECT_FALSE(offered.isEmpty());
}

class EventManagerMail : public EventManager {
protected:
    EventManagerValues mailValues(quint16 port)
    {
        EventManagerValues v;
        engine::EventMail &mail = v.events[engine::kOnVFError].mail;
        mail.addresses = QStringLiteral("travesko@example.org;ops@example.org;;");
        mail.subject = QStringLiteral("Verify failed for %FN");
        mail.body = QStringLiteral("Input folder %ID\r\nsecond line");
        mail.attachment = true;
        v.server = MailServerValues { QStringLiteral("127.0.0.1"), port, {}, {}, false };
        return v;
    }
};

TEST_F(EventManagerMail, TestMailReachesTheServerOffTheGuiThread)
{
    travesko::test::SmtpPeer peer;
    // When start fails there is no server to send to, so the test stops here.
    ASSERT_TRUE(peer.start({}, true)) << "aiosmtpd did not start";
    EventManagerServices s = services();
    // The server's certificate is checked against the peer's own certificate file.
    s.security.caFile = peer.certFile();
    EventManagerDialog dialog(context(), mailValues(peer.port()), s);
    dialog.show();
    QSignalSpy finished(&dialog, &EventManagerDialog::testMailFinished);
    click(dialog, "btnMailOnVFError");
    // While the mail is being sent the tabs are disabled, so no second test can start, and the
    // cancel button shows.
    EXPECT_TRUE(dialog.testMailRunning());
    EXPECT_FALSE(find<QWidget>(dialog, "pgcEvents")->isEnabled()) << "no second test meanwhile";
    EXPECT_TRUE(find<QWidget>(dialog, "btnCancelTest")->isVisible());
    // waitFor keeps waiting until testMailFinished has fired once; its first argument is true when
    // the mail was accepted.
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; })) << peer.log().toStdString();
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << peer.log().toStdString();
    EXPECT_TRUE(find<QWidget>(dialog, "pgcEvents")->isEnabled());
    EXPECT_EQ(find<QLabel>(dialog, "lblTestState")->text(), QStringLiteral("The server accepted the test mail."));

    ASSERT_EQ(peer.savedCount(), 1);
    // The envelope lists the From and the To address; the empty Cc and Bcc add no recipients.
    EXPECT_EQ(
        peer.envelope(1), QStringList({ QStringLiteral("travesko@example.org"), QStringLiteral("ops@example.org") }));
    const Result<mail::ParsedMail> parsed = mail::parseMailMessage(peer.message(1));
    ASSERT_TRUE(parsed.ok());
    // In a test mail %FN becomes TestFile.pdf and %ID becomes /InputDir/.
    EXPECT_EQ(parsed.value().subject, QStringLiteral("Verify failed for TestFile.pdf"));
    // Attachment is on in the values, yet the test mail arrives as a single part.
    ASSERT_EQ(parsed.value().parts.size(), 1u) << "no attachment in a test mail";
    EXPECT_TRUE(QString::fromUtf8(parsed.value().parts[0].data).contains(QStringLiteral("Input folder /InputDir/")));
}

TEST_F(EventManagerMail, NoServerNoSuccess)
{
    // A port that was free a moment ago: nobody answers there.
    QTcpServer probe;
    // Listening without a port lets the system pick a free one; closing the server right after
    // leaves that port with nobody listening.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    EventManagerDialog dialog(context(), mailValues(port), services());
    dialog.show();
    QSignalSpy finished(&dialog, &EventManagerDialog::testMailFinished);
    click(dialog, "btnMailOnVFError");
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // The first argument false reports failure, and the label starts with the failure sentence.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(find<QLabel>(dialog, "lblTestState")->text().startsWith(QStringLiteral("The test mail was not sent")));
}

TEST_F(EventManagerMail, CancelStopsWaitingAndALateAnswerReachesNobody)
{
    // A sender that blocks until the test lets it answer "sent"; its state
    // is shared, so the worker never outlives what it waits on.
    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic_bool answered { false };
    };
    auto gate = std::make_shared<Gate>();
    EventManagerServices s = services();
    // The lambda owns a copy of the shared pointer, so the gate lives on while the worker waits,
    // even after the test's own pointer is gone.
    s.sendMail = [gate](const SmtpMessageArgs &) {
        std::unique_lock guard(gate->lock);
        // The predicate form checks release again after each wake-up, so a spurious wake cannot
        // let the sender through early.
        gate->wake.wait(guard, [&gate] { return gate->release; });
        gate->answered = true;
        return true;
    };
    EventManagerDialog dialog(context(), mailValues(25), s);
    dialog.show();
    QSignalSpy finished(&dialog, &EventManagerDialog::testMailFinished);
    click(dialog, "btnMailOnSuccess");
    EXPECT_TRUE(dialog.testMailRunning());
    // Cancel puts the dialog back to idle at once, while the sender is still blocked.
    click(dialog, "btnCancelTest");
    EXPECT_FALSE(dialog.testMailRunning());
    EXPECT_TRUE(find<QWidget>(dialog, "pgcEvents")->isEnabled());
    {
        // release is set under the lock, so the sender cannot check it and then sleep past the
        // notify.
        const std::lock_guard guard(gate->lock);
        gate->release = true;
    }
    gate->wake.notify_all();
    // Wait until the sender has really returned its answer.
    ASSERT_TRUE(waitFor([&gate] { return gate->answered.load(); }));
    QTest::qWait(50); // the answer, queued to this thread, arrives and is dropped
    // No finished signal after the cancel, and the label never claims the mail was accepted.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_NE(find<QLabel>(dialog, "lblTestState")->text(), QStringLiteral("The server accepted the test mail."));
}

} // namespace
} // namespace travesko::desktop
