#include "platform/ftp/ftp_client.h"

#include "platform/ftp/ftp_replies.h"

#include <QTimeZone>

namespace travesko::ftp {

namespace {

constexpr const char *kStateNames[] = {
    "Disconnected",
    "Connecting",
    "Greeting",
    "Securing",
    "LoggingIn",
    "Ready",
    "Transfer",
    "Aborting",
    "Closing",
};
static_assert(std::size(kStateNames) == static_cast<std::size_t>(FtpClient::State::Closing) + 1);

// Time-out for the replies of QUIT and ABOR: the session ends anyway.
constexpr int kGoodbyeTimeoutMs = 3000;

bool holdsLineBreak(const QByteArray &line)
{
    return line.contains('\r') || line.contains('\n') || line.contains('\0');
}

} // namespace

const char *FtpClient::stateName(State state) { return kStateNames[static_cast<int>(state)]; }

FtpClient::FtpClient(FtpSettings settings)
    : m_settings(std::move(settings))
{
}

FtpClient::~FtpClient() { closeNow(); }

void FtpClient::setSettings(FtpSettings settings) { m_settings = std::move(settings); }

QString FtpClient::endpoint() const { return m_settings.host + QLatin1Char(':') + QString::number(m_settings.port); }

// The one place the state changes (guarantee 2).
void FtpClient::setState(State next)
{
    const State previous = m_state.exchange(next);
    if (previous != next)
        status(QStringLiteral("FTP %1: %2 -> %3")
                   .arg(endpoint(), QLatin1String(stateName(previous)), QLatin1String(stateName(next))));
}

void FtpClient::status(const QString &text) const
{
    if (m_status)
        m_status(text);
}

bool FtpClient::connected() const { return m_control && m_control->isOpen(); }

bool FtpClient::alive()
{
    if (!connected())
        return false;
    if (m_state.load() != State::Ready)
        return true;
    QByteArray unasked;
    if (!m_reader || m_reader->buffered() == 0) {
        char bytes[256];
        const Result<std::size_t> read = m_control->readSome(bytes, sizeof bytes, 0);
        if (!read && (read.error().code == ErrorCode::Timeout || read.error().code == ErrorCode::Cancelled))
            return true; // nothing came (a cancel is for the next operation)
        if (read)
            unasked = QByteArray(bytes, static_cast<qsizetype>(read.value()));
    }
    QByteArray line = unasked.left(unasked.indexOf('\n')).trimmed();
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    status(QStringLiteral("FTP %1: the server ended the session%2")
               .arg(endpoint(), line.isEmpty() ? QString() : QStringLiteral(" (") + QString::fromLatin1(line) + u')'));
    closeNow();
    return false;
}

void FtpClient::cancel() { m_cancel.cancel(); }

void FtpClient::clearCancel()
{
    m_cancel.reset();
    m_abortRequested.store(false);
}

void FtpClient::abort()
{
    m_abortRequested.store(true);
    if (std::this_thread::get_id() != m_owner.load()) {
        m_cancel.cancel();
        return;
    }
    // On the owning thread: inside a transfer (a progress handler) the
    // transfer loop sees the flag after the handler returns and sends ABOR;
    // outside one there is nothing to abort, so the session just ends.
    if (m_state.load() != State::Transfer)
        closeNow();
}

void FtpClient::beginOperation()
{
    m_owner.store(std::this_thread::get_id());
    // A cancel that arrived while nothing ran is for this operation (guarantee 6).
    if (!m_cancel.cancelled())
        m_abortRequested.store(false);
}

void FtpClient::closeNow()
{
    m_reader.reset();
    if (m_control)
        m_control->close();
    m_control.reset();
    m_features.clear();
    m_featureLines.clear();
    m_utf8 = false;
    m_modeZ = false;
    m_epsvAll = false;
    m_epsvRefused = false;
    m_typeKnown = false;
    m_knownDir.reset();
    m_prepared.reset();
    m_transferBuffer = QByteArray();
    if (m_state.load() != State::Disconnected)
        setState(State::Disconnected);
}

Error FtpClient::notConnected(const QString &what) const
{
    return makeError(ErrorCode::Io, QStringLiteral("FTP %1 on %2: not connected").arg(what, endpoint()));
}

// An error that leaves the control connection unusable closes the session, so
// connected() tells the truth afterwards.
Error FtpClient::closedAfter(const Error &error)
{
    if (error.code == ErrorCode::Io || error.code == ErrorCode::Timeout || error.code == ErrorCode::Cancelled
        || error.code == ErrorCode::Protocol)
        closeNow();
    return error;
}

Status FtpClient::send(const QByteArray &line, const QByteArray &shown) { return sendTogether({ line }, shown); }

Status FtpClient::sendTogether(const QList<QByteArray> &lines, const QByteArray &shown)
{
    for (const QByteArray &line : lines) {
        if (holdsLineBreak(line))
            return makeError(ErrorCode::InvalidArgument,
                QStringLiteral("FTP %1 refused: the argument holds a line break or NUL")
                    .arg(QString::fromLatin1(commandVerb(line))));
        if (!connected())
            return notConnected(QString::fromLatin1(commandVerb(line)));
    }
    QByteArray bytes;
    for (const QByteArray &line : lines) {
        if (m_transcript)
            m_transcript(QStringLiteral("> ") + QString::fromLatin1(shown.isEmpty() ? line : shown));
        bytes += line + "\r\n";
    }
    // One write: the commands leave in one segment, not one round trip apart.
    if (Status written = m_control->writeAll(bytes, m_settings.readTimeoutMs); !written)
        return closedAfter(written.error());
    return Status::success();
}

Result<net::Reply> FtpClient::readReply()
{
    if (!m_reader)
        return notConnected(QStringLiteral("reply"));
    Result<net::Reply> reply = m_reader->readReply(m_settings.readTimeoutMs);
    if (!reply)
        return closedAfter(reply.error());
    if (m_transcript)
        for (const QByteArray &line : reply.value().lines)
            m_transcript(QStringLiteral("< ") + QString::fromLatin1(line));
    if (reply.value().code == 421) { // RFC 959: the server is closing the control connection
        closeNow();
        return errorFromReply(421, reply.value().lastText(), QStringLiteral("session"));
    }
    return reply;
}

Result<net::Reply> FtpClient::command(const QByteArray &line, const QByteArray &shown)
{
    if (Status sent = send(line, shown); !sent)
        return sent.error();
    return readReply();
}

Result<net::Reply> FtpClient::expect(
    const QByteArray &line, int expectClass, const QString &what, const QByteArray &shown)
{
    Result<net::Reply> reply = command(line, shown);
    if (!reply)
        return reply;
    if (reply.value().code / 100 != expectClass)
        return errorFromReply(reply.value().code, reply.value().lastText(), what);
    return reply;
}

QByteArray FtpClient::encode(const QString &path) const { return m_utf8 ? path.toUtf8() : path.toLatin1(); }

QString FtpClient::decode(const QByteArray &bytes) const
{
    return m_utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

Status FtpClient::connect()
{
    beginOperation();
    if (connected())
        closeNow();
    m_knownDir.reset();
    setState(State::Connecting);
    status(QStringLiteral("Connecting to %1").arg(endpoint()));
    const bool viaProxy = m_settings.proxy.type != ProxyType::None && m_settings.proxy.type != ProxyType::HttpConnect;
    Result<std::unique_ptr<net::Connection>> opened = viaProxy
        ? openTcp(m_settings.proxy.host, m_settings.proxy.port, m_settings.connectTimeoutMs)
        : openTcp(m_settings.host, m_settings.port, m_settings.connectTimeoutMs);
    if (!opened) {
        setState(State::Disconnected);
        return opened.error();
    }
    m_control = std::move(opened).value();
    m_reader = std::make_unique<net::ReplyReader>(*m_control);
    m_sessions = std::make_shared<net::TlsSessionCache>();
    if (Status done = login(); !done) {
        closeNow();
        return done;
    }
    ++m_sessionNumber;
    setState(State::Ready);
    status(QStringLiteral("Logged in to %1").arg(endpoint()));
    return Status::success();
}

Status FtpClient::disconnect()
{
    beginOperation();
    if (!connected()) {
        closeNow();
        return Status::success();
    }
    setState(State::Closing);
    // The answer to QUIT does not matter: the session ends either way, and a
    // peer that already went away (orderly end or reset) is no error.
    if (send("QUIT"))
        if (m_reader)
            (void)m_reader->readReply(kGoodbyeTimeoutMs);
    if (m_control && m_control->isOpen())
        (void)m_control->shutdown(limits::kTlsShutdownTimeoutMs);
    closeNow();
    return Status::success();
}

bool FtpClient::hasFeature(const QByteArray &name) const { return m_features.contains(name.toUpper()); }

Status FtpClient::ensureType(TransferType type)
{
    if (m_typeKnown && m_type == type)
        return Status::success();
    Result<net::Reply> reply = expect(type == TransferType::Ascii ? "TYPE A" : "TYPE I", 2, QStringLiteral("TYPE"));
    if (!reply)
        return reply.error();
    m_type = type;
    m_typeKnown = true;
    return Status::success();
}

Status FtpClient::setTransferType(TransferType type)
{
    m_settings.transferType = type;
    if (!connected())
        return Status::success();
    beginOperation();
    return ensureType(type);
}

Status FtpClient::setCompression(bool on)
{
    beginOperation();
    if (m_modeZ == on)
        return Status::success();
    Result<net::Reply> reply = expect(on ? "MODE Z" : "MODE S", 2, QStringLiteral("MODE"));
    if (!reply)
        return reply.error();
    m_modeZ = on;
    return Status::success();
}

Result<QString> FtpClient::printWorkingDir()
{
    beginOperation();
    Result<net::Reply> reply = expect("PWD", 2, QStringLiteral("PWD"));
    if (!reply)
        return reply.error();
    // RFC 959 appendix II: 257 "dir" comment, with "" standing for a quote inside.
    const QByteArray text = reply.value().lastText();
    const qsizetype open = text.indexOf('"');
    if (open < 0)
        return makeError(ErrorCode::Protocol, QStringLiteral("FTP PWD on %1: no quoted folder").arg(endpoint()),
            QString::fromLatin1(text.left(200)));
    QByteArray dir;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            return decode(dir);
        }
        dir += text[i];
    }
    return makeError(ErrorCode::Protocol, QStringLiteral("FTP PWD on %1: unterminated folder").arg(endpoint()),
        QString::fromLatin1(text.left(200)));
}

