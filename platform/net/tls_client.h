#pragma once
// The TLS client side shared by every protocol: one context per client (or per
// worker thread), the certificate decision and the sessions kept for reuse.
//
// Guarantees:
// 1. TLS 1.2 or newer only, whatever method a stored setting names.
// 2. A certificate is accepted when it verifies against the system's trust
//    store (and `caFile` when given) and names the host (DNS name or IP
//    address); otherwise only when its SHA-256 fingerprint is pinned for the
//    endpoint in the known-certificates file. The first time an endpoint shows
//    an unverified certificate, its fingerprint is pinned and logged (once); a
//    later different certificate is refused with both fingerprints in the
//    message. An endpoint that has shown a verified certificate is remembered
//    in the same file, and an unverifiable one there afterwards is refused
//    (both fingerprints named). A trusted authority's certificate for another
//    name is refused, never pinned.
// 3. Sessions arriving on a connection (TLS 1.2 at the handshake, TLS 1.3 in
//    tickets after it) go to the connection's TlsSessionCache, from which the
//    next connection of the same session (an FTP data connection, RFC 4217
//    section 10.2) resumes. A TLS 1.3 ticket is used once, then dropped.

#include "platform/compat/result.h"
#include "platform/net/ssl_handles.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace travesko::net {

class KnownCertificates;

using LogSink = std::function<void(const QString &line)>;

class TlsSessionCache {
public:
    // Takes ownership of a session that arrived on a connection.
    void store(SslSessionPtr session);
    // The newest resumable session for the next connection, or null. TLS 1.3
    // tickets leave the cache (single use); a TLS 1.2 session stays.
    SslSessionPtr take();
    std::size_t size() const;

    // The key-exchange group (an OpenSSL NID; 0: none yet) the server chose
    // on a connection of this session. The next connection sends its key
    // share for that group first: a server that takes one group only (vsftpd
    // takes P-256 alone) would otherwise answer each connection's key share
    // with a HelloRetryRequest, one more round trip and a second key pair.
    void setGroup(int nid) { m_group.store(nid); }
    int group() const { return m_group.load(); }

private:
    mutable std::mutex m_mutex;
    std::deque<SslSessionPtr> m_sessions;
    std::atomic<int> m_group { 0 };
};

struct TlsClientOptions {
    // Null: a certificate that does not verify is refused.
    KnownCertificates *knownCertificates = nullptr;
    // A PEM file of further trusted authorities, beside the system's store.
    QString caFile;
    // The endpoint pins are kept under; empty: "host:port" of the connection.
    // Data connections pass their control connection's endpoint.
    QString pinEndpoint;
    // The name the certificate must carry (and the SNI); empty: the host the
    // connection was opened to. A connection through an HTTP CONNECT tunnel
    // passes the server behind the proxy.
    QString peerName;
    // Certificate decisions worth the operator's eye (a pin made on first use).
    LogSink log;
    // Where resumable sessions go and come from; null: no resumption.
    std::shared_ptr<TlsSessionCache> sessions;
};

class TlsClientContext {
public:
    static Result<std::unique_ptr<TlsClientContext>> create(const QString &caFile = {});
    SSL_CTX *get() const { return m_ctx.get(); }

private:
    explicit TlsClientContext(SslCtxPtr ctx)
        : m_ctx(std::move(ctx))
    {
    }
    SslCtxPtr m_ctx;
};

// Lower-case hex SHA-256 of the certificate's DER form.
QByteArray certificateFingerprint(X509 *certificate);

// The text of the OpenSSL error queue (emptied), for error details.
QString takeOpenSslErrors();

namespace detail {
// Binds a cache to an SSL object, so the context's new-session callback finds it.
void attachSessionCache(SSL *ssl, TlsSessionCache *cache);
// The groups a client offers, the cache's group first (OpenSSL's own order
// otherwise), and the group a finished handshake chose back into the cache.
void offerCachedGroupFirst(SSL *ssl, const TlsSessionCache &cache);
void rememberGroup(SSL *ssl, TlsSessionCache &cache);
// Decides on the peer's certificate after the handshake (guarantee 2).
Status checkPeerCertificate(SSL *ssl, const QString &endpoint, const TlsClientOptions &options);
} // namespace detail

} // namespace travesko::net
