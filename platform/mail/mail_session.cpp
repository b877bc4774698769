/*
 * Carries one POP3 or SMTP connection: connect() opens the socket and builds a ReplyReader on it,
 * startTls() drops clear-text read-ahead and upgrades that same connection, and close() ends TLS,
 * then destroys the reader and the connection. Commands go out through sendCommand(), which
 * refuses CR, LF and NUL and writes a transcript line with secrets redacted. Replies come back
 * through readLine(), readReply() or readDataLine(), each of which needs a prior connect(). Every
 * wait uses the endpoint's timeouts, and every error is prefixed with the protocol and host:port.
 */
#include "platform/mail/mail_session.h"

#include "platform/net/connection.h"

namespace travesko::mail {

// NUL counts with CR and LF, so a value cut short at a zero byte cannot end the line either.
bool hasLineBreak(QByteArrayView value)
{
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

// %1 is filled with kPlainLoginSetting, so the message names the exact setting a user must change.
QString clearTextLoginRefusal()
{
    return QStringLiteral("refusing to send the password without TLS: the server offers none (the account's "
                          "setting \"%1\" lets it go in clear text)")
        .arg(QLatin1String(kPlainLoginSetting));
}

// Example: Auto on port 465 with implicitPort 465 gives true, Auto on 587 gives false, Implicit
// gives true on any port, and StartTls or None always give false.
bool isImplicitTls(const MailSecurity &security, quint16 port, quint16 implicitPort)
{
    return security.tls == MailTls::Implicit || (security.tls == MailTls::Auto && port == implicitPort);
}

MailSession::MailSession(
    QString protocol, net::LogSink transcript, net::CancelSignal *cancel, std::size_t maxLineLength)
    : m_protocol(std::move(protocol))
    , m_transcript(std::move(transcript))
    , m_cancel(cancel)
    , m_maxLineLength(maxLineLength)
{
}

// Closing here gives a connection left open a TLS close_notify rather than a bare socket drop.
MailSession::~MailSession() { close(); }

QString MailSession::endpointText() const
{
    return m_endpoint.host + QLatin1Char(':') + QString::number(m_endpoint.port);
}

QString MailSession::localAddress() const { return m_connection ? m_connection->localAddress() : QString(); }

void MailSession::trace(const QString &line) const
{
    if (m_transcript)
        m_transcript(line);
}

// Latin-1 turns any byte into a character, so a peer line that is not valid UTF-8 still shows. The
// protocol and endpoint lead the message, as in "POP3 host:110: no greeting".
Error MailSession::error(ErrorCode code, const QString &what, const QByteArray &peerLine) const
{
    // The peer's line is cut short: it comes from outside.
    return makeError(code, QStringLiteral("%1 %2: %3").arg(m_protocol, endpointText(), what),
        QString::fromLatin1(peerLine.left(200)));
}

Status MailSession::connect(const MailEndpoint &endpoint)
{
    // Any earlier connection and its reader go first, so no read-ahead from an old peer can reach
    // the new one.
    close();
    m_endpoint = endpoint;
    trace(QStringLiteral("Connecting to %1").arg(endpointText()));
    Result<std::unique_ptr<net::Connection>> connection
        = net::Connection::connect(endpoint.host, endpoint.port, endpoint.connectTimeoutMs, m_cancel);
    // On failure m_connection stays null, so isOpen() is false and every send or read reports "not
    // connected".
    if (!connection)
        return connection.error();
    m_connection = std::move(connection).value();
    // The reader holds a reference to *m_connection and enforces the line limit given at
    // construction.
    m_reader = std::make_unique<net::ReplyReader>(*m_connection, m_maxLineLength);
    return Status::success();
}

Status MailSession::startTls(const MailSecurity &security)
{
    if (!m_connection)
        return error(ErrorCode::InvalidArgument, QStringLiteral("not connected"));
    // The context is built before anything is dropped, so a bad CA file leaves the session
    // untouched and still in clear text.
    Result<std::unique_ptr<net::TlsClientContext>> context = net::TlsClientContext::create(security.caFile);
    if (!context)
        return context.error();
    net::TlsClientOptions options;
    options.knownCertificates = security.knownCertificates;
    options.caFile = security.caFile;
    options.log = security.log ? security.log : m_transcript;
    // Bytes that arrived in clear before the handshake are not the server's
    // answer under TLS (RFC 3207 section 4.2, RFC 2595 section 4).
    m_reader->dropBuffered();
    Status started = m_connection->startTls(*context.value(), options, m_endpoint.connectTimeoutMs);
    // A failed handshake closes the session, so the caller cannot go on in clear text by mistake.
    if (!started) {
        close();
        return started;
    }
    trace(QStringLiteral("TLS started (%1)").arg(m_connection->tlsVersion()));
    return Status::success();
}

bool MailSession::isOpen() const { return m_connection && m_connection->isOpen(); }

bool MailSession::tlsActive() const { return m_connection && m_connection->tlsActive(); }

// The shutdown result is ignored: once the session is closing, an error has nowhere useful to go.
void MailSession::close()
{
    if (!m_connection)
        return;
    if (m_connection->isOpen()) {
        (void)m_connection->shutdown(limits::kTlsShutdownTimeoutMs);
        m_connection->close();
    }
    // The reader goes before the connection because it was built on a reference to it.
    m_reader.reset();
    m_connection.reset();
}

Status MailSession::sendCommand(const QByteArray &command, const QByteArray &argument, bool secret)
{
    if (!isOpen())
        return error(ErrorCode::Io, QStringLiteral("not connected"));
    // SECURITY: a value with a line break would end this command and start another.
    if (hasLineBreak(command) || hasLineBreak(argument))
        return error(ErrorCode::InvalidArgument, QStringLiteral("a command argument holds a line break"));
    QByteArray line = command;
    if (!argument.isEmpty())
        line += ' ' + argument;
    QByteArray shown = line;
    // Example: ("PASS", "x", true) is traced as "C: PASS *****". With an empty argument the whole
    // line is the secret, as for an AUTH LOGIN step, and it is traced as "*****" alone.
    if (secret)
        shown = argument.isEmpty() ? QByteArray(kRedacted) : command + ' ' + kRedacted;
    trace(QStringLiteral("C: ") + QString::fromUtf8(shown));
    line += "\r\n";
    return m_connection->writeAll(line, m_endpoint.readTimeoutMs);
}

Status MailSession::sendData(QByteArrayView data)
{
    if (!isOpen())
        return error(ErrorCode::Io, QStringLiteral("not connected"));
    // The bytes go out as given, with no line-break check and no trace, and the endpoint's read
    // timeout limits the write.
    return m_connection->writeAll(data, m_endpoint.readTimeoutMs);
}

Result<QByteArray> MailSession::traced(Result<QByteArray> line)
{
    // Only lines that were read are traced; an error passes through unchanged.
    if (line)
        trace(QStringLiteral("S: ") + QString::fromUtf8(line.value()));
    return line;
}

Result<QByteArray> MailSession::readLine()
{
    if (!m_reader)
        return error(ErrorCode::Io, QStringLiteral("not connected"));
    return traced(m_reader->readLine(m_endpoint.readTimeoutMs));
}

Result<net::ReplyReader::DataLine> MailSession::readDataLine()
{
    if (!m_reader)
        return error(ErrorCode::Io, QStringLiteral("not connected"));
    // Message data stays out of the transcript, unlike readLine().
    return m_reader->readDataLine(m_endpoint.readTimeoutMs);
}

Result<net::Reply> MailSession::readReply()
{
    if (!m_reader)
        return error(ErrorCode::Io, QStringLiteral("not connected"));
    Result<net::Reply> reply = m_reader->readReply(m_endpoint.readTimeoutMs);
    if (reply) {
        // Each line of a multi-line reply gets its own "S:" entry.
        for (const QByteArray &line : reply.value().lines)
            trace(QStringLiteral("S: ") + QString::fromUtf8(line));
    }
    return reply;
}

} // namespace travesko::mail
