/*
 * Deleters that pass each OpenSSL object to its free function, so these unique_ptr aliases release
 * it when they go out of scope.
 */
#pragma once
// OpenSSL handles, each in a std::unique_ptr with its free function.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace travesko::net {

struct SslCtxFree {
    void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL *p) const { SSL_free(p); }
};
struct SslSessionFree {
    // SSL_SESSION_free drops one reference, so a session pointer shared elsewhere must be
    // up-referenced before it is wrapped.
    void operator()(SSL_SESSION *p) const { SSL_SESSION_free(p); }
};
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

} // namespace travesko::net
