/*
 * Serves one FTP control connection: run() greets the client, reads command lines, splits them
 * into verb and argument and passes them to dispatch(), which answers the commands allowed before
 * login and hands the rest, once logged in, to loggedInCommand() and its handlers. State kept
 * across commands (login, rights, current folder, a pending REST offset or RNFR name, transfer
 * type and mode) lives in the session and is reset by the commands that end it. Every reply goes
 * through replyLines() and replyBytes(), which frame it per RFC 959 and log it, and then
 * sendBytes(). Reads and waits also watch the server's stop signal, so stop() ends a session at
 * its next wait.
 */
#include "servers/ftp/ftp_session.h"

#include "common/logs/debug_trace.h"
#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"
#include "platform/net/cancel_signal.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

namespace travesko::ftpsrv {

namespace {

// In a Telnet command the IAC byte is followed by a command byte from 0xF0 to 0xFF.
constexpr unsigned char kTelnetIac = 0xFF;
constexpr unsigned char kTelnetFirstCommand = 0xF0; // SE; the commands run up to IAC itself

// Equal in constant time whatever the texts: their digests are compared, so
// neither the length nor the first differing byte shows in the time taken.
bool secretEquals(const QString &a, const QString &b)
{
    // Hashing first gives two 32-byte digests of the same length, which CRYPTO_memcmp compares
    // without stopping at the first difference.
    const QByteArray da = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(da.constData(), db.constData(), static_cast<std::size_t>(da.size())) == 0;
}

QString addressText(const sockaddr_in &address)
{
    // INET_ADDRSTRLEN holds the longest dotted IPv4 address and its NUL.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

bool isAnonymousName(const QString &name)
{
    // Compared without case: "FTP" and "Anonymous" both count as anonymous names.
    const QString lower = name.toLower();
    return lower == QLatin1String("anonymous") || lower == QLatin1String("ftp");
}

} // namespace

// m_peerText is "address:port" of the client, the prefix of each log line of this session.
FtpSession::FtpSession(
    const SessionContext &context, UniqueFd control, const sockaddr_in &peer, const sockaddr_in &local)
    : m_context(context)
    , m_control(std::move(control))
    , m_peer(peer)
    , m_local(local)
    , m_peerText(addressText(peer) + QLatin1Char(':') + QString::number(ntohs(peer.sin_port)))
{
}

FtpSession::~FtpSession() = default;

void FtpSession::run()
{
    // sendfile(2) has no MSG_NOSIGNAL: sending on a data connection that is
    // shut down (see TransferWatch) or cut by the client raises SIGPIPE, whose
    // default action would end the program. Blocked here, it stays pending
    // for this thread and the call fails with EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    setSessionThreadPolicy(false);
    m_context.log(m_peerText + QStringLiteral(" Connected"));
    // The 220 greeting is sent before any command is read.
    reply(220, QStringLiteral("Travesko Ftp Server v") + m_context.config.versionText);
    // The login deadline runs from the connection on: commands before login
    // (NOOP, USER, a wrong PASS) do not extend it, so a connection that never
    // logs in gives its slot back after it.
    const auto loginDeadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_context.config.loginTimeoutMs);
    for (;;) {
        // While not logged in the wait is the time left to the login deadline, at most the idle
        // time-out: 3 s after connecting, with a 10 s login limit, the read waits 7000 ms; past
        // the deadline it becomes 0.
        int timeoutMs = m_context.config.idleTimeoutMs;
        if (!m_loggedIn) {
            const auto left
                = std::chrono::ceil<std::chrono::milliseconds>(loginDeadline - std::chrono::steady_clock::now());
            timeoutMs = static_cast<int>(std::clamp<qint64>(left.count(), 0, timeoutMs));
        }
        QByteArray line;
        // With no time left, no read is tried and the session is treated as timed out.
        const ReadResult result = timeoutMs > 0 ? readLine(&line, timeoutMs) : ReadResult::Timeout;
        // A time-out before login past the deadline gets its own log line and reply; any other
        // time-out is the idle one.
        if (result == ReadResult::Timeout && !m_loggedIn && std::chrono::steady_clock::now() >= loginDeadline) {
            m_context.log(m_peerText + QStringLiteral(" Login time-out"));
            reply(421, QStringLiteral("Login timeout: closing control connection."));
            break;
        }
        if (result == ReadResult::Timeout) {
            reply(421, QStringLiteral("Timeout: closing control connection."));
            break;
        }
        if (result == ReadResult::TooLong) {
            reply(500, QStringLiteral("Command line too long."));
            break;
        }
        // A stop or a closed connection ends the session without a reply.
        if (result != ReadResult::Line)
            break;
        Command command;
        // The verb runs to the first blank and is matched in upper case; the rest is the argument,
        // blanks included: "retr my file.txt" gives "RETR" and "my file.txt".
        const qsizetype blank = line.indexOf(' ');
        command.verb = (blank < 0 ? line : line.left(blank)).toUpper();
        command.argument = blank < 0 ? QString() : compat::pathFromBytes(line.mid(blank + 1));
        // The password is masked in the log only; dispatch() still gets the real argument.
        logTraffic(
            QStringLiteral("Recv"), command.verb == "PASS" ? QStringLiteral("PASS ****") : compat::pathFromBytes(line));
        // dispatch() answers false only to end the session (QUIT, or too many failed logins).
        if (!dispatch(command))
            break;
    }
    // An open data connection is closed whatever ended the loop.
    closeData();
    m_context.log(m_peerText + QStringLiteral(" Disconnected"));
}

// ---- the control connection

QByteArray cleanCommandLine(const QByteArray &raw)
{
    // Telnet commands (RFC 854) a client sends before ABOR (IP, Synch): an
    // IAC and the command byte after it are dropped. The Synch's data mark
    // may come as urgent data, which the socket keeps out of the stream
    // (lftp does so on a plain connection): the IAC before it then stands
    // before the command's first letter, which stays. 0xFF never occurs in
    // UTF-8.
    QByteArray line;
    // FF F4 FF F2 followed by "ABOR" comes out as "ABOR"; an IAC followed by a byte below 0xF0 is
    // dropped alone, keeping that byte.
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (static_cast<unsigned char>(raw[i]) == kTelnetIac) {
            // An IAC as the last byte of the line is dropped on its own.
            if (i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= kTelnetFirstCommand)
                ++i;
            continue;
        }
        // NUL and CR are dropped, so a CRLF line and a bare LF line give the same text.
        if (raw[i] != '\0' && raw[i] != '\r')
            line.append(raw[i]);
    }
    return line;
}

