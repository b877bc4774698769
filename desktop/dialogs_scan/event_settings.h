#pragma once
// The widget-free side of the event manager: one row of facts per event (its
// name in control and key names, which actions it offers, its texts and
// colours), the values the dialog edits, and the test mail's arguments.

#include "common/mail/send_smtp_msg.h"
#include "engine/rule/rule_settings.h"
#include "platform/os/event_log.h"

#include <QColor>
#include <QString>

#include <array>
#include <span>

namespace travesko::desktop {

struct EventDef {
    QString name; // E of the control and key names: "Success", "BkpError" ...
    engine::EventOutcome outcome;
    bool allActions; // false: mail only
    bool error; // an error event: red pop-up, error entry
    QString title; // the event's words in the labels: "Success", "Backup Error" ...
    QString mailTrace; // trace label of the test mail
    QString popupText; // "Popup On Success" ...
    QString eventLogPrefix; // "Event Log Entry on Success: " ...
};

// The eight events in the dialog's order: the six with every action, then
// "File in Use" and "No File Available" (mail only).
std::span<const EventDef> eventDefs();
const EventDef *findEventDef(const QString &name);

// The pop-up's first colour (the second is white).
QColor popupColour(const EventDef &event);
inline constexpr char16_t kPopupTitle[] = u"Travesko Popup Event";
// The event-log entry of a test: prefix + text, information or error.
os::EventEntry testEventLogEntry(const EventDef &event, const QString &text);

struct MailServerValues {
    QString host;
    int port = 25;
    QString user;
    QString password; // a secret: never traced or shown
    bool useCommon = false;
    // "Allow login without TLS": the password may go where the server offers no TLS.
    bool allowPlainLogin = false;
    bool operator==(const MailServerValues &) const = default;
};

struct EventManagerValues {
    std::array<engine::EventOutputs, engine::kEventOutcomeCount> events {};
    bool errorOnce = false;
    bool eventAfterScan = false;
    MailServerValues server;
    bool operator==(const EventManagerValues &) const = default;
};

EventManagerValues eventManagerFromSettings(const engine::RuleSettings &settings);
void applyEventManager(const EventManagerValues &values, engine::RuleSettings &settings);

// The one mail setup dialog's values.
struct MailSetupValues {
    QString from, to, cc, bcc;
    QString subject;
    QString body; // CR LF line ends
    bool attach = false;
    int maxAttachmentKb = 0;
    bool operator==(const MailSetupValues &) const = default;
};
MailSetupValues mailSetupFromEvent(const engine::EventMail &mail);
// Addresses through the address setup ("," inside a field, ";" between them).
void applyMailSetup(const MailSetupValues &values, engine::EventMail &mail);

// The sample file a test mail's placeholders are expanded for.
struct TestMailSample {
    QString fileName = QStringLiteral("TestFile.pdf");
    QString readDir = QStringLiteral("/InputDir/");
    QString readSubDir = QStringLiteral("/InputDir/SubDir/");
    QString writeDir = QStringLiteral("/OutputDir/");
};

// One test mail of `event`: its addresses, subject and body, no attachment,
// the rule's server or the program-wide one as "use common" says.
SmtpMessageArgs testMailArgs(const EventDef &event, const EventManagerValues &values,
    const SmtpServerSettings &commonServer, bool debug, const TestMailSample &sample = {});

} // namespace travesko::desktop
