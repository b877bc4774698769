#include "platform/net/tls_client.h"

#include "platform/net/known_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <iterator>

namespace travesko::net {

namespace {

int sessionCacheIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Called by OpenSSL for every session the server hands out; with TLS 1.3 that
// happens when a ticket is read after the handshake. Returning 1 keeps the
// reference OpenSSL passes in.
int onNewSession(SSL *ssl, SSL_SESSION *session)
{
    auto *cache = static_cast<TlsSessionCache *>(SSL_get_ex_data(ssl, sessionCacheIndex()));
    if (!cache)
        return 0;
    cache->store(SslSessionPtr(session));
    return 1;
}

} // namespace

void TlsSessionCache::store(SslSessionPtr session)
{
    if (!session || !SSL_SESSION_is_resumable(session.get()))
        return;
    std::lock_guard lock(m_mutex);
    m_sessions.push_back(std::move(session));
    // A few are plenty: servers send one or two tickets per connection.
    constexpr std::size_t kKeep = 4;
    while (m_sessions.size() > kKeep)
        m_sessions.pop_front();
}

SslSessionPtr TlsSessionCache::take()
{
    std::lock_guard lock(m_mutex);
    while (!m_sessions.empty()) {
        SslSessionPtr &newest = m_sessions.back();
        if (!SSL_SESSION_is_resumable(newest.get())) {
            m_sessions.pop_back();
            continue;
        }
        if (SSL_SESSION_get_protocol_version(newest.get()) >= TLS1_3_VERSION) {
            SslSessionPtr ticket = std::move(newest);
            m_sessions.pop_back();
            return ticket;
        }
        SSL_SESSION_up_ref(newest.get());
        return SslSessionPtr(newest.get());
    }
    return nullptr;
}

std::size_t TlsSessionCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

Result<std::unique_ptr<TlsClientContext>> TlsClientContext::create(const QString &caFile)
{
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return makeError(ErrorCode::Internal, QStringLiteral("TLS context creation failed"), takeOpenSslErrors());
    // Every stored method value means "TLS 1.2 or newer" at run time.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
        return makeError(
            ErrorCode::Internal, QStringLiteral("System trust store could not be loaded"), takeOpenSslErrors());
    if (!caFile.isEmpty() && SSL_CTX_load_verify_locations(ctx.get(), caFile.toLocal8Bit().constData(), nullptr) != 1)
        return makeError(ErrorCode::NotFound, QStringLiteral("CA file could not be loaded. File: %1").arg(caFile),
            takeOpenSslErrors());
    // The handshake goes on whatever the verification says; CheckPeerCertificate
    // decides afterwards, so a pinned certificate can be accepted.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Sessions are kept by our own cache per server session, not in OpenSSL's.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), onNewSession);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return std::unique_ptr<TlsClientContext>(new TlsClientContext(std::move(ctx)));
}

QByteArray certificateFingerprint(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex();
}

QString takeOpenSslErrors()
{
    QString text;
    while (const unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

namespace detail {

void attachSessionCache(SSL *ssl, TlsSessionCache *cache) { SSL_set_ex_data(ssl, sessionCacheIndex(), cache); }

void offerCachedGroupFirst(SSL *ssl, const TlsSessionCache &cache)
{
    const int preferred = cache.group();
    if (preferred == 0)
        return;
    // OpenSSL 3.0's default list for clients, in its order.
    static constexpr int kDefaults[] = { NID_X25519, NID_X9_62_prime256v1, NID_X448, NID_secp521r1, NID_secp384r1,
        NID_ffdhe2048, NID_ffdhe3072, NID_ffdhe4096, NID_ffdhe6144, NID_ffdhe8192 };
    int groups[std::size(kDefaults) + 1] = { preferred };
    long count = 1;
    for (const int nid : kDefaults)
        if (nid != preferred)
            groups[count++] = nid;
    // SSL_set1_groups() is this call behind a C cast. A list OpenSSL refuses
    // leaves its own: the handshake only costs the round trip saved here.
    SSL_ctrl(ssl, SSL_CTRL_SET_GROUPS, count, groups);
}

void rememberGroup(SSL *ssl, TlsSessionCache &cache)
{
    // SSL_get_negotiated_group() behind its macro.
    const long nid = SSL_ctrl(ssl, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr);
    if (nid > 0)
        cache.setGroup(static_cast<int>(nid));
}

Status checkPeerCertificate(SSL *ssl, const QString &endpoint, const TlsClientOptions &options)
{
    X509Ptr certificate(SSL_get1_peer_certificate(ssl));
    if (!certificate)
        return makeError(ErrorCode::Protocol, QStringLiteral("TLS peer %1 presented no certificate").arg(endpoint));
    const long verified = SSL_get_verify_result(ssl);
    const QByteArray fingerprint = certificateFingerprint(certificate.get());
    const QString pinEndpoint = options.pinEndpoint.isEmpty() ? endpoint : options.pinEndpoint;
    const QString presented = QString::fromLatin1(fingerprint);
    if (verified == X509_V_OK) {
        // Remembered, so that an unverifiable certificate here later is an
        // impostor, not a first use.
        if (options.knownCertificates)
            if (Status remembered = options.knownCertificates->rememberVerified(pinEndpoint, fingerprint); !remembered)
                return remembered;
        return Status::success();
    }

    const QString reason = QString::fromLatin1(X509_verify_cert_error_string(verified));
    // The chain is checked before the name (OpenSSL stops at the first
    // error): a mismatch means a certificate from a trusted authority for
    // another name, which no pin may turn into a trusted one.
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Certificate of %1 does not name the host, refused: %2 (SHA-256 %3)")
                .arg(endpoint, reason, presented));
    if (!options.knownCertificates)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Certificate of %1 does not verify, refused: %2 (SHA-256 %3)")
                .arg(endpoint, reason, presented));

    Result<KnownCertificates::FirstUse> use = options.knownCertificates->pinUnlessVerified(pinEndpoint, fingerprint);
    if (!use)
        return use.error();
    const QString onFile = QString::fromLatin1(use.value().onFile);
    if (use.value().verifiedBefore)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Certificate of %1 does not verify (%2), refused: the endpoint showed a verified "
                           "certificate before, SHA-256 %3; presented SHA-256 %4")
                .arg(pinEndpoint, reason, onFile, presented));
    if (use.value().onFile != fingerprint)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Certificate of %1 changed, refused: pinned SHA-256 %2, presented SHA-256 %3")
                .arg(pinEndpoint, onFile, presented));
    // Said once, when the pin is made; later connections with it are quiet.
    if (use.value().pinnedNow && options.log)
        options.log(QStringLiteral("Certificate of %1 does not verify (%2); pinned on first use: SHA-256 %3")
                        .arg(pinEndpoint, reason, presented));
    return Status::success();
}

} // namespace detail

} // namespace travesko::net