bool FtpSession::takeBufferedLine(QByteArray *line)
{
    // Only LF ends a line; the CR before it is removed by cleanCommandLine.
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return false;
    *line = cleanCommandLine(m_buffer.left(end));
    // Bytes after the LF stay buffered, so commands a client sends ahead are read one by one.
    m_buffer.remove(0, end + 1);
    return true;
}

FtpSession::ReadResult FtpSession::readLine(QByteArray *line, int timeoutMs)
{
    // One time-out for the whole line: a client that sends it a byte at a
    // time does not restart it with each byte.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (takeBufferedLine(line))
            return ReadResult::Line;
        // Checked after a complete line has been taken, so a full buffer that still holds one
        // yields it first; only a long run without LF fails.
        if (static_cast<std::size_t>(m_buffer.size()) > limits::kMaxLineLength)
            return ReadResult::TooLong;
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return ReadResult::Timeout;
        pollfd fds[2] = { { m_control.get(), POLLIN, 0 }, { m_context.stop.fd(), POLLIN, 0 } };
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        // An interrupted poll is retried within the same deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop is checked even when the socket is readable, so a stopping server does not read
        // further commands.
        if (ready < 0 || m_context.stop.cancelled())
            return ReadResult::Stopped;
        if (ready == 0)
            return ReadResult::Timeout;
        char chunk[4096];
        const ssize_t got = ::recv(m_control.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // recv returning 0 is the client's orderly close.
        if (got <= 0)
            return ReadResult::Closed;
        m_buffer.append(chunk, got);
    }
}

void FtpSession::logTraffic(const QString &direction, const QString &line)
{
    m_context.log(m_peerText + QLatin1Char(' ') + direction + QStringLiteral(": ") + compat::pathForDisplay(line));
}

void FtpSession::sendBytes(const QByteArray &bytes)
{
    // A reply nearly always fits the socket's buffer: it is sent at once, and
    // only a client that does not read makes us wait (up to the time-out).
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put
            = ::send(m_control.get(), bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // errno is read only when send failed; a zero result or any error but a full buffer gives
        // up, and the rest of the reply is not sent.
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return;
        pollfd fd { m_control.get(), POLLOUT, 0 };
        // Waits for room in the socket buffer at most dataTimeoutMs; a time-out or poll failure
        // drops the rest of the reply.
        if (::poll(&fd, 1, m_context.config.dataTimeoutMs) <= 0)
            return;
    }
}

void FtpSession::reply(int code, const QString &text) { replyLines(code, {}, text); }