Status FtpClient::changeDir(const QString &dir)
{
    beginOperation();
    // Where a refused change leaves the session is the server's business.
    m_knownDir.reset();
    Result<net::Reply> reply = expect("CWD " + encode(dir), 2, QStringLiteral("CWD ") + dir);
    if (!reply)
        return reply.error();
    if (dir.startsWith(QLatin1Char('/')))
        m_knownDir = dir;
    return Status::success();
}

Status FtpClient::changeDirUp()
{
    beginOperation();
    m_knownDir.reset();
    Result<net::Reply> reply = expect("CDUP", 2, QStringLiteral("CDUP"));
    return reply ? Status::success() : Status(reply.error());
}

Status FtpClient::makeDir(const QString &dir)
{
    beginOperation();
    Result<net::Reply> reply = expect("MKD " + encode(dir), 2, QStringLiteral("MKD ") + dir);
    return reply ? Status::success() : Status(reply.error());
}

Status FtpClient::removeDir(const QString &dir)
{
    beginOperation();
    Result<net::Reply> reply = expect("RMD " + encode(dir), 2, QStringLiteral("RMD ") + dir);
    return reply ? Status::success() : Status(reply.error());
}

Status FtpClient::deleteFile(const QString &path)
{
    beginOperation();
    Result<net::Reply> reply = expect("DELE " + encode(path), 2, QStringLiteral("DELE ") + path);
    return reply ? Status::success() : Status(reply.error());
}

