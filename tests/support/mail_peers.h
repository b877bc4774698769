#pragma once
// The real mail peers of the mail tests, on 127.0.0.1 and stopped by process
// id: dovecot (POP3, with STLS and POP3S from a throwaway certificate, one
// passwd-file account, a maildir the test fills) and an SMTP peer on
// aiosmtpd (tests/testdata/mail/smtp_peer.py) that saves what it accepts.

#include "tests/support/peer_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace travesko::test {

// A self-signed certificate for 127.0.0.1 (subjectAltName IP), made by openssl
// in `dir`: dir/cert.pem and dir/key.pem. False when openssl fails.
bool makeLoopbackCertificate(const QString &dir);

class DovecotPeer {
public:
    // `tls`: STLS on the plain port and a POP3S port.
    bool start(bool tls);
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString certFile() const;
    static QString user() { return QStringLiteral("anna"); }
    static QString password() { return QStringLiteral("s3cret pass"); }
    // Puts a message into the mailbox (as delivered, unread); `name` orders them.
    void addMessage(const QString &name, const QByteArray &message);
    int messageCount() const; // in new/ and cur/
    QString log() const;

private:
    QString maildir() const;
    PeerProcess m_process;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
};

class SmtpPeer {
public:
    // `extraArgs`: the options of smtp_peer.py (--auth, --require-starttls ...);
    // with `tls` the peer gets a certificate (STARTTLS, or --implicit).
    bool start(const QStringList &extraArgs = {}, bool tls = false);
    quint16 port() const { return m_port; }
    QString certFile() const;
    // The messages saved so far, in order.
    int savedCount() const;
    QByteArray message(int n) const; // 1-based
    QStringList envelope(int n) const; // MAIL FROM, then the RCPT TO addresses
    QString log() const { return QString::fromUtf8(m_process.output()); }

private:
    PeerProcess m_process;
    quint16 m_port = 0;
};

} // namespace travesko::test