// RFC 959 4.2: "ddd-" on the first line, the same code and a blank on the
// last. A line break inside a name never opens a reply line of its own.
void FtpSession::replyLines(int code, const QStringList &lines, const QString &last)
{
    sendBytes(replyBytes(code, lines, last));
}

QByteArray FtpSession::replyBytes(int code, const QStringList &lines, const QString &last)
{
    // Code 211, lines {"Features:", "EPRT"} and last "End" give "211-Features:\r\n EPRT\r\n211
    // End\r\n".
    QByteArray bytes;
    const auto add = [&bytes, this](const QString &line) {
        QByteArray raw = compat::pathToBytes(line);
        // CR and LF inside a line become blanks, so a name cannot end the line early or start a
        // line of its own.
        raw.replace('\r', ' ').replace('\n', ' ');
        logTraffic(QStringLiteral("Sent"), compat::pathFromBytes(raw));
        bytes += raw + "\r\n";
    };
    for (qsizetype i = 0; i < lines.size(); ++i)
        add((i == 0 ? QString::number(code) + QLatin1Char('-') : QStringLiteral(" ")) + lines[i]);
    add(QString::number(code) + QLatin1Char(' ') + last);
    return bytes;
}

// ---- commands

bool FtpSession::dispatch(const Command &command)
{
    const QByteArray &verb = command.verb;
    // Only these six commands are answered before login.
    if (verb == "QUIT") {
        reply(221, QStringLiteral("Goodbye."));
        return false;
    }
    if (verb == "USER") {
        onUser(command.argument);
        return true;
    }
    if (verb == "PASS")
        return onPass(command.argument);
    if (verb == "NOOP") {
        reply(200, QStringLiteral("NOOP command successful."));
        return true;
    }
    if (verb == "SYST") {
        reply(215, QStringLiteral("UNIX Type: L8"));
        return true;
    }
    if (verb == "FEAT") {
        onFeat();
        return true;
    }
    // Anything else before login gets 530 and leaves the session open.
    if (!m_loggedIn) {
        reply(530, QStringLiteral("Please login with USER and PASS."));
        return true;
    }
    return loggedInCommand(command);
}

bool FtpSession::loggedInCommand(const Command &command)
{
    const QByteArray &verb = command.verb;
    const QString &arg = command.argument;
    // A rename's source survives only until the next command, so RNTO works only right after RNFR.
    if (verb != "RNTO" && verb != "RNFR")
        m_renameFrom.clear();
    const bool transfer = verb == "RETR" || verb == "STOR" || verb == "APPE" || verb == "REST";
    // A REST offset is kept only for the next transfer command; any other command drops it.
    if (!transfer)
        m_restart = 0;
    if (verb == "PWD" || verb == "XPWD")
        reply(257, quoted(m_cwd) + QStringLiteral(" is current directory."));
    else if (verb == "CWD" || verb == "XCWD")
        onCwd(arg);
    else if (verb == "CDUP" || verb == "XCUP")
        onCwd(QStringLiteral(".."));
    else if (verb == "TYPE")
        onType(arg);
    else if (verb == "MODE")
        onMode(arg);
    else if (verb == "STRU")
        onStru(arg);
    else if (verb == "OPTS")
        onOpts(arg);
    else if (verb == "HELP")
        onHelp();
    else if (verb == "STAT")
        onStat(arg);
    else if (verb == "ALLO")
        reply(202, QStringLiteral("ALLO command ignored."));
    else if (verb == "PASV" || verb == "EPSV")
        onPasv(verb == "EPSV", arg);
    else if (verb == "PORT" || verb == "EPRT")
        onPort(verb == "EPRT", arg);
    else if (verb == "LIST" || verb == "NLST")
        onList(arg, verb == "NLST", false);
    else if (verb == "RETR")
        onRetr(arg);
    else if (verb == "STOR" || verb == "APPE")
        onStor(arg, verb == "APPE");
    else if (verb == "REST") {
        bool ok = false;
        // "REST 1000" stores 1000; a negative or non-numeric offset is refused and the old one is
        // kept.
        const qint64 offset = arg.trimmed().toLongLong(&ok);
        if (!ok || offset < 0) {
            reply(501, QStringLiteral("Syntax error in parameters or arguments."));
        } else {
            m_restart = offset;
            reply(350, QStringLiteral("Restarting at %1. Send STORE or RETRIEVE to initiate transfer.").arg(offset));
        }
    } else if (verb == "ABOR") {
        // Answered 226 whether or not a data connection was open.
        closeData();
        reply(226, QStringLiteral("ABOR command successful."));
    } else if (verb == "DELE")
        onDele(arg);
    else if (verb == "MKD" || verb == "XMKD")
        onMkd(arg);
    else if (verb == "RMD" || verb == "XRMD")
        onRmd(arg);
    else if (verb == "RNFR")
        onRnfr(arg);
    else if (verb == "RNTO")
        onRnto(arg);
    else if (verb == "SIZE")
        onSize(arg);
    else if (verb == "MDTM")
        onMdtm(arg);
    else if (verb == "MFMT" || verb == "MFCT")
        onMfmt(arg, verb == "MFCT");
    else if (verb == "SITE")
        onSite(arg);
    else if (verb == "XCRC" || verb == "XMD5" || verb == "XSHA1")
        onChecksum(verb, arg);
    else if (verb == "COMB")
        onComb(arg);
    else
        reply(500, QStringLiteral("Unknown Command"));
    // Logged-in commands never end the session; only QUIT in dispatch() does.
    return true;
}

