#pragma once
// The server tests of the mail and POP3 entry dialogs, run on a worker thread
// with the real clients: each connects, secures the connection (TLS when the
// server offers it; a certificate that does not verify passes only when it is
// pinned in the known-certificates file), logs in and says goodbye. Success is
// only ever reported after the server accepted the login.

#include "platform/compat/result.h"

#include <QString>

namespace travesko::net {
class CancelSignal;
}

namespace travesko::desktop {

// Where connection tests keep the certificates and host keys they trust on
// first use; an empty name: nothing unverified is trusted.
struct ServerTrust {
    QString knownCertificatesFile;
    QString knownHostsFile;
};

struct MailServerProbe {
    QString host;
    quint16 port = 0;
    QString user; // empty: no login (SMTP only)
    QString password;
    bool allowPlainLogin = false; // the account's "Allow login without TLS"
};

struct ProbeResult {
    bool ok = false;
    QString text; // what the info box shows: the outcome or the error
};

// An error as the info boxes show it: the message, then the detail.
QString errorText(const Error &error);

ProbeResult testPop3Server(const MailServerProbe &probe, const ServerTrust &trust, net::CancelSignal *cancel);
ProbeResult testSmtpServer(const MailServerProbe &probe, const ServerTrust &trust, net::CancelSignal *cancel);

} // namespace travesko::desktop
