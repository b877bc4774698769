#pragma once
// The two mail text formats: the mail address setup ("From;To;Cc;Bcc", ","
// between the addresses of one field) and the "[SMTP]" destination location
// (twelve fields joined by "|", and a thirteenth when a login without TLS is
// allowed).

#include <QString>
#include <QStringList>

namespace travesko {

// Field 1 to 4 of a mail address setup, every "," turned into ";".
// From: before the first ";" (empty without one); To: between the first and
// the second (empty with fewer than two); Cc: between the second and the
// third; Bcc: everything after the third (empty with fewer than three).
QString getMailFrom(const QString &setup);
QString getMailTo(const QString &setup);
QString getMailCc(const QString &setup);
QString getMailBcc(const QString &setup);
// The four fields, each with ";" turned into "," and trimmed, joined with ";".
QString setMailAddresses(const QString &from, const QString &to, const QString &cc, const QString &bcc);
// The addresses of a field as GetMail* answers it: split at ";", trimmed, empty ones left out.
QStringList splitMailAddresses(const QString &field);

struct SmtpLocation {
    QString host;
    QString user;
    QString password; // stored as typed: a secret, never logged
    int port = 25;
    QString from, to, cc, bcc;
    QString subject;
    QString body; // CR LF line ends
    bool attach = true;
    int maxAttachmentKb = 0; // 0: no limit
    // Field 13, "-1" when set: the password may go where the server offers no
    // TLS. Written only when set, so a location without it reads as before.
    bool allowPlainLogin = false;
};

// The text after "[SMTP]": every field trimmed, "|" inside a field turned
// into a blank, the body's CR LF written "#00#10", attach "-1" or "0". Empty
// unless the host, the From address and one of To, Cc, Bcc are given.
QString buildSMTPLocation(const QString &host, const QString &user, const QString &password, int port,
    const QString &from, const QString &to, const QString &cc, const QString &bcc, const QString &subject,
    const QString &body, bool attach, int maxAttachmentKb, bool allowPlainLogin = false);
// Field n (1 to 12) of a "[SMTP]" location; empty when it is not one; a field
// beyond the last gives the last.
QString getSMTPLocationField(const QString &location, int n);
// All fields as the delivery reads them: port 25 when no number, the
// body's "#00#10" back to CR LF, attach true when unreadable, the limit 0
// when no number; a login without TLS only with a thirteenth field that says so.
SmtpLocation parseSMTPLocation(const QString &location);

} // namespace travesko
