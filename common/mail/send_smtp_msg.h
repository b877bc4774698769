#pragma once
// SendSMTPMsg: every mail of the system (rule events, the event manager's
// tests, the "[SMTP]" destination) goes through here. One message with an
// optional file attachment, its subject and body expanded from the mail
// placeholders, sent by an SMTP client made for this one message.
//
// Guarantees:
// 1. Never throws; the answer is true only when the server accepted the
//    message (its reply to the final "."). Everything else is traced (debug
//    trace only; the callers write the rule log) and answers false.
// 2. An attachment that was wanted and not sent (too large, unreadable) is
//    reported in `attachmentDropped`, so a delivery that must carry the
//    file can count the mail as failed while an event mail still goes.
// 3. TLS whenever the server offers it (platform/mail); a password goes in
//    clear text only to a server without TLS and only when the chosen
//    server's settings (or `security`) allow it; it never reaches a trace.
// 4. Values from outside (file names, folders) cannot forge a header: the
//    message is built by vmime with control characters removed, and the
//    envelope addresses are checked. Locations expanded for %ID and %OD are
//    redacted first, so no password reaches a mail.
// 5. Placeholder expansion is one pass over the original text: a value that
//    holds a code (a file "50%FN.txt") is not expanded again.

#include "common/naming/placeholders.h"
#include "platform/mail/mail_session.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace travesko {

struct SmtpServerSettings {
    QString host;
    int port = 25;
    QString user;
    QString password; // a secret: never traced
    // The account allows a login where the server offers no TLS.
    bool allowPlainLogin = false;
};

struct SmtpMessageArgs {
    QString tracePrefix; // before each trace line: the rule's name and the event's label
    bool debug = false;
    bool enabled = true;
    QStringList options; // the placeholder option list of mail texts
    int maxAttachmentKb = 0; // 0: no limit
    QString attachmentPath;
    bool attach = false;
    compat::SerialDateTime fileDateTime = 0;
    qint64 fileSize = 0;
    QString writeDir;
    QString readSubDir;
    QString readDir;
    QString fileName;
    QString body;
    QString subject;
    QString addressSetup; // From;To;Cc;Bcc
    bool useCommon = false;
    SmtpServerSettings common; // the global settings' server
    SmtpServerSettings own; // the rule's, or the "[SMTP]" destination's fields 1 to 4
    // Not in the stored settings: TLS and clear-text login rules, and the
    // known-certificates file of the settings folder.
    mail::MailSecurity security;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    PlaceholderEnv env;
};

struct SmtpSendOutcome {
    bool sent = false;
    bool attachmentDropped = false; // wanted, but the message went without it
};

SmtpSendOutcome sendSMTPMessage(const SmtpMessageArgs &args);
// The routine as the callers name it: true when the server took the message.
bool sendSMTPMsg(const SmtpMessageArgs &args);

// Expands the mail placeholders of `text` (codes of `options`, compared
// without case; values for the codes as written in upper case). `onValue`
// sees each placeholder found and its value (empty when it has none).
using MailValueSink = std::function<void(const QString &placeholder, const QString &value)>;
QString expandMailText(const QString &text, const SmtpMessageArgs &args, const MailValueSink &onValue = {});

} // namespace travesko
