#pragma once
// Encrypted files. Layout: salt (8 random bytes) | initialisation vector (one
// random block; block ciphers only) | ciphertext exactly as long as the plain
// file. Key: the digest (hash index 0..9) of the salt followed by the
// passphrase in code page 1252, no terminator; its first
// min(cipher's largest key, digest size) bits key the cipher (cipher index
// 0..18, see platform/crypto/crypto_registry.h). Block ciphers run in
// cipher-block chaining with a short final block (cbc_short_block.h), RC4 from
// the key alone.
//
// The format carries no check value: a wrong passphrase or index decrypts to
// bytes of the right length that are not the plain file. Callers that must
// know pair decryption with a checksum.

#include "platform/compat/result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace travesko {

inline constexpr std::size_t kFileCryptoSaltSize = 8;

// The cipher key the format derives from `salt` and `passphrase`.
Result<std::vector<std::uint8_t>> deriveFileKey(
    int hashIndex, int cipherIndex, std::span<const std::uint8_t> salt, const QString &passphrase);

// Encrypts `source` into `target` (created or replaced). Salt and vector come
// from the operating system's cryptographic random source. On failure a partly
// written target may remain; the caller removes its work files.
Status encipherFile(
    const QString &source, const QString &target, int hashIndex, int cipherIndex, const QString &passphrase);
// Decrypts a file written by EncipherFile.
Status decipherFile(
    const QString &source, const QString &target, int hashIndex, int cipherIndex, const QString &passphrase);

} // namespace travesko
