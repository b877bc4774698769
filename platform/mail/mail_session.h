#pragma once
// What the POP3 and SMTP clients share: the connection with its TLS policy,
// the line reader, command lines that cannot carry a second command, and the
// transcript with secrets redacted.
//
// Guarantees:
// 1. TLS as configured: with MailTls::StartTls or Implicit a session that
//    cannot get TLS fails; it never goes on in clear text. With Auto, TLS is
//    used whenever the server offers it (and then a failed handshake or a
//    refused certificate fails the session too).
// 2. A password crosses a connection without TLS only when the caller set
//    allowClearTextLogin.
// 3. Certificates are decided as for FTPS (platform/net): the trust store and
//    the host name, else a pinned fingerprint in the known-certificates file.
// 4. No command line holds CR, LF or NUL: a value from a setting or a file
//    name cannot add a command of its own.
// 5. On STARTTLS / STLS whatever was read ahead in clear is dropped (RFC 3207
//    section 4.2, RFC 2595 section 4).
// 6. The transcript shows every command and reply line; secrets are shown as
//    "*****" (the caller says which argument is one).

#include "platform/compat/limits.h"
#include "platform/compat/result.h"
#include "platform/net/reply_reader.h"
#include "platform/net/tls_client.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace travesko::net {
class CancelSignal;
class Connection;
class KnownCertificates;
} // namespace travesko::net

namespace travesko::mail {

enum class MailTls {
    // Implicit TLS on the protocol's TLS port (SMTP 465, POP3 995), else
    // STARTTLS / STLS when the server offers it, clear text when it does not.
    Auto,
    None, // clear text, even when the server offers TLS
    StartTls, // STARTTLS / STLS required: a server without it is refused
    Implicit, // TLS from the first byte
};

struct MailSecurity {
    MailTls tls = MailTls::Auto;
    // Send a password (USER/PASS, AUTH) over a connection without TLS.
    bool allowClearTextLogin = false;
    // Null: a certificate that does not verify is refused.
    net::KnownCertificates *knownCertificates = nullptr;
    QString caFile; // further trusted authorities (PEM), beside the system's store
    // Where certificate decisions go (a fingerprint pinned on first use, a
    // changed certificate refused): the rule log. Empty: the transcript.
    net::LogSink log;
};

struct MailEndpoint {
    QString host;
    quint16 port = 0;
    int connectTimeoutMs = limits::kDefaultConnectTimeoutMs;
    int readTimeoutMs = limits::kDefaultReadTimeoutMs;
};

inline constexpr char kRedacted[] = "*****";

class MailSession {
public:
    // `protocol` names the session in messages ("POP3", "SMTP"). `transcript`
    // gets one line per command and reply ("C: ...", "S: ..."); may be empty.
    // `cancel` may be null; it must outlive the session.
    MailSession(QString protocol, net::LogSink transcript, net::CancelSignal *cancel, std::size_t maxLineLength);
    ~MailSession();
    MailSession(const MailSession &) = delete;
    MailSession &operator=(const MailSession &) = delete;

    Status connect(const MailEndpoint &endpoint);
    Status startTls(const MailSecurity &security);
    bool isOpen() const;
    bool tlsActive() const;
    // Orderly end (TLS close_notify) and close; errors are of no interest then.
    void close();

    // `command` + " " + `argument` + CRLF. The transcript shows `argument`
    // as "*****" when `secret` (the whole line when there is no argument, as
    // for the steps of AUTH LOGIN). Refuses CR, LF and NUL in either part.
    Status sendCommand(const QByteArray &command, const QByteArray &argument = {}, bool secret = false);
    // Bytes as they stand (a message's data), not in the transcript.
    Status sendData(QByteArrayView data);

    Result<QByteArray> readLine();
    // One reply of three-digit codes, "ddd-" lines before a "ddd " line (SMTP, RFC 5321 section 4.2.1).
    Result<net::Reply> readReply();
    // A line of a message's data: not in the transcript. A line over the
    // maximum length or with a NUL is skipped and answered as refused.
    Result<net::ReplyReader::DataLine> readDataLine();

    QString endpointText() const;
    // Our end's address as text; empty when not connected.
    QString localAddress() const;
    const QString &protocol() const { return m_protocol; }
    void trace(const QString &line) const;

    // An error of this session: the message names the protocol and endpoint.
    Error error(ErrorCode code, const QString &what, const QByteArray &peerLine = {}) const;

private:
    Result<QByteArray> traced(Result<QByteArray> line);

    QString m_protocol;
    net::LogSink m_transcript;
    net::CancelSignal *m_cancel;
    std::size_t m_maxLineLength;
    MailEndpoint m_endpoint;
    std::unique_ptr<net::Connection> m_connection;
    std::unique_ptr<net::ReplyReader> m_reader;
};

// True when `value` holds CR, LF or NUL (so it cannot stand in a command or header line).
bool hasLineBreak(QByteArrayView value);
// The text of a refused login without TLS; it names the setting of each
// mail account (POP3 source, SMTP server) that allows one.
inline constexpr char kPlainLoginSetting[] = "Allow login without TLS";
QString clearTextLoginRefusal();
// The port on which `Auto` means implicit TLS.
bool isImplicitTls(const MailSecurity &security, quint16 port, quint16 implicitPort);

} // namespace travesko::mail
