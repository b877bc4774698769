/*
 * Encrypts or decrypts a whole file into a target file in the salt | vector | ciphertext layout.
 * `FileCrypter::run` opens both files, then calls `header` for the salt: encrypting makes random
 * bytes and writes them, decrypting reads them back. `deriveFileKey` hashes salt and passphrase
 * into the key. Block ciphers call `header` again for the vector before chunks go through
 * `CbcShortBlock`; the stream cipher needs none. Key and plain-text buffers live in `WipedBytes`,
 * so they are zeroed on every return path.
 */
#include "common/checksums/file_crypto.h"

#include "platform/compat/cp1252.h"
#include "platform/crypto/cbc_short_block.h"
#include "platform/crypto/crypto_registry.h"

#include <QFile>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace travesko {
namespace {

// A whole number of blocks for every cipher, so only the last piece of a file
// can end in a short block.
constexpr qint64 kChunk = qint64(64) * 1024;

// Key material and plain text buffers are wiped when they go.
class WipedBytes {
public:
    explicit WipedBytes(std::size_t size = 0)
        : m_bytes(size)
    {
    }
    explicit WipedBytes(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // `explicit_bzero` zeroes the bytes in a way the compiler may not drop as a dead store.
    ~WipedBytes() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    // Copying is forbidden so the secret bytes live in one buffer only.
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    std::vector<std::uint8_t> &get() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// `getrandom` may return fewer bytes than asked or be interrupted, so the loop keeps going until
// the span is full. It retries on `EINTR` and fails on any other error.
Status fillRandom(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return makeError(ErrorCode::Internal, QStringLiteral("Random source failed."), qt_error_string(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::success();
}

// Reads until `out` is full or the file ends; the count read, or -1.
qint64 readFull(QFile &in, std::span<std::uint8_t> out)
{
    // `QFile::read` may return less than asked. Only end of file makes the result shorter than
    // `out`, and `run` relies on that to spot the last piece.
    qint64 done = 0;
    const qint64 want = static_cast<qint64>(out.size());
    while (done < want) {
        const qint64 n = in.read(reinterpret_cast<char *>(out.data()) + done, want - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

enum class Mode { Encrypt, Decrypt };

// Holds the source and target files for one pass. `m_mode` decides whether header bytes are
// generated and written or read back.
class FileCrypter {
public:
    FileCrypter(const QString &source, const QString &target, Mode mode)
        : m_in(source)
        , m_out(target)
        , m_mode(mode)
    {
    }

    Status run(int hashIndex, int cipherIndex, const QString &passphrase);

private:
    // Example text: "Encrypt write error. File: out.bin Error: ...", with the file's own error
    // string.
    Error fileError(const QFile &file, const QString &what) const
    {
        return makeError(ErrorCode::Io,
            QStringLiteral("%1 %2 error. File: %3 Error: %4")
                .arg(m_mode == Mode::Encrypt ? QStringLiteral("Encrypt") : QStringLiteral("Decrypt"), what,
                    file.fileName(), file.errorString()));
    }
    // The salt or the vector: made and written, or read back.
    Status header(std::span<std::uint8_t> bytes);
    // A partial write counts as failure.
    Status write(std::span<const std::uint8_t> bytes);

    QFile m_in;
    QFile m_out;
    Mode m_mode;
};

Status FileCrypter::write(std::span<const std::uint8_t> bytes)
{
    if (m_out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()))
        != static_cast<qint64>(bytes.size()))
        return fileError(m_out, QStringLiteral("write"));
    return Status::success();
}

Status FileCrypter::header(std::span<std::uint8_t> bytes)
{
    if (m_mode == Mode::Encrypt) {
        if (Status s = fillRandom(bytes); !s)
            return s;
        return write(bytes);
    }
    const qint64 n = readFull(m_in, bytes);
    if (n < 0)
        return fileError(m_in, QStringLiteral("read"));
    // A source shorter than its header cannot be decrypted. A 5-byte file fails on the 8-byte
    // salt.
    if (n != static_cast<qint64>(bytes.size()))
        return makeError(ErrorCode::Protocol,
            QStringLiteral("Decrypt error. File: %1 Error: shorter than its header").arg(m_in.fileName()));
    return Status::success();
}

Status FileCrypter::run(int hashIndex, int cipherIndex, const QString &passphrase)
{
    // Both indices are checked before any file is opened, so a bad index never creates or
    // truncates the target.
    const crypto::CipherInfo *info = crypto::cipherInfo(cipherIndex);
    if (!info)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("Cipher index %1 is out of range.").arg(cipherIndex));
    if (!crypto::hashInfo(hashIndex))
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("Hash index %1 is out of range.").arg(hashIndex));

    if (!m_in.open(QIODevice::ReadOnly))
        return fileError(m_in, QStringLiteral("open"));
    // The target is truncated, so an existing file is replaced.
    if (!m_out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fileError(m_out, QStringLiteral("create"));

    // Salt comes first in the file, before the vector, so this call must precede the vector's
    // `header` call.
    std::uint8_t salt[kFileCryptoSaltSize];
    if (Status s = header(salt); !s)
        return s;
    auto derived = deriveFileKey(hashIndex, cipherIndex, salt, passphrase);
    if (!derived)
        return derived.error();
    // Ownership moves into `WipedBytes` so the key is wiped on any later return.
    WipedBytes key(std::move(derived.value()));

    // One of the two is set: a chained block cipher or the stream cipher.
    std::unique_ptr<crypto::CbcShortBlock> chain;
    std::unique_ptr<crypto::StreamCipher> stream;
    // A block size of zero marks the stream cipher, which takes no vector.
    if (info->blockSize != 0) {
        auto cipher = crypto::createBlockCipher(cipherIndex, key.get());
        if (!cipher)
            return cipher.error();
        // The vector is one cipher block long and sits right after the salt.
        std::vector<std::uint8_t> iv(info->blockSize);
        if (Status s = header(iv); !s)
            return s;
        chain = std::make_unique<crypto::CbcShortBlock>(std::move(cipher.value()), iv,
            m_mode == Mode::Encrypt ? crypto::CbcShortBlock::Direction::Encrypt
                                    : crypto::CbcShortBlock::Direction::Decrypt);
    } else {
        auto cipher = crypto::createStreamCipher(cipherIndex, key.get());
        if (!cipher)
            return cipher.error();
        stream = std::move(cipher.value());
    }

    // The buffer holds plain text in one direction or the other, so it is wiped too.
    WipedBytes buffer(kChunk);
    for (;;) {
        const qint64 n = readFull(m_in, buffer.get());
        if (n < 0)
            return fileError(m_in, QStringLiteral("read"));
        if (n == 0)
            break;
        // Processed in place, so the ciphertext is exactly as long as the piece.
        const std::span<std::uint8_t> piece(buffer.get().data(), static_cast<std::size_t>(n));
        if (chain) {
            if (Status s = chain->process(piece); !s)
                return s;
        } else {
            stream->process(piece);
        }
        if (Status s = write(piece); !s)
            return s;
        // A short piece means end of file, so no further read is needed. For 150000 bytes the
        // pieces are 65536, 65536 and 18928, and the loop stops after the third. Because `kChunk`
        // is a whole number of blocks, only that last piece can end in a short block.
        if (n < kChunk)
            break;
    }
    if (!m_out.flush())
        return fileError(m_out, QStringLiteral("write"));
    // `close` returns nothing, so a failure to write buffered data shows only in `error()`
    // afterwards.
    m_out.close();
    if (m_out.error() != QFileDevice::NoError)
        return fileError(m_out, QStringLiteral("write"));
    return Status::success();
}

} // namespace

// The key is the hash of the salt followed by the passphrase's code page 1252 bytes, cut to the
// cipher's largest key size.
Result<std::vector<std::uint8_t>> deriveFileKey(
    int hashIndex, int cipherIndex, std::span<const std::uint8_t> salt, const QString &passphrase)
{
    const crypto::CipherInfo *info = crypto::cipherInfo(cipherIndex);
    if (!info)
        return makeError(
            ErrorCode::InvalidArgument, QStringLiteral("Cipher index %1 is out of range.").arg(cipherIndex));
    auto hash = crypto::createHash(hashIndex);
    if (!hash)
        return hash.error();

    // Characters outside the code page become '?', as the Windows conversion does.
    QByteArray pass = compat::toCp1252(passphrase);
    hash.value()->update(salt);
    hash.value()->update(
        std::span(reinterpret_cast<const std::uint8_t *>(pass.constData()), static_cast<std::size_t>(pass.size())));
    // The plain passphrase bytes are wiped as soon as they are hashed.
    explicit_bzero(pass.data(), static_cast<std::size_t>(pass.size()));

    std::vector<std::uint8_t> key = hash.value()->final();
    // For a 256-bit digest and a cipher whose `maxKeyBits` is 128, min(128, 256)/8 gives 16 bytes.
    // When the cipher allows more bits than the digest has, the whole digest is kept.
    const std::size_t bytes = std::min(info->maxKeyBits, key.size() * 8) / 8;
    if (bytes < key.size()) {
        // The dropped tail is zeroed before `resize` so those key bytes do not linger in the
        // vector's storage.
        explicit_bzero(key.data() + bytes, key.size() - bytes);
        key.resize(bytes);
    }
    return key;
}

Status encipherFile(
    const QString &source, const QString &target, int hashIndex, int cipherIndex, const QString &passphrase)
{
    // The temporary `FileCrypter` owns both `QFile`s, which close when it is destroyed after `run`
    // returns.
    return FileCrypter(source, target, Mode::Encrypt).run(hashIndex, cipherIndex, passphrase);
}

Status decipherFile(
    const QString &source, const QString &target, int hashIndex, int cipherIndex, const QString &passphrase)
{
    return FileCrypter(source, target, Mode::Decrypt).run(hashIndex, cipherIndex, passphrase);
}

} // namespace travesko
