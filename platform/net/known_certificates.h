#pragma once
// Pinned TLS certificates: one SHA-256 fingerprint per "host:port", kept in a
// file of lines "host:port <64 hex digits>" with mode 0600. A certificate that
// does not verify against the system's trust store is accepted only when its
// fingerprint is pinned; on first use it is pinned (trust on first use).
//
// An endpoint that has shown a certificate that verifies is remembered by a
// line "host:port <64 hex digits> verified" (the last verified certificate):
// trust on first use is over for it, so an impostor with a self-signed
// certificate cannot get itself pinned there later.
//
// Thread-safe, and safe across instances and processes: every change reads
// the file afresh under a lock of the file itself (see FileWriteLock), so
// records added at once by several objects or programs are all kept.

#include "platform/compat/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace travesko::net {

class KnownCertificates {
public:
    explicit KnownCertificates(QString filePath);

    QString filePath() const { return m_path; }
    // The pinned fingerprint (lower-case hex) of `endpoint`, if any.
    Result<std::optional<QByteArray>> lookup(const QString &endpoint) const;
    // Pins `fingerprint` for `endpoint` unless one is pinned already: answers
    // the fingerprint that stands in the file afterwards (a concurrent first
    // use by another thread may have won).
    Result<QByteArray> pinIfAbsent(const QString &endpoint, const QByteArray &fingerprint);

    // Records that `endpoint` showed a verified certificate; the file is
    // rewritten only when the remembered fingerprint changes. A pin the
    // endpoint had goes: from now on only verification counts there.
    Status rememberVerified(const QString &endpoint, const QByteArray &fingerprint);

    // Trust on first use for a certificate that does not verify.
    struct FirstUse {
        QByteArray onFile; // the pinned, or the last verified, fingerprint
        bool verifiedBefore = false; // `onFile` is a verified one: refuse
        bool pinnedNow = false; // `fingerprint` was pinned by this call
    };
    Result<FirstUse> pinUnlessVerified(const QString &endpoint, const QByteArray &fingerprint);

private:
    QString m_path;
};

} // namespace travesko::net
