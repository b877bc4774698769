// The way into an FTP session: TCP (directly or through an HTTP CONNECT
// tunnel), implicit or explicit TLS, HOST, the login sequences of the proxy
// types, PBSZ/PROT, FEAT and the options that follow it.

#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_replies.h"

namespace travesko::ftp {

namespace {

constexpr std::size_t kMaxProxyResponseBytes = std::size_t { 16 } * 1024;

QByteArray hostPort(const QString &host, quint16 port)
{
    QByteArray text = host.toUtf8();
    if (text.contains(':')) // an IPv6 address
        text = '[' + text + ']';
    return text + ':' + QByteArray::number(port);
}

// The server as a proxy login names it: "host", or "host:port" off port 21.
QByteArray siteName(const FtpSettings &settings)
{
    QByteArray text = settings.host.toUtf8();
    if (settings.port != 21)
        text += ':' + QByteArray::number(settings.port);
    return text;
}

} // namespace

Result<std::unique_ptr<net::Connection>> FtpClient::openTcp(const QString &host, quint16 port, int timeoutMs)
{
    const bool tunnel = m_settings.proxy.type == ProxyType::HttpConnect;
    Result<std::unique_ptr<net::Connection>> opened = tunnel
        ? net::Connection::connect(m_settings.proxy.host, m_settings.proxy.port, timeoutMs, &m_cancel)
        : net::Connection::connect(host, port, timeoutMs, &m_cancel);
    if (!opened || !tunnel)
        return opened;
    if (Status through = httpConnect(*opened.value(), host, port, timeoutMs); !through)
        return through.error();
    return opened;
}

// An HTTP/1.1 CONNECT tunnel (RFC 9110 section 9.3.6) to host:port. The
// answer is read byte by byte: whatever follows its blank line (an FTP
// greeting) belongs to the session, not to us.
Status FtpClient::httpConnect(net::Connection &proxy, const QString &host, quint16 port, int timeoutMs)
{
    const QByteArray target = hostPort(host, port);
    if (target.contains('\r') || target.contains('\n'))
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("FTP proxy target %1 is not a host name").arg(host));
    QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (m_transcript)
        m_transcript(QStringLiteral("> CONNECT ") + QString::fromUtf8(target) + QStringLiteral(" HTTP/1.1"));
    if (!m_settings.proxy.user.isEmpty()) {
        const QByteArray credentials = (m_settings.proxy.user + QLatin1Char(':') + m_settings.proxy.password).toUtf8();
        request += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
        if (m_transcript)
            m_transcript(QStringLiteral("> Proxy-Authorization: Basic *****"));
    }
    request += "\r\n";
    if (Status sent = proxy.writeAll(request, timeoutMs); !sent)
        return sent;

    const qint64 deadline = net::deadlineAfter(timeoutMs);
    QByteArray response;
    while (!response.endsWith("\r\n\r\n") && !response.endsWith("\n\n")) {
        if (static_cast<std::size_t>(response.size()) > kMaxProxyResponseBytes)
            return makeError(
                ErrorCode::Protocol, QStringLiteral("HTTP proxy %1: answer too long").arg(proxy.endpoint()));
        char c = 0;
        Result<std::size_t> n = proxy.readSome(&c, 1, net::remainingMs(deadline));
        if (!n)
            return n.error();
        if (n.value() == 0)
            return makeError(
                ErrorCode::Io, QStringLiteral("HTTP proxy %1 closed the connection").arg(proxy.endpoint()));
        response += c;
    }
    const QByteArray statusLine = response.left(response.indexOf('\n')).trimmed();
    if (m_transcript)
        m_transcript(QStringLiteral("< ") + QString::fromLatin1(statusLine));
    const QList<QByteArray> words = statusLine.split(' ');
    if (words.size() < 2 || !words[0].startsWith("HTTP/1.") || words[1].size() != 3 || words[1][0] != '2')
        return makeError(words.size() >= 2 && words[1] == "407" ? ErrorCode::AccessDenied : ErrorCode::Protocol,
            QStringLiteral("HTTP proxy %1 refused the tunnel to %2").arg(proxy.endpoint(), QString::fromUtf8(target)),
            QString::fromLatin1(statusLine.left(200)));
    return Status::success();
}

Status FtpClient::secureControl()
{
    setState(State::Securing);
    if (!m_tls) {
        Result<std::unique_ptr<net::TlsClientContext>> context = net::TlsClientContext::create(m_settings.caFile);
        if (!context)
            return context.error();
        m_tls = std::move(context).value();
    }
    net::TlsClientOptions options;
    options.knownCertificates = m_settings.knownCertificates;
    options.caFile = m_settings.caFile;
    options.sessions = m_sessions;
    options.log = m_certificates ? m_certificates : m_status;
    if (m_settings.proxy.type == ProxyType::HttpConnect) {
        options.peerName = m_settings.host;
        options.pinEndpoint = endpoint();
    }
    // Bytes read in clear before the handshake are not to be read as protected replies.
    m_reader->dropBuffered();
    return m_control->startTls(*m_tls, options, m_settings.connectTimeoutMs);
}

