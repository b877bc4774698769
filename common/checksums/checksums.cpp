/*
 * Maps each stored algorithm index to its name, digest size, side-file extension and hash, and
 * computes a file's checksum as capital hexadecimal text. The `kRows` table drives both
 * `checksumAlgorithm` and `hashFor`, so one row per index keeps the reported name and the hash
 * that runs in step. `getCrcFromFile` reads the file in 64 KiB blocks into the hash from
 * `hashFor`, then formats the digest with `checksumText`.
 */
#include "common/checksums/checksums.h"

#include "platform/compat/delphi_strings.h"
#include "platform/crypto/crypto_registry.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <memory>
#include <vector>

namespace travesko {
namespace {

struct Row {
    const char *name;
    int digestBits;
    const char *extension;
    // The index into the key-derivation hash list used by `crypto::createHash`; it differs from
    // the row's own index only for Haval (row 10, hash 9).
    int hashIndex; // key-derivation hash index, -1 for CRC-32
};

// Rows are in algorithm-index order: `kRows[i]` describes index `i`, so reordering them changes
// what stored indices mean.
constexpr std::array<Row, kChecksumCount> kRows { {
    { "SHA1", 160, ".sha1", 0 }, { "SHA256", 256, ".sha256", 1 }, { "SHA384", 384, ".sha384", 2 },
    { "SHA512", 512, ".sha512", 3 }, { "MD4", 128, ".md4", 4 }, { "MD5", 128, ".md5", 5 },
    { "Tiger", 192, ".tiger", 6 }, { "RipeMD-128", 128, ".ripemd128", 7 }, { "RipeMD-160", 160, ".ripemd160", 8 },
    { "CRC32", 32, ".sfv", -1 }, { "Haval", 256, ".haval", 9 }, // 10 here, 9 in the key-derivation list
} };
// The row used for any index outside the table, matching what `checksumAlgorithm` reports for it.
constexpr int kMd5 = 5;

constexpr qint64 kReadBlock = qint64(64) * 1024;

Result<std::unique_ptr<crypto::HashFunction>> hashFor(int index)
{
    if (index == kChecksumCrc32)
        return crypto::createCrc32();
    const bool known = index >= 0 && index < kChecksumCount;
    // Index 10 gives `kRows[10].hashIndex`, 9. Index 42 is unknown and hashes with row 5's hash, 5
    // (MD5).
    return crypto::createHash(kRows[static_cast<std::size_t>(known ? index : kMd5)].hashIndex);
}

} // namespace

ChecksumAlgorithm checksumAlgorithm(int index)
{
    // Out-of-range indices report MD5 with no extension and no mask, so callers find no side file
    // for them.
    if (index < 0 || index >= kChecksumCount)
        return { QStringLiteral("MD5"), 128, {}, {} };
    const Row &r = kRows[static_cast<std::size_t>(index)];
    const QString ext = QLatin1String(r.extension);
    // Index 0 gives name "SHA1", 160 bits, extension ".sha1", mask "*.sha1".
    return { QLatin1String(r.name), r.digestBits, ext, QLatin1Char('*') + ext };
}

QString checksumText(std::span<const std::uint8_t> digest)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<qsizetype>(digest.size()) * 2);
    for (std::uint8_t b : digest) {
        // High nibble first: byte 0xA7 appends "A" then "7".
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0x0F]);
    }
    return out;
}

Result<QString> getCrcFromFile(const Trace &trace, const QString &file, int algorithmIndex)
{
    if (!QFileInfo(file).isFile())
        return makeError(ErrorCode::NotFound, QStringLiteral("Checksum: file not found. File: %1").arg(file));

    trace(QStringLiteral("GetCrcFromFile ") + file);
    const bool crc = algorithmIndex == kChecksumCrc32;
    // The CRC-32 unit reports nothing of its own; the hashes trace their outcome.
    auto fail = [&](ErrorCode code, const QString &words, const QString &reason) -> Result<QString> {
        // Failures on the CRC-32 path are returned without a trace line.
        if (!crc)
            trace(QStringLiteral("GetCrcFromFile ") + file + words + reason);
        return makeError(code, QStringLiteral("Checksum error. File: %1 Error: %2").arg(file, reason));
    };

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(ErrorCode::Io, QStringLiteral(" , create filestream exception error: "), in.errorString());

    auto hash = hashFor(algorithmIndex);
    if (!hash)
        return fail(ErrorCode::Unsupported, QStringLiteral(" , exception error: "), hash.error().message);

    std::vector<std::uint8_t> buffer(kReadBlock);
    for (;;) {
        const qint64 n = in.read(reinterpret_cast<char *>(buffer.data()), kReadBlock);
        if (n < 0)
            return fail(ErrorCode::Io, QStringLiteral(" , exception error: "), in.errorString());
        // A read of zero bytes is end of file. A short, non-zero read just continues the loop.
        if (n == 0)
            break;
        hash.value()->update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }

    const QString checksum = checksumText(hash.value()->final());
    // Empty only when the hash's `final()` returned no bytes.
    if (compat::trim(checksum).isEmpty())
        return makeError(
            ErrorCode::Internal, QStringLiteral("Checksum error. File: %1 Error: empty checksum").arg(file));
    if (!crc)
        trace(QStringLiteral("GetCrcFromFile ") + file + QStringLiteral(" Checksum: ") + checksum);
    return checksum;
}

} // namespace travesko
