/*
 * Drives a POP3 mailbox over a MailSession: connect() reads the greeting, negotiates TLS and logs
 * in, and the traced state moves from Greeting through Authorization to Transaction. Single-line
 * commands pass through command(), which turns "-ERR" into a mapped error code and keeps the
 * connection open. It closes the connection through fail() when a read or write fails or an answer
 * is unexpected. UIDL and RETR answers are read to their terminating "." even after a bad line, so
 * the next command meets its own reply. Message size is held to maxMessageBytes, checked against
 * LIST and again while RETR streams lines to the sink.
 */
#include "platform/mail/pop3_client.h"

#include <algorithm>

namespace travesko::mail {

namespace {

// A bare "+OK" passes, but "+OKAY" does not, because a blank must follow the status.
bool isOk(const QByteArray &line) { return line == "+OK" || line.startsWith("+OK "); }

// A short helper that renders a message number as an ASCII command argument.
QByteArray number(int n) { return QByteArray::number(n); }

// The text after "+OK " split at blanks.
QList<QByteArray> okFields(const QByteArray &line) { return line.mid(4).simplified().split(' '); }

} // namespace

// The bracketed response code after "-ERR " decides first. Example: "-ERR [AUTH] bad password"
// gives text "[AUTH] BAD PASSWORD" and so AccessDenied, whatever the verb. Without a known code
// the verb decides, so "-ERR no such message" after RETR gives NotFound.
ErrorCode pop3ErrorCode(const QByteArray &verb, const QByteArray &line)
{
    const QByteArray text = line.mid(5).toUpper();
    if (text.startsWith("[AUTH]"))
        return ErrorCode::AccessDenied;
    if (text.startsWith("[SYS/TEMP]") || text.startsWith("[IN-USE]") || text.startsWith("[LOGIN-DELAY]"))
        return ErrorCode::Io;
    if (text.startsWith("[SYS/PERM]"))
        return ErrorCode::Protocol;
    if (verb == "USER" || verb == "PASS")
        return ErrorCode::AccessDenied;
    if (verb == "RETR" || verb == "LIST" || verb == "UIDL" || verb == "DELE")
        return ErrorCode::NotFound;
    if (verb == "STLS" || verb == "CAPA")
        return ErrorCode::Unsupported;
    return ErrorCode::Protocol;
}

Pop3Client::Pop3Client(net::LogSink transcript, net::CancelSignal *cancel)
    : m_session(QStringLiteral("POP3"), std::move(transcript), cancel, limits::kMaxMailLineLength)
{
}

Pop3Client::~Pop3Client() { abandon(); }

// The names feed the state trace; "?" covers a value outside the enum.
const char *Pop3Client::stateName(State state)
{
    switch (state) {
    case State::Disconnected:
        return "Disconnected";
    case State::Greeting:
        return "Greeting";
    case State::Authorization:
        return "Authorization";
    case State::Transaction:
        return "Transaction";
    case State::Update:
        return "Update";
    }
    return "?";
}

// Setting the same state again is a no-op, so the transcript shows only real transitions.
void Pop3Client::setState(State state)
{
    if (state == m_state)
        return;
    m_session.trace(
        QStringLiteral("POP3 state %1 -> %2").arg(QLatin1String(stateName(m_state)), QLatin1String(stateName(state))));
    m_state = state;
}

// It returns its argument so that callers can write "return fail(...)" and close the connection in
// the same step.
Error Pop3Client::fail(Error error)
{
    m_session.close();
    setState(State::Disconnected);
    return error;
}

Result<QByteArray> Pop3Client::command(const QByteArray &verb, const QByteArray &argument, bool secret)
{
    Status sent = m_session.sendCommand(verb, argument, secret);
    // InvalidArgument comes from a value refused before any byte was written, so the connection is
    // still in step and stays open.
    if (!sent)
        return sent.error().code == ErrorCode::InvalidArgument ? sent.error() : fail(sent.error());
    Result<QByteArray> line = m_session.readLine();
    if (!line)
        return fail(line.error());
    if (isOk(line.value()))
        return line;
    // A "-ERR" keeps the connection: the server answered in step, and the caller may try another
    // command.
    if (line.value().startsWith("-ERR"))
        return m_session.error(pop3ErrorCode(verb, line.value()),
            QStringLiteral("%1 refused").arg(QString::fromLatin1(verb)), line.value());
    return fail(m_session.error(ErrorCode::Protocol, QStringLiteral("unexpected answer"), line.value()));
}

Status Pop3Client::connect(const Pop3Options &options)
{
    abandon();
    // The limit is saved for retrieve(), which has no access to the options.
    m_maxMessageBytes = options.maxMessageBytes;
    Status connected = m_session.connect(options.endpoint);
    if (!connected)
        return fail(connected.error());
    setState(State::Greeting);
    // Implicit TLS must be up before the greeting, since the server speaks TLS from its first
    // byte.
    if (isImplicitTls(options.security, options.endpoint.port, kPop3sPort)) {
        Status tls = m_session.startTls(options.security);
        if (!tls)
            return fail(tls.error());
    }
    Result<QByteArray> greeting = m_session.readLine();
    if (!greeting)
        return fail(greeting.error());
    if (!isOk(greeting.value()))
        return fail(m_session.error(ErrorCode::Protocol, QStringLiteral("no greeting"), greeting.value()));
    setState(State::Authorization);
    Status loggedIn = login(options);
    if (!loggedIn)
        return fail(loggedIn.error());
    setState(State::Transaction);
    return Status::success();
}

Result<QList<QByteArray>> Pop3Client::capabilities()
{
    Result<QByteArray> ok = command("CAPA");
    // Any failure of CAPA reads as "no capabilities", so login() falls back to the plain RFC 1939
    // path.
    if (!ok)
        return QList<QByteArray> {}; // a server without CAPA (RFC 1939 only) offers nothing more
    QList<QByteArray> caps;
    for (;;) {
        Result<QByteArray> line = m_session.readLine();
        if (!line)
            return line.error();
        if (line.value() == ".")
            return caps;
        if (caps.size() >= static_cast<qsizetype>(limits::kMaxReplyLines))
            return m_session.error(ErrorCode::Protocol, QStringLiteral("CAPA answer too long"));
        // Upper-casing lets login() match "STLS" whatever case the server used.
        caps.append(line.value().toUpper());
    }
}

Status Pop3Client::login(const Pop3Options &options)
{
    // With None, STLS is never tried, even when the server offers it.
    if (!m_session.tlsActive() && options.security.tls != MailTls::None) {
        Result<QList<QByteArray>> caps = capabilities();
        if (!caps)
            return caps.error();
        if (caps.value().contains("STLS")) {
            Result<QByteArray> ok = command("STLS");
            if (!ok)
                return ok.error(); // asked for and offered, then refused: never clear text
            Status tls = m_session.startTls(options.security);
            if (!tls)
                return tls;
        } else if (options.security.tls == MailTls::StartTls) {
            return m_session.error(ErrorCode::Unsupported, QStringLiteral("the server does not offer STLS"));
        }
    }
    // SECURITY: USER/PASS show the password to anyone on the path unless TLS protects it.
    if (!m_session.tlsActive() && !options.security.allowClearTextLogin)
        return m_session.error(ErrorCode::AccessDenied, clearTextLoginRefusal());
    Result<QByteArray> user = command("USER", options.user.toUtf8());
    if (!user)
        return user.error();
    // The true flag makes the transcript show "PASS *****".
    Result<QByteArray> pass = command("PASS", options.password.toUtf8(), true);
    if (!pass)
        return pass.error();
    return Status::success();
}

Result<Pop3Stat> Pop3Client::stat()
{
    Result<QByteArray> line = command("STAT");
    if (!line)
        return line.error();
    // Example: "+OK 2 320" gives fields ["2", "320"], so count is 2 and size is 320. A bare "+OK"
    // leaves an empty first field, and the answer is refused as unreadable.
    const QList<QByteArray> fields = okFields(line.value());
    bool countOk = false;
    bool sizeOk = false;
    Pop3Stat stat { fields.value(0).toInt(&countOk), fields.value(1).toLongLong(&sizeOk) };
    if (!countOk || !sizeOk || stat.count < 0 || stat.size < 0)
        return m_session.error(ErrorCode::Protocol, QStringLiteral("STAT answer unreadable"), line.value());
    return stat;
}

Result<std::int64_t> Pop3Client::list(int number)
{
    Result<QByteArray> line = command("LIST", mail::number(number));
    if (!line)
        return line.error();
    bool ok = false;
    // The second field is the size; the first echoes the message number.
    const std::int64_t size = okFields(line.value()).value(1).toLongLong(&ok);
    if (!ok || size < 0)
        return m_session.error(ErrorCode::Protocol, QStringLiteral("LIST answer unreadable"), line.value());
    return size;
}

namespace {

// RFC 1939 section 7: 1 to 70 characters 0x21 to 0x7E.
bool isUniqueId(const QByteArray &id)
{
    if (id.isEmpty() || id.size() > 70)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

} // namespace

Result<QByteArray> Pop3Client::uidl(int number)
{
    Result<QByteArray> line = command("UIDL", mail::number(number));
    if (!line)
        return line.error();
    // Example: "+OK 1 whqtswO00WBw418f9t5JxYwZ" gives the id in field 1; a missing field gives an
    // empty id, which isUniqueId() refuses.
    const QByteArray id = okFields(line.value()).value(1);
    if (!isUniqueId(id))
        return m_session.error(ErrorCode::Protocol, QStringLiteral("UIDL answer unreadable"), line.value());
    return id;
}

Result<QMap<int, QByteArray>> Pop3Client::uidlList()
{
    Result<QByteArray> ok = command("UIDL");
    // A refused UIDL with no argument means the server lacks the command, so NotFound becomes
    // Unsupported, with the peer's line kept as detail.
    if (!ok)
        return ok.error().code == ErrorCode::NotFound
            ? m_session.error(ErrorCode::Unsupported, QStringLiteral("UIDL refused"), ok.error().detail.toLatin1())
            : ok.error();
    QMap<int, QByteArray> ids;
    Status readable = Status::success();
    for (;;) {
        // Read to the "." whatever comes, so the session stays in step.
        Result<net::ReplyReader::DataLine> line = m_session.readDataLine();
        if (!line)
            return fail(line.error());
        const QByteArray &text = line.value().text;
        // A refused line is never the terminator, even if its text is ".".
        if (!line.value().refused && text == ".")
            break;
        const QList<QByteArray> fields = text.simplified().split(' ');
        bool numberOk = false;
        const int n = fields.value(0).toInt(&numberOk);
        // Example: "3 XYZ" maps message 3 to "XYZ". Once the map holds kMaxPop3Messages entries,
        // every later line counts as unreadable. A repeated number overwrites the earlier id.
        if (line.value().refused || fields.size() != 2 || !numberOk || n < 1 || !isUniqueId(fields[1])
            || ids.size() >= limits::kMaxPop3Messages) {
            // Only the last bad line is reported; the loop goes on to the "." either way.
            readable = m_session.error(ErrorCode::Protocol, QStringLiteral("UIDL answer unreadable"), text);
            continue;
        }
        ids.insert(n, fields[1]);
    }
    if (!readable)
        return readable.error();
    return ids;
}

Status Pop3Client::retrieve(int number, const MessageSink &sink)
{
    // Asking LIST first refuses an oversize message before any of its data is sent.
    Result<std::int64_t> announced = list(number);
    if (!announced)
        return announced.error();
    if (announced.value() > m_maxMessageBytes)
        return m_session.error(ErrorCode::InvalidData,
            QStringLiteral("message %1 has %2 bytes, more than the limit of %3")
                .arg(number)
                .arg(announced.value())
                .arg(m_maxMessageBytes));
    Result<QByteArray> ok = command("RETR", mail::number(number));
    if (!ok)
        return ok.error();
    // received counts the bytes that came off the wire, while handed counts what reached the sink
    // after dot-unstuffing and CRLF.
    std::int64_t received = 0;
    std::int64_t handed = 0;
    Status outcome = Status::success();
    QByteArray piece;
    for (;;) {
        Result<net::ReplyReader::DataLine> line = m_session.readDataLine();
        if (!line)
            return fail(line.error()); // a cut-off message is never a shorter one
        net::ReplyReader::DataLine &data = line.value();
        received += static_cast<std::int64_t>(data.bytes);
        // A server that sends more than it announced and than we take is out
        // of step with us: the rest of its answer cannot be trusted.
        if (received > m_maxMessageBytes + 2)
            return fail(m_session.error(ErrorCode::InvalidData,
                QStringLiteral("message %1 passes the limit of %2 bytes").arg(number).arg(m_maxMessageBytes)));
        if (data.refused) {
            if (outcome)
                outcome = m_session.error(ErrorCode::InvalidData,
                    QStringLiteral("message %1 is unreadable: a line holds a NUL byte or is longer than %2 bytes")
                        .arg(number)
                        .arg(limits::kMaxMailLineLength));
            continue;
        }
        if (data.text == ".")
            break;
        // After the first failure the remaining lines are read and thrown away.
        if (!outcome)
            continue; // read to its end, so the next command meets its own answer
        // RFC 1939 section 3: a line that begins with "." was sent with one more.
        piece = data.text.startsWith('.') ? data.text.mid(1) : data.text;
        piece += "\r\n";
        handed += piece.size();
        // The piece that passes the limit is never given to the sink, so the sink sees at most
        // m_maxMessageBytes bytes.
        if (handed > m_maxMessageBytes) {
            outcome = m_session.error(ErrorCode::InvalidData,
                QStringLiteral("message %1 passes the limit of %2 bytes").arg(number).arg(m_maxMessageBytes));
            continue;
        }
        // An error from the sink stops further pieces, but the rest of the message is still read.
        if (Status taken = sink(piece); !taken)
            outcome = taken;
    }
    if (outcome)
        m_session.trace(QStringLiteral("Retrieved message %1: %2 bytes").arg(number).arg(handed));
    else
        m_session.trace(QStringLiteral("Message %1 not taken: %2").arg(number).arg(outcome.error().message));
    return outcome;
}

Result<QByteArray> Pop3Client::retrieve(int number)
{
    QByteArray message;
    // The message grows only through the sink, so it is bounded by m_maxMessageBytes.
    Status done = retrieve(number, [&message](QByteArrayView bytes) {
        message += bytes;
        return Status::success();
    });
    if (!done)
        return done.error();
    return message;
}

Status Pop3Client::deleteMessage(int number)
{
    // DELE only marks the message; the server removes it once QUIT moves the session into the
    // Update state.
    Result<QByteArray> ok = command("DELE", mail::number(number));
    if (!ok)
        return ok.error();
    return Status::success();
}

Status Pop3Client::quit()
{
    // Calling quit() again after a quit() or a failure is a no-op.
    if (m_state == State::Disconnected)
        return Status::success();
    const bool inTransaction = m_state == State::Transaction;
    Result<QByteArray> ok = command("QUIT");
    // RFC 1939 enters Update only when QUIT comes in the Transaction state, so a QUIT sent during
    // Authorization commits nothing.
    if (ok && inTransaction)
        setState(State::Update);
    // The connection closes whether QUIT succeeded or not.
    m_session.close();
    setState(State::Disconnected);
    if (!ok)
        return ok.error();
    return Status::success();
}

// No QUIT is sent, so under RFC 1939 messages marked with DELE are not deleted.
void Pop3Client::abandon()
{
    m_session.close();
    setState(State::Disconnected);
}

} // namespace travesko::mail
