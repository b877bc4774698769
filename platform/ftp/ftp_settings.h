#pragma once
// What an FtpClient is told before it connects: the server and account, the
// way in (proxy, TLS), the data-connection mode and the time-outs. Plain
// values; the rule's settings map onto them one to one.

#include "platform/compat/limits.h"

#include <QString>

namespace travesko::net {
class KnownCertificates;
}

namespace travesko::ftp {

enum class TransferType { Binary, Ascii };

// TLS on the control connection (RFC 4217). Every mode but None protects the
// data connections too (PBSZ 0, PROT P) and never falls back to clear text:
// Explicit and Required differ only in name (a server that refuses AUTH TLS
// ends the login with an error for both).
enum class TlsMode { None, Implicit, Explicit, Required };

// The TLS mode a stored TLS type means: 1 implicit, 2 explicit, 3 explicit
// required; anything else (0 and below plain, 4 and above a handler without
// TLS) none. The stored method never matters: every one means TLS 1.2 or newer.
constexpr TlsMode tlsModeOfStoredType(int type)
{
    switch (type) {
    case 1:
        return TlsMode::Implicit;
    case 2:
        return TlsMode::Explicit;
    case 3:
        return TlsMode::Required;
    default:
        return TlsMode::None;
    }
}

// The ways through an FTP proxy or firewall. With every type but None and
// HttpConnect the control connection goes to the proxy, which is told the
// real server in the login (see ftp_login.cpp for the exact sequences).
enum class ProxyType {
    None,
    UserSite, // USER user@host
    Site, // proxy login, SITE host
    Open, // proxy login, OPEN host
    UserPass, // USER user@proxyuser@host, PASS pass@proxypass
    Transparent, // proxy login, then the server's login as is
    UserHostFirewallId, // USER user@host proxyuser, PASS pass, ACCT proxypass
    NovellBorder, // USER user$host, PASS pass$proxypass
    HttpConnect, // an HTTP CONNECT tunnel for the control and every data connection
};

struct ProxySettings {
    ProxyType type = ProxyType::None;
    QString host;
    quint16 port = 0;
    QString user;
    QString password; // never traced
};

struct FtpSettings {
    QString host;
    quint16 port = 21;
    QString user;
    QString password; // never traced
    QString account; // sent with ACCT when the server asks (332); never traced

    bool useHost = false; // RFC 7151 HOST before the login
    TransferType transferType = TransferType::Binary;

    // Data connections: passive (PASV/EPSV) or active (PORT/EPRT).
    bool passive = true;
    // Connect passive data connections to the control connection's host, not
    // to the address a PASV reply names (servers behind NAT name a private one;
    // a hostile one could name any host).
    bool passiveUseControlHost = true;
    // Send "EPSV ALL" after the login and only EPSV from then on (RFC 2428
    // section 4): the fast path through NAT; refuses active mode.
    bool natFastPath = false;
    // Active mode: the local address to listen on (empty: the control
    // connection's local address) and the port range (0, 0: any port).
    QString boundIp;
    quint16 dataPortMin = 0;
    quint16 dataPortMax = 0;

    TlsMode tls = TlsMode::None;
    net::KnownCertificates *knownCertificates = nullptr; // pins for unverified certificates; may be null
    QString caFile; // further trusted authorities (PEM)

    ProxySettings proxy;

    // The kernel buffers of each data connection (SO_RCVBUF, SO_SNDBUF), in
    // bytes; 0 leaves the kernel's. A size is a floor: one not above what the
    // socket already has is left alone (net::Connection::growBuffers).
    int receiveBufferBytes = 0;
    int sendBufferBytes = 0;

    int connectTimeoutMs = limits::kDefaultConnectTimeoutMs;
    int readTimeoutMs = limits::kDefaultReadTimeoutMs; // one reply
    int transferTimeoutMs = limits::kDefaultReadTimeoutMs; // one wait on a data connection
    int listenTimeoutMs = limits::kDefaultConnectTimeoutMs; // active mode: the server's connect
};

} // namespace travesko::ftp
