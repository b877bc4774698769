/*
 * Holds the fixed table of the eight events and converts between a rule's settings and the values
 * the event manager edits. eventDefs and findEventDef read the one static table that Defs builds
 * on first use, and popupColour and testEventLogEntry derive a test's look from a row's error
 * flag. eventManagerFromSettings and applyEventManager copy the same fields in opposite
 * directions, as mailSetupFromEvent and applyMailSetup do for one event's mail. testMailArgs
 * builds a test mail from an event's row and the edited values.
 */
#include "desktop/dialogs_scan/event_settings.h"

#include "common/mail/mail_addresses.h"
#include "common/naming/placeholder_options.h"

namespace travesko::desktop {

namespace {

using engine::EventOutcome;

// The texts are the program's own; "Entry  on Verify Success" keeps its two blanks.
const std::array<EventDef, engine::kEventOutcomeCount> &Defs()
{
    // A function-local static is built once, on the first call, and shared by every caller, so
    // pointers from findEventDef stay valid for the program's run. Each row lists name, outcome,
    // allActions, error, title, mail trace, pop-up text and event-log prefix in EventDef's field
    // order. The two mail-only rows leave the last two empty.
    static const std::array<EventDef, engine::kEventOutcomeCount> defs { {
        { QStringLiteral("Success"), engine::kOnSuccess, true, false, QStringLiteral("Success"),
            QStringLiteral("Send Mail on Success "), QStringLiteral("Popup On Success"),
            QStringLiteral("Event Log Entry on Success: ") },
        { QStringLiteral("Error"), engine::kOnError, true, true, QStringLiteral("Error"),
            QStringLiteral("Send Mail on Error "), QStringLiteral("Popup On Error"),
            QStringLiteral("Event Log Entry on Error: ") },
        { QStringLiteral("BkpSuccess"), engine::kOnBkpSuccess, true, false, QStringLiteral("Backup Success"),
            QStringLiteral("Send Mail on Backup Success "), QStringLiteral("Popup On Backup Success"),
            QStringLiteral("Event Log Entry on Backup Success: ") },
        { QStringLiteral("BkpError"), engine::kOnBkpError, true, true, QStringLiteral("Backup Error"),
            QStringLiteral("Send Mail on Backup Error "), QStringLiteral("Popup On Backup Error"),
            QStringLiteral("Event Log Entry on Backup Error: ") },
        { QStringLiteral("VFSuccess"), engine::kOnVFSuccess, true, false, QStringLiteral("Verify Success"),
            QStringLiteral("Send Mail on Verify File Success "), QStringLiteral("Popup On Verify Success"),
            QStringLiteral("Event Log Entry  on Verify Success: ") },
        { QStringLiteral("VFError"), engine::kOnVFError, true, true, QStringLiteral("Verify Error"),
            QStringLiteral("Send Mail on Verify File Error "), QStringLiteral("Popup On Verify Error"),
            QStringLiteral("Event Log Entry on Verify Error: ") },
        { QStringLiteral("FileInUseError"), engine::kOnFileInUseError, false, true, QStringLiteral("File in Use"),
            QStringLiteral("Send Mail on File in Use "), {}, {} },
        { QStringLiteral("NoFileError"), engine::kOnNoFileError, false, true, QStringLiteral("No File Available"),
            QStringLiteral("Send Mail on No File Available "), {}, {} },
    } };
    return defs;
}

} // namespace

// The span views the static array, so it never dangles, and its order is the table's order.
std::span<const EventDef> eventDefs() { return Defs(); }

const EventDef *findEventDef(const QString &name)
{
    // Linear search by exact, case-sensitive name, so "BkpError" is found but "bkperror" is not.
    // An unknown name gives null.
    for (const EventDef &def : Defs()) {
        if (def.name == name)
            return &def;
    }
    return nullptr;
}

// The choice rests on the error flag alone: every error row, including the two mail-only ones,
// gets the first colour, and every other row gets the second.
QColor popupColour(const EventDef &event) { return event.error ? QColor(0xF1, 0x0C, 0x1D) : QColor(0x99, 0xCC, 0xFF); }

os::EventEntry testEventLogEntry(const EventDef &event, const QString &text)
{
    // The entry type follows the error flag, and the text is the prefix joined with no separator
    // of its own: "Event Log Entry on Error: " + "disk full" gives "Event Log Entry on Error: disk
    // full".
    return os::EventEntry { event.error ? os::EventType::Error : os::EventType::Information,
        event.eventLogPrefix + text };
}

EventManagerValues eventManagerFromSettings(const engine::RuleSettings &s)
{
    EventManagerValues v;
    v.events = s.events;
    v.errorOnce = s.EMErrorOnce;
    v.eventAfterScan = s.EMEventAfterScan;
    // Aggregate initialisation follows MailServerValues' declaration order: host, port, user,
    // password, useCommon, allowPlainLogin. Reordering the struct would shift these fields.
    v.server = MailServerValues { s.EMSmtpHost, s.EMSmtpPort, s.EMSmtpUserName, s.EMSmtpPassword, s.EMSmtpUseCommon,
        s.EMSmtpAllowPlainLogin };
    return v;
}

void applyEventManager(const EventManagerValues &v, engine::RuleSettings &s)
{
    // Writes back exactly the fields eventManagerFromSettings reads, so a round trip with
    // unchanged values leaves these settings as they were.
    s.events = v.events;
    s.EMErrorOnce = v.errorOnce;
    s.EMEventAfterScan = v.eventAfterScan;
    s.EMSmtpHost = v.server.host;
    s.EMSmtpPort = v.server.port;
    s.EMSmtpUserName = v.server.user;
    s.EMSmtpPassword = v.server.password;
    s.EMSmtpUseCommon = v.server.useCommon;
    s.EMSmtpAllowPlainLogin = v.server.allowPlainLogin;
}

MailSetupValues mailSetupFromEvent(const engine::EventMail &mail)
{
    MailSetupValues v;
    // The stored addresses form one combined setup. The four getters split it into the dialog's
    // separate fields, and applyMailSetup joins them again through setMailAddresses.
    v.from = getMailFrom(mail.addresses);
    v.to = getMailTo(mail.addresses);
    v.cc = getMailCc(mail.addresses);
    v.bcc = getMailBcc(mail.addresses);
    v.subject = mail.subject;
    v.body = mail.body;
    v.attach = mail.attachment;
    v.maxAttachmentKb = mail.maxAttachment;
    return v;
}

void applyMailSetup(const MailSetupValues &v, engine::EventMail &mail)
{
    mail.addresses = setMailAddresses(v.from, v.to, v.cc, v.bcc);
    mail.subject = v.subject;
    mail.body = v.body;
    mail.attachment = v.attach;
    mail.maxAttachment = v.maxAttachmentKb;
}

SmtpMessageArgs testMailArgs(const EventDef &event, const EventManagerValues &values,
    const SmtpServerSettings &commonServer, bool debug, const TestMailSample &sample)
{
    // The events array is indexed by the row's outcome, so the row must come from the table, where
    // every outcome is below kEventOutcomeCount.
    const engine::EventMail &mail = values.events[event.outcome].mail;
    SmtpMessageArgs args;
    args.tracePrefix = event.mailTrace;
    args.debug = debug;
    // The option list passed with the message is filled by the same fillEventParamOptions call
    // that the mail setup dialog's picker uses.
    fillEventParamOptions(args.options);
    // A test never attaches a file, even when the event's mail has attach set. The sample's names
    // fill the file and folder fields.
    args.attach = false;
    args.fileName = sample.fileName;
    args.readDir = sample.readDir;
    args.readSubDir = sample.readSubDir;
    args.writeDir = sample.writeDir;
    args.subject = mail.subject;
    args.body = mail.body;
    args.addressSetup = mail.addresses;
    // Both servers are passed, and useCommon selects between them. The own server is built from
    // the values passed in, not from the stored rule.
    args.useCommon = values.server.useCommon;
    args.common = commonServer;
    args.own = SmtpServerSettings { values.server.host, values.server.port, values.server.user, values.server.password,
        values.server.allowPlainLogin };
    return args;
}

} // namespace travesko::desktop
