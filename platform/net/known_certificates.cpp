/*
 * Keeps the known-certificates file as text lines split on spaces, reading it whole on every call.
 * lookup reads without a lock. The three changing calls each take FileWriteLock, read afresh,
 * decide from findLines, and write the whole new content back through replaceFileOwnerOnly. A pin
 * line has two fields; a verified line has three, ending in "verified".
 */
#include "platform/net/known_certificates.h"

#include "platform/compat/file_write_lock.h"
#include "platform/compat/limits.h"

#include <QFile>
#include <QList>

namespace travesko::net {

namespace {

const QByteArray kVerifiedMark = QByteArrayLiteral("verified");

// `pin` is the endpoint's first two-field line; `verified` is its last verified line, since later
// ones overwrite earlier ones.
struct EndpointLines {
    std::optional<QByteArray> pin;
    std::optional<QByteArray> verified;
};

// Lines that do not read as "endpoint fingerprint [verified]" are kept as they stand.
EndpointLines findLines(const QByteArray &content, const QByteArray &endpoint)
{
    EndpointLines found;
    for (const QByteArray &line : content.split('\n')) {
        // Fields are split on single spaces: two spaces in a row make an empty field, and such a
        // line no longer matches.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2 && fields[0] == endpoint && !found.pin)
            found.pin = fields[1];
        else if (fields.size() == 3 && fields[0] == endpoint && fields[2] == kVerifiedMark)
            found.verified = fields[1];
    }
    return found;
}

std::optional<QByteArray> findPin(const QByteArray &content, const QByteArray &endpoint)
{
    return findLines(content, endpoint).pin;
}

// The content without the endpoint's lines, ending with a line break when not empty.
QByteArray withoutEndpoint(const QByteArray &content, const QByteArray &endpoint)
{
    // Drops lines that are empty before trimming, and every two- or three-field line of the
    // endpoint, whatever its third field.
    QByteArray kept;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (line.isEmpty() || ((fields.size() == 2 || fields.size() == 3) && fields[0] == endpoint))
            continue;
        kept += line + '\n';
    }
    return kept;
}

Result<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    // A missing file reads as empty, so the first pin creates it.
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly))
        return makeError(ErrorCode::Io, QStringLiteral("Known certificates file open error. File: %1").arg(path),
            file.errorString());
    // The size is checked before any content is read.
    if (static_cast<std::size_t>(file.size()) > limits::kMaxKnownCertificatesFileSize)
        return makeError(ErrorCode::Io, QStringLiteral("Known certificates file too large. File: %1").arg(path));
    return file.readAll();
}

// SECURITY: the file decides which certificates are trusted; only its owner may read or change it.
Status writeOwnerOnly(const QString &path, const QByteArray &content)
{
    return compat::replaceFileOwnerOnly(path, content, QStringLiteral("Known certificates file"));
}

} // namespace

KnownCertificates::KnownCertificates(QString filePath)
    : m_path(std::move(filePath))
{
}

Result<std::optional<QByteArray>> KnownCertificates::lookup(const QString &endpoint) const
{
    // The file is only ever replaced whole by rename: a reader needs no lock.
    Result<QByteArray> content = readAll(m_path);
    if (!content)
        return content.error();
    return findPin(content.value(), endpoint.toUtf8());
}

Result<QByteArray> KnownCertificates::pinIfAbsent(const QString &endpoint, const QByteArray &fingerprint)
{
    const Result<compat::FileWriteLock> lock = compat::FileWriteLock::acquire(m_path);
    if (!lock)
        return lock.error();
    Result<QByteArray> content = readAll(m_path);
    if (!content)
        return content.error();
    if (const auto pinned = findPin(content.value(), endpoint.toUtf8()))
        return *pinned;

    QByteArray updated = content.value();
    // Adds a missing final line break, so the new record does not join the last line.
    if (!updated.isEmpty() && !updated.endsWith('\n'))
        updated += '\n';
    updated += endpoint.toUtf8() + ' ' + fingerprint + '\n';
    if (const Status written = writeOwnerOnly(m_path, updated); !written)
        return written.error();
    return fingerprint;
}

Status KnownCertificates::rememberVerified(const QString &endpoint, const QByteArray &fingerprint)
{
    const Result<compat::FileWriteLock> lock = compat::FileWriteLock::acquire(m_path);
    if (!lock)
        return lock.error();
    Result<QByteArray> content = readAll(m_path);
    if (!content)
        return content.error();
    const QByteArray key = endpoint.toUtf8();
    const EndpointLines found = findLines(content.value(), key);
    // Nothing is written when the same fingerprint is already remembered and no pin is left.
    // Otherwise all of the endpoint's lines become one verified line: "a:21 X" followed by
    // rememberVerified("a:21", Y) leaves "a:21 Y verified".
    if (found.verified == fingerprint && !found.pin)
        return Status::success();
    const QByteArray updated
        = withoutEndpoint(content.value(), key) + key + ' ' + fingerprint + ' ' + kVerifiedMark + '\n';
    return writeOwnerOnly(m_path, updated);
}

Result<KnownCertificates::FirstUse> KnownCertificates::pinUnlessVerified(
    const QString &endpoint, const QByteArray &fingerprint)
{
    const Result<compat::FileWriteLock> lock = compat::FileWriteLock::acquire(m_path);
    if (!lock)
        return lock.error();
    Result<QByteArray> content = readAll(m_path);
    if (!content)
        return content.error();
    const QByteArray key = endpoint.toUtf8();
    const EndpointLines found = findLines(content.value(), key);
    FirstUse use;
    // A verified line outranks a pin, so an endpoint that once verified is never pinned again
    // here.
    if (found.verified) {
        use.onFile = *found.verified;
        use.verifiedBefore = true;
        return use;
    }
    // An existing pin is answered as it stands, with pinnedNow false; the caller compares it with
    // `fingerprint`.
    if (found.pin) {
        use.onFile = *found.pin;
        return use;
    }
    QByteArray updated = content.value();
    if (!updated.isEmpty() && !updated.endsWith('\n'))
        updated += '\n';
    updated += key + ' ' + fingerprint + '\n';
    if (const Status written = writeOwnerOnly(m_path, updated); !written)
        return written.error();
    use.onFile = fingerprint;
    use.pinnedNow = true;
    return use;
}

} // namespace travesko::net