Status FtpClient::rename(const QString &from, const QString &to, bool thenPassive)
{
    beginOperation();
    // RFC 959 4.1.3: RNFR answers 350, RNTO completes it. Both go in one
    // flight: RNTO "must be immediately preceded by" RNFR (RFC 959 4.1.3), so
    // a server that refused the RNFR refuses the RNTO as out of sequence
    // (503) and renames nothing; the replies are read in order and the RNFR's
    // decides first.
    QList<QByteArray> lines { "RNFR " + encode(from), "RNTO " + encode(to) };
    const bool passive = thenPassive && m_settings.passive && (m_epsvAll || !m_epsvRefused);
    if (passive)
        lines.append("EPSV");
    m_prepared.reset();
    if (Status sent = sendTogether(lines); !sent)
        return sent;
    Result<net::Reply> from350 = readReply();
    if (!from350)
        return from350.error();
    Result<net::Reply> to250 = readReply();
    if (from350.value().code / 100 != 3) {
        // Whatever the RNTO got, the rename was not begun: a server that
        // claims one done anyway is not believed, the caller keeps its file.
        const Error refused
            = errorFromReply(from350.value().code, from350.value().lastText(), QStringLiteral("RNFR ") + from);
        if (passive && to250)
            (void)readReply();
        return refused;
    }
    if (!to250)
        return to250.error();
    if (to250.value().code / 100 != 2) {
        const Error refused
            = errorFromReply(to250.value().code, to250.value().lastText(), QStringLiteral("RNTO ") + to);
        if (passive)
            (void)readReply();
        return refused;
    }
    // The next transfer's passive port, asked behind the rename: its reply
    // came with the rename's. A session that failed here ends (the rename
    // stands); one that refused EPSV asks again at the transfer.
    if (passive)
        if (Result<net::Reply> epsv = readReply(); epsv && epsv.value().code == 229)
            if (const std::optional<PassiveAddress> address = parseEpsvReply(epsv.value().lastText()))
                m_prepared = PreparedPassive { address->port, net::deadlineAfter(kPreparedPassiveMs) };
    return Status::success();
}