void FtpSession::onUser(const QString &argument)
{
    // A USER while logged in logs the session out until a new PASS succeeds.
    m_loggedIn = false;
    m_canRead = m_canWrite = false;
    m_user = argument.trimmed();
    if (m_context.config.anonymousLogin && isAnonymousName(m_user))
        reply(331, QStringLiteral("Anonymous login okay, send your complete email address as your password."));
    else
        reply(331, QStringLiteral("User name okay, need password."));
}

bool FtpSession::onPass(const QString &argument)
{
    if (m_loggedIn) {
        reply(503, QStringLiteral("Already logged in."));
        return true;
    }
    if (m_user.isEmpty()) {
        reply(503, QStringLiteral("Login with USER first."));
        return true;
    }
    const FtpServerConfig &config = m_context.config;
    bool accepted = false;
    if (config.anonymousLogin && isAnonymousName(m_user)) {
        // Anonymous sessions read (when reading is on) and never write.
        accepted = !config.anonymousCheck || argument.contains(QLatin1Char('@'));
        m_anonymous = accepted;
        m_canRead = config.read;
        m_canWrite = false;
        // Kept for STAT, which shows it as the anonymous user's identity.
        m_anonymousPassword = argument;
    } else if (!config.password.isEmpty()) {
        // Both compared whatever the first gives, so the time tells nothing.
        const bool nameOk = secretEquals(m_user.toLower(), config.username.trimmed().toLower());
        const bool passwordOk = secretEquals(argument, config.password);
        accepted = nameOk && passwordOk;
        m_anonymous = false;
        m_canRead = config.read;
        m_canWrite = config.write;
    }
    if (!accepted) {
        m_canRead = m_canWrite = false;
        ++m_loginFailures;
        // The delay after a failed PASS ends early when the server stops.
        pollfd stop { m_context.stop.fd(), POLLIN, 0 };
        ::poll(&stop, 1, config.loginFailureDelayMs);
        reply(530, QStringLiteral("Login incorrect."));
        // With the limit of 3, the first and second failures keep the session, the third ends it.
        return m_loginFailures < kFtpMaxLoginFailures;
    }
    m_loggedIn = true;
    // Each login starts in the root of the home folder.
    m_cwd = QStringLiteral("/");
    reply(230, QStringLiteral("User ") + m_user + QStringLiteral(" logged in."));
    return true;
}

bool FtpSession::hasRight(Right right, const char *handler)
{
    // A right other than Read or Write is satisfied by either one.
    const bool ok = right == Right::Read ? m_canRead : right == Right::Write ? m_canWrite : (m_canRead || m_canWrite);
    if (ok)
        return true;
    const char *what = right == Right::Read ? "No Read Rights"
        : right == Right::Write             ? "No Write Rights"
                                            : "No Read or Write Rights";
    debugTrace(m_context.config.debug,
        QStringLiteral("%1, %2 .. Raise & Exit").arg(QLatin1String(handler), QLatin1String(what)));
    reply(550, QStringLiteral("Requested action not taken. No Access."));
    return false;
}

