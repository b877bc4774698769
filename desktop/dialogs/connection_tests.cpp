/*
 * Runs the POP3 and SMTP server tests and turns their outcome into the text of the dialogs' info
 * boxes. Both tests fill the client options through one template, then connect and quit. Any
 * certificate-decision lines the clients logged are appended to the text. The certificate store
 * and the line collector live in each test function's frame, because the options hold only a
 * pointer to the store and a sink that captures the collector.
 */
#include "desktop/dialogs/connection_tests.h"

#include "platform/mail/pop3_client.h"
#include "platform/mail/smtp_client.h"
#include "platform/net/known_certificates.h"

#include <QStringList>

#include <memory>

namespace travesko::desktop {

namespace {

// Collects the certificate decisions (a pin on first use) for the info box.
struct Decisions {
    QStringList lines;
    net::LogSink sink()
    {
        // The sink captures this, so the Decisions must outlive the client that logs through it;
        // both tests declare it before their client.
        return [this](const QString &line) { lines << line; };
    }
};

// The endpoint, account and security both clients take: TLS when the server
// offers it, a password over clear text only as the account allows, pins
// from the trust file.
template <class Options>
void fillOptions(Options &options, const MailServerProbe &probe, const ServerTrust &trust,
    std::unique_ptr<net::KnownCertificates> &known, Decisions &decisions)
{
    options.endpoint.host = probe.host;
    options.endpoint.port = probe.port;
    options.user = probe.user;
    options.password = probe.password;
    mail::MailSecurity &security = options.security;
    security.tls = mail::MailTls::Auto;
    security.allowClearTextLogin = probe.allowPlainLogin;
    // Without a trust file no certificate store is set here, so the options keep whatever they
    // held for knownCertificates.
    if (!trust.knownCertificatesFile.isEmpty()) {
        known = std::make_unique<net::KnownCertificates>(trust.knownCertificatesFile);
        security.knownCertificates = known.get();
    }
    security.log = decisions.sink();
}

QString withDecisions(const QString &text, const Decisions &decisions)
{
    // With a text of "Logged in." and two decision lines, the result is three newline-joined
    // lines; with no decisions the text comes back unchanged.
    return decisions.lines.isEmpty() ? text : text + QLatin1Char('\n') + decisions.lines.join(QLatin1Char('\n'));
}

} // namespace

QString errorText(const Error &error)
{
    // Message "Connection failed" with detail "timeout" gives "Connection failed: timeout"; an
    // empty detail, or one the message already contains, gives the message alone.
    if (error.detail.isEmpty() || error.message.contains(error.detail))
        return error.message;
    return error.message + QStringLiteral(": ") + error.detail;
}

ProbeResult testPop3Server(const MailServerProbe &probe, const ServerTrust &trust, net::CancelSignal *cancel)
{
    Decisions decisions;
    std::unique_ptr<net::KnownCertificates> known;
    mail::Pop3Options options;
    fillOptions(options, probe, trust, known, decisions);
    mail::Pop3Client client({}, cancel);
    if (const Status connected = client.connect(options); !connected)
        return { false, withDecisions(errorText(connected.error()), decisions) };
    const Result<mail::Pop3Stat> stat = client.stat();
    // The TLS state and the STAT result are taken before quit(), whose outcome is ignored: the
    // verdict rests on connect and STAT only.
    const bool tls = client.tlsActive();
    (void)client.quit();
    if (!stat)
        return { false, withDecisions(errorText(stat.error()), decisions) };
    return { true,
        withDecisions(QStringLiteral("Logged in%1; %2 message(s) in the mailbox.")
                          .arg(tls ? QStringLiteral(" over TLS") : QString())
                          .arg(stat.value().count),
            decisions) };
}

ProbeResult testSmtpServer(const MailServerProbe &probe, const ServerTrust &trust, net::CancelSignal *cancel)
{
    Decisions decisions;
    std::unique_ptr<net::KnownCertificates> known;
    mail::SmtpOptions options;
    fillOptions(options, probe, trust, known, decisions);
    mail::SmtpClient client({}, cancel);
    if (const Status connected = client.connect(options); !connected)
        return { false, withDecisions(errorText(connected.error()), decisions) };
    const bool tls = client.tlsActive();
    (void)client.quit();
    QString text
        = QStringLiteral("The server accepted the connection%1").arg(tls ? QStringLiteral(" over TLS") : QString());
    // For an empty user and a TLS connection this reads "The server accepted the connection over
    // TLS (no login asked)."
    text += probe.user.isEmpty() ? QStringLiteral(" (no login asked).") : QStringLiteral(" and the login.");
    return { true, withDecisions(text, decisions) };
}

} // namespace travesko::desktop