Status FtpClient::login()
{
    if (m_settings.tls == TlsMode::Implicit)
        if (Status secured = secureControl(); !secured)
            return secured;
    setState(State::Greeting);
    Result<net::Reply> greeting = readReply();
    // RFC 959 5.4: 120 first means "ready in n minutes", the 220 follows.
    while (greeting && greeting.value().code == 120)
        greeting = readReply();
    if (!greeting)
        return greeting.error();
    if (greeting.value().code != 220)
        return errorFromReply(greeting.value().code, greeting.value().lastText(), QStringLiteral("greeting"));

    const ProxyType proxy = m_settings.proxy.type;
    // RFC 7151: HOST before the login (and before AUTH: some servers refuse it
    // after). Meaningless to a proxy that is told the server in its login.
    if (m_settings.useHost
        && (proxy == ProxyType::None || proxy == ProxyType::HttpConnect || proxy == ProxyType::Transparent)) {
        Result<net::Reply> host = command("HOST " + m_settings.host.toUtf8());
        if (!host)
            return host.error();
        const int code = host.value().code;
        if (code / 100 != 2 && code != 500 && code != 502)
            return errorFromReply(code, host.value().lastText(), QStringLiteral("HOST"));
    }

    if (m_settings.tls == TlsMode::Explicit || m_settings.tls == TlsMode::Required) {
        // RFC 4217 section 4: AUTH TLS, 234, then the handshake. A refusal ends
        // the login: a session that asked for TLS never goes on in clear.
        if (Result<net::Reply> auth = expect("AUTH TLS", 2, QStringLiteral("AUTH TLS")); !auth)
            return auth.error();
        if (Status secured = secureControl(); !secured)
            return secured;
    }

    setState(State::LoggingIn);
    if (Status in = loginSequence(); !in)
        return in;

    if (m_settings.tls != TlsMode::None) {
        // RFC 4217 section 9: PBSZ 0 before PROT; PROT P protects the data connections.
        if (Result<net::Reply> pbsz = expect("PBSZ 0", 2, QStringLiteral("PBSZ")); !pbsz)
            return pbsz.error();
        if (Result<net::Reply> prot = expect("PROT P", 2, QStringLiteral("PROT")); !prot)
            return prot.error();
    }
    if (Status features = readFeatures(); !features)
        return features;
    if (Status typed = ensureType(m_settings.transferType); !typed)
        return typed;
    if (m_settings.natFastPath && m_settings.passive) {
        // RFC 2428 section 4: from now on only EPSV; the server refuses PORT, PASV, EPRT.
        Result<net::Reply> all = command("EPSV ALL");
        if (!all)
            return all.error();
        m_epsvAll = all.value().code / 100 == 2;
        if (!m_epsvAll)
            status(QStringLiteral("FTP %1: EPSV ALL refused, passive mode as usual").arg(endpoint()));
    }
    return Status::success();
}

// USER, then PASS when asked (331), then ACCT when asked (332); 230 or 202 end it.
Status FtpClient::sendUser(const QByteArray &user, const QByteArray &password, const QByteArray &account)
{
    Result<net::Reply> reply = command("USER " + user);
    if (reply && reply.value().code == 331)
        reply = command("PASS " + password, "PASS *****");
    if (reply && reply.value().code == 332)
        reply = command("ACCT " + account, "ACCT *****");
    if (!reply)
        return reply.error();
    if (reply.value().code / 100 != 2)
        return errorFromReply(reply.value().code, reply.value().lastText(), QStringLiteral("login"));
    return Status::success();
}

// The firewall's own login, when it has an account.
Status FtpClient::proxyLogin()
{
    if (m_settings.proxy.user.isEmpty())
        return Status::success();
    return sendUser(m_settings.proxy.user.toUtf8(), m_settings.proxy.password.toUtf8(), {});
}

Status FtpClient::loginSequence()
{
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray account = m_settings.account.toUtf8();
    const QByteArray proxyUser = m_settings.proxy.user.toUtf8();
    const QByteArray proxyPassword = m_settings.proxy.password.toUtf8();
    const QByteArray site = siteName(m_settings);
    switch (m_settings.proxy.type) {
    case ProxyType::None:
    case ProxyType::HttpConnect:
        return sendUser(user, password, account);
    case ProxyType::UserSite:
        return sendUser(user + '@' + site, password, account);
    case ProxyType::Site:
    case ProxyType::Open: {
        if (Status in = proxyLogin(); !in)
            return in;
        const QByteArray verb = m_settings.proxy.type == ProxyType::Site ? "SITE " : "OPEN ";
        if (Result<net::Reply> r = expect(verb + site, 2, QString::fromLatin1(verb.trimmed())); !r)
            return r.error();
        return sendUser(user, password, account);
    }
    case ProxyType::UserPass:
        return sendUser(user + '@' + proxyUser + '@' + site, password + '@' + proxyPassword, account);
    case ProxyType::Transparent: {
        if (Status in = proxyLogin(); !in)
            return in;
        return sendUser(user, password, account);
    }
    case ProxyType::UserHostFirewallId:
        return sendUser(user + '@' + site + ' ' + proxyUser, password, proxyPassword);
    case ProxyType::NovellBorder:
        return sendUser(user + '$' + site, password + '$' + proxyPassword, account);
    }
    return sendUser(user, password, account);
}

// RFC 2389 FEAT: one feature per line between "211-" and "211 ", each
// beginning with a blank. A server without FEAT has no extensions.
Status FtpClient::readFeatures()
{
    m_features.clear();
    m_featureLines.clear();
    Result<net::Reply> reply = command("FEAT");
    if (!reply)
        return reply.error();
    if (reply.value().code == 211) {
        const QList<QByteArray> &lines = reply.value().lines;
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            m_featureLines.append(line);
            const qsizetype blank = line.indexOf(' ');
            m_features.insert((blank < 0 ? line : line.left(blank)).toUpper());
        }
    }
    // RFC 2640: "UTF8" means path names are UTF-8; OPTS UTF8 ON asks for it
    // where the server makes it a choice (a refusal changes nothing).
    m_utf8 = m_features.contains("UTF8");
    if (m_utf8)
        if (Result<net::Reply> on = command("OPTS UTF8 ON"); !on)
            return on.error();
    return Status::success();
}

} // namespace travesko::ftp