void FtpSession::onFeat()
{
    QStringList lines { QStringLiteral("Features:"), QStringLiteral("EPRT"), QStringLiteral("EPSV"),
        QStringLiteral("MDTM"), QStringLiteral("MFMT"), QStringLiteral("MFCT"), QStringLiteral("SIZE"),
        QStringLiteral("REST STREAM"), QStringLiteral("UTF8"), QStringLiteral("XCRC \"filename\" SP EP"),
        QStringLiteral("XMD5 \"filename\" SP EP"), QStringLiteral("XSHA1 \"filename\" SP EP"),
        QStringLiteral("COMB target;source_list"), QStringLiteral("SITE UTIME;ATTRIB") };
    // MODE Z is offered only when the compressor is on, matching onMode() and onOpts().
    if (m_context.config.compressor)
        lines.append(QStringLiteral("MODE Z"));
    replyLines(211, lines, QStringLiteral("End"));
}

void FtpSession::onHelp()
{
    replyLines(214,
        { QStringLiteral("The following commands are recognized:"),
            QStringLiteral("ABOR ALLO APPE CDUP COMB CWD DELE EPRT EPSV FEAT HELP LIST MDTM MFCT MFMT MKD"),
            QStringLiteral("MODE NLST NOOP OPTS PASS PASV PORT PWD QUIT REST RETR RMD RNFR RNTO SITE SIZE"),
            QStringLiteral("STAT STOR STRU SYST TYPE USER XCRC XCUP XCWD XMD5 XMKD XPWD XRMD XSHA1") },
        QStringLiteral("Help OK."));
}

void FtpSession::onStat(const QString &argument)
{
    // STAT with an argument lists that path over the control connection instead of the status.
    if (!argument.trimmed().isEmpty()) {
        onList(argument, false, true);
        return;
    }
    // The address, not a reverse look-up: no name server may stall a session.
    const QString user = m_anonymous ? m_anonymousPassword : m_user;
    replyLines(211,
        { QStringLiteral("Status:"), QStringLiteral("Connected to ") + addressText(m_peer),
            QStringLiteral("Logged in as ") + user,
            QStringLiteral("TYPE: %1, FORM: Nonprint; STRUcture: File; transfer MODE: %2")
                .arg(m_binary ? QStringLiteral("BINARY") : QStringLiteral("ASCII"),
                    m_deflate ? QStringLiteral("DEFLATE") : QStringLiteral("STREAM")),
            m_dataActive ? QStringLiteral("Data Connection Active") : QStringLiteral("No Data Connection") },
        QStringLiteral("End of status"));
}

void FtpSession::onOpts(const QString &argument)
{
    const QString upper = argument.trimmed().toUpper();
    // A prefix match, so "UTF8 ON" is accepted too.
    if (upper.startsWith(QLatin1String("UTF8")))
        reply(200, QStringLiteral("OPTS UTF8 command successful."));
    else if (upper.startsWith(QLatin1String("MODE Z")) && m_context.config.compressor)
        reply(200, QStringLiteral("MODE Z options accepted."));
    else
        reply(501, QStringLiteral("Option not understood."));
}

void FtpSession::onType(const QString &argument)
{
    // TYPE A leaves the bytes as they are (as most Unix servers do): sizes
    // after a transfer stay those SIZE gave.
    const QString type = argument.trimmed().toUpper();
    // Any argument starting with "A" (e.g. "A N") selects ASCII.
    if (type.startsWith(QLatin1Char('A'))) {
        m_binary = false;
        reply(200, QStringLiteral("Type set to A."));
    } else if (type.startsWith(QLatin1Char('I')) || type.startsWith(QLatin1String("L 8"))) {
        m_binary = true;
        reply(200, QStringLiteral("Type set to I."));
    } else {
        reply(504, QStringLiteral("Command not implemented for that parameter."));
    }
}

void FtpSession::onMode(const QString &argument)
{
    const QString mode = argument.trimmed().toUpper();
    // An exact match: "S" only, after trimming and upper-casing.
    if (mode == QLatin1String("S")) {
        m_deflate = false;
        reply(200, QStringLiteral("MODE set to S."));
    } else if (mode == QLatin1String("Z") && m_context.config.compressor) {
        m_deflate = true;
        reply(200, QStringLiteral("MODE set to Z."));
    } else {
        reply(504, QStringLiteral("Command not implemented for that parameter."));
    }
}

void FtpSession::onStru(const QString &argument)
{
    if (argument.trimmed().toUpper() == QLatin1String("F"))
        reply(200, QStringLiteral("Structure set to F."));
    else
        reply(504, QStringLiteral("Command not implemented for that parameter."));
}

QString FtpSession::virtualPath(const QString &argument) const { return os::resolveVirtualPath(m_cwd, argument); }

// RFC 959 Appendix II: a quote inside the name is doubled.
QString FtpSession::quoted(const QString &path) const
{
    // `say "hi"` becomes `"say ""hi"""`.
    QString text = path;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace travesko::ftpsrv
