#pragma once
// A blocking SMTP client (RFC 5321) on the shared connection layer, made for
// one message: greeting, EHLO (HELO when refused), STARTTLS (RFC 3207) or
// implicit TLS, AUTH PLAIN (RFC 4616) or LOGIN, MAIL FROM, RCPT TO, DATA, QUIT.
//
// Guarantees:
// 1. The TLS and clear-text login rules of mail_session.h; AUTH only with a
//    user name, and only with a mechanism the server offers.
// 2. The message goes with CRLF line ends and dot-stuffing (RFC 5321 section
//    4.5.2), so a line "." in it cannot end it early; the answer to the final
//    "." decides success.
// 3. Envelope addresses are refused when they hold anything but printable
//    ASCII without blanks, "<" or ">" (so nothing can be added to a command).
// 4. The AUTH arguments never reach the transcript or an error message.

#include "platform/mail/mail_session.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

namespace travesko::mail {

inline constexpr quint16 kSmtpPort = 25;
inline constexpr quint16 kSmtpsPort = 465;

enum class SmtpAuth { Auto, Plain, Login };

struct SmtpOptions {
    MailEndpoint endpoint { {}, kSmtpPort };
    QString user; // empty: no AUTH
    QString password;
    MailSecurity security;
    SmtpAuth auth = SmtpAuth::Auto; // Auto: PLAIN when offered, else LOGIN
    // Empty: the machine's name when it is a domain, else the address literal
    // of our end of the connection (RFC 5321 section 4.1.4).
    QByteArray heloName;
};

class SmtpClient {
public:
    enum class State { Disconnected, Greeting, Ready, Mail, Data, Quit };

    explicit SmtpClient(net::LogSink transcript = {}, net::CancelSignal *cancel = nullptr);
    ~SmtpClient();

    // Connects, greets, secures and authenticates.
    Status connect(const SmtpOptions &options);
    bool connected() const { return m_state == State::Ready; }
    bool tlsActive() const { return m_session.tlsActive(); }
    State state() const { return m_state; }

    // One message to every recipient; `message` is the whole RFC 5322 text.
    Status send(const QByteArray &from, const QList<QByteArray> &recipients, const QByteArray &message);
    // The same, read from `message` (from its start) in pieces: a message on
    // disk goes out through one buffer.
    Status send(const QByteArray &from, const QList<QByteArray> &recipients, QIODevice &message);
    Status quit();

    static const char *stateName(State state);

private:
    void setState(State state);
    Result<net::Reply> command(
        const QByteArray &verb, const QByteArray &argument, int expectedClass, bool secret = false);
    Status hello(const QByteArray &heloName);
    QByteArray defaultHeloName() const;
    Status authenticate(const SmtpOptions &options);
    Error fail(Error error);
    // After a refusal inside a transaction: RSET, back to Ready.
    Error reset(Error error);

    MailSession m_session;
    State m_state = State::Disconnected;
    QList<QByteArray> m_extensions; // EHLO lines after the first, upper case
};

// The one mapping of SMTP reply codes onto our error codes (RFC 5321 section 4.2).
ErrorCode smtpErrorCode(int replyCode);
// A valid envelope address: "local@domain" in printable ASCII, no blank, "<", ">".
bool isValidEnvelopeAddress(const QByteArray &address);
// CRLF line ends and dot-stuffing; ends with CRLF "." CRLF.
QByteArray dotStuff(const QByteArray &message);

// dotStuff() over a message given in pieces: feed() each piece in order,
// then finish(); the output is the same as dotStuff() of the whole.
class DotStuffer {
public:
    void feed(QByteArrayView piece, QByteArray &out);
    void finish(QByteArray &out);

private:
    bool m_lineStart = true;
    bool m_pendingCr = false; // a CR whose line end depends on the next byte
};

} // namespace travesko::mail
