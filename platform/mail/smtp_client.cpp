/*
 * Sends mail over SMTP on one MailSession. connect() reads the 220 greeting, runs EHLO and keeps
 * the extension lines in m_extensions, upgrades with STARTTLS and greets again when asked to, then
 * authenticates. send() checks the envelope, compares the stuffed size against any SIZE limit, and
 * runs MAIL, RCPT and DATA, streaming the message through a DotStuffer in 64 KiB pieces. An error
 * that may leave a reply half read goes through fail(), which closes the connection. A refusal
 * inside a transaction goes through reset(), which sends RSET. Every state change passes
 * setState(), which traces it.
 */
#include "platform/mail/smtp_client.h"

#include <QBuffer>
#include <QSysInfo>

namespace travesko::mail {

namespace {

// Matches the bare keyword or the keyword followed by parameters, so "SIZE" matches "SIZE 1000"
// but not "SIZEX". Lines are stored upper case, so `name` must be upper case too.
bool hasExtension(const QList<QByteArray> &extensions, const QByteArray &name)
{
    for (const QByteArray &line : extensions) {
        if (line == name || line.startsWith(QByteArray(name + ' ')))
            return true;
    }
    return false;
}

// The mechanisms after "AUTH" (or the old "AUTH=" form).
QList<QByteArray> authMechanisms(const QList<QByteArray> &extensions)
{
    QList<QByteArray> mechanisms;
    for (const QByteArray &line : extensions) {
        // mid(5) drops either five-byte prefix, and simplified() collapses runs of blanks, so
        // "AUTH  PLAIN LOGIN" gives PLAIN and LOGIN.
        if (line.startsWith("AUTH ") || line.startsWith("AUTH="))
            mechanisms += line.mid(5).simplified().split(' ');
    }
    return mechanisms;
}

// The SIZE extension's limit (RFC 1870); 0 when none is announced.
qint64 sizeLimit(const QList<QByteArray> &extensions)
{
    for (const QByteArray &line : extensions) {
        // toLongLong() gives 0 for a value that is not a number, so such a line counts as no
        // limit.
        if (line.startsWith("SIZE "))
            return line.mid(5).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

ErrorCode smtpErrorCode(int replyCode)
{
    switch (replyCode) {
    case 421: // service closing
    case 450: // mailbox busy
    case 451: // local error
    case 452: // storage
    case 454: // TLS or authentication temporarily unavailable
        return ErrorCode::Io;
    case 530: // authentication required
    case 534: // mechanism too weak
    case 535: // credentials invalid
    case 550: // mailbox unavailable / not allowed
    case 551:
    case 553:
    case 554:
        return ErrorCode::AccessDenied;
    case 552: // message too large
        return ErrorCode::InvalidData;
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
        return ErrorCode::Unsupported;
    default:
        // Any other 4xx reply is transient and becomes Io. Anything else becomes Protocol, for
        // example 555 or an unexpected 1xx.
        return replyCode >= 400 && replyCode < 500 ? ErrorCode::Io : ErrorCode::Protocol;
    }
}

bool isValidEnvelopeAddress(const QByteArray &address)
{
    const qsizetype at = address.lastIndexOf('@');
    // "@x" has at 0 and "a@" has at at the last index; both are refused, and "a@b" passes.
    if (at <= 0 || at == address.size() - 1 || address.size() > 254)
        return false;
    for (const char c : address) {
        const auto b = static_cast<unsigned char>(c);
        // Anything at or below 0x20 is refused, which covers CR, LF and space; so is anything at
        // or above 0x7F, which covers DEL and non-ASCII bytes.
        if (b <= 0x20 || b >= 0x7F || c == '<' || c == '>')
            return false;
    }
    return true;
}

void DotStuffer::feed(QByteArrayView piece, QByteArray &out)
{
    // Room for the piece, plus about one added byte per 64 for dots and CRs, plus 8 more.
    out.reserve(out.size() + piece.size() + piece.size() / 64 + 8);
    for (const char c : piece) {
        // A CR held back from the last byte is settled here, even when it ended the previous
        // piece. "a\rb" gives "a\r\nb", and "a\r\nb" gives a single line end.
        if (m_pendingCr) {
            // A CR before LF is the line end; a bare CR would not end the
            // line for the server, but may for a reader: it becomes one.
            m_pendingCr = false;
            out += "\r\n";
            m_lineStart = true;
            if (c == '\n')
                continue;
        }
        // Runs after a held-back CR has set m_lineStart, so "x\n.y" becomes "x\r\n..y".
        if (m_lineStart && c == '.')
            out += '.';
        if (c == '\r') {
            m_pendingCr = true;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            m_lineStart = true;
            continue;
        }
        out += c;
        m_lineStart = false;
    }
}

void DotStuffer::finish(QByteArray &out)
{
    // A message without a final line end gets one, so the "." stands on its own line. "hi" gives
    // "hi\r\n.\r\n", and an empty message gives ".\r\n". The reset below lets the stuffer be fed
    // again.
    if (m_pendingCr || !m_lineStart)
        out += "\r\n";
    out += ".\r\n";
    m_pendingCr = false;
    m_lineStart = true;
}

QByteArray dotStuff(const QByteArray &message)
{
    QByteArray out;
    DotStuffer stuffer;
    stuffer.feed(message, out);
    stuffer.finish(out);
    return out;
}

SmtpClient::SmtpClient(net::LogSink transcript, net::CancelSignal *cancel)
    : m_session(QStringLiteral("SMTP"), std::move(transcript), cancel, limits::kMaxLineLength)
{
}

SmtpClient::~SmtpClient() { m_session.close(); }

const char *SmtpClient::stateName(State state)
{
    switch (state) {
    case State::Disconnected:
        return "Disconnected";
    case State::Greeting:
        return "Greeting";
    case State::Ready:
        return "Ready";
    case State::Mail:
        return "Mail";
    case State::Data:
        return "Data";
    case State::Quit:
        return "Quit";
    }
    // Reached only for a value outside the enum.
    return "?";
}

void SmtpClient::setState(State state)
{
    // Unchanged states are not traced.
    if (state == m_state)
        return;
    m_session.trace(
        QStringLiteral("SMTP state %1 -> %2").arg(QLatin1String(stateName(m_state)), QLatin1String(stateName(state))));
    m_state = state;
}

Error SmtpClient::fail(Error error)
{
    // hello() relies on this: a Disconnected state after a failed command tells a closed
    // connection apart from a refusal.
    m_session.close();
    setState(State::Disconnected);
    return error;
}

Result<net::Reply> SmtpClient::command(
    const QByteArray &verb, const QByteArray &argument, int expectedClass, bool secret)
{
    Status sent = m_session.sendCommand(verb, argument, secret);
    if (!sent)
        return sent.error().code == ErrorCode::InvalidArgument ? sent.error() : fail(sent.error());
    Result<net::Reply> reply = m_session.readReply();
    if (!reply)
        return fail(reply.error());
    const int code = reply.value().code;
    // Only the hundreds digit is compared, so 250 passes class 2 and 354 passes class 3.
    if (code / 100 == expectedClass)
        return reply;
    // What was refused, without a secret: a secret line alone is an AUTH step.
    QByteArray shown = argument.isEmpty() ? verb : verb + ' ' + argument;
    // With an argument the verb is shown ("AUTH PLAIN"). A secret line sent as the verb alone, as
    // in the LOGIN steps, is shown as "AUTH".
    if (secret)
        shown = argument.isEmpty() ? QByteArray("AUTH") : verb;
    Error error = m_session.error(smtpErrorCode(code),
        QStringLiteral("%1 refused (%2)").arg(QString::fromLatin1(shown)).arg(code), reply.value().joined());
    // Other refusals keep the session, so the caller can RSET or fall back to HELO.
    if (code == 421)
        return fail(std::move(error)); // the server closes the connection
    return error;
}

QByteArray SmtpClient::defaultHeloName() const
{
    QByteArray host = QSysInfo::machineHostName().toLatin1();
    if (host.contains('.') && !hasLineBreak(host) && !host.contains(' '))
        return host;
    const QByteArray address = m_session.localAddress().toLatin1();
    if (address.isEmpty() || hasLineBreak(address) || address.contains(' '))
        return "localhost";
    return address.contains(':') ? QByteArray("[IPv6:" + address + ']') : QByteArray('[' + address + ']');
}

Status SmtpClient::hello(const QByteArray &heloName)
{
    // Cleared so that the greeting after STARTTLS replaces the list heard before TLS.
    m_extensions.clear();
    Result<net::Reply> ehlo = command("EHLO", heloName, 2);
    if (ehlo) {
        for (qsizetype i = 1; i < ehlo.value().lines.size(); ++i)
            m_extensions.append(ehlo.value().lines[i].mid(4).trimmed().toUpper());
        return Status::success();
    }
    // If EHLO closed the connection, HELO is not tried. After HELO the extension list stays empty,
    // so no STARTTLS, SIZE or AUTH mechanism is seen.
    if (m_state == State::Disconnected)
        return ehlo.error();
    // RFC 5321 section 3.2: a server that does not know EHLO takes HELO.
    Result<net::Reply> helo = command("HELO", heloName, 2);
    if (!helo)
        return helo.error();
    return Status::success();
}

Status SmtpClient::connect(const SmtpOptions &options)
{
    // A client that was used before starts again from nothing.
    m_session.close();
    setState(State::Disconnected);
    // Checked before any network traffic.
    if (hasLineBreak(options.heloName) || options.heloName.contains(' '))
        return m_session.error(ErrorCode::InvalidArgument, QStringLiteral("the HELO name is not one word"));
    Status connected = m_session.connect(options.endpoint);
    if (!connected)
        return fail(connected.error());
    const QByteArray heloName = options.heloName.isEmpty() ? defaultHeloName() : options.heloName;
    setState(State::Greeting);
    // With implicit TLS the handshake comes before the greeting is read.
    if (isImplicitTls(options.security, options.endpoint.port, kSmtpsPort)) {
        Status tls = m_session.startTls(options.security);
        if (!tls)
            return fail(tls.error());
    }
    Result<net::Reply> greeting = m_session.readReply();
    if (!greeting)
        return fail(greeting.error());
    if (greeting.value().code != 220)
        return fail(m_session.error(
            smtpErrorCode(greeting.value().code), QStringLiteral("no greeting"), greeting.value().joined()));
    Status hi = hello(heloName);
    if (!hi)
        return fail(hi.error());
    // Skipped when TLS is already up. If STARTTLS is not offered, only the StartTls setting fails;
    // any other setting besides None goes on without TLS.
    if (!m_session.tlsActive() && options.security.tls != MailTls::None) {
        if (hasExtension(m_extensions, "STARTTLS")) {
            Result<net::Reply> go = command("STARTTLS", {}, 2);
            if (!go)
                return fail(go.error()); // offered, asked for, refused: never clear text
            Status tls = m_session.startTls(options.security);
            if (!tls)
                return fail(tls.error());
            // RFC 3207 section 4.2: forget what the server said before TLS, ask again.
            Status again = hello(heloName);
            if (!again)
                return fail(again.error());
        } else if (options.security.tls == MailTls::StartTls) {
            return fail(m_session.error(ErrorCode::Unsupported, QStringLiteral("the server does not offer STARTTLS")));
        }
    }
    // A user made only of blanks means no AUTH.
    if (!options.user.trimmed().isEmpty()) {
        Status auth = authenticate(options);
        if (!auth)
            return fail(auth.error());
    }
    setState(State::Ready);
    return Status::success();
}

Status SmtpClient::authenticate(const SmtpOptions &options)
{
    // SECURITY: AUTH PLAIN and LOGIN carry the password readable by anyone on the path.
    if (!m_session.tlsActive() && !options.security.allowClearTextLogin)
        return m_session.error(ErrorCode::AccessDenied, clearTextLoginRefusal());
    const QList<QByteArray> mechanisms = authMechanisms(m_extensions);
    // Auto leaves both true and PLAIN wins. With Plain chosen and a server that offers only LOGIN,
    // neither is true and the result is Unsupported.
    const bool plain = mechanisms.contains("PLAIN") && options.auth != SmtpAuth::Login;
    const bool login = mechanisms.contains("LOGIN") && options.auth != SmtpAuth::Plain;
    const QByteArray user = options.user.toUtf8();
    const QByteArray password = options.password.toUtf8();
    if (plain) {
        // RFC 4616: authzid NUL authcid NUL passwd.
        const QByteArray token = QByteArray(QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64();
        Result<net::Reply> ok = command("AUTH PLAIN", token, 2, true);
        return ok ? Status::success() : Status(ok.error());
    }
    if (login) {
        // Each LOGIN step expects a 334 reply (class 3); only the password step expects class 2.
        Result<net::Reply> challenge = command("AUTH", "LOGIN", 3);
        if (!challenge)
            return challenge.error();
        Result<net::Reply> userOk = command(user.toBase64(), {}, 3, true);
        if (!userOk)
            return userOk.error();
        Result<net::Reply> passwordOk = command(password.toBase64(), {}, 2, true);
        if (!passwordOk)
            return passwordOk.error();
        return Status::success();
    }
    return m_session.error(
        ErrorCode::Unsupported, QStringLiteral("the server offers neither AUTH PLAIN nor AUTH LOGIN"));
}

Error SmtpClient::reset(Error error)
{
    // RFC 5321 section 4.1.1.5: RSET drops the refused transaction; the
    // session stays usable for the next message (or its QUIT).
    if (m_state != State::Disconnected && command("RSET", {}, 2))
        setState(State::Ready);
    return error;
}

Status SmtpClient::send(const QByteArray &from, const QList<QByteArray> &recipients, const QByteArray &message)
{
    QByteArray copy = message; // shared, not copied: the buffer only reads it
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return send(from, recipients, buffer);
}

namespace {

// The same piece size is used for the size pass and for sending.
constexpr qint64 kMessagePiece = qint64 { 64 } * 1024;

// The size of `message` once stuffed; -1 when it cannot be read.
qint64 stuffedSize(QIODevice &message)
{
    // A device that cannot seek gives -1, and send() reports it as unreadable.
    if (!message.seek(0))
        return -1;
    DotStuffer stuffer;
    QByteArray out;
    qint64 size = 0;
    for (;;) {
        const QByteArray piece = message.read(kMessagePiece);
        if (piece.isEmpty())
            break;
        out.clear();
        stuffer.feed(piece, out);
        size += out.size();
    }
    // An empty read before the end means a read error.
    if (!message.atEnd())
        return -1;
    out.clear();
    stuffer.finish(out);
    // Only the count is kept; `out` is reused for every piece.
    return size + out.size();
}

} // namespace

Status SmtpClient::send(const QByteArray &from, const QList<QByteArray> &recipients, QIODevice &message)
{
    // After a failed transaction reset() brings the state back to Ready, so the next message can
    // go.
    if (m_state != State::Ready)
        return m_session.error(ErrorCode::InvalidArgument, QStringLiteral("not connected"));
    if (!isValidEnvelopeAddress(from))
        return m_session.error(ErrorCode::InvalidArgument, QStringLiteral("invalid sender address"), from);
    if (recipients.isEmpty() || recipients.size() > limits::kMaxSmtpRecipients)
        return m_session.error(ErrorCode::InvalidArgument, QStringLiteral("no recipient, or too many"));
    for (const QByteArray &to : recipients) {
        if (!isValidEnvelopeAddress(to))
            return m_session.error(ErrorCode::InvalidArgument, QStringLiteral("invalid recipient address"), to);
    }
    // RFC 1870: a message larger than the server announces is refused
    // before any of it is sent.
    const qint64 limit = sizeLimit(m_extensions);
    if (limit > 0) {
        // Only run when SIZE is announced. The count includes the added CRs, the dots and the
        // final ".".
        const qint64 stuffed = stuffedSize(message);
        if (stuffed < 0)
            return m_session.error(
                ErrorCode::Io, QStringLiteral("the message cannot be read"), message.errorString().toUtf8());
        if (stuffed > limit)
            return m_session.error(ErrorCode::InvalidData,
                QStringLiteral("the message has %1 bytes, the server takes at most %2").arg(stuffed).arg(limit));
    }
    // Needed after stuffedSize() and for a device the caller left at any position.
    if (!message.seek(0))
        return m_session.error(
            ErrorCode::Io, QStringLiteral("the message cannot be read"), message.errorString().toUtf8());
    // Set before MAIL so that reset() has a transaction to drop.
    setState(State::Mail);
    Result<net::Reply> mailFrom = command("MAIL", "FROM:<" + from + '>', 2);
    if (!mailFrom)
        return reset(mailFrom.error());
    for (const QByteArray &to : recipients) {
        Result<net::Reply> rcpt = command("RCPT", "TO:<" + to + '>', 2);
        if (!rcpt)
            return reset(rcpt.error());
    }
    Result<net::Reply> data = command("DATA", {}, 3);
    if (!data)
        return reset(data.error());
    // From here errors use fail(), not reset(): the server is inside the message and cannot take
    // RSET.
    setState(State::Data);
    DotStuffer stuffer;
    QByteArray out;
    qint64 total = 0;
    for (;;) {
        const QByteArray piece = message.read(kMessagePiece);
        if (piece.isEmpty())
            break;
        // Counts input bytes, not stuffed bytes, and only for the trace below.
        total += piece.size();
        out.clear();
        stuffer.feed(piece, out);
        Status sent = m_session.sendData(out);
        if (!sent)
            return fail(sent.error());
    }
    // A read that failed half-way must not end the message with its ".":
    // the connection is dropped instead, and the server discards the mail.
    if (!message.atEnd())
        return fail(m_session.error(
            ErrorCode::Io, QStringLiteral("the message cannot be read"), message.errorString().toUtf8()));
    out.clear();
    stuffer.finish(out);
    Status sent = m_session.sendData(out);
    if (!sent)
        return fail(sent.error());
    // Only the size reaches the transcript, never the content.
    m_session.trace(QStringLiteral("C: <%1 bytes of message>").arg(total));
    Result<net::Reply> accepted = m_session.readReply();
    if (!accepted)
        return fail(accepted.error());
    // Ready even when the message is refused: the transaction is over either way.
    setState(State::Ready);
    if (accepted.value().code / 100 != 2)
        return m_session.error(
            smtpErrorCode(accepted.value().code), QStringLiteral("message refused"), accepted.value().joined());
    return Status::success();
}

Status SmtpClient::quit()
{
    // Quitting a closed client succeeds and sends nothing.
    if (m_state == State::Disconnected)
        return Status::success();
    setState(State::Quit);
    Result<net::Reply> bye = command("QUIT", {}, 2);
    // The connection closes whatever QUIT answered.
    m_session.close();
    setState(State::Disconnected);
    return bye ? Status::success() : Status(bye.error());
}

} // namespace travesko::mail