Result<qint64> FtpClient::size(const QString &path)
{
    beginOperation();
    // RFC 3659 section 4: the size depends on the type; binary is the one that
    // matches the bytes a download gives.
    if (m_settings.transferType == TransferType::Binary)
        if (Status typed = ensureType(TransferType::Binary); !typed)
            return typed.error();
    Result<net::Reply> reply = command("SIZE " + encode(path));
    if (!reply)
        return reply.error();
    const int code = reply.value().code;
    if (code == 500 || code == 502 || code == 504)
        return qint64 { -1 };
    if (code != 213)
        return errorFromReply(code, reply.value().lastText(), QStringLiteral("SIZE ") + path);
    bool ok = false;
    const qint64 bytes = reply.value().lastText().trimmed().toLongLong(&ok);
    if (!ok || bytes < 0)
        return makeError(ErrorCode::Protocol,
            QStringLiteral("FTP SIZE %1 on %2: no size in the reply").arg(path, endpoint()),
            QString::fromLatin1(reply.value().lastText().left(100)));
    return bytes;
}

Result<QDateTime> FtpClient::modificationTime(const QString &path)
{
    beginOperation();
    Result<net::Reply> reply = expect("MDTM " + encode(path), 2, QStringLiteral("MDTM ") + path);
    if (!reply)
        return reply.error();
    // RFC 3659 section 2.3: YYYYMMDDHHMMSS[.sss], always UTC.
    const QByteArray text = reply.value().lastText().trimmed();
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text.left(14)), QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid())
        return makeError(ErrorCode::Protocol,
            QStringLiteral("FTP MDTM %1 on %2: no time in the reply").arg(path, endpoint()),
            QString::fromLatin1(text.left(100)));
    time.setTimeZone(QTimeZone::utc());
    return time;
}

Result<QByteArray> FtpClient::checksum(ChecksumCommand command, const QString &path, qint64 start, qint64 end)
{
    beginOperation();
    const QByteArray verb = command == ChecksumCommand::Xcrc ? "XCRC"
        : command == ChecksumCommand::Xmd5                   ? "XMD5"
                                                             : "XSHA1";
    if (!hasFeature(verb))
        return QByteArray();
    const QByteArray name = encode(path);
    if (name.contains('"'))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("FTP %1 %2: a name with a quotation mark cannot be quoted")
                .arg(QString::fromLatin1(verb), path));
    QByteArray line = verb + " \"" + name + '"';
    if (start >= 0) {
        line += ' ' + QByteArray::number(start);
        if (end >= 0)
            line += ' ' + QByteArray::number(end);
    }
    Result<net::Reply> reply = this->command(line);
    if (!reply)
        return reply.error();
    if (reply.value().code != 250)
        return errorFromReply(
            reply.value().code, reply.value().lastText(), QString::fromLatin1(verb) + QLatin1Char(' ') + path);
    // "250 <checksum>" or "250 <name> <checksum>" as servers vary: the text
    // after the first blank of the trimmed text, in upper case.
    QByteArray text = reply.value().lines.last().mid(4).trimmed();
    const qsizetype blank = text.indexOf(' ');
    if (blank >= 0)
        text = text.mid(blank + 1).trimmed();
    return text.toUpper();
}

Result<net::Reply> FtpClient::quote(const QByteArray &line)
{
    beginOperation();
    const QByteArray verb = commandVerb(line);
    // Any other raw command may move the session (CWD, REIN, a SITE command).
    // A raw PASV, EPSV, PORT or REIN leaves a prepared passive port void.
    if (verb != "TYPE" && verb != "MODE" && verb != "NOOP") {
        m_knownDir.reset();
        m_prepared.reset();
    }
    // The raw line could carry a password (PASS, ACCT): never into the transcript.
    const bool secret = verb == "PASS" || verb == "ACCT";
    return command(line, secret ? verb + " *****" : QByteArray());
}

} // namespace travesko::ftp
